/*
 * Carries actions from page commands and other modules to the action runner on the blocking pool.
 * The plain bridges and action_run all go through run_on_blocking_pool and differ in the input
 * they prepare, the progress sink and the shape of a failure. The parity command takes its own
 * path: the request is read and checked first, then run_parity_action runs it, and both outcomes
 * are wrapped in a versioned envelope. A malformed parity request rejects the command, while later
 * failures arrive as data inside that envelope.
 */
#include "host/action_bridge.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "lib/try.hpp"

namespace kavio {
namespace {

// Used both to build the argument reader and to recognise its error prefix in description_of, so
// the two must keep using the same name.
constexpr std::string_view kParityCommand = "action_parity_call";

// Write wrappers carry the user's decision: the page only calls them after the
// user said yes. Inputs that are not objects go on untouched and meet the
// runner's own checks.
json with_confirm(json input) {
  // Null becomes an empty object so that there is somewhere to put the flag. A `confirm` already
  // in the input is overwritten.
  if (input.is_null()) input = json::object();
  if (input.is_object()) input["confirm"] = true;
  return input;
}

// The job owns its id, input and sink, so it does not depend on the caller's variables. The lambda
// is mutable so that it can move the input into the runner, which means it can be run only once.
CommandReply run_on_blocking_pool(std::string action_id, json input, ProgressSink progress) {
  return await_blocking(
      [action_id = std::move(action_id), input = std::move(input), progress = std::move(progress)]() mutable
          -> CommandReply { return run_action_with_progress(action_id, std::move(input), progress); },
      kActionTaskFailureTemplate);
}

// The description the argument reader gives after its "invalid args …: "
// prefix, so members of the nested request read with the page's usual texts.
std::string description_of(const std::string& error, std::string_view key) {
  std::string prefix = fmt::format("invalid args `{}` for command `{}`: ", key, kParityCommand);
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

// Keeps three outcomes apart: an error for a value the reader refuses, an empty optional for an
// absent member, and the value itself.
template <class T>
std::expected<std::optional<T>, std::string> request_member(const CommandArgs& members, std::string_view key) {
  auto value = members.get_optional<T>(key);
  if (!value) return std::unexpected(description_of(value.error(), key));
  return std::move(*value);
}

// "invalid type: integer `5`, expected struct ActionParityRequest" for a
// request that is not an object.
std::string not_a_request(const json& value) {
  // Borrows the reader's wording for the actual value by asking for a type it cannot have: a
  // string when it is a boolean, a boolean otherwise. The read therefore has to fail, which is
  // what makes calling error() valid. The tail naming the expected type is then replaced.
  CommandArgs probe =
      CommandArgs::nested(std::string(kParityCommand), std::make_shared<const json>(json{{"request", value}}));
  std::string error = value.is_boolean() ? probe.get<std::string>("request").error()
                                         : probe.get<bool>("request").error();
  std::string text = description_of(error, "request");
  // Searches from the end because the quoted value may itself contain ", expected ".
  if (auto cut = text.rfind(", expected "); cut != std::string::npos) text.resize(cut);
  return text + ", expected struct ActionParityRequest";
}

// Codes are matched exactly; whatever is not listed, "runtime_join_error" included, falls into
// "runtime".
std::string_view parity_error_class(std::string_view code) {
  if (code == "confirmation_required") return "confirmation";
  if (code == "invalid_input") return "input";
  if (code == "conflict") return "conflict";
  if (code == "unknown_action") return "not_found";
  return "runtime";
}

// ---------------------------------------------------------------- command bodies

CommandReply cmd_action_run(const CommandCall& call) {
  auto action_id = call.args.get<std::string>("actionId");
  KAVIO_TRY_CHECK(action_id);
  // The action gets an empty object and an empty progress sink: the page cannot pass input or a
  // confirmation this way.
  return run_on_blocking_pool(std::move(*action_id), json::object(), ProgressSink());
}

CommandReply cmd_action_parity_call(const CommandCall& call) {
  auto raw = call.args.get<json>("request");
  KAVIO_TRY_CHECK(raw);
  auto request = read_action_parity_request(*raw);
  if (!request) {
    return std::unexpected(
        fmt::format("invalid args `request` for command `{}`: {}", kParityCommand, request.error()));
  }
  // An empty id is treated like an absent one. The chosen id is fixed before the job starts, so
  // success and failure replies carry the same one.
  std::string execution_id =
      request->execution_id && !request->execution_id->empty() ? *request->execution_id : next_execution_id();
  // Copied out because the request is moved into the job below, while a failed job still needs the
  // action id for its reply.
  std::string action_id = request->action_id;
  // The failure template starts with a code and a colon, so parity_error_reply reads
  // "runtime_join_error" as the code.
  auto reply = await_blocking(
      [request = std::move(*request), execution_id]() -> CommandReply {
        return run_parity_action(request, execution_id);
      },
      "runtime_join_error: {}");
  // Once the request was read the page always gets a parity reply.
  if (!reply) return parity_error_reply(action_id, execution_id, reply.error());
  return reply;
}

}  // namespace

// ---------------------------------------------------------------- bridges

json run_inspect_action(const std::string& action_id) { return run_action_blocking(action_id, json::object()); }

json run_action_blocking(const std::string& action_id, json input) {
  auto result = run_on_blocking_pool(action_id, std::move(input), ProgressSink());
  // Flattens the failure into an ordinary value, so callers must look for "error" to notice it.
  if (!result) return json{{"error", std::move(result.error())}};
  return std::move(*result);
}

CommandReply run_write_action(const std::string& action_id, json input) {
  return run_on_blocking_pool(action_id, with_confirm(std::move(input)), ProgressSink());
}

CommandReply run_confirmed_action(const AppHandle& app, const std::string& event_name, const std::string& action_id,
                                  json input) {
  // The sink holds its own copy of the handle, so it does not rely on the caller's reference while
  // the action runs.
  return run_on_blocking_pool(action_id, with_confirm(std::move(input)), emit_progress_line(app, event_name));
}

ProgressSink emit_progress_line(AppHandle app, std::string event_name) {
  return [app = std::move(app), event_name = std::move(event_name)](const std::string& line) {
    // The check has to come before desktop(), which dereferences the pointer.
    if (app) app.desktop().emit_event(event_name, json(line));
  };
}

// ---------------------------------------------------------------- parity

std::expected<ActionParityRequest, std::string> read_action_parity_request(const json& value) {
  if (!value.is_object()) return std::unexpected(not_a_request(value));
  CommandArgs members = CommandArgs::nested(std::string(kParityCommand), std::make_shared<const json>(value));
  ActionParityRequest request;

  // Tested ahead of the reader so that an absent id gets this specific text. A null id is present
  // and goes on to the reader.
  if (!value.contains("action_id")) return std::unexpected(std::string("missing field `action_id`"));
  auto action_id = members.get<std::string>("action_id");
  if (!action_id) return std::unexpected(description_of(action_id.error(), "action_id"));
  request.action_id = std::move(*action_id);

  // Taken over with whatever type it has; run_parity_action deals with null and non-objects.
  if (auto it = value.find("input"); it != value.end()) request.input = *it;

  auto confirmed = request_member<bool>(members, "confirmed");
  KAVIO_TRY_CHECK(confirmed);
  // Absence means not confirmed, so a confirmation has to be stated explicitly.
  request.confirmed = confirmed->value_or(false);

  auto execution_id = request_member<std::string>(members, "execution_id");
  KAVIO_TRY_CHECK(execution_id);
  request.execution_id = std::move(*execution_id);

  // The value has no effect on the run, but one the reader refuses still fails the request.
  auto surface = request_member<std::string>(members, "surface");
  KAVIO_TRY_CHECK(surface);
  request.surface = std::move(*surface);
  return request;
}

// The counter keeps ids apart within one millisecond, and the process id separates processes. At
// 1000 ms in process 42, the first id is "kavio-1000-42-1". Relaxed ordering is enough because
// only distinct numbers are needed and no other data depends on the counter. A clock set before
// the epoch counts as 0.
std::string next_execution_id() {
  static std::atomic<std::uint64_t> counter{1};
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return fmt::format("kavio-{}-{}-{}", ms < 0 ? 0 : ms, static_cast<long>(::getpid()),
                     counter.fetch_add(1, std::memory_order_relaxed));
}

json run_parity_action(const ActionParityRequest& request, const std::string& execution_id) {
  // Works on a copy, leaving the request unchanged. Input that is neither null nor an object
  // reaches the runner as it is, without a confirmation being added.
  json input = request.input.is_null() ? json::object() : request.input;
  if (input.is_object()) {
    // Only the caller's explicit decision confirms; a `confirm` smuggled into
    // the input does not.
    if (request.confirmed) {
      input["confirm"] = true;
    } else {
      // Erasing a key that is not there does nothing, so no check is needed.
      input.erase("confirm");
    }
  }
  auto result = run_action(request.action_id, std::move(input));
  if (!result) return parity_error_reply(request.action_id, execution_id, result.error());
  return json{{"ok", true},
              {"version", 1},
              {"action_id", request.action_id},
              {"execution_id", execution_id},
              {"result", std::move(*result)}};
}

// The code is the trimmed text before the first colon, and the message keeps the full text.
// "conflict: file changed" gives code and class "conflict"; without a colon the entire text serves
// as the code.
json parity_error_reply(const std::string& action_id, const std::string& execution_id, const std::string& error_text) {
  std::string_view head = error_text;
  if (auto colon = head.find(':'); colon != std::string_view::npos) head = head.substr(0, colon);
  std::string code(trim_unicode(head));
  // Must be worked out before code is moved into the reply.
  std::string klass(parity_error_class(code));
  return json{{"ok", false},
              {"version", 1},
              {"action_id", action_id},
              {"execution_id", execution_id},
              {"error", {{"class", std::move(klass)}, {"code", std::move(code)}, {"message", error_text}}}};
}

// ---------------------------------------------------------------- registration

void register_action_bridge_commands() {
  register_command("host", "action_run", cmd_action_run);
  register_command("host", "action_parity_call", cmd_action_parity_call);
}

}  // namespace kavio
