/*
 * Exercises the topic logs against real files in a test home: how a topic becomes a file name, how
 * a line is laid out, when a file is started over, and what happens if it cannot be written. Text
 * goes in through topic_log or a KeptTopicLog and is read back from logs_dir(). Both writers can
 * share one file, so the last test mixes them and then replaces the file's state under the kept
 * one.
 */
#include "lib/topic_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "lib/home.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class TopicLog : public testkit::HomeTest {};

TEST_F(TopicLog, FileNames) {
  struct Case {
    std::string topic, file;
  } cases[] = {
      {"actions", "actions.log"}, {"install-local", "install-local.log"},
      {"a.b/c", "a-b-c.log"},     {"", ".log"},
      {"中文", "--.log"},         {"snake_Case 9", "snake_Case-9.log"},
  };
  // Replacement goes by character, not byte: the six bytes of "中文" give two dashes. Letters,
  // digits, underscores and dashes stay.
  for (const auto& c : cases) EXPECT_EQ(topic_log_path("/x", c.topic), std::filesystem::path("/x") / c.file);
}

TEST_F(TopicLog, LineFormat) {
  EXPECT_EQ(format_log_line(0, "one\ntwo"), "[1970-01-01 00:00:00] one ⏎ two\n");
  // Only the newline is replaced; the carriage return stays in the line.
  EXPECT_EQ(format_log_line(0, "a\r\nb"), "[1970-01-01 00:00:00] a\r ⏎ b\n");
  topic_log("t", "hello\nworld");
  std::string text = testkit::slurp(logs_dir() / "t.log");
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] hello ⏎ world\n)")))
      << text;
  topic_log_section("t", "start");
  EXPECT_NE(testkit::slurp(logs_dir() / "t.log").find("===== start =====\n"), std::string::npos);
  // The section line is 18 bytes with its newline, so the tail is exactly that line.
  EXPECT_EQ(topic_log_tail("t", 18), "===== start =====\n");
}

TEST_F(TopicLog, SizeRule) {
  auto dir = logs_dir();
  std::filesystem::create_directories(dir);
  // A file of exactly the limit is still appended to; one byte more and it is replaced. The new
  // file then holds one line of 27 bytes, well under 100.
  for (auto [size, kept] : {std::pair{kTopicLogMaxBytes, true}, {kTopicLogMaxBytes + 1, false}}) {
    auto p = dir / "big.log";
    std::filesystem::remove(p);
    { std::ofstream(p) << std::string(size, 'x'); }
    topic_log("big", "next");
    auto now = std::filesystem::file_size(p);
    if (kept) EXPECT_GT(now, size);
    else EXPECT_LT(now, 100u);
  }
}

TEST_F(TopicLog, UnwritableFolderDropsTheLine) {
  // The logs folder's place is taken by a file: nothing can be created, nothing thrown.
  home.write_file(".kavio/logs", "not a folder");
  topic_log("x", "lost");
  EXPECT_FALSE(std::filesystem::exists(home.root() / ".kavio" / "logs" / "x.log"));
  // Root ignores the permission bits, so mode 0500 would not stop it from creating the file.
  if (::geteuid() != 0) {
    std::filesystem::remove(home.root() / ".kavio" / "logs");
    std::filesystem::create_directories(home.root() / ".kavio" / "logs");
    ::chmod((home.root() / ".kavio" / "logs").c_str(), 0500);
    topic_log("x", "lost");
    EXPECT_FALSE(std::filesystem::exists(home.root() / ".kavio" / "logs" / "x.log"));
  }
}


TEST_F(TopicLog, KeptLogFollowsTheSameRules) {
  const auto path = logs_dir() / "kept.log";
  KeptTopicLog log("kept");
  log.write("first");  // makes the folder too
  log.write("second\nline");
  topic_log("kept", "between");  // another writer of the same file
  log.write("third");
  std::string text = testkit::slurp(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"((\[[^\]]+\] (first|second ⏎ line|between|third)\n){4})"))) << text;
  // A line following "between" shows that the kept log appends after another writer's text and
  // does not overwrite it.
  EXPECT_NE(text.find("between\n[") , std::string::npos) << text;

  // Over the limit: deleted, and the line starts a new file.
  { std::ofstream(path, std::ios::app) << std::string(kTopicLogMaxBytes, 'x') << "\n"; }
  // The file was filled through another stream, so the log has to go by the file's real size, not
  // by what it wrote itself.
  log.write("fresh");
  EXPECT_TRUE(std::regex_match(testkit::slurp(path), std::regex(R"(\[[^\]]+\] fresh\n)")));

  // Deleted by someone else: made again.
  std::filesystem::remove_all(logs_dir());
  log.write("again");
  EXPECT_TRUE(std::regex_match(testkit::slurp(path), std::regex(R"(\[[^\]]+\] again\n)")));
}

}  // namespace
}  // namespace kavio
