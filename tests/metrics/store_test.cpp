// The metrics store: file names and dates, the recorders, the size cap, the
// consent file, the housekeeping and the writers' lock.
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "lib/version.hpp"
#include "metrics/rollup.hpp"
#include "metrics_fixture.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace metrics_test;

// The two values around 1772323200 are neighbouring seconds on either side of a month's end. 2000
// is a leap year although it divides by 100, because it divides by 400. The last case is the first
// second of year 10000, where the year takes five digits and must not be cut to four.
TEST(MetricsDates, UtcDaysAndMonths) {
  struct Case {
    std::uint64_t t;
    std::string day;
    std::string month;
  } cases[] = {
      {0, "1970-01-01", "1970-01"},
      {kNoon, "2026-03-15", "2026-03"},
      {1772323199, "2026-02-28", "2026-02"},  // the last second of February
      {1772323200, "2026-03-01", "2026-03"},
      {951782400, "2000-02-29", "2000-02"},  // a leap day
      {253402300800, "10000-01-01", "10000-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_string(c.t), c.day) << c.t;
    EXPECT_EQ(month_string(c.t), c.month) << c.t;
  }
  // The file name carries the UTC month, so a new file begins at midnight UTC on the first.
  EXPECT_EQ(metrics_month_file(kNoon).filename(), "events-2026-03.jsonl");
}

TEST(MetricsText, EllipsizeCountsCharacters) {
  // This character takes three bytes in UTF-8, so the text is 480 bytes but 160 characters. A
  // limit counted in bytes would cut it, possibly in the middle of a character.
  const std::string han160 = [] {
    std::string s;
    for (int i = 0; i < 160; ++i) s += "错";
    return s;
  }();
  EXPECT_EQ(ellipsize(han160, 160), han160);
  // The ellipsis comes on top of the limit: 161 characters become the first 160 plus the mark.
  EXPECT_EQ(ellipsize(han160 + "x", 160), han160 + "…");
  // Nothing is cut from an empty text, so no mark is added even with a limit of 0.
  EXPECT_EQ(ellipsize("", 0), "");
}

TEST(MetricsText, ErrorSignaturesIgnoreNumbersPathsAndCase) {
  struct Case {
    std::string msg;
    std::string sig;
  } cases[] = {
      {"abc", "0541574b"},
      {"Error 404", "9ca12f40"},
      {"error   4040", "9ca12f40"},
      {"", "84222325"},
      {" \t\n", "84222325"},
  };
  // The literal values pin both the normalising and the hash, so a change to either shows here.
  // "Error 404" and "error   4040" agree because case, the length of a digit run and the amount of
  // space between words do not count; a text of white space alone signs like an empty one.
  for (const auto& c : cases) EXPECT_EQ(error_signature(c.msg), c.sig) << c.msg;
  EXPECT_EQ(normalize_error_word("C:\\x"), "<path>");
  EXPECT_EQ(normalize_error_word("Build"), "build");
  // Each run of digits becomes one #, and the dots between the runs stay.
  EXPECT_EQ(normalize_error_word("1.2.3"), "#.#.#");
  // Lower-casing reaches letters beyond ASCII, and 12 becomes a single #.
  EXPECT_EQ(normalize_error_word("ÄÖ12x"), "äö#x");
  // Both sides reduce to the words build, #.#.#, failed, at and <path>, so two versions and two
  // folders give one signature.
  EXPECT_EQ(error_signature("build 1.2.3 failed at /tmp/x"), error_signature("BUILD 9.88.0 failed at /home/y"));
}

TEST_F(MetricsTest, AppendStampsEveryObjectAndWritesMembersInNameOrder) {
  // The caller's ts, v and app are overwritten by the store's own values, while b and ev are kept.
  // The members are given out of order here and are written sorted by name.
  append_metrics_event(json{{"ev", "x"}, {"ts", 5}, {"v", 9}, {"app", "old"}, {"b", 1}});
  // An array has no members to stamp, so it is written as it is.
  append_metrics_event(json::array({1, 2}));
  // The surrounding spaces are stored untouched. The next two calls, with a blank and an empty
  // tool, write no line.
  record_tool_use(" codex ", "term");
  record_tool_use(" \t", "term");
  record_tool_use("", "gui");

  // Doubled braces are how fmt writes a literal brace; the single pairs take the version and the
  // time.
  EXPECT_EQ(month_lines(), (std::vector<std::string>{
                               fmt::format(R"({{"app":"{}","b":1,"ev":"x","ts":{},"v":2}})", kAppVersion, kNoon),
                               "[1,2]",
                               fmt::format(R"({{"app":"{}","ev":"tool_use","how":"term","tool":" codex ","ts":{},"v":2}})",
                                           kAppVersion, kNoon),
                           }));
}

TEST_F(MetricsTest, RecordersCutTheirTexts) {
  // 250 letters plus " tail" make 255 characters, over the 200 that an error text may keep.
  std::string msg(250, 'e');
  msg += " tail";
  record_error_event("panic", msg);
  // One character over the 160 that a note may keep.
  record_tool_apply("codex", false, std::string(161, 'n'));
  record_tool_apply("claude", true, "");
  cache_fingerprint();
  record_optimize_event({"fix"}, std::nullopt, std::nullopt);
  record_optimize_event({"optimize"}, 40, 90);

  auto events = month_events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]["msg"], std::string(200, 'e') + "…");
  // The signature is taken from the whole message and not from the stored text, which ends after
  // 200 characters.
  EXPECT_EQ(events[0]["sig"], error_signature(msg));
  // An error recorded without a tool has an empty tool.
  EXPECT_EQ(events[0]["tool"], "");
  EXPECT_EQ(events[0]["kind"], "panic");
  EXPECT_EQ(events[1]["note"], std::string(160, 'n') + "…");
  EXPECT_EQ(events[1]["ok"], false);
  EXPECT_EQ(events[2]["note"], "");
  EXPECT_TRUE(events[3]["score_before"].is_null());
  EXPECT_TRUE(events[3]["score_after"].is_null());
  EXPECT_EQ(events[3]["recipes"], json::array({"fix"}));
  EXPECT_EQ(events[3]["env"]["gpu_vendor"], "unknown");
  // The fingerprint has 23 members; adding or removing one means changing this number too.
  EXPECT_EQ(events[3]["env"].size(), 23u);
  EXPECT_EQ(events[4]["score_before"], 40);
  EXPECT_EQ(events[4]["score_after"], 90);
}

// Whoever records an error text or a note, the store keeps it redacted: a key
// named in a skip reason or a probe's output reaches no month file.
TEST_F(MetricsTest, NotesAndErrorTextsAreStoredRedacted) {
  // The words before the header name survive; only the value after it becomes ***.
  record_tool_apply("codex", false, "写入失败 x-api-key: Nk3short");
  record_error_event("request_failed", "x-api-key: Nk3short");
  // This event goes straight to append_metrics_event, so the redaction must also hold for events
  // that do not come through one of the recorders.
  append_metrics_event(json{{"ev", "tool_probe"}, {"tool", "claude"}, {"note", "curl -H 'x-api-key: Nk3short'"}});
  const auto events = month_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["note"], "写入失败 x-api-key: ***");
  EXPECT_EQ(events[1]["msg"], "x-api-key: ***");
  // The value ends at the closing quote, which stays in the stored text.
  EXPECT_EQ(events[2]["note"], "curl -H 'x-api-key: ***'");
}

TEST_F(MetricsTest, AMonthFileOverTheCapTakesNoMoreEvents) {
  const fs::path file = metrics_month_file(kNoon);
  fs::create_directories(file.parent_path());
  struct Case {
    std::uintmax_t size;
    // The size is compared before the write, not after it: a file of exactly the cap still takes
    // one more event and ends above it, and one byte more is refused.
    bool appended;
  } cases[] = {{kMetricsMonthFileCap, true}, {kMetricsMonthFileCap + 1, false}};
  for (const auto& c : cases) {
    { std::ofstream(file, std::ios::trunc) << ""; }
    // Growing the file by resizing reaches the cap without writing that much data. The block above
    // has already closed the stream, so nothing is flushed into the file later.
    fs::resize_file(file, c.size);
    record_tool_use("codex", "term");
    EXPECT_EQ(fs::file_size(file) > c.size, c.appended) << c.size;
  }
}

TEST_F(MetricsTest, AFileWhereTheFolderBelongsDropsEventsAndFailsConsent) {
  // A plain file where the folder should be means that the folder cannot be created.
  home.write_file(".kavio/metrics", "not a folder");
  // Recording has no result to check: the event is dropped without an exception, whereas
  // write_consent reports its failure to the caller.
  record_tool_use("codex", "term");
  auto written = write_consent(true);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  // The failed writes must not remove or replace what stands in the folder's place.
  EXPECT_EQ(testkit::slurp(home.root() / ".kavio" / "metrics"), "not a folder");
}

TEST_F(MetricsTest, ConsentIsWrittenCompactAndReadStrictly) {
  ASSERT_TRUE(write_consent(false));
  // Writing a consent sets asked to true whatever the answer was, so a refusal differs from never
  // having been asked.
  EXPECT_EQ(testkit::slurp(consent_path()), R"({"upload":false,"asked":true})");
  ASSERT_TRUE(write_consent(true));
  ASSERT_TRUE(read_consent());
  EXPECT_TRUE(read_consent()->upload);

  // Both members must be present and upload must be a boolean, or the file counts as no consent at
  // all. Members that are not known do no harm.
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {R"({"asked":true,"upload":true,"extra":1})", true},
      {R"({"upload":true})", false},
      {R"({"upload":"yes","asked":true})", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    home.write_file(fs::relative(consent_path(), home.root()), c.text);
    EXPECT_EQ(read_consent().has_value(), c.readable) << c.text;
  }
}

// Error texts and the machine's fingerprint are the account's alone: every
// file of the store is 0600 and its folder 0700, whether a write creates them
// or finds them made looser (by an older build or by hand).
TEST_F(MetricsTest, EveryFileOfTheStoreIsTheAccountsAlone) {
  home.write_program("node", "echo v22.1.0");
  const fs::path dir = metrics_dir();
  // The mask leaves just the permission bits, so the comparisons below are exact.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  // The first pass lets the store create the folder and the files; the second finds them as 0755
  // and 0644 and must tighten them.
  for (bool loose_before : {false, true}) {
    SCOPED_TRACE(loose_before ? "files made looser before" : "files made by the store");
    // Each pass starts without the folder, so modes from the first cannot carry over into the
    // second.
    fs::remove_all(dir);
    if (loose_before) {
      for (const fs::path& f : {metrics_month_file(kNoon), consent_path(), env_json_path()}) {
        home.write_file(fs::relative(f, home.root()), "{}\n");
        fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
      }
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    }
    record_error_event("install_failed", "npm 退出码 1");
    ASSERT_TRUE(write_consent(false));
    (void)load_env_fingerprint();  // no readable cache: probes and writes env.json
    EXPECT_EQ(mode(dir), fs::perms::owner_all);
    for (const fs::path& f : {metrics_month_file(kNoon), consent_path(), env_json_path()}) {
      EXPECT_EQ(mode(f), fs::perms::owner_read | fs::perms::owner_write) << f.filename();
    }
    // The roll-up's rewrite of the month keeps it so.
    fs::permissions(metrics_month_file(kNoon), fs::perms::others_read, fs::perm_options::add);
    // The callback returns true for a line to keep. Dropping the error event gives the rewrite
    // something to do, so the mode checked afterwards is that of a file really written anew.
    ASSERT_TRUE(rewrite_month_file(metrics_month_file(kNoon), [](std::string_view line) {
      return line.find("install_failed") == std::string_view::npos;
    }));
    EXPECT_EQ(mode(metrics_month_file(kNoon)), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(MetricsTest, HousekeepingKeepsTheCurrentMonthAndTheTwelveBefore) {
  // With the clock in March 2026 the oldest month kept is 2025-03, so 2025-02 and 2024-12 go.
  // Names without a year and a two-digit month after "events-" stay, as do other prefixes.
  // events-2019-01-b.jsonl goes as well: its year and month can be read despite the extra part.
  const std::vector<std::string> names = {"events-2025-02.jsonl", "events-2025-03.jsonl", "events-2024-12.jsonl",
                                          "events-2026-03.jsonl", "events-x-02.jsonl",    "events-2020.jsonl",
                                          "events-2020-1x.jsonl", "other-2020-01.jsonl",  "events-2019-01-b.jsonl",
                                          "env.json"};
  for (const auto& n : names) home.write_file(fs::path(".kavio/metrics") / n, "{}\n");
  prune_metrics_event_files(std::chrono::milliseconds(0));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(metrics_dir())) left.push_back(e.path().filename().string());
  // A directory is iterated in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // The two lock files were not among the names written above; they come from the housekeeping
  // itself and are left in the folder.
  EXPECT_EQ(left, (std::vector<std::string>{"env.json", "events-2020-1x.jsonl", "events-2020.jsonl",
                                            "events-2025-03.jsonl", "events-2026-03.jsonl", "events-x-02.jsonl", "events.lock",
                                            "other-2020-01.jsonl", "rollup.lock"}));
}

// Another process that holds the store's lock (the report switch rewriting the
// month) holds appends back until it lets go; nothing is lost meanwhile.
TEST_F(MetricsTest, AppendsWaitForTheStoreLockOfAnotherHolder) {
  // The lock is a file inside this folder, so the folder has to exist first.
  fs::create_directories(metrics_dir());
  auto held = lock_file(lock_path_for(metrics_dir() / "events"));
  ASSERT_TRUE(held);
  std::thread writer([] { record_tool_use("codex", "term"); });
  // Gives the writer time to reach the lock. A thread that starts late cannot make the next check
  // fail, since it has written nothing either.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(month_lines().empty());
  // Assigning an error destroys the lock held in the expected, and that releases it. This must
  // come before the join, because the writer is waiting for the lock.
  held = std::unexpected(std::string("released"));
  writer.join();
  EXPECT_EQ(month_lines().size(), 1u);
}

// Appends racing with roll-ups that rewrite this month's file all survive.
TEST_F(MetricsTest, AppendsDuringRollupsAreNeverLost) {
  // A longer file keeps each rewrite busy long enough for appends to land in it.
  std::string filler;
  for (int i = 0; i < 2000; ++i) filler += fmt::format(R"({{"ev":"tool_probe","tool":"t{}","ts":{}}})", i, kNoon) + "\n";
  home.write_file(fs::relative(metrics_month_file(kNoon), home.root()), filler);
  // A usage row for today is already there, so the very first roll-up has a line to drop and must
  // rewrite the file.
  put({json{{"ev", "usage"}, {"day", "2026-03-15"}, {"tool", "claude"}, {"calls", 1}, {"ts", kNoon}}});
  // Appends go on while ten roll-ups rewrite the file.
  std::atomic<int> runs{0};
  // Both threads use done and runs without a mutex, which is why they are atomic.
  std::atomic<bool> done{false};
  std::thread roller([&] {
    while (!done) {
      rollup_usage_items({LocalUsageItem{"m", "claude", 0, 3, 10, 1, 0, 0}});
      ++runs;
    }
  });
  int written = 0;
  while (runs < 10) record_tool_use(fmt::format("tool-{}", written++), "term");
  // Set only after the tenth roll-up has been counted. The join that follows makes sure that no
  // rewrite is under way while the file is read.
  done = true;
  roller.join();
  int uses = 0, usage = 0;
  for (const auto& e : month_events()) {
    uses += e["ev"] == "tool_use";
    usage += e["ev"] == "usage";
  }
  // written counts the calls made, so a single append lost between a rewrite's read and its
  // replacement of the file would show as a difference.
  EXPECT_EQ(uses, written);
  // Each roll-up replaces the row of the one before, so one remains however many runs there were.
  EXPECT_EQ(usage, 1);
  // The rewrite leaves no temporary sibling behind.
  for (const auto& e : fs::directory_iterator(metrics_dir())) {
    // A name containing ".tmp-" would be a rewrite's working file that was not moved into place or
    // removed.
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace kavio
