#include "usage/commands.hpp"

#include "usage/cloud_usage.hpp"
#include "usage/ravoswitch.hpp"
#include "usage/usage_commands.hpp"

namespace kavio {

void wire_usage() {
  wire_ravoswitch();
  wire_cloud_usage();
  wire_usage_local();
}

}  // namespace kavio
