// Local usage from the tools' own session logs: the dates, the price table,
// what the scan counts (each reply once, however many lines Claude Code writes
// for it), what it passes over, the line cap, large files read in stretches on
// several threads, the tips, and the action through the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"
#include "usage/usage_local.hpp"
#include "usage_local_corpus.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace usage_local_corpus;

constexpr const char* kToday = "2025-03-10";

class UsageScanTest : public testkit::HomeTest {
 protected:
  fs::path projects() const { return home.root() / ".claude" / "projects"; }
  fs::path sessions() const { return home.root() / ".codex" / "sessions"; }
  fs::path claude_file(const std::string& name, const std::string& content) const {
    return home.write_file(fs::path(".claude") / "projects" / "-home-dev-app" / name, content);
  }
  fs::path codex_file(const std::string& name, const std::string& content) const {
    return home.write_file(fs::path(".codex") / "sessions" / "2025" / "03" / "10" / name, content);
  }
};

Reply reply(std::uint64_t input, std::uint64_t output, std::uint64_t cache_read = 0, std::uint64_t cache_write = 0) {
  Reply r;
  r.input = input;
  r.output = output;
  r.cache_read = cache_read;
  r.cache_write = cache_write;
  return r;
}

Reply with_ids(Reply r, const std::string& message, const std::string& request) {
  r.message_id = message;
  r.request_id = request;
  return r;
}

void expect_counters(const UsageCounters& got, std::uint64_t input, std::uint64_t output, std::uint64_t cache_read,
                     std::uint64_t cache_write, std::uint64_t calls, const std::string& what) {
  EXPECT_EQ(got.input, input) << what;
  EXPECT_EQ(got.output, output) << what;
  EXPECT_EQ(got.cache_read, cache_read) << what;
  EXPECT_EQ(got.cache_write, cache_write) << what;
  EXPECT_EQ(got.calls, calls) << what;
}

// ---- dates

TEST(UsageDates, DateTexts) {
  struct Case {
    std::string date;
    std::int64_t days;
    std::string want;
  };
  const Case cases[] = {
      {"2025-03-10", -10, "2025-02-28"},
      {"2024-02-28", 1, "2024-02-29"},
      {"2024-12-31", 1, "2025-01-01"},
      {"2025-03-10T09:00:00Z", 1, "2025-03-11"},  // only the first ten bytes count
      {"20xx-03-10", 0, "0001-03-10"},            // a part that does not parse counts as 1
      {"2025-03-1", 5, "2025-03-1"},              // shorter than ten bytes: unchanged
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(date_add_days(c.date, c.days), c.want) << c.date << " " << c.days;
}

TEST(UsageDates, TimestampsBecomeLocalDates) {
  struct Case {
    std::string stamp;
    std::int64_t offset;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"2025-03-10T23:30:00Z", 0, "2025-03-10"},
      {"2025-03-10T23:30:00Z", 3600, "2025-03-11"},
      {"2025-03-10T00:30:00.123Z", -3600, "2025-03-09"},
      {"2025-03-10 23:30:00.5+08:00", 0, "2025-03-10"},  // a blank separator; the zone suffix is ignored
      {"2025-03-10T23:30", 0, std::nullopt},              // too short
      {"2025/03/10T23:30:00", 0, std::nullopt},
      {"2025-03-10X23:30:00", 0, std::nullopt},
      {"2025-03-1aT23:30:00", 0, std::nullopt},
      {"2025-03-10T2x:30:00", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_date_of_timestamp(c.stamp, c.offset), c.want) << c.stamp << " at " << c.offset;
  }
}

TEST(UsageDates, TodayFollowsTheZone) {
  EXPECT_EQ(today_local_date(fixed_clock(0)), kToday);
  EXPECT_EQ(today_local_date(fixed_clock(13 * 3600)), "2025-03-11");
  EXPECT_EQ(today_local_date(fixed_clock(-13 * 3600)), "2025-03-09");
}

TEST(UsageDates, TheOffsetIsTheLocalZones) {
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TZ", "XST-8", 1);
  ::tzset();
  EXPECT_EQ(local_utc_offset(), 8 * 3600);
  ::setenv("TZ", "YST+5", 1);
  ::tzset();
  EXPECT_EQ(local_utc_offset(), -5 * 3600);
  if (before) {
    ::setenv("TZ", before->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// ---- prices

TEST(UsagePrices, FirstMatchingRowWins) {
  struct Case {
    std::string model;
    double input;
    double output;
  };
  const Case cases[] = {
      {"claude-opus-4-1-20250805", 108, 540},
      {"Claude-Sonnet-4-5", 21.6, 108},
      {"fable-2", 21.6, 108},
      {"claude-haiku-4-5", 5.8, 28.8},
      {"deepseek-chat", 2, 8},
      {"deepseek-gpt-distill", 2, 8},  // deepseek's row comes before gpt's
      {"gpt-5-codex", 30, 120},
      {"codex", 30, 120},
      {"o1-preview", 30, 120},  // row 5, before any gpt row
      {"o3-mini", 30, 120},
      {"GPT-4o-mini", 18, 72},  // lower-cased first
      {"gpt-3.5-turbo", 18, 72},
      {"gemini-2.5-pro", 5, 20},
      {"qwen3-coder-plus", 4, 12},
      {"glm-4.6", 4, 12},
      {"kimi-k2", 4, 12},
      {"moonshot-v1-8k", 4, 12},
      {"grok-4", 20, 100},
      {"MiniMax-M2", 3, 12},
      {"mistral-large", 15, 60},
      {"", 15, 60},
  };
  for (const auto& c : cases) {
    const ModelPrice price = model_price_cny(c.model);
    EXPECT_DOUBLE_EQ(price.input, c.input) << c.model;
    EXPECT_DOUBLE_EQ(price.output, c.output) << c.model;
  }
}

TEST(UsagePrices, CacheWritesCostMoreAndReadsLess) {
  const std::string opus = "claude-opus-4-1";
  EXPECT_NEAR(usage_cost_cny(opus, UsageCounters{.input = 1'000'000}), 108, 1e-9);
  EXPECT_NEAR(usage_cost_cny(opus, UsageCounters{.cache_write = 1'000'000}), 135, 1e-9);
  EXPECT_NEAR(usage_cost_cny(opus, UsageCounters{.cache_read = 1'000'000}), 10.8, 1e-9);
  EXPECT_NEAR(usage_cost_cny(opus, UsageCounters{.output = 1'000'000}), 540, 1e-9);
  EXPECT_NEAR(usage_cost_cny(opus, UsageCounters{.input = 1, .cache_read = 2, .cache_write = 3, .output = 4, .calls = 9}),
              (108 + 2 * 10.8 + 3 * 135 + 4 * 540) / 1e6, 1e-12);
  EXPECT_DOUBLE_EQ(round_cents(1.005 + 1e-9), 1.01);
  EXPECT_DOUBLE_EQ(round_cents(-2.345001), -2.35);
}

// ---- the scan

TEST_F(UsageScanTest, NoLogsGiveNothing) {
  const UsageScan scan = scan_session_logs(30, fixed_clock());
  EXPECT_TRUE(scan.buckets.empty());
  EXPECT_EQ(scan.lines, 0u);
  EXPECT_EQ(scan.claude_files, 0u);
  EXPECT_EQ(scan.codex_files, 0u);

  const LocalUsage usage = local_usage_summary(30, false);
  EXPECT_TRUE(usage.items.empty());
  EXPECT_EQ(usage.total_cny, 0);
  EXPECT_EQ(usage.total_calls, 0u);
  EXPECT_TRUE(usage.tips.empty());
  EXPECT_EQ(usage.source, "local");
}

// Claude Code writes one line per content block of a reply, each with the
// reply's message id, request id and usage; a resumed session copies earlier
// replies into its new file. Each (message id, request id) counts once.
TEST_F(UsageScanTest, ARepliesLinesCountOnce) {
  const Reply a = with_ids(reply(10, 100, 1000, 50), "msg_01A", "req_01A");
  const Reply b = with_ids(reply(20, 200, 2000, 0), "msg_01B", "req_01B");
  const Reply other_request = with_ids(reply(1, 1), "msg_01A", "req_09Z");
  const Reply no_ids = reply(5, 5);
  Reply message_id_only = reply(2, 0);
  message_id_only.message_id = "msg_01M";
  const Reply c = with_ids(reply(3, 30, 300, 3), "msg_01C", "req_01C");
  claude_file("s1.jsonl", lines({claude_line(a), claude_line(a), claude_line(a), claude_line(b), claude_line(b),
                                 claude_line(other_request), claude_line(no_ids), claude_line(no_ids),
                                 claude_line(message_id_only), claude_line(message_id_only)}));
  claude_file("s2.jsonl", lines({claude_line(a), claude_line(c)}));

  const UsageScan scan = scan_session_logs(7, fixed_clock());
  EXPECT_EQ(scan.lines, 12u);
  EXPECT_EQ(scan.claude_files, 2u);
  ASSERT_EQ(scan.buckets.size(), 1u);
  expect_counters(bucket(scan, kToday, "claude", a.model, a.cwd), 10 + 20 + 1 + 5 + 5 + 2 + 2 + 3,
                  100 + 200 + 1 + 5 + 5 + 30, 1000 + 2000 + 300, 50 + 3, 8, "each reply once");
}

// A streamed session and its resumed copy as Claude Code writes them
// (fixtures/streamed_replies). Each reply counts once, by its record with the
// most output tokens, wherever that record sits; counted by hand:
//
//   reply  model   records (output tokens, in file order)            kept  input  cache w  cache r
//   R1     sonnet  session 1, 812, 812, 812; resumed 1, 812, 812, 812  812      4     1520    18211
//   R2     sonnet  session 240, 1, 240; resumed 1                     240      6      310    19731
//   R3     opus    session 1, 37; resumed 1, 1534                    1534      3        0    20041
//   R4     sonnet  resumed 95, 1                                       95      5      120    21000
//   -      sonnet  two records without a message id, each counted     2x50   2x10        0        0
//   and a "<synthetic>" reply with no usage, which counts nothing.
//
//   sonnet: input 35, cache write 1950, cache read 58942, output 1247, 5 calls
//     yuan 35/1e6*21.6 + 1950/1e6*21.6*1.25 + 58942/1e6*2.16 + 1247/1e6*108 = 0.31539672 -> 0.32
//   opus: input 3, cache read 20041, output 1534, 1 call
//     yuan 3/1e6*108 + 20041/1e6*10.8 + 1534/1e6*540 = 1.0451268 -> 1.05
TEST_F(UsageScanTest, AStreamedReplyCountsAtItsFinalSizeWhereverItsRecordsAre) {
  const fs::path fixtures = fs::path(KAVIO_SOURCE_DIR) / "tests" / "usage" / "fixtures" / "streamed_replies";
  // Both walk orders: the resumed copy read after the session or before it.
  const std::pair<std::string, std::string> layouts[] = {{"a.jsonl", "b.jsonl"}, {"b.jsonl", "a.jsonl"}};
  for (const auto& [session, resumed] : layouts) {
    fs::remove_all(projects());
    const fs::path folder = projects() / "-home-dev-work-shop";
    fs::create_directories(folder);
    fs::copy_file(fixtures / "session.jsonl", folder / session);
    fs::copy_file(fixtures / "resumed.jsonl", folder / resumed);

    const UsageScan scan = scan_session_logs(7, fixed_clock());
    const std::string what = "session in " + session;
    EXPECT_EQ(scan.lines, 27u) << what;
    EXPECT_EQ(scan.claude_files, 2u) << what;
    ASSERT_EQ(scan.buckets.size(), 2u) << what;
    const std::string project = "/home/dev/work/shop";
    expect_counters(bucket(scan, kToday, "claude", "claude-sonnet-4-5-20250929", project), 35, 1247, 58942, 1950, 5,
                    what + ": sonnet");
    expect_counters(bucket(scan, kToday, "claude", "claude-opus-4-1-20250805", project), 3, 1534, 20041, 0, 1,
                    what + ": opus");

    const std::vector<LocalUsageItem> items = summarise_usage_by_model(scan);
    ASSERT_EQ(items.size(), 2u) << what;
    EXPECT_EQ(items[0].model, "claude-opus-4-1-20250805") << what;
    EXPECT_DOUBLE_EQ(items[0].cny, 1.05) << what;
    EXPECT_EQ(items[0].input_tokens, 3u + 20041u) << what;
    EXPECT_EQ(items[0].output_tokens, 1534u) << what;
    EXPECT_EQ(items[1].model, "claude-sonnet-4-5-20250929") << what;
    EXPECT_DOUBLE_EQ(items[1].cny, 0.32) << what;
    EXPECT_EQ(items[1].count, 5u) << what;
    EXPECT_EQ(items[1].input_tokens, 35u + 1950u + 58942u) << what;
    EXPECT_EQ(items[1].output_tokens, 1247u) << what;
  }
}

// Replies streamed over many files read on several threads, one of them large
// enough to be read in stretches, their records in every order: the totals are
// those of reading the files one after the other and keeping each reply's
// largest record, the first one in walk order among equals. The expected
// buckets are worked out here from the records as written.
TEST_F(UsageScanTest, RepliesSpreadOverManyFilesKeepTheirLargestRecord) {
  struct Record {
    int reply = -1;  // -1: no message id, counted as a line
    Reply line;
  };
  constexpr int kFiles = 48;
  // Enough replies that they merge on more than one thread.
  constexpr int kReplies = 9000;
  std::mt19937 random(56);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const std::string models[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805"};
  std::vector<std::vector<Record>> files(kFiles);
  for (int r = 0; r < kReplies; ++r) {
    Reply base = with_ids(reply(static_cast<std::uint64_t>(pick(1, 9)), 0, static_cast<std::uint64_t>(pick(0, 30000)),
                                static_cast<std::uint64_t>(pick(0, 2000))),
                          fmt::format("msg_01{:04}", r), fmt::format("req_011C{:04}", r));
    base.model = models[static_cast<std::size_t>(r % 2)];
    base.stamp = fmt::format("2025-03-{:02}T{:02}:00:00.000Z", pick(8, 10), pick(0, 11));
    // A partial record or two, the blocks with the final count, and now and
    // then a final count that another record equals in another folder.
    const std::uint64_t final_output = static_cast<std::uint64_t>(pick(2, 4000));
    const int records = pick(1, 6);
    for (int i = 0; i < records; ++i) {
      Reply line = base;
      line.output = i < records / 3 ? static_cast<std::uint64_t>(pick(1, 2)) : final_output;
      line.cwd = fmt::format("/w/p{}", pick(0, 3));
      files[static_cast<std::size_t>(pick(0, kFiles - 1))].push_back({r, line});
    }
  }
  for (int i = 0; i < 200; ++i) {
    Reply line = reply(static_cast<std::uint64_t>(pick(1, 50)), static_cast<std::uint64_t>(pick(1, 50)));
    line.cwd = fmt::format("/w/p{}", pick(0, 3));
    files[static_cast<std::size_t>(pick(0, kFiles - 1))].push_back({-1, line});
  }
  for (auto& records : files) std::shuffle(records.begin(), records.end(), random);

  // Walk order is name order: f00 .. f47. In f07 other lines come before each
  // of its first records, so its records fall into several stretches.
  const std::string filler = quoting_user_line("2025-03-10T08:00:00Z");
  std::map<std::tuple<std::string, std::string, std::string>, UsageCounters> want_buckets;
  std::map<int, std::pair<std::uint64_t, Reply>> kept;  // reply -> (output, record), the first largest in walk order
  for (int f = 0; f < kFiles; ++f) {
    std::string text;
    int spread = 36;
    for (const auto& record : files[static_cast<std::size_t>(f)]) {
      if (f == 7 && spread-- > 0) {
        const std::size_t target = text.size() + 256 * 1024;
        while (text.size() < target) text += filler + "\n";
      }
      text += claude_line(record.line) + "\n";
      if (record.reply < 0) {
        const Reply& l = record.line;
        want_buckets[{l.stamp.substr(0, 10), l.model, l.cwd}] += {l.input, l.cache_read, l.cache_write, l.output,
                                                                   1};
      } else {
        auto it = kept.find(record.reply);
        if (it == kept.end() || record.line.output > it->second.first) {
          kept[record.reply] = {record.line.output, record.line};
        }
      }
    }
    claude_file(fmt::format("f{:02}.jsonl", f), text);
  }
  for (const auto& [r, chosen] : kept) {
    const Reply& l = chosen.second;
    want_buckets[{l.stamp.substr(0, 10), l.model, l.cwd}] += {l.input, l.cache_read, l.cache_write, l.output, 1};
  }
  std::map<UsageKey, UsageCounters> want_scan;
  for (const auto& [key, counters] : want_buckets) {
    want_scan[UsageKey{std::get<0>(key), "claude", std::get<1>(key), std::get<2>(key)}] = counters;
  }
  ASSERT_GT(fs::file_size(projects() / "-home-dev-app" / "f07.jsonl"), 8u * 1024 * 1024);

  for (int run = 0; run < 3; ++run) {
    const UsageScan scan = scan_session_logs(7, fixed_clock());
    EXPECT_EQ(scan.claude_files, static_cast<std::uint64_t>(kFiles));
    EXPECT_EQ(scan.buckets, want_scan) << "run " << run;
  }
}

// Many files on several threads, a large one read in stretches: a reply whose
// records are alike in several files is booked where the walk (name order)
// meets it first.
TEST_F(UsageScanTest, RepliesInSeveralFilesCountWhereTheWalkMeetsThemFirst) {
  std::vector<Reply> shared;
  for (int i = 0; i < 5; ++i) shared.push_back(with_ids(reply(100, 10), fmt::format("msg_S{}", i), "req_S"));
  auto in_folder = [](Reply r, const std::string& cwd) {
    r.cwd = cwd;
    return r;
  };
  // f00 is large: its copies of the shared replies sit in its last stretch.
  {
    std::string big;
    const std::string filler = quoting_user_line("2025-03-10T08:00:00Z");
    while (big.size() < 9 * 1024 * 1024) big += filler + "\n";
    for (const auto& r : shared) big += claude_line(in_folder(r, "/w/f00")) + "\n";
    claude_file("f00.jsonl", big);
  }
  for (int f = 1; f < 40; ++f) {
    const std::string cwd = fmt::format("/w/f{:02}", f);
    std::vector<std::string> each;
    for (const auto& r : shared) each.push_back(claude_line(in_folder(r, cwd)));
    each.push_back(claude_line(in_folder(with_ids(reply(1, 1), fmt::format("msg_U{}", f), "req_U"), cwd)));
    claude_file(fmt::format("f{:02}.jsonl", f), lines(each));
  }

  const UsageScan first = scan_session_logs(7, fixed_clock());
  const std::string model = shared[0].model;
  expect_counters(bucket(first, kToday, "claude", model, "/w/f00"), 500, 50, 0, 0, 5, "the first file in the walk");
  for (int f = 1; f < 40; ++f) {
    expect_counters(bucket(first, kToday, "claude", model, fmt::format("/w/f{:02}", f)), 1, 1, 0, 0, 1,
                    fmt::format("file {}", f));
  }
  EXPECT_EQ(first.claude_files, 40u);
  for (int run = 0; run < 3; ++run) {
    const UsageScan again = scan_session_logs(7, fixed_clock());
    EXPECT_EQ(again.buckets, first.buckets);
    EXPECT_EQ(again.lines, first.lines);
  }
}

// Lines that count toward the line total but book nothing, lines that are no
// lines at all, and entries the walk passes over.
TEST_F(UsageScanTest, WhatTheScanPassesOver) {
  Reply synthetic = reply(7, 7);
  synthetic.model = "<synthetic>";
  Reply old = reply(50, 50);
  old.stamp = "2025-03-01T09:00:00Z";  // before the window's first day
  nlohmann::json no_stamp = nlohmann::json::parse(claude_line(reply(60, 60)));
  no_stamp.erase("timestamp");
  nlohmann::json odd_counts = nlohmann::json::parse(claude_line(reply(0, 0)));
  odd_counts["message"]["usage"] = {{"input_tokens", 1.5},
                                    {"output_tokens", -3},
                                    {"cache_read_input_tokens", "12"},
                                    {"cache_creation_input_tokens", 4}};
  const std::string cut = claude_line(reply(70, 70));
  const std::string twice_named =
      R"({"type":"user","timestamp":"2025-03-10T08:00:00Z","message":{"model":"m-dup","usage":{"input_tokens":9}},"type":"assistant"})";
  // Replies laid out unlike Claude Code's own: `type` first with a long member
  // after it, and the usage followed by a long member.
  nlohmann::json type_first = nlohmann::json::parse(claude_line(reply(4, 4)));
  type_first.erase("type");
  type_first["zz_note"] = std::string(600, 'x');
  nlohmann::json usage_early = nlohmann::json::parse(claude_line(reply(8, 8)));
  usage_early["message"]["zz_note"] = std::string(3000, 'y');
  std::string quoting_not_utf8 = quoting_user_line("2025-03-10T08:00:00Z");
  quoting_not_utf8.insert(quoting_not_utf8.find("input_tokens"), "\xc3(");

  claude_file("s.jsonl", lines({
                             claude_line(reply(1, 1)),                    // counted
                             claude_line(synthetic),                      // a line, nothing booked
                             claude_line(reply(0, 0)),                    // a line, nothing booked
                             quoting_user_line("2025-03-10T08:00:00Z"),   // a line, nothing booked
                             "\xff\xfe" + claude_line(reply(80, 80)),     // not UTF-8: no line
                             quoting_not_utf8,                            // not UTF-8: no line
                             "plain text \xe2\x82",                       // not UTF-8: no line
                             cut.substr(0, cut.size() - 20) + "\xf0\x9f",  // cut off, not UTF-8: no line
                             "   \t ",                                    // blank: no line
                             "",                                          // empty: no line
                             cut.substr(0, cut.size() - 20),              // cut off: a line, no JSON
                             "  " + claude_line(reply(2, 2)) + " \r",     // counted after trimming
                             no_stamp.dump(),                             // a line, nothing booked
                             claude_line(old),                            // a line, before the window
                             odd_counts.dump(),                           // only the cache write counts
                             twice_named,                                 // the last `type` holds
                             R"({"type":"assistant",)" + type_first.dump().substr(1),  // counted
                             usage_early.dump(),                                       // counted
                         }));
  // Not opened: last changed before the cut-off, or not a session log.
  const fs::path stale = claude_file("stale.jsonl", lines({claude_line(reply(90, 90))}));
  set_mtime(stale, 1741608000 - 9 * 86400);
  claude_file("notes.txt", lines({claude_line(reply(91, 91))}));
  claude_file("s.json", lines({claude_line(reply(92, 92))}));
  // Links: never followed into folders; a link to a session file is read; a
  // link that loops is counted as a file and gives no lines.
  fs::create_directory_symlink("..", projects() / "-home-dev-app" / "loop");
  fs::create_directory_symlink(projects(), projects() / "back");
  fs::create_symlink("self.jsonl", projects() / "-home-dev-app" / "self.jsonl");
  const fs::path outside = home.write_file("elsewhere/real.jsonl", lines({claude_line(reply(3, 3))}));
  fs::create_symlink(outside, projects() / "-home-dev-app" / "link.jsonl");

  const UsageScan scan = scan_session_logs(7, fixed_clock());
  EXPECT_EQ(scan.lines, 13u);
  EXPECT_EQ(scan.claude_files, 3u) << "s.jsonl, self.jsonl and link.jsonl";
  const std::string model = reply(0, 0).model;
  expect_counters(bucket(scan, kToday, "claude", model, "/home/dev/app"), 1 + 2 + 3 + 4 + 8, 1 + 2 + 3 + 4 + 8, 0, 4,
                  6, "counted");
  expect_counters(bucket(scan, kToday, "claude", "m-dup", ""), 9, 0, 0, 0, 1, "a name written twice");
  EXPECT_EQ(scan.buckets.size(), 2u);
}

TEST_F(UsageScanTest, CodexLinesTakeModelAndProjectFromTheLinesBefore) {
  codex_file("rollout-a.jsonl",
             lines({
                 codex_tokens_line("2025-03-10T08:00:00Z", 100, 0, 10, 0),  // no model yet: "codex"
                 codex_meta_line("2025-03-10T08:00:01Z", "/w/one"),
                 codex_turn_line("2025-03-10T08:00:02Z", "gpt-5-codex", "/w/two"),  // the first folder stays
                 codex_tokens_line("2025-03-10T08:01:00Z", 1000, 1200, 50, 30),
                 R"({"timestamp":"2025-03-10T08:02:00Z","type":"turn_context","payload":{"model":null,"turn_context":{"model":"other"}}})",
                 codex_tokens_line("2025-03-10T08:03:00Z", 0, 0, 0, 0),  // nothing spent
                 R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":10,"cached_input_tokens":5}}}})",
                 codex_tokens_line("2025-03-10T08:04:00Z", 40, 10, 4, 0),
                 R"({"timestamp":"2025-03-10T08:05:00Z","type":"event_msg","payload":{"info":{"model":"o3"}}})",
                 codex_tokens_line("2025-03-10T08:06:00Z", 40, 10, 4, 0),
             }));
  // A file of its own starts over.
  codex_file("rollout-b.jsonl", lines({codex_tokens_line("2025-03-10T09:00:00Z", 7, 0, 3, 0)}));

  const UsageScan scan = scan_session_logs(7, fixed_clock());
  EXPECT_EQ(scan.codex_files, 2u);
  EXPECT_EQ(scan.claude_files, 0u);
  EXPECT_EQ(scan.lines, 11u);
  expect_counters(bucket(scan, kToday, "codex", "codex", ""), 107, 13, 0, 0, 2, "before any model");
  // 1,000 input tokens of which 1,200 cached: no plain input, 1,200 cache reads.
  expect_counters(bucket(scan, kToday, "codex", "gpt-5-codex", "/w/one"), 0 + 30, 80 + 4, 1200 + 10, 0, 2,
                  "from the turn context");
  expect_counters(bucket(scan, kToday, "codex", "o3", "/w/one"), 30, 4, 10, 0, 1, "from the info member");
  EXPECT_EQ(scan.buckets.size(), 3u);

  const auto items = summarise_usage_by_model(scan);
  ASSERT_EQ(items.size(), 3u);
  // "codex" is priced as the gpt-5 row: 107 × 30 + 13 × 120 per million.
  EXPECT_EQ(items[0].model, "gpt-5-codex");
  const auto codex = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.model == "codex"; });
  ASSERT_NE(codex, items.end());
  EXPECT_DOUBLE_EQ(codex->cny, round_cents((107 * 30 + 13 * 120) / 1e6));
}

// Codex keeps its sessions in its own folder: where CODEX_HOME points, when
// it points anywhere, and only there.
TEST_F(UsageScanTest, CodexSessionsAreReadFromCodexsOwnFolder) {
  home.write_file(".codex/sessions/2025/03/10/rollout-home.jsonl",
                  lines({codex_tokens_line("2025-03-10T08:00:00Z", 100, 0, 10, 0)}));
  home.write_file("codex-home/sessions/2025/03/10/rollout-own.jsonl",
                  lines({codex_tokens_line("2025-03-10T08:00:00Z", 7, 0, 3, 0),
                         codex_tokens_line("2025-03-10T09:00:00Z", 5, 0, 1, 0)}));
  struct Case {
    std::optional<std::string> codex_home;
    fs::path sessions;
    std::uint64_t input, output, calls;
  };
  const Case cases[] = {
      {std::nullopt, sessions(), 100, 10, 1},
      {(home.root() / "codex-home").string(), home.root() / "codex-home" / "sessions", 12, 4, 2},
      {(home.root() / "no-such-folder").string(), home.root() / "no-such-folder" / "sessions", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codex_home.value_or("(unset)"));
    testkit::ScopedEnv codex_home("CODEX_HOME", c.codex_home);
    EXPECT_EQ(codex_sessions_dir(), c.sessions);
    const UsageScan scan = scan_session_logs(7, fixed_clock());
    EXPECT_EQ(scan.codex_files, c.calls == 0 ? 0u : 1u);
    if (c.calls == 0) {
      EXPECT_TRUE(scan.buckets.empty());
      continue;
    }
    expect_counters(bucket(scan, kToday, "codex", "codex", ""), c.input, c.output, 0, 0, c.calls, "Codex's folder");
  }
}

TEST_F(UsageScanTest, TheWindowStartsOnTheLocalDate) {
  Reply late = reply(1, 0);
  late.stamp = "2025-03-07T23:30:00Z";  // the day before the window, in UTC
  Reply earlier = reply(2, 0);
  earlier.stamp = "2025-03-07T15:59:59Z";
  claude_file("s.jsonl", lines({claude_line(late), claude_line(earlier)}));

  // Eight hours east of UTC the late record falls on the window's first day.
  const UsageScan east = scan_session_logs(3, fixed_clock(8 * 3600));
  EXPECT_EQ(east.buckets.size(), 1u);
  expect_counters(bucket(east, "2025-03-08", "claude", late.model, late.cwd), 1, 0, 0, 0, 1, "east of UTC");

  const UsageScan utc = scan_session_logs(3, fixed_clock(0));
  EXPECT_TRUE(utc.buckets.empty());
  EXPECT_EQ(utc.lines, 2u);
}

TEST_F(UsageScanTest, DaysAreClampedForTheScan) {
  struct Case {
    std::uint64_t days;
    std::vector<std::string> counted;
  };
  const std::vector<std::string> stamps = {"2025-03-10T01:00:00Z", "2025-03-09T01:00:00Z", "2024-03-11T01:00:00Z",
                                           "2024-03-10T01:00:00Z"};
  std::vector<std::string> each;
  for (const auto& stamp : stamps) {
    Reply r = reply(1, 0);
    r.stamp = stamp;
    each.push_back(claude_line(r));
  }
  claude_file("s.jsonl", lines(each));
  const Case cases[] = {
      {0, {"2025-03-10"}},
      {1, {"2025-03-10"}},
      {2, {"2025-03-09", "2025-03-10"}},
      {365, {"2024-03-11", "2025-03-09", "2025-03-10"}},
      {1000, {"2024-03-11", "2025-03-09", "2025-03-10"}},
  };
  for (const auto& c : cases) {
    const UsageScan scan = scan_session_logs(c.days, fixed_clock());
    std::vector<std::string> dates;
    for (const auto& [key, counters] : scan.buckets) dates.push_back(key.date);
    EXPECT_EQ(dates, c.counted) << "days " << c.days;
  }
}

// The scan stops after 3,000,000 non-empty lines, Claude Code's first; the
// file that reaches the cap is read up to it, and no later file is opened, not
// even for the final record of a reply begun before the cap.
TEST_F(UsageScanTest, TheLineCapEndsTheScan) {
  struct Case {
    std::uint64_t filler;
    std::uint64_t counted;  // of the two replies at the end of the first file
  };
  const Case cases[] = {{kUsageLineCap - 2, 2}, {kUsageLineCap - 1, 1}, {kUsageLineCap, 0}};
  for (const auto& c : cases) {
    fs::remove_all(home.root() / ".claude");
    fs::remove_all(home.root() / ".codex");
    std::string big;
    big.reserve(c.filler * 3 + 1000);
    for (std::uint64_t i = 0; i < c.filler; ++i) big += i % 1000 == 0 ? "xx\n\n" : "xx\n";  // empty lines do not count
    // A reply's partial record, whose final one lies past the cap, then a line
    // without ids.
    big += claude_line(with_ids(reply(1, 1), "msg_01P", "req_01P")) + "\n" + claude_line(reply(10, 0)) + "\n";
    claude_file("a.jsonl", big);
    claude_file("b.jsonl",
                lines({claude_line(with_ids(reply(1, 500), "msg_01P", "req_01P")), claude_line(reply(100, 0))}));
    codex_file("rollout.jsonl", lines({codex_tokens_line("2025-03-10T08:00:00Z", 1000, 0, 0, 0)}));

    const UsageScan scan = scan_session_logs(7, fixed_clock());
    EXPECT_EQ(scan.lines, kUsageLineCap) << c.filler;
    EXPECT_EQ(scan.claude_files, 1u) << c.filler;
    EXPECT_EQ(scan.codex_files, 0u) << c.filler;
    const UsageCounters got = bucket(scan, kToday, "claude", reply(0, 0).model, "/home/dev/app");
    EXPECT_EQ(got.calls, c.counted) << c.filler;
    EXPECT_EQ(got.input, c.counted == 2 ? 11u : c.counted == 1 ? 1u : 0u) << c.filler;
    EXPECT_EQ(got.output, c.counted > 0 ? 1u : 0u) << c.filler;
  }
}

// A large file is read in stretches of 4 MiB; a line belongs to the stretch
// it begins in, whether it crosses the next boundary or begins right on it.
TEST_F(UsageScanTest, LargeFilesReadInStretchesMissAndRepeatNoLine) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string filler_body = quoting_user_line("2025-03-10T08:00:00Z");
  std::string text;
  std::uint64_t lines_written = 0;
  // Filler lines up to exactly `target` bytes.
  auto fill_to = [&](std::size_t target) {
    ASSERT_GT(target, text.size() + 1000);
    while (target - text.size() > 2000) {
      std::string line = filler_body;
      line.resize(999, ' ');
      text += line + "\n";
      ++lines_written;
    }
    text += std::string(target - text.size() - 1, 'x') + "\n";
    ++lines_written;
  };
  std::uint64_t want_input = 0;
  std::uint64_t want_calls = 0;
  auto record = [&](std::uint64_t input, const std::string& id = "") {
    Reply r = reply(input, 1);
    if (!id.empty()) r = with_ids(r, id, "req_" + id);
    text += claude_line(r) + "\n";
    ++lines_written;
  };
  record(1, "msg_twice");  // seen again in the last stretch
  want_input += 1;
  want_calls += 1;
  fill_to(4 * kMiB - 100);
  record(2);  // crosses the first boundary
  fill_to(8 * kMiB);
  record(4);  // begins right on the second boundary
  fill_to(12 * kMiB - 1);
  text += "\n";  // an empty line that begins right before the third boundary
  record(8);     // begins on it
  fill_to(14 * kMiB + 100);
  record(16, "msg_twice");
  text += claude_line(reply(32, 1));  // the last line needs no line break
  ++lines_written;
  want_input += 2 + 4 + 8 + 32;
  want_calls += 4;
  claude_file("big.jsonl", text);

  const UsageScan scan = scan_session_logs(7, fixed_clock());
  EXPECT_EQ(scan.claude_files, 1u);
  EXPECT_EQ(scan.lines, lines_written);
  expect_counters(bucket(scan, kToday, "claude", reply(0, 0).model, "/home/dev/app"), want_input, want_calls, 0, 0,
                  want_calls, "every record once");
}

// ---- summary and tips

TEST(UsageSummary, ModelsAddUpAcrossDatesAndProjectsAndSortByCost) {
  UsageScan scan;
  scan.buckets[UsageKey{"2025-03-09", "claude", "claude-haiku-4-5", "/a"}] = {.input = 1'000'000, .calls = 3};
  scan.buckets[UsageKey{"2025-03-10", "claude", "claude-haiku-4-5", "/b"}] = {.output = 1'000'000, .calls = 1};
  scan.buckets[UsageKey{"2025-03-10", "claude", "claude-opus-4-1", ""}] = {.cache_read = 100'000, .calls = 2};
  scan.buckets[UsageKey{"2025-03-10", "codex", "claude-haiku-4-5", ""}] = {.cache_write = 10, .calls = 1};
  const auto items = summarise_usage_by_model(scan);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].model, "claude-haiku-4-5");
  EXPECT_EQ(items[0].tool, "claude");
  EXPECT_DOUBLE_EQ(items[0].cny, 34.6);
  EXPECT_EQ(items[0].count, 4u);
  EXPECT_EQ(items[0].input_tokens, 1'000'000u);
  EXPECT_EQ(items[0].output_tokens, 1'000'000u);
  EXPECT_EQ(items[1].model, "claude-opus-4-1");
  EXPECT_DOUBLE_EQ(items[1].cny, 1.08);
  EXPECT_EQ(items[1].input_tokens, 100'000u);
  EXPECT_EQ(items[1].cache_read_tokens, 100'000u);
  EXPECT_EQ(items[2].tool, "codex");
  EXPECT_EQ(items[2].cny, 0);
  EXPECT_EQ(items[2].cache_write_tokens, 10u);
}

LocalUsageItem item(const std::string& model, const std::string& tool, double cny, std::uint64_t input,
                    std::uint64_t output) {
  LocalUsageItem i;
  i.model = model;
  i.tool = tool;
  i.cny = cny;
  i.input_tokens = input;
  i.output_tokens = output;
  return i;
}

std::vector<std::string> tip_ids(const std::vector<UsageTip>& tips) {
  std::vector<std::string> ids;
  for (const auto& tip : tips) ids.push_back(tip.id);
  return ids;
}

TEST(UsageTips, ADearTopModelOutputHeavySpendAndNoSqueezer) {
  const std::vector<LocalUsageItem> items = {item("claude-opus-4-1", "claude", 100, 1'000'000, 100'000)};
  const auto tips = local_usage_tips(30, items, false, 100);
  ASSERT_EQ(tip_ids(tips), (std::vector<std::string>{"switch_cheap_model", "shorter_replies", "enable_squeezer"}));
  EXPECT_EQ(tips[0].title, "claude-opus-4-1 占了你 100% 的花费");
  EXPECT_EQ(tips[0].detail,
            "同样这些 token 换成 deepseek 这类国产便宜档，花费只有约 1/36（¥2.80 vs ¥100.00，按公开报价估算）。"
            "日常改代码、跑命令用便宜档，硬骨头再切回来。");
  EXPECT_DOUBLE_EQ(tips[0].saving_cny, 97.2);
  EXPECT_EQ(tips[1].title, "54% 的钱花在 AI 的「输出」上");
  EXPECT_EQ(tips[1].detail,
            "输出单价通常是输入的 4~5 倍。在 CLAUDE.md 里加一句「直接给结果，不复述、不解释」，省的是最贵的那部分。");
  EXPECT_EQ(tips[1].saving_cny, 0);
  EXPECT_EQ(tips[2].title, "Token 压缩机还没在生效");
  EXPECT_EQ(tips[2].detail,
            "它把 AI 跑命令后那些啰嗦输出压扁再喂给模型，报错和 diff 一个不丢。去「Token 压缩机」页开一下，"
            "那页有现场演示可以先看效果。");

  // The saving is scaled to thirty days; with days 0 it is not scaled.
  EXPECT_DOUBLE_EQ(local_usage_tips(7, items, false, 100)[0].saving_cny, round_cents(97.2 * 30 / 7));
  EXPECT_DOUBLE_EQ(local_usage_tips(0, items, false, 100)[0].saving_cny, 97.2);
}

TEST(UsageTips, WhenThereAreNone) {
  const auto opus = item("claude-opus-4-1", "claude", 0.99, 1'000'000, 100'000);
  EXPECT_TRUE(local_usage_tips(30, {opus}, false, 0.99).empty()) << "a total under 1";
  EXPECT_TRUE(local_usage_tips(30, {}, false, 5).empty()) << "no items";
  // A cheap top model, or a dear one under half the total: no model tip.
  EXPECT_EQ(tip_ids(local_usage_tips(30, {item("deepseek-chat", "codex", 10, 5'000'000, 0)}, false, 10)),
            std::vector<std::string>{});
  EXPECT_EQ(tip_ids(local_usage_tips(30,
                                     {item("claude-sonnet-4-5", "claude", 4, 100'000, 0),
                                      item("qwen3-coder", "codex", 3, 100'000, 0)},
                                     true, 10)),
            std::vector<std::string>{});
  // A saving of 1 or less is no tip.
  EXPECT_EQ(tip_ids(local_usage_tips(30, {item("gpt-5", "codex", 1, 0, 0)}, true, 1)), std::vector<std::string>{});
}

// The squeezer counts as active only with its program, its Claude Code hook
// and the program on PATH.
TEST_F(UsageScanTest, TheSqueezerNeedsProgramHookAndPath) {
  const char* saved = std::getenv("PATH");
  const std::string path_before = saved ? saved : "";
  const fs::path program = home.root() / ".kavio" / "tools" / "rtk" / "rtk";
  const std::string hook = R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":")" +
                           program.string() + R"( hook claude"}]}]}})";
  struct Case {
    bool program;
    std::string settings;
    bool on_path;
    bool active;
  };
  const Case cases[] = {
      {true, hook, true, true},
      {false, hook, true, false},
      {true, R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"other"}]}]}})", true, false},
      {true, "not json", true, false},
      {true, hook, false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.root() / ".kavio");
    fs::remove_all(home.root() / "bin");
    if (c.program) home.write_file(".kavio/tools/rtk/rtk", "#!/bin/sh\n");
    home.write_file(".claude/settings.json", c.settings);
    if (c.on_path) home.write_file("bin/rtk", "#!/bin/sh\n");
    ::setenv("PATH", ((home.root() / "bin").string() + ":" + path_before).c_str(), 1);
    EXPECT_EQ(token_squeezer_active(), c.active) << c.program << " " << c.settings << " " << c.on_path;
  }
  ::setenv("PATH", path_before.c_str(), 1);
}

// ---- through the command line

class UsageLocalAction : public UsageScanTest {
 protected:
  nlohmann::ordered_json run(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"action", "run", "runtime.usage_local.inspect"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto done = run_captured(Command(KAVIO_MINI_BIN, args), std::chrono::seconds(60));
    EXPECT_TRUE(done) << (done ? "" : done.error());
    if (!done) return nullptr;
    EXPECT_EQ(done->exit_code, 0) << done->err;
    return nlohmann::ordered_json::parse(done->out, nullptr, false);
  }
};

// A UTC stamp `hours` before now.
std::string hours_ago(int hours) {
  const std::time_t t = std::time(nullptr) - hours * 3600;
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

TEST_F(UsageLocalAction, SummarisesTheHomesLogs) {
  Reply opus = with_ids(reply(1000, 2000), "msg_01X", "req_01X");
  opus.model = "claude-opus-4-1";
  opus.stamp = hours_ago(2);
  claude_file("s.jsonl", lines({claude_line(opus), claude_line(opus), claude_line(opus)}));
  codex_file("rollout.jsonl", lines({codex_turn_line(hours_ago(3), "gpt-5-codex", "/w/api"),
                                     codex_tokens_line(hours_ago(3), 5000, 0, 1000, 0)}));

  const auto reply = run({"--input", R"({"days":7})"});
  ASSERT_TRUE(reply.is_object()) << reply;
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << reply;
  EXPECT_EQ(reply["days"], 7);
  EXPECT_EQ(reply["source"], "local");
  EXPECT_EQ(reply["total_calls"], 2);
  EXPECT_EQ(reply["total_input_tokens"], 6000);
  EXPECT_EQ(reply["total_output_tokens"], 3000);
  EXPECT_DOUBLE_EQ(reply["total_cny"].get<double>(), 1.46);
  const nlohmann::ordered_json want_items = nlohmann::ordered_json::parse(R"([
    {"cache_read_tokens":0,"cache_write_tokens":0,"cny":1.19,"count":1,"input_tokens":1000,
     "model":"claude-opus-4-1","output_tokens":2000,"tool":"claude"},
    {"cache_read_tokens":0,"cache_write_tokens":0,"cny":0.27,"count":1,"input_tokens":5000,
     "model":"gpt-5-codex","output_tokens":1000,"tool":"codex"}])");
  EXPECT_EQ(reply["items"], want_items);
  std::vector<std::string> ids;
  for (const auto& tip : reply["tips"]) ids.push_back(tip["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"switch_cheap_model", "shorter_replies", "enable_squeezer"}));
  EXPECT_EQ(reply["tips"][0]["title"], "claude-opus-4-1 占了你 82% 的花费");
}

TEST_F(UsageLocalAction, DaysAreShownAsAsked) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t days;
  };
  const Case cases[] = {{{}, 30}, {{"--input", R"({"days":0})"}, 0}, {{"--input", R"({"days":1000})"}, 1000}};
  for (const auto& c : cases) {
    const auto reply = run(c.args);
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["days"], c.days);
    EXPECT_EQ(reply["items"], nlohmann::ordered_json::array());
    EXPECT_EQ(reply["tips"], nlohmann::ordered_json::array());
  }
}

}  // namespace
}  // namespace kavio
