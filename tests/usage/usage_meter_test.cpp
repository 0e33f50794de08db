// The usage meter: its day series, totals, breakdowns, cache figures, pace
// and tips from one scan of the session logs, and the usage view's page
// commands for the local figures and the cloud spending trend.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/commands.hpp"
#include "platform/desktop_fake.hpp"
#include "host/fake_page.hpp"
#include "testkit/temp_home.hpp"
#include "usage/cloud_usage.hpp"
#include "usage/usage_commands.hpp"
#include "usage/usage_meter.hpp"
#include "usage_local_corpus.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace usage_local_corpus;

// This is compared as a whole string with the single blocker, so any change to the meter's wording
// must be repeated here.
constexpr const char* kNoLogs =
    "没读到任何会话日志：这台机器最近还没用过 Claude Code 或 Codex CLI，或者你用的是本表还读不到的工具（OpenClaw / "
    "Hermes 的用量不计入）。";
constexpr const char* kNotUsed = "还没用过（没有会话日志）";

// Each test writes its logs below the test home and then scans them, so the expected figures
// depend only on the records it wrote and on fixed_clock(), whose today is 2025-03-10.
class UsageMeterTest : public testkit::HomeTest {
 protected:
  // The folder "p" never shows up in the results: the project breakdown takes its name and path
  // from the cwd inside each record, not from where the log file lies.
  void claude(const std::string& name, const std::vector<std::string>& each) const {
    home.write_file(fs::path(".claude") / "projects" / "p" / name, lines(each));
  }
  void codex(const std::string& name, const std::vector<std::string>& each) const {
    home.write_file(fs::path(".codex") / "sessions" / "2025" / "03" / "10" / name, lines(each));
  }
};

// The Z makes the stamp UTC. At 09:00 UTC the calendar date is the same in every zone from nine
// hours behind to fourteen hours ahead.
std::string at(const std::string& date, const std::string& time = "09:00:00") {
  return date + "T" + time + ".000Z";
}

// For these records input leaves out cached tokens: cache reads and cache writes are counted
// beside it and priced at their own rates. In codex_tokens_line the cached tokens are a part of
// the input figure instead.
std::string claude_reply(const std::string& date, const std::string& model, const std::string& cwd,
                         std::uint64_t input, std::uint64_t output, std::uint64_t cache_read = 0,
                         std::uint64_t cache_write = 0) {
  Reply r;
  r.stamp = at(date);
  r.model = model;
  r.cwd = cwd;
  r.input = input;
  r.output = output;
  r.cache_read = cache_read;
  r.cache_write = cache_write;
  std::string line = claude_line(r);
  if (!cwd.empty()) return line;
  // claude_line returns finished text, so the record is parsed again to drop the key altogether. A
  // record without cwd is a different input from one whose cwd is an empty string.
  auto value = nlohmann::json::parse(line);
  value.erase("cwd");  // a record that names no folder
  return value.dump();
}

// The ids keep the order of the tips, so comparing the whole list checks their ranking as well as
// their presence.
std::vector<std::string> meter_tip_ids(const Meter& m) {
  std::vector<std::string> ids;
  for (const auto& tip : m.tips) ids.push_back(tip.id);
  return ids;
}

// The input figure here includes cache reads and writes. A reply with 200,000 read and 40,000
// written tokens and no plain input is expected as 240,000 input tokens.
void expect_totals(const Totals& t, double cny, std::uint64_t calls, std::uint64_t input, std::uint64_t output,
                   const std::string& what) {
  EXPECT_DOUBLE_EQ(t.cny, cny) << what;
  EXPECT_EQ(t.calls, calls) << what;
  EXPECT_EQ(t.input_tokens, input) << what;
  EXPECT_EQ(t.output_tokens, output) << what;
  EXPECT_EQ(t.tokens, input + output) << what;
}

TEST_F(UsageMeterTest, NoLogsAtAll) {
  const Meter m = usage_meter(5, 10.0, false, fixed_clock());
  EXPECT_EQ(m.days, 5u);
  EXPECT_FALSE(m.ready);
  EXPECT_EQ(m.blockers, std::vector<std::string>{kNoLogs});
  // A window of N days ends today and includes it, so five days run from 6 to 10 March. Days
  // without records still get a row of zeros.
  ASSERT_EQ(m.daily.size(), 5u);
  EXPECT_EQ(m.daily.front().date, "2025-03-06");
  EXPECT_EQ(m.daily.back().date, "2025-03-10");
  for (const auto& p : m.daily) {
    EXPECT_EQ(p.cny, 0);
    EXPECT_EQ(p.tokens, 0u);
    EXPECT_EQ(p.calls, 0u);
  }
  // The member addresses let one loop check all four spans. Each must be zero rather than absent
  // when nothing was read.
  for (const Totals* t : {&m.window, &m.today, &m.yesterday, &m.last7}) expect_totals(*t, 0, 0, 0, 0, "no logs");
  EXPECT_TRUE(m.by_model.empty());
  EXPECT_TRUE(m.by_tool.empty());
  EXPECT_TRUE(m.by_project.empty());
  EXPECT_EQ(m.cache.hit_rate, 0);
  EXPECT_EQ(m.pace.daily_avg_cny, 0);
  EXPECT_EQ(m.pace.today_vs_avg, 0);
  EXPECT_FALSE(m.pace.days_left.has_value()) << "no average, no estimate";
  EXPECT_EQ(m.pace.balance_cny, 10.0);
  EXPECT_TRUE(m.tips.empty());
  // Every known tool is listed even when its folder is missing. The two flags are independent:
  // exists tells whether the folder is there, covered whether the meter can read that tool's logs.
  ASSERT_EQ(m.sources.size(), 5u);
  EXPECT_EQ(m.sources[0].tool, "claude");
  EXPECT_EQ(m.sources[0].dir, "~/.claude/projects");
  EXPECT_FALSE(m.sources[0].exists);
  EXPECT_TRUE(m.sources[0].covered);
  EXPECT_EQ(m.sources[0].note, kNotUsed);
  EXPECT_EQ(m.sources[1].dir, "~/.codex/sessions");
  EXPECT_EQ(m.sources[1].note, kNotUsed);
  EXPECT_EQ(m.source, "local");

  const auto text = meter_json(m);
  // An estimate that has no value must reach the page as JSON null, not as 0, which would read as
  // an empty balance.
  EXPECT_TRUE(text["pace"]["days_left"].is_null());
  EXPECT_EQ(text["pace"]["balance_cny"], 10.0);
}

// One window with every figure worked out by hand. Prices: "m-plain" is
// priced by the last row (15 in, 60 out), deepseek-chat 2 and 8, gpt-5 30 and
// 120 per million tokens.
TEST_F(UsageMeterTest, EveryFigureOfOneWindow) {
  // Cache reads cost a tenth of the input price and cache writes 1.25 times it: 200,000 × 1.5 and
  // 40,000 × 18.75 per million give 0.30 + 0.75. Ten days back from 10 March start on 1 March,
  // which leaves the 28 February record just outside.
  claude("s1.jsonl",
         {
             claude_reply("2025-03-10", "m-plain", "/w/one/app", 100'000, 10'000),          // 2.10
             claude_reply("2025-03-09", "m-plain", "/w/two/app", 0, 0, 200'000, 40'000),   // 0.30 + 0.75
             claude_reply("2025-03-04", "deepseek-chat", "", 500'000, 100'000),            // 1.00 + 0.80
             claude_reply("2025-03-01", "m-plain", "/w/three/lib", 0, 5'000),               // 0.30
             claude_reply("2025-02-28", "m-plain", "/w/one/app", 1'000'000, 0),             // outside
         });
  // The turn line carries the model and folder, the tokens line the counts. Of the 20,000 input
  // tokens 10,000 are cached, so the cost is 10,000 × 30 + 10,000 × 3 + 1,000 × 120 per million,
  // or 0.30 + 0.03 + 0.12.
  codex("rollout.jsonl", {codex_turn_line(at("2025-03-10", "10:00:00"), "gpt-5", "/w/three/lib"),
                          codex_tokens_line(at("2025-03-10", "10:00:01"), 20'000, 10'000, 1'000, 0)});  // 0.45
  // An empty folder is enough for the source to exist, though Hermes stays uncovered and counts no
  // files.
  fs::create_directories(home.root() / ".hermes");

  const Meter m = usage_meter(10, 2.0, false, fixed_clock());
  EXPECT_EQ(m.days, 10u);
  EXPECT_TRUE(m.ready);
  EXPECT_TRUE(m.blockers.empty());

  ASSERT_EQ(m.daily.size(), 10u);
  std::map<std::string, double> costs;
  for (const auto& p : m.daily) costs[p.date] = p.cny;
  EXPECT_EQ(m.daily.front().date, "2025-03-01");
  EXPECT_EQ(m.daily.back().date, "2025-03-10");
  EXPECT_DOUBLE_EQ(costs["2025-03-01"], 0.3);
  EXPECT_DOUBLE_EQ(costs["2025-03-04"], 1.8);
  EXPECT_DOUBLE_EQ(costs["2025-03-09"], 1.05);
  EXPECT_DOUBLE_EQ(costs["2025-03-10"], 2.55);
  EXPECT_EQ(costs["2025-03-05"], 0);
  // The Claude reply gives 100,000 + 10,000 tokens. The Codex turn gives 10,000 plain and 10,000
  // cached input plus 1,000 output, so its cached half is counted once.
  EXPECT_EQ(m.daily.back().tokens, 100'000u + 10'000 + 10'000 + 10'000 + 1'000);
  EXPECT_EQ(m.daily.back().calls, 2u);

  expect_totals(m.today, 2.55, 2, 120'000, 11'000, "today");
  expect_totals(m.yesterday, 1.05, 1, 240'000, 0, "yesterday");
  // The last seven days reach back to 4 March inclusive, so the deepseek reply counts and the 1
  // March reply does not: 5.7 - 0.3 = 5.4.
  expect_totals(m.last7, 5.4, 4, 120'000 + 240'000 + 500'000, 11'000 + 100'000, "last 7 days");
  expect_totals(m.window, 5.7, 5, 120'000 + 240'000 + 500'000, 11'000 + 100'000 + 5'000, "window");

  // Rows run from the highest cost down. "m-plain" adds up 2.10, 1.05 and 0.30 from three days,
  // ahead of 1.80 for deepseek-chat and 0.45 for gpt-5.
  ASSERT_EQ(m.by_model.size(), 3u);
  EXPECT_EQ(m.by_model[0].model, "m-plain");
  EXPECT_DOUBLE_EQ(m.by_model[0].cny, 3.45);
  EXPECT_EQ(m.by_model[1].model, "deepseek-chat");
  EXPECT_EQ(m.by_model[2].model, "gpt-5");
  EXPECT_EQ(m.by_model[2].tool, "codex");

  ASSERT_EQ(m.by_tool.size(), 2u);
  EXPECT_EQ(m.by_tool[0].name, "Claude Code");
  EXPECT_EQ(m.by_tool[0].detail, "");
  EXPECT_DOUBLE_EQ(m.by_tool[0].cny, 5.25);
  // Shares are fractions of the window's cost, not percentages. The Claude rows sum to 3.45 + 1.80
  // = 5.25 out of 5.70.
  EXPECT_NEAR(m.by_tool[0].share, 5.25 / 5.7, 1e-9);
  EXPECT_EQ(m.by_tool[0].calls, 4u);
  EXPECT_EQ(m.by_tool[1].name, "Codex CLI");
  EXPECT_DOUBLE_EQ(m.by_tool[1].cny, 0.45);
  EXPECT_EQ(m.by_tool[1].tokens, 21'000u);

  // Two folders named app share one row, shown with the path that made it.
  ASSERT_EQ(m.by_project.size(), 3u);
  EXPECT_EQ(m.by_project[0].name, "app");
  // Either path is accepted, so the test does not fix which of the two folders gives the merged
  // row its detail.
  EXPECT_TRUE(m.by_project[0].detail == "/w/one/app" || m.by_project[0].detail == "/w/two/app")
      << m.by_project[0].detail;
  EXPECT_DOUBLE_EQ(m.by_project[0].cny, 3.15);
  EXPECT_EQ(m.by_project[0].calls, 2u);
  EXPECT_EQ(m.by_project[1].name, "（日志里没写项目）");
  EXPECT_EQ(m.by_project[1].detail, "");
  EXPECT_DOUBLE_EQ(m.by_project[1].cny, 1.8);
  // Projects are merged across tools as well: 0.30 from the Claude reply on 1 March and 0.45 from
  // the Codex turn.
  EXPECT_EQ(m.by_project[2].name, "lib");
  EXPECT_EQ(m.by_project[2].detail, "/w/three/lib");
  EXPECT_DOUBLE_EQ(m.by_project[2].cny, 0.75);

  // Plain input is 100,000 + 500,000 from Claude and the uncached 10,000 from Codex. The hit rate
  // divides reads by plain input, reads and writes together, so cache writes lower it.
  EXPECT_EQ(m.cache.non_cached_input, 610'000u);
  EXPECT_EQ(m.cache.cache_read, 210'000u);
  EXPECT_EQ(m.cache.cache_creation, 40'000u);
  EXPECT_NEAR(m.cache.hit_rate, 210'000.0 / 860'000.0, 1e-12);
  EXPECT_DOUBLE_EQ(m.cache.saved_cny, 2.97);  // 200,000 × 15 × 0.9 + 10,000 × 30 × 0.9 per million

  // The average divides by all ten days, idle ones included: 5.7 / 10. The month is 30 such days,
  // today's ratio is 2.55 / 0.57, and the balance lasts 2 / 0.57 days. The last two are rounded to
  // two decimals, 4.47 and 3.51.
  EXPECT_DOUBLE_EQ(m.pace.daily_avg_cny, 0.57);
  EXPECT_DOUBLE_EQ(m.pace.month_projection_cny, 17.1);
  EXPECT_DOUBLE_EQ(m.pace.today_vs_avg, 4.47);
  ASSERT_TRUE(m.pace.days_left.has_value());
  EXPECT_DOUBLE_EQ(*m.pace.days_left, 3.51);
  EXPECT_EQ(m.pace.balance_cny, 2.0);

  // The squeezer tip comes with the false passed as the third argument; runs below that pass true
  // and compare the full list do not get it. NoLogsAtAll passes false too and gets no tips, so
  // logs are needed as well.
  ASSERT_EQ(meter_tip_ids(m),
            (std::vector<std::string>{"enable_squeezer", "cache_cold", "top_project", "today_spike", "balance_low"}));
  // The titles round further than the fields they are built from: a rate of 0.244 shows as 24%, a
  // share of 3.15 / 5.70 as 55%, a ratio of 4.47 as 4.5 and 3.51 days as 4.
  EXPECT_EQ(m.tips[1].title, "上下文缓存命中率只有 24%");
  EXPECT_EQ(m.tips[1].detail,
            "缓存命中的输入只按原价约 1/10 收费，写缓存反而贵 25%——一直重建就是一直在多花钱。常见原因：每次都开新会话"
            "（用 /resume 接着上次聊）、频繁改 CLAUDE.md（一改全部作废）、来回切模型（各自一套缓存）。");
  EXPECT_EQ(m.tips[2].title, "「app」一个项目占了 55% 的花费");
  EXPECT_EQ(m.tips[2].detail,
            "这个项目 10 天内花了约 ¥3.15。要省钱先从它下手：这类大头项目最容易靠「给它单独配便宜档模型 + "
            "把重复问的东西写进 CLAUDE.md」立竿见影。");
  EXPECT_EQ(m.tips[3].title, "今天的用量是日均的 4.5 倍");
  EXPECT_EQ(m.tips[3].detail,
            "不一定有问题（可能就是今天活多）。但如果你没觉得干了更多活，多半是某个会话在反复重灌大上下文——去「按项目」"
            "那一栏看是哪个。");
  EXPECT_EQ(m.tips[4].title, "按这个速度，余额大约还能用 4 天");
  EXPECT_EQ(m.tips[4].detail, "按最近的日均花费推算的。想撑久一点：先把上面那条「换便宜档」做掉，效果比省着用明显得多。");
  for (const auto& tip : m.tips) EXPECT_EQ(tip.saving_cny, 0) << tip.id;

  ASSERT_EQ(m.sources.size(), 5u);
  // The order of this table is part of the check, since sources are compared by position. The file
  // count tells how many logs were found, one for each covered tool here.
  const std::vector<std::tuple<std::string, std::string, std::string, bool, bool, std::uint64_t>> want = {
      {"claude", "Claude Code", "~/.claude/projects", true, true, 1},
      {"codex", "Codex CLI", "~/.codex/sessions", true, true, 1},
      {"openclaw", "OpenClaw / ClawX", "~/.openclaw/state", false, false, 0},
      {"hermes", "Hermes", "~/.hermes", true, false, 0},
      {"gemini", "Gemini CLI / Antigravity", "~/.gemini", false, false, 0},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& s = m.sources[i];
    EXPECT_EQ(std::tie(s.tool, s.label, s.dir, s.exists, s.covered, s.files), want[i]) << i;
  }
  EXPECT_EQ(m.sources[0].note, "");
  // A source the meter cannot read carries a note saying it is left out of the figures, whether
  // its folder exists, as for Hermes, or not.
  EXPECT_EQ(m.sources[2].note, "用量记在 SQLite 数据库里，本表还读不到，**没有算进上面的数字**。");
  EXPECT_EQ(m.sources[3].note, "它的会话记录里不带 token 计数，本表读不到，**没有算进上面的数字**。");
  EXPECT_EQ(m.sources[4].note, "暂未接入，**没有算进上面的数字**。");
}

TEST_F(UsageMeterTest, BalanceAndPace) {
  // 5,000,000 deepseek input tokens: 10 yuan, today.
  claude("s.jsonl", {claude_reply("2025-03-10", "deepseek-chat", "/w/app", 5'000'000, 0)});
  struct Case {
    std::optional<double> balance;
    std::optional<double> days_left;
    bool tip;
  };
  // With an average of 10 a day, 50 lasts 5 days and brings the tip, while 100 lasts 10 days and
  // does not. A negative balance is still reported as given but has no estimate, just like no
  // balance at all.
  const Case cases[] = {{50.0, 5.0, true}, {100.0, 10.0, false}, {-3.0, std::nullopt, false},
                        {std::nullopt, std::nullopt, false}};
  for (const auto& c : cases) {
    // A window of one day makes today the whole average, so today's ratio is exactly 1 and the
    // projection is 30 × 10.
    const Meter m = usage_meter(1, c.balance, true, fixed_clock());
    EXPECT_DOUBLE_EQ(m.pace.daily_avg_cny, 10);
    EXPECT_DOUBLE_EQ(m.pace.month_projection_cny, 300);
    EXPECT_DOUBLE_EQ(m.pace.today_vs_avg, 1);
    EXPECT_EQ(m.pace.days_left, c.days_left) << c.balance.value_or(-1);
    EXPECT_EQ(m.pace.balance_cny, c.balance);
    const auto ids = meter_tip_ids(m);
    const bool has_tip = std::find(ids.begin(), ids.end(), "balance_low") != ids.end();
    EXPECT_EQ(has_tip, c.tip) << c.balance.value_or(-1);
    if (has_tip) EXPECT_EQ(m.tips.back().title, "按这个速度，余额大约还能用 5 天");
  }
}

TEST_F(UsageMeterTest, TipsThatNeedMoreThanOneCondition) {
  // A spike needs a daily average above 0.2: 3 yuan over 20 days is 0.15,
  // with today at three times that.
  claude("s.jsonl", {claude_reply("2025-03-10", "m-plain", "/w/a/app", 30'000, 0),        // 0.45
                     claude_reply("2025-02-25", "m-plain", "/w/b/api", 170'000, 0)});     // 2.55
  Meter m = usage_meter(20, std::nullopt, true, fixed_clock());
  EXPECT_DOUBLE_EQ(m.pace.daily_avg_cny, 0.15);
  EXPECT_DOUBLE_EQ(m.pace.today_vs_avg, 3);
  for (const auto& tip : m.tips) EXPECT_NE(tip.id, "today_spike");
  // Two projects, the top one with 85%: the project tip.
  EXPECT_EQ(m.by_project.size(), 2u);
  // The full list also shows that 200,000 input tokens without a single cache read bring no cold
  // cache tip, while the last step below gets one with 300,000 tokens and a rate of 0.2.
  EXPECT_EQ(meter_tip_ids(m), std::vector<std::string>{"top_project"});

  // One project alone, however large its share: no project tip.
  fs::remove_all(home.root() / ".claude");
  claude("s.jsonl", {claude_reply("2025-03-10", "m-plain", "/w/a/app", 200'000, 0)});
  m = usage_meter(20, std::nullopt, true, fixed_clock());
  EXPECT_EQ(m.by_project.size(), 1u);
  // Today's 3 yuan are twenty times the average here, yet there is no spike tip either, because 3
  // / 20 = 0.15 stays below the floor of 0.2.
  EXPECT_EQ(meter_tip_ids(m), std::vector<std::string>{});

  // A top row without a folder: no project tip either.
  fs::remove_all(home.root() / ".claude");
  claude("s.jsonl", {claude_reply("2025-03-10", "m-plain", "", 200'000, 0),
                     claude_reply("2025-03-10", "m-plain", "/w/a/app", 10'000, 0)});
  m = usage_meter(20, std::nullopt, true, fixed_clock());
  EXPECT_EQ(m.by_project.size(), 2u);
  EXPECT_EQ(m.by_project[0].detail, "");
  for (const auto& tip : m.tips) EXPECT_NE(tip.id, "top_project");

  // 300,000 input tokens of which 60,000 cache reads: a hit rate of 0.2.
  fs::remove_all(home.root() / ".claude");
  claude("s.jsonl", {claude_reply("2025-03-10", "claude-sonnet-4-5", "/w/a/app", 240'000, 0, 60'000)});
  m = usage_meter(20, std::nullopt, true, fixed_clock());
  EXPECT_NEAR(m.cache.hit_rate, 0.2, 1e-12);
  // Only the presence of this one tip is checked, so other tips may come with it.
  const auto ids = meter_tip_ids(m);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "cache_cold"), ids.end());
}

TEST_F(UsageMeterTest, LastSevenDaysStayInsideTheWindow) {
  // Three days cover 8 to 10 March. The large reply of 5 March lies within the last seven days but
  // was never scanned, so it must not appear in that total: 1.50 + 0.15 = 1.65.
  claude("s.jsonl", {claude_reply("2025-03-10", "m-plain", "/w/app", 100'000, 0),
                     claude_reply("2025-03-08", "m-plain", "/w/app", 10'000, 0),
                     claude_reply("2025-03-05", "m-plain", "/w/app", 1'000'000, 0)});
  const Meter m = usage_meter(3, std::nullopt, true, fixed_clock());
  expect_totals(m.last7, 1.65, 2, 110'000, 0, "three days scanned");
  expect_totals(m.last7, m.window.cny, m.window.calls, m.window.input_tokens, m.window.output_tokens, "= window");
  expect_totals(m.yesterday, 0, 0, 0, 0, "nothing yesterday");
}

TEST_F(UsageMeterTest, InputDaysAndBalance) {
  struct Case {
    nlohmann::json input;
    std::uint64_t days;
    nlohmann::json balance;
  };
  // Whole numbers from 0 up are clamped to 1 to 365. A negative, fractional-typed or text value is
  // not clamped but ignored, giving the default of 30, so -4 becomes 30 while 0 becomes 1. A
  // balance must be a number, and a negative one passes through.
  const Case cases[] = {
      {nlohmann::json::object(), 30, nullptr},
      {{{"days", 400}}, 365, nullptr},
      {{{"days", 0}}, 1, nullptr},
      {{{"days", 7}, {"balance_cny", 12.5}}, 7, 12.5},
      {{{"days", -4}}, 30, nullptr},
      {{{"days", 2.0}}, 30, nullptr},
      {{{"days", "7"}, {"balance_cny", "5"}}, 30, nullptr},
      {{{"balance_cny", -1}}, 30, -1},
  };
  for (const auto& c : cases) {
    // No clock is passed here, so the test checks only lengths and echoed values, which hold on
    // any date.
    auto reply = inspect_usage_meter(c.input);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["days"], c.days) << c.input;
    EXPECT_EQ((*reply)["daily"].size(), c.days) << c.input;
    EXPECT_EQ((*reply)["pace"]["balance_cny"], c.balance) << c.input;
  }
}

TEST_F(UsageMeterTest, HomePathsAreShownWithATilde) {
  const fs::path root = home.root();
  EXPECT_EQ(display_home_path(root / ".claude" / "projects"), "~/.claude/projects");
  EXPECT_EQ(display_home_path(root), "~");
  // Backslashes become slashes even where the system treats them as ordinary characters of a file
  // name, and also in paths outside the home, which otherwise stay whole.
  EXPECT_EQ(display_home_path(root / "a\\b"), "~/a/b");
  EXPECT_EQ(display_home_path("/elsewhere/x"), "/elsewhere/x");
  EXPECT_EQ(display_home_path("C:\\Users\\x"), "C:/Users/x");
}

// ---- the page commands

// Stands in for one action for the length of a test, recording its inputs.
class Captured {
 public:
  // The bound function keeps a pointer to this object, so the object must outlive every call of
  // the action. The input is recorded before the answer goes back, so failing answers leave a
  // record too.
  Captured(std::string id, ActionResult answer) {
    bind_action(id, [this, answer](const std::string&, json input, const ProgressSink&) {
      std::lock_guard lock(mutex_);
      inputs_.push_back(std::move(input));
      return answer;
    });
  }
  // Binding the real actions again removes the function that points at this object before its
  // members go away.
  ~Captured() { bind_usage_local_actions(); }
  // Returns a copy made under the lock, so the caller can read it while the action might still be
  // adding inputs.
  std::vector<json> inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<json> inputs_;
};

class UsageCommands : public testkit::HomeTest {
 protected:
  // The page's calls need the commands and their actions in place, so the wiring comes before each
  // test body.
  void SetUp() override {
    wire_usage_local();
  }

  // Takes raw text rather than JSON, which lets a test store a history that does not parse.
  void write_history(const std::string& text) const { home.write_file(".kavio/usage-history.json", text); }

  testkit::FakePage page;
};

TEST_F(UsageCommands, ArgumentsBecomeTheActionInput) {
  struct Case {
    std::string command;
    json args;
    std::string action;
    json input;
  };
  // A null argument is dropped, just as if the page had not sent it, and balanceCny is renamed to
  // balance_cny on its way to the action.
  const Case cases[] = {
      {"query_local_usage", json::object(), "runtime.usage_local.inspect", json::object()},
      {"query_local_usage", {{"days", 7}}, "runtime.usage_local.inspect", {{"days", 7}}},
      {"query_local_usage", {{"days", nullptr}}, "runtime.usage_local.inspect", json::object()},
      {"query_usage_meter", json::object(), "runtime.usage_meter.inspect", json::object()},
      {"query_usage_meter", {{"balanceCny", 50}}, "runtime.usage_meter.inspect", {{"balance_cny", 50.0}}},
      {"query_usage_meter", {{"days", 14}, {"balanceCny", 1.5}}, "runtime.usage_meter.inspect",
       {{"balance_cny", 1.5}, {"days", 14}}},
  };
  for (const auto& c : cases) {
    Captured captured(c.action, json{{"answer", c.command}});
    const PageReply reply = page.call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << reply.value_text;
    EXPECT_EQ(reply.value(), (json{{"answer", c.command}}));
    ASSERT_EQ(captured.inputs().size(), 1u) << c.command;
    EXPECT_EQ(captured.inputs()[0], c.input) << c.command << " " << c.args;
  }
}

// A failed action does not fail the page's call: the reply is still ok and holds an object with
// the error text, so a page has to look for that member.
TEST_F(UsageCommands, AFailingActionComesBackAsData) {
  for (const std::string action : {"runtime.usage_local.inspect", "runtime.usage_meter.inspect"}) {
    Captured captured(action, std::unexpected(std::string("读不到日志")));
    const PageReply reply =
        page.call(action == "runtime.usage_local.inspect" ? "query_local_usage" : "query_usage_meter");
    ASSERT_TRUE(reply.ok) << reply.value_text;
    EXPECT_EQ(reply.value(), (json{{"error", "读不到日志"}}));
  }
}

// The page's days reach the real actions (a page's integer is a signed one).
TEST_F(UsageCommands, ThePagesDaysReachTheScan) {
  PageReply reply = page.call("query_local_usage", {{"days", 7}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value()["days"], 7);
  EXPECT_EQ(reply.value()["source"], "local");

  reply = page.call("query_usage_meter", {{"days", 3}, {"balanceCny", 20}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  const json meter = reply.value();
  EXPECT_EQ(meter["days"], 3);
  EXPECT_EQ(meter["daily"].size(), 3u);
  // The home holds no logs, so the average is zero and even a balance of 20 gives no days left.
  EXPECT_EQ(meter["ready"], false);
  EXPECT_EQ(meter["pace"]["balance_cny"], 20.0);
  EXPECT_TRUE(meter["pace"]["days_left"].is_null());
  EXPECT_EQ(meter["sources"].size(), 5u);
}

// Dates may repeat, and the order given is the order stored, which decides the first and last
// reading of a date.
json trend_of(const std::vector<std::pair<std::string, double>>& snapshots) {
  json history = json::array();
  for (const auto& [date, usage] : snapshots) {
    history.push_back({{"date", date}, {"time", "10:00"}, {"total_usage", usage}, {"hard_limit", 5}});
  }
  return history;
}

TEST_F(UsageCommands, TheTrendIsTheDailyRiseOfTheCloudSpend) {
  // The command compares the history with the real current date, so the readings are placed
  // relative to it instead of at fixed dates.
  const std::string today = local_time_stamp().first;
  ASSERT_FALSE(today.empty());
  const std::string d1 = date_add_days(today, -1);
  // The oldest date counts from its own first reading; each later date from
  // the last reading of the date before; a fall counts as nothing.
  json history = trend_of({{d1, 100}, {d1, 150}, {today, 250}, {today, 300}});
  // Added last but five days old, so the rows must be sorted by date. Its 1000 becomes the base
  // for yesterday, whose last reading of 150 is a fall and counts as 0. Today rises from 150 to
  // 300, and 150 × 5,000 tokens make 750,000.
  history.push_back(json::array({date_add_days(today, -5), "09:00", 1000, -2}));  // a reading as an array
  write_history(json(history).dump(2));

  PageReply reply = page.call("get_usage_trend", {{"days", 14}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  const nlohmann::ordered_json want = {
      {"daily",
       {{{"date", date_add_days(today, -5)}, {"tokens", 0}},
        {{"date", d1}, {"tokens", 0}},
        {{"date", today}, {"tokens", 750000}}}},
      {"today_tokens", 750000},
      {"week_tokens", 750000},
      {"samples", 5}};
  // The reply text is parsed as ordered JSON because that comparison also checks the order of the
  // members.
  EXPECT_EQ(nlohmann::ordered_json::parse(reply.value_text), want);

  // Without the older reading yesterday is the oldest date and counts from its own first reading:
  // 150 - 100 = 50, or 250,000 tokens. The week is then 250,000 + 750,000.
  write_history(trend_of({{d1, 100}, {d1, 150}, {today, 250}, {today, 300}}).dump());
  reply = page.call("get_usage_trend");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value()["daily"],
            (json{{{"date", d1}, {"tokens", 250000}}, {{"date", today}, {"tokens", 750000}}}));
  EXPECT_EQ(reply.value()["week_tokens"], 1000000);

  // Days 0: no rows, while today's figure and the count stay.
  reply = page.call("get_usage_trend", {{"days", 0}});
  ASSERT_TRUE(reply.ok) << reply.value_text;
  // The week's figure sums the rows that are returned, so it drops to 0 with them.
  EXPECT_EQ(reply.value(), (json{{"daily", json::array()}, {"today_tokens", 750000}, {"week_tokens", 0},
                                 {"samples", 4}}));
}

TEST_F(UsageCommands, TheTrendShowsTheLatestDates) {
  std::vector<std::pair<std::string, double>> readings;
  // Each date has one reading, one higher than the day before, so every date after the first rises
  // by exactly 1.
  for (int i = 0; i < 20; ++i) readings.emplace_back(fmt::format("2024-01-{:02}", i + 1), i * 1.0);
  write_history(trend_of(readings).dump());
  const PageReply reply = page.call("get_usage_trend");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  const json trend = reply.value();
  // Without days the trend keeps the latest 14 dates, 7 to 20 January. The week is the last seven
  // rows, 7 × 5,000, even though those dates are long past, while today's figure needs a reading
  // of the current date.
  ASSERT_EQ(trend["daily"].size(), 14u);
  EXPECT_EQ(trend["daily"][0]["date"], "2024-01-07");
  EXPECT_EQ(trend["daily"][13]["date"], "2024-01-20");
  EXPECT_EQ(trend["daily"][13]["tokens"], 5000);  // one hundredth of a yuan a day
  EXPECT_EQ(trend["week_tokens"], 35000);
  EXPECT_EQ(trend["today_tokens"], 0);
  EXPECT_EQ(trend["samples"], 20);
}

TEST_F(UsageCommands, NoOrDamagedHistoryGivesAnEmptyTrend) {
  const json empty = {{"daily", json::array()}, {"today_tokens", 0}, {"week_tokens", 0}, {"samples", 0}};
  // The four cases are no file, JSON that is not an array, text cut off midway, and a reading
  // without its hard_limit. Each gives the same empty trend as an ok reply, and the incomplete
  // reading is not counted as a sample.
  for (const std::optional<std::string> text :
       {std::optional<std::string>(), std::optional<std::string>("{}"), std::optional<std::string>("[{\"date\":"),
        std::optional<std::string>(R"([{"date":"2025-01-01","time":"10:00","total_usage":1}])")}) {
    // Removing a file that is not there is no error, so the first round needs no special case.
    fs::remove(home.root() / ".kavio" / "usage-history.json");
    if (text) write_history(*text);
    const PageReply reply = page.call("get_usage_trend");
    ASSERT_TRUE(reply.ok) << reply.value_text;
    EXPECT_EQ(reply.value(), empty) << text.value_or("(no file)");
  }
  // A negative number of days is refused here, whereas inspect_usage_meter falls back to its
  // default.
  const PageReply bad = page.call("get_usage_trend", {{"days", -1}});
  EXPECT_FALSE(bad.ok);
}

}  // namespace
}  // namespace kavio
