#include "identity/commands.hpp"

#include "identity/identity.hpp"

namespace kavio {

void wire_identity() {
  wire_identity_commands();
}

}  // namespace kavio
