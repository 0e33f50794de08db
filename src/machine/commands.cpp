/*
 * Registers the machine commands a single time, even when callers race.
 */
#include "machine/commands.hpp"

#include <mutex>

namespace kavio {

void wire_machine() {
  static std::once_flag once;
  std::call_once(once, wire_machine_commands);
}

}  // namespace kavio
