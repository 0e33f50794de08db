// The setup step on the fake desktop: its order, the previous run's leftover
// session file, the two mini-app checks, and the whole start-up to a clean quit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/desktop_app.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "host/tray_entries.hpp"
#include "crashlog/crashlog.hpp"
#include "platform/desktop_fake.hpp"
#include "imaging/imaging.hpp"
#include "testkit/temp_home.hpp"
#include "lib/version.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Threads whose bodies end the process or sleep for seconds are only recorded.
const std::set<std::string> kNotRun = {"kavio-crash-test", "kavio-spike-watchdog", "kavio-open-watchdog"};

// Runs app_setup on a fake desktop and records what it does as a list of steps. Thread bodies run
// at once on the calling thread, so the order of steps is fixed and can be compared exactly. Jobs,
// crash reporter and tray entries belong to the whole process, which is why they are reset both
// before and after a test.
class DesktopSetup : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Start from empty slots and no tray sections, whatever ran before in
    // this process (the modules' own wiring fills both).
    clear_startup_jobs();
    clear_tray_entries();
    // Start-up jobs ask the maker's cloud: their web requests end here.
    home.write_program("curl", "echo 'curl: (7) no network in this test' >&2\nexit 7\n");
    logs = home.root() / ".kavio" / "logs";
    CrashReporter reporter;
    // Keeps crash reports in the fixture instead of sending them. The function captures this
    // object, so TearDown has to replace the reporter before the fixture goes away.
    reporter.report_error = [this](const std::string& kind, const std::string& summary, const std::string& detail) {
      std::lock_guard lock(mutex);
      reports.push_back({kind, summary, detail});
    };
    set_crash_reporter(reporter);
  }

  // The session is ended first, so that no heartbeat is left to write into the home directory once
  // the test is over.
  void TearDown() override {
    mark_clean_exit();
    clear_startup_jobs();
    set_crash_reporter({});
    clear_tray_entries();
  }

  // Builds the app's real window configuration but does not run a loop. Passing false removes the
  // configured windows, which gives a desktop without a main window.
  std::shared_ptr<FakeDesktop> make_desktop(bool with_main = true) {
    auto d = std::make_shared<FakeDesktop>();
    DesktopConfig config = desktop_config(build_app_context());
    if (!with_main) config.windows.clear();
    EXPECT_TRUE(d->build(config));
    return d;
  }

  // The options refer to this fixture through the captured pointer, so they must not be used after
  // the test.
  SetupOptions options() {
    SetupOptions o;
    o.spawn = [this](const std::string& name, std::function<void()> body) {
      step("thread:" + name);
      // The name is recorded even when the body is not run, so a test can see that a watchdog or
      // the crash check was started without its effect. A body that does run adds its own step
      // right after its "thread:" line.
      if (!kNotRun.contains(name)) body();
    };
    o.session.logs = logs;
    // A fixed clock: the session file must then carry 5000 both as its start and as its last beat.
    o.session.now = [] { return std::uint64_t{5000}; };
    // With an hour before the first beat, no heartbeat changes the session file during a test. The
    // heartbeat test sets its own short times.
    o.session.first_beat = std::chrono::hours(1);
    o.session.beat_interval = std::chrono::hours(1);
    return o;
  }

  // Takes the lock itself, and std::mutex is not recursive, so it must not be called with the
  // mutex already held.
  void step(const std::string& s) {
    std::lock_guard lock(mutex);
    steps.push_back(s);
  }

  // Returns a copy, so the comparison runs without the lock.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return steps;
  }

  bool session_file() const { return fs::exists(logs / ".session.json"); }

  struct Report {
    std::string kind, summary, detail;
  };
  fs::path logs;
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<Report> reports;
};

TEST_F(DesktopSetup, NormalModeRunsItsStepsInOrder) {
  auto desktop = make_desktop();
  AppHandle app(desktop, {"kavio-mini"});
  // Filled in another order than they run: the setup's table decides.
  set_startup_job(startup_slot::kReportToolboxInstalls, [&](const AppHandle&) { step("toolbox"); });
  set_startup_job(startup_slot::kInstallBuiltinSkills, [&](const AppHandle&) { step("skills"); });
  // The job looks at the desktop while it runs: "manual" means that the tray did not exist yet,
  // "manual(late)" that the step has slipped behind it.
  set_startup_job(startup_slot::kRefreshAiManual,
                  [&](const AppHandle&) { step(desktop->has_tray(kTrayId) ? "manual(late)" : "manual"); });
  // This job has to find both the tray and the session file in place; if either is missing the
  // step reads "clawx(early)" and the list below does not match.
  set_startup_job(startup_slot::kDetectTools, [&](const AppHandle&) {
    step(desktop->has_tray(kTrayId) && session_file() ? "clawx" : "clawx(early)");
  });
  set_startup_job(startup_slot::kPrefetchDeviceKey, [&](const AppHandle&) { step("prefetch"); });
  set_startup_job(startup_slot::kEndOrphanedTurns, [&](const AppHandle&) { step("orphans"); });
  set_startup_job(startup_slot::kAutomationDoneNotifier, [&](const AppHandle&) { step("notifier"); });
  set_startup_job(startup_slot::kAutomationScheduler, [&](const AppHandle&) { step("scheduler"); });
  set_startup_job(startup_slot::kMigrateCodexRoute, [&](const AppHandle&) { step("codex"); });
  set_startup_job(startup_slot::kPruneMetrics, [&](const AppHandle&) { step("prune"); });
  // Writes to stderr as well, so the position of its line between the two window state lines can
  // be checked.
  set_startup_job(startup_slot::kInstallBuiltinMiniapps, [&](const AppHandle&) {
    step("miniapps");
    std::fputs("内置小程序：装好 1 个\n", stderr);
  });

  testing::internal::CaptureStderr();
  auto result = app_setup(app, options());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  // The notifier and the scheduler have no "thread:" line before them, because setup calls them
  // directly instead of through spawn. The other jobs each follow the name of their own thread.
  EXPECT_EQ(taken(), (std::vector<std::string>{
                         "thread:kavio-manual", "manual", "thread:kavio-clawx-detect", "clawx",
                         "thread:kavio-cloud-prefetch", "prefetch", "thread:kavio-orphan-turns", "orphans", "notifier", "scheduler", "thread:kavio-codex-route",
                         "codex", "thread:kavio-metrics-prune", "prune", "thread:kavio-miniapps", "miniapps",
                         "thread:kavio-skills", "skills", "thread:kavio-toolbox-left", "toolbox"}));
  auto log = desktop->log();
  // Gives the index of the first match at or after `from`, or the size of the log when there is
  // none.
  auto at = [&](const std::string& what, std::size_t from = 0) {
    return std::find(log.begin() + static_cast<long>(from), log.end(), what) - log.begin();
  };
  // If the tray were never created, this would be the size of the log. The two checks that follow
  // could then pass, but the search that starts from here would find nothing and fail.
  const auto tray = at("create_tray kavio-tray");
  EXPECT_LT(at("show main"), tray);
  EXPECT_LT(at("focus main"), tray);
  EXPECT_LT(static_cast<std::size_t>(at("show main", tray)), log.size());  // shown again at the end

  // The same state line is expected twice, once near the start of setup and once at its end, with
  // the job's output in between.
  const std::string state =
      "[kavio] main window: visible=Ok(true) size=Ok(Size { width: 1120, height: 720 }) "
      "pos=Ok(Position { x: 0, y: 0 })\n";
  EXPECT_EQ(err, state + "内置小程序：装好 1 个\n" + state);
  EXPECT_TRUE(desktop->window("main")->visible);
  EXPECT_TRUE(session_file());
}

TEST_F(DesktopSetup, LeftoverSessionFileBecomesAnUncleanExitRecord) {
  // `lived` is beat_at minus started_at in the leftover file. `record` says whether history gets
  // an entry, `report` whether the crash reporter is called as well.
  struct Case {
    std::string name;
    std::optional<std::string> leftover;
    bool record;
    std::uint64_t lived = 0;
    std::uint64_t pid = 0;
    std::string version;
    bool report = false;
  };
  // The limit for a report is 120 seconds inclusive: 1120 - 1000 = 120 is reported, 1121 - 1000 =
  // 121 is just recorded. A beat of 900 before a start of 1000 counts as 0 instead of wrapping
  // round as an unsigned number. An empty object still leaves a record, with pid 0 and version
  // "?", while text that is not JSON leaves none.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false},
      {"not json", "{\"pid\":", false},
      {"lived 300", R"({"beat_at":1300,"pid":42,"started_at":1000,"version":"0.9.89"})", true, 300, 42, "0.9.89", false},
      {"lived 120", R"({"beat_at":1120,"pid":42,"started_at":1000,"version":"0.9.89"})", true, 120, 42, "0.9.89", true},
      {"lived 121", R"({"beat_at":1121,"pid":42,"started_at":1000,"version":"0.9.89"})", true, 121, 42, "0.9.89", false},
      {"beat before start", R"({"beat_at":900,"pid":7,"started_at":1000,"version":"0.9.90"})", true, 0, 7, "0.9.90", true},
      {"empty object", "{}", true, 0, 0, "?", true},
      {"no beat", R"({"pid":9,"started_at":1000,"version":"0.9.90"})", true, 0, 9, "0.9.90", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the history and the session file of the case before, so the count of one record
    // below belongs to this case alone.
    fs::remove_all(logs);
    reports.clear();
    if (c.leftover) home.write_file(".kavio/logs/.session.json", *c.leftover);
    auto desktop = make_desktop();
    ASSERT_TRUE(app_setup(AppHandle(desktop, {"kavio-mini"}), options()));

    auto history = read_crash_history(logs);
    if (!c.record) {
      EXPECT_TRUE(history.empty());
    } else {
      ASSERT_EQ(history.size(), 1u);
      const json& r = history[0];
      EXPECT_EQ(r["kind"], "unclean_exit");
      EXPECT_EQ(r["lived_secs"], c.lived);
      EXPECT_EQ(r["prev_pid"], c.pid);
      EXPECT_EQ(r["prev_version"], c.version);
      EXPECT_EQ(r["summary"], fmt::format("上次运行没有正常退出（至少跑了 {} 秒，末次心跳 pid={} 版本 {}）", c.lived,
                                          c.pid, c.version));
    }
    // The exact size also catches a second report. It stops the test before reports[0] is read
    // from an empty list.
    ASSERT_EQ(reports.size(), c.report ? 1u : 0u);
    if (c.report) {
      EXPECT_EQ(reports[0].kind, "unclean_exit");
      EXPECT_EQ(reports[0].summary, fmt::format("疑似崩溃循环：上次只跑了 {} 秒就异常退出", c.lived));
      // The report's detail starts with the summary from the history and then quotes crash.log,
      // where the unclean exit must already be written by the time the report is made.
      EXPECT_TRUE(reports[0].detail.starts_with(history[0]["summary"].get<std::string>() + "\n\n--- crash.log ---\n"));
      EXPECT_NE(reports[0].detail.find("[unclean_exit] "), std::string::npos);
    }

    // The new session's file replaced the old one.
    auto session = read_json_file(logs / ".session.json");
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)["started_at"], 5000);
    EXPECT_EQ((*session)["beat_at"], 5000);
    EXPECT_EQ((*session)["pid"], static_cast<std::uint64_t>(::getpid()));
    EXPECT_EQ((*session)["version"], kAppVersion);
    // Ends this case's session before the next round deletes the directory, and shows that a clean
    // exit removes the file.
    mark_clean_exit();
    EXPECT_FALSE(session_file());
  }
}

TEST_F(DesktopSetup, NoHeartbeatRecreatesTheSessionFileAfterACleanExit) {
  // Beats one millisecond apart make it likely that the clean exit meets a heartbeat in the middle
  // of its work.
  SetupOptions o = options();
  o.session.first_beat = std::chrono::milliseconds(1);
  o.session.beat_interval = std::chrono::milliseconds(1);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(app_setup(AppHandle(make_desktop(), {"kavio-mini"}), o));
    // Waits 0, 1, 2 or 3 ms in turn, so the exit falls at different points of the beat. Twenty
    // rounds try each wait five times.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    mark_clean_exit();
    // Leaves time for several more beats. One that was still running would write the session file
    // again, and the check below would find it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(session_file()) << "round " << round;
  }
}

TEST_F(DesktopSetup, TrayFailureEndsSetupBeforeTheSession) {
  auto desktop = make_desktop();
  set_startup_job(startup_slot::kDetectTools, [&](const AppHandle&) { step("clawx"); });
  desktop->fail_next_tray("no tray host");
  // --crash-test is given too, to show that the crash check does not start either when the tray
  // fails.
  auto result = app_setup(AppHandle(desktop, {"kavio-mini", "--crash-test"}), options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no tray host");
  EXPECT_FALSE(session_file());
  // Both things that could leave a step in this test, the tool detection and the crash check, come
  // after the tray. An entry here means that setup went on past the error.
  EXPECT_TRUE(taken().empty());
}

TEST_F(DesktopSetup, CrashTestStartsItsCheckAfterTheTray) {
  auto desktop = make_desktop();
  // Empty slots start no thread, so the crash check is the single step. Its body is in kNotRun and
  // would otherwise end the process.
  ASSERT_TRUE(app_setup(AppHandle(desktop, {"kavio-mini", "--crash-test"}), options()));
  EXPECT_EQ(taken(), std::vector<std::string>{"thread:kavio-crash-test"});
  ASSERT_TRUE(app_setup(AppHandle(make_desktop(), {"kavio-mini", "--crash-tester"}), options()));
  EXPECT_EQ(taken().size(), 1u);  // a switch matches only whole
}

TEST_F(DesktopSetup, MissingMainWindowIsLoggedAndSetupGoesOn) {
  auto desktop = make_desktop(false);
  testing::internal::CaptureStderr();
  auto result = app_setup(AppHandle(desktop, {"kavio-mini"}), options());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result);
  // The setup's own lines: a start-up thread of an earlier whole start in this
  // process (the built-in apps' install) may still be printing its own.
  std::string own;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[kavio]")) own += line + "\n";
  }
  // Setup looks for the main window at two points and logs its absence at both, but the tray and
  // the session still follow.
  EXPECT_EQ(own, "[kavio] main window NOT FOUND at setup\n[kavio] main window NOT FOUND at setup\n") << err;
  EXPECT_TRUE(desktop->has_tray(kTrayId));
  EXPECT_TRUE(session_file());
}

TEST_F(DesktopSetup, SpikeCheckOpensOnlyItsWindow) {
  // Stands for the result of an earlier check. Setup has to delete it, or an old result could be
  // taken for the new one.
  const fs::path marker = fs::temp_directory_path() / "kavio-miniapp-spike.json";
  { std::ofstream(marker) << "{}"; }
  set_startup_job(startup_slot::kRefreshAiManual, [&](const AppHandle&) { step("manual"); });
  set_startup_job(startup_slot::kDetectTools, [&](const AppHandle&) { step("clawx"); });
  auto desktop = make_desktop();
  // Both mini-app switches are given: the spike check wins, wherever it stands on the line.
  ASSERT_TRUE(app_setup(AppHandle(desktop, {"kavio-mini", "--miniapp-open", "x", "--miniapp-spike"}), options()));

  EXPECT_FALSE(fs::exists(marker));
  auto w = desktop->window("miniapp-spike");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.url, "kavio://localhost/app/spike/index.html");
  EXPECT_EQ(w->spec.title, "kavio:// spike");
  EXPECT_EQ(w->spec.width, 720);
  EXPECT_EQ(w->spec.height, 560);
  EXPECT_FALSE(w->bridge);
  // The manual is refreshed because that job comes before the mini-app checks. Tool detection
  // comes after them and does not run, just as the tray and the session are left out.
  EXPECT_EQ(taken(), (std::vector<std::string>{"thread:kavio-manual", "manual", "thread:kavio-spike-watchdog"}));
  EXPECT_FALSE(desktop->has_tray(kTrayId));
  EXPECT_FALSE(session_file());
  EXPECT_FALSE(desktop->window("main")->visible);

  // A window that cannot be opened ends setup with the desktop's own error text.
  auto failing = make_desktop();
  failing->fail_next_window("no window today");
  auto result = app_setup(AppHandle(failing, {"kavio-mini", "--miniapp-spike"}), options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no window today");
}

TEST_F(DesktopSetup, OpenCheckPicksTheMiniappById) {
  struct Case {
    std::vector<std::string> args;
    std::string opened;
    std::string line;
  };
  // "beta" matches the second field of the summary and "b" the first, which is the id handed to
  // open. An unknown name and a switch with nothing after it both fall back to the first installed
  // entry, "a".
  const std::vector<Case> cases = {
      {{"--miniapp-open", "beta"}, "b", "[miniapp-open] 打开 Beta (b)\n"},
      {{"--miniapp-open", "b"}, "b", "[miniapp-open] 打开 Beta (b)\n"},
      {{"--miniapp-open", "zzz"}, "a", "[miniapp-open] 打开 Alpha (a)\n"},
      {{"--crash-test", "--miniapp-open"}, "a", "[miniapp-open] 打开 Alpha (a)\n"},
  };
  for (const auto& c : cases) {
    // A promise can be set once, so each case needs its own, and a second call of open would
    // throw.
    std::promise<std::string> opened;
    MiniappOpenCheck check;
    check.list_installed = [] {
      return std::vector<MiniAppSummary>{{"a", "alpha", "Alpha"}, {"b", "beta", "Beta"}};
    };
    // Holds a reference to this round's promise, so the round waits for the call before the
    // promise goes out of scope.
    check.open = [&](const AppHandle&, const std::string& id) { opened.set_value(id); };
    set_miniapp_open_check(check);
    steps.clear();
    auto desktop = make_desktop();
    std::vector<std::string> args = {"kavio-mini"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(app_setup(AppHandle(desktop, args), options()));
    auto f = opened.get_future();
    // Does not count on open having been called by the time app_setup returns. The time limit
    // turns a call that never comes into a failure instead of a hang.
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.get(), c.opened);
    EXPECT_TRUE(err.starts_with(c.line)) << err;
    EXPECT_EQ(taken(), std::vector<std::string>{"thread:kavio-open-watchdog"});  // never the crash test
    EXPECT_FALSE(desktop->has_tray(kTrayId));
    // The check goes without a tray and a session, but unlike the spike check it leaves the main
    // window visible.
    EXPECT_FALSE(session_file());
    EXPECT_TRUE(desktop->window("main")->visible);
  }
}

TEST_F(DesktopSetup, OpenCheckWithoutMiniappsEndsWithStatusTwo) {
  // In this style the child runs the test program again for this one test instead of continuing
  // from a fork. It therefore does not depend on threads of this process, nor on the open check
  // that the test above has set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto desktop = make_desktop();
        (void)app_setup(AppHandle(desktop, {"kavio-mini", "--miniapp-open"}), options());
      },
      testing::ExitedWithCode(2), "\\[miniapp-open\\] 本机一个小程序都没装");
}

TEST_F(DesktopSetup, WholeStartupHidesOnCloseAndQuitsCleanly) {
  auto desktop = std::make_shared<FakeDesktop>();
  // The start-up jobs (the built-in mini-apps and skills among them) run on
  // threads this test joins: left running, they would change the catalog and
  // the home under the tests that follow in this process.
  std::mutex started_mutex;
  std::vector<std::thread> started;
  // Apart from spawn these are the defaults, so the session uses its normal log directory and its
  // real clock and beat times.
  SetupOptions setup;
  setup.spawn = [&](const std::string&, std::function<void()> body) {
    std::lock_guard lock(started_mutex);
    started.emplace_back(std::move(body));
  };
  std::promise<int> ended;
  // The app's loop blocks until it quits, so it gets a thread of its own and hands its exit code
  // over through the promise.
  std::thread loop([&] { ended.set_value(run_desktop_app_with(desktop, {"kavio-mini"}, setup)); });
  const fs::path session = logs / ".session.json";
  // Polls for up to 500 times 10 ms, about five seconds. Waiting for the tray alone would be too
  // early, because the session file is written after it.
  for (int i = 0; i < 500 && !(desktop->has_tray(kTrayId) && fs::exists(session)); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(desktop->has_tray(kTrayId));
  ASSERT_TRUE(fs::exists(session));
  EXPECT_TRUE(desktop->window("main")->visible);

  EXPECT_FALSE(desktop->request_close("main"));  // kept, only hidden
  EXPECT_FALSE(desktop->window("main")->visible);
  // Releasing the left button on the tray icon brings the hidden main window back.
  desktop->click_tray_icon({TrayIconEvent::Kind::Click, MouseButton::Left, MouseButtonState::Up});
  EXPECT_TRUE(desktop->window("main")->visible);

  WindowSpec other;
  other.label = "browser-x";
  other.url = "https://example.com/";
  ASSERT_TRUE(desktop->create_window(other));
  EXPECT_TRUE(desktop->request_close("browser-x"));  // other windows really close
  EXPECT_FALSE(desktop->has_window("browser-x"));

  // A mini-app window's pictures end with the window.
  const std::string scope = "window:org.example.app.pics";
  // One pixel with its four bytes is enough to get a handle that can be counted.
  ASSERT_TRUE(insert_image(scope, RgbaImage{1, 1, {0, 0, 0, 255}}));
  WindowSpec pics;
  pics.label = "miniapp-org.example.app.pics";
  pics.url = "kavio://localhost/app/org.example.app.pics/";
  ASSERT_TRUE(desktop->create_window(pics));
  EXPECT_TRUE(desktop->request_close(pics.label));
  EXPECT_EQ(image_handle_count(scope), 0u);

  // Quitting goes through the tray menu, because closing the main window just hides it.
  desktop->click_menu("quit");
  auto code = ended.get_future();
  // Waits with a limit before get() and join(), both of which would block without end if the loop
  // did not stop.
  ASSERT_EQ(code.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(code.get(), 0);
  loop.join();
  for (auto& t : started) t.join();  // the loop has ended: nothing starts another
  EXPECT_FALSE(fs::exists(session));
  // The clean exit must be the last line of the log; lines before it are allowed.
  const std::string crash_log = testkit::slurp(logs / "crash.log");
  EXPECT_TRUE(crash_log.ends_with("] [exit] 正常退出\n")) << crash_log;
}

}  // namespace
}  // namespace kavio
