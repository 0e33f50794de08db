// The cloud key's balance, its history and the spending per model, against a
// loopback server standing in for the maker's billing endpoints. Every request
// goes through the real curl; a wrapper records curl's command lines so that a
// test can see the key never was on one.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/commands.hpp"
#include "lib/clock.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "providers/device_key.hpp"
#include "testkit/http_server.hpp"
#include "host/fake_page.hpp"
#include "testkit/temp_home.hpp"
#include "usage/cloud_usage.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::HttpRequest;
using testkit::HttpResponse;
using testkit::slurp;

// Checks the conversion of a balance, the queries to the cloud, the local history of readings and
// the page commands built on them. Requests go to a loopback server in place of the HTTPS hosts,
// with the wall clock fixed and the temporary folder moved into the test home. A balance query
// reads the subscription, then the usage, and adds one reading to the history file if both replies
// are usable; a breakdown query records nothing. The command tests put a fake page in front of the
// same fixture, and many tests end by searching the home for the key.
const std::string kCloudKey = "sk-" + std::string(64, 'c');
const std::string kSubscription = "https://api.zeplon.cn/v1/dashboard/billing/subscription";
const std::string kUsage = "https://api.zeplon.cn/v1/dashboard/billing/usage";
const std::string kBreakdown = "https://api.zeplon.cn/v1/dashboard/billing/breakdown";
// The error for a reply that is JSON but has no numeric hard_limit_usd; the query and the page
// command must both give exactly this text.
const std::string kMissingLimit = "余额响应缺少 hard_limit_usd（Key 是否有效？）";
// 2025-03-07 06:30:00 UTC.
constexpr std::int64_t kNowSecs = 1741329000;

// What `date` prints for the test clock, as "DATE TIME".
std::string date_for(std::int64_t secs) {
  // The system's own date program does the conversion to local time, so the expected stamp holds
  // in whatever time zone the tests run and does not depend on the code under test.
  auto out = run_captured(Command("date", {"-d", "@" + std::to_string(secs), "+%Y-%m-%d %H:%M"}));
  EXPECT_TRUE(out && out->exit_code == 0);
  std::string text = out ? out->out : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The text has the fixed form YYYY-MM-DD HH:MM, which lets callers cut the date as the first 10
  // characters and the time from position 11.
  return text;
}

class CloudUsage : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Saved before it is overwritten; an empty optional means the variable was not set, and
    // TearDown then unsets it again.
    saved_tmpdir_ = env_raw("TMPDIR");
    fs::create_directories(home.root() / "tmp");
    // Request files left behind by a query would land in this folder, where expect_key_nowhere
    // looks for them.
    env_set("TMPDIR", (home.root() / "tmp").string());
    // The clock counts in milliseconds, hence the factor of 1000. The call hands back the clock it
    // replaces, which TearDown puts back.
    previous_clock_ = set_wall_clock([] { return kNowSecs * 1000; });
    home.route_https_to(server);
    // This must follow route_https_to, which provides the routed curl in bin_dir. Moving it aside
    // frees the name for the wrapper, which would otherwise overwrite the program it has to call.
    fs::rename(home.bin_dir() / "curl", home.bin_dir() / "curl-routed");
    // The wrapper adds its arguments to the log as one line and then replaces itself with the
    // routed curl, so output and exit code reach the caller unchanged.
    home.write_program("curl",
                       "printf '%s\\n' \"$*\" >> \"$HOME/curl-argv.log\"\n"
                       "exec \"$(dirname \"$0\")/curl-routed\" \"$@\"");
  }
  void TearDown() override {
    set_wall_clock(previous_clock_);
    if (saved_tmpdir_) env_set("TMPDIR", *saved_tmpdir_);
    else env_unset("TMPDIR");
  }

  void answer(const std::string& url, HttpResponse response) { server.route("GET", url, std::move(response)); }
  void answer_balance(const std::string& subscription, const std::string& usage) {
    answer(kSubscription, HttpResponse::json(subscription));
    answer(kUsage, HttpResponse::json(usage));
  }

  // A file that is missing or not JSON makes the parse throw, which fails the test.
  json history_file() const { return json::parse(slurp(usage_history_path())); }

  // No file of the home (the curl command lines included) and no leftover
  // request file holds the key; the device key file is the one place for it.
  void expect_key_nowhere() const {
    // An empty log would mean the wrapper never ran, and the search for the key on curl's command
    // lines would then prove nothing.
    EXPECT_FALSE(slurp(home.root() / "curl-argv.log").empty());
    for (const auto& e : fs::recursive_directory_iterator(home.root())) {
      if (!e.is_regular_file() || e.path() == device_json_path()) continue;
      EXPECT_EQ(slurp(e.path()).find(kCloudKey), std::string::npos) << e.path();
    }
    EXPECT_TRUE(fs::is_empty(home.root() / "tmp"));
  }

  testkit::LoopbackServer server;

 private:
  std::optional<std::string> saved_tmpdir_;
  WallClock previous_clock_;
};

TEST(CloudBalance, TokensTextAndCurrencyFromTheBalance) {
  struct Case {
    double balance;
    std::int64_t tokens;
    std::string text;
    double cny;
  };
  // One unit of balance is 500000 tokens, so 0.1 gives 50000. From 10000 tokens on the text counts
  // in units of ten thousand with one decimal: 123456 becomes 12.3. A balance of zero, below zero
  // or too small for one token gives the recharge text, but only the negative one has its cny
  // raised to 0. The count stops at the largest 64-bit value instead of overflowing, as 1e300
  // shows.
  const Case cases[] = {
      {0.1, 50000, "5.0 万 token", 0.1},
      {0.019998, 9999, "9999 token", 0.019998},
      {0.02, 10000, "1.0 万 token", 0.02},
      {0.246912, 123456, "12.3 万 token", 0.246912},
      {5, 2500000, "250.0 万 token", 5},
      {0.015625, 7813, "7813 token", 0.015625},  // 7812.5 tokens: halves go away from zero
      {0.0000009, 0, "余额不足，请充值", 0.0000009},  // 0.45 of a token is none
      {0, 0, "余额不足，请充值", 0},
      {-3.5, 0, "余额不足，请充值", 0},
      {1e300, std::numeric_limits<std::int64_t>::max(), "922337203685477.6 万 token", 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.balance);
    Balance b = balance_from_cny(c.balance);
    EXPECT_EQ(b.tokens, c.tokens);
    EXPECT_EQ(b.text, c.text);
    EXPECT_DOUBLE_EQ(b.cny, c.cny);
  }
  // Comparing the dumped text also fixes the order of the members.
  EXPECT_EQ(balance_json(balance_from_cny(0.1)).dump(), R"({"tokens":50000,"cny":0.1,"text":"5.0 万 token"})");
}

TEST_F(CloudUsage, BalanceIsReadWithTheKeyInAHeaderAndRecorded) {
  // The usage of 150 is recorded but not subtracted: hard_limit_usd alone makes the 50000 tokens.
  answer_balance(R"({"object":"billing_subscription","hard_limit_usd":0.1})", R"({"total_usage":150})");
  auto b = query_cloud_balance(kCloudKey);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(balance_json(*b).dump(), R"({"tokens":50000,"cny":0.1,"text":"5.0 万 token"})");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The order of the two requests matters, because a failed subscription request ends the query
  // before the usage is asked for.
  EXPECT_EQ(reqs[0].path, "/api.zeplon.cn/v1/dashboard/billing/subscription");
  EXPECT_EQ(reqs[1].path, "/api.zeplon.cn/v1/dashboard/billing/usage");
  // The range is fixed and wide, and does not follow the test clock, which stands in 2025.
  EXPECT_EQ(reqs[1].query, "start_date=2020-01-01&end_date=2030-01-01");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + kCloudKey);
  }

  const std::string stamp = date_for(kNowSecs);
  json expected = json::array({{{"date", stamp.substr(0, 10)}, {"time", stamp.substr(11)},
                                {"total_usage", 150.0}, {"hard_limit", 0.1}}});
  // json compares objects without regard to the order of their members, so the layout needs the
  // checks on the raw text below.
  EXPECT_EQ(history_file(), expected);
  // Pretty-printed with two spaces, members in their declared order.
  EXPECT_TRUE(slurp(usage_history_path()).starts_with("[\n  {\n    \"date\": \""));
  EXPECT_LT(slurp(usage_history_path()).find("\"time\""), slurp(usage_history_path()).find("\"total_usage\""));
  auto [date, time] = local_time_stamp();
  // The stamp comes from the same replaced clock as the recorded reading, so it must equal what
  // date printed.
  EXPECT_EQ(date + " " + time, stamp);
  expect_key_nowhere();
}

TEST_F(CloudUsage, RepliesOfEveryKind) {
  const std::string long_page = "<html>" + std::string(300, 'x') + "</html>";
  struct Case {
    std::string name;
    HttpResponse subscription;
    HttpResponse usage;
    std::expected<std::string, std::string> result;  // the Balance's text, or the error
    std::optional<json> snapshot;                      // {total_usage, hard_limit} recorded
  };
  // An overdrawn account is recorded with its real -1.25 although the Balance shows 0, and a usage
  // reply without a total counts as 0. The 401 case fails because its body has no limit. A reply
  // that is not JSON is quoted in the error, trimmed of outer white space and cut after 200
  // characters with an ellipsis. A malformed usage reply fails the whole query and records
  // nothing, even though the balance was readable.
  const Case cases[] = {
      {"empty balance", HttpResponse::json(R"({"hard_limit_usd":0})"), HttpResponse::json(R"({"total_usage":3})"),
       "余额不足，请充值", json{{"total_usage", 3.0}, {"hard_limit", 0.0}}},
      {"overdrawn", HttpResponse::json(R"({"hard_limit_usd":-1.25})"), HttpResponse::json(R"({"total_usage":3})"),
       "余额不足，请充值", json{{"total_usage", 3.0}, {"hard_limit", -1.25}}},
      {"integer balance, usage without total", HttpResponse::json(R"({"hard_limit_usd":5})"),
       HttpResponse::json(R"({"object":"list"})"), "250.0 万 token", json{{"total_usage", 0.0}, {"hard_limit", 5.0}}},
      {"401 with an error object", HttpResponse::json(R"({"error":{"message":"invalid api key"}})", 401),
       HttpResponse::json(R"({"error":{"message":"invalid api key"}})", 401), std::unexpected(kMissingLimit),
       std::nullopt},
      {"balance as a string", HttpResponse::json(R"({"hard_limit_usd":"12"})"),
       HttpResponse::json(R"({"total_usage":1})"), std::unexpected(kMissingLimit), std::nullopt},
      {"malformed balance", HttpResponse::text("  <html>502 Bad Gateway</html>\n", 502),
       HttpResponse::json(R"({"total_usage":1})"), std::unexpected("余额响应异常：<html>502 Bad Gateway</html>"),
       std::nullopt},
      {"long malformed balance", HttpResponse::text(long_page), HttpResponse::json(R"({"total_usage":1})"),
       std::unexpected("余额响应异常：" + long_page.substr(0, 200) + "…"), std::nullopt},
      {"malformed usage", HttpResponse::json(R"({"hard_limit_usd":1})"), HttpResponse::text(R"({"total_usage":)"),
       std::unexpected(std::string("用量响应异常：{\"total_usage\":")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Each case must start without a history, or the count of one reading and the check for no
    // file would see an earlier case's result.
    fs::remove(usage_history_path(), ec);
    answer(kSubscription, c.subscription);
    answer(kUsage, c.usage);
    auto b = query_cloud_balance(kCloudKey);
    if (c.result) {
      ASSERT_TRUE(b) << b.error();
      EXPECT_EQ(b->text, *c.result);
      // The overdrawn case arrives here as 0 and not as -1.25; the raw value is found only in the
      // history.
      EXPECT_GE(b->cny, 0);
    } else {
      ASSERT_FALSE(b);
      EXPECT_EQ(b.error(), c.result.error());
    }
    if (c.snapshot) {
      json h = history_file();
      ASSERT_EQ(h.size(), 1u);
      EXPECT_EQ(h[0]["total_usage"], (*c.snapshot)["total_usage"]);
      EXPECT_EQ(h[0]["hard_limit"], (*c.snapshot)["hard_limit"]);
    } else {
      // A failed query must not even create the history file.
      EXPECT_FALSE(fs::exists(usage_history_path()));
    }
  }
  expect_key_nowhere();
}

TEST_F(CloudUsage, CurlFailuresComeBackAsCurlsOwnText) {
  // The cloud holds the reply past the 8-second limit.
  HttpResponse slow = HttpResponse::json(R"({"hard_limit_usd":1})");
  // Half a second beyond the limit, so that curl gives up before the reply comes.
  slow.delay = 8500ms;
  answer(kSubscription, slow);
  auto b = query_cloud_balance(kCloudKey);
  ASSERT_FALSE(b);
  // 28 is curl's exit code for a timeout; its own message follows the code.
  EXPECT_TRUE(b.error().starts_with("curl 退出码 28：curl: (28)")) << b.error();
  EXPECT_EQ(server.requests().size(), 1u);  // the usage is not asked for after a failure

  // Nobody listening.
  server.stop();
  auto refused = query_cloud_balance(kCloudKey);
  ASSERT_FALSE(refused);
  // 7 is curl's exit code for a failed connection.
  EXPECT_TRUE(refused.error().starts_with("curl 退出码 7：")) << refused.error();
  auto breakdown = query_usage_breakdown(kCloudKey, 7);
  ASSERT_FALSE(breakdown);
  EXPECT_TRUE(breakdown.error().starts_with("curl 退出码 7：")) << breakdown.error();

  EXPECT_FALSE(fs::exists(usage_history_path()));
  // These texts can be shown to the user, so the key must not slip in through a quoted command or
  // header.
  for (const auto& e : {b.error(), refused.error(), breakdown.error()}) EXPECT_EQ(e.find(kCloudKey), std::string::npos);
  expect_key_nowhere();
}

TEST_F(CloudUsage, HistoryKeepsTheNewest2000) {
  json old = json::array();
  // total_usage numbers the readings from 0 to 1999, so the checks below can tell which ones were
  // kept.
  for (int i = 0; i < 2000; ++i) old.push_back({{"date", "2024-01-01"}, {"time", "00:00"}, {"total_usage", i}, {"hard_limit", 1}});
  // The stream does not create folders, and no query has run yet that could have made this one.
  fs::create_directories(usage_history_path().parent_path());
  { std::ofstream(usage_history_path()) << old.dump(); }
  ASSERT_EQ(load_usage_history().size(), 2000u);

  answer_balance(R"({"hard_limit_usd":2})", R"({"total_usage":9999})");
  ASSERT_TRUE(query_cloud_balance(kCloudKey));
  auto h = load_usage_history();
  ASSERT_EQ(h.size(), 2000u);
  // The new reading makes 2001, so number 0 is dropped: number 1 moves to the front, number 1999
  // to index 1998, and the new one comes last.
  EXPECT_EQ(h.front().total_usage, 1);  // the oldest one went
  EXPECT_EQ(h[1998].total_usage, 1999);
  EXPECT_EQ(h.back().total_usage, 9999);
  EXPECT_EQ(h.back().hard_limit, 2);
}

TEST_F(CloudUsage, HistoryFileForms) {
  struct Case {
    std::string name;
    std::string content;
    std::size_t readings;
  };
  // A reading may be an object or an array of date, time, total usage and hard limit in that
  // order. A count of 0 stands both for a valid empty list and for content that cannot be used, so
  // callers of load_usage_history cannot tell the two apart.
  const Case cases[] = {
      {"objects", R"([{"date":"2025-01-01","time":"08:00","total_usage":100,"hard_limit":1.5}])", 1},
      {"arrays of the four values", R"([["2025-01-01","08:00",100,1.5],["2025-01-02","09:00",150.5,1]])", 2},
      {"trailing white space", "[]\n\n  ", 0},
      {"an object", "{}", 0},
      {"cut short", R"([{"date":"2025-01-01","time":"08:00","total_us)", 0},
      {"a member missing", R"([{"date":"2025-01-01","time":"08:00","total_usage":100}])", 0},
      {"a value of the wrong kind", R"([{"date":"2025-01-01","time":"08:00","total_usage":"1","hard_limit":1}])", 0},
      {"trailing text", R"([] x)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.write_file(".kavio/usage-history.json", c.content);
    auto h = load_usage_history();
    EXPECT_EQ(h.size(), c.readings);
  }
  // The array form is loaded once more to check that each position ends up in the right member,
  // which the counts above do not show.
  home.write_file(".kavio/usage-history.json", cases[1].content);
  auto h = load_usage_history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].date, "2025-01-02");
  EXPECT_EQ(h[1].time, "09:00");
  EXPECT_EQ(h[1].total_usage, 150.5);
  EXPECT_EQ(h[1].hard_limit, 1);
  fs::remove(usage_history_path());
  // A missing file is an empty history, not an error.
  EXPECT_TRUE(load_usage_history().empty());
}

TEST_F(CloudUsage, DamagedHistoryStartsAgainAndIsKeptAside) {
  // The list is cut after a comma, so it does not parse, although its first reading is whole.
  const std::string damaged = R"([{"date":"2025-01-01","time":"08:00","total_usage":100,"hard_limit":1.5},)";
  home.write_file(".kavio/usage-history.json", damaged);
  answer_balance(R"({"hard_limit_usd":1})", R"({"total_usage":7})");
  ASSERT_TRUE(query_cloud_balance(kCloudKey));
  // Only the new reading is there; the whole one in the damaged text is not rescued into the new
  // list.
  EXPECT_EQ(history_file().size(), 1u);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(usage_history_path().parent_path())) {
    // Only the start of the name is compared, since what follows the dash is not fixed here.
    if (e.path().filename().string().starts_with("usage-history.json.broken-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), damaged);
}

TEST_F(CloudUsage, OverlappingQueriesLoseNoReading) {
  answer_balance(R"({"hard_limit_usd":1})", R"({"total_usage":7})");
  constexpr int kQueries = 8;
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < kQueries; ++i) {
    // The async policy gives each query a thread of its own; a deferred run would wait for get()
    // and the queries would go one after another without ever overlapping.
    runs.push_back(std::async(std::launch::async, [] { return query_cloud_balance(kCloudKey).has_value(); }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
  // Adding a reading means loading the list, extending it and writing it back. Were two queries to
  // do so at once, both could start from the same list and the later write would lose the other's
  // reading.
  EXPECT_EQ(load_usage_history().size(), static_cast<std::size_t>(kQueries));
  for (const auto& e : fs::directory_iterator(usage_history_path().parent_path())) {
    std::string name = e.path().filename().string();
    // The lock file may stay, but no half-written or set-aside copy of the history may be left.
    EXPECT_TRUE(name == "usage-history.json" || name == "usage-history.json.lock") << name;
  }
  expect_key_nowhere();
}

TEST_F(CloudUsage, BreakdownKeepsWellFormedItemsInOrder) {
  struct Case {
    std::string name;
    std::int64_t days;
    std::string reply;
    std::string expected;  // the reply as the page gets it
  };
  // An item needs a model and a numeric cny to be kept, so the price given as text and the item
  // without a model are dropped. A count that is missing, negative or fractional becomes 0 and
  // does not cost the item its place. JSON without an items array, an error object included, gives
  // an empty list and no error. The days go to the server and back to the page unchanged, even 0
  // and -3.
  const Case cases[] = {
      {"mixed items", 7,
       R"({"items":[{"model":"m1","cny":1.5,"count":3},{"model":"m2","cny":"2"},{"cny":4,"count":1}]})",
       R"({"days":7,"items":[{"model":"m1","cny":1.5,"count":3}]})"},
      {"counts that are no count", 30,
       R"({"items":[{"model":"a","cny":2,"count":-1},{"model":"b","cny":0.25,"count":2.5},{"model":"c","cny":1}]})",
       R"({"days":30,"items":[{"model":"a","cny":2.0,"count":0},{"model":"b","cny":0.25,"count":0},{"model":"c","cny":1.0,"count":0}]})"},
      {"an error object", 7, R"({"error":{"message":"invalid api key"}})", R"({"days":7,"items":[]})"},
      {"items not an array", 0, R"({"items":{"model":"x"}})", R"({"days":0,"items":[]})"},
      {"negative days", -3, R"([1,2])", R"({"days":-3,"items":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(kBreakdown, HttpResponse::json(c.reply));
    auto b = query_usage_breakdown(kCloudKey, c.days);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(usage_breakdown_json(*b).dump(), c.expected);
    auto last = server.requests().back();
    EXPECT_EQ(last.query, "days=" + std::to_string(c.days));
    EXPECT_EQ(last.headers.at("authorization"), "Bearer " + kCloudKey);
  }
  answer(kBreakdown, HttpResponse::text("Service Unavailable", 503));
  auto bad = query_usage_breakdown(kCloudKey, 7);
  ASSERT_FALSE(bad);
  // Text that is not JSON is an error, unlike the JSON error object above, which passes as an
  // empty breakdown.
  EXPECT_EQ(bad.error(), "用量明细响应异常：Service Unavailable");
  EXPECT_FALSE(fs::exists(usage_history_path()));
  expect_key_nowhere();
}

// ---- through the page's commands

class CloudUsageCommands : public CloudUsage {
 protected:
  void SetUp() override {
    // The base must run first: it sets up the routing, the clock and the curl wrapper that the
    // wired commands will use.
    CloudUsage::SetUp();
    wire_cloud_usage();
  }

  testkit::FakePage page{std::chrono::seconds(30)};
};

TEST_F(CloudUsageCommands, QueryBalanceRepliesWithTheBalanceOrRejects) {
  answer_balance(R"({"hard_limit_usd":0.1})", R"({"total_usage":1})");
  PageReply ok = page.call("query_balance", {{"apiKey", kCloudKey}});
  ASSERT_TRUE(ok.ok) << ok.value_text;
  // value_text is the reply as raw text, so the order of the members is checked too.
  EXPECT_EQ(ok.value_text, R"({"tokens":50000,"cny":0.1,"text":"5.0 万 token"})");

  // A second answer for the same address replaces the first; the usage reply stays as it was.
  answer(kSubscription, HttpResponse::json(R"({"error":{"message":"bad key"}})", 401));
  PageReply denied = page.call("query_balance", {{"apiKey", kCloudKey}});
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.value(), kMissingLimit);

  PageReply missing = page.call("query_balance", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "command query_balance missing required key apiKey");
  // The key must be text; a number is rejected and not converted.
  PageReply mistyped = page.call("query_balance", {{"apiKey", 5}});
  EXPECT_FALSE(mistyped.ok);
  expect_key_nowhere();
}

TEST_F(CloudUsageCommands, QueryUsageBreakdownEchoesDays) {
  answer(kBreakdown, HttpResponse::json(R"({"items":[{"model":"deepseek-v4-flash","cny":0.5,"count":12}]})"));
  PageReply ok = page.call("query_usage_breakdown", {{"apiKey", kCloudKey}, {"days", 14}});
  ASSERT_TRUE(ok.ok) << ok.value_text;
  EXPECT_EQ(ok.value_text, R"({"days":14,"items":[{"model":"deepseek-v4-flash","cny":0.5,"count":12}]})");

  // A fraction, a text and 2^64-1, which is too large for a signed 64-bit count, are all rejected.
  for (json days : {json(1.5), json("7"), json(18446744073709551615ull)}) {
    PageReply bad = page.call("query_usage_breakdown", {{"apiKey", kCloudKey}, {"days", days}});
    EXPECT_FALSE(bad.ok) << days;
  }
  // Still only the request of the accepted call: the bad values were refused before anything was
  // sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- the device key's status reaches the cloud through the usage module

TEST_F(CloudUsageCommands, DeviceKeyStatusReadsAndRecordsTheBalance) {
  // A stored key of the right form is used as it is.
  fs::create_directories(device_json_path().parent_path());
  { std::ofstream(device_json_path()) << json{{"key", kCloudKey}}.dump(); }
  fs::permissions(device_json_path(), fs::perms::owner_read | fs::perms::owner_write);

  // An empty balance is asked for twice; both readings are recorded.
  answer_balance(R"({"hard_limit_usd":0})", R"({"total_usage":1})");
  auto status = device_key_status();
  ASSERT_TRUE(status) << status.error();
  // No new key was made in place of the stored one.
  EXPECT_EQ(status->key, kCloudKey);
  EXPECT_EQ(status->recharge_url, "https://zeplon.cn/recharge?key=" + kCloudKey);
  ASSERT_TRUE(status->balance);
  EXPECT_FALSE(status->charged);
  // Two balance queries of two requests each, the subscription and the usage.
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(load_usage_history().size(), 2u);

  // The start-up warm-up: one reading when the balance is there.
  answer_balance(R"({"hard_limit_usd":3})", R"({"total_usage":2})");
  prefetch_device_key_status();
  // A balance above zero is not asked for again, so the warm-up adds one query, two requests on
  // top of the four, and one reading.
  EXPECT_EQ(server.requests().size(), 6u);
  EXPECT_EQ(load_usage_history().size(), 3u);
}

}  // namespace
}  // namespace kavio
