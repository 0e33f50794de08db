#pragma once
// Every agent turn is tracked from start to end so that a stuck turn can be
// seen from outside: the live list of running turns (mirrored to
// `.chat-live.json` in the logs folder), the turn log (topic "chat"), the
// per-engine registries of stored sessions and running children, and the
// stall watchdog that ends a child which has printed nothing for too long.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/thread.hpp"

namespace kavio {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kChatLogTopic = "chat";
inline constexpr std::int64_t kStallSecs = 300;
// A silence this long is logged, and counts as stalled for the inspection.
inline constexpr std::int64_t kStallHintSecs = 150;
inline constexpr std::string_view kDefaultModelText = "(默认)";

inline constexpr std::string_view kPhaseStarting = "启动中";
inline constexpr std::string_view kPhaseFirstByte = "等模型首字节";
inline constexpr std::string_view kPhaseStreaming = "消息流中";
inline constexpr std::string_view kPhaseToolPrefix = "工具执行:";
inline constexpr std::string_view kPhaseAwaitModel = "等模型回话";

// One turn's own record, kept by the thread that runs the turn.
struct TurnTracker {
  std::string task_id;
  std::string phase;
  SteadyTime phase_start;
  SteadyTime turn_start;
  std::chrono::nanoseconds longest_silence{0};
  std::string longest_phase;
  std::uint32_t events = 0;
  std::uint32_t tools = 0;
  std::string topic{kChatLogTopic};
};

struct LiveTurnEntry {
  std::string engine;  // "claude", "codex", "kavio"
  std::string model;   // the model text, "(默认)" without one
  std::string phase;
  SteadyTime turn_start;
  SteadyTime phase_start;
  SteadyTime last_write;
  std::uint32_t pid = 0;
  // The child's start (clock ticks after boot): with the pid it names the
  // child alone, so a later process that got the same number is never taken
  // for it.
  std::uint64_t pid_start = 0;
};

// A map behind its own mutex.
template <class V>
struct LockedMap {
  std::mutex mutex;
  std::map<std::string, V> map;
};

// A running command-line child as the registries hold it. The turn that
// started the child keeps the process handle and always reaps it; the
// registry entry lets the interrupt command reach it.
struct RunningTurn {
  pid_t pid = 0;
  std::atomic<bool> interrupted{false};
};
using RunningTurnPtr = std::shared_ptr<RunningTurn>;

LockedMap<LiveTurnEntry>& live_turns();
LockedMap<std::string>& claude_sessions();
LockedMap<RunningTurnPtr>& claude_turns();
LockedMap<std::string>& codex_sessions();
LockedMap<RunningTurnPtr>& codex_turns();

// The session id stored for a task, if any.
std::optional<std::string> stored_session(LockedMap<std::string>& registry, const std::string& task_id);
void store_session(LockedMap<std::string>& registry, const std::string& task_id, const std::string& id);
void forget_session(LockedMap<std::string>& registry, const std::string& task_id);

TurnTracker begin_turn(std::string_view engine, const std::string& task_id,
                       const std::optional<std::string>& model, bool resume);
void set_turn_phase(TurnTracker& tracker, std::string_view phase);
void phase_from_event(TurnTracker& tracker, std::string_view kind, const std::optional<std::string>& name);
void mark_first_byte_wait(TurnTracker& tracker, std::uint32_t pid);
void end_turn(TurnTracker& tracker, std::string_view status, std::optional<int> code);

// Rewrites `.chat-live.json`; the caller holds live_turns().mutex.
void write_live_turns();
std::filesystem::path chat_live_path();

// At start-up: the turns that `.chat-live.json` shows running for an
// application that has ended (it crashed or was killed) are ended, each with
// its process group and whatever it started, then the file is written anew
// for this process. A recorded child whose number now belongs to a process
// with another start is left alone. Returns how many turns were ended.
int end_orphaned_turns();

// Removes the task's entry from an already locked turns registry and returns
// it, or nothing.
RunningTurnPtr take_running_turn(std::map<std::string, RunningTurnPtr>& registry, const std::string& task_id);

// TERM to the process group numbered by `pid`, then to `pid` itself.
void kill_process_group(pid_t pid);

// The stall limit: 300 s; tests shorten it. Returns the previous limit.
std::chrono::milliseconds stall_limit();
std::chrono::milliseconds set_stall_limit_for_tests(std::chrono::milliseconds limit);

// Ends the child `pid` and everything it started when it has printed nothing
// for longer than the stall limit. The turn touches it for every output line
// and stops it when the child's output has ended.
class StallWatchdog {
 public:
  StallWatchdog() = default;
  StallWatchdog(StallWatchdog&&) = default;
  StallWatchdog& operator=(StallWatchdog&&) = default;
  ~StallWatchdog();

  void touch() const;
  bool timed_out() const;
  // Sets the stop flag and waits for the thread (at most one tick).
  void stop();

  struct State;

 private:
  friend StallWatchdog start_stall_watchdog(pid_t pid);
  std::shared_ptr<State> state_;
  JoinableThread thread_;
};

StallWatchdog start_stall_watchdog(pid_t pid);
void touch_stall_watchdog(const StallWatchdog& watchdog);

}  // namespace kavio
