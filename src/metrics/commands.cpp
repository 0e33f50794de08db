/*
 * Connects the metrics functions to the page, the command line and the modules that produce
 * events. The page commands for report, fingerprint and roll-up do their work through
 * await_blocking, while the consent command writes directly. The two switches call the same layer
 * in the foreground and print to stdout. Events take the opposite way: wire_metrics puts recorder
 * functions into other modules' hooks, and those modules call them later.
 */
#include "metrics/commands.hpp"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "host/app_handle.hpp"
#include "host/commands.hpp"
#include "host/startup_jobs.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "metrics/envfp.hpp"
#include "metrics/report.hpp"
#include "metrics/rollup.hpp"
#include "metrics/store.hpp"
#include "providers/apply_everywhere.hpp"
#include "shell/shell.hpp"
#include "term/sessions.hpp"

namespace kavio {
namespace {

constexpr std::string_view kOwner = "metrics";

CommandReply cmd_metrics_report(const CommandCall& call) {
  auto days = KAVIO_TRY(call.args.get_optional<std::int64_t>("days"));
  // The argument is read before the work is handed over, and the lambda holds its own copy of the
  // number, so it does not refer to the call.
  const std::int64_t window = days.value_or(kDefaultReportDays);
  return await_blocking([window]() -> CommandReply { return metrics_report_json(metrics_report_task(window)); },
                        "{}");
}

CommandReply cmd_metrics_env(const CommandCall&) {
  // With a stale cache this starts four programs one after another, each allowed up to 30 seconds.
  return await_blocking([]() -> CommandReply { return env_fingerprint_record(load_env_fingerprint()); }, "{}");
}

CommandReply cmd_metrics_rollup(const CommandCall&) {
  return await_blocking(
      []() -> CommandReply {
        rollup_usage_events();
        return ordered_json(nullptr);
      },
      "{}");
}

CommandReply cmd_metrics_set_consent(const CommandCall& call) {
  const bool upload = KAVIO_TRY(call.args.get<bool>("upload"));
  // The null reply is reached only once the choice has been written; a failed write is returned as
  // the command's error.
  KAVIO_TRY(write_consent(upload));
  return ordered_json(nullptr);
}

// The word after the switch as a signed decimal number ("+7" too), else 30.
std::int64_t report_days_argument(const std::vector<std::string>& args) {
  auto word = switch_value(args, "--metrics-report");
  return word ? parse_i64(*word).value_or(kDefaultReportDays) : kDefaultReportDays;
}

}  // namespace

int run_metrics_report_switch(const std::vector<std::string>& args) {
  const std::int64_t days = report_days_argument(args);
  // The roll-up is called here explicitly, ahead of the report; cmd_metrics_report makes no such
  // call itself.
  rollup_usage_events();
  const std::string text = print_metrics_report_json(metrics_report_task(days)) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

int run_envfp_switch(const std::vector<std::string>&) {
  const std::string text = print_env_fingerprint_json(probe_env_fingerprint()) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

void wire_metrics() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_command(kOwner, "metrics_report", cmd_metrics_report);
    register_command(kOwner, "metrics_env", cmd_metrics_env);
    register_command(kOwner, "metrics_rollup", cmd_metrics_rollup);
    register_command(kOwner, "metrics_set_consent", cmd_metrics_set_consent);
    set_startup_job(startup_slot::kPruneMetrics, [](const AppHandle&) { prune_metrics_event_files(); });
    set_tool_use_recorder(record_tool_use);
    set_terminal_tool_use_recorder(record_tool_use);
    set_tool_apply_recorder(record_tool_apply);
    // The current reporter is fetched, changed in one member and put back, so whatever its other
    // members hold is kept.
    CrashReporter reporter = crash_reporter();
    reporter.record_error_event = record_error_event;
    set_crash_reporter(std::move(reporter));
  });
}

}  // namespace kavio
