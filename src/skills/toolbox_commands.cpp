// The page commands and catalog actions of the capability toolbox and the
// built-in skills, and the start-up release of the skills.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/action_bridge.hpp"
#include "host/app_handle.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "skills/builtin_skills.hpp"
#include "skills/commands.hpp"
#include "skills/toolbox.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "skills";

// One progress line: into the "toolbox" log, and to every window.
void emit_toolbox_progress(const AppHandle& app, const std::string& line) {
  topic_log("toolbox", line);
  const json payload(line);
  // With an empty handle the line goes out through the free emit_event under the same event name,
  // so progress is still sent when the call carried no app.
  if (app) {
    app.desktop().emit_event(std::string(TOOLBOX_PROGRESS_EVENT), payload);
  } else {
    emit_event(std::string(TOOLBOX_PROGRESS_EVENT), payload);
  }
}

CommandReply cmd_list_capability_tools(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        // Reads through the action bound in wire_toolbox_commands instead of calling
        // inspect_toolbox directly, so the action name must match in both places. Of its {"count",
        // "items"} the page gets just the items, with an empty array as the fallback.
        json result = run_inspect_action("runtime.toolbox.inspect");
        return ordered_json(action_result_field(std::move(result), "items", json::array()));
      },
      "厨具列表任务异常: {}");
}

CommandReply cmd_install_capability_tool(const CommandCall& call) {
  auto id = call.args.get<std::string>("id");
  KAVIO_TRY_CHECK(id);
  // With the default ToolboxHost the wait for a package manager can last 300 looks of 2 s, that is
  // 10 minutes, hence the blocking job. The job owns copies of app and id; the progress callback
  // only refers to that app, so it must not be kept after install_toolbox_tool returns.
  return await_blocking(
      [app = call.app, id = *id]() -> CommandReply {
        auto done = install_toolbox_tool(id, [&app](const std::string& line) { emit_toolbox_progress(app, line); });
        KAVIO_TRY_CHECK(done);
        return ordered_json(*done);
      },
      "安装厨具异常: {}");
}

CommandReply cmd_install_skill_pack(const CommandCall&) {
  return run_write_action("runtime.skillpack.install", json::object());
}

CommandReply cmd_export_skill_pack(const CommandCall& call) {
  auto dest = call.args.get_optional<std::string>("dest");
  KAVIO_TRY_CHECK(dest);
  return await_blocking(
      [dest = *dest]() -> CommandReply {
        // The outer *dest unwraps the argument check only; dest is still optional here, and a call
        // without it leaves the choice of target to export_skill_pack_job.
        auto exported = export_skill_pack_job(dest);
        KAVIO_TRY_CHECK(exported);
        return ordered_json(exported->string());
      },
      "导出技能包异常: {}");
}

}  // namespace

// The two bind_action names are the ones the list and skill pack commands above run by string, so
// rename them together.
void wire_toolbox_commands() {
  register_command(kOwner, "list_capability_tools", cmd_list_capability_tools);
  register_command(kOwner, "install_capability_tool", cmd_install_capability_tool);
  register_command(kOwner, "install_skill_pack", cmd_install_skill_pack);
  register_command(kOwner, "export_skill_pack", cmd_export_skill_pack);
  bind_action("runtime.toolbox.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return inspect_toolbox(); });
  bind_action("runtime.skillpack.install",
              [](const std::string&, json, const ProgressSink&) { return run_skillpack_install(); });
  set_startup_job(startup_slot::kInstallBuiltinSkills, [](const AppHandle&) { install_builtin_skills(); });
  // An install the last run left to its installer: its outcome, once ended,
  // waits among the notices for the pages' next call.
  set_startup_job(startup_slot::kReportToolboxInstalls, [](const AppHandle&) { (void)report_left_toolbox_installs(); });
}

}  // namespace kavio
