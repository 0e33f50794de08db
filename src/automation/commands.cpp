// Page adapters of the automation screen: arguments in, the action or the
// run out.
#include "automation/commands.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "automation/automation.hpp"
#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

// Connects the automation screen to the module behind it. Listing and editing jobs go through the
// named runtime.automation actions, while running a job and reading its records call the
// scheduler's functions directly. An adapter reads its arguments first, so one that cannot be read
// ends the command before anything is started. wire_automation registers the commands, binds the
// catalog actions and leaves two start-up jobs behind: the done notice and the scheduler start.
constexpr std::string_view kOwner = "automation";

CommandReply cmd_save_automation(const CommandCall& call) {
  auto job = KAVIO_TRY(call.args.get<json>("job"));
  return run_write_action("runtime.automation.save", json{{"job", std::move(job)}});
}

CommandReply cmd_remove_automation(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::string>("id"));
  return run_write_action("runtime.automation.remove", json{{"id", std::move(id)}});
}

CommandReply cmd_set_automation_enabled(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::string>("id"));
  auto enabled = KAVIO_TRY(call.args.get<bool>("enabled"));
  return run_write_action("runtime.automation.set_enabled", json{{"id", std::move(id)}, {"enabled", enabled}});
}

CommandReply cmd_run_automation_now(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::string>("id"));
  // A run lasts as long as its engine does, so it goes through await_blocking. The id is captured
  // by value so the lambda has its own copy.
  return await_blocking(
      [id]() -> CommandReply {
        auto output = run_job_by_id(id);
        // A failed run is the command's error, and so is a run skipped because another job holds
        // the running slot.
        KAVIO_TRY_CHECK(output);
        return ordered_json(*output);
      },
      "自动化执行任务异常: {}");
}

CommandReply cmd_list_automation_runs(const CommandCall& call) {
  auto id = KAVIO_TRY(call.args.get<std::string>("id"));
  // An id without records gives an empty array, not an error.
  return ordered_json(list_automation_runs(id));
}

CommandReply cmd_read_automation_run(const CommandCall& call) {
  auto file = KAVIO_TRY(call.args.get<std::string>("file"));
  auto text = read_automation_run(file);
  KAVIO_TRY_CHECK(text);
  return ordered_json(*text);
}

}  // namespace

void wire_automation() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_command(kOwner, "list_automations",
                     [](const CommandCall&) -> CommandReply { return run_inspect_action("runtime.automation.inspect"); });
    register_command(kOwner, "save_automation", cmd_save_automation);
    register_command(kOwner, "remove_automation", cmd_remove_automation);
    register_command(kOwner, "set_automation_enabled", cmd_set_automation_enabled);
    register_command(kOwner, "run_automation_now", cmd_run_automation_now);
    register_command(kOwner, "list_automation_runs", cmd_list_automation_runs);
    register_command(kOwner, "read_automation_run", cmd_read_automation_run);
    bind_automation_actions();
    // The callback outlives this start-up job, so it keeps its own copy of the app handle.
    set_startup_job(startup_slot::kAutomationDoneNotifier, [](const AppHandle& app) {
      set_job_done_callback(
          [app](const Job& job, bool ok, const std::string& text) { announce_job_done(app, job, ok, text); });
    });
    set_startup_job(startup_slot::kAutomationScheduler,
                    [](const AppHandle&) { start_automation_scheduler(run_job_brain); });
  });
}

}  // namespace kavio
