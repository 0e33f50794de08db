#include "journal/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "journal/journal_fixture.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "testkit/planted_secrets.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

using journal_test::kDayMs;
using journal_test::kNoonMs;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> jsonl_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".jsonl") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Journal : public journal_test::JournalHome {};

TEST_F(Journal, FirstActionCreatesFolderAndDayFileWithSortedKeys) {
  ASSERT_FALSE(fs::exists(journal_dir()));
  journal_action_hook("cli", "runtime.driver.apply", false, 12, "invalid_input", {"provider_id", "confirm"});
  EXPECT_EQ(journal_dir(), home.root() / ".kavio" / "journal");
  auto lines = lines_of(journal_dir() / "events-2024-03-05.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"actor":"human","at":1709640000000,"err":"invalid_input","keys":["confirm","provider_id"],)"
            R"("kind":"action","ms":12,"name":"runtime.driver.apply","ok":false,"v":1,"via":"cli"})");
}

TEST_F(Journal, ActorFollowsSurface) {
  struct Case {
    const char* surface;
    const char* actor;
  } cases[] = {{"gui", "human"}, {"cli", "human"}, {"mcp", "ai"}, {"automation", "system"}};
  for (const auto& c : cases) journal_action_hook(c.surface, "x", true, 1, std::nullopt, {});
  auto lines = lines_of(day_file(kNoonMs));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    json e = json::parse(lines[i]);
    EXPECT_EQ(e["actor"], cases[i].actor) << cases[i].surface;
    EXPECT_EQ(e["via"], cases[i].surface);
    EXPECT_TRUE(e["err"].is_null());
  }
}

TEST_F(Journal, NonObjectEventIsDroppedWithOneLogLine) {
  journal_record(json::array({1, 2}));
  journal_record("text");
  EXPECT_FALSE(fs::exists(day_file(kNoonMs)));
  std::string log = testkit::slurp(logs_dir() / "journal.log");
  EXPECT_NE(log.find("record() 收到非对象事件，已丢弃（调用方传错了类型）"), std::string::npos);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST_F(Journal, CallerVersionAndTimeAreReplaced) {
  journal_record({{"v", 7}, {"at", 5}, {"actor", "ai"}, {"kind", "tool"}, {"name", "read_file"}, {"ok", true}});
  auto lines = lines_of(day_file(kNoonMs));
  ASSERT_EQ(lines.size(), 1u);
  json e = json::parse(lines[0]);
  EXPECT_EQ(e["v"], 1);
  EXPECT_EQ(e["at"], kNoonMs);
}

TEST_F(Journal, DayBoundaryFollowsUtcDateOfEntry) {
  std::int64_t midnight = 1709683200000;  // 2024-03-06 00:00:00 UTC
  set_clock(midnight - 1);
  journal_note("a", "before");
  set_clock(midnight);
  journal_note("b", "after");
  EXPECT_EQ(jsonl_files(journal_dir()),
            (std::vector<std::string>{"events-2024-03-05.jsonl", "events-2024-03-06.jsonl"}));
  EXPECT_EQ(lines_of(journal_dir() / "events-2024-03-05.jsonl").size(), 1u);
  EXPECT_EQ(lines_of(journal_dir() / "events-2024-03-06.jsonl").size(), 1u);
  // Before the epoch the date still floors to the right day.
  EXPECT_EQ(journal_day_file_name(-1), "events-1969-12-31.jsonl");
}

TEST_F(Journal, NewDayPrunesToThirtyFiles) {
  fs::create_directories(journal_dir());
  for (int d = 1; d <= 30; ++d) home.write_file(fmt::format(".kavio/journal/events-2024-01-{:02}.jsonl", d), "{}\n");
  home.write_file(".kavio/journal/enabled.json", R"({"enabled":true})");
  journal_note("n", "first of the day");
  auto files = jsonl_files(journal_dir());
  ASSERT_EQ(files.size(), 30u);
  EXPECT_EQ(files.front(), "events-2024-01-02.jsonl");
  EXPECT_EQ(files.back(), "events-2024-03-05.jsonl");
  EXPECT_TRUE(fs::exists(journal_dir() / "enabled.json"));

  // A day that already has its file prunes nothing.
  home.write_file(".kavio/journal/events-2023-12-31.jsonl", "{}\n");
  journal_note("n", "second of the day");
  EXPECT_EQ(jsonl_files(journal_dir()).size(), 31u);
}

// Day files are the account's alone: a new one is made so, and one an earlier
// version left readable by everyone is narrowed when it is next written (today's)
// or when a new day's first entry looks the folder over (older days'). A link
// in a day file's place is never followed to narrow the file it points at.
TEST_F(Journal, DayFilesAreTheAccountsAloneAlsoOnesAnEarlierVersionLeftOpen) {
  fs::create_directories(journal_dir());
  const fs::path today = day_file(kNoonMs);
  const fs::path older = journal_dir() / "events-2024-03-01.jsonl";
  const fs::path outside = home.root() / "elsewhere.jsonl";
  for (const fs::path& p : {today, older, outside}) {
    home.write_file(fs::relative(p, home.root()).string(), "{\"v\":1,\"at\":1}\n");
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  }
  fs::create_symlink(outside, journal_dir() / "events-2024-03-02.jsonl");

  journal_note("n", "today's file was there");
  EXPECT_EQ(testkit::file_mode(today) & 0777, 0600u);
  EXPECT_EQ(lines_of(today).size(), 2u);  // the earlier line kept

  set_clock(kNoonMs + kDayMs);
  journal_note("n", "a new day");
  EXPECT_EQ(testkit::file_mode(day_file(kNoonMs + kDayMs)) & 0777, 0600u);
  EXPECT_EQ(testkit::file_mode(older) & 0777, 0600u);
  EXPECT_EQ(testkit::file_mode(outside) & 0777, 0644u);
}

// Every text member of an entry, at any depth, goes through the masking of
// kept texts: the planted-secret table, as a note and nested in a list.
TEST_F(Journal, NoPlantedSecretIsKeptInAnyTextMember) {
  const auto cases = testkit::planted_secrets();
  for (const auto& c : cases) {
    journal_record({{"actor", "system"}, {"kind", "note"}, {"name", "n"}, {"ok", true}, {"note", c.text},
                    {"keys", json::array({"--flag", json::object({{"line", c.text}})})}});
  }
  const std::string day = testkit::slurp(day_file(kNoonMs));
  ASSERT_EQ(lines_of(day_file(kNoonMs)).size(), cases.size());
  for (const auto& c : cases) EXPECT_EQ(day.find(c.planted), std::string::npos) << c.shape;
  // Each text kept as masked, whole: nothing after the secret lost.
  const auto lines = lines_of(day_file(kNoonMs));
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const json entry = json::parse(lines[n]);
    EXPECT_EQ(entry["note"], cases[n].masked) << cases[n].shape;
    EXPECT_EQ(entry["keys"], json::array({"--flag", json::object({{"line", cases[n].masked}})})) << cases[n].shape;
  }
}

TEST_F(Journal, DayFileCapAndTruncationNote) {
  fs::create_directories(journal_dir());
  fs::path file = day_file(kNoonMs);
  auto sparse = [](const fs::path& path, off_t size) {  // no 8 MiB actually written
    { std::ofstream(path, std::ios::trunc); }
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
  };
  const auto cap = static_cast<off_t>(kJournalDayFileCap);
  for (off_t size : {cap - 1, cap}) {
    sparse(file, size);
    journal_note("probe", "x");
    std::string tail = testkit::slurp(file).substr(static_cast<size_t>(size));
    EXPECT_EQ(json::parse(tail)["note"], "x") << size;
    EXPECT_FALSE(fs::exists(journal_dir() / ".truncated"));
  }

  // One byte over: the entry is refused, the marker (its time) and one
  // truncation note are written instead.
  sparse(file, cap + 1);
  journal_note("probe", "refused");
  EXPECT_EQ(testkit::slurp(journal_dir() / ".truncated"), std::to_string(kNoonMs));
  std::string appended = testkit::slurp(file).substr(static_cast<size_t>(cap) + 1);
  // The file's holes end without a line feed: the note starts a line of its own.
  ASSERT_TRUE(appended.starts_with("\n")) << appended;
  ASSERT_EQ(std::count(appended.begin(), appended.end(), '\n'), 2);
  json note = json::parse(appended);
  EXPECT_EQ(note, json({{"v", 1},
                        {"at", kNoonMs},
                        {"actor", "system"},
                        {"kind", "note"},
                        {"name", "journal.truncated"},
                        {"ok", true},
                        {"note", "当天记录超过上限，后续事件未记录"}}));
  auto size_after_note = fs::file_size(file);
  journal_note("probe", "y");
  EXPECT_EQ(fs::file_size(file), size_after_note);

  // Another overflowing day writes no second note while the marker stays.
  set_clock(kNoonMs + kDayMs);
  fs::path next = day_file(kNoonMs + kDayMs);
  sparse(next, cap + 1);
  journal_note("probe", "z");
  EXPECT_EQ(fs::file_size(next), kJournalDayFileCap + 1);

  // After a clear the next overflow is noted again.
  ASSERT_TRUE(journal_clear());
  EXPECT_FALSE(fs::exists(journal_dir() / ".truncated"));
  sparse(next, cap + 1);
  journal_note("probe", "again");
  EXPECT_GT(fs::file_size(next), kJournalDayFileCap + 1);
  EXPECT_TRUE(fs::exists(journal_dir() / ".truncated"));
}

TEST_F(Journal, SwitchOffAndOnLeavesNotesAroundTheGap) {
  journal_note("before", "x");
  ASSERT_TRUE(journal_set_enabled(false));
  EXPECT_EQ(testkit::slurp(journal_dir() / "enabled.json"), R"({"enabled":false})");
  journal_note("while_off", "lost");
  journal_action_hook("gui", "runtime.driver.inspect", true, 3, std::nullopt, {});
  auto lines = lines_of(day_file(kNoonMs));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[1])["name"], "journal.disabled");
  EXPECT_EQ(json::parse(lines[1])["note"], "用户关闭了行为记录 —— 此后的动作不再留痕");

  // A new process reads the stored switch.
  forget_journal_switch();
  EXPECT_FALSE(journal_enabled());

  ASSERT_TRUE(journal_set_enabled(true));
  journal_note("after", "y");
  lines = lines_of(day_file(kNoonMs));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(json::parse(lines[2])["name"], "journal.enabled");
  EXPECT_EQ(json::parse(lines[2])["note"], "用户开启了行为记录");
}

TEST_F(Journal, StoredSwitchIsReadLeniently) {
  struct Case {
    const char* content;  // nullptr: no file
    bool on;
  } cases[] = {{nullptr, true},
               {"not json", true},
               {R"({"enabled":"false"})", true},
               {R"([false])", true},
               {R"({"enabled":false})", false},
               {R"({"enabled":true})", true}};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(journal_dir() / "enabled.json", ec);
    if (c.content) home.write_file(".kavio/journal/enabled.json", c.content);
    forget_journal_switch();
    EXPECT_EQ(journal_enabled(), c.on) << (c.content ? c.content : "(missing)");
  }
}

TEST_F(Journal, UnwritableFolderLosesEntriesAndReportsIt) {
  // ~/.kavio is a plain file, so the journal folder can never be made.
  home.write_file(".kavio", "not a folder");
  journal_note("lost", "x");  // no crash, nothing to report
  journal_action_hook("cli", "x", true, 1, std::nullopt, {});

  auto stored = persist_journal_enabled(false);
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("建不了 " + journal_dir().string() + ": ")) << stored.error();
  EXPECT_TRUE(journal_enabled());  // unchanged

  auto on = journal_set_enabled(true);
  ASSERT_FALSE(on);
  EXPECT_TRUE(on.error().starts_with("建不了 "));

  auto report = journal_inspect(json::object());
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["ready"], false);
  EXPECT_EQ((*report)["blockers"],
            json::array({"写不了 " + journal_dir().string() + " —— 行为记录存不下来"}));
  EXPECT_EQ((*report)["summary"]["total"], 0);
  EXPECT_TRUE(journal_clear());  // nothing to clear
}

TEST_F(Journal, ClearRemovesDayFilesAndMarkerOnly) {
  EXPECT_TRUE(journal_clear());  // no folder yet
  journal_note("a", "x");
  home.write_file(".kavio/journal/other.jsonl", "{}\n");
  home.write_file(".kavio/journal/keep.jsonl.bak", "{}\n");
  home.write_file(".kavio/journal/.truncated", "1");
  ASSERT_TRUE(journal_set_enabled(false));
  ASSERT_TRUE(journal_clear());
  EXPECT_TRUE(jsonl_files(journal_dir()).empty());
  EXPECT_FALSE(fs::exists(journal_dir() / ".truncated"));
  EXPECT_TRUE(fs::exists(journal_dir() / "keep.jsonl.bak"));
  EXPECT_EQ(testkit::slurp(journal_dir() / "enabled.json"), R"({"enabled":false})");
  EXPECT_FALSE(journal_enabled());
}

TEST_F(Journal, ClearReportsAFolderItCannotList) {
  // A folder that exists but cannot be listed would keep its entries; the user
  // is told instead of being shown success. (A link to itself stands in for a
  // folder without read permission, which root could still list.)
  fs::create_directories(journal_dir().parent_path());
  fs::create_symlink(journal_dir(), journal_dir());
  auto cleared = journal_clear();
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().starts_with("删不掉 " + journal_dir().string() + ": ")) << cleared.error();
}

TEST_F(Journal, ReadSkipsBadLinesAndKeepsNewest) {
  fs::create_directories(journal_dir());
  std::string deep = std::string(200, '[') + std::string(200, ']');  // valid, but far too deep
  std::string today =
      R"({"at":1709640000300,"name":"c"})" "\n"
      "   \n"
      "not json\n" +
      deep + "\n" +
      std::string(2 << 20, 'x') + "\n" +  // a line of 2 MiB
      R"({"at":1709640000100,"name":"a"})" "\n"
      R"({"at":1.5,"name":"float-at"})" "\n"
      R"({"at":1709640000100,"name":"a2"})";  // no final line feed
  home.write_file(".kavio/journal/" + journal_day_file_name(kNoonMs / 1000), today);
  // Tomorrow's file is read too.
  home.write_file(".kavio/journal/" + journal_day_file_name(kNoonMs / 1000 + 86400),
                  R"({"at":1709726400000,"name":"tomorrow"})" "\n");

  auto names = [](const std::vector<json>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.value("name", "?"));
    return out;
  };
  auto all = read_journal_events(kNoonMs - kDayMs, 100);
  EXPECT_EQ(names(all), (std::vector<std::string>{"a", "a2", "c", "tomorrow"}));
  auto newest = read_journal_events(kNoonMs - kDayMs, 2);
  EXPECT_EQ(names(newest), (std::vector<std::string>{"c", "tomorrow"}));
  // The float `at` counts as 0; the deep array is refused.
  EXPECT_EQ(names(read_journal_events(0, 100)),
            (std::vector<std::string>{"float-at", "a", "a2", "c", "tomorrow"}));
}

// Day files that a cut-off writer, an editor or a stray program left behind:
// the next record still lands on a line of its own and reads back, and nothing
// waits on a pipe.
TEST_F(Journal, HostileDayFilesNeitherSwallowRecordsNorHang) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: a named pipe in the day file's place
    std::vector<std::string> names;      // read back after one more note
  } cases[] = {
      {"damaged last line", R"({"at":1709640000100,"name":"before"})" "\n" R"({"at":17096400)",
       {"before", "after"}},
      {"NUL inside a line",
       R"({"at":1709640000100,"name":"before"})" "\n" R"({"at":1709640000200,"name":"nul"})" "\0{\"x\":1}\n"s,
       {"before", "after"}},
      {"empty file", "", {"after"}},
      {"named pipe", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(journal_dir());
    fs::create_directories(journal_dir());
    if (c.content) {
      home.write_file(".kavio/journal/" + journal_day_file_name(kNoonMs / 1000), *c.content);
    } else {
      ASSERT_EQ(::mkfifo(day_file(kNoonMs).c_str(), 0600), 0);
    }
    set_clock(kNoonMs + 500);
    journal_note("after", "x");
    std::vector<std::string> names;
    for (const auto& e : read_journal_events(0, 100)) names.push_back(e.value("name", "?"));
    EXPECT_EQ(names, c.names) << (c.content ? testkit::slurp(day_file(kNoonMs)) : "");
    set_clock(kNoonMs);
  }
}

TEST_F(Journal, HugeSparseDayFileNeitherHangsNorTakesEntries) {
  fs::create_directories(journal_dir());
  fs::path file = day_file(kNoonMs);
  { std::ofstream(file, std::ios::trunc); }
  ASSERT_EQ(::truncate(file.c_str(), off_t{1} << 32), 0);  // 4 GiB of holes, no line feed
  journal_note("x", "refused");
  auto report = journal_inspect(json::object());
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["summary"]["total"], 0);
  EXPECT_TRUE(fs::exists(journal_dir() / ".truncated"));
  EXPECT_LT(fs::file_size(file), (std::uintmax_t{1} << 32) + 4096);  // at most the one note
}

TEST_F(Journal, InspectClampsDaysAndSummarises) {
  struct Case {
    json input;
    int days;
  } cases[] = {{json::object(), 1},          {{{"days", 0}}, 1},  {{{"days", -3}}, 1},
               {{{"days", 7}}, 7},           {{{"days", 90}}, 30}, {{{"days", "7"}}, 1},
               {{{"days", 1.0}}, 1},         {{{"days", 18446744073709551615ULL}}, 30}};
  for (const auto& c : cases) {
    auto r = journal_inspect(c.input);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["days"], c.days) << c.input.dump();
    EXPECT_EQ((*r)["summary"]["since"], kNoonMs - c.days * kDayMs);
  }

  // Entries of the last day, and one older than the window.
  set_clock(kNoonMs - 2 * kDayMs);
  journal_note("old", "outside");
  set_clock(kNoonMs);
  journal_action_hook("gui", "runtime.driver.apply", false, 5, "unauthorized", {});
  journal_action_hook("mcp", "runtime.driver.inspect", true, 5, std::nullopt, {});
  journal_action_hook("mcp", "runtime.driver.inspect", true, 5, std::nullopt, {});
  for (const char* target : {"/a.txt", "/b.txt", "/a.txt"}) {
    journal_record({{"actor", "ai"}, {"via", "chat"}, {"agent", "kavio"}, {"kind", "tool"}, {"name", "write_file"},
                    {"target", target}, {"ok", true}, {"ms", 1}, {"err", nullptr}});
  }
  journal_record({{"kind", "tool"}, {"name", "edit_file"}, {"ok", false}});

  auto r = journal_inspect(json::object());
  ASSERT_TRUE(r);
  const json& s = (*r)["summary"];
  EXPECT_EQ(s["total"], 7);
  EXPECT_EQ(s["human"], 1);
  EXPECT_EQ(s["ai"], 5);
  EXPECT_EQ(s["system"], 1);
  EXPECT_EQ(s["failed"], 2);
  EXPECT_EQ(s["file_writes"], 4);
  EXPECT_EQ(s["top_actions"], json::parse(R"([{"count":3,"name":"write_file"},{"count":2,"name":"runtime.driver.inspect"},
      {"count":1,"name":"edit_file"},{"count":1,"name":"runtime.driver.apply"}])"));
  EXPECT_EQ(s["touched_files"], json::parse(R"([{"count":2,"name":"/a.txt"},{"count":1,"name":"/b.txt"}])"));
  EXPECT_EQ(s["first_at"], kNoonMs);
  EXPECT_EQ(s["last_at"], kNoonMs);
  EXPECT_EQ((*r)["recent"].size(), 7u);
  EXPECT_EQ((*r)["ready"], true);
  EXPECT_EQ((*r)["enabled"], true);
  EXPECT_EQ((*r)["keep_days"], 30);
  EXPECT_EQ((*r)["schema_version"], 1);
  EXPECT_EQ((*r)["uploads"], false);
  EXPECT_EQ((*r)["records_only_kavio_actions"], true);
  EXPECT_EQ((*r)["dir"], journal_dir().string());

  auto week = journal_inspect({{"days", 7}});
  EXPECT_EQ((*week)["summary"]["total"], 8);
  EXPECT_EQ((*week)["summary"]["first_at"], kNoonMs - 2 * kDayMs);
}

TEST_F(Journal, InspectRunsThroughTheCatalog) {
  bind_journal_actions();
  journal_note("n", "x");
  auto r = run_action("runtime.journal.inspect", {{"days", -3}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["days"], 1);
  EXPECT_EQ((*r)["summary"]["total"], 1);
  auto wrong = run_action("runtime.journal.inspect", {{"days", 1.0}});
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("days"), std::string::npos);
}

TEST(JournalText, ClipAndSlashes) {
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "字";
  EXPECT_EQ(clip_journal_text(two_hundred), two_hundred);
  EXPECT_EQ(clip_journal_text(two_hundred + "a"), two_hundred + "…");
  EXPECT_EQ(clip_journal_text(""), "");
  EXPECT_EQ(normalize_slashes(R"(C:\Users\a\b.txt)"), "C:/Users/a/b.txt");
}

TEST(JournalText, TopCountsOrder) {
  std::map<std::string, std::uint64_t> counts = {{"b", 2}, {"a", 2}, {"c", 5}, {"d", 1}};
  EXPECT_EQ(top_counts(counts, 3),
            json::parse(R"([{"count":5,"name":"c"},{"count":2,"name":"a"},{"count":2,"name":"b"}])"));
  EXPECT_EQ(top_counts({}, 3), json::array());
}

}  // namespace
}  // namespace kavio
