// The inspection answers from what it kept of the day files and reads only what
// was appended since its last call; whatever happens to the files in between
// (appends, a cut-off line, a file cut short, written over or replaced, a new
// day, a switched-off journal, a clear), its answer is the one a plain reading
// of every file gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "journal/day_index.hpp"
#include "journal/journal.hpp"
#include "journal/journal_fixture.hpp"
#include "lib/clock.hpp"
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
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (std::int64_t days : {1, 2, 30}) {
      auto report = journal_inspect({{"days", days}});
      ASSERT_TRUE(report) << report.error();
      const json plain = plain_reading(now_, days);
      EXPECT_EQ((*report)["summary"], plain["summary"]) << "days " << days;
      EXPECT_EQ((*report)["recent"], plain["recent"]) << "days " << days;
    }
  }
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

}  // namespace
}  // namespace kavio
