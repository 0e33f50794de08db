#pragma once
// Evidence of how each desktop run ended. While the GUI runs, a heartbeat keeps
// the session file `.session.json` fresh; an exit the system performs itself
// deletes it, so a file left over at the next start proves an unclean end.
// Crashes go to the topic log "crash" and to `.crash-history.json` (newest 40).
// The process-wide panic hook records every panic there, reports it and aborts;
// the read action `runtime.crash.inspect` summarises all of it.
//
// Writes here never fail towards their caller: a logs folder that cannot be
// written loses the records and the application runs on. Only the inspection
// reports that, through its blockers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/thread.hpp"

namespace kavio {

using json = nlohmann::json;

// Whole seconds since the Unix epoch. Records and sessions read the process's
// wall clock (lib/clock.hpp) unless a session is given a clock of its own.
using UnixClock = std::function<std::uint64_t()>;

// ---- JSON files of the logs folder

// Creates the missing folders, then replaces the file with the compact text in
// one step (the old or the new content survives a crash). Failures are ignored.
void write_json_file_compact(const std::filesystem::path& path, const json& value);
// Nothing when the file is missing, unreadable, not UTF-8 or not JSON.
std::optional<json> read_json_file(const std::filesystem::path& path);

// ---- Reporting seam: error events and bug reports belong to diagnostics and
// feedback, which attaches itself at start-up. Empty members are skipped.
struct CrashReporter {
  std::function<std::string(const std::string& text)> redact_text;
  std::function<void(const std::string& kind, const std::string& message)> record_error_event;
  // Blocks until the upload is done; its outcome is not the caller's business.
  std::function<void(const std::string& kind, const std::string& summary, const std::string& detail)>
      upload_bug_report;
  // Returns at once; cuts, records and uploads in the background.
  std::function<void(const std::string& kind, const std::string& summary, const std::string& detail)>
      report_error;
};
void set_crash_reporter(CrashReporter reporter);
// The attached reporter (every member empty until one is set).
CrashReporter crash_reporter();

// ---- Crash records

// Appends "[kind] summary" to the crash log and the record {at, kind, summary,
// version} with the members of `extra` (an object; same names replace) to the
// history, keeping the newest 40. Concurrent callers are serialised.
void append_crash_history(const std::filesystem::path& logs, const std::string& kind,
                          const std::string& summary, const json& extra);
// The above in logs_dir(), with the detail (cut to 1200 characters and "…") as
// the extra member "detail".
void record_bug_report(const std::string& kind, const std::string& summary,
                       const std::string& detail);
// The history's records, oldest first; empty when the file is missing or bad.
std::vector<json> read_crash_history(const std::filesystem::path& logs);
// The last `bytes` of the crash log in that folder.
std::optional<std::string> crash_log_tail(const std::filesystem::path& logs, std::uint64_t bytes);
std::size_t count_events_of_kind(const std::vector<json>& records, const std::string& kind);

// ---- Session file and heartbeat

std::filesystem::path session_file_path();

// What the previous run's session file says (missing members fall back: times
// and pid 0, beat_at = started_at, version "?").
struct LeftoverSession {
  std::uint64_t started_at = 0;
  std::uint64_t beat_at = 0;
  std::uint64_t pid = 0;
  std::string version;
  std::uint64_t lived_secs = 0;  // beat_at - started_at, never below 0
};
// Nothing when the file is missing or not JSON.
std::optional<LeftoverSession> read_leftover_session(const std::filesystem::path& logs);
std::string unclean_exit_summary(const LeftoverSession& leftover);
// A previous run that died within 120 seconds looks like a crash loop.
bool is_crash_loop(const LeftoverSession& leftover);
// Whether the session file is that of a run still going rather than a
// leftover: its process (never this one) runs `program` and began no later
// than the session did; a process that began after it was given the number
// of one that has ended.
bool leftover_session_running(const LeftoverSession& leftover, const std::filesystem::path& program);

struct SessionOptions {
  std::filesystem::path logs;  // empty: logs_dir()
  // The program whose live process may own a session file; empty: this
  // process's own program.
  std::filesystem::path program;
  UnixClock now;  // empty: the process's wall clock
  std::chrono::milliseconds first_beat{3000};
  std::chrono::milliseconds beat_interval{30000};
};
struct SessionStart {
  bool started = false;  // false when a session was already live in this process
  std::optional<LeftoverSession> leftover;  // recorded as an "unclean_exit"
  // The session file belonged to a run still going: nothing was recorded.
  bool previous_still_running = false;
  bool crash_loop_reported = false;  // the previous run lived under 121 s: report handed on
};
// The session start of the desktop application, once per process: records a
// leftover session file as an unclean exit (unless its run is still going),
// writes the new session file, starts the heartbeat thread, and reports a
// crash loop through the reporter.
SessionStart start_session(const SessionOptions& options = {});
// Ends the session: deletes the session file and logs "[exit] 正常退出", at most
// once, and never when no session was started. After it returns no heartbeat
// writes the file again.
void mark_clean_exit();
bool session_live();

// ---- Panic hook

// "panicked at FILE:LINE:COLUMN" (just "panicked" without a location), then
// ":\n" and the payload when there is one.
std::string panic_message(const PanicInfo& info);
// Routes panics and std::terminate to the hook: record, report, print
// "panic: …" to stderr, abort.
void install_panic_hook();

// ---- Actions

// The object that `runtime.crash.inspect` returns, for the given logs folder.
json inspect_crash_records(const std::filesystem::path& logs);
// Binds `runtime.crash.inspect` in the action catalog.
void bind_crashlog_actions();

}  // namespace kavio
