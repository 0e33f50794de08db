/*
 * Guards the registration with a once flag, so concurrent callers wait until it finishes.
 */
#include "geo/commands.hpp"

#include <mutex>

namespace kavio {

void wire_geo() {
  static std::once_flag once;
  std::call_once(once, wire_geo_commands);
}

}  // namespace kavio
