// What the application starts ends with it, however it ends: the command
// harness (the real command bodies) is killed with kill -9 while a Claude Code
// turn waits for its model, after a turn left a process that quit its session
// and cleared its environment, while a terminal's shell ignores the hang-up
// (the shell goes; its jobs that ignore the hang-up live on, as in any
// terminal emulator), while an automation's Claude Code run waits, and while
// a tool's answer to "--version" hangs (the tool detection, the start-up's
// skills install); seconds later no process of theirs is left.
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/processes.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testkit::processes_with_arg;
using testkit::still_running;

std::vector<pid_t> with_descendants(const std::vector<pid_t>& roots) {
  std::vector<pid_t> out = roots;
  for (pid_t r : roots) {
    for (pid_t d : process_descendants(r)) out.push_back(d);
  }
  return out;
}

pid_t parent_of(pid_t pid) {
  const std::string line = testkit::slurp("/proc/" + std::to_string(pid) + "/stat");
  return std::stoi(line.substr(line.rfind(')') + 4));
}

class ChildrenEndWithApp : public testkit::HomeTest {
 protected:
  void SetUp() override {
    fs::path real = fs::path(KAVIO_SOURCE_DIR) / "tests/node_modules/.bin/claude";
    ASSERT_TRUE(fs::exists(real)) << "run scripts/setup.sh to install the test packages";
    fs::create_directories(home.bin_dir());
    fs::create_symlink(real, home.bin_dir() / "claude");
    // The model takes the request and keeps it open until the test ends.
    server.route("POST", "/v1/messages", [this](const testkit::HttpRequest&) {
      asked = true;
      for (int i = 0; i < 600 && !release; ++i) std::this_thread::sleep_for(100ms);
      return testkit::HttpResponse::text("gone", 500);
    });
    ProviderPreset p;
    p.id = "zeplon";
    p.name = "loopback";
    p.anthropic_base = server.url("");
    p.openai_base = server.url("/v1");
    p.model = "m";
    p.small_model = "m";
    ASSERT_TRUE(write_claude_settings(p, "sk-loopback", "m"));
  }
  void TearDown() override {
    release = true;
    if (harness) {
      harness->kill(SIGKILL);
      harness->wait();
    }
    for (pid_t p : leftovers) ::kill(p, SIGKILL);  // never leave one running
    // A stand-in meant to outlive the application is still this test's: found
    // by its marker and ended, whichever check failed before it was counted.
    for (const std::string& m : markers) {
      for (pid_t p : processes_with_arg(m)) ::kill(p, SIGKILL);
    }
  }

  // A number that only this test's programs carry as an argument: the whole
  // process id, so that no other test binary running at the same time shares it.
  std::string marker(long base) {
    markers.push_back(std::to_string(base * 10000000L + ::getpid()));
    return markers.back();
  }

  // The harness with its answers in a file; it stays up while its input is open.
  void start_harness(const std::string& startup = "") {
    testkit::ScopedEnv sandbox("IS_SANDBOX", "1");
    testkit::ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    testkit::ScopedEnv slots("KAVIO_HARNESS_STARTUP", startup);
    auto child = spawn(Command("sh", {"-c", "exec \"$0\" > \"$1\" 2>&1", KAVIO_CMD_HARNESS_BIN,
                                      (home.root() / "harness.out").string()})
                           .stdin_mode(Stdio::Pipe)
                           .stdout_mode(Stdio::Null)
                           .stderr_mode(Stdio::Null));
    ASSERT_TRUE(child) << child.error();
    harness.emplace(std::move(*child));
  }
  void send(const json& request) { ASSERT_TRUE(harness->write_stdin(json_compact(request) + "\n")); }
  std::string answers() { return testkit::slurp(home.root() / "harness.out"); }

  // kill -9 of the application; then every process of `pids`, seen running
  // before, must end.
  void kill_app_and_expect_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds within = 30s) {
    ASSERT_FALSE(still_running(pids).empty()) << "none of them runs: nothing to see end";
    ASSERT_EQ(::kill(harness->pid(), SIGKILL), 0);
    harness->wait();
    harness.reset();
    const bool gone = testkit::wait_until([&] { return still_running(pids).empty(); }, within);
    for (pid_t p : still_running(pids)) leftovers.push_back(p);
    EXPECT_TRUE(gone) << leftovers.size() << " processes outlived the application, the first " << leftovers.front();
  }

  testkit::LoopbackServer server;
  std::atomic<bool> asked{false};
  std::atomic<bool> release{false};
  std::optional<Child> harness;
  std::vector<pid_t> leftovers;
  std::vector<std::string> markers;
};

TEST_F(ChildrenEndWithApp, AgentTurn) {
  start_harness();
  const std::string prompt = "turn-" + std::to_string(::getpid()) + " please wait";
  send({{"id", 1},
        {"cmd", "claude_send"},
        {"args", {{"taskId", "t"}, {"prompt", prompt}, {"cwd", home.root().string()}, {"onEvent", "$channel"}}}});
  ASSERT_TRUE(testkit::wait_until([&] { return asked.load(); }, 60s)) << answers();
  const auto turn = with_descendants(processes_with_arg(prompt));
  kill_app_and_expect_gone(turn);
}

TEST_F(ChildrenEndWithApp, TerminalShellThatIgnoresTheHangUp) {
  start_harness();
  send({{"id", 1}, {"cmd", "term_open"}, {"args", {{"cols", 80}, {"rows", 24}, {"onData", "$channel"}}}});
  ASSERT_TRUE(testkit::wait_until([&] { return answers().find(R"("value":"t1")") != std::string::npos; }, 60s))
      << answers();
  const std::string job = marker(400);
  const std::string waited = marker(401);
  send({{"id", 2},
        {"cmd", "term_write"},
        {"args", {{"sessionId", "t1"}, {"data", "trap '' HUP; sleep " + job + " & sleep " + waited + "\r"}}}});
  ASSERT_TRUE(testkit::wait_until([&] { return processes_with_arg(waited).size() == 1; }, 60s)) << answers();
  std::vector<pid_t> jobs = processes_with_arg(job);
  for (pid_t p : processes_with_arg(waited)) jobs.push_back(p);
  // The shell: the parent of the job it waits for. It is hung up as a closed
  // terminal window's would be, and ended since it ignores that; its jobs
  // ignore the hang-up too and, as in any terminal emulator, live on.
  leftovers = jobs;
  kill_app_and_expect_gone({parent_of(jobs.back())}, 30s);
  EXPECT_EQ(still_running(jobs), jobs) << "a job that ignores the hang-up was ended with the terminal";
}

TEST_F(ChildrenEndWithApp, AutomationRun) {
  start_harness("automation_scheduler");
  const std::string prompt = "job-" + std::to_string(::getpid()) + " please wait";
  send({{"id", 1},
        {"cmd", "save_automation"},
        {"args",
         {{"job", {{"id", "j1"}, {"name", "日报"}, {"prompt", prompt}, {"engine", "claude"},
                   {"schedule", {{"kind", "daily"}, {"at", "8:30"}}}}}}}});
  ASSERT_TRUE(testkit::wait_until([&] { return answers().find(R"("id":1,"ok":true)") != std::string::npos; }, 60s))
      << answers();
  send({{"id", 2}, {"cmd", "run_automation_now"}, {"args", {{"id", "j1"}}}});
  ASSERT_TRUE(testkit::wait_until([&] { return asked.load(); }, 60s)) << answers();
  kill_app_and_expect_gone(with_descendants(processes_with_arg(prompt)));
}

TEST_F(ChildrenEndWithApp, TurnLeavingAProcessThatQuitItsSessionAndClearedItsEnvironment) {
  // The agent starts a process that leaves its session, sheds its environment
  // (and with it the mark of the application's children) and outlives the
  // turn: the application adopted it, and it still ends with the application.
  const std::string left_marker = marker(500);
  fs::remove(home.bin_dir() / "claude");
  home.write_program("claude", "setsid env -i /bin/sleep " + left_marker + " </dev/null >/dev/null 2>&1 &\nexit 0");
  start_harness();
  send({{"id", 1},
        {"cmd", "claude_send"},
        {"args", {{"taskId", "t"}, {"prompt", "go"}, {"cwd", home.root().string()}, {"onEvent", "$channel"}}}});
  ASSERT_TRUE(testkit::wait_until([&] { return answers().find(R"("kind":"done")") != std::string::npos; }, 60s))
      << answers();
  const auto left = processes_with_arg(left_marker);
  ASSERT_EQ(left.size(), 1u) << answers();
  EXPECT_EQ(parent_of(left[0]), harness->pid());
  kill_app_and_expect_gone(left);
}

TEST_F(ChildrenEndWithApp, VersionProbeThatHangs) {
  // A tool whose "--version" never answers: asked by the tool detection (the
  // setup wizard's first look), and by the start-up's skills install when the
  // tool is found only along PATH.
  struct Case {
    const char* what;
    const char* tool;
    const char* startup;  // the start-up job that asks, or none: the command below does
    json request;
  };
  const Case cases[] = {
      {"detect_stack", "claude", "", {{"id", 1}, {"cmd", "detect_stack"}, {"args", json::object()}}},
      {"start-up skills install", "pi", "install_builtin_skills", nullptr},
  };
  long n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string probe_marker = marker(510 + n++);
    const std::string body = "[ \"$1\" = --version ] && exec /bin/sleep " + probe_marker;
    const fs::path on_path = home.root() / "on-path";
    fs::create_directories(on_path);
    if (c.request.is_null()) {
      home.write_file(on_path.lexically_relative(home.root()) / c.tool, "#!/bin/sh\n" + body + "\n");
      fs::permissions(on_path / c.tool, fs::perms::owner_all);
    } else {
      fs::remove(home.bin_dir() / c.tool);
      home.write_program(c.tool, body);
    }
    {
      testkit::ScopedEnv path("PATH", on_path.string() + ":" + env_raw("PATH").value_or("/usr/bin:/bin"));
      start_harness(c.startup);
    }
    if (!c.request.is_null()) send(c.request);
    std::vector<pid_t> probe;
    ASSERT_TRUE(testkit::wait_until([&] { return (probe = processes_with_arg(probe_marker)).size() == 1; }, 60s))
        << answers();
    probe.push_back(parent_of(probe[0]));  // the shell that asked
    kill_app_and_expect_gone(probe);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kavio
