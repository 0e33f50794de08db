#pragma once
// The one routine for outbound web requests: the curl program as a child.
#include <expected>
#include <string>
#include <vector>

namespace kavio {

// Runs curl with "--ssl-no-revoke" and the caller's arguments in the child
// environment. Exit 0 gives curl's output (stdout then stderr, untrimmed); any
// other exit gives "curl 退出码 {code}：{last 300 bytes}". It has no time-out
// of its own: callers pass "-m".
std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args);

}  // namespace kavio
