#include "lib/curl.hpp"

#include <fmt/format.h>

#include "lib/child_env.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"

namespace kavio {

std::expected<std::string, std::string> run_curl(const std::vector<std::string>& args) {
  Command cmd("curl", {"--ssl-no-revoke"});
  cmd.args(args);
  child_command_env(cmd);
  CommandOutput out = KAVIO_TRY(run_command_output(std::move(cmd), "curl"));
  if (out.exit_code != 0) {
    return std::unexpected(
        fmt::format("curl 退出码 {}：{}", out.exit_code, tail_with_ellipsis(out.text, 300)));
  }
  return std::move(out.text);
}

}  // namespace kavio
