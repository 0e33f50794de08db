// The metrics report over a store written by hand: the window, the sections,
// the comparison around the latest optimisation and the notes.
#include "metrics/report.hpp"

#include "metrics_fixture.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace metrics_test;

// The notes are compared as whole texts, so a change of wording in the report has to be made here
// as well.
constexpr const char* kNoOptimise = "还没有「一键优化」记录，所以给不出前后对比——优化一次之后这里才会出现。";
constexpr const char* kNoUsage = "还没有用量快照。装了 Claude Code / Codex 并跑过之后，每天会自动记一次。";
constexpr const char* kNoToolstack = "还没有工具栈数据。点过一次「一键配好全部」、或从内置终端开过工具之后才会有。";
constexpr const char* kNoProbe =
    "工具栈里还没有可用性实测数据 —— 那要跑 `--toolstack-probe`，客户机上不会自动跑（每跑一轮都在烧 token）。";
constexpr const char* kUsedCaveat =
    "「用了几次」只统计从 Kavio 里发起的启动；客户自己在系统终端敲命令的部分我们看不见，真实用量只会更高。";

// One day's snapshot for one tool and model. The day is derived from ts so that the two agree, and
// the cache counts are 0, so tokens are simply in plus out.
json usage(std::uint64_t ts, const std::string& tool, const std::string& model, std::uint64_t calls,
           std::uint64_t in, std::uint64_t out) {
  return json{{"ev", "usage"}, {"ts", ts},   {"day", day_string(ts)}, {"tool", tool}, {"model", model},
              {"calls", calls}, {"in", in}, {"out", out},            {"cache_read", 0}, {"cache_write", 0}};
}
// The signature is computed from the message, so messages that differ only in a number fall into
// one group. The tool is empty, which is why the comparison needs a row for all tools.
json error(std::uint64_t ts, const std::string& msg) {
  return json{{"ev", "error"}, {"ts", ts}, {"kind", "k"}, {"tool", ""}, {"sig", error_signature(msg)}, {"msg", msg}};
}
json optimise(std::uint64_t ts, json recipes = json::array({"optimize"})) {
  return json{{"ev", "optimize"}, {"ts", ts}, {"recipes", std::move(recipes)}};
}

TEST_F(MetricsTest, AnEmptyStoreGivesEmptySectionsAndTheFirstNotes) {
  const MetricsReport r = build_metrics_report(30, nullptr);
  EXPECT_EQ(r.events, 0u);
  EXPECT_FALSE(r.first_ts);
  EXPECT_FALSE(r.compare);
  EXPECT_FALSE(r.upload_consent);
  EXPECT_TRUE(r.models.empty() && r.daily.empty() && r.errors.empty() && r.advice.empty() && r.toolstack.empty());
  EXPECT_EQ(r.notes, (std::vector<std::string>{kNoOptimise, kNoUsage, kNoToolstack}));
  // Pins the full text: members in order, null for the missing time and comparison, and empty
  // arrays instead of absent members.
  EXPECT_EQ(json_compact(metrics_report_json(r)),
            R"({"schema":2,"days":30,"events":0,"first_ts":null,"models":[],"daily":[],"errors":[],"compare":null,)"
            R"("advice":[],"notes":[")" + std::string(kNoOptimise) + R"(",")" + kNoUsage + R"(",")" + kNoToolstack +
                R"("],"upload_consent":false,"toolstack":[]})");
}

TEST_F(MetricsTest, TheWindowReadsWholeDaysBackAndEchoesTheNumberGiven) {
  // The calls are 1, 2, 4, 8 and 16, so a sum tells exactly which lines were read: 11 is 1 + 2 +
  // 8. The second event lies one second inside a one-day window, and the third falls in February,
  // so longer windows must open another month file.
  put({usage(kNoon - 3 * kDay, "claude", "m", 1, 0, 0), usage(kNoon - kDay + 1, "claude", "m", 2, 0, 0),
       usage(kNoon - 20 * kDay, "claude", "m", 4, 0, 0)});
  // Lines the report cannot use: not JSON, or without a time.
  put({json{{"ev", "usage"}, {"ts", kNoon}, {"calls", 8}}});
  // Writing replaces the file, so the text already there is read and put in front of the two new
  // lines.
  home.write_file(fs::relative(metrics_month_file(kNoon), home.root()),
                  testkit::slurp(metrics_month_file(kNoon)) + "garbage\n{\"ev\":\"usage\",\"calls\":16}\n");
  // Zero and negative days still read one day, 2 + 8 = 10, though the report echoes the number
  // given. The line without a time joins only in the widest window, which brings the sum to 31.
  struct Case {
    std::int64_t days;
    std::uint64_t calls;
  } cases[] = {{0, 10}, {1, 10}, {-5, 10}, {7, 11}, {30, 15}, {INT64_MAX, 31}};
  for (const auto& c : cases) {
    const MetricsReport r = build_metrics_report(c.days, nullptr);
    EXPECT_EQ(r.days, c.days);
    std::uint64_t calls = 0;
    for (const auto& m : r.models) calls += m.calls;
    EXPECT_EQ(calls, c.calls) << c.days;
  }
}

TEST_F(MetricsTest, MembersOfAnotherTypeReadAsEmptyOrZero) {
  // The number 5 as tool reads as "", so both events land in the same row. Text, negative and
  // fractional counts add 0, which leaves calls at 2, while the valid cache_read of 4 from the
  // same event is kept.
  put({json{{"ev", "usage"}, {"ts", kNoon}, {"day", 20260315}, {"tool", 5}, {"model", "m"},
            {"calls", "7"}, {"in", -3}, {"out", 2.5}, {"cache_read", 4}, {"cache_write", nullptr}},
       json{{"ev", "usage"}, {"ts", kNoon}, {"day", "2026-03-15"}, {"tool", ""}, {"model", "m"}, {"calls", 2}}});
  const MetricsReport r = build_metrics_report(30, nullptr);
  ASSERT_EQ(r.models.size(), 1u);
  EXPECT_EQ(r.models[0].tool, "");
  EXPECT_EQ(r.models[0].calls, 2u);
  EXPECT_EQ(r.models[0].input, 0u);
  EXPECT_EQ(r.models[0].output, 0u);
  EXPECT_EQ(r.models[0].cache_read, 4u);
  EXPECT_EQ(r.models[0].days, 2u);  // "" and "2026-03-15"
}

TEST_F(MetricsTest, ModelsDaysAndErrorsAreGroupedAndSorted) {
  // The model gpt is used by two tools and must give two rows, since rows are kept per tool and
  // model. They sort by calls: 20, then 5 + 5 = 10, then 1.
  std::vector<json> events = {usage(kNoon - 2 * kDay, "claude", "opus", 5, 100, 10),
                              usage(kNoon - kDay, "claude", "opus", 5, 100, 10),
                              usage(kNoon - kDay, "codex", "gpt", 20, 1, 1),
                              usage(kNoon - kDay, "claude", "gpt", 1, 1, 1)};
  // Eleven signatures: "e0" once, "e1" twice, … so the rarest drops out.
  for (int s = 0; s < 11; ++s) {
    // The letter sets the signature apart and the number n does not, so signature s occurs s + 1
    // times. The time grows with n, which makes the last message of the largest group "ek 10".
    for (int n = 0; n <= s; ++n) events.push_back(error(kNoon - kDay + n, "e" + std::string(1, char('a' + s)) + " " + std::to_string(n)));
  }
  put(events);
  const MetricsReport r = build_metrics_report(30, nullptr);
  ASSERT_EQ(r.models.size(), 3u);
  EXPECT_EQ(r.models[0].model, "gpt");
  EXPECT_EQ(r.models[0].tool, "codex");
  EXPECT_EQ(r.models[1].model, "opus");
  EXPECT_EQ(r.models[1].calls, 10u);
  EXPECT_EQ(r.models[1].input, 200u);
  EXPECT_EQ(r.models[1].days, 2u);
  EXPECT_EQ(r.models[2].tool, "claude");
  ASSERT_EQ(r.errors.size(), 10u);
  EXPECT_EQ(r.errors[0].count, 11u);
  EXPECT_EQ(r.errors[0].last_msg, "ek 10");
  // The list stops at ten rows, so the least frequent one left has 2 occurrences.
  EXPECT_EQ(r.errors[9].count, 2u);
  ASSERT_EQ(r.daily.size(), 2u);
  EXPECT_EQ(r.daily[0].day, "2026-03-13");
  // The cache counts are 0, so the day's tokens are 100 + 10.
  EXPECT_EQ(r.daily[0].tokens, 110u);
  EXPECT_EQ(r.daily[1].calls, 26u);
  // 1 + 2 + … + 11 = 66: the daily count still includes the signature that was cut from the list.
  EXPECT_EQ(r.daily[1].errors, 66u);
  // error_repeat quotes the most frequent row.
  ASSERT_EQ(r.advice.size(), 1u);
  EXPECT_EQ(r.advice[0].evidence, "「ek 10」近期出现 11 次");
}

// Error events carry no tool, so the comparison gives them one row of all
// tools; before that row existed the errors fell out and every row said 0.
TEST_F(MetricsTest, TheComparisonCountsErrorsBeforeAndAfterInTheAllToolsRow) {
  const std::uint64_t anchor = kNoon - 5 * kDay;
  std::vector<json> events;
  // Three days before the anchor, each with 1000 tokens in 10 calls, so 100 tokens per call.
  for (int d = 8; d >= 6; --d) events.push_back(usage(kNoon - d * kDay, "claude", "m", 10, 900, 100));
  events.push_back(error(kNoon - 7 * kDay, "boom 1"));
  events.push_back(error(kNoon - 6 * kDay, "boom 2"));
  // An earlier optimisation, 100 seconds before; the comparison must take the later one as its
  // anchor.
  events.push_back(optimise(anchor - 100, json::array({"older"})));
  // The 3 is not text and must be left out of the recipes without spoiling the others.
  events.push_back(optimise(anchor, json::array({"fix", 3, "optimize"})));
  // Four days after the anchor, each with 500 tokens in 10 calls: 50 per call, which is the -50%
  // expected for claude.
  for (int d = 4; d >= 1; --d) events.push_back(usage(kNoon - d * kDay, "claude", "m", 10, 400, 100));
  events.push_back(usage(kNoon - kDay, "codex", "g", 5, 50, 50));
  events.push_back(error(kNoon - 2 * kDay, "boom 3"));
  // An event at the very second of the anchor belongs to the time after it, which makes two errors
  // on that side as well.
  events.push_back(error(anchor, "at the anchor counts after"));
  put(events);

  const MetricsReport r = build_metrics_report(30, nullptr);
  ASSERT_TRUE(r.compare);
  const Compare& c = *r.compare;
  EXPECT_EQ(c.anchor_ts, anchor);
  EXPECT_EQ(c.recipes, (std::vector<std::string>{"fix", "optimize"}));
  EXPECT_EQ(c.before_days, 3u);
  EXPECT_EQ(c.after_days, 4u);
  EXPECT_TRUE(c.sufficient);
  ASSERT_EQ(c.rows.size(), 3u);
  const CompareRow& all = c.rows[0];
  EXPECT_EQ(all.tool, kAllToolsRow);
  EXPECT_DOUBLE_EQ(all.errors_per_day_before, 2.0 / 3);
  EXPECT_DOUBLE_EQ(all.errors_per_day_after, 2.0 / 4);
  ASSERT_TRUE(all.errors_delta_pct);
  // From 2 errors in 3 days to 2 in 4 days is a fall of 25%: the rates are compared, not the
  // counts.
  EXPECT_DOUBLE_EQ(*all.errors_delta_pct, (0.5 - 2.0 / 3) / (2.0 / 3) * 100);
  EXPECT_DOUBLE_EQ(all.tokens_per_call_before, 100.0);
  // All tools together: 2000 tokens from claude and 100 from codex, over 40 + 5 calls. The sums
  // are divided, not the tools' own averages.
  EXPECT_DOUBLE_EQ(all.tokens_per_call_after, (4 * 500.0 + 100) / 45);
  const CompareRow& claude = c.rows[1];
  EXPECT_EQ(claude.tool, "claude");
  EXPECT_DOUBLE_EQ(*claude.tokens_delta_pct, -50.0);
  // The errors name no tool, so claude's rate before is 0 and no percentage can be formed from it.
  EXPECT_FALSE(claude.errors_delta_pct);
  const CompareRow& codex = c.rows[2];
  EXPECT_EQ(codex.tool, "codex");
  EXPECT_EQ(codex.tokens_per_call_before, 0);
  // With no use before the anchor there is nothing to divide by, so the change is absent and not 0
  // or infinite.
  EXPECT_FALSE(codex.tokens_delta_pct);
  EXPECT_EQ(r.notes, std::vector<std::string>{kNoProbe});
}

TEST_F(MetricsTest, TooFewDaysAroundTheOptimisationSaySo) {
  const std::uint64_t anchor = kNoon - 5 * kDay;
  // Two days before the anchor, one short of the three needed; the five days after it cannot make
  // up for that.
  std::vector<json> events = {usage(kNoon - 7 * kDay, "claude", "m", 1, 1, 1),
                              usage(kNoon - 6 * kDay, "claude", "m", 1, 1, 1), optimise(anchor)};
  for (int d = 4; d >= 0; --d) events.push_back(usage(kNoon - d * kDay, "claude", "m", 1, 1, 1));
  put(events);
  const MetricsReport r = build_metrics_report(30, nullptr);
  ASSERT_TRUE(r.compare);
  // The comparison is still given, only marked as not sufficient, and the first note states the
  // days on both sides.
  EXPECT_FALSE(r.compare->sufficient);
  ASSERT_FALSE(r.notes.empty());
  EXPECT_EQ(r.notes[0], "优化前后各需至少 3 天数据才能下结论（现在前 2 天 / 后 5 天）。先继续用几天。");
}

TEST_F(MetricsTest, ShortCoverageIsNotedInWholeDays) {
  // The extra 5 seconds must be dropped and not rounded up, so 3 days and 5 seconds are noted as
  // 3. Ten days are enough for no note.
  struct Case {
    std::uint64_t back;
    std::optional<std::string> note;
  } cases[] = {{10 * kDay, std::nullopt},
               {3 * kDay + 5, "数据只覆盖 3 天，样本还太少，任何结论都当参考。"},
               {0, "数据只覆盖 0 天，样本还太少，任何结论都当参考。"}};
  for (const auto& c : cases) {
    // Empties the store between cases; otherwise the oldest event of an earlier case would still
    // set first_ts.
    fs::remove_all(metrics_dir());
    put({usage(kNoon - c.back, "claude", "m", 1, 1, 1)});
    const MetricsReport r = build_metrics_report(30, nullptr);
    EXPECT_EQ(r.first_ts, kNoon - c.back);
    // Looks for the opening words alone, so the ten-day case also fails on a note that gives some
    // other number.
    const bool noted = std::any_of(r.notes.begin(), r.notes.end(), [](const std::string& n) { return n.starts_with("数据只覆盖"); });
    EXPECT_EQ(noted, c.note.has_value()) << c.back;
    if (c.note) EXPECT_NE(std::find(r.notes.begin(), r.notes.end(), *c.note), r.notes.end());
  }
}

TEST_F(MetricsTest, TheToolStackShowsApplicationsProbesAndStarts) {
  // Only a true ok counts as success: false and the text "yes" give the two failures, and the
  // probe without ok reads as failed. An event of an unknown kind is still enough to give its tool
  // a row.
  put({json{{"ev", "tool_apply"}, {"ts", kNoon - 9}, {"tool", "codex"}, {"ok", true}, {"note", ""}},
       json{{"ev", "tool_apply"}, {"ts", kNoon - 8}, {"tool", "codex"}, {"ok", false}, {"note", "no key"}},
       json{{"ev", "tool_apply"}, {"ts", kNoon - 7}, {"tool", "codex"}, {"ok", "yes"}, {"note", ""}},
       json{{"ev", "tool_probe"}, {"ts", kNoon - 6}, {"tool", "codex"}, {"ok", true}, {"ms", 12}, {"note", "a"}},
       json{{"ev", "tool_probe"}, {"ts", kNoon - 5}, {"tool", "codex"}, {"ms", 30}, {"note", ""}},
       json{{"ev", "tool_use"}, {"ts", kNoon - 2 * kDay}, {"tool", "claude"}, {"how", "term"}},
       json{{"ev", "tool_use"}, {"ts", kNoon - 4}, {"tool", "claude"}, {"how", "gui"}},
       json{{"ev", "tool_use"}, {"ts", kNoon - 3}, {"tool", "claude"}, {"how", "gui"}},
       json{{"ev", "something"}, {"ts", kNoon - 2}, {"tool", "aider"}}});
  const MetricsReport r = build_metrics_report(30, nullptr);
  ASSERT_EQ(r.toolstack.size(), 3u);
  EXPECT_EQ(r.toolstack[0].tool, "aider");
  const ToolRow& codex = r.toolstack[1];
  EXPECT_EQ(codex.tool, "codex");
  EXPECT_EQ(codex.apply_ok, 1u);
  EXPECT_EQ(codex.apply_fail, 2u);
  // The last application has an empty note, and the earlier text is kept.
  EXPECT_EQ(codex.last_apply_note, "no key");
  EXPECT_EQ(codex.probe_ok, false);
  EXPECT_EQ(codex.probe_ms, 30u);
  // Here the latest probe decides, even with an empty note, so the "a" of the probe before is
  // gone; the 30 ms come from the same latest event.
  EXPECT_EQ(codex.probe_note, "");
  const ToolRow& claude = r.toolstack[2];
  EXPECT_EQ(claude.used, 3u);
  // Two of the three starts fall on the same day, so they count as one day of use.
  EXPECT_EQ(claude.used_days, 2u);
  EXPECT_FALSE(claude.probe_ok);
  EXPECT_EQ(r.notes.back(), kUsedCaveat);
  // One probe of one tool is enough to leave out the note that none was made.
  EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), std::string(kNoProbe)), 0);
}

TEST_F(MetricsTest, TheReportCarriesTheConsentAndTheMachineAdvice) {
  ASSERT_TRUE(write_consent(true));
  EnvFingerprint fp;
  fp.git_ver = "";
  // A current Node version keeps the Node rules quiet, so git is the one item expected; the
  // members left at their defaults must raise nothing.
  fp.node_ver = "20.1.0";
  const MetricsReport r = build_metrics_report(30, env_fingerprint_to_json(fp));
  EXPECT_TRUE(r.upload_consent);
  ASSERT_EQ(r.advice.size(), 1u);
  EXPECT_EQ(r.advice[0].id, "git_missing");
  // The printed form is indented by two spaces, unlike the compact text checked for the empty
  // store, but starts with the same members.
  const std::string printed = print_metrics_report_json(r);
  EXPECT_TRUE(printed.starts_with("{\n  \"schema\": 2,\n  \"days\": 30,")) << printed;
}

}  // namespace
}  // namespace kavio
