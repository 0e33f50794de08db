#include <algorithm>
#include <mutex>

#include "crashlog/crashlog.hpp"
#include "diagnostics/diagnostics.hpp"
#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "diagnostics";

ActionResult optimizer_inspect() {
  const std::string text = doctor_report_text(run_doctor());
  auto parsed = parse_json(text);
  if (!parsed) return json{{"ok", false}, {"report", nullptr}, {"error", "优化引擎返回非法 JSON: " + parsed.error()}};
  return json{{"ok", true}, {"report", *parsed}, {"error", nullptr}};
}

CommandReply cmd_airuntime_doctor(const CommandCall&) {
  json result = run_inspect_action("runtime.optimizer.inspect");
  if (result.value("ok", false) == true && result.contains("report")) return json(json_compact(result["report"]));
  if (result.contains("error") && result["error"].is_string()) return std::unexpected(result["error"].get<std::string>());
  return std::unexpected(std::string("优化引擎不可用"));
}

CommandReply cmd_airuntime_run(const CommandCall& call) {
  auto action = call.args.get<std::string>("action");
  if (!action) return std::unexpected(action.error());
  return await_blocking(
      [a = *action]() -> CommandReply {
        auto r = airuntime_run_task(a);
        if (!r) return std::unexpected(r.error());
        topic_log("airuntime", a + "\n" + *r);
        return json(*r);
      },
      "{}");
}

CommandReply cmd_airuntime_fix_elevated(const CommandCall&) {
  return await_blocking([]() -> CommandReply { return json(fix_elevated_task()); }, "{}");
}

CommandReply cmd_collect_diagnostics(const CommandCall&) {
  json result = run_inspect_action("runtime.diagnostics.collect");
  if (result.contains("error") || !result.contains("text") || !result["text"].is_string())
    return json("（诊断采集失败）");
  return json(result["text"]);
}

}  // namespace

void bind_diagnostics_actions() {
  bind_action("runtime.optimizer.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return optimizer_inspect(); });
  bind_action("runtime.command_guard.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return inspect_command_guard(); });
  bind_action("runtime.network.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return inspect_runtime_network(); });
  bind_action("runtime.ai_process.inspect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    return collect_os_crash_reports();
  });
  bind_action("runtime.diagnostics.collect", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    std::string text = build_diagnostics_text();
    const auto chars = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    return json{{"text", std::move(text)}, {"chars", chars}};
  });
}

void wire_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_command(kOwner, "airuntime_doctor", cmd_airuntime_doctor);
    register_command(kOwner, "airuntime_run", cmd_airuntime_run);
    register_command(kOwner, "airuntime_fix_elevated", cmd_airuntime_fix_elevated);
    register_command(kOwner, "collect_diagnostics", cmd_collect_diagnostics);
    bind_diagnostics_actions();
    CrashReporter reporter = crash_reporter();
    reporter.redact_text = [](const std::string& text) { return redact_report_text(text); };
    reporter.upload_bug_report = [](const std::string& kind, const std::string& summary, const std::string& detail) {
      if (automatic_reports_enabled()) (void)upload_bug_report({kind, summary, detail, {}});
    };
    reporter.report_error = report_error;
    set_crash_reporter(std::move(reporter));
  });
}

}  // namespace kavio
