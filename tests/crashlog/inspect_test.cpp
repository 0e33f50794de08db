#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "crashlog/crashlog.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/version.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

class CrashInspect : public testkit::HomeTest {};

TEST_F(CrashInspect, EmptyHome) {
  json out = inspect_crash_records(logs_dir());
  json expected = json::parse(R"({"blockers":[],"crashes":0,"current_session":null,"events":[],
                                  "log_tail":"","ready":true,"unclean_exits":0})");
  expected["version"] = kAppVersion;
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(fs::is_directory(logs_dir()));
  EXPECT_FALSE(fs::exists(logs_dir() / ".write-probe"));
}

TEST_F(CrashInspect, FilledHome) {
  const char* kinds[] = {"panic", "ui_crash", "unclean_exit", "ui_error", "unclean_exit"};
  for (int i = 0; i < 25; ++i) {
    append_crash_history(logs_dir(), kinds[i % 5], "s" + std::to_string(i), json::object());
  }
  home.write_file(".kavio/logs/.session.json", R"({"beat_at":2,"pid":9,"started_at":1,"version":"0.9.90"})");

  json out = inspect_crash_records(logs_dir());
  EXPECT_EQ(out.at("crashes"), 10);       // 5 panic + 5 ui_crash
  EXPECT_EQ(out.at("unclean_exits"), 10);
  const auto& events = out.at("events");
  ASSERT_EQ(events.size(), 20u);
  EXPECT_EQ(events.front().at("summary"), "s24");  // newest first
  EXPECT_EQ(events.back().at("summary"), "s5");
  EXPECT_EQ(out.at("current_session").at("pid"), 9);
  EXPECT_TRUE(out.at("log_tail").get<std::string>().ends_with("[unclean_exit] s24\n"));
  EXPECT_EQ(out.at("ready"), true);
  // Members in the order the readers expect.
  std::string text = json_compact(out);
  EXPECT_TRUE(text.starts_with(R"({"blockers":[],"crashes":10,"current_session":{)")) << text;
}

TEST_F(CrashInspect, LogTailIsTheLast8192Bytes) {
  std::string big;
  for (int i = 0; i < 400; ++i) big += "[2024-01-01 00:00:00] [k] line " + std::to_string(i) + "\n";
  home.write_file(".kavio/logs/crash.log", big);
  home.write_file(".kavio/logs/.session.json", "not json");
  json out = inspect_crash_records(logs_dir());
  EXPECT_EQ(out.at("log_tail"), big.substr(big.size() - 8192));
  EXPECT_TRUE(out.at("current_session").is_null());
}

TEST_F(CrashInspect, Blockers) {
  // The folder cannot be made: a file stands where it belongs.
  home.write_file(".kavio/logs", "x");
  json out = inspect_crash_records(logs_dir());
  EXPECT_EQ(out.at("blockers"), json::array({"日志目录建不起来（~/.kavio/logs）"}));
  EXPECT_EQ(out.at("ready"), false);

  // The folder exists but the probe cannot be written.
  fs::remove(home.root() / ".kavio/logs");
  fs::create_directories(logs_dir() / ".write-probe");
  out = inspect_crash_records(logs_dir());
  EXPECT_EQ(out.at("blockers"), json::array({"日志目录写不进去（磁盘满或权限不足）"}));
  EXPECT_EQ(out.at("ready"), false);
}

TEST_F(CrashInspect, RecordsAnOlderVersionWroteAreRedactedOnTheWayOut) {
  const std::string key = "zp" + std::string(26, 'q') + "77";
  home.write_file(".kavio/logs/.crash-history.json",
                  R"({"events":[{"at":1,"detail":"key )" + key + R"(","kind":"ui_error","summary":"mail bob@example.com","version":"0"}]})");
  home.write_file(".kavio/logs/crash.log", "[2024-01-01 00:00:00] [ui_error] key " + key + "\n");
  json out = inspect_crash_records(logs_dir());
  EXPECT_EQ(out.at("events").at(0).at("detail"), "key ***");
  EXPECT_EQ(out.at("events").at(0).at("summary"), "mail ***@***");
  EXPECT_EQ(out.at("log_tail"), "[2024-01-01 00:00:00] [ui_error] key ***\n");
}

TEST_F(CrashInspect, RunsThroughTheCatalog) {
  bind_crashlog_actions();
  record_bug_report("ui_crash", "白屏", "detail");
  auto out = run_action("runtime.crash.inspect", json::object());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->at("crashes"), 1);
  EXPECT_EQ(out->at("events").at(0).at("detail"), "detail");
  EXPECT_EQ(out->at("ready"), true);
}

}  // namespace
}  // namespace kavio
