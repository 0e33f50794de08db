// The usage roll-up: today's usage rows from the session logs replace the
// ones an earlier run wrote, and nothing else in the month file changes.
#include "metrics/rollup.hpp"

#include "metrics_fixture.hpp"
#include "usage/usage_local_corpus.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace metrics_test;

// The arguments put the tool before the model and are assigned by member name, so calls here do
// not depend on the order in which LocalUsageItem declares its members.
LocalUsageItem item(std::string tool, std::string model, std::uint64_t count, std::uint64_t input,
                    std::uint64_t output, std::uint64_t cache_read, std::uint64_t cache_write) {
  LocalUsageItem i;
  i.tool = std::move(tool);
  i.model = std::move(model);
  i.count = count;
  i.input_tokens = input;
  i.output_tokens = output;
  i.cache_read_tokens = cache_read;
  i.cache_write_tokens = cache_write;
  return i;
}

TEST(RollupRows, InputLeavesTheCacheOutAndNeverGoesBelowZero) {
  // The item's input count includes both cache counts, so the row's input is 100 - 30 - 20 = 50,
  // while the cache counts themselves pass through unchanged.
  EXPECT_EQ(rollup_row(item("claude", "m", 4, 100, 7, 30, 20)), (RollupRow{"claude", "m", 4, 50, 7, 30, 20}));
  // 10 - 30 - 20 is below zero and would wrap to a huge unsigned number; the row holds 0 instead.
  EXPECT_EQ(rollup_row(item("codex", "m", 1, 10, 0, 30, 20)).in, 0u);
  // UINT64_MAX + 20 does not fit in 64 bits and would wrap to 19; the result must still be 0.
  EXPECT_EQ(rollup_row(item("codex", "m", 1, 10, 0, UINT64_MAX, 20)).in, 0u);
}

// A line is dropped when it is blank, or when it is a usage event whose day is a string equal to
// today. Whatever else is in the file stays: text that is not JSON, a day stored as a number,
// other events, and JSON that is not an object.
TEST(RollupRows, WhichLinesTheCleanUpKeeps) {
  struct Case {
    std::string line;
    bool kept;
  } cases[] = {
      {"", false},
      {" \t", false},
      {"not json", true},
      {R"({"ev":"usage","day":"2026-03-15","tool":"claude"})", false},
      {R"({"ev":"usage","day":"2026-03-14"})", true},
      {R"({"ev":"usage","day":20260315})", true},
      {R"({"ev":"tool_use","day":"2026-03-15"})", true},
      {"[1]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_rollup_line(c.line, "2026-03-15"), c.kept) << c.line;
}

TEST_F(MetricsTest, ARunReplacesTodaysRowsAndKeepsEverythingElse) {
  const fs::path file = metrics_month_file(kNoon);
  fs::create_directories(file.parent_path());
  // The five lines are yesterday's row with a CRLF ending, text that is not JSON, a blank line,
  // today's old row, and a row whose day is a number. Only the blank line and today's old row may
  // go.
  home.write_file(fs::relative(file, home.root()),
                  "{\"ev\":\"usage\",\"day\":\"2026-03-14\",\"calls\":1}\r\n"
                  "garbage\n"
                  "\n"
                  "{\"ev\":\"usage\",\"day\":\"2026-03-15\",\"calls\":9}\n"
                  "{\"ev\":\"usage\",\"day\":20260315}\n");
  // The codex item has a count of 0 and so must produce no row, even though it carries tokens.
  const std::vector<LocalUsageItem> items = {item("claude", "opus", 3, 100, 5, 60, 10),
                                             item("codex", "gpt", 0, 1, 1, 0, 0)};
  rollup_usage_items(items);
  rollup_usage_items(items);  // a second run the same day leaves one set

  const auto lines = month_lines();
  // Three kept lines plus one new row. The new row comes last, after the kept lines in their old
  // order.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"ev":"usage","day":"2026-03-14","calls":1})");
  EXPECT_EQ(lines[1], "garbage");
  EXPECT_EQ(lines[2], R"({"ev":"usage","day":20260315})");
  const json row = json::parse(lines[3]);
  EXPECT_EQ(row["day"], "2026-03-15");
  EXPECT_EQ(row["tool"], "claude");
  EXPECT_EQ(row["model"], "opus");
  EXPECT_EQ(row["calls"], 3);
  // 100 input tokens less 60 read from and 10 written to the cache.
  EXPECT_EQ(row["in"], 30);
  EXPECT_EQ(row["out"], 5);
  EXPECT_EQ(row["cache_read"], 60);
  EXPECT_EQ(row["cache_write"], 10);
  EXPECT_EQ(row["ts"], kNoon);
}

TEST_F(MetricsTest, AFileWithNothingToDropIsNotRewritten) {
  const fs::path file = metrics_month_file(kNoon);
  fs::create_directories(file.parent_path());
  home.write_file(fs::relative(file, home.root()), "{\"ev\":\"tool_use\"}\n");
  // A modification time far in the past shows up a rewrite, which would move it to the present.
  usage_local_corpus::set_mtime(file, 1000);
  // An empty list still runs the clean-up; it just has no rows to add afterwards.
  rollup_usage_items({});
  EXPECT_EQ(fs::last_write_time(file),
            std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1000}}));

  // Only today's rows: the file is emptied, then takes the new ones.
  home.write_file(fs::relative(file, home.root()), "{\"ev\":\"usage\",\"day\":\"2026-03-15\"}\n");
  rollup_usage_items({});
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(testkit::slurp(file), "");
}

TEST_F(MetricsTest, TheFirstDayOfAMonthLeavesTheMonthBeforeAlone) {
  at(1772325000);  // 2026-03-01 00:30 UTC
  // One day before the clock set above is 2026-02-28, so this names February's file.
  const fs::path february = metrics_month_file(1772325000 - kDay);
  fs::create_directories(february.parent_path());
  // The trailing blank line is one the clean-up would drop, so finding the text unchanged shows
  // that this file was not rewritten at all.
  const std::string old = "{\"ev\":\"usage\",\"day\":\"2026-02-28\"}\n\n";
  home.write_file(fs::relative(february, home.root()), old);
  rollup_usage_items({item("claude", "m", 1, 1, 1, 0, 0)});
  EXPECT_EQ(testkit::slurp(february), old);
  // February's text is unchanged, so the new row can only have gone to another month's file.
  EXPECT_EQ(month_events().size(), 1u);
}

TEST_F(MetricsTest, TheRollupReadsTodaysSessionLogs) {
  usage_local_corpus::Reply reply;
  // The reply must fall on the fixture's current day, 2026-03-15, to count as today's usage.
  reply.stamp = "2026-03-15T09:00:00.000Z";
  reply.model = "claude-sonnet-4-5";
  reply.input = 100;
  reply.output = 20;
  reply.cache_read = 300;
  reply.cache_write = 40;
  home.write_file(".claude/projects/p/s.jsonl", usage_local_corpus::lines({usage_local_corpus::claude_line(reply)}));
  rollup_usage_events();
  const auto events = month_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["tool"], "claude");
  EXPECT_EQ(events[0]["model"], "claude-sonnet-4-5");
  EXPECT_EQ(events[0]["calls"], 1);
  // The log gives its input without the cache counts, so the row keeps 100 and is not lowered by
  // 300 + 40.
  EXPECT_EQ(events[0]["in"], 100);
  EXPECT_EQ(events[0]["cache_read"], 300);
  EXPECT_EQ(events[0]["cache_write"], 40);
}

}  // namespace
}  // namespace kavio
