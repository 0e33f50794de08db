#include "installer/commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "host/commands.hpp"
#include "installer/env_components.hpp"
#include "installer/manifest.hpp"
#include "installer/runtimes.hpp"

namespace kavio {
namespace {

constexpr std::string_view kLoadFailed = "加载 skill 失败: {}";

// The recipe in use right now, fetched afresh: a newer published copy or the
// carried one, marked with where it came from.
CommandReply load_skill_body(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        auto skill = load_install_manifest();
        if (!skill) return std::unexpected(fmt::format(fmt::runtime(kLoadFailed), skill.error()));
        return skill_to_json(*skill);
      },
      kLoadFailed);
}

// Node.js and Git for the AI tools, each step's outcome in the reply.
CommandReply optimize_env_body(const CommandCall& call) {
  return await_blocking(
      [app = call.app]() -> CommandReply { return env_tools_result_to_json(install_env_components(app)); },
      "环境组件安装任务异常: {}");
}

}  // namespace

void wire_installer() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "installer";
    register_command(kOwner, "load_skill", load_skill_body);
    register_command(kOwner, "optimize_env", optimize_env_body);
    set_env_node_step([](const Skill& manifest, const std::optional<std::string>& min, const ArchiveSink& sink) {
      return ensure_portable_node(manifest, min, sink);
    });
  });
}

}  // namespace kavio
