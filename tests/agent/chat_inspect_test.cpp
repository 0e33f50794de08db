// `runtime.chat.inspect` from the live file and the turn log.
#include "agent/chat_inspect.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "agent/live_turns.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/topic_log.hpp"
#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
using nlohmann::json;

// Supplies the live file that inspect_chat_turns reads, inside the home folder of the test.
class ChatInspect : public testkit::HomeTest {
 protected:
  void write_live(const json& doc) { home.write_file(".kavio/logs/.chat-live.json", doc.dump()); }
  // One turn as stored in the live file. The idle time is the value at the moment of writing; the
  // reader has to add the time passed since then.
  static json turn(const std::string& id, std::int64_t idle) {
    return {{"elapsed_secs", 10}, {"engine", "claude"}, {"idle_at_write_secs", idle}, {"model", "m"},
            {"phase", "消息流中"}, {"pid", 1}, {"task_id", id}};
  }
};

TEST_F(ChatInspect, NothingYet) {
  auto r = inspect_chat_turns();
  EXPECT_EQ(r["ready"], false);
  // Without a chat log the answer is still complete: not ready, one blocker and empty lists, with
  // 0 as the owner's pid.
  EXPECT_EQ(r["blockers"], json::array({std::string(kNoChatLogBlocker)}));
  EXPECT_EQ(r["running"], json::array());
  EXPECT_EQ(r["stalled_now"], json::array());
  EXPECT_EQ(r["recent"], json::array());
  EXPECT_EQ(r["owner_pid"], 0);
  EXPECT_EQ(r["owner_alive"], false);
  EXPECT_EQ(r["stall_secs"], 300);
  EXPECT_EQ(r["hint_secs"], 150);
  EXPECT_EQ(r["log_path"], topic_log_file_path("chat").string());
}

TEST_F(ChatInspect, OwnLiveFileSortedAndStalledFromHalfTheLimit) {
  // The clock stands still: a second that ticked between the write and the
  // reading would put "a" (149 s) over the 150 s mark.
  const auto now = wall_clock_secs();
  // The clock function returns milliseconds, hence the factor of 1000.
  set_wall_clock([now] { return now * 1000; });
  // Puts the real clock back through a destructor, so this also happens when an ASSERT below
  // leaves the test early.
  struct Restore {
    ~Restore() { set_wall_clock({}); }
  } restore;
  // The owner is this test process, so it is certainly alive. The bare 7 is an entry that is not
  // an object; it must neither break the reading nor be dropped.
  write_live({{"owner_pid", ::getpid()},
              {"written_at", now},
              {"turns", {turn("a", 149), turn("b", 150), 7, turn("c", 400)}}});
  auto r = inspect_chat_turns();
  EXPECT_EQ(r["owner_alive"], true);
  std::vector<json> ids;
  for (auto& t : r["running"]) ids.push_back(t.is_object() ? t["task_id"] : t);
  // Longest idle first: 400, 150, 149, and the entry without an idle time last.
  EXPECT_EQ(ids, (std::vector<json>{"c", "b", "a", 7}));
  // The mark is half of the 300 s limit and includes its own value: 150 counts as stalled, 149
  // does not.
  ASSERT_EQ(r["stalled_now"].size(), 2u);
  EXPECT_EQ(r["stalled_now"][0]["task_id"], "c");
  EXPECT_EQ(r["stalled_now"][1]["task_id"], "b");
  const json& c = r["running"][0];
  // The stored field is replaced by idle_secs. Here written_at equals the clock, so 400 + 0 gives
  // 400.
  EXPECT_FALSE(c.contains("idle_at_write_secs"));
  EXPECT_EQ(c["idle_secs"], 400);
  EXPECT_EQ(c["owner_alive"], true);
}

TEST_F(ChatInspect, DeadOwnerNeverStalledAndMissingWrittenAt) {
  // A process that has ended: its pid is free.
  auto child = spawn(Command("true"));
  ASSERT_TRUE(child);
  // Noted while the child object still stands for a running or unreaped process; the number is
  // needed after it is gone.
  const pid_t dead = child->pid();
  // An ended child keeps its pid until it has been waited for, so without this the owner could
  // still look alive.
  child->wait();
  write_live({{"owner_pid", dead}, {"turns", {turn("x", 5)}}});
  auto r = inspect_chat_turns();
  EXPECT_EQ(r["owner_pid"], dead);
  EXPECT_EQ(r["owner_alive"], false);
  // A missing written_at counts as 0, so the idle time becomes the whole clock value plus 5. The 2
  // s are slack for the clock moving on between the two readings.
  EXPECT_GE(r["running"][0]["idle_secs"].get<std::int64_t>(), wall_clock_secs() - 2 + 5);
  // That idle time is far over the mark, yet nothing is stalled, because the owner is dead.
  EXPECT_EQ(r["stalled_now"], json::array());

  // An unreadable live file must give the same empty answer as a missing one.
  home.write_file(".kavio/logs/.chat-live.json", "not json");
  r = inspect_chat_turns();
  EXPECT_EQ(r["running"], json::array());
  EXPECT_EQ(r["owner_pid"], 0);
}

TEST_F(ChatInspect, RecentTurnEnds) {
  std::string log;
  // Eleven ends stamped from second 10 to 20, with i as both total and idle time, so each entry
  // can be recognised later.
  for (int i = 0; i < 11; ++i) {
    log += "[2026-01-01 00:00:" + std::to_string(10 + i) + "] turn end status=ok code=0 total=" + std::to_string(i) +
           "s events=1 tools=0 最长静默=" + std::to_string(i) + "s@消息流中\n";
  }
  // A start line must not be counted among the ends.
  log += "[2026-01-02 00:00:00] turn start engine=codex model=m resume=false\n";
  // Broken on purpose: "xs" is no number and gives 0, and without an "@" the phase stays empty.
  log += "[2026-01-02 00:00:01] turn end status=timeout code=- total=xs events=0 tools=0 最长静默=12s\n";
  home.write_file(".kavio/logs/chat.log", log);
  auto r = inspect_chat_turns();
  EXPECT_EQ(r["ready"], true);
  EXPECT_EQ(r["blockers"], json::array());
  // Twelve ends were written and the newest ten are kept. Index 0 is the timeout and index k from
  // 1 on is the end with i = 11 - k, so index 9 has total 2.
  ASSERT_EQ(r["recent"].size(), 10u);
  EXPECT_EQ(r["recent"][0], (json{{"at", "2026-01-02 00:00:01"}, {"status", "timeout"}, {"total_secs", 0},
                                  {"worst_idle_secs", 12}, {"worst_phase", ""}}));
  EXPECT_EQ(r["recent"][1], (json{{"at", "2026-01-01 00:00:20"}, {"status", "ok"}, {"total_secs", 10},
                                  {"worst_idle_secs", 10}, {"worst_phase", "消息流中"}}));
  EXPECT_EQ(r["recent"][9]["total_secs"], 2);
  // A line with no bracketed time is not skipped: its text stands in for the time and the other
  // fields fall back to empty or 0.
  EXPECT_EQ(parse_turn_end_lines("turn end"),
            json::array({{{"at", "turn end"}, {"status", ""}, {"total_secs", 0}, {"worst_idle_secs", 0}, {"worst_phase", ""}}}));
}

TEST_F(ChatInspect, TheActionAnswersThroughTheRunner) {
  bind_chat_inspect_action();
  auto r = run_action("runtime.chat.inspect", json::object());
  ASSERT_TRUE(r) << r.error();
  for (const char* key : {"ready", "blockers", "stall_secs", "running", "stalled_now", "recent"}) {
    EXPECT_TRUE(r->contains(key)) << key;
  }
}

}  // namespace
}  // namespace kavio
