// The whole self-update for real: a copy of the real build, running from a
// folder of the test home, is updated from a package of the same build
// re-stamped with a higher version. The swap script waits for the running
// copy to end, puts the new executable in its place and starts it (under a
// virtual display, as the desktop application it is); the new version's
// session file names a process running the swapped file, and the update flag
// answers once. Skipped only when xvfb-run or dbus-run-session is not
// installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/version.hpp"
#include "packages.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"
#include "update/self_update.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ends what the test started when it ends, whatever happened.
struct Cleanup {
  std::optional<Child> display;
  std::filesystem::path display_file;  // the display lives while this file exists
  pid_t started_app = 0;
  std::map<std::string, std::optional<std::string>> saved_env;
  ~Cleanup() {
    if (started_app > 0) {
      ::kill(-started_app, SIGKILL);
      ::kill(started_app, SIGKILL);
    }
    if (display) {
      // xvfb-run ends its server itself once the command ends; the group is
      // only signalled when it does not.
      std::error_code ec;
      std::filesystem::remove(display_file, ec);
      if (!testkit::wait_until([&] { return display->try_wait().has_value(); }, std::chrono::seconds(15))) {
        display->kill(SIGTERM);
        display->wait();
      }
    }
    for (const auto& [name, value] : saved_env) {
      if (value) {
        env_set(name, *value);
      } else {
        env_unset(name);
      }
    }
  }
};

TEST(UpdateWholeSwap, TheRunningApplicationIsReplacedAndTheNewVersionStartsAndIsFlaggedOnce) {
  for (const char* program : {"xvfb-run", "dbus-run-session"}) {
    if (!find_in_path(program, env_raw("PATH").value_or("/usr/bin:/bin"))) GTEST_SKIP() << program << " is not installed";
  }
  testkit::TempHome home;
  testkit::LoopbackServer server;
  home.route_https_to(server);
  Cleanup cleanup;

  // The installed application, and the package of the next version: the same
  // build re-stamped, inside a folder of the zip.
  const fs::path dir = home.root() / "opt" / "Kavio";
  const fs::path app = dir / "kavio-mini";
  update_test::install_mini(app);
  const std::string newer = update_test::restamped("0.99.0");
  const std::string url = "https://kavio-update.test/kavio/Kavio-Mac.zip";
  testkit::HttpResponse package;
  package.body = update_test::make_zip({{"Kavio-0.99.0/kavio-mini", newer}});
  server.route("*", url, package);

  // A display for the new version's window; the swap script passes this
  // process's environment on to it.
  const fs::path display_file = home.root() / "display";
  // It has a message bus of its own, ended with it, so that nothing the
  // desktop starts on a bus outlives the test.
  const std::string file = shell_quote(display_file.string());
  Command xvfb("xvfb-run", {"-a", "dbus-run-session", "--", "sh", "-c",
                            "printf '%s\\n%s\\n%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" \"$DBUS_SESSION_BUS_ADDRESS\" > " +
                                file + "; while [ -e " + file + " ]; do sleep 0.2; done"});
  xvfb.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null).group(ProcessGroup::Own);
  auto display = spawn(xvfb);
  ASSERT_TRUE(display) << display.error();
  cleanup.display = std::move(*display);
  cleanup.display_file = display_file;
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        const std::string text = testkit::slurp(display_file);
        return std::count(text.begin(), text.end(), '\n') == 3;
      },
      30s));
  {
    std::istringstream lines(testkit::slurp(display_file));
    std::string display_name, xauthority, bus;
    std::getline(lines, display_name);
    std::getline(lines, xauthority);
    std::getline(lines, bus);
    for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "NO_AT_BRIDGE"}) {
      cleanup.saved_env[name] = env_raw(name);
    }
    env_set("DISPLAY", display_name);
    env_set("XAUTHORITY", xauthority);
    env_set("DBUS_SESSION_BUS_ADDRESS", bus);
    env_unset("WAYLAND_DISPLAY");
    env_set("NO_AT_BRIDGE", "1");  // no accessibility bus either
  }

  // The old version runs (headless, until its input ends).
  Command old_cmd(app.string(), {"mcp", "serve"});
  old_cmd.stdin_mode(Stdio::Pipe).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto old = spawn(old_cmd);
  ASSERT_TRUE(old) << old.error();

  std::mutex mutex;
  std::vector<std::pair<std::string, int>> progress;
  SelfUpdateRun run;
  run.current_version = read_version_marker(app).value_or("");
  ASSERT_EQ(run.current_version, kAppVersion);
  run.package_sources = {url};
  run.check = [] {
    UpdateInfo info;
    info.latest = "0.99.0";
    return info;
  };
  const pid_t old_pid = old->pid();
  run.locate = [&]() -> std::expected<UpdateTarget, std::string> { return UpdateTarget{app, dir, old_pid}; };
  run.record_failure = [&](std::string_view target, std::string_view reason) { record_update_failure_in(dir, target, reason); };
  run.progress = [&](std::string_view phase, int percent) {
    std::lock_guard lock(mutex);
    progress.emplace_back(std::string(phase), percent);
  };
  auto applied = apply_update(run);
  ASSERT_TRUE(applied) << applied.error();
  {
    std::lock_guard lock(mutex);
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), (std::pair<std::string, int>{"download", 0}));
    EXPECT_EQ(progress[progress.size() - 2], (std::pair<std::string, int>{"download", 100}));
    EXPECT_EQ(progress.back(), (std::pair<std::string, int>{"swap", 0}));
  }
  // Nothing moves while the old version runs.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(update_test::holds_bytes(app, update_test::mini_bytes()));
  EXPECT_TRUE(fs::exists(dir / ".kavio-update-mac.sh"));

  // The old version ends; the script swaps, marks and starts the new one.
  old->close_stdin();
  old->wait();
  ASSERT_TRUE(testkit::wait_until(
      [&] { return fs::exists(dir / ".kavio-updated") && !fs::exists(dir / ".kavio-update-mac.sh"); }, 60s))
      << testkit::slurp(dir / ".kavio-update-mac.log");
  EXPECT_TRUE(update_test::holds_bytes(app, newer));
  EXPECT_EQ(read_version_marker(app), "0.99.0");
  EXPECT_NE(testkit::file_mode(app) & 0100, 0u);
  EXPECT_FALSE(fs::exists(dir / ".Kavio.previous.app"));
  EXPECT_FALSE(fs::exists(dir / (".Kavio.update." + std::to_string(::getpid()))));
  const std::string log = testkit::slurp(dir / ".kavio-update-mac.log");
  EXPECT_NE(log.find("] mac update start pid=" + std::to_string(old_pid) + "\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  // The new version started: its desktop session names a process that runs
  // the swapped file.
  const fs::path session = home.root() / ".kavio" / "logs" / ".session.json";
  ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(session); }, 90s)) << "the new version did not start";
  std::uint64_t pid = 0;
  ASSERT_TRUE(testkit::wait_until([&] {
    auto doc = nlohmann::json::parse(testkit::slurp(session), nullptr, false);
    if (!doc.is_object() || !doc.contains("pid")) return false;
    pid = doc["pid"].get<std::uint64_t>();
    return true;
  }));
  cleanup.started_app = static_cast<pid_t>(pid);
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), app);

  // The flag answers yes once: to the new version's page when its page asks
  // first (a build with the page does at start), otherwise here; never twice.
  (void)take_update_flag_in(dir);
  EXPECT_FALSE(take_update_flag_in(dir));
  EXPECT_FALSE(fs::exists(dir / ".kavio-updated"));
}

}  // namespace
}  // namespace kavio
