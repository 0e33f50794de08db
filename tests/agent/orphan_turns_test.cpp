// Turns that an ended application left running: at start-up the live-turn
// file's record of them ends their whole process group, and only theirs.
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/live_turns.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using namespace std::chrono_literals;

// A turn's stand-in: a shell in a group of its own with a child of its own.
struct FakeTurn {
  Child leader;
  pid_t pid() const { return leader.pid(); }
  std::vector<pid_t> group() const {
    auto out = process_descendants(leader.pid());
    out.push_back(leader.pid());
    return out;
  }
};

FakeTurn start_group() {
  auto child = spawn(Command("sh", {"-c", "sleep 300 & wait"})
                         .group(ProcessGroup::Own)
                         .stdout_mode(Stdio::Null)
                         .stderr_mode(Stdio::Null));
  EXPECT_TRUE(child) << (child ? "" : child.error());
  FakeTurn t{std::move(*child)};
  EXPECT_TRUE(testkit::wait_until([&] { return !process_descendants(t.pid()).empty(); }, 60s));
  return t;
}

// A process that has ended for good, for an owner that is gone.
pid_t ended_pid() {
  auto done = run_captured(Command("sh", {"-c", "echo $$"}));
  return std::atoi(done->out.c_str());
}

bool all_ended(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) {
    if (process_running(p)) return false;
  }
  return true;
}

class OrphanTurns : public testkit::HomeTest {
 protected:
  void write_live(pid_t owner, std::uint64_t owner_start, const std::vector<nlohmann::json>& turns) {
    home.write_file(".kavio/logs/.chat-live.json",
                    json_compact(nlohmann::json{{"owner_pid", owner}, {"owner_start", owner_start},
                                                {"turns", nlohmann::json(turns)}, {"written_at", 1}}));
  }
  static nlohmann::json turn(const std::string& task, pid_t pid, std::uint64_t start) {
    return {{"elapsed_secs", 3}, {"engine", "claude"}, {"idle_at_write_secs", 1}, {"model", "(默认)"},
            {"phase", "等模型首字节"}, {"pid", pid}, {"pid_start", start}, {"task_id", task}};
  }
};

TEST_F(OrphanTurns, GroupsOfAGoneOwnersTurnsEndAndNothingElse) {
  FakeTurn recorded = start_group();
  FakeTurn reused = start_group();  // stands for a process that got a recorded number later
  const auto recorded_group = recorded.group();
  const auto reused_group = reused.group();
  write_live(ended_pid(), 12345,
             {turn("orphan", recorded.pid(), *process_start_time(recorded.pid())),
              turn("someone-else", reused.pid(), *process_start_time(reused.pid()) + 1),
              turn("not-started", 0, 0)});

  EXPECT_EQ(end_orphaned_turns(), 1);
  EXPECT_TRUE(testkit::wait_until([&] { return all_ended(recorded_group); }, 60s));
  for (pid_t p : reused_group) EXPECT_TRUE(process_running(p)) << "a process that is not the turn's was hit";
  EXPECT_NE(testkit::slurp(topic_log_file_path("chat")).find("task=orphan pid=" + std::to_string(recorded.pid())),
            std::string::npos);
  // The file is this process's own again, without the old turns.
  auto live = read_json_file_strict(chat_live_path());
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ((*live)["owner_pid"], ::getpid());
  EXPECT_EQ((*live)["turns"], nlohmann::json::array());
  reused.leader.kill(SIGKILL);
  end_process_tree(reused.pid(), 0ms);
}

// The id only names the turn in the log: one of another type still ends it.
TEST_F(OrphanTurns, ATurnWhoseIdIsNoTextStillEnds) {
  for (const nlohmann::json bad : {nlohmann::json(7), nlohmann::json(nullptr), nlohmann::json::array()}) {
    FakeTurn recorded = start_group();
    const auto group = recorded.group();
    auto t = turn("x", recorded.pid(), *process_start_time(recorded.pid()));
    t["task_id"] = bad;
    write_live(ended_pid(), 12345, {t});
    EXPECT_EQ(end_orphaned_turns(), 1) << bad.dump();
    EXPECT_TRUE(testkit::wait_until([&] { return all_ended(group); }, 60s)) << bad.dump();
  }
}

TEST_F(OrphanTurns, TurnsOfARunningOwnerAreLeftAlone) {
  FakeTurn running = start_group();
  FakeTurn owner = start_group();  // another instance of the application, still running
  write_live(owner.pid(), *process_start_time(owner.pid()),
             {turn("live", running.pid(), *process_start_time(running.pid()))});
  EXPECT_EQ(end_orphaned_turns(), 0);
  EXPECT_TRUE(process_running(running.pid()));
  // The same owner number with another start is a different process: its turns are orphans.
  write_live(owner.pid(), *process_start_time(owner.pid()) + 1,
             {turn("live", running.pid(), *process_start_time(running.pid()))});
  EXPECT_EQ(end_orphaned_turns(), 1);
  EXPECT_TRUE(testkit::wait_until([&] { return !process_running(running.pid()); }, 60s));
  for (FakeTurn* t : {&running, &owner}) end_process_tree(t->pid(), 0ms);
}

TEST_F(OrphanTurns, NoFileOrADamagedOneEndsNothing) {
  EXPECT_EQ(end_orphaned_turns(), 0);
  home.write_file(".kavio/logs/.chat-live.json", "{\"owner_pid\": 1, \"turns\": [");
  EXPECT_EQ(end_orphaned_turns(), 0);
}

}  // namespace
}  // namespace kavio
