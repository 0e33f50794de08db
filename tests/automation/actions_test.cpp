// The four automation actions through the real runner, and the page commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "automation_kit.hpp"
#include "host/fake_page.hpp"
#include "lib/json.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace automation_test;

// Adds nothing to the shared fixture; the separate name gives these tests their own suite.
class AutomationActions : public AutomationTest {};

// The base is a complete, valid new job, its empty id asking for a generated one. The patch
// replaces whole top-level members: a patched schedule takes the place of the daily one and does
// not merge with it, so {"kind": "hourly"} leaves no "at" behind.
json job_input(json patch = json::object()) {
  json job = {{"id", ""}, {"name", "日报"}, {"prompt", "写一份日报"}, {"schedule", {{"kind", "daily"}, {"at", "8:30"}}}};
  job.update(patch);
  return job;
}

// Every save here carries the confirmation, so the refusals in these tests come from the job
// itself.
ActionResult save(const json& job) { return run_action("runtime.automation.save", json{{"job", job}, {"confirm", true}}); }

// The clock stands still at kStart, so the generated members have exact values: the id is
// "auto-1700000000000" and created_at is the same number.
TEST_F(AutomationActions, SaveOfANewJobFillsTheGeneratedMembers) {
  // The folder is padded with blanks on both sides, and the saved job must hold it trimmed.
  auto saved = save(job_input({{"dir", "  " + home.root().string() + " "}}));
  ASSERT_TRUE(saved) << saved.error();
  const json& job = (*saved)["job"];
  EXPECT_EQ(job["id"], "auto-" + std::to_string(kStart));
  EXPECT_EQ(job["engine"], "kavio");
  EXPECT_EQ(job["enabled"], true);
  EXPECT_EQ(job["dir"], home.root().string());
  EXPECT_EQ(job["created_at"], kStart);
  // The schedule is spelled out as kind, minutes, time and weekdays. Both calculations read the
  // same stopped clock, so they agree to the millisecond.
  EXPECT_EQ(job["next_run_at"], next_run_at(Schedule{"daily", 0, "8:30", {}}));
  // The json type keeps its keys sorted, so the first key is the alphabetically smallest. An added
  // member that sorts before created_at would show up here.
  EXPECT_EQ(job.begin().key(), "created_at");
  EXPECT_EQ(stored(job["id"].get<std::string>())->name, "日报");
}

// One valid job is stored first, and the bytes of the file are compared at the end. Even a refused
// save that rewrote the same jobs in another form would be noticed.
TEST_F(AutomationActions, SaveRefusesBadJobsAndLeavesTheFileAlone) {
  store_jobs({make_job("keep")});
  const std::string before = testkit::slurp(automations_path());
  // The rows after the first break one member of an otherwise valid job. Several sit right at a
  // limit: 4 minutes against a minimum of 5, weekdays 7 and -1 on either side of 0 to 6. The first
  // row is built from nothing because job_input would supply the missing id.
  struct Case {
    json job;
    std::string error;
  } cases[] = {
      {json::object({{"name", "n"}}), "自动化格式不对: missing field `id`"},
      {job_input({{"name", "  "}}), "给这个自动化起个名字"},
      {job_input({{"prompt", " \n"}}), "写清楚到点了让 AI 干什么"},
      {job_input({{"engine", "Claude"}}), "不认识的大脑：Claude"},
      {job_input({{"dir", "/no/such/folder"}}), "工作文件夹不存在：/no/such/folder"},
      {job_input({{"schedule", {{"kind", "interval"}, {"minutes", 4}}}}), "间隔最少 5 分钟"},
      {job_input({{"schedule", {{"kind", "daily"}, {"at", "25:00"}}}}), "时间超范围：「25:00」"},
      {job_input({{"schedule", {{"kind", "weekly"}, {"at", "9:00"}}}}), "每周至少选一天"},
      {job_input({{"schedule", {{"kind", "weekly"}, {"at", "9:00"}, {"weekdays", {7}}}}}), "星期取值必须在 0~6"},
      {job_input({{"schedule", {{"kind", "weekly"}, {"at", "9:00"}, {"weekdays", {-1}}}}}), "星期取值必须在 0~6"},
      {job_input({{"schedule", {{"kind", "hourly"}}}}), "不认识的计划类型：hourly"},
  };
  for (const auto& c : cases) {
    auto saved = save(c.job);
    ASSERT_FALSE(saved) << c.job.dump();
    // The text is searched for and not compared whole, so the runner may put words of its own
    // around the message.
    EXPECT_NE(saved.error().find(c.error), std::string::npos) << saved.error();
  }
  EXPECT_EQ(testkit::slurp(automations_path()), before);
}

// An id that is already stored makes the save an update. The caller's members replace the old
// ones, while what the runs have recorded is taken from the stored job.
TEST_F(AutomationActions, UpdateKeepsTheRunHistoryAndSwitchesTheJobOn) {
  Job old = make_job("j", 42);
  old.enabled = false;
  old.runs = 7;
  old.last_ok = true;
  old.last_message = "上次的结果";
  old.last_run_file = "j-1.md";
  old.last_run_at = 99;
  store_jobs({make_job("first"), old});
  // The input tries to set created_at to 1 and runs to 0. The stored 42 and 7 must win, so a page
  // holding old data cannot wipe the history.
  auto saved = save(job_input({{"id", "j"}, {"name", "新名字"}, {"created_at", 1}, {"runs", 0}}));
  ASSERT_TRUE(saved) << saved.error();
  Job job = *stored("j");
  EXPECT_EQ(job.name, "新名字");
  EXPECT_EQ(job.created_at, 42);
  EXPECT_EQ(job.runs, 7);
  EXPECT_EQ(job.last_ok, true);
  EXPECT_EQ(job.last_message, "上次的结果");
  EXPECT_EQ(job.last_run_at, 99);
  EXPECT_TRUE(job.enabled);
  // The updated job keeps its place behind "first" and is not moved to the end of the list.
  EXPECT_EQ(automations_store().jobs[1].id, "j");
  // An id of blanks that no job has gives a new job with a generated id.
  ASSERT_TRUE(save(job_input({{"id", "   "}})));
  // The clock has not moved, so the generated id is again built from kStart.
  EXPECT_EQ(automations_store().jobs.back().id, "auto-" + std::to_string(kStart));
}

// With 30 jobs stored the list is full. The id "new" would make a 31st and is refused, while "j3"
// replaces an existing job and leaves the count at 30.
TEST_F(AutomationActions, AThirtyFirstJobIsRefusedButUpdatesStillWork) {
  std::vector<Job> jobs;
  for (int i = 0; i < 30; ++i) jobs.push_back(make_job("j" + std::to_string(i)));
  store_jobs(jobs);
  auto refused = save(job_input({{"id", "new"}}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("最多 30 条自动化，先删掉几条再加"), std::string::npos);
  EXPECT_TRUE(save(job_input({{"id", "j3"}})));
}

// Switching off leaves the due time alone. Switching on works it out afresh from the current time,
// so a job that was off for long does not come back already overdue.
TEST_F(AutomationActions, RemoveAndSetEnabled) {
  Job a = make_job("a");
  a.next_run_at = 5;
  store_jobs({a, make_job("b")});
  auto off = run_action("runtime.automation.set_enabled", json{{"id", "a"}, {"enabled", false}, {"confirm", true}});
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ((*off)["job"]["enabled"], false);
  EXPECT_EQ(stored("a")->next_run_at, 5);
  auto on = run_action("runtime.automation.set_enabled", json{{"id", "a"}, {"enabled", true}, {"confirm", true}});
  ASSERT_TRUE(on);
  // The job runs every 30 minutes, so the old due time of 5 becomes kStart + 1,800,000 ms.
  EXPECT_EQ(stored("a")->next_run_at, kStart + 30 * 60000);
  auto missing = run_action("runtime.automation.set_enabled", json{{"id", "zz"}, {"enabled", true}, {"confirm", true}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("没有这条自动化：zz"), std::string::npos);

  // Removing an id that no job has counts as success and changes nothing, unlike set_enabled,
  // which reports it. Repeating a removal is therefore harmless.
  EXPECT_TRUE(run_action("runtime.automation.remove", json{{"id", "nobody"}, {"confirm", true}}));
  EXPECT_EQ(automations_store().jobs.size(), 2u);
  auto removed = run_action("runtime.automation.remove", json{{"id", "a"}, {"confirm", true}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, json({{"ok", true}}));
  ASSERT_EQ(automations_store().jobs.size(), 1u);
  EXPECT_EQ(automations_store().jobs[0].id, "b");
}

// An empty store still gives every member, with null for the next and the running job, so the page
// need not deal with absent ones.
TEST_F(AutomationActions, InspectListsNewestFirstAndNamesTheNextJob) {
  auto empty = run_action("runtime.automation.inspect", json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["count"], 0);
  EXPECT_EQ((*empty)["next"], nullptr);
  EXPECT_EQ((*empty)["jobs"], json::array());
  EXPECT_EQ((*empty)["max"], 30);
  EXPECT_EQ((*empty)["runs_only_while_app_open"], true);
  EXPECT_EQ((*empty)["running_id"], nullptr);

  Job older = make_job("older", 5);
  older.next_run_at = kStart + 1000;
  Job newer = make_job("newer", 9);
  newer.next_run_at = kStart + 1000;
  Job off = make_job("off", 9);
  off.enabled = false;
  off.next_run_at = kStart + 10;
  // The creation times are 5, 9 and 9, so "older" comes last and the two equal ones keep their
  // stored order. "off" has the earliest due time but is disabled and cannot be next. The other
  // two are due at the same moment, and the newer one is named.
  store_jobs({older, newer, off});
  auto got = run_action("runtime.automation.inspect", json::object());
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["count"], 3);
  EXPECT_EQ((*got)["enabled"], 2);
  std::vector<std::string> ids;
  for (const auto& j : (*got)["jobs"]) ids.push_back(j["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"newer", "off", "older"}));
  EXPECT_EQ((*got)["next"]["id"], "newer");
  EXPECT_EQ((*got)["next"]["schedule"], "每 30 分钟");
}

// Looking at the list never moves a due time: the scheduler still runs the job.
TEST_F(AutomationActions, InspectDoesNotSkipADueRun) {
  // The job was due one second ago. Had inspect worked out a new due time on reading, it would lie
  // in the future and the run would be lost.
  Job due = make_job("due");
  due.next_run_at = kStart - 1000;
  store_jobs({due});
  ASSERT_TRUE(run_action("runtime.automation.inspect", json::object()));
  (void)automation_state_version();
  EXPECT_EQ(stored("due")->next_run_at, kStart - 1000);
  int ran = 0;
  set_job_runner_for_tests([&](const Job&) -> std::expected<std::string, std::string> {
    ++ran;
    return "ok";
  });
  // The count is read straight after this call, which relies on the run being finished when it
  // returns.
  run_due_jobs();
  EXPECT_EQ(ran, 1);
}

// A run moves times and counters all the while. If those changed the version, a page's expected
// version would go stale between looking and clicking, though nothing the user had set was
// different.
TEST_F(AutomationActions, StateVersionIgnoresTimeAndRunCountsButSeesEdits) {
  Job job = make_job("j");
  job.next_run_at = kStart;
  store_jobs({job});
  const std::string before = automation_state_version();
  job.next_run_at = kStart + 99999;
  job.runs = 4;
  job.last_run_at = 7;
  store_jobs({job});
  EXPECT_EQ(automation_state_version(), before);
  job.last_message = "changed";
  store_jobs({job});
  const std::string after = automation_state_version();
  EXPECT_NE(after, before);
  // The version taken before the edit is refused and the current one accepted, so the same removal
  // succeeds or fails on that member alone.
  auto stale = run_action("runtime.automation.remove",
                          json{{"id", "j"}, {"confirm", true}, {"expected_state_version", before}});
  EXPECT_FALSE(stale);
  EXPECT_TRUE(run_action("runtime.automation.remove",
                         json{{"id", "j"}, {"confirm", true}, {"expected_state_version", after}}));
}

// The same actions are reached through the page's commands, followed by a manual run and the
// reading of its record.
TEST_F(AutomationActions, PageCommandsReachTheActionsAndTheRuns) {
  wire_automation();
  testkit::FakePage page;
  auto saved = page.call("save_automation", {{"job", job_input({{"id", "p"}})}});
  ASSERT_TRUE(saved.ok) << saved.value_text;
  EXPECT_EQ(saved.value()["job"]["id"], "p");
  auto listed = page.call("list_automations");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value()["count"], 1);
  EXPECT_EQ(listed.value()["scheduler_started"], false);
  auto bad = page.call("save_automation", {{"job", job_input({{"name", ""}})}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value_text.find("给这个自动化起个名字"), std::string::npos);
  // "yes" is a string where a boolean is expected; it must be refused and not taken as true.
  auto mistyped = page.call("set_automation_enabled", {{"id", "p"}, {"enabled", "yes"}});
  EXPECT_FALSE(mistyped.ok);

  // Without a runner (a headless process) a manual run says why.
  auto headless = page.call("run_automation_now", {{"id", "p"}});
  EXPECT_FALSE(headless.ok);
  EXPECT_EQ(headless.value(), "调度器没启动（无头模式下不起调度线程）");
  // From here on a runner is present, so the same command that just failed goes through and
  // returns the runner's text.
  set_job_runner_for_tests([](const Job& job) -> std::expected<std::string, std::string> { return "做完了 " + job.id; });
  auto ran = page.call("run_automation_now", {{"id", "p"}});
  ASSERT_TRUE(ran.ok) << ran.value_text;
  EXPECT_EQ(ran.value(), "做完了 p");
  auto missing = page.call("run_automation_now", {{"id", "nobody"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "没有这条自动化：nobody");

  auto runs = page.call("list_automation_runs", {{"id", "p"}});
  ASSERT_TRUE(runs.ok);
  // Of the three manual runs asked for, only the one that reached the runner left a record: the
  // headless attempt and the unknown id add none.
  ASSERT_EQ(runs.value().size(), 1u);
  EXPECT_EQ(runs.value()[0]["at"], kStart);
  auto record = page.call("read_automation_run", {{"file", runs.value()[0]["file"]}});
  ASSERT_TRUE(record.ok);
  EXPECT_NE(record.value().get<std::string>().find("做完了 p"), std::string::npos);
  // The name points out of the run folder at the job file itself. It is refused as a name, before
  // any question of whether such a file exists.
  auto climbing = page.call("read_automation_run", {{"file", "../automations.json"}});
  EXPECT_FALSE(climbing.ok);
  EXPECT_EQ(climbing.value(), "非法的运行记录文件名");
}

}  // namespace
}  // namespace kavio
