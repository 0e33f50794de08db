// One check of the scheduler at a time, on a clock the test moves, and the
// run records every run leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "automation_kit.hpp"
#include "host/startup_jobs.hpp"
#include "platform/desktop_fake.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace automation_test;
using RunResult = std::expected<std::string, std::string>;

// Checks which stored jobs a scheduler pass runs, what each run writes back to the job, and which
// Markdown records end up on disk. A test stores its jobs, puts its own function in place of the
// real job runner, triggers a pass or a single run, and reads the job back through stored(). Jobs
// and runner must be set before the trigger. Expected times are offsets from kStart in
// milliseconds, so 30 * 60000 is the half-hour interval of make_job.
class AutomationScheduler : public AutomationTest {
 protected:
  // A runner that notes which jobs it ran.
  void record_runs(std::function<RunResult(const Job&)> then = {}) {
    // `then` is captured by value because the runner is called after record_runs has returned; a
    // reference to the parameter would dangle by then.
    set_job_runner_for_tests([this, then](const Job& job) -> RunResult {
      // The id is noted before `then` runs, so a run that fails or changes the store is still
      // listed, in starting order.
      ran.push_back(job.id);
      return then ? then(job) : RunResult("输出 " + job.id);
    });
  }
  std::vector<std::string> ran;
};

TEST_F(AutomationScheduler, DueJobsRunInStoredOrderAndMoveToTheirNextSlot) {
  Job first = make_job("first");
  // Slots one millisecond past, exactly now and one millisecond ahead pin the boundary: a job is
  // due when next_run_at <= now.
  first.next_run_at = kStart - 1;
  Job second = make_job("second");
  second.next_run_at = kStart;
  Job later = make_job("later");
  later.next_run_at = kStart + 1;
  // Its next_run_at stays 0, which means "no slot", not a slot long overdue.
  Job unscheduled = make_job("unscheduled");
  Job off = make_job("off");
  off.enabled = false;
  off.next_run_at = kStart - 5;
  store_jobs({first, second, later, unscheduled, off});
  // The first run takes a minute: the second one's slot counts from when it starts.
  record_runs([this](const Job& job) -> RunResult {
    if (job.id == "first") advance(60000);
    return "ok";
  });
  run_due_jobs();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  // Counted from the start of the run: not from the old slot at kStart - 1, nor from its end at
  // kStart + 60000.
  EXPECT_EQ(stored("first")->next_run_at, kStart + 30 * 60000);
  EXPECT_EQ(stored("second")->next_run_at, kStart + 60000 + 30 * 60000);
  EXPECT_EQ(stored("first")->runs, 1);
  EXPECT_EQ(stored("first")->last_run_at, kStart);
  EXPECT_EQ(stored("first")->last_ok, true);
  // The clock has passed this slot by the time "second" runs, yet the job waits: the due jobs are
  // settled before the first run.
  EXPECT_EQ(stored("later")->runs, 0);
  EXPECT_EQ(stored("unscheduled")->next_run_at, 0);
  EXPECT_EQ(stored("off")->next_run_at, kStart - 5);
}

// A job due in this check but switched off or removed while an earlier job of
// the same check ran does not run.
TEST_F(AutomationScheduler, AJobSwitchedOffOrRemovedAfterBecomingDueDoesNotRun) {
  Job a = make_job("a");
  a.next_run_at = kStart;
  Job b = make_job("b");
  b.next_run_at = kStart;
  Job c = make_job("c");
  c.next_run_at = kStart;
  store_jobs({a, b, c});
  record_runs([](const Job& job) -> RunResult {
    if (job.id == "a") {
      // Both actions change the store from inside a's run, so the pass has to look at each job
      // again before starting it.
      EXPECT_TRUE(run_action("runtime.automation.set_enabled", json{{"id", "b"}, {"enabled", false}, {"confirm", true}}));
      EXPECT_TRUE(run_action("runtime.automation.remove", json{{"id", "c"}, {"confirm", true}}));
    }
    return "ok";
  });
  run_due_jobs();
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  EXPECT_EQ(stored("b")->runs, 0);
  // Saving a's result must not write back a job list read before the run, or "c" would return.
  EXPECT_FALSE(stored("c"));
}

TEST_F(AutomationScheduler, OverdueJobsAreRescheduledAtStartNotRunLate) {
  Job overdue = make_job("overdue", 5);
  overdue.next_run_at = kStart - 3600000;
  Job never = make_job("never", 9);
  // Switched off and without a slot, it still gets one below, unlike in run_due_jobs, which leaves
  // a 0 alone.
  never.enabled = false;
  Job future = make_job("future", 9);
  future.next_run_at = kStart + 1000;
  store_jobs({overdue, never, future});
  auto listed = reschedule_overdue_jobs();
  std::vector<std::string> ids;
  for (const auto& j : listed) ids.push_back(j.id);
  // The list is ordered by make_job's second argument, highest first; the two 9s keep their stored
  // order, and 5 comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"never", "future", "overdue"}));
  EXPECT_EQ(stored("overdue")->next_run_at, kStart + 30 * 60000);
  EXPECT_EQ(stored("never")->next_run_at, kStart + 30 * 60000);
  EXPECT_EQ(stored("future")->next_run_at, kStart + 1000);
  record_runs();
  run_due_jobs();
  EXPECT_TRUE(ran.empty());
  // Nothing overdue any more: the file is not written again (a compact copy
  // of the same jobs stays as it is).
  const std::string compact = json::parse(testkit::slurp(automations_path())).dump();
  home.write_file(".kavio/automations.json", compact);
  EXPECT_EQ(reschedule_overdue_jobs().size(), 3u);
  // Saving indents the JSON, so any rewrite would change these bytes even with equal jobs.
  EXPECT_EQ(testkit::slurp(automations_path()), compact);
}

TEST_F(AutomationScheduler, ABusySlotSkipsTheSecondRunWithAFailedRecord) {
  Job slow = make_job("slow");
  Job manual = make_job("manual");
  store_jobs({slow, manual});
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  set_job_runner_for_tests([&](const Job& job) -> RunResult {
    if (job.id == "slow") {
      started.set_value();
      released.wait();
    }
    return "ok";
  });
  std::vector<std::pair<std::string, bool>> done;
  // `done` is filled from two threads: the skip reports on the test's thread, the slow run on
  // `runner`.
  std::mutex done_mutex;
  set_job_done_callback_for_tests([&](const Job& job, bool ok, const std::string&) {
    std::lock_guard lock(done_mutex);
    done.emplace_back(job.id, ok);
  });
  std::thread runner([] { (void)run_job_by_id("slow"); });
  // Without this wait "manual" could take the slot first, and "slow" would be the one skipped.
  started.get_future().wait();
  EXPECT_EQ(running_job_id(), "slow");
  auto inspect = run_action("runtime.automation.inspect", json::object());
  EXPECT_EQ((*inspect)["running_id"], "slow");
  // Must return at once: a call that waited for the slot would hang, since "slow" is released only
  // on the next line.
  auto skipped = run_job_by_id("manual");
  release.set_value();
  // Joined before any ASSERT that could leave the test, because destroying a joinable std::thread
  // ends the process.
  runner.join();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error(), "另一条自动化正在跑（slow），这一班跳过了");
  Job after = *stored("manual");
  EXPECT_EQ(after.last_ok, false);
  // A skip sets last_ok and the message but is not counted as a run, so runs and last_run_at stay
  // 0.
  EXPECT_EQ(after.runs, 0);
  EXPECT_EQ(after.last_run_at, 0);
  EXPECT_EQ(after.last_message, "另一条自动化正在跑（slow），这一班跳过了");
  EXPECT_NE(testkit::slurp(automation_runs_dir() / after.last_run_file).find("- 结果：失败"), std::string::npos);
  EXPECT_EQ(stored("slow")->runs, 1);
  EXPECT_FALSE(running_job_id());
  std::lock_guard lock(done_mutex);
  EXPECT_EQ(done, (std::vector<std::pair<std::string, bool>>{{"manual", false}, {"slow", true}}));
}

TEST_F(AutomationScheduler, ARunRecordHoldsTheJobAndItsOutput) {
  Job job = make_job("rec");
  job.engine = "claude";
  store_jobs({job});
  record_runs([](const Job&) -> RunResult { return std::unexpected("claude 退出码 1\n坏了"); });
  auto result = run_job(job);
  ASSERT_FALSE(result);
  // The record is named after the job id and the start time in milliseconds.
  const std::string name = "rec-" + std::to_string(kStart) + ".md";
  EXPECT_EQ(stored("rec")->last_run_file, name);
  // The stored message is the one-line summary; the record below keeps the line break.
  EXPECT_EQ(stored("rec")->last_message, "claude 退出码 1 坏了");
  EXPECT_EQ(testkit::slurp(automation_runs_dir() / name),
            "# 任务 rec\n\n- 结果：失败\n- 排期：每 30 分钟\n- 大脑：claude\n- 工作文件夹：（无，只放行作图/视频）\n\n"
            "## 提示词\n\n写一份日报\n\n## 输出\n\nclaude 退出码 1\n坏了\n");
}

TEST_F(AutomationScheduler, RetentionKeepsTwentyRecordsAndOnlyThoseOfTheJob) {
  // A job "auto" and a job "auto-17…" whose records share the prefix "auto-".
  Job a = make_job("auto");
  Job b = make_job("auto-17");
  // These are older than all of a's records, so pruning by the bare prefix "auto-" would delete
  // them first.
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(write_run_record(b, true, "b", kStart + i).empty());
  }
  // One more than the limit of 20: only the oldest, kStart + 100, goes, leaving 20 + 3 = 23 files.
  for (int i = 0; i < 21; ++i) {
    ASSERT_FALSE(write_run_record(a, true, "a", kStart + 100 + i).empty());
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(automation_runs_dir())) names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 23u);
  EXPECT_FALSE(names.contains("auto-" + std::to_string(kStart + 100) + ".md"));
  EXPECT_TRUE(names.contains("auto-" + std::to_string(kStart + 101) + ".md"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(names.contains("auto-17-" + std::to_string(kStart + i) + ".md"));
}

TEST_F(AutomationScheduler, RunListsAndReadsFollowTheSanitisedId) {
  Job odd = make_job("a/b.c日");
  // Replacement works by character, not byte: the three UTF-8 bytes of 日 become a single
  // underscore.
  EXPECT_EQ(sanitize_job_id(odd.id), "a_b_c_");
  const std::string first = write_run_record(odd, true, "x", 200);
  // 200 and 1000 tell numeric from text order: as text "200" would rank above "1000", but the
  // newest must come first.
  const std::string second = write_run_record(odd, true, "y", 1000);
  EXPECT_EQ(first, "a_b_c_-200.md");
  // A tail that is no number is still listed, with time 0 and therefore last.
  home.write_file(".kavio/automation/a_b_c_-abc.md", "odd");
  home.write_file(".kavio/automation/other-5.md", "other");
  json runs = list_automation_runs("a/b.c日");
  EXPECT_EQ(runs, json::parse(R"([{"at":1000,"file":"a_b_c_-1000.md"},{"at":200,"file":"a_b_c_-200.md"},
                                  {"at":0,"file":"a_b_c_-abc.md"}])"));
  EXPECT_EQ(list_automation_runs("none"), json::array());
  auto text = read_automation_run(second);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\ny\n"), std::string::npos);
  // Names that are empty, contain a separator or are ".." get their own error, distinct from that
  // of a well-formed name without a file.
  for (const char* bad : {"", "../x.md", "a/b.md", "a\\b.md", ".."}) {
    auto refused = read_automation_run(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "非法的运行记录文件名");
  }
  auto missing = read_automation_run("gone-1.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读不到这条运行记录: "));
}

TEST(AutomationSummary, CollapsesWhiteSpaceAndCutsAtOneHundredTwentyCharacters) {
  EXPECT_EQ(summarize_output("  a \n\t b  "), "a b");
  const std::string long_line(500, 'x');
  EXPECT_EQ(summarize_output(long_line), std::string(120, 'x') + "…");
  std::string spread;
  // The text joins to 239 bytes but 119 characters, so a limit counted in bytes would cut it.
  for (int i = 0; i < 60; ++i) spread += "字\n";
  std::string joined;
  for (int i = 0; i < 60; ++i) joined += i ? " 字" : "字";
  // 60 characters and 59 blanks: 119, no cut.
  EXPECT_EQ(summarize_output(spread), joined);
  // The shortest input that is cut; the ellipsis comes on top of the 120 characters kept.
  EXPECT_EQ(summarize_output(std::string(121, 'y')), std::string(120, 'y') + "…");
}

TEST_F(AutomationScheduler, AnnouncingARunEmitsTheEventAndSetsTheTrayTooltip) {
  auto desktop = std::make_shared<FakeDesktop>();
  AppHandle app(desktop, {"kavio-mini"});
  DesktopConfig config;
  config.windows = {{.label = "main", .url = "index.html", .host_bridge = true}};
  ASSERT_TRUE(desktop->build(std::move(config)));
  TraySpec tray;
  tray.id = "kavio-tray";
  ASSERT_TRUE(desktop->create_tray(tray));
  announce_job_done(app, make_job("t"), false, "摘要");
  auto events = desktop->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "kavio:automation_done");
  EXPECT_EQ(events.back().payload(), json({{"id", "t"}, {"name", "任务 t"}, {"ok", false}, {"summary", "摘要"}}));
  EXPECT_EQ(desktop->tray("kavio-tray")->tooltip, "Kavio · 「任务 t」没跑成");

  // The desktop's start-up installs the same announcement for every run.
  wire_automation();
  auto install = startup_job(startup_slot::kAutomationDoneNotifier);
  ASSERT_TRUE(install);
  // Only its presence is checked; it is not called, so the test starts no scheduler of its own.
  ASSERT_TRUE(startup_job(startup_slot::kAutomationScheduler));
  install(app);
  store_jobs({make_job("w")});
  set_job_runner_for_tests([](const Job&) -> RunResult { return "  好了\n"; });
  // The test does not call announce_job_done here: the event and tooltip must come from the
  // installed callback, with the output trimmed.
  ASSERT_TRUE(run_job_by_id("w"));
  EXPECT_EQ(desktop->events().back().payload()["summary"], "好了");
  EXPECT_EQ(desktop->tray("kavio-tray")->tooltip, "Kavio · 「任务 w」刚跑完");
}

}  // namespace
}  // namespace kavio
