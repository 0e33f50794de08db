#include "platform/host_name.hpp"

#include <unistd.h>

#include <climits>

namespace kavio {

std::optional<std::string> system_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
  return std::string(buf);
}

}  // namespace kavio
