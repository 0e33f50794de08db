#pragma once
// How page commands reach the action runtime. Command bodies of every module
// run their catalog actions through the four bridges below, which move the run
// to the blocking pool so an asynchronous worker never waits on an action:
//
//   run_inspect_action / run_action_blocking  read wrappers: a failure comes
//       back as data, {"error": text}, and the page's promise resolves;
//   run_write_action / run_confirmed_action   write wrappers: `confirm` is set
//       to true and a failure rejects the page's promise with its text; the
//       confirmed one also broadcasts every progress line as an event.
//
// The bridges never choose a surface: the runner records the process's own
// ("gui" in the desktop application).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"
#include "host/app_handle.hpp"
#include "host/commands.hpp"

namespace kavio {

// What a command gets when the blocking job could not deliver its result.
inline constexpr std::string_view kActionTaskFailureTemplate = "动作执行任务异常: {}";

// run_action_blocking with an empty object as input.
json run_inspect_action(const std::string& action_id);
// The action's result, or {"error": text} when the runner or the task fails.
json run_action_blocking(const std::string& action_id, json input);
// Sets input.confirm = true and runs the action; the runner's error text is the
// command's error.
CommandReply run_write_action(const std::string& action_id, json input);
// As run_write_action, with every progress line broadcast as `event_name`.
CommandReply run_confirmed_action(const AppHandle& app, const std::string& event_name,
                                  const std::string& action_id, json input);
// The progress sink that broadcasts each line to every window as the event
// `event_name` (a "kavio:" name) with the line as a JSON string payload. A
// handle without a desktop (headless) drops the lines.
ProgressSink emit_progress_line(AppHandle app, std::string event_name);

// The argument `request` of action_parity_call.
struct ActionParityRequest {
  std::string action_id;
  json input;  // null when absent
  bool confirmed = false;
  std::optional<std::string> execution_id;
  std::optional<std::string> surface;  // read and ignored
};

// Reads the request object; the error is the description that follows
// "invalid args `request` for command `action_parity_call`: ".
std::expected<ActionParityRequest, std::string> read_action_parity_request(const json& value);
// "kavio-{epoch ms}-{pid}-{n}", n counting from 1 within the process.
std::string next_execution_id();
// Runs the request's action (blocking; call it on the blocking pool) and builds
// the parity reply, failures included.
json run_parity_action(const ActionParityRequest& request, const std::string& execution_id);
// {"action_id","error":{"class","code","message"},"execution_id","ok":false,"version":1}
json parity_error_reply(const std::string& action_id, const std::string& execution_id,
                        const std::string& error_text);

// Registers action_run and action_parity_call, the page's direct way into the
// catalog; once per process (the composition root calls it).
void register_action_bridge_commands();

}  // namespace kavio
