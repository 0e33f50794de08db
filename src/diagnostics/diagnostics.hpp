#pragma once
// The AI runtime doctor (read-only checks and a score), the optimiser that
// repairs what the doctor flags with a journal of backups and an exact undo,
// the read-only runtime inspections, the redacted diagnostics text and the
// error and crash reports sent to the maker.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavio {

using json = nlohmann::json;

// ---- Shared routines of the doctor and the optimiser

// The user's home folder (home_dir; the self-test home does not apply here).
std::filesystem::path optimiser_home_dir();
// Standard output, trimmed, when the program ran and exited 0.
std::optional<std::string> run_ok(const std::string& program, const std::vector<std::string>& args);
// The command where a child would find it: the portable Node.js folder and the
// other tool folders first, then PATH.
std::optional<std::string> find_tool(const std::string& name);
// A file's text; "" when missing, unreadable or not UTF-8.
std::string read_text_or_empty(const std::filesystem::path& path);

// ---- Doctor

struct DoctorCheck {
  std::string id, category, name, status;
  std::uint32_t points = 0, earned = 0;
  std::string detail, fix_hint;
};
struct DoctorReport {
  std::vector<DoctorCheck> checks;
  std::uint32_t total = 0, earned = 0, score = 0;
};
std::uint32_t doctor_score_of(std::uint32_t earned, std::uint32_t total);
DoctorReport run_doctor();
// The report as one line of JSON, members in their fixed order.
std::string doctor_report_text(const DoctorReport& report);
std::string doctor_json_escape(std::string_view text);
// The number of entries of permissions.allow in Claude Code's settings text;
// 0 when the text does not parse or holds no such list.
std::size_t claude_allow_count(std::string_view settings_text);
std::optional<std::uint32_t> doctor_score();

// ---- Optimiser and undo journal

std::filesystem::path optimiser_journal_dir();
// The five repairs; never fails (a failed step becomes a skipped line).
std::string apply_optimizations();
// Undoes the newest run: what the run added is taken out again, and a file is
// restored whole only while it still holds exactly what the run wrote.
std::string undo_last_optimization();
// "fix", "optimize", "undo", "defender"; anything else is refused.
std::expected<std::string, std::string> run_optimiser_action(const std::string& action);
// The command's task: scores before and after, and the optimisation event.
std::expected<std::string, std::string> airuntime_run_task(const std::string& action);
std::string fix_elevated_task();

// ---- Inspections

json inspect_command_guard();
json inspect_runtime_network();
struct CrashScanOptions {
  std::uint64_t now = 0;  // 0: the wall clock
  std::filesystem::path crash_dir = "/var/crash";
  bool coredumps = true;  // also the dumps systemd-coredump keeps
};
json collect_os_crash_reports(const CrashScanOptions& options = {});

// ---- Redaction, device tag, diagnostics text

// The report filter: user name, e-mail addresses, keys and long secret-looking
// tokens masked, plus every key value this machine stores (device and
// provider keys) and the secret environment values.
std::string redact_report_text(std::string_view text);
std::string device_tag();
std::string build_diagnostics_text();

// ---- Error and crash reports

// The bug endpoints, tried in order.
std::vector<std::string> bug_report_endpoints();
struct BugReport {
  std::string kind, summary, detail;
  std::vector<std::string> shots;
};
// Redacts, writes the report to a private temporary file and posts it to the
// endpoints until curl succeeds once; the file is removed afterwards.
std::expected<void, std::string> upload_bug_report(const BugReport& report);
// Whether automatic error and crash reports may be sent (the user's upload
// choice; on until the user switches it off).
bool automatic_reports_enabled();
// Redacts the whole texts, then cuts them, records the error event and uploads
// in the background.
void report_error(const std::string& kind, const std::string& summary, const std::string& detail);
// Waits until background uploads started by report_error have ended (tests).
void wait_for_report_uploads();

// ---- Score report

// The doctor's score posted to the maker; the percentile of its answer, or
// nothing (no answer, no key, no digits after it). Never fails.
std::optional<std::int64_t> report_score_task(std::uint32_t score, const std::string& version);
// The compact request body, members in fixed order.
std::string score_report_body(std::uint32_t score, std::string_view version);
// The integer after the first "percentile" key of an answer.
std::optional<std::int64_t> percentile_of(std::string_view answer);

// ---- Optimisation advice feed

struct AdviceProbe {
  std::string kind;   // "tool_installed", "tool_missing", "file_exists"
  std::string value;  // the name or the path
};
struct Advice {
  std::string id;
  std::vector<std::string> os;
  std::string title, detail, url, severity = "info";
  std::vector<AdviceProbe> when;
};
struct AdviceFile {
  std::uint32_t version = 0;
  std::vector<Advice> advices;
};
// The maker's two copies of the feed, asked in this order.
std::vector<std::string> advice_feed_urls();
std::string_view builtin_advice_text();
std::expected<AdviceFile, std::string> parse_advice_file(std::string_view text);
// A program of that name is found on the search path (`which`); names other
// than letters, digits, "-", "." and "_" are never looked up.
bool evaluate_advice_probe(const std::string& name);
// "~" and "%NAME%" expanded as the feed writes paths.
std::string expand_advice_path(std::string path);
// The items that apply to this machine, newest copy of the feed. Never fails.
std::vector<Advice> load_optimize_advice();
nlohmann::ordered_json advice_json(const Advice& advice);

// ---- Remote assistance

inline constexpr std::string_view kRemoteAssistUnsupported =
    "远程协助目前只支持 Windows。Mac 上请把「复制脱敏诊断」的内容发给作者。";
inline constexpr std::uint64_t kAssistSessionSecs = 7200;
struct AssistStatus {
  bool running = false;
  std::optional<std::string> device_id;
  std::optional<std::uint64_t> remaining_secs;
  std::string audit_log;
  bool supported = false;
};
nlohmann::ordered_json assist_status_json(const AssistStatus& status);
// <temporary folder>/vantor/sessions
std::filesystem::path remote_assist_audit_dir();
AssistStatus remote_assist_snapshot();
std::expected<void, std::string> stop_remote_assist();
std::expected<AssistStatus, std::string> remote_assist_unsupported();
// Creates the audit folder and hands it to the desktop opener.
std::expected<void, std::string> remote_assist_open_audit();

// ---- Feedback

// <home>/.kavio/feedback
std::filesystem::path feedback_dir();
inline constexpr std::size_t kFeedbackShotMaxBytes = 10485760;
// Stores a pasted image (a base64 data URL) under a name of its own; the path.
std::expected<std::filesystem::path, std::string> save_feedback_shot(std::string_view data_url,
                                                                     std::uint64_t now_ms = 0);
struct FeedbackReport {
  std::string summary, detail;
};
// The report as sent: summary and detail built from the message.
std::expected<FeedbackReport, std::string> build_feedback_report(const std::string& message, bool include_diagnostics,
                                                                 const std::vector<std::string>& shots);
std::expected<std::string, std::string> submit_feedback(const std::string& message, bool include_diagnostics,
                                                        const std::vector<std::string>& shots,
                                                        const std::vector<std::string>& shot_data);

// ---- Health report

inline constexpr std::string_view kHealthReportName = "AI体检报告.txt";
// Writes the report to the desktop folder and returns its path.
std::expected<std::filesystem::path, std::string> save_health_report();

// ---- Self-test switches (exit statuses)

// --feedback-test: prints the diagnostics text; 0 when it holds its two markers.
int run_feedback_self_test(const std::vector<std::string>& args);
// --assist-test: 1 here, where remote assistance cannot start.
int run_assist_self_test(const std::vector<std::string>& args);

// ---- Wiring

void bind_diagnostics_actions();
// Registers the commands, binds the actions and attaches the crash reporter.
void wire_diagnostics();

}  // namespace kavio
