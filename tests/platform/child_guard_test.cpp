// What ends with the process that started it, and what is left running: this
// test binary, started again in the part of the application, starts children
// the way the application does and is killed with SIGKILL or ends by itself.
// The trees of the children that end with it go, also a grandchild that left
// its session and cleared its environment after its parent had ended, and
// children forked while the trees are being ended; the children started free
// stay, with what they started, also an editor's program that its launcher
// left in a session of its own with a cleared environment before exiting at
// once. A free child runs below a keeper that hands its number, signals and
// status to its owner and is gone once its tree is. While the process lives,
// the orphans that become its children are reaped, and never a child whose
// status its owner or a library waits for.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/child_guard.hpp"
#include "platform/environment.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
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

pid_t parent_of(pid_t pid) {
  const std::string line = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = line.rfind(')');
  return close == std::string::npos ? 0 : std::stoi(line.substr(close + 4));
}

Command quiet(Command command) {
  command.stdin_mode(Stdio::Null).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
  return command;
}

// The application's part: started only by the tests below, with the scene's
// markers; it says it is ready (with its watcher's number) once every child
// runs, and then waits to be killed.
TEST(ChildGuardApp, Scene) {
  const auto base = env_raw("KAVIO_GUARD_MARKERS");
  const auto ready = env_raw("KAVIO_GUARD_READY");
  if (!base || !ready) GTEST_SKIP() << "started only by the ChildGuard tests";
  const auto m = [&](int which) { return marker(*base, which); };

  // Ends with us and, before it ends itself, leaves a grandchild that leaves
  // its session and clears its environment: the grandchild is ours now.
  auto quick = spawn(quiet(Command("sh", {"-c", "setsid env -i /bin/sleep " + m(1) + " & exit 0"}))
                         .lifetime(ChildLifetime::EndsWithApp));
  ASSERT_TRUE(quick) << quick.error();
  ASSERT_EQ(quick->wait(), 0);
  // Ends with us and keeps starting children, none of which has our mark.
  auto busy = spawn(quiet(Command("env", {"-i", "/bin/sh", "-c",
                                          "i=0; while [ $i -lt 300 ]; do /bin/sleep " + m(2) +
                                              " & i=$((i+1)); /bin/sleep 0.02; done; wait"}))
                        .lifetime(ChildLifetime::EndsWithApp));
  ASSERT_TRUE(busy) << busy.error();
  // Free: a child with a child of its own that clears its environment, and a
  // child that leaves an orphan behind.
  auto free_child =
      spawn(quiet(Command("sh", {"-c", "env -i /bin/sleep " + m(3) + " & exec /bin/sleep " + m(4)})));
  ASSERT_TRUE(free_child) << free_child.error();
  auto free_parent = spawn(quiet(Command("sh", {"-c", "setsid /bin/sleep " + m(5) + " & exit 0"})));
  ASSERT_TRUE(free_parent) << free_parent.error();
  ASSERT_EQ(free_parent->wait(), 0);

  std::ofstream(*ready + ".part") << child_guard_pid();
  fs::rename(*ready + ".part", *ready);
  for (;;) std::this_thread::sleep_for(1s);
}

// The application's part for the free trees: an editor opened the way the
// page opens one (the launcher on PATH leaves the editor's program in a
// session of its own with a cleared environment and exits at once), and a
// child that ends with us doing the same. Ready once both programs run; ends
// by itself when its input ends, unless killed first.
TEST(ChildGuardApp, FreeScene) {
  const auto base = env_raw("KAVIO_GUARD_MARKERS");
  const auto ready = env_raw("KAVIO_GUARD_READY");
  if (!base || !ready) GTEST_SKIP() << "started only by the ChildGuard tests";
  const auto m = [&](int which) { return marker(*base, which); };

  ASSERT_TRUE(start_program("cursor", {fs::current_path().string()}));
  auto agent = spawn(quiet(Command("sh", {"-c", "setsid env -i /bin/sleep " + m(2) + " & exit 0"}))
                         .lifetime(ChildLifetime::EndsWithApp));
  ASSERT_TRUE(agent) << agent.error();
  ASSERT_EQ(agent->wait(), 0);
  ASSERT_TRUE(wait_until([&] { return processes_with_arg(m(1)).size() == 1 && processes_with_arg(m(2)).size() == 1; },
                         60s));

  std::ofstream(*ready + ".part") << child_guard_pid();
  fs::rename(*ready + ".part", *ready);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

class ChildGuard : public testkit::HomeTest {
 protected:
  void TearDown() override {
    if (app) {
      app->kill(SIGKILL);
      app->wait();
    }
    for (pid_t p : started) ::kill(p, SIGKILL);  // never leave one running
    // Also those a failed check did not get to note: a free one sleeps for
    // weeks, and a repeated run (same markers) would count it as its own.
    for (const std::string& word : markers) {
      for (pid_t p : processes_with_arg(word)) ::kill(p, SIGKILL);
    }
  }

  // The scene's markers m(1) … m(5), kept for the tear-down.
  std::string scene_markers(const std::string& base) {
    for (int which = 1; which <= 5; ++which) markers.push_back(marker(base, which));
    return base;
  }

  std::optional<Child> app;
  std::vector<pid_t> started;
  std::vector<std::string> markers;
};

TEST_F(ChildGuard, TreesThatEndWithTheAppGoAndFreeOnesStay) {
  const std::string base = scene_markers(std::to_string(6000000 + (::getpid() % 100000) * 10));
  const auto m = [&](int which) { return marker(base, which); };
  const fs::path ready = home.root() / "ready";
  Command role(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=ChildGuardApp.Scene"});
  role.set_env("KAVIO_GUARD_MARKERS", base).set_env("KAVIO_GUARD_READY", ready.string());
  auto started_app = spawn(quiet(role));
  ASSERT_TRUE(started_app) << started_app.error();
  app.emplace(std::move(*started_app));
  const pid_t app_pid = app->pid();
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready) || app->has_ended(); }, 60s));
  ASSERT_TRUE(fs::exists(ready)) << "the application's part ended early";
  const pid_t watcher = std::stoi(slurp(ready));
  ASSERT_GT(watcher, 0);

  // The orphan became the application's child; the busy tree is growing.
  std::vector<pid_t> orphan;
  ASSERT_TRUE(wait_until([&] {
    orphan = processes_with_arg(m(1));
    return orphan.size() == 1 && parent_of(orphan[0]) == app_pid;
  }));
  ASSERT_TRUE(wait_until([&] { return processes_with_arg(m(2)).size() >= 5; }));
  for (int which : {3, 4, 5}) {
    std::vector<pid_t> found;
    ASSERT_TRUE(wait_until([&] { return (found = processes_with_arg(m(which))).size() == 1; })) << which;
    started.push_back(found[0]);
  }
  started.push_back(orphan[0]);

  ASSERT_EQ(::kill(app_pid, SIGKILL), 0);
  app->wait();
  app.reset();
  // The watcher has done its work once it has ended.
  EXPECT_TRUE(wait_until([&] { return !process_running(watcher); }, 30s));
  EXPECT_TRUE(processes_with_arg(m(1)).empty()) << "the orphan that cleared its environment outlived the application";
  const auto busy = processes_with_arg(m(2));
  EXPECT_TRUE(busy.empty()) << busy.size() << " children of the busy tree outlived the application";
  for (pid_t p : busy) started.push_back(p);
  for (int which : {3, 4, 5}) {
    EXPECT_EQ(processes_with_arg(m(which)).size(), 1u) << "a free child (" << which << ") was ended";
  }
}

TEST_F(ChildGuard, OrphansAreReapedAndNoOwnersStatusIsTaken) {
  // Children that end at once but are waited for only later: ours (one that
  // ends with us, one free), each in a group of its own like an orphan would
  // be, and one a library forked itself (our group and session, no mark).
  auto late_ending = spawn(quiet(Command("sh", {"-c", "exit 7"})).group(ProcessGroup::Own).lifetime(ChildLifetime::EndsWithApp));
  ASSERT_TRUE(late_ending) << late_ending.error();
  auto late_free = spawn(quiet(Command("sh", {"-c", "exit 9"})).group(ProcessGroup::Own));
  ASSERT_TRUE(late_free) << late_free.error();
  const pid_t library_child = ::fork();
  ASSERT_GE(library_child, 0);
  if (library_child == 0) ::_exit(5);

  // A child that ends with us leaves two orphans that end a moment later:
  // one in a session of its own with a cleared environment, one in its group.
  // The parent lives long enough for the orphans to be seen in its tree first.
  const fs::path numbers = home.root() / "orphans";
  const std::string grandchild = "/bin/sh -c 'echo $$ >> \"$1\"; exec /bin/sleep 1.5' orphan \"$0\"";
  auto parent = spawn(quiet(Command("sh", {"-c", "setsid env -i " + grandchild + " & " + grandchild + " & sleep 0.8; exit 0",
                                           numbers.string()}))
                          .group(ProcessGroup::Own)
                          .lifetime(ChildLifetime::EndsWithApp));
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_EQ(parent->wait(), 0);
  std::vector<pid_t> orphans;
  ASSERT_TRUE(wait_until([&] {
    orphans.clear();
    std::ifstream in(numbers);
    for (pid_t pid; in >> pid;) orphans.push_back(pid);
    return orphans.size() == 2;
  }));
  // Ended and reaped: not even a zombie is left.
  for (pid_t pid : orphans) {
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 60s))
        << pid << " is still a child of ours: " << slurp("/proc/" + std::to_string(pid) + "/stat");
  }

  EXPECT_EQ(late_ending->wait(), 7);
  EXPECT_EQ(late_free->wait(), 9);
  int status = 0;
  ASSERT_EQ(::waitpid(library_child, &status, 0), library_child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
}

enum class AppEnd { Exits, Killed };

class ChildGuardEnd : public ChildGuard, public ::testing::WithParamInterface<AppEnd> {};

TEST_P(ChildGuardEnd, AnOpenedEditorOutlivesTheAppAndAnAgentsChildDoesNot) {
  const std::string base = scene_markers(std::to_string(6500000 + (::getpid() % 100000) * 10));
  const auto m = [&](int which) { return marker(base, which); };
  const fs::path ready = home.root() / "ready";
  home.write_program("cursor", "setsid env -i /bin/sleep " + m(1) + " &\nexit 0\n");
  Command role(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=ChildGuardApp.FreeScene"});
  role.set_env("KAVIO_GUARD_MARKERS", base)
      .set_env("KAVIO_GUARD_READY", ready.string())
      .set_env("PATH", home.bin_dir().string() + ":" + env_raw("PATH").value_or("/usr/bin:/bin"))
      .cwd(home.root());
  auto started_app = spawn(quiet(role).stdin_mode(Stdio::Pipe));
  ASSERT_TRUE(started_app) << started_app.error();
  app.emplace(std::move(*started_app));
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready) || app->has_ended(); }, 60s));
  ASSERT_TRUE(fs::exists(ready)) << "the application's part ended early";
  const pid_t watcher = std::stoi(slurp(ready));
  ASSERT_GT(watcher, 0);
  // The launcher's program goes through setsid and env before it is the
  // sleep: while it changes programs its arguments can read as empty.
  std::vector<pid_t> editor;
  ASSERT_TRUE(wait_until([&] { return (editor = processes_with_arg(m(1))).size() == 1; }))
      << editor.size() << " editors";
  started.push_back(editor[0]);
  for (pid_t p : processes_with_arg(m(2))) started.push_back(p);

  if (GetParam() == AppEnd::Killed) {
    ASSERT_TRUE(app->kill(SIGKILL));
  } else {
    app->close_stdin();
  }
  EXPECT_EQ(app->wait(), GetParam() == AppEnd::Killed ? -1 : 0);
  app.reset();
  EXPECT_TRUE(wait_until([&] { return !process_running(watcher); }, 30s));
  EXPECT_TRUE(processes_with_arg(m(2)).empty()) << "the agent's child outlived the application";
  ASSERT_EQ(processes_with_arg(m(1)), editor) << "the editor's program was ended with the application";
  // It lives below its keeper, which outlives the application with it.
  const pid_t keeper = parent_of(editor[0]);
  ASSERT_EQ(slurp("/proc/" + std::to_string(keeper) + "/comm"), "kavio-keeper\n");

  ASSERT_EQ(::kill(editor[0], SIGKILL), 0);
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(keeper)); }, 30s))
      << "the keeper stayed after its tree had gone";
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildGuardEnd, ::testing::Values(AppEnd::Exits, AppEnd::Killed),
                         [](const auto& info) { return info.param == AppEnd::Exits ? "Exits" : "Killed"; });

TEST_F(ChildGuard, AFreeChildsNumberSignalsAndStatusAreItsOwnersAndItsKeeperGoesWithItsTree) {
  const std::string base = scene_markers(std::to_string(7000000 + (::getpid() % 100000) * 10));
  markers.push_back(base);
  const fs::path number = home.root() / "number";
  // The launcher exits at once, leaving a program in a session of its own
  // with a cleared environment.
  auto launcher = spawn(quiet(Command(
      "sh", {"-c", "echo $$ > \"$0\"; setsid env -i /bin/sleep " + base + " & exit 3", number.string()})));
  ASSERT_TRUE(launcher) << launcher.error();
  EXPECT_EQ(launcher->wait(), 3);
  EXPECT_EQ(slurp(number), std::to_string(launcher->pid()) + "\n");
  std::vector<pid_t> program;
  ASSERT_TRUE(wait_until([&] { return (program = processes_with_arg(base)).size() == 1; }));
  started.push_back(program[0]);
  const pid_t keeper = parent_of(program[0]);
  EXPECT_NE(keeper, ::getpid()) << "the free tree's orphan became ours";
  ASSERT_EQ(slurp("/proc/" + std::to_string(keeper) + "/comm"), "kavio-keeper\n");
  EXPECT_EQ(parent_of(keeper), ::getpid());
  ASSERT_EQ(::kill(program[0], SIGKILL), 0);
  // Ended with its tree, and reaped: not even a zombie is left.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(keeper)); }, 60s))
      << slurp("/proc/" + std::to_string(keeper) + "/stat");

  // A signal reaches the program itself, and its end is told as its own.
  auto sleeper = spawn(quiet(Command("sleep", {marker(base, 1)})));
  ASSERT_TRUE(sleeper) << sleeper.error();
  EXPECT_FALSE(sleeper->wait_for(50ms));
  ASSERT_TRUE(sleeper->kill(SIGTERM));
  EXPECT_EQ(sleeper->wait_for(20s), -1);
  ASSERT_TRUE(sleeper->wait_status());
  EXPECT_TRUE(WIFSIGNALED(*sleeper->wait_status()) && WTERMSIG(*sleeper->wait_status()) == SIGTERM);
  EXPECT_FALSE(sleeper->kill(SIGTERM)) << "a collected child was signalled";

  // Its pipes are its own: a job it leaves running with its output elsewhere
  // does not hold them (nor does the keeper).
  auto captured = run_captured(Command("sh", {"-c", "/bin/sleep " + marker(base, 2) +
                                                        " >/dev/null 2>&1 </dev/null & echo out; echo err >&2; exit 4"})
                                   .lifetime(ChildLifetime::Free),
                               60s);
  for (pid_t p : processes_with_arg(marker(base, 2))) started.push_back(p);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_FALSE(captured->timed_out);
  EXPECT_EQ(captured->out, "out\n");
  EXPECT_EQ(captured->err, "err\n");
  EXPECT_EQ(captured->exit_code, 4);
}

TEST_F(ChildGuard, AFreeChildThatCannotStartIsAnError) {
  const fs::path no_format = home.write_file("no-format", "just text\n");
  fs::permissions(no_format, fs::perms::owner_all);
  struct Case {
    Command command;
    int error;
  };
  const Case cases[] = {
      {Command(no_format.string()), ENOEXEC},
      {Command("true").cwd(home.root() / "missing"), ENOENT},
  };
  for (const auto& c : cases) {
    auto child = spawn(quiet(c.command));
    ASSERT_FALSE(child) << c.command.program();
    EXPECT_EQ(child.error(), std::strerror(c.error)) << c.command.program();
  }
}

}  // namespace
}  // namespace kavio
