/*
 * Wires the identity commands first, then the connector commands.
 */
#include "identity/commands.hpp"

#include "identity/connector_commands.hpp"
#include "identity/identity.hpp"

namespace kavio {

void wire_identity() {
  wire_identity_commands();
  wire_connector_commands();
}

}  // namespace kavio
