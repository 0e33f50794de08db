#include "agent/live_turns.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process_tree.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t whole_secs(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::uint64_t own_start_time() {
  static const std::uint64_t start = process_start_time(::getpid()).value_or(0);
  return start;
}

std::uint64_t uint_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::atomic<std::int64_t>& stall_limit_ms() {
  static std::atomic<std::int64_t> ms{kStallSecs * 1000};
  return ms;
}

}  // namespace

LockedMap<LiveTurnEntry>& live_turns() {
  static auto* r = new LockedMap<LiveTurnEntry>;
  return *r;
}
LockedMap<std::string>& claude_sessions() {
  static auto* r = new LockedMap<std::string>;
  return *r;
}
LockedMap<RunningTurnPtr>& claude_turns() {
  static auto* r = new LockedMap<RunningTurnPtr>;
  return *r;
}
LockedMap<std::string>& codex_sessions() {
  static auto* r = new LockedMap<std::string>;
  return *r;
}
LockedMap<RunningTurnPtr>& codex_turns() {
  static auto* r = new LockedMap<RunningTurnPtr>;
  return *r;
}

std::optional<std::string> stored_session(LockedMap<std::string>& registry, const std::string& task_id) {
  std::lock_guard lock(registry.mutex);
  auto it = registry.map.find(task_id);
  if (it == registry.map.end()) return std::nullopt;
  return it->second;
}

void store_session(LockedMap<std::string>& registry, const std::string& task_id, const std::string& id) {
  std::lock_guard lock(registry.mutex);
  registry.map[task_id] = id;
}

void forget_session(LockedMap<std::string>& registry, const std::string& task_id) {
  std::lock_guard lock(registry.mutex);
  registry.map.erase(task_id);
}

std::filesystem::path chat_live_path() { return logs_dir() / ".chat-live.json"; }

void write_live_turns() {
  const auto now = Clock::now();
  std::int64_t written_at = std::max<std::int64_t>(0, wall_clock_secs());
  json turns = json::array();
  for (const auto& [task_id, e] : live_turns().map) {
    turns.push_back({{"elapsed_secs", whole_secs(now - e.turn_start)},
                     {"engine", e.engine},
                     {"idle_at_write_secs", whole_secs(now - e.phase_start)},
                     {"model", e.model},
                     {"phase", e.phase},
                     {"pid", e.pid},
                     {"pid_start", e.pid_start},
                     {"task_id", task_id}});
  }
  json doc{{"owner_pid", static_cast<std::int64_t>(::getpid())},
           {"owner_start", own_start_time()},
           {"turns", std::move(turns)},
           {"written_at", written_at}};
  std::error_code ec;
  const auto dir = logs_dir();
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  // Replaced in one step by the shared writer: its temporary is a fresh file
  // of its own, so nothing is ever written through a link in the folder.
  (void)write_file_atomic(chat_live_path(), json_compact(doc));
}

TurnTracker begin_turn(std::string_view engine, const std::string& task_id,
                       const std::optional<std::string>& model, bool resume) {
  const auto now = Clock::now();
  const std::string model_text = model ? *model : std::string(kDefaultModelText);
  topic_log(kChatLogTopic, fmt::format("turn start engine={} model={} resume={}", engine, model_text,
                                       resume ? "true" : "false"));
  {
    std::lock_guard lock(live_turns().mutex);
    live_turns().map[task_id] = LiveTurnEntry{std::string(engine), model_text, std::string(kPhaseStarting),
                                              now, now, now, 0};
    write_live_turns();
  }
  TurnTracker t;
  t.task_id = task_id;
  t.phase = kPhaseStarting;
  t.phase_start = now;
  t.turn_start = now;
  t.longest_phase = kPhaseStarting;
  return t;
}

void set_turn_phase(TurnTracker& tracker, std::string_view phase) {
  const auto now = Clock::now();
  const auto gap = now - tracker.phase_start;
  if (gap > tracker.longest_silence) {
    tracker.longest_silence = std::chrono::duration_cast<std::chrono::nanoseconds>(gap);
    tracker.longest_phase = tracker.phase;
  }
  if (const auto secs = whole_secs(gap); secs >= kStallHintSecs) {
    topic_log(tracker.topic, fmt::format("静默 {}s（阶段：{}）—— 死线 {}s", secs, tracker.phase, kStallSecs));
  }
  tracker.phase_start = now;
  tracker.phase = phase;

  std::lock_guard lock(live_turns().mutex);
  auto it = live_turns().map.find(tracker.task_id);
  if (it == live_turns().map.end()) return;
  auto& e = it->second;
  const bool changed = e.phase != phase || whole_secs(now - e.last_write) >= 5;
  e.phase_start = tracker.phase_start;
  e.phase = phase;
  if (changed) {
    e.last_write = now;
    write_live_turns();
  }
}

void phase_from_event(TurnTracker& tracker, std::string_view kind, const std::optional<std::string>& name) {
  ++tracker.events;
  if (kind == "tool_start") ++tracker.tools;
  if (kind == "text" || kind == "text_done") {
    set_turn_phase(tracker, kPhaseStreaming);
  } else if (kind == "tool_start" || kind == "tool_input") {
    set_turn_phase(tracker, fmt::format("{}{}", kPhaseToolPrefix, name ? *name : std::string("?")));
  } else if (kind == "tool_end") {
    set_turn_phase(tracker, kPhaseAwaitModel);
  } else {
    const std::string same = tracker.phase;
    set_turn_phase(tracker, same);
  }
}

void mark_first_byte_wait(TurnTracker& tracker, std::uint32_t pid) {
  set_turn_phase(tracker, kPhaseFirstByte);
  {
    std::lock_guard lock(live_turns().mutex);
    auto it = live_turns().map.find(tracker.task_id);
    if (it != live_turns().map.end()) {
      it->second.pid = pid;
      it->second.pid_start = process_start_time(static_cast<pid_t>(pid)).value_or(0);
      it->second.last_write = Clock::now();
      write_live_turns();
    }
  }
  topic_log(kChatLogTopic, fmt::format("spawned pid={}", pid));
}

void end_turn(TurnTracker& tracker, std::string_view status, std::optional<int> code) {
  const std::string same = tracker.phase;
  set_turn_phase(tracker, same);
  {
    std::lock_guard lock(live_turns().mutex);
    live_turns().map.erase(tracker.task_id);
    write_live_turns();
  }
  topic_log(kChatLogTopic,
            fmt::format("turn end status={} code={} total={}s events={} tools={} 最长静默={}s@{}", status,
                        code ? std::to_string(*code) : std::string("-"),
                        whole_secs(Clock::now() - tracker.turn_start), tracker.events, tracker.tools,
                        std::chrono::duration_cast<std::chrono::seconds>(tracker.longest_silence).count(),
                        tracker.longest_phase));
}

int end_orphaned_turns() {
  auto doc = read_json_file_strict(chat_live_path());
  if (!doc || !doc->is_object()) return 0;
  const auto owner = static_cast<pid_t>(uint_member(*doc, "owner_pid"));
  if (owner == ::getpid()) return 0;
  // The owner still runs (another instance of the application): its turns are its own.
  if (owner > 0 && process_running(owner) && process_start_time(owner) == uint_member(*doc, "owner_start")) return 0;
  int ended = 0;
  auto turns = doc->find("turns");
  if (turns != doc->end() && turns->is_array()) {
    for (const auto& turn : *turns) {
      if (!turn.is_object()) continue;
      const auto pid = static_cast<pid_t>(uint_member(turn, "pid"));
      const std::uint64_t start = uint_member(turn, "pid_start");
      if (pid <= 0 || start == 0) continue;
      // While the child lives it must be the recorded one. Once it is gone,
      // what is left of its group keeps the number from being given out again.
      if (process_exists(pid) && process_start_time(pid) != start) continue;
      end_process_tree(pid, std::chrono::milliseconds(500));
      ++ended;
      // The id only names the turn in the log: a member of another type is
      // damage to say nothing of, never a reason to stop ending the rest.
      const auto id = turn.find("task_id");
      topic_log(kChatLogTopic, fmt::format("上次运行留下的回合已结束 task={} pid={}",
                                           id != turn.end() && id->is_string() ? id->get<std::string>() : std::string(),
                                           pid));
    }
  }
  std::lock_guard lock(live_turns().mutex);
  write_live_turns();
  return ended;
}

RunningTurnPtr take_running_turn(std::map<std::string, RunningTurnPtr>& registry, const std::string& task_id) {
  auto it = registry.find(task_id);
  if (it == registry.end()) return nullptr;
  auto child = std::move(it->second);
  registry.erase(it);
  return child;
}

void kill_process_group(pid_t pid) {
  signal_group_and_process(pid, SIGTERM);
}

std::chrono::milliseconds stall_limit() { return std::chrono::milliseconds(stall_limit_ms().load()); }

std::chrono::milliseconds set_stall_limit_for_tests(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(stall_limit_ms().exchange(limit.count()));
}

// ---------------------------------------------------------------- watchdog

struct StallWatchdog::State {
  std::mutex mutex;
  Clock::time_point last_activity = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<bool> timed_out{false};
};

StallWatchdog start_stall_watchdog(pid_t pid) {
  StallWatchdog w;
  w.state_ = std::make_shared<StallWatchdog::State>();
  const auto limit = stall_limit();
  w.thread_ = JoinableThread("stall-watchdog", [state = w.state_, limit, pid] {
    while (!state->stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (state->stop.load()) break;
      Clock::duration idle;
      {
        std::lock_guard lock(state->mutex);
        idle = Clock::now() - state->last_activity;
      }
      if (idle > limit) {
        state->timed_out = true;
        // The whole tree, not just the child: a tool it started must not
        // keep running (or keep the output pipe open) once the turn is over.
        end_process_tree(pid);
        return;
      }
    }
  });
  return w;
}

void touch_stall_watchdog(const StallWatchdog& watchdog) { watchdog.touch(); }

void StallWatchdog::touch() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->last_activity = Clock::now();
}

bool StallWatchdog::timed_out() const { return state_ && state_->timed_out.load(); }

void StallWatchdog::stop() {
  if (state_) state_->stop = true;
  if (thread_.joinable()) thread_.join();
}

StallWatchdog::~StallWatchdog() { stop(); }

}  // namespace kavio
