// The real desktop (WebKitGTK) under a virtual X display: the application is
// started as a child under `xvfb-run -a`, mounts the embedded front end, calls
// commands through the page's own bridge, fetches a kavio:// address, and
// hides its window on close.
// Skipped only when xvfb-run is not installed.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "crashlog/crashlog.hpp"
#include "host/commands.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/process_identity.hpp"
#include "platform/process_scan.hpp"
#include "platform/process_tree.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"
#include "lib/version.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DesktopSmoke : public testkit::HomeTest {
 protected:
  void SetUp() override {
    auto path = env_raw("PATH");
    if (!find_in_path("xvfb-run", path.value_or("/usr/bin:/bin"))) GTEST_SKIP() << "xvfb-run is not installed";
    // The start-up jobs ask the maker's cloud (the device key's balance): web
    // requests of this test end at once, here, instead of leaving the machine.
    home.write_program("curl", "echo 'curl: (7) no network in this test' >&2\nexit 7\n");
  }

  Captured run_app(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    Command cmd("xvfb-run", {"-a", KAVIO_MINI_BIN});
    // A time-out ends the display server and the program with it; it leaves
    // room for a loaded machine, where the page scripts wait longest.
    cmd.args(args).group(ProcessGroup::Own);
    for (const auto& [k, v] : env) cmd.set_env(k, v);
    // Two tests that start xvfb-run -a at the same moment may pick the same
    // display number; the loser says so and is started again.
    for (int attempt = 0;; ++attempt) {
      auto r = run_captured(cmd, 240s);
      EXPECT_TRUE(r) << (r ? "" : r.error());
      if (!r) return Captured{};
      if (attempt < 3 && r->exit_code != 0 && r->err.find("xvfb-run: error") != std::string::npos) continue;
      return *r;
    }
  }

  fs::path logs() const { return home.root() / ".kavio" / "logs"; }
};

TEST_F(DesktopSmoke, CrashTestEndsCleanly) {
  Captured r = run_app({"--crash-test"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[crash-test] 会话标记已落盘: true\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[crash-test] ✓ 正常退出已销账，标记已清\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(logs() / ".session.json"));
  EXPECT_TRUE(testkit::slurp(logs() / "crash.log").ends_with("] [exit] 正常退出\n"));
}

TEST_F(DesktopSmoke, TrayIconFoldersGoAtExitAndThoseOfKilledRunsAtTheNextStart) {
  const fs::path run = home.root() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  auto tray_folders = [&] {
    std::set<fs::path> found;
    for (const auto& entry : fs::directory_iterator(run)) {
      if (entry.path().filename().string().starts_with("kavio-tray-")) found.insert(entry.path());
    }
    return found;
  };

  // A run killed while its tray shows leaves its icon folder behind.
  Command cmd("xvfb-run", {"-a", KAVIO_MINI_BIN});
  cmd.set_env("XDG_RUNTIME_DIR", run.string()).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  auto killed = spawn(cmd);
  ASSERT_TRUE(killed) << killed.error();
  const bool shown = testkit::wait_until([&] { return !tray_folders().empty(); }, 60s);
  std::optional<fs::path> leftover;
  if (shown) leftover = *tray_folders().begin();
  if (leftover) {
    const pid_t app = std::stoi(leftover->filename().string().substr(std::string("kavio-tray-").size()));
    const auto started = process_descendants(killed->pid());
    if (std::find(started.begin(), started.end(), app) != started.end()) ::kill(app, SIGKILL);
  }
  if (!killed->try_wait()) {
    testkit::wait_until([&] { return killed->try_wait().has_value(); }, 30s);
    if (!killed->try_wait()) end_process_tree(killed->pid());
  }
  killed->wait();
  ASSERT_TRUE(leftover) << "the tray never showed";
  ASSERT_TRUE(fs::exists(*leftover));

  // The next start takes it away, leaves a living process's folder alone, and
  // takes its own away when it ends.
  const fs::path living = run / ("kavio-tray-" + std::to_string(::getpid()));
  fs::create_directories(living);
  Captured r = run_app({"--crash-test"}, {{"XDG_RUNTIME_DIR", run.string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tray_folders(), std::set<fs::path>{living});
}

TEST_F(DesktopSmoke, PageCallsCommandsThroughTheBridgeAndCloseHides) {
  const fs::path out = home.root() / "probe";
  Captured r = run_app({}, {{"KAVIO_DESKTOP_PROBE", out.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = testkit::slurp(out / "probe.json");
  json probe = json::parse(text, nullptr, false);
  ASSERT_TRUE(probe.is_object()) << text << "\n" << r.err;

  ASSERT_EQ(probe["main_ready"], true) << text;
  const json& main = probe["main"];
  EXPECT_EQ(main["href"], "kavio-app://localhost/index.html");
  EXPECT_EQ(main["title"], "Kavio AI 管家");
  // The embedded page is the real front end: its shell mounted (the main area
  // shows a view) and the engine reported the page's first contentful paint.
  EXPECT_EQ(probe["shell_mounted"], true) << text;
  EXPECT_TRUE(main["active_view"].is_string()) << text;
  EXPECT_TRUE(probe["first_contentful_paint_ms"].is_number()) << text;
  // The application's own process keeps GL out, the page's process keeps it:
  // a WebGL context draws and reads back what it drew.
  EXPECT_EQ(main["webgl"], (json{{"context", true}, {"pixel", {51, 102, 153, 255}}, {"error", 0}})) << text;
  // get_env answers through the bridge: its value, or the text of a build
  // that does not hold its body yet.
  const json& env = main["get_env"];
  if (env["ok"] == true) {
    EXPECT_TRUE(env["value"].is_object()) << text;
  } else {
    EXPECT_EQ(env["error"], command_unavailable_text("get_env"));
  }
  // An action-backed command runs its real action through the bridge.
  EXPECT_EQ(main["driver_status"]["ok"], true) << text;
  EXPECT_TRUE(main["driver_status"]["value"].contains("active")) << text;
  EXPECT_EQ(main["not_found"], (json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(main["app_version"], (json{{"ok", true}, {"value", kAppVersion}}));
  EXPECT_EQ(main["forbidden_plugin"]["ok"], false);
  // The mini-app host answers the front end, which may not read an app's pages.
  EXPECT_EQ(main["kavio"]["status"], 403) << text;
  EXPECT_EQ(main["kavio"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(probe["kavio_served_for_main"], 1);
  EXPECT_EQ(main["asset_in_scope"], (json{{"status", 200}, {"body", "in scope"}})) << text;
  EXPECT_NE(main["asset_out_of_scope"].value("status", 0), 200) << text;
  EXPECT_EQ(probe["events"], json::array({json{{"n", 1}}}));
  // A Channel argument serialises to its reference and receives what is sent.
  EXPECT_EQ(main["channel_arg"], (json{{"onEvent", "__CHANNEL__:" + std::to_string(main["channel_id"].get<int>())}}));
  EXPECT_EQ(probe["channel"],
            json::array({json{{"kind", "delta"}, {"text", "你好"}}, json::array({0, 255, 111, 107}), json::array()}));

  // Outside pages see no bridge, and a forged message is refused.
  EXPECT_EQ(probe["browser-probe"]["kavio"], "undefined");
  EXPECT_EQ(probe["browser-probe"]["handler"], "undefined");
  EXPECT_EQ(probe["recharge"]["kavio"], "undefined");
  for (const char* label : {"browser-probe", "recharge"}) {
    EXPECT_EQ(probe[label]["kavio_served"], 0) << label;  // the mini-app host never saw it
    EXPECT_EQ(probe[label]["asset_status"], "blocked") << label;
  }
  EXPECT_EQ(json::parse(probe["recharge"]["forged"].get<std::string>()),
            (json{{"ok", false}, {"error", "forbidden: 这个页面不能调用宿主命令"}}));

  EXPECT_EQ(probe["visible_before_close"], true);
  EXPECT_EQ(probe["close"], "ok");
  EXPECT_EQ(probe["visible_after_close"], false);
  EXPECT_EQ(probe["exists_after_close"], true);

  EXPECT_EQ(probe["snapshot"], "ok");
  ASSERT_TRUE(fs::exists(out / "main-window.png"));
  EXPECT_GT(fs::file_size(out / "main-window.png"), 1000u);
  // Kept for people to look at.
  const fs::path artifacts = fs::path(KAVIO_MINI_BIN).parent_path() / "test-artifacts";
  std::error_code ec;
  fs::create_directories(artifacts, ec);
  fs::copy_file(out / "main-window.png", artifacts / "desktop-main-window.png", fs::copy_options::overwrite_existing, ec);

  // The tray's quit path ends the session cleanly.
  EXPECT_FALSE(fs::exists(logs() / ".session.json"));
}

// A terminal's output through the real page bridge, with a page that takes its
// time over each message, so the stream is held back while the page is behind:
// every line arrives once and in order, and the message that ends the session
// comes after the last of them.
TEST_F(DesktopSmoke, TerminalOutputReachesThePageWholeAndInOrder) {
  const fs::path out = home.root() / "probe";
  const fs::path script = home.write_file("page.js", R"JS(
const k = window.__KAVIO__;
let text = "";
let messages = 0;
let ended = false;
const decoder = new TextDecoder();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const channel = new k.Channel((bytes) => {
  messages++;
  if (bytes.length === 0) { ended = true; return null; }
  text += decoder.decode(bytes, { stream: true });
  return sleep(messages % 3 === 0 ? 20 : 1);
});
const id = await k.invoke("term_open", { cols: 80, rows: 24, onData: channel, initialCmd: null, cwd: null, tool: null });
// Typed once the shell has shown something, and counted from a marker line
// rather than from where the prompt was: a line typed before the prompt is
// echoed first, and the prompt then stands in front of the first output line.
for (let i = 0; i < 600 && text.length === 0; i++) await sleep(50);
await k.invoke("term_write", { sessionId: id, data: "echo BEGIN-OF-''SEQ; seq 1 150000; echo END-OF-''SEQ; exit\r" });
for (let i = 0; i < 3000 && !ended; i++) await sleep(50);
const lines = text.split("\r\n");
const begin = lines.findIndex((line) => line.endsWith("BEGIN-OF-SEQ"));
const first = begin >= 0 && lines[begin + 1] === "1" ? begin + 1 : -1;
let next = 1;
for (let i = first; first >= 0 && i < lines.length && lines[i] === String(next); i++) next++;
return JSON.stringify({
  ended, messages,
  counted: next - 1,
  after: lines[first + next - 1],
  exit_after_seq: text.indexOf("[进程已退出") > text.lastIndexOf("END-OF-SEQ"),
});
)JS");
  Captured r = run_app({}, {{"KAVIO_DESKTOP_PROBE", out.string()}, {"KAVIO_DESKTOP_PROBE_SCRIPT", script.string()},
                            {"SHELL", "/bin/sh"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = testkit::slurp(out / "probe.json");
  json probe = json::parse(text, nullptr, false);
  ASSERT_TRUE(probe.is_object()) << text << "\n" << r.err;
  const json& page = probe["script"];
  EXPECT_EQ(page["ended"], true) << text;
  EXPECT_EQ(page["counted"], 150000) << text;
  EXPECT_EQ(page["after"], "END-OF-SEQ") << text;
  EXPECT_EQ(page["exit_after_seq"], true) << text;
  // Gathered into messages of many lines each, not one message per read.
  EXPECT_LT(page["messages"].get<int>(), 1000) << text;
}

// With the application running on a home (its window closed to the tray), a
// second start on that home hands over to it: the running one shows its
// window again, and the second ends at once with 0, having started no tray,
// no session and no crash record; a run without a window works beside it.
// The page of the first closes its window once the test has seen it shown,
// waits until it is shown again, and ends the run when the test lets it.
TEST_F(DesktopSmoke, ASecondStartShowsTheRunningAppAndEnds) {
  auto path = env_raw("PATH");
  if (!find_in_path("xdotool", path.value_or("/usr/bin:/bin"))) GTEST_SKIP() << "xdotool is not installed";
  const fs::path out = home.root() / "probe";
  const fs::path run = home.root() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  // What the test lets the page go on with: files it fetches from the
  // application's asset folder.
  const fs::path go = home.root() / ".kavio" / "video" / "go.txt";
  const fs::path done = home.root() / ".kavio" / "video" / "done.txt";
  const fs::path first_err = home.root() / "first.err";
  std::string page = R"JS(
const k = window.__KAVIO__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const visible = () => k.invoke("plugin:window|is_visible");
const arrived = async (path) => { try { return (await fetch(k.convertFileSrc(path))).ok; } catch (e) { return false; } };
let asked = false;
for (let i = 0; i < 3000 && !(asked = await arrived(GO)); i++) await sleep(50);
const before = await visible();
await k.invoke("plugin:window|close");
let hidden = false;
for (let i = 0; i < 600 && !(hidden = !(await visible())); i++) await sleep(50);
let shown = false;
for (let i = 0; hidden && i < 3000 && !(shown = await visible()); i++) await sleep(50);
for (let i = 0; i < 3000 && !(await arrived(DONE)); i++) await sleep(50);
return JSON.stringify({ asked, before, hidden, shown });
)JS";
  page.replace(page.find("GO"), 2, json(go.string()).dump());
  page.replace(page.find("DONE"), 4, json(done.string()).dump());
  const fs::path script = home.write_file("page.js", page);

  Command first_cmd("sh", {"-c", "exec xvfb-run -a \"$KAVIO_MINI\" 2>\"$ERR\""});
  first_cmd.set_env("KAVIO_MINI", KAVIO_MINI_BIN)
      .set_env("ERR", first_err.string())
      .set_env("KAVIO_DESKTOP_PROBE", out.string())
      .set_env("KAVIO_DESKTOP_PROBE_SCRIPT", script.string())
      .set_env("XDG_RUNTIME_DIR", run.string())
      .stdin_mode(Stdio::Null)
      .stdout_mode(Stdio::Null)
      .group(ProcessGroup::Own);
  // The application's process, once its session file names it.
  auto session_pid = [&]() -> pid_t {
    json doc = json::parse(testkit::slurp(logs() / ".session.json"), nullptr, false);
    return doc.is_object() && doc["pid"].is_number_unsigned() ? doc["pid"].get<pid_t>() : 0;
  };
  std::optional<Child> first;
  pid_t app = 0;
  // Two tests that start xvfb-run -a at the same moment may pick the same
  // display number; the loser says so and is started again.
  for (int attempt = 0; attempt < 3 && app == 0; ++attempt) {
    auto started = spawn(first_cmd);
    ASSERT_TRUE(started) << started.error();
    first.emplace(std::move(*started));
    testkit::wait_until([&] { return (app = session_pid()) != 0 || first->has_ended(); }, 180s);
    if (app == 0 && first->has_ended()) {
      first->wait();
      if (testkit::slurp(first_err).find("xvfb-run: error") != std::string::npos) continue;
    }
    break;
  }
  struct EndTree {
    std::optional<Child>& child;
    ~EndTree() {
      if (child && !child->has_ended()) end_process_tree(child->pid());
      if (child) child->wait();
    }
  } end_tree{first};
  ASSERT_NE(app, 0) << testkit::slurp(first_err);
  auto stamp = process_stamp(app);
  ASSERT_TRUE(stamp);
  // The display the first was given, and the key to it.
  const auto display = process_environment_value(*stamp, "DISPLAY");
  const auto xauthority = process_environment_value(*stamp, "XAUTHORITY");
  ASSERT_TRUE(display && xauthority);

  auto window_mapped = [&] {
    std::this_thread::sleep_for(100ms);  // paces the polling: each look starts a program
    Command look("xdotool", {"search", "--onlyvisible", "--name", "Kavio AI"});
    look.set_env("DISPLAY", *display).set_env("XAUTHORITY", *xauthority).stdin_mode(Stdio::Null);
    auto r = run_captured(look, 30s);
    return r && r->exit_code == 0;
  };
  auto tray_folders = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(run)) {
      if (entry.path().filename().string().starts_with("kavio-tray-")) found.insert(entry.path().filename());
    }
    return found;
  };
  const std::set<std::string> one_tray{"kavio-tray-" + std::to_string(app)};
  ASSERT_TRUE(testkit::wait_until(window_mapped, 120s)) << testkit::slurp(first_err);
  ASSERT_TRUE(testkit::wait_until([&] { return tray_folders() == one_tray; }, 120s));
  fs::create_directories(go.parent_path());
  std::ofstream(go) << "go";
  ASSERT_TRUE(testkit::wait_until([&] { return !window_mapped(); }, 120s)) << testkit::slurp(first_err);

  // A run without a window works beside it, reads its session and leaves it be.
  Command inspect_cmd(KAVIO_MINI_BIN, {"action", "run", "runtime.crash.inspect"});
  auto inspect = run_captured(inspect_cmd.stdin_mode(Stdio::Null), 120s);
  ASSERT_TRUE(inspect) << inspect.error();
  EXPECT_EQ(inspect->exit_code, 0) << inspect->err;
  json report = json::parse(inspect->out, nullptr, false);
  EXPECT_EQ(report["current_session"]["pid"], app) << inspect->out;
  EXPECT_EQ(report["unclean_exits"], 0) << inspect->out;
  EXPECT_EQ(session_pid(), app);

  Command second_cmd(KAVIO_MINI_BIN);
  second_cmd.set_env("DISPLAY", *display)
      .set_env("XAUTHORITY", *xauthority)
      .set_env("XDG_RUNTIME_DIR", run.string())
      .stdin_mode(Stdio::Null);
  auto second = run_captured(second_cmd, 120s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->exit_code, 0) << second->err;
  EXPECT_NE(second->err.find("Kavio 已经在运行，已显示它的窗口\n"), std::string::npos) << second->err;
  // One application on the home: the first (with the processes it started
  // of its own program), its one tray and its session.
  const auto helpers = process_descendants(app);
  std::vector<pid_t> apps;
  for (const pid_t pid : process_numbers()) {
    auto running = process_stamp(pid);
    if (running && process_runs_program(pid, KAVIO_MINI_BIN) &&
        process_environment_value(*running, "HOME") == home.root().string() &&
        std::find(helpers.begin(), helpers.end(), pid) == helpers.end()) {
      apps.push_back(pid);
    }
  }
  EXPECT_EQ(apps, std::vector<pid_t>{app});
  EXPECT_EQ(tray_folders(), one_tray);
  EXPECT_EQ(session_pid(), app);

  // The running one shows its window again; its page sees it and, let go,
  // ends the run.
  EXPECT_TRUE(testkit::wait_until(window_mapped, 60s)) << testkit::slurp(first_err);
  std::ofstream(done) << "done";
  EXPECT_TRUE(testkit::wait_until([&] { return first->has_ended(); }, 180s));
  if (first->has_ended()) {
    EXPECT_EQ(first->wait(), 0) << testkit::slurp(first_err);
  }
  const std::string err = testkit::slurp(first_err);
  EXPECT_NE(err.find("[kavio] 又启动了一次：显示正在运行的这个窗口\n"), std::string::npos) << err;
  json probe = json::parse(testkit::slurp(out / "probe.json"), nullptr, false);
  ASSERT_TRUE(probe.is_object()) << err;
  EXPECT_EQ(probe["script"], (json{{"asked", true}, {"before", true}, {"hidden", true}, {"shown", true}})) << err;

  // Nothing taken for a crash: neither the running one nor the second start.
  const std::string crash_log = testkit::slurp(logs() / "crash.log");
  EXPECT_EQ(crash_log.find("[unclean_exit]"), std::string::npos) << crash_log;
  for (const json& record : read_crash_history(logs())) EXPECT_NE(record.value("kind", ""), "unclean_exit") << record;
  EXPECT_FALSE(fs::exists(logs() / ".session.json"));
}

}  // namespace
}  // namespace kavio
