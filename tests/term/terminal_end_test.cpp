// A terminal ends with the application as a terminal emulator's ends when its
// window closes: this test binary, started again as the application, opens a
// session with a real bash and types a nohup job, a setsid job, a plain
// background job and a disowned one; then it ends by itself or is killed with
// SIGKILL. The shell is hung up and goes, and so does the job it hangs up;
// what ignores the hang-up, left the session or was disowned lives on, and
// none of it carries the application's mark. The hang-up comes while the
// terminal is still open (a second session notes what its terminal says then):
// a shell whose terminal closed first may leave as on an end of input,
// without hanging up its jobs.
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "lib/child_env.hpp"
#include "platform/child_guard.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "term/sessions.hpp"
#include "testkit/processes.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::processes_with_arg;
using testkit::slurp;
using testkit::wait_until;

// Numbers of seconds that only this run's sleeps use (a sleep's argument is its marker).
std::string marker(const std::string& base, int which) { return std::to_string(std::stoll(base) + which); }

enum Job { kNohup = 1, kSetsid, kPlain, kDisowned };

// The application's part: one terminal session with the four jobs; it says
// it is ready (the shell's number, the watcher's and its own mark) once all
// of them run, and ends by itself when its input ends unless killed first.
TEST(TerminalEndApp, Scene) {
  const auto base = env_raw("KAVIO_TERM_MARKERS");
  const auto ready = env_raw("KAVIO_TERM_READY");
  if (!base || !ready) GTEST_SKIP() << "started only by the TerminalEnd tests";
  const auto m = [&](int which) { return marker(*base, which); };

  auto text = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  Channel page(1, [text, mutex](std::uint64_t, const ChannelMessage& message) {
    std::lock_guard lock(*mutex);
    *text += message.bytes;
  });
  auto id = open_terminal_session(80, 24, page, std::nullopt, fs::current_path().string(), std::nullopt);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(write_terminal(*id, "nohup /bin/sleep " + m(kNohup) + " &\r"));
  ASSERT_TRUE(write_terminal(*id, "setsid /bin/sleep " + m(kSetsid) + "\r"));
  ASSERT_TRUE(write_terminal(*id, "/bin/sleep " + m(kPlain) + " &\r"));
  ASSERT_TRUE(write_terminal(*id, "/bin/sleep " + m(kDisowned) + " & disown\r"));
  ASSERT_TRUE(write_terminal(*id, "echo RDY$((40+2))\r"));
  // The second session's program (a shell without a prompt, in the
  // interactive one's place) writes what its terminal's size reads as when
  // the hang-up comes.
  auto noting = open_terminal_session(80, 24, page, std::nullopt, fs::current_path().string(), std::nullopt);
  ASSERT_TRUE(noting) << noting.error();
  ASSERT_TRUE(write_terminal(
      *noting, R"(exec bash -c 'trap "stty size > \"$0\" 2>&1; exit" HUP; echo HUP$((40+3)); while :; do sleep 1; done' )" +
                   shell_quote(*ready + ".hup") + "\r"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(*mutex);
    return text->find("RDY42") != std::string::npos && text->find("HUP43") != std::string::npos;
  }, 60s));
  ASSERT_TRUE(wait_until([&] {
    for (int job : {kNohup, kSetsid, kPlain, kDisowned}) {
      if (processes_with_arg(m(job)).size() != 1) return false;
    }
    return true;
  }, 60s));
  auto session = find_terminal_session(*id);
  ASSERT_TRUE(session);

  std::ofstream(*ready + ".part") << session->pid << "\n" << child_guard_pid() << "\n" << child_guard_mark() << "\n";
  fs::rename(*ready + ".part", *ready);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

enum class AppEnd { Exits, Killed };

class TerminalEnd : public testkit::HomeTest, public ::testing::WithParamInterface<AppEnd> {
 protected:
  void TearDown() override {
    if (app) {
      app->kill(SIGKILL);
      app->wait();
    }
    for (pid_t p : started) ::kill(p, SIGKILL);  // never leave one running
  }

  std::optional<Child> app;
  std::vector<pid_t> started;
};

// Whether the process's environment holds the entry "NAME=value".
bool carries(pid_t pid, const std::string& entry) {
  const std::string nul(1, '\0');
  return (nul + slurp("/proc/" + std::to_string(pid) + "/environ")).find(nul + entry + nul) != std::string::npos;
}

TEST_P(TerminalEnd, DetachedJobsOutliveTheAppAndTheShellIsHungUp) {
  const std::string base = std::to_string(8000000 + (::getpid() % 100000) * 10);
  const auto m = [&](int which) { return marker(base, which); };
  const fs::path ready = home.root() / "ready";
  Command role(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=TerminalEndApp.Scene"});
  role.set_env("KAVIO_TERM_MARKERS", base)
      .set_env("KAVIO_TERM_READY", ready.string())
      .set_env("SHELL", "/bin/bash")
      .cwd(home.root())
      .stdin_mode(Stdio::Pipe)
      .stdout_mode(Stdio::Null)
      .stderr_mode(Stdio::Null);
  auto started_app = spawn(role);
  ASSERT_TRUE(started_app) << started_app.error();
  app.emplace(std::move(*started_app));
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready) || app->has_ended(); }, 120s));
  ASSERT_TRUE(fs::exists(ready)) << "the application's part ended early";
  std::ifstream said(ready);
  pid_t shell = 0, watcher = 0;
  std::string mark;
  said >> shell >> watcher >> mark;
  ASSERT_GT(shell, 0);
  ASSERT_GT(watcher, 0);
  ASSERT_FALSE(mark.empty());
  std::map<int, pid_t> jobs;
  for (int job : {kNohup, kSetsid, kPlain, kDisowned}) {
    const auto found = processes_with_arg(m(job));
    ASSERT_EQ(found.size(), 1u) << job;
    jobs[job] = found[0];
    started.push_back(found[0]);
    EXPECT_FALSE(carries(found[0], mark)) << "job " << job << " carries the application's mark";
  }
  EXPECT_FALSE(carries(shell, mark)) << "the shell carries the application's mark";

  if (GetParam() == AppEnd::Killed) {
    ASSERT_TRUE(app->kill(SIGKILL));
  } else {
    app->close_stdin();
  }
  app->wait();
  app.reset();
  EXPECT_TRUE(wait_until([&] { return !process_running(watcher); }, 30s));
  EXPECT_TRUE(wait_until([&] { return !process_running(shell); }, 30s)) << "the shell was not hung up";
  EXPECT_TRUE(wait_until([&] { return processes_with_arg(m(kPlain)).empty(); }, 30s))
      << "the shell did not hang up its job";
  for (int job : {kNohup, kSetsid, kDisowned}) {
    EXPECT_EQ(processes_with_arg(m(job)), std::vector<pid_t>{jobs[job]}) << "job " << job << " was ended";
  }
  const fs::path noted = ready.string() + ".hup";
  EXPECT_TRUE(wait_until([&] { return slurp(noted).ends_with("\n"); }, 30s)) << "the second shell noted nothing";
  EXPECT_EQ(slurp(noted), "24 80\n") << "the hang-up came after the terminal had closed";
}

INSTANTIATE_TEST_SUITE_P(Ends, TerminalEnd, ::testing::Values(AppEnd::Exits, AppEnd::Killed),
                         [](const auto& info) { return info.param == AppEnd::Exits ? "Exits" : "Killed"; });

}  // namespace
}  // namespace kavio
