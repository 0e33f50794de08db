/*
 * Connects the diagnostics features to the host in two layers: named actions, and commands that
 * read arguments and shape replies. Some commands reach their work through an action, others call
 * the feature directly, mostly inside await_blocking. wire_diagnostics registers the commands,
 * binds the actions and fills in the crash reporter's hooks, once per process. A command and its
 * action are joined just by the name string, so a rename has to be made in both places.
 */
#include <algorithm>
#include <mutex>

#include "crashlog/crashlog.hpp"
#include "diagnostics/diagnostics.hpp"
#include "lib/try.hpp"
#include "token_compressor/rtk.hpp"
#include "shell/shell.hpp"
#include "host/action_bridge.hpp"
#include "host/commands.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "diagnostics";

// The report text is parsed again so that the reply carries a JSON value and not a string. A parse
// failure is still returned as a normal result with ok false; cmd_airuntime_doctor turns it into a
// command error.
ActionResult optimizer_inspect() {
  const std::string text = doctor_report_text(run_doctor());
  auto parsed = parse_json(text);
  if (!parsed) return json{{"ok", false}, {"report", nullptr}, {"error", "优化引擎返回非法 JSON: " + parsed.error()}};
  return json{{"ok", true}, {"report", *parsed}, {"error", nullptr}};
}

CommandReply cmd_airuntime_doctor(const CommandCall&) {
  json result = run_inspect_action("runtime.optimizer.inspect");
  // The report goes out as compact JSON text, so the caller receives a string to parse, not an
  // object.
  if (result.value("ok", false) == true && result.contains("report")) return json(json_compact(result["report"]));
  // The type test is needed because optimizer_inspect includes an error member on success too,
  // with the value null.
  if (result.contains("error") && result["error"].is_string()) return std::unexpected(result["error"].get<std::string>());
  return std::unexpected(std::string("优化引擎不可用"));
}

CommandReply cmd_airuntime_run(const CommandCall& call) {
  auto action = call.args.get<std::string>("action");
  KAVIO_TRY_CHECK(action);
  return await_blocking(
      [a = *action]() -> CommandReply {
        auto r = airuntime_run_task(a);
        KAVIO_TRY_CHECK(r);
        // Reached on success only, since the check above has already returned a failed task's
        // error; failed runs leave no line here.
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
  // Any error member means failure here, unlike in cmd_airuntime_doctor: the collecting action's
  // own result holds just text and chars. The failure is reported as ordinary reply text, so the
  // caller sees a successful command.
  if (result.contains("error") || !result.contains("text") || !result["text"].is_string())
    return json("（诊断采集失败）");
  return json(result["text"]);
}

CommandReply cmd_airuntime_report_score(const CommandCall& call) {
  auto score = call.args.get<std::uint32_t>("score");
  KAVIO_TRY_CHECK(score);
  auto version = call.args.get<std::string>("version");
  KAVIO_TRY_CHECK(version);
  auto reply = await_blocking(
      [s = *score, v = *version]() -> CommandReply {
        auto percentile = report_score_task(s, v);
        // No percentile is a valid outcome and is sent as null.
        return percentile ? ordered_json(*percentile) : ordered_json(nullptr);
      },
      "{}");
  // A failed report also ends as null, so the caller cannot tell it from a missing percentile. Bad
  // arguments are still returned as errors above.
  return reply ? reply : CommandReply(ordered_json(nullptr));
}

// load_optimize_advice may wait on two downloads of up to six seconds each, besides its probes,
// hence await_blocking. The entries are already filtered for this machine, and a failure gives an
// empty list, not an error.
CommandReply cmd_fetch_optimize_advice(const CommandCall&) {
  auto reply = await_blocking(
      []() -> CommandReply {
        ordered_json items = ordered_json::array();
        for (const auto& advice : load_optimize_advice()) items.push_back(advice_json(advice));
        return items;
      },
      "{}");
  return reply ? reply : CommandReply(ordered_json::array());
}

// ---- remote assistance

CommandReply cmd_remote_assist_status(const CommandCall&) {
  auto reply = await_blocking([]() -> CommandReply { return assist_status_json(remote_assist_snapshot()); }, "{}");
  // If the snapshot cannot be taken, a default AssistStatus is sent in the same JSON form, so the
  // caller has one shape to handle.
  return reply ? reply : CommandReply(assist_status_json(AssistStatus{}));
}

CommandReply cmd_remote_assist_start(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        // An error here becomes the command's error; a value is rendered in the same form as
        // cmd_remote_assist_status uses.
        auto started = remote_assist_unsupported();
        KAVIO_TRY_CHECK(started);
        return assist_status_json(*started);
      },
      "远程协助任务异常: {}");
}

CommandReply cmd_remote_assist_stop(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        // Only the error matters: it is passed on, and success is answered with null.
        KAVIO_TRY(stop_remote_assist());
        return ordered_json(nullptr);
      },
      "远程协助任务异常: {}");
}

CommandReply cmd_remote_assist_open_audit(const CommandCall&) {
  KAVIO_TRY(remote_assist_open_audit());
  return ordered_json(nullptr);
}

// ---- token compressor

CommandReply cmd_rtk_status(const CommandCall&) { return ordered_json(run_inspect_action("runtime.rtk.inspect")); }

// Like cmd_rtk_status, this adds no error handling of its own; whatever JSON the action yields
// goes out unchanged.
CommandReply cmd_rtk_demo(const CommandCall&) { return ordered_json(run_inspect_action("runtime.rtk.demo")); }

CommandReply cmd_rtk_install(const CommandCall& call) {
  // The sink is made before the task starts, so the lambda holds the sink and needs no reference
  // to the call.
  ProgressSink sink = emit_progress_line(call.app, std::string(kRtkProgressEvent));
  return await_blocking(
      [sink]() -> CommandReply {
        auto installed = download_and_install_rtk(sink);
        KAVIO_TRY_CHECK(installed);
        return ordered_json(*installed);
      },
      "安装 Token 压缩机异常: {}");
}

CommandReply cmd_rtk_set_enabled(const CommandCall& call) {
  auto enabled = call.args.get<bool>("enabled");
  KAVIO_TRY_CHECK(enabled);
  // The flag must be a real boolean to get this far, because the action reads anything other than
  // true as a request to switch off.
  auto result = run_write_action("runtime.rtk.set_enabled", json{{"enabled", *enabled}});
  if (!result) return result;
  // The action's result also repeats the enabled flag; the command passes on just the message.
  return ordered_json(action_result_field(json(*result), "message", nullptr));
}

CommandReply cmd_rtk_uninstall(const CommandCall&) {
  // The uninstall action ignores its input, so an empty object is enough.
  auto result = run_write_action("runtime.rtk.uninstall", json::object());
  if (!result) return result;
  return ordered_json(action_result_field(json(*result), "message", nullptr));
}

// ---- feedback

CommandReply cmd_submit_feedback(const CommandCall& call) {
  auto message = call.args.get<std::string>("message");
  KAVIO_TRY_CHECK(message);
  auto include = call.args.get<bool>("includeDiagnostics");
  KAVIO_TRY_CHECK(include);
  // The two screenshot lists may be left out and then count as empty, while message and
  // includeDiagnostics are required. All four are checked before any work starts, so a bad
  // argument sends nothing.
  auto shots = call.args.get_optional<std::vector<std::string>>("shots");
  KAVIO_TRY_CHECK(shots);
  auto shot_data = call.args.get_optional<std::vector<std::string>>("shotData");
  KAVIO_TRY_CHECK(shot_data);
  return await_blocking(
      [m = *message, i = *include, s = shots->value_or(std::vector<std::string>{}),
       d = shot_data->value_or(std::vector<std::string>{})]() -> CommandReply {
        auto sent = submit_feedback(m, i, s, d);
        KAVIO_TRY_CHECK(sent);
        return ordered_json(*sent);
      },
      "{}");
}

CommandReply cmd_save_feedback_shot(const CommandCall& call) {
  auto data_url = call.args.get<std::string>("dataUrl");
  KAVIO_TRY_CHECK(data_url);
  return await_blocking(
      [d = *data_url]() -> CommandReply {
        auto saved = save_feedback_shot(d);
        KAVIO_TRY_CHECK(saved);
        return ordered_json(saved->string());
      },
      "{}");
}

CommandReply cmd_open_feedback_shots_dir(const CommandCall&) {
  std::error_code ec;
  // An existing directory is no error for create_directories, so ec is set only when the directory
  // really cannot be made. It has to exist before it can be opened.
  std::filesystem::create_directories(feedback_dir(), ec);
  if (ec) return std::unexpected("建截图目录失败：" + ec.message());
  KAVIO_TRY(open_path_external(feedback_dir().string()));
  return ordered_json(nullptr);
}

// ---- health report

CommandReply cmd_save_health_report(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        auto saved = save_health_report();
        KAVIO_TRY_CHECK(saved);
        return ordered_json(saved->string());
      },
      "生成体检报告异常: {}");
}

}  // namespace

// Unlike wire_diagnostics this has no once guard of its own: each call binds all the names again.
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
    // Counts UTF-8 characters, not bytes, by skipping continuation bytes, whose top two bits are
    // 10. "诊断" is six bytes, four of them continuations, and counts as 2.
    const auto chars = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    // The text is moved away here, so the count has to be taken first.
    return json{{"text", std::move(text)}, {"chars", chars}};
  });
  bind_action("runtime.rtk.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return json(rtk_status()); });
  bind_action("runtime.rtk.demo",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return json(rtk_demo()); });
  bind_action("runtime.rtk.set_enabled", [](const std::string&, json input, const ProgressSink&) -> ActionResult {
    // Only the JSON value true enables the hook. A missing member, the number 1 and the string
    // "true" all switch it off, and so does input that is not an object.
    const bool enabled = input.is_object() && input.contains("enabled") && input["enabled"] == true;
    auto message = set_rtk_hook(enabled);
    KAVIO_TRY_CHECK(message);
    return json{{"enabled", enabled}, {"message", *message}};
  });
  bind_action("runtime.rtk.uninstall", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    auto message = uninstall_rtk();
    KAVIO_TRY_CHECK(message);
    return json{{"message", *message}};
  });
}

// Later calls do nothing, and a concurrent caller waits until the first has finished, so it
// returns to a complete setup. If the setup throws, the next call runs it again from the start.
void wire_diagnostics() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_command(kOwner, "airuntime_doctor", cmd_airuntime_doctor);
    register_command(kOwner, "airuntime_run", cmd_airuntime_run);
    register_command(kOwner, "airuntime_fix_elevated", cmd_airuntime_fix_elevated);
    register_command(kOwner, "collect_diagnostics", cmd_collect_diagnostics);
    register_command(kOwner, "airuntime_report_score", cmd_airuntime_report_score);
    register_command(kOwner, "fetch_optimize_advice", cmd_fetch_optimize_advice);
    register_command(kOwner, "remote_assist_status", cmd_remote_assist_status);
    register_command(kOwner, "remote_assist_start", cmd_remote_assist_start);
    register_command(kOwner, "remote_assist_stop", cmd_remote_assist_stop);
    register_command(kOwner, "remote_assist_open_audit", cmd_remote_assist_open_audit);
    register_command(kOwner, "rtk_status", cmd_rtk_status);
    register_command(kOwner, "rtk_demo", cmd_rtk_demo);
    register_command(kOwner, "rtk_install", cmd_rtk_install);
    register_command(kOwner, "rtk_set_enabled", cmd_rtk_set_enabled);
    register_command(kOwner, "rtk_uninstall", cmd_rtk_uninstall);
    register_command(kOwner, "submit_feedback", cmd_submit_feedback);
    register_command(kOwner, "save_feedback_shot", cmd_save_feedback_shot);
    register_command(kOwner, "open_feedback_shots_dir", cmd_open_feedback_shots_dir);
    register_command(kOwner, "save_health_report", cmd_save_health_report);
    bind_diagnostics_actions();
    // Starts from a copy of the current reporter, so members not assigned below keep their values.
    // start_session takes its report_error hook from the reporter, so this must run first for a
    // crash loop found at startup to reach the function set here.
    CrashReporter reporter = crash_reporter();
    reporter.redact_text = [](const std::string& text) { return redact_report_text(text); };
    reporter.upload_bug_report = [](const std::string& kind, const std::string& summary, const std::string& detail) {
      // The setting is read at each upload, not at wiring time, so a change applies from the next
      // report on. The upload's result is dropped, so a failure is not passed back through this
      // hook.
      if (automatic_reports_enabled()) (void)upload_bug_report({kind, summary, detail, {}});
    };
    reporter.report_error = report_error;
    set_crash_reporter(std::move(reporter));
  });
}

}  // namespace kavio
