#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "crashlog/crashlog.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/version.hpp"
#include "platform/thread.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using testkit::slurp;

class CrashRecords : public testkit::HomeTest {
 protected:
  void TearDown() override { set_wall_clock({}); }
  fs::path history() const { return logs_dir() / ".crash-history.json"; }
  json history_doc() const { return json::parse(slurp(history())); }
};

TEST_F(CrashRecords, RecordHasBaseMembersExtrasAndALogLine) {
  set_wall_clock([] { return std::int64_t{1709640000999}; });  // 2024-03-05 12:00:00.999 UTC
  append_crash_history(logs_dir(), "ui_error", "页面出错", json{{"detail", "x"}, {"n", 3}});
  std::string text = slurp(history());
  // Compact, one object with "events".
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  auto events = history_doc().at("events");
  ASSERT_EQ(events.size(), 1u);
  const auto& r = events[0];
  EXPECT_EQ(r.at("kind"), "ui_error");
  EXPECT_EQ(r.at("summary"), "页面出错");
  EXPECT_EQ(r.at("version"), kAppVersion);
  EXPECT_EQ(r.at("detail"), "x");
  EXPECT_EQ(r.at("n"), 3);
  EXPECT_EQ(r.at("at").get<std::uint64_t>(), 1709640000u);  // whole seconds of the process's clock
  // Members in ascending byte order in the file.
  EXPECT_LT(text.find("\"at\""), text.find("\"detail\""));
  EXPECT_LT(text.find("\"summary\""), text.find("\"version\""));
  std::string log = slurp(logs_dir() / "crash.log");
  EXPECT_EQ(log, "[2024-03-05 12:00:00] [ui_error] 页面出错\n");
}

TEST_F(CrashRecords, ExtraMembersReplaceBaseMembers) {
  append_crash_history(logs_dir(), "k", "original", json{{"summary", "replaced"}, {"at", 7}});
  auto r = history_doc().at("events").at(0);
  EXPECT_EQ(r.at("summary"), "replaced");
  EXPECT_EQ(r.at("at"), 7);
  // The log line carries the summary given by the caller.
  EXPECT_NE(slurp(logs_dir() / "crash.log").find("[k] original"), std::string::npos);
  // An extra value that is not an object adds nothing.
  append_crash_history(logs_dir(), "k2", "s", json::array({1, 2}));
  EXPECT_EQ(history_doc().at("events").at(1).size(), 4u);
}

TEST_F(CrashRecords, HistoryKeepsTheNewestForty) {
  for (int i = 0; i < 41; ++i) append_crash_history(logs_dir(), "k", "s" + std::to_string(i), json::object());
  auto events = history_doc().at("events");
  ASSERT_EQ(events.size(), 40u);
  EXPECT_EQ(events.front().at("summary"), "s1");
  EXPECT_EQ(events.back().at("summary"), "s40");
}

TEST_F(CrashRecords, UnusableHistoryIsReplacedByTheNewRecord) {
  for (const char* bad : {"[]", "not json", "{\"events\":5}", "{\"events\":[1],\"events\":[2]}", ""}) {
    home.write_file(".kavio/logs/.crash-history.json", bad);
    append_crash_history(logs_dir(), "k", "new", json::object());
    auto events = history_doc().at("events");
    ASSERT_EQ(events.size(), 1u) << bad;
    EXPECT_EQ(events[0].at("summary"), "new") << bad;
  }
}

TEST_F(CrashRecords, BugReportDetailIsCutAt1200Characters) {
  struct Case {
    std::string detail, stored;
  };
  std::string cjk1201;
  for (int i = 0; i < 1201; ++i) cjk1201 += "崩";
  std::string cjk1200 = cjk1201.substr(0, 1200 * 3);
  Case cases[] = {
      {std::string(1500, 'a'), std::string(1200, 'a') + "…"},
      {std::string(1200, 'a'), std::string(1200, 'a')},
      {std::string(1201, 'a'), std::string(1200, 'a') + "…"},
      {cjk1201, cjk1200 + "…"},
      {cjk1200, cjk1200},
      {"", ""},
  };
  for (const auto& c : cases) {
    fs::remove(history());
    record_bug_report("ui_crash", "白屏", c.detail);
    auto r = history_doc().at("events").at(0);
    EXPECT_EQ(r.at("detail"), c.stored) << c.detail.size();
    EXPECT_EQ(r.at("kind"), "ui_crash");
    EXPECT_EQ(r.at("summary"), "白屏");
  }
}

TEST_F(CrashRecords, BugReportsAreRedactedAndOnlyTheAccountReadsTheRecords) {
  // Files an older version left readable by everyone.
  home.write_file(".kavio/logs/crash.log", "[2024-01-01 00:00:00] [exit] 正常退出\n");
  home.write_file(".kavio/logs/.crash-history.json", R"({"events":[]})");
  for (const char* name : {"crash.log", ".crash-history.json"}) fs::permissions(logs_dir() / name, fs::perms(0644));

  const std::string key = "zp" + std::string(26, 'a') + "42";  // 30 characters
  record_bug_report("ui_error", "保存失败 key=" + key,
                    "写给 bob@example.com。token " + key + "\n" + std::string(1300, 'x') + " sk-" + key);
  const auto r = history_doc().at("events").at(0);
  EXPECT_EQ(r.at("summary"), "保存失败 key=***");
  EXPECT_TRUE(r.at("detail").get<std::string>().starts_with("写给 ***@***。token ***\n")) << r.at("detail");
  const std::string stored = slurp(history()) + slurp(logs_dir() / "crash.log");
  EXPECT_EQ(stored.find(key.substr(0, 20)), std::string::npos) << stored;
  EXPECT_EQ(stored.find("bob@"), std::string::npos) << stored;
  for (const char* name : {"crash.log", ".crash-history.json"}) {
    EXPECT_EQ(fs::status(logs_dir() / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
}

// Secrets named as such, in the shapes that slip past every look-based rule
// (short, letters or digits only, with "/", "+", "#" or quotes), reach neither
// the history nor the crash log.
TEST_F(CrashRecords, SecretsNamedAsSuchReachNeitherFile) {
  const std::string detail =
      "curl -H 'x-api-key: Xak1' -H 'Cookie: sid=CkSession'\n"
      R"({"password": "pwletters", "api_key": "918273", "apiKey": "ak/sl+sh", "token": "TkQ",)"
      R"( "client_secret": "csq\"uo"})"
      "\nPGPASSWORD=pgpw psql; tool --password=optpw; mysql -u root -p'mysqlpw'\n"
      "proxy user:proxy/pw#1@proxy.example.com:3128 and https://u:url/pw@host.example.com/x\n"
      "AKIAIOSFODNN7EXAMPLE wJalrXUtnFEMI+K7MDENG+bPxRfiCYEXAMPLEKEY ghs_ShortToken1";
  record_bug_report("ui_error", "请求失败 x-api-key: Xak2", detail);
  const std::string stored = slurp(history()) + slurp(logs_dir() / "crash.log");
  for (const char* secret : {"Xak1", "Xak2", "CkSession", "pwletters", "918273", "ak/sl", "TkQ", "csq", "pgpw",
                             "optpw", "mysqlpw", "proxy/pw", "url/pw", "wJalrXUtnFEMI", "ghs_"}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " in " << stored;
  }
  EXPECT_NE(slurp(logs_dir() / "crash.log").find("[ui_error] 请求失败 x-api-key: ***\n"), std::string::npos);
}

TEST_F(CrashRecords, ConcurrentWritersLoseNoRecord) {
  constexpr int kThreads = 8, kEach = 4;
  {
    std::vector<JoinableThread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back("writer", [t] {
        for (int i = 0; i < kEach; ++i) {
          append_crash_history(logs_dir(), "k", fmt::format("{}-{}", t, i), json::object());
        }
      });
    }
  }
  auto events = history_doc().at("events");
  EXPECT_EQ(events.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> seen;
  for (const auto& e : events) seen.insert(e.at("summary").get<std::string>());
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(CrashRecords, UnwritableLogsFolderIsIgnored) {
  // The logs "folder" is a file: nothing can be created below it.
  home.write_file(".kavio/logs", "in the way");
  append_crash_history(logs_dir(), "k", "s", json::object());
  record_bug_report("k", "s", "d");
  write_json_file_compact(logs_dir() / "x" / "y.json", json::object());
  EXPECT_EQ(slurp(logs_dir()), "in the way");
  EXPECT_TRUE(read_crash_history(logs_dir()).empty());
}

TEST_F(CrashRecords, CountsOnlyTextKinds) {
  std::vector<json> records = {
      json{{"kind", "panic"}}, json{{"kind", "panic"}}, json{{"kind", "ui_crash"}},
      json{{"kind", 1}},       json::object(),          json("panic"),
  };
  EXPECT_EQ(count_events_of_kind(records, "panic"), 2u);
  EXPECT_EQ(count_events_of_kind(records, "ui_crash"), 1u);
  EXPECT_EQ(count_events_of_kind(records, "unclean_exit"), 0u);
}

TEST_F(CrashRecords, ReadJsonFile) {
  EXPECT_FALSE(read_json_file(logs_dir() / "missing.json"));
  EXPECT_FALSE(read_json_file(home.write_file("bad.json", "{\"a\":")));
  EXPECT_FALSE(read_json_file(home.write_file("latin1.json", "\"\xE9\"")));
  auto ok = read_json_file(home.write_file("ok.json", "{\"a\":[1]}"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at("a").at(0), 1);
}

}  // namespace
}  // namespace kavio
