#pragma once
// The name this machine gives itself (gethostname), for records that say which
// machine wrote them.
#include <optional>
#include <string>

namespace kavio {

// Nothing when the system gives no name or an empty one.
std::optional<std::string> system_host_name();

}  // namespace kavio
