#include "installer/commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "host/commands.hpp"
#include "runtimes/env_components.hpp"
#include "installer/install_engine.hpp"
#include "installer/install_steps.hpp"
#include "lib/try.hpp"
#include "runtimes/manifest.hpp"
#include "runtimes/runtimes.hpp"

namespace kavio {
namespace {

constexpr std::string_view kLoadFailed = "加载 skill 失败: {}";

// The recipe in use right now, fetched afresh: a newer published copy or the
// carried one, marked with where it came from.
CommandReply cmd_load_skill(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        auto skill = load_install_manifest();
        if (!skill) return std::unexpected(fmt::format(fmt::runtime(kLoadFailed), skill.error()));
        return skill_to_json(*skill);
      },
      kLoadFailed);
}

// Node.js and Git for the AI tools, each step's outcome in the reply.
CommandReply cmd_optimize_env(const CommandCall& call) {
  return await_blocking(
      [app = call.app]() -> CommandReply { return env_tools_result_to_json(install_env_components(app)); },
      "环境组件安装任务异常: {}");
}

// Installs one AI tool and proves that it runs; the outcome is the reply
// whatever it is (a failed install is not a failed command).
CommandReply cmd_install_tool(const CommandCall& call) {
  auto tool = call.args.get<std::string>("toolId");
  KAVIO_TRY_CHECK(tool);
  return await_blocking(
      [app = call.app, tool = *tool]() -> CommandReply { return install_result_to_json(run_install_job(app, tool)); },
      "安装任务异常: {}");
}

// A fix command for a failed install, under the recipe's command rules.
CommandReply cmd_run_fix(const CommandCall& call) {
  auto tool = call.args.get<std::string>("toolId");
  KAVIO_TRY_CHECK(tool);
  auto cmd = call.args.get<std::string>("cmd");
  KAVIO_TRY_CHECK(cmd);
  return await_blocking(
      [app = call.app, tool = *tool, cmd = *cmd]() -> CommandReply {
        KAVIO_TRY(run_fix_job(app, tool, cmd));
        return ordered_json(nullptr);
      },
      "修复任务异常: {}");
}

CommandReply cmd_env_precheck(const CommandCall&) {
  return await_blocking([]() -> CommandReply { return install_precheck(); }, "预检任务异常: {}");
}

}  // namespace

void wire_installer() {
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr std::string_view kOwner = "installer";
    register_command(kOwner, "load_skill", cmd_load_skill);
    register_command(kOwner, "optimize_env", cmd_optimize_env);
    register_command(kOwner, "install_tool", cmd_install_tool);
    register_command(kOwner, "run_fix", cmd_run_fix);
    register_command(kOwner, "env_precheck", cmd_env_precheck);
    wire_installer_stack();
    set_env_node_step([](const Skill& manifest, const std::optional<std::string>& min, const ArchiveSink& sink) {
      return ensure_portable_node(manifest, min, sink);
    });
  });
}

}  // namespace kavio
