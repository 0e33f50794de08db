/*
 * Registers the toolbox commands once, even when several threads call together.
 */
#include "skills/commands.hpp"

#include <mutex>

namespace kavio {

void wire_skills() {
  static std::once_flag once;
  std::call_once(once, wire_toolbox_commands);
}

}  // namespace kavio
