// The inspection answers from what it kept of the day files and reads only what
// was appended since its last call; whatever happens to the files in between
// (appends, a cut-off line, a file cut short, written over or replaced, a new
// day, a switched-off journal, a clear), its answer is the one a plain reading
// of every file gives. A fresh process starts from the kept indexes beside the
// day files while, and only while, they match them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <xxhash.h>

#include "journal/day_index.hpp"
#include "journal/journal.hpp"
#include "journal/journal_fixture.hpp"
#include "lib/clock.hpp"
#include "platform/fd.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using journal_test::kDayMs;
using journal_test::kNoonMs;

// The summary and the recent list the inspection should give, read the plain
// way: every day file of the window read whole (its first 16 MiB), every line
// of at most 1 MiB parsed as a value, the entries sorted by time (ties in file
// order), the newest 100,000 counted and the newest 200 listed.
json plain_reading(std::int64_t now_ms, std::int64_t days) {
  const std::int64_t since = now_ms - days * kDayMs;
  const std::int64_t now_s = now_ms / 1000;
  const std::int64_t from = std::max(since / 1000 - 86400, now_s - 2592000);
  std::vector<std::pair<std::int64_t, json>> entries;
  for (std::int64_t t = from; t <= now_s + 86400; t += 86400) {
    const fs::path file = journal_dir() / journal_day_file_name(t);
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string bytes(std::min<std::uintmax_t>(fs::file_size(file), 16 << 20), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      const std::string line = bytes.substr(start, end - start);
      start = end + 1;
      if (line.size() > (1u << 20)) continue;
      json value = json::parse(line, nullptr, false);
      if (value.is_discarded()) continue;
      std::int64_t at = 0;
      if (value.is_object() && value.contains("at") && value["at"].is_number_integer()) at = value["at"].get<std::int64_t>();
      if (at >= since) entries.emplace_back(at, std::move(value));
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (entries.size() > 100000) entries.erase(entries.begin(), entries.end() - 100000);

  std::uint64_t human = 0, ai = 0, system = 0, failed = 0, writes = 0;
  std::map<std::string, std::uint64_t> names, targets;
  json recent = json::array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i].second;
    const json actor = e.is_object() ? e.value("actor", json()) : json();
    if (actor == "human") ++human;
    else if (actor == "ai") ++ai;
    else ++system;
    if (e.is_object() && e.contains("ok") && e["ok"].is_boolean() && !e["ok"].get<bool>()) ++failed;
    std::string name = e.is_object() && e.contains("name") && e["name"].is_string() ? e["name"].get<std::string>() : "?";
    if (name == "write_file" || name == "edit_file") {
      ++writes;
      if (e.contains("target") && e["target"].is_string()) ++targets[e["target"].get<std::string>()];
    }
    ++names[name];
    if (i + 200 >= entries.size()) recent.push_back(e);
  }
  return {{"summary",
           {{"since", since},
            {"total", entries.size()},
            {"human", human},
            {"ai", ai},
            {"system", system},
            {"failed", failed},
            {"file_writes", writes},
            {"top_actions", top_counts(names, 10)},
            {"touched_files", top_counts(targets, 20)},
            {"first_at", entries.empty() ? json() : json(entries.front().first)},
            {"last_at", entries.empty() ? json() : json(entries.back().first)}}},
          {"recent", recent}};
}

class JournalIndex : public journal_test::JournalHome {
 protected:
  fs::path today() const { return day_file(now_); }

  void append_raw(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
  }
  // Writes `bytes` over the file's start without making a new file.
  void overwrite_in_place(const fs::path& file, const std::string& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // Entries of other names, at least `size` bytes of them.
  std::string other_entries(const std::string& prefix, std::uintmax_t size) const {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
      text += fmt::format("{{\"at\":{},\"name\":\"{}-{}\",\"actor\":\"ai\"}}\n", now_ - i, prefix, i % 9);
    }
    return text;
  }
  void record_actions(int n, const std::string& surface = "mcp") {
    for (int i = 0; i < n; ++i) {
      now_ += 1000;
      journal_action_hook(surface, i % 3 ? "runtime.journal.inspect" : "runtime.driver.apply", i % 7 != 0, 3,
                          i % 7 ? std::nullopt : std::optional<std::string>("invalid_input"), {"days"});
    }
  }

};

TEST_F(JournalIndex, EveryChangeToTheFilesGivesTheAnswerOfAPlainReading) {
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"nothing recorded yet", [] {}},
      {"a day of entries and some of yesterday",
       [&] {
         set_clock(kNoonMs - kDayMs);
         record_actions(40, "gui");
         set_clock(kNoonMs - 6 * 3600 * 1000);
         record_actions(300);
         for (const char* target : {"/a.txt", "/b.txt", "/a.txt"}) {
           journal_record({{"actor", "ai"}, {"kind", "tool"}, {"name", "write_file"}, {"target", target}, {"ok", true}});
         }
       }},
      {"a few appended", [&] { record_actions(5); }},
      {"a line cut off, then one without its line feed",
       [&] { append_raw(today(), "{\"at\":1709640000001,\"name\":\"cut\n{\"at\":1709640000002,\"name\":\"open\"}"); }},
      {"the open line finished by the next record", [&] { record_actions(2); }},
      {"lines out of time order, odd values and members given twice",
       [&] {
         append_raw(today(),
                    "{\"at\":1709600000000,\"name\":\"early\",\"actor\":\"human\"}\n"
                    "[1,2]\n\"text\"\n{\"at\":\"1709640000000\",\"name\":\"text-at\"}\n"
                    "{\"at\":1709640000500,\"name\":3,\"ok\":\"false\",\"actor\":\"ai\",\"actor\":\"human\"}\n"
                    "{\"at\":1709640000500,\"name\":\"edit_file\",\"target\":[\"x\"],\"ok\":false}\n"
                    "{\"at\":1,\"at\":1709640000600,\"name\":\"twice\",\"name\":\"once\"}\n");
       }},
      {"a line too long to count, cut off", [&] { append_raw(today(), std::string((1 << 20) + 10, 'x')); }},
      {"the long line ends and more follows", [&] {
         append_raw(today(), "\n");
         record_actions(3);
       }},
      {"the file cut short", [&] {
         const std::string text = testkit::slurp(today());
         fs::resize_file(today(), text.size() / 3);
       }},
      {"the file written over in place, longer than before",
       [&] { overwrite_in_place(today(), other_entries("over", fs::file_size(today()) + 1000)); }},
      {"the file replaced by a new one, longer than before", [&] {
         const std::string text = other_entries("new", fs::file_size(today()) + 1000);
         fs::remove(today());
         append_raw(today(), text);
         record_actions(4);
       }},
      {"a new day begins", [&] {
         set_clock(kNoonMs + kDayMs - 3600 * 1000);
         record_actions(30);
         set_clock(kNoonMs + kDayMs + 3600 * 1000);
         record_actions(30, "cli");
       }},
      {"the journal switched off", [&] {
         ASSERT_TRUE(journal_set_enabled(false));
         record_actions(10);
       }},
      {"switched on again", [&] {
         ASSERT_TRUE(journal_set_enabled(true));
         record_actions(10);
       }},
      {"cleared", [&] { ASSERT_TRUE(journal_clear()); }},
      {"recorded again after the clear", [&] { record_actions(8); }},
  };
  std::uint64_t taken_up = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // This process, which saw every step, then a fresh one, which has only the
    // kept indexes the steps left.
    for (const char* process : {"same process", "fresh process"}) {
      if (process == std::string_view("fresh process")) forget_journal_index();
      for (std::int64_t days : {1, 2, 30}) {
        auto report = journal_inspect({{"days", days}});
        ASSERT_TRUE(report) << report.error();
        const json plain = plain_reading(now_, days);
        EXPECT_EQ((*report)["summary"], plain["summary"]) << process << ", days " << days;
        EXPECT_EQ((*report)["recent"], plain["recent"]) << process << ", days " << days;
      }
    }
    taken_up += journal_index_counters().kept_taken;
  }
  EXPECT_GT(taken_up, 0u);  // the fresh processes did start from kept indexes
}

// More entries in the window than the summary takes: only the newest 100,000
// count, across files, whether the index was warm or cold.
TEST_F(JournalIndex, OnlyTheNewest100000EntriesAreSummarised) {
  std::string yesterday, today_text;
  for (int i = 0; i < 60000; ++i) {
    yesterday += fmt::format("{{\"at\":{},\"name\":\"y{}\"}}\n", kNoonMs - kDayMs / 2 + i, i % 5);
    today_text += fmt::format("{{\"at\":{},\"name\":\"t{}\",\"actor\":\"ai\"}}\n", kNoonMs - 60000 + i, i % 7);
  }
  append_raw(journal_dir() / journal_day_file_name((kNoonMs - kDayMs / 2) / 1000), yesterday);
  append_raw(today(), today_text.substr(0, today_text.size() / 2));
  ASSERT_TRUE(journal_inspect({{"days", 2}}));  // warm: half of today read already
  append_raw(today(), today_text.substr(today_text.size() / 2));
  const json plain = plain_reading(now_, 2);
  ASSERT_EQ(plain["summary"]["total"], 100000);
  for (bool cold : {false, true}) {
    if (cold) forget_journal_index();
    auto report = journal_inspect({{"days", 2}});
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["summary"], plain["summary"]) << (cold ? "cold" : "warm");
    EXPECT_EQ((*report)["recent"], plain["recent"]) << (cold ? "cold" : "warm");
  }
}

// ---- kept indexes: what a fresh process finds beside the day files

// Lines of a file as the index counts them: each ended one, and a last one
// without its line feed.
std::uint64_t lines_in(const fs::path& file) {
  const std::string text = testkit::slurp(file);
  return std::count(text.begin(), text.end(), '\n') + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Where a line's members lie in a kept index: a 74-byte header, then 25 bytes
// a line (`at`, then the 32-bit offset, length, name and touched file).
constexpr std::size_t kKeptOffset = 8, kKeptName = 16;

// The kept index with one 32-bit member of one line set and its closing sum
// made good again, as a forger would.
void forge_kept_line(const fs::path& kept, std::size_t line, std::size_t member, std::uint32_t value) {
  constexpr std::size_t kHeader = 74, kLine = 25;
  std::string bytes = testkit::slurp(kept);
  ASSERT_GE(bytes.size(), kHeader + (line + 1) * kLine + 8);
  std::memcpy(bytes.data() + kHeader + line * kLine + member, &value, sizeof value);
  const std::uint64_t sum = XXH3_64bits(bytes.data(), bytes.size() - 8);
  std::memcpy(bytes.data() + bytes.size() - 8, &sum, sizeof sum);
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << bytes;
}

class KeptIndex : public JournalIndex {
 protected:
  fs::path kept() const { return journal_kept_index_path(today()); }

  // A day of about 60 KiB: action runs with a few file writes between them.
  void record_day() {
    set_clock(kNoonMs - 3 * 3600 * 1000);
    record_actions(220);
    for (const char* target : {"/w/a.txt", "/w/b.txt", "/w/a.txt"}) {
      journal_record({{"actor", "ai"}, {"kind", "tool"}, {"name", "write_file"}, {"target", target}, {"ok", true}});
    }
    journal_record({{"actor", "ai"}, {"kind", "tool"}, {"name", "edit_file"}, {"target", "/w/c.txt"}, {"ok", false}});
    record_actions(220, "cli");
  }
  // The first call of a fresh process; the counters say what it did.
  JournalIndexCounters inspect_fresh() {
    forget_journal_index();
    auto report = journal_inspect({{"days", 1}});
    EXPECT_TRUE(report);
    if (report) {
      const json plain = plain_reading(now_, 1);
      EXPECT_EQ((*report)["summary"], plain["summary"]);
      EXPECT_EQ((*report)["recent"], plain["recent"]);
    }
    return journal_index_counters();
  }
  void replace_today(const std::string& text) {
    const fs::path next = today().string() + ".next";
    append_raw(next, text);
    fs::rename(next, today());  // another file (the old one is still there until now)
  }
};

TEST_F(KeptIndex, AFreshProcessTakesItUpOnlyWhileItMatchesTheDayFile) {
  // What the fresh process after the change does: takes the kept index up or
  // refuses it, how many lines it scans (-1: every line of the day file), and
  // whether it writes the kept index anew.
  struct Case {
    const char* what;
    std::function<void()> change;
    int taken, refused, scanned, written;
  };
  const std::string big_name = "runtime.driver.apply", same_length = "runtime.driver.zzzzz";
  const Case cases[] = {
      {"nothing changed", [] {}, 1, 0, 0, 0},
      {"a few entries appended", [&] { record_actions(5); }, 1, 0, 5, 0},
      {"more than a step appended", [&] { record_actions(600); }, 1, 0, 600, 1},
      {"a last line without its line feed appended",
       [&] { append_raw(today(), fmt::format("{{\"at\":{},\"name\":\"open\"}}", now_)); }, 1, 0, 1, 0},
      {"written over in place with the same bytes",
       [&] { overwrite_in_place(today(), testkit::slurp(today())); }, 1, 0, 0, 0},
      {"no kept index", [&] { fs::remove(kept()); }, 0, 0, -1, 1},
      {"the day file cut short", [&] { fs::resize_file(today(), fs::file_size(today()) * 2 / 3); }, 0, 1, -1, 1},
      {"cut short, then grown past its old length",
       [&] {
         fs::resize_file(today(), fs::file_size(today()) / 2);
         record_actions(400);
       },
       0, 1, -1, 1},
      {"replaced by another file with the same bytes",
       [&] { replace_today(testkit::slurp(today())); }, 0, 1, -1, 1},
      {"replaced by another file of the same size",
       [&] { replace_today(other_entries("new", fs::file_size(today())).substr(0, fs::file_size(today()) - 1) + "\n"); },
       0, 1, -1, 1},
      {"written over in place, the same size, one name changed in the middle",
       [&] {
         std::string text = testkit::slurp(today());
         const std::size_t at = text.find(big_name, text.size() / 2);
         ASSERT_NE(at, std::string::npos);
         text.replace(at, big_name.size(), same_length);
         overwrite_in_place(today(), text);
       },
       0, 1, -1, 1},
      {"kept index with a byte flipped", [&] {
         std::string bytes = testkit::slurp(kept());
         bytes[bytes.size() / 2] ^= 0x20;
         std::ofstream(kept(), std::ios::binary | std::ios::trunc) << bytes;
       }, 0, 1, -1, 1},
      {"kept index cut short", [&] { fs::resize_file(kept(), fs::file_size(kept()) - 30); }, 0, 1, -1, 1},
      {"kept index empty", [&] { fs::resize_file(kept(), 0); }, 0, 1, -1, 1},
      {"kept index of another day file",
       [&] {
         const fs::path old_day = day_file(now_ - 10 * kDayMs);
         append_raw(old_day, other_entries("old", 40000));
         ASSERT_TRUE(journal_inspect({{"days", 30}}));  // makes the old day's kept index
         fs::copy_file(journal_kept_index_path(old_day), kept(), fs::copy_options::overwrite_existing);
       },
       0, 1, -1, 1},
      {"kept index whose last line lies past the day file, sum made good",
       [&] { forge_kept_line(kept(), lines_in(today()) - 1, kKeptOffset, 0xFFFFFF00u); }, 0, 1, -1, 1},
      {"kept index numbering a text out of order, sum made good",
       [&] { forge_kept_line(kept(), 0, kKeptName, 7); }, 0, 1, -1, 1},
      {"kept index a named pipe", [&] {
         fs::remove(kept());
         ASSERT_EQ(::mkfifo(kept().c_str(), 0600), 0);
       }, 0, 1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(journal_dir());
    record_day();
    const JournalIndexCounters first = inspect_fresh();
    ASSERT_EQ(first.kept_written, 1u);
    ASSERT_EQ(first.lines_scanned, lines_in(today()));
    ASSERT_TRUE(fs::is_regular_file(kept()));

    c.change();
    const JournalIndexCounters fresh = inspect_fresh();
    EXPECT_EQ(fresh.kept_taken, static_cast<std::uint64_t>(c.taken));
    EXPECT_EQ(fresh.kept_refused, static_cast<std::uint64_t>(c.refused));
    EXPECT_EQ(fresh.lines_scanned, c.scanned < 0 ? lines_in(today()) : static_cast<std::uint64_t>(c.scanned));
    EXPECT_EQ(fresh.kept_written, static_cast<std::uint64_t>(c.written));
    if (c.written) {
      // What was written anew is taken up by the next process, which scans
      // nothing but a last line without its line feed.
      const std::string text = testkit::slurp(today());
      const JournalIndexCounters next = inspect_fresh();
      EXPECT_EQ(next.kept_taken, 1u);
      EXPECT_EQ(next.kept_refused, 0u);
      EXPECT_EQ(next.lines_scanned, !text.empty() && text.back() != '\n' ? 1u : 0u);
    }
  }
}

// Keys and paths stay in the day file: the kept index holds numbers, and only
// its owner may read it.
TEST_F(KeptIndex, HoldsNoTextAndIsPrivate) {
  record_day();
  journal_record({{"actor", "ai"}, {"kind", "tool"}, {"name", "run_command"},
                  {"target", "curl -H 'Authorization: Bearer sk-live-4f9a8b7c6d5e'"}, {"ok", true}});
  inspect_fresh();
  const std::string bytes = testkit::slurp(kept());
  ASSERT_FALSE(bytes.empty());
  for (const char* text : {"sk-live-4f9a", "Bearer", "/w/a.txt", "write_file", "run_command", "runtime.journal"}) {
    EXPECT_EQ(bytes.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(testkit::file_mode(kept()), 0600u);
  // A small day file (a few entries) is cheaper to read than to keep.
  set_clock(kNoonMs + kDayMs);
  record_actions(3);
  inspect_fresh();
  EXPECT_FALSE(fs::exists(journal_kept_index_path(day_file(now_))));
}

// A clear takes the kept indexes with the day files; the first entry of a new
// day, which prunes the oldest day files, takes theirs too (and those of day
// files deleted by hand), and the prune still counts day files alone.
TEST_F(KeptIndex, ClearAndPruneTakeThemAlong) {
  record_day();
  inspect_fresh();
  ASSERT_TRUE(fs::exists(kept()));
  ASSERT_TRUE(journal_clear());
  EXPECT_FALSE(fs::exists(journal_kept_index_dir(journal_dir())));

  for (int d = 1; d <= 30; ++d) {
    const fs::path file = journal_dir() / fmt::format("events-2024-01-{:02}.jsonl", d);
    append_raw(file, "{}\n");
    append_raw(journal_kept_index_path(file), "index");
  }
  append_raw(journal_kept_index_path(journal_dir() / "events-2023-11-30.jsonl"), "index");  // its day file went by hand
  append_raw(journal_kept_index_dir(journal_dir()) / "notes.txt", "not ours");
  set_clock(kNoonMs);
  journal_note("n", "first of the day");
  std::vector<std::string> days, kept_files;
  for (const auto& e : fs::directory_iterator(journal_dir())) {
    if (e.path().extension() == ".jsonl") days.push_back(e.path().filename().string());
  }
  for (const auto& e : fs::directory_iterator(journal_kept_index_dir(journal_dir()))) {
    kept_files.push_back(e.path().filename().string());
  }
  std::sort(days.begin(), days.end());
  std::sort(kept_files.begin(), kept_files.end());
  ASSERT_EQ(days.size(), 30u);
  EXPECT_EQ(days.front(), "events-2024-01-02.jsonl");
  ASSERT_EQ(kept_files.size(), 30u);  // 2024-01-02 to 2024-01-30 and notes.txt
  EXPECT_EQ(kept_files.front(), "events-2024-01-02.jsonl.idx");
  EXPECT_EQ(kept_files.back(), "notes.txt");
}

// The app appends while fresh processes inspect (and write kept indexes): each
// answer is that of the day file as it stood at some moment, never less than
// an earlier one, and the last one that of the whole file.
TEST_F(KeptIndex, FreshReadersRacingAnAppenderSeeAPrefixOfTheDay) {
  constexpr int kLines = 2400, kBatch = 40, kNames = 7;
  const std::int64_t base = kNoonMs - 3600 * 1000;
  const std::string pad(120, '.');
  auto line = [&](int i) {
    return fmt::format("{{\"actor\":\"ai\",\"at\":{},\"name\":\"n{}\",\"ok\":{},\"pad\":\"{}\"}}\n", base + i, i % kNames,
                       i % 5 ? "true" : "false", pad);
  };
  std::string start;
  for (int i = 0; i < 400; ++i) start += line(i);
  append_raw(today(), start);

  std::atomic<int> reads{0};
  std::atomic<bool> done{false}, stop{false};
  std::thread appender([&] {
    for (int i = 400; i < kLines && !stop; ++i) {
      const std::string text = line(i);
      if (i % 3 == 0) {
        // A slow writer: the line in two writes, its end a moment later.
        int fd = ::open(today().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) break;
        (void)write_all(fd, text.substr(0, text.size() - 9));
        (void)write_all(fd, text.substr(text.size() - 9));
        ::close(fd);
      } else {
        (void)append_record(today().string(), text, 0666);
      }
      if (i % kBatch == 0) {
        const int seen = reads.load();
        testkit::wait_until([&] { return reads.load() > seen; }, std::chrono::seconds(60));
      }
    }
    done = true;
  });

  // Whether a reading is that of the first `total` lines, exactly.
  auto is_prefix = [&](const JournalReading& r) -> ::testing::AssertionResult {
    const std::uint64_t t = r.summary.total;
    std::uint64_t failed = 0;
    std::map<std::string, std::uint64_t> names;
    for (std::uint64_t i = 0; i < t; ++i) {
      failed += i % 5 == 0;
      ++names["n" + std::to_string(i % kNames)];
    }
    json at_wanted = json::array(), at_seen = json::array();
    for (std::uint64_t k = t - std::min<std::uint64_t>(t, 200); k < t; ++k) at_wanted.push_back(base + std::int64_t(k));
    for (const auto& e : r.recent) at_seen.push_back(e.value("at", json()));
    if (t > static_cast<std::uint64_t>(kLines) || r.summary.failed != failed || r.summary.names != names ||
        r.summary.last_at != std::optional<std::int64_t>(t ? base + std::int64_t(t) - 1 : 0) || at_seen != at_wanted) {
      return ::testing::AssertionFailure() << "total " << t << ", failed " << r.summary.failed << ", recent at "
                                           << at_seen.dump();
    }
    return ::testing::AssertionSuccess();
  };
  std::uint64_t last_total = 0;
  bool finished = false;
  while (!finished) {
    finished = done.load();  // read once more after the appender is done
    forget_journal_index();
    const JournalReading r = read_journal(journal_dir(), now_, now_ - kDayMs, 100000, 200);
    reads.fetch_add(1);
    const auto prefix = is_prefix(r);
    EXPECT_TRUE(prefix);
    EXPECT_GE(r.summary.total, last_total);
    if (!prefix || r.summary.total < last_total) break;
    last_total = r.summary.total;
  }
  stop = true;
  appender.join();
  EXPECT_EQ(last_total, static_cast<std::uint64_t>(kLines));
}

}  // namespace
}  // namespace kavio
