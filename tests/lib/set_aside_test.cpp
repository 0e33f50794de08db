// A store set aside because it could not be read: the log line, the queued
// notice the pages get once, and the warning the call that set it aside
// collects, also from work it handed to another thread.
#include "lib/set_aside.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "lib/home.hpp"
#include "lib/topic_log.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

class SetAside : public testkit::HomeTest {
 protected:
  void SetUp() override { (void)take_set_aside_notices(); }  // what earlier tests left
  fs::path kavio() const { return home.root() / ".kavio"; }
};

TEST_F(SetAside, TheNoticeNamesBothFilesAndIsTakenOnce) {
  struct Case {
    fs::path store, kept;
    std::string consequence;
    std::string store_shown, kept_shown, warning;
  } cases[] = {
      {kavio() / "providers.json", kavio() / "providers.json.broken-1765000000", "其中的自定义供应商没有载入",
       "providers.json", "providers.json.broken-1765000000",
       "providers.json 无法读取，已另存为 providers.json.broken-1765000000，其中的自定义供应商没有载入"},
      {kavio() / "video" / "history.json", kavio() / "video" / "history.json.damaged", "",
       "video/history.json", "video/history.json.damaged",
       "video/history.json 无法读取，已另存为 video/history.json.damaged"},
      // Outside the system's folder only the file names are shown.
      {home.root() / "elsewhere" / "list.json", home.root() / "elsewhere" / "list.json.damaged", "", "list.json",
       "list.json.damaged", "list.json 无法读取，已另存为 list.json.damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store_shown);
    report_set_aside("things", c.store, c.kept, c.consequence, "syntax error at line 1, column 9");
    auto notices = take_set_aside_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].store, c.store_shown);
    EXPECT_EQ(notices[0].kept, c.kept_shown);
    EXPECT_EQ(notices[0].kept_path, c.kept.string());
    EXPECT_EQ(notices[0].warning, c.warning);
    EXPECT_GT(notices[0].at_ms, 0);
    EXPECT_TRUE(take_set_aside_notices().empty()) << "a notice is told once";
  }
  // One line per report in the store's topic log: both paths and the reason.
  const std::string log = testkit::slurp(logs_dir() / "things.log");
  EXPECT_NE(log.find((kavio() / "providers.json").string() +
                     " 无法读取（syntax error at line 1, column 9），已另存为 " +
                     (kavio() / "providers.json.broken-1765000000").string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(SetAside, TheQueueKeepsTheNewestNotices) {
  for (std::size_t i = 0; i < kMaxQueuedSetAsideNotices + 5; ++i) {
    report_set_aside("things", kavio() / "a.json", kavio() / ("a.json.broken-" + std::to_string(i)), "");
  }
  auto notices = take_set_aside_notices();
  ASSERT_EQ(notices.size(), kMaxQueuedSetAsideNotices);
  EXPECT_EQ(notices.front().kept, "a.json.broken-5");
  EXPECT_EQ(notices.back().kept, "a.json.broken-" + std::to_string(kMaxQueuedSetAsideNotices + 4));
}

TEST_F(SetAside, ScopesCollectWhatTheirCallSetAsideWhereverItRan) {
  auto report = [&](const std::string& name) {
    report_set_aside("things", kavio() / name, kavio() / (name + ".damaged"), "");
  };
  auto kept = [](const SetAsideScope& scope) {
    std::vector<std::string> out;
    for (const auto& n : scope.notices()) out.push_back(n.kept);
    return out;
  };
  report("before.json");  // no call under way: only the queue has it
  SetAsideScope command;
  report("command.json");
  {
    SetAsideScope action;
    report("action.json");
    EXPECT_EQ(kept(action), std::vector<std::string>{"action.json.damaged"});
  }
  // Work handed to another thread reports to the call that handed it over.
  std::thread worker([collector = command.collector(), &report] {
    SetAsideBinding bound(collector);
    report("worker.json");
  });
  worker.join();
  std::thread stranger([&report] { report("stranger.json"); });
  stranger.join();

  EXPECT_EQ(kept(command),
            (std::vector<std::string>{"command.json.damaged", "action.json.damaged", "worker.json.damaged"}));
  EXPECT_EQ(set_aside_warning(command.notices()),
            "command.json 无法读取，已另存为 command.json.damaged\n"
            "action.json 无法读取，已另存为 action.json.damaged\n"
            "worker.json 无法读取，已另存为 worker.json.damaged");
  EXPECT_EQ(take_set_aside_notices().size(), 5u) << "the pages hear of every one";
}

}  // namespace
}  // namespace kavio
