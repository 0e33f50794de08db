// The store file, its strict reading, its lock across threads and processes,
// and the schedule arithmetic.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "automation/automation.hpp"
#include "automation/commands.hpp"
#include "lib/clock.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Covers what the scheduler rests on: reading times of day, describing a schedule, computing the
// next slot, and loading and saving the job list as JSON. The schedule and job-reading tests are
// pure functions over tables of cases and use plain TEST. Those that touch the file use this
// fixture, which gives them a temporary home. Saves go either straight through save_automations or
// through the runtime.automation.save action, and are read back with automations_store or as raw
// text.
class AutomationStore : public testkit::HomeTest {
 protected:
  // run_action finds actions by name, so they must be bound before a test calls
  // runtime.automation.save.
  void SetUp() override { bind_automation_actions(); }
};

TEST(AutomationSchedule, ParsesHoursAndMinutes) {
  struct Case {
    const char* text;
    // Seconds since midnight: "9:5" is 9 * 3600 + 5 * 60 = 32700.
    std::int64_t seconds;
    // Null when the text must parse; otherwise the exact message expected.
    const char* error;
  } cases[] = {
      {"9:5", 32700, nullptr},
      {" 07 : 30 ", 27000, nullptr},
      {"+7:+30", 27000, nullptr},
      {"23:59", 86340, nullptr},
      {"24:00", 0, "时间超范围：「24:00」"},
      {"-1:30", 0, "时间超范围：「-1:30」"},
      {"7.30", 0, "时间要写成 HH:MM，收到「7.30」"},
      {"07:30:00", 0, "分钟不是数字：「07:30:00」"},
      {"ab:30", 0, "小时不是数字：「ab:30」"},
      {":30", 0, "小时不是数字：「:30」"},
      {"99999999999999999999:00", 0, "小时不是数字：「99999999999999999999:00」"},
  };
  for (const auto& c : cases) {
    // The text is split at the first colon, so "07:30:00" fails on its minutes, "30:00". "-1" is a
    // number and fails on range, while an hour too large for the integer type counts as no number
    // at all.
    auto got = parse_hh_mm(c.text);
    if (c.error) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.seconds) << c.text;
    }
  }
}

Schedule interval(std::int64_t m) { return Schedule{"interval", m, "", {}}; }
Schedule daily(std::string at) { return Schedule{"daily", 0, std::move(at), {}}; }
// The days are passed on unchecked, so cases can hold empty, repeated or out-of-range weekdays.
Schedule weekly(std::vector<std::int64_t> days, std::string at = "09:00") {
  return Schedule{"weekly", 0, std::move(at), std::move(days)};
}

TEST(AutomationSchedule, DescribesEachKind) {
  struct Case {
    Schedule schedule;
    const char* text;
  } cases[] = {
      {interval(0), "每 5 分钟"},     {interval(5), "每 5 分钟"},      {interval(60), "每 1 小时"},
      {interval(90), "每 90 分钟"},   {interval(120), "每 2 小时"},    {daily("7:05"), "每天 7:05"},
      {weekly({1, 3}), "每一、三 09:00"}, {weekly({0}), "每日 09:00"}, {weekly({}), "每 09:00"},
      {weekly({9, 6}), "每六 09:00"}, {Schedule{"x", 0, "", {}}, "未知排期（x）"},
  };
  // Intervals under 5 minutes read as 5, and only whole hours are given in hours: 120 becomes 2
  // hours, 90 stays minutes. Day 0 is Sunday; an unknown day such as 9 is dropped from the text.
  for (const auto& c : cases) EXPECT_EQ(describe_schedule(c.schedule), c.text);
}

TEST(AutomationSchedule, NextRunCountsFromTheLocalTimeOfDay) {
  // Any instant would do: time of day and weekday are passed in separately, so the results do not
  // depend on the machine's time zone.
  const std::int64_t now = 1'700'000'000'000;
  const std::int64_t nine = 9 * 3600;
  // Wednesday (3), 09:00:00 local.
  struct Case {
    const char* what;
    Schedule schedule;
    // Seconds since local midnight, while `now` and `expected` are in milliseconds.
    std::int64_t sod;
    std::int64_t expected;
  } cases[] = {
      {"interval below five", interval(3), nine, now + 300000},
      {"interval", interval(60), nine, now + 3600000},
      {"interval overflowing", interval(std::numeric_limits<std::int64_t>::max()), nine,
       std::numeric_limits<std::int64_t>::max()},
      {"daily at this second gives tomorrow", daily("09:00"), nine, now + 86400000},
      {"daily later today", daily("10:30"), nine, now + 5400000},
      {"daily unreadable falls back to 09:00", daily("abc"), 8 * 3600, now + 3600000},
      {"weekly without days", weekly({}), nine, now + 604800000},
      {"weekly today, time passed: next week", weekly({3}, "08:00"), nine, now + (7 * 86400 - 3600) * 1000},
      {"weekly today, later", weekly({3}, "10:00"), nine, now + 3600000},
      {"weekly tomorrow", weekly({4, 4}, "09:00"), nine, now + 86400000},
      {"weekly out of range never matches", weekly({7, -1}), nine, now + 604800000},
      {"other kind", Schedule{"monthly", 0, "", {}}, nine, now + 86400000},
  };
  // The next slot is strictly later than now. For weekly 08:00 on day 3, asked at 09:00 on day 3,
  // the difference is 28800 - 32400 = -3600 seconds, so a week is added: 604800 - 3600 = 601200
  // seconds. An interval too large to add stops at the largest int64 instead of wrapping into the
  // past.
  for (const auto& c : cases) EXPECT_EQ(next_run_at_from(c.schedule, now, c.sod, 3), c.expected) << c.what;
}

TEST_F(AutomationStore, MissingFileIsAnEmptyStoreAndTheFirstSaveWritesVersionOne) {
  EXPECT_TRUE(automations_store().jobs.empty());
  ASSERT_TRUE(save_automations(StoreFile{}));
  // Compared as exact text: two-space indent and no newline at the end.
  EXPECT_EQ(testkit::slurp(automations_path()), "{\n  \"version\": 1,\n  \"jobs\": []\n}");
}

TEST_F(AutomationStore, ReadsAbsentMembersWithTheirDefaultsAndWritesEveryMemberInOrder) {
  home.write_file(".kavio/automations.json",
                  R"({"version":3,"jobs":[{"id":"a","name":"n","prompt":"p","schedule":{"kind":"daily","at":"8:00"},"extra":1}]})");
  // The unknown member "extra" does not make the strict reading fail; absent optional members take
  // defaults.
  StoreFile store = automations_store();
  ASSERT_EQ(store.jobs.size(), 1u);
  const Job& job = store.jobs[0];
  EXPECT_EQ(job.engine, "kavio");
  EXPECT_TRUE(job.enabled);
  EXPECT_EQ(job.dir, "");
  // Unset means the job has not run yet, which differs from false, a failed run; it is written as
  // null.
  EXPECT_FALSE(job.last_ok.has_value());
  ASSERT_TRUE(save_automations(store));
  auto written = json::parse(testkit::slurp(automations_path()));
  // The version read is kept; saving does not reset it to 1.
  EXPECT_EQ(written["version"], 3);
  std::vector<std::string> keys;
  for (auto it = written["jobs"][0].begin(); it != written["jobs"][0].end(); ++it) keys.push_back(it.key());
  // nlohmann sorts on parse; the order is checked on the text instead.
  const std::string text = testkit::slurp(automations_path());
  // find gives the first occurrence, which is enough because the file holds a single job.
  EXPECT_LT(text.find("\"id\""), text.find("\"name\""));
  EXPECT_LT(text.find("\"schedule\""), text.find("\"enabled\""));
  EXPECT_LT(text.find("\"last_ok\": null"), text.find("\"runs\""));
  // The input job had five members, so defaults are written out too. A member added to the format
  // changes this count.
  EXPECT_EQ(keys.size(), 14u);
}

TEST(AutomationJobReading, RefusesWrongTypesAndMissingMembers) {
  const json good = {{"id", "a"}, {"name", "n"}, {"prompt", "p"}, {"schedule", {{"kind", "interval"}, {"minutes", 5}}}};
  // The unpatched job has to read, otherwise the refusals below would prove nothing about their
  // patches.
  ASSERT_TRUE(job_from_json(good));
  struct Case {
    const char* what;
    json patch;
    // update() can add or replace members but not remove one, hence the separate flag.
    bool erase_id;
  } cases[] = {
      {"no id", json::object(), true},
      {"enabled null", {{"enabled", nullptr}}, false},
      {"minutes as fraction", {{"schedule", {{"kind", "interval"}, {"minutes", 5.5}}}}, false},
      {"minutes as text", {{"schedule", {{"kind", "interval"}, {"minutes", "5"}}}}, false},
      {"runs out of range", {{"runs", 18446744073709551615ull}}, false},
      {"name as number", {{"name", 3}}, false},
      {"schedule without kind", {{"schedule", {{"minutes", 5}}}}, false},
      {"weekday as text", {{"schedule", {{"kind", "weekly"}, {"weekdays", {"1"}}}}}, false},
  };
  for (const auto& c : cases) {
    json value = good;
    // update() replaces top-level members whole, without merging: a patched schedule of only
    // "minutes" really loses its "kind".
    value.update(c.patch);
    if (c.erase_id) value.erase("id");
    EXPECT_FALSE(job_from_json(value)) << c.what;
  }
}

// A store that does not read is never taken for an empty one and replaced:
// it is kept beside the new file, and the next save builds on an empty list.
TEST_F(AutomationStore, DamagedFileIsSetAsideBeforeTheNextSave) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"truncated", R"({"version":1,"jobs":[{"id":"a","na)"},
      {"no version", R"({"jobs":[]})"},
      {"job without schedule", R"({"version":1,"jobs":[{"id":"a","name":"n","prompt":"p"}]})"},
      {"trailing text", R"({"version":1,"jobs":[]} x)"},
  };
  for (const auto& c : cases) {
    // Clears the copy set aside by the previous case, so that exactly one is found below.
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".kavio/automations.json", c.content);
    auto saved = run_action("runtime.automation.save",
                            json{{"job", {{"id", "x"}, {"name", "n"}, {"prompt", "p"},
                                          {"schedule", {{"kind", "interval"}, {"minutes", 5}}}}},
                                 {"confirm", true}});
    // The save succeeds despite the unreadable file; a single bad job is enough to make the whole
    // file count as unreadable.
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(home.root() / ".kavio")) {
      // Matched by prefix, since the rest of the name is not fixed.
      if (e.path().filename().string().starts_with("automations.json.broken-")) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u) << c.what;
    EXPECT_EQ(testkit::slurp(aside[0]), c.content) << c.what;
    // Just the new job "x": nothing is salvaged from the damaged file.
    EXPECT_EQ(automations_store().jobs.size(), 1u) << c.what;
  }
}

Job job_named(const std::string& id) {
  Job job;
  job.id = id;
  job.name = id;
  job.prompt = "p";
  job.schedule = interval(30);
  return job;
}

// Two threads of this process and a command-line run in another process save
// at the same time; every job arrives.
TEST_F(AutomationStore, ConcurrentSavesFromThreadsAndTheCommandLineAllLand) {
  // Each save adds one job to the list on disk. If two saves read the same list, the later write
  // would drop the earlier one's job.
  auto saver = [](const std::string& prefix) {
    for (int i = 0; i < 8; ++i) {
      auto r = run_action("runtime.automation.save",
                          json{{"job", job_to_json(job_named(prefix + std::to_string(i)))}, {"confirm", true}});
      EXPECT_TRUE(r) << r.error();
    }
  };
  // Only cli_thread writes these results, and they are read after its join, so no mutex is needed.
  std::vector<std::expected<Captured, std::string>> cli(4);
  std::thread cli_thread([&] {
    for (int i = 0; i < 4; ++i) {
      json input = {{"job", job_to_json(job_named("cli" + std::to_string(i)))}};
      // A separate process each time, so a mutex inside this one could not order the saves. The
      // input has no "confirm"; --yes is given instead.
      cli[i] = run_captured(
          Command(KAVIO_MINI_BIN, {"action", "run", "runtime.automation.save", "--yes", "--input", input.dump()}),
          std::chrono::seconds(60));
    }
  });
  std::thread a(saver, "a");
  std::thread b(saver, "b");
  a.join();
  b.join();
  cli_thread.join();
  for (const auto& r : cli) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  }
  // 8 from each of the two threads and 4 from the command line, all with distinct ids: 8 + 8 + 4 =
  // 20.
  EXPECT_EQ(automations_store().jobs.size(), 20u);
}

}  // namespace
}  // namespace kavio
