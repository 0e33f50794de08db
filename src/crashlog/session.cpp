#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "crashlog/detail.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/topic_log.hpp"
#include "platform/process_identity.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;
using namespace crashlog_detail;

namespace {

constexpr std::uint64_t kCrashLoopSecs = 121;
constexpr std::uint64_t kCrashLoopTailBytes = 4096;
constexpr std::uint64_t kStartSlackSecs = 2;

// Set by the session start, cleared by the clean exit; both by exchange, so each
// happens once even when an exit event and a delayed exit race.
std::atomic<bool> g_session_live{false};

// Held for every write of the session file and for its deletion: a heartbeat that
// has seen the session live finishes its write before mark_clean_exit deletes
// the file, so a clean exit can never be followed by a recreated file (which the
// next start would report as an unclean exit).
std::mutex g_session_mutex;
std::condition_variable g_session_wake;
std::uint64_t g_session_generation = 0;  // guarded by g_session_mutex
fs::path g_session_logs;                 // guarded by g_session_mutex

void write_session_heartbeat(const fs::path& logs, std::uint64_t started_at, std::uint64_t now) {
  // Declared member order happens to be ascending, which is how json writes it.
  json record = {
      {"beat_at", now},
      {"pid", static_cast<std::uint64_t>(::getpid())},
      {"started_at", started_at},
      {"version", kVersion},
  };
  write_json_file_compact(logs / kSessionFile, record);
}

void session_heartbeat_loop(std::uint64_t generation, fs::path logs, std::uint64_t started_at,
                            UnixClock now, std::chrono::milliseconds first_beat,
                            std::chrono::milliseconds interval) {
  std::unique_lock lock(g_session_mutex);
  auto wait = first_beat;
  for (;;) {
    bool ended = g_session_wake.wait_for(lock, wait, [&] {
      return !g_session_live.load() || g_session_generation != generation || background_threads_ending();
    });
    if (ended) return;
    write_session_heartbeat(logs, started_at, now());
    wait = interval;
  }
}

std::uint64_t member_u64(const json& doc, const char* name, std::uint64_t fallback) {
  if (!doc.is_object()) return fallback;
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_unsigned()) return fallback;
  return it->get<std::uint64_t>();
}

}  // namespace

fs::path session_file_path() { return logs_dir() / kSessionFile; }

bool session_live() { return g_session_live.load(); }

std::optional<LeftoverSession> read_leftover_session(const fs::path& logs) {
  auto doc = read_json_file(logs / kSessionFile);
  if (!doc) return std::nullopt;
  LeftoverSession s;
  s.started_at = member_u64(*doc, "started_at", 0);
  s.beat_at = member_u64(*doc, "beat_at", s.started_at);
  s.pid = member_u64(*doc, "pid", 0);
  const json* version = nullptr;
  if (doc->is_object()) {
    auto it = doc->find("version");
    if (it != doc->end() && it->is_string()) version = &*it;
  }
  s.version = version ? version->get<std::string>() : std::string("?");
  s.lived_secs = s.beat_at > s.started_at ? s.beat_at - s.started_at : 0;
  return s;
}

std::string unclean_exit_summary(const LeftoverSession& s) {
  return fmt::format("上次运行没有正常退出（至少跑了 {} 秒，末次心跳 pid={} 版本 {}）", s.lived_secs,
                     s.pid, s.version);
}

bool is_crash_loop(const LeftoverSession& s) { return s.lived_secs < kCrashLoopSecs; }

bool leftover_session_running(const LeftoverSession& s, const fs::path& program) {
  if (s.pid == 0 || s.pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  const auto pid = static_cast<pid_t>(s.pid);
  if (pid == ::getpid()) return false;  // a session is started once per process: an earlier one's number
  auto stamp = process_stamp(pid);
  if (!stamp || !process_runs_program(pid, program)) return false;
  auto began = process_started_unix_secs(*stamp);
  // Both times are whole seconds read from two clocks: a little slack.
  return began && *began <= s.started_at + kStartSlackSecs && stamped_process_running(*stamp);
}

SessionStart start_session(const SessionOptions& options) {
  SessionStart out;
  if (g_session_live.exchange(true)) return out;
  out.started = true;
  fs::path logs = options.logs.empty() ? logs_dir() : options.logs;
  {
    std::lock_guard lock(g_session_mutex);
    g_session_logs = logs;
  }
  UnixClock now = options.now;
  if (!now) now = [] { return static_cast<std::uint64_t>(wall_clock_secs()); };

  std::string crash_loop_detail;
  out.leftover = read_leftover_session(logs);
  const fs::path program = options.program.empty() ? own_program() : options.program;
  if (out.leftover && leftover_session_running(*out.leftover, program)) {
    // Another run of the program that still goes (one that did not take the
    // home's instance lock): its session is no crash.
    out.leftover.reset();
    out.previous_still_running = true;
  }
  if (out.leftover) {
    const auto& s = *out.leftover;
    std::string summary = unclean_exit_summary(s);
    json extra = {
        {"prev_started_at", s.started_at},
        {"prev_last_beat_at", s.beat_at},
        {"lived_secs", s.lived_secs},
        {"prev_version", s.version},
        {"prev_pid", s.pid},
        {"note", "没有正常退出：崩溃、被杀软或任务管理器结束、关机/注销都会这样。跑得越短越像崩溃。"},
    };
    append_crash_history(logs, "unclean_exit", summary, extra);
    if (is_crash_loop(s)) {
      // Read after the record above, so the tail ends with its line.
      crash_loop_detail = fmt::format("{}\n\n--- crash.log ---\n{}", summary,
                                      crash_log_tail(logs, kCrashLoopTailBytes).value_or(""));
    }
  }

  std::uint64_t started_at = now();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_session_mutex);
    // An exit that came first (the flag is cleared again) must not be undone.
    if (!g_session_live.load()) return out;
    generation = ++g_session_generation;
    write_session_heartbeat(logs, started_at, started_at);
  }
  static std::once_flag wake_at_end;
  std::call_once(wake_at_end, [] {
    at_background_threads_ending([] {
      std::lock_guard lock(g_session_mutex);
      g_session_wake.notify_all();
    });
  });
  spawn_detached_thread("heartbeat", [generation, logs, started_at, now,
                                      first = options.first_beat, every = options.beat_interval] {
    session_heartbeat_loop(generation, logs, started_at, now, first, every);
  });

  if (out.leftover && is_crash_loop(*out.leftover)) {
    if (auto report = crash_reporter().report_error) {
      report("unclean_exit",
             fmt::format("疑似崩溃循环：上次只跑了 {} 秒就异常退出", out.leftover->lived_secs),
             crash_loop_detail);
    }
    out.crash_loop_reported = true;
  }
  return out;
}

void mark_clean_exit() {
  fs::path logs;
  {
    std::lock_guard lock(g_session_mutex);
    if (!g_session_live.exchange(false)) return;
    logs = g_session_logs.empty() ? logs_dir() : g_session_logs;
    std::error_code ec;
    fs::remove(logs / kSessionFile, ec);
  }
  g_session_wake.notify_all();
  append_log_line(logs, "crash", "[exit] 正常退出", LogReaders::Owner);
}

}  // namespace kavio
