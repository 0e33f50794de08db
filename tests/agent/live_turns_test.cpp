// The live-turn list, the turn log and the stall watchdog.
#include "agent/live_turns.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/process_tree.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// Follows turns through the live-turn file and the chat log, and runs the stall watchdog on real
// processes. Turn tests begin a turn, change its phase and end it, and after each step read back
// what was written to disk. Silences are produced by moving a turn's `phase_start` into the past,
// so no test waits minutes for them. The watchdog tests use the process-wide stall limit, which
// has to be put back after it is shortened.
class LiveTurns : public testkit::HomeTest {
 protected:
  // The file is read anew on each call, so a test sees what the last step wrote. Text that does
  // not parse gives a null value.
  json live() {
    auto parsed = parse_json(testkit::slurp(chat_live_path()));
    return parsed ? *parsed : json();
  }
  std::string log() { return testkit::slurp(topic_log_file_path("chat")); }
  // Finds the entry by task id and answers null when the file has no turn list or no such task.
  json turn(const std::string& task) {
    const json doc = live();
    if (!doc.contains("turns")) return nullptr;
    for (const auto& t : doc["turns"]) {
      if (t["task_id"] == task) return t;
    }
    return nullptr;
  }
};

TEST_F(LiveTurns, ATurnFromStartToEnd) {
  // Without a model the entry and the log show the placeholder "(默认)", and the process number
  // stays 0 until a child is known.
  auto t = begin_turn("claude", "lt-1", std::nullopt, false);
  EXPECT_EQ(live()["owner_pid"], ::getpid());
  EXPECT_TRUE(live()["written_at"].is_number_integer());
  EXPECT_EQ(live()["owner_start"], *process_start_time(::getpid()));
  EXPECT_EQ(turn("lt-1"), (json{{"elapsed_secs", 0}, {"engine", "claude"}, {"idle_at_write_secs", 0},
                                {"model", "(默认)"}, {"phase", "启动中"}, {"pid", 0}, {"pid_start", 0},
                                {"task_id", "lt-1"}}));
  // The child's start goes with its number, so that a later process with the
  // same number is never taken for it.
  mark_first_byte_wait(t, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(turn("lt-1")["pid_start"], *process_start_time(::getpid()));
  mark_first_byte_wait(t, 4242);
  EXPECT_EQ(turn("lt-1")["pid"], 4242);
  EXPECT_EQ(turn("lt-1")["phase"], "等模型首字节");

  // The steps build on each other: "usage" leaves the phase alone, so it still shows what
  // "tool_end" set. A tool event without a name is shown with "?".
  struct Step {
    const char* kind;
    std::optional<std::string> name;
    const char* phase;
  } steps[] = {{"session", std::nullopt, "等模型首字节"},
               {"text", std::nullopt, "消息流中"},
               {"tool_start", "Bash", "工具执行:Bash"},
               {"tool_input", std::nullopt, "工具执行:?"},
               {"tool_end", "Bash", "等模型回话"},
               {"usage", std::nullopt, "等模型回话"}};
  for (const auto& s : steps) {
    phase_from_event(t, s.kind, s.name);
    EXPECT_EQ(t.phase, s.phase) << s.kind;
    EXPECT_EQ(turn("lt-1")["phase"], s.phase) << s.kind;
  }
  // Each of the six steps counts as an event, even one that leaves the phase unchanged; only
  // "tool_start" adds to the tools.
  EXPECT_EQ(t.events, 6u);
  EXPECT_EQ(t.tools, 1u);

  end_turn(t, "ok", 0);
  EXPECT_EQ(live()["turns"], json::array());
  EXPECT_NE(log().find("] turn start engine=claude model=(默认) resume=false\n"), std::string::npos) << log();
  EXPECT_NE(log().find("] spawned pid=4242\n"), std::string::npos);
  // The seconds are the machine's: a loaded one takes one or two.
  EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\] turn end status=ok code=0 total=\d+s events=6 tools=1 最长静默=\d+s@)")))
      << log();
}

TEST_F(LiveTurns, SilencesFromHalfTheLimitAreLogged) {
  auto t = begin_turn("codex", "lt-2", "  ", true);
  EXPECT_EQ(turn("lt-2")["model"], "  ");
  // Half of the 300s limit is 150s, so a silence of 149s is not logged.
  t.phase_start -= 149s;
  set_turn_phase(t, "消息流中");
  EXPECT_EQ(log().find("静默"), std::string::npos);
  // The phase change before this restarted the clock, so the silence is 150s and not 299s. The log
  // names the phase that was left, not the one being entered.
  t.phase_start -= 150s;
  set_turn_phase(t, "等模型回话");
  EXPECT_NE(log().find("静默 150s（阶段：消息流中）—— 死线 300s"), std::string::npos) << log();
  // The same phase restarts the clock: the idle time counts from the last event.
  t.phase_start -= 20s;
  set_turn_phase(t, "等模型回话");
  EXPECT_EQ(turn("lt-2")["idle_at_write_secs"], 0);
  end_turn(t, "interrupted", std::nullopt);
  // The later silence of 20s does not replace the longest one, which is kept with the phase it
  // happened in.
  EXPECT_TRUE(std::regex_search(
      log(), std::regex(R"(\] turn end status=interrupted code=- total=\d+s events=0 tools=0 最长静默=150s@消息流中\n)")))
      << log();
}

TEST_F(LiveTurns, TwoTurnsOfOneTaskShareTheEntry) {
  // Entries go by task id: the second start replaces the first one's entry, and ending either turn
  // removes it. Ending the other one afterwards must cope with an entry that is already gone.
  auto a = begin_turn("claude", "lt-3", "m", false);
  auto b = begin_turn("codex", "lt-3", "n", false);
  EXPECT_EQ(live()["turns"].size(), 1u);
  EXPECT_EQ(turn("lt-3")["engine"], "codex");
  end_turn(a, "spawn_failed", std::nullopt);
  EXPECT_EQ(live()["turns"], json::array());
  end_turn(b, "ok", 0);
  EXPECT_NE(log().find("turn end status=spawn_failed code=-"), std::string::npos);
}

TEST_F(LiveTurns, RunningTurnsAreTakenOnce) {
  std::map<std::string, RunningTurnPtr> reg;
  reg["a"] = std::make_shared<RunningTurn>();
  // Taking a turn removes it from the registry, so a second taker gets nothing.
  EXPECT_TRUE(take_running_turn(reg, "a"));
  EXPECT_FALSE(take_running_turn(reg, "a"));
}

// A child that starts a grandchild in a session of its own and then stays
// silent: the watchdog ends both once the (shortened) limit has passed.
TEST_F(LiveTurns, WatchdogEndsASilentChildAndWhatItStarted) {
  auto old = set_stall_limit_for_tests(600ms);
  // `setsid` moves the first sleep out of the shell's process group, so a signal to that group
  // alone would not reach it.
  Command c("sh", {"-c", "setsid sleep 3141 & sleep 3142"});
  c.group(ProcessGroup::Own).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto child = spawn(c);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(testkit::wait_until([&] { return process_descendants(child->pid()).size() >= 2; }));
  // The list is taken while the shell lives, because children of an ended process are given
  // another parent and can no longer be traced from it.
  auto family = process_descendants(child->pid());
  auto w = start_stall_watchdog(child->pid());
  w.touch();
  EXPECT_FALSE(w.timed_out());
  ASSERT_TRUE(testkit::wait_until([&] { return w.timed_out(); }, 60s));
  child->wait();
  w.stop();
  for (pid_t p : family) EXPECT_TRUE(testkit::wait_until([&] { return !process_running(p); }, 60s)) << p;
  set_stall_limit_for_tests(old);
}

TEST_F(LiveTurns, WatchdogStopsWithoutFiring) {
  // The watchdog is stopped after 300ms, far below the limit of 300s, so it never gets to act on
  // this process number.
  auto w = start_stall_watchdog(999999);
  std::this_thread::sleep_for(300ms);
  w.stop();
  EXPECT_FALSE(w.timed_out());
  EXPECT_EQ(stall_limit(), 300s);
}

}  // namespace
}  // namespace kavio
