// The clean-up page's commands and the catalog bindings of the footprint and
// uninstall actions.
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "lib/try.hpp"
#include "platform/thread.hpp"
#include "update/self_update.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "cleanup";

// The application ends itself a moment after the reply, so the page still
// gets it; the deletion script then finds the process gone.
void exit_soon(std::chrono::milliseconds delay) {
  spawn_detached_thread("cleanup-exit", [delay] { exit_after_delay(delay); });
}

// The items in their declared member order.
ordered_json ordered_items(const json& items) {
  ordered_json out = ordered_json::array();
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    ordered_json o;
    // Plain json keeps object keys sorted by name, which would put "detail" before "id". Copying
    // key by key in this order restores the declared one; an absent key is skipped and a key not
    // listed here is dropped.
    for (const char* key : {"id", "group", "name", "detail", "safe", "warn"}) {
      if (auto it = item.find(key); it != item.end()) o[key] = ordered_json(*it);
    }
    out.push_back(std::move(o));
  }
  return out;
}

// A result without "items" falls back to an empty array, so the page then gets an empty list.
CommandReply cmd_cleanup_scan(const CommandCall&) {
  json result = run_inspect_action("runtime.footprint.inspect");
  return ordered_items(action_result_field(result, "items", json::array()));
}

// Replies with whether the application is about to end. An item that could not be removed does not
// fail the command: its error went out as a progress line, and the reply then depends on
// "kavio-home" alone.
CommandReply cmd_cleanup_run(const CommandCall& call) {
  auto ids = call.args.get<std::vector<std::string>>("ids");
  KAVIO_TRY_CHECK(ids);
  auto preserve = call.args.get_optional<bool>("preserveUserData");
  KAVIO_TRY_CHECK(preserve);
  json input = {{"ids", *ids}, {"preserve_user_data", preserve->value_or(false)}};
  auto reply = run_confirmed_action(call.app, std::string(kCleanupProgressEvent), "runtime.footprint.remove",
                                    std::move(input));
  if (!reply) return reply;
  const bool will_exit = reply->is_object() && reply->contains("will_exit") && (*reply)["will_exit"] == true;
  // The folder's deletion script waits for this process to end, so ~/.kavio stays until the exit
  // happens.
  if (will_exit) exit_soon(std::chrono::milliseconds(600));
  return ordered_json(will_exit);
}

// The work runs through await_blocking, with the sink captured by value so that the task holds its
// own copy.
CommandReply cmd_uninstall_kavio(const CommandCall& call) {
  ProgressSink sink = emit_progress_line(call.app, std::string(kUninstallProgressEvent));
  auto reply = await_blocking(
      [sink]() -> CommandReply {
        KAVIO_TRY(uninstall_app(sink));
        return ordered_json();
      },
      "卸载任务异常: {}");
  // After a failed uninstall the application keeps running and the page gets the error.
  if (reply) exit_soon(std::chrono::milliseconds(400));
  return reply;
}

// Hands the page's "toolId" on as the action's "tool_id" and unwraps the "message" of the result
// into a plain string.
CommandReply cmd_uninstall_ai_tool(const CommandCall& call) {
  auto tool_id = call.args.get<std::string>("toolId");
  KAVIO_TRY_CHECK(tool_id);
  auto reply = run_confirmed_action(call.app, std::string(kUninstallProgressEvent), "runtime.aitool.uninstall",
                                    json{{"tool_id", *tool_id}});
  if (!reply) return reply;
  if (reply->is_object() && reply->contains("message") && (*reply)["message"].is_string()) {
    return ordered_json((*reply)["message"]);
  }
  return ordered_json("");
}

}  // namespace

void wire_cleanup() {
  // The flag is static, so a second call binds and registers nothing.
  static std::once_flag once;
  std::call_once(once, [] {
    bind_action("runtime.footprint.inspect",
                [](const std::string&, json, const ProgressSink&) -> ActionResult { return inspect_footprint(); });
    bind_action("runtime.footprint.remove", [](const std::string&, json input, const ProgressSink& progress) {
      return footprint_remove_action(input, progress);
    });
    bind_action("runtime.aitool.uninstall", [](const std::string&, json input, const ProgressSink& progress) {
      return aitool_uninstall_action(input, progress);
    });
    register_command(kOwner, "cleanup_scan", cmd_cleanup_scan);
    register_command(kOwner, "cleanup_run", cmd_cleanup_run);
    register_command(kOwner, "uninstall_kavio", cmd_uninstall_kavio);
    register_command(kOwner, "uninstall_ai_tool", cmd_uninstall_ai_tool);
  });
}

}  // namespace kavio
