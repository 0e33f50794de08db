#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "lib/home.hpp"
#include "lib/version.hpp"
#include "platform/process_identity.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;

struct ReportCall {
  std::string kind, summary, detail;
};

class Session : public testkit::HomeTest {
 protected:
  void SetUp() override {
    set_crash_reporter({.report_error = [this](const std::string& k, const std::string& s,
                                               const std::string& d) {
      std::lock_guard lock(mutex_);
      reports_.push_back({k, s, d});
    }});
  }
  void TearDown() override {
    mark_clean_exit();
    set_crash_reporter({});
  }

  std::vector<ReportCall> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  void clear_reports() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }
  static json session_doc() { return json::parse(slurp(session_file_path())); }
  static std::vector<json> unclean_records() {
    std::vector<json> out;
    for (auto& r : read_crash_history(logs_dir())) {
      if (r.at("kind") == "unclean_exit") out.push_back(r);
    }
    return out;
  }
  // A session whose heartbeat never comes during the test.
  static SessionOptions quiet(std::uint64_t now = 5000) {
    return {.now = [now] { return now; }, .first_beat = 1h, .beat_interval = 1h};
  }

 private:
  std::mutex mutex_;
  std::vector<ReportCall> reports_;
};

// Polls until `done` holds or a few seconds pass.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST_F(Session, StartWritesACompactRecordAndTheHeartbeatRewritesIt) {
  std::atomic<std::uint64_t> clock{1000};
  auto start = start_session({.now = [&] { return clock.load(); }, .first_beat = 30ms, .beat_interval = 30ms});
  EXPECT_TRUE(start.started);
  EXPECT_FALSE(start.leftover);
  EXPECT_TRUE(session_live());
  std::string text = slurp(session_file_path());
  EXPECT_EQ(text, fmt::format(R"({{"beat_at":1000,"pid":{},"started_at":1000,"version":"{}"}})", ::getpid(),
                              kAppVersion));

  clock = 1003;
  ASSERT_TRUE(eventually([] { return session_doc().at("beat_at") == 1003; }));
  clock = 1033;
  ASSERT_TRUE(eventually([] { return session_doc().at("beat_at") == 1033; }));
  EXPECT_EQ(session_doc().at("started_at"), 1000);

  // A second start in the same process changes nothing.
  auto again = start_session(quiet(9999));
  EXPECT_FALSE(again.started);
  EXPECT_TRUE(unclean_records().empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(Session, CleanExitDeletesTheFileOnceAndLogsIt) {
  mark_clean_exit();  // no session yet: nothing
  EXPECT_FALSE(fs::exists(logs_dir() / "crash.log"));

  start_session(quiet());
  ASSERT_TRUE(fs::exists(session_file_path()));
  mark_clean_exit();
  EXPECT_FALSE(session_live());
  EXPECT_FALSE(fs::exists(session_file_path()));
  std::string log = slurp(logs_dir() / "crash.log");
  EXPECT_TRUE(log.ends_with("] [exit] 正常退出\n")) << log;
  mark_clean_exit();
  EXPECT_EQ(slurp(logs_dir() / "crash.log"), log);
}

TEST_F(Session, ConcurrentCleanExitsWriteOneExitLine) {
  start_session(quiet());
  {
    std::vector<JoinableThread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back("exit", [] { mark_clean_exit(); });
  }
  std::string log = slurp(logs_dir() / "crash.log");
  EXPECT_EQ(log.find("正常退出"), log.rfind("正常退出")) << log;
  EXPECT_FALSE(fs::exists(session_file_path()));
}

// A heartbeat that is busy writing when the clean exit runs must not bring the
// file back: the next start would report a crash that never happened.
TEST_F(Session, NoHeartbeatRecreatesTheFileAfterCleanExit) {
  for (int round = 0; round < 150; ++round) {
    start_session({.first_beat = 0ms, .beat_interval = 0ms});
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
    mark_clean_exit();
    ASSERT_FALSE(fs::exists(session_file_path())) << "round " << round;
    std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(fs::exists(session_file_path())) << "round " << round;
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(session_file_path()));
}

TEST_F(Session, LeftoverSessionTable) {
  const std::string tag = "--- crash.log ---\n";
  struct Case {
    const char* name;
    std::optional<std::string> file;  // content of the leftover file; nothing = no file
    bool recorded;
    std::uint64_t lived, pid;
    std::string version;
    bool reported;
  } cases[] = {
      {"missing", std::nullopt, false, 0, 0, "", false},
      {"not json", "{\"beat_at\":", false, 0, 0, "", false},
      {"lived 300", R"({"beat_at":1300,"pid":42,"started_at":1000,"version":"0.9.89"})", true, 300, 42, "0.9.89", false},
      {"lived 121", R"({"beat_at":1121,"pid":42,"started_at":1000,"version":"0.9.89"})", true, 121, 42, "0.9.89", false},
      {"lived 120", R"({"beat_at":1120,"pid":42,"started_at":1000,"version":"0.9.89"})", true, 120, 42, "0.9.89", true},
      {"beat before start", R"({"beat_at":900,"pid":7,"started_at":1000,"version":"v"})", true, 0, 7, "v", true},
      {"empty object", "{}", true, 0, 0, "?", true},
      {"no beat_at", R"({"pid":5,"started_at":1000,"version":"x"})", true, 0, 5, "x", true},
      {"wrong types", R"({"beat_at":"1300","pid":-1,"started_at":1000.5,"version":9})", true, 0, 0, "?", true},
      {"not an object", "[1,2]", true, 0, 0, "?", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_dir());
    clear_reports();
    if (c.file) home.write_file(".kavio/logs/.session.json", *c.file);

    auto start = start_session(quiet(5000));
    ASSERT_TRUE(start.started);
    EXPECT_EQ(start.leftover.has_value(), c.recorded);
    EXPECT_EQ(start.crash_loop_reported, c.reported);

    auto records = unclean_records();
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
    std::string summary = fmt::format("上次运行没有正常退出（至少跑了 {} 秒，末次心跳 pid={} 版本 {}）",
                                      c.lived, c.pid, c.version);
    if (c.recorded) {
      const auto& r = records[0];
      EXPECT_EQ(r.at("summary"), summary);
      EXPECT_EQ(r.at("lived_secs"), c.lived);
      EXPECT_EQ(r.at("prev_pid"), c.pid);
      EXPECT_EQ(r.at("prev_version"), c.version);
      EXPECT_EQ(r.at("note"), "没有正常退出：崩溃、被杀软或任务管理器结束、关机/注销都会这样。跑得越短越像崩溃。");
      EXPECT_TRUE(r.contains("prev_started_at"));
      EXPECT_TRUE(r.contains("prev_last_beat_at"));
      EXPECT_NE(slurp(logs_dir() / "crash.log").find("[unclean_exit] " + summary), std::string::npos);
    }
    auto calls = reports();
    ASSERT_EQ(calls.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(calls[0].kind, "unclean_exit");
      EXPECT_EQ(calls[0].summary, fmt::format("疑似崩溃循环：上次只跑了 {} 秒就异常退出", c.lived));
      // The summary, then the crash-log tail that ends with the record's own line.
      EXPECT_TRUE(calls[0].detail.starts_with(summary + "\n\n" + tag)) << calls[0].detail;
      EXPECT_TRUE(calls[0].detail.ends_with("[unclean_exit] " + summary + "\n")) << calls[0].detail;
    }
    // The new session's record replaced the leftover.
    auto doc = session_doc();
    EXPECT_EQ(doc.at("started_at"), 5000);
    EXPECT_EQ(doc.at("beat_at"), 5000);
    EXPECT_EQ(doc.at("pid"), ::getpid());
    mark_clean_exit();
  }
}

// A session file whose process still runs the program is no crash; one whose
// process has ended, runs another program, began after the session did (its
// number given out again) or is this very process is a leftover as before.
TEST_F(Session, TheSessionOfARunStillGoingIsNoUncleanExit) {
  // A process that runs now and began before this test: the one that started
  // this binary (a test here starts no process: that would leave the process
  // module's threads behind, and the panic tests fork with this thread alone).
  const pid_t live = ::getppid();
  auto stamp = process_stamp(live);
  ASSERT_TRUE(stamp);
  const auto began = process_started_unix_secs(*stamp);
  ASSERT_TRUE(began);
  const auto program = process_program(live);
  ASSERT_TRUE(program);
  ASSERT_NE(program->filename(), own_program().filename());
  // A number no process has now.
  pid_t ended = 4194303;
  while (process_stamp(ended)) --ended;

  struct Case {
    const char* name;
    std::uint64_t pid;
    std::uint64_t started_at;
    fs::path program;
    bool running;
  } cases[] = {
      {"live, started with the session", static_cast<std::uint64_t>(live), *began, *program, true},
      {"live, session written later", static_cast<std::uint64_t>(live), *began + 40, *program, true},
      {"number given out again", static_cast<std::uint64_t>(live), *began - 3600, *program, false},
      {"another program", static_cast<std::uint64_t>(live), *began, own_program(), false},
      {"ended", static_cast<std::uint64_t>(ended), *began, *program, false},
      {"this process", static_cast<std::uint64_t>(::getpid()), *began, own_program(), false},
      {"no number", 0, *began, *program, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_dir());
    clear_reports();
    const json leftover = {{"beat_at", c.started_at + 30}, {"pid", c.pid}, {"started_at", c.started_at}, {"version", "v"}};
    home.write_file(".kavio/logs/.session.json", leftover.dump());
    auto read = read_leftover_session(logs_dir());
    ASSERT_TRUE(read);
    EXPECT_EQ(leftover_session_running(*read, c.program), c.running);

    SessionOptions options = quiet(5000);
    options.program = c.program;
    auto start = start_session(options);
    ASSERT_TRUE(start.started);
    EXPECT_EQ(start.previous_still_running, c.running);
    EXPECT_EQ(start.leftover.has_value(), !c.running);
    EXPECT_EQ(unclean_records().size(), c.running ? 0u : 1u);
    EXPECT_EQ(slurp(logs_dir() / "crash.log").find("[unclean_exit]") != std::string::npos, !c.running);
    // Lived 30 s: a crash loop's report for a leftover alone.
    EXPECT_EQ(reports().size(), c.running ? 0u : 1u);
    mark_clean_exit();
  }
}

TEST_F(Session, LeftoverFieldsFallBack) {
  home.write_file(".kavio/logs/.session.json", R"({"beat_at":1300,"started_at":1000})");
  auto s = read_leftover_session(logs_dir());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->lived_secs, 300u);
  EXPECT_EQ(s->version, "?");
  EXPECT_FALSE(is_crash_loop(*s));
  home.write_file(".kavio/logs/.session.json", R"({"started_at":1000})");
  s = read_leftover_session(logs_dir());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->beat_at, 1000u);
  EXPECT_TRUE(is_crash_loop(*s));
}

}  // namespace
}  // namespace kavio
