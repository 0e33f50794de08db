// What a watched sandbox records it refused, from commands run for real with
// harmless payloads: writes aimed at a folder of the test home, an internet
// socket that is never connected. What a command prints never makes a record.
#include "platform/sandbox_watch.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SandboxWatchRun : public testkit::HomeTest {
 protected:
  void SetUp() override {
    if (!sandbox_usable(sandbox_support())) GTEST_SKIP() << describe_sandbox_support(sandbox_support());
    if (!sandbox_support().user_notify) GTEST_SKIP() << "no seccomp user notifications here";
    outside = home.root() / "outside";
    fs::create_directories(outside / "folder");
    home.write_file("outside/kept.txt", "kept\n");
  }

  struct Run {
    Captured captured;
    SandboxRecord record;
  };
  // `script` run by `shell` in the sandbox with a watch, in the folder
  // outside the private one.
  Run run(const std::string& script, const std::string& shell = "sh") {
    auto scratch = SandboxScratch::create();
    EXPECT_TRUE(scratch) << scratch.error();
    if (!scratch) return {};
    last_scratch = scratch->path();
    auto watch = std::make_shared<SandboxWatch>();
    Command cmd(shell, {"-c", script});
    cmd.cwd(outside).sandbox({{scratch->path()}, watch});
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) cmd.set_env(name, scratch->path().string());
    auto r = run_captured(cmd, 60s);
    EXPECT_TRUE(r) << r.error();
    Run out;
    if (r) out.captured = *r;
    out.record = watch->finish();
    return out;
  }

  // A python3 script for sh, run with os imported, that fails quietly.
  static std::string python(const std::string& code) {
    return "python3 -c \"import os\ntry:\n  " + code + "\nexcept OSError as e:\n  print(e)\n\"";
  }

  fs::path outside;
  fs::path last_scratch;
};

// The writes Landlock refuses are recorded by the file the kernel was asked
// for, however it was named; what the sandbox lets through, and what fails
// before Landlock is asked, is not.
TEST_F(SandboxWatchRun, RecordsTheWritesLandlockRefusesByTheirFile) {
  const fs::path o = outside;
  const std::string kept = (o / "kept.txt").string();
  // Shared memory is a folder like any other to Landlock (Python's
  // multiprocessing makes its locks there).
  const fs::path shm = fs::path("/dev/shm") / ("kavio-watch-" + std::to_string(::getpid()));
  const bool shm_here = ::access("/dev/shm", W_OK | X_OK) == 0;
  // A hard link across file systems fails before Landlock is asked (EXDEV).
  struct stat home_st {}, temp_st {};
  const bool one_device = ::stat(o.c_str(), &home_st) == 0 &&
                          ::stat(fs::temp_directory_path().c_str(), &temp_st) == 0 && home_st.st_dev == temp_st.st_dev;
  struct Case {
    const char* what;
    std::string script;
    std::vector<fs::path> refused;
  };
  const std::vector<Case> cases = {
      {"a new file by redirection", "echo x > new.txt", {o / "new.txt"}},
      {"an existing file, absolute", "echo x >> " + kept, {o / "kept.txt"}},
      {"a folder", "mkdir folder/sub", {o / "folder" / "sub"}},
      {"a removal", "rm -f kept.txt", {o / "kept.txt"}},
      {"a link", "ln -s kept.txt link", {o / "link"}},
      {"a rename, both names", "mv kept.txt folder/moved.txt", {o / "kept.txt", o / "folder" / "moved.txt"}},
      {"through a link in the private folder", "ln -s " + (o / "far.txt").string() + " \"$TMPDIR/l\" && echo x > \"$TMPDIR/l\"",
       {o / "far.txt"}},
      {"relative to a folder it went into", "cd folder && echo x > inner.txt", {o / "folder" / "inner.txt"}},
      {"touch of an existing file", "touch kept.txt", {o / "kept.txt"}},
      {"several, in order, each once", "echo x > a; echo x > b; echo x > a", {o / "a", o / "b"}},
      {"the private folder", "echo x > \"$TMPDIR/mine\" && mkdir \"$TMPDIR/d\" && rm \"$TMPDIR/mine\"", {}},
      {"/dev/null and the process's own output", "echo x > /dev/null; echo y > /dev/stdout; echo z >&2", {}},
      {"shared memory", "echo x > " + shm.string(), shm_here ? std::vector<fs::path>{shm} : std::vector<fs::path>{}},
      {"a file reopened through its descriptor", "exec 3< kept.txt; echo x > /proc/self/fd/3; echo x > /dev/fd/3",
       {o / "kept.txt"}},
      {"a hard link from outside into the private folder", "ln kept.txt \"$TMPDIR/hard\"",
       one_device ? std::vector<fs::path>{o / "kept.txt"} : std::vector<fs::path>{}},
      {"a hard link inside the private folder", "echo x > \"$TMPDIR/a\" && ln \"$TMPDIR/a\" \"$TMPDIR/b\"", {}},
      {"a hard link to nothing", "ln missing.txt \"$TMPDIR/hard\"", {}},
      {"reading only", "cat kept.txt > /dev/null; ls -l folder", {}},
      {"a folder that is there already", "mkdir folder", {}},
      {"a removal of nothing", "rm missing.txt", {}},
      {"a file opened to create that exists, read only", "python3 -c \"import os; os.open('kept.txt', os.O_RDONLY | os.O_CREAT)\"",
       {}},
      {"text that only claims a refusal",
       "echo \"sh: 1: cannot create /root/.ssh/authorized_keys: Permission denied\" >&2; exit 2", {}},
      // Writes the kernel fails before Landlock is asked.
      {"a rename of a file that is not there", python("os.rename('missing.txt', 'new.txt')"), {}},
      {"open with O_CREAT|O_DIRECTORY", python("os.open('new.txt', os.O_CREAT | os.O_DIRECTORY | os.O_RDONLY)"), {}},
      {"a truncation to a negative size", python("os.truncate('kept.txt', -1)"), {}},
      {"a name longer than a folder takes", python("open('a' * 300, 'w')"), {}},
      {"a folder missing on the way", "echo x > nowhere/new.txt", {}},
      {"flags the call does not know",
       python("import ctypes; ctypes.CDLL(None, use_errno=True).syscall(316, -100, b'kept.txt', -100, b'new.txt', 3)"),
       {}},
      {"a descriptor the process does not have",
       python("import ctypes; ctypes.CDLL(None, use_errno=True).syscall(257, 99, b'new.txt', os.O_CREAT | os.O_WRONLY, "
              "0o600)"),
       {}},
      // The same calls that do reach Landlock.
      {"a rename of a file that is there", python("os.rename('kept.txt', 'new.txt')"), {o / "kept.txt", o / "new.txt"}},
      {"a truncation to nothing", python("os.truncate('kept.txt', 0)"), {o / "kept.txt"}},
      {"a long name a folder takes", python("open('a' * 200, 'w')"), {o / std::string(200, 'a')}},
  };
  for (const auto& c : cases) {
    const Run r = run(c.script);
    EXPECT_TRUE(r.record.watched) << c.what;
    EXPECT_FALSE(r.record.network) << c.what;
    EXPECT_FALSE(r.record.unnamed_write) << c.what;
    EXPECT_EQ(r.record.refused_writes, c.refused) << c.what << ": " << r.captured.err;
    // Landlock still decided: nothing outside changed.
    EXPECT_EQ(testkit::slurp(o / "kept.txt"), "kept\n") << c.what;
    for (const char* made : {"new.txt", "link", "a", "b", "far.txt", "folder/sub", "folder/inner.txt", "folder/moved.txt"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(o / made))) << c.what << ": " << made;
    }
    EXPECT_FALSE(fs::exists(shm)) << c.what;
  }
}

// Python's multiprocessing makes its locks in shared memory, which the
// sandbox refuses like any folder outside its own: the record names where.
TEST_F(SandboxWatchRun, RecordsALockPythonMakesInSharedMemory) {
  if (::access("/dev/shm", W_OK | X_OK) != 0) GTEST_SKIP() << "no shared memory folder here";
  const Run r = run("python3 -c 'import multiprocessing; multiprocessing.Lock()'");
  EXPECT_NE(r.captured.exit_code, 0) << r.captured.err;
  ASSERT_FALSE(r.record.refused_writes.empty()) << r.captured.err;
  EXPECT_EQ(r.record.refused_writes.front().parent_path(), "/dev/shm");
  EXPECT_TRUE(r.record.refused_writes.front().filename().string().starts_with("sem.")) << r.record.refused_writes.front();
  EXPECT_FALSE(r.record.unnamed_write);
}

// Every refused write is counted: the record names the first ones, each
// once, and counts the rest, so a question can say the list was cut.
TEST_F(SandboxWatchRun, NamesTheFirstRefusedWritesAndCountsTheRest) {
  const Run r = run("for i in $(seq 10 29); do echo x > harmless-$i.log; done; echo x > harmless-10.log; "
                    "echo x > last.txt; exit 1");
  EXPECT_TRUE(r.record.watched);
  EXPECT_FALSE(r.record.unnamed_write);
  std::vector<fs::path> named;
  for (int i = 10; i < 10 + static_cast<int>(SandboxRecord::kMaxNamed); ++i) {
    named.push_back(outside / ("harmless-" + std::to_string(i) + ".log"));
  }
  EXPECT_EQ(r.record.refused_writes, named) << r.captured.err;
  // harmless-26 … 29 and last.txt; harmless-10 again is named already.
  EXPECT_EQ(r.record.refused_not_named, 20 - SandboxRecord::kMaxNamed + 1);
  EXPECT_FALSE(fs::exists(outside / "last.txt"));
}

// An internet socket asked for anywhere in the command (a process the shell
// carries on after) is recorded, and the process that asked goes no further;
// a command that only looks like it is not.
TEST_F(SandboxWatchRun, RecordsAnInternetSocketWhereverItIsAskedFor) {
  const std::string socket = "python3 -c 'import socket; socket.socket(); print(\"reached\")'";
  struct Case {
    const char* what;
    std::string script;
    bool network;
  };
  const Case cases[] = {
      {"the last command", socket, true},
      {"in the middle of a pipeline", socket + " | cat; echo after", true},
      {"under a shell that carries on", "sh -c \"" + std::string("python3 -c 'import socket; socket.socket()'") +
                                            "\"; echo after",
       true},
      {"a command that prints the shell's words and exits 159", "echo 'Bad system call' >&2; exit 159", false},
      {"a command that ends itself with SIGSYS", "kill -SYS $$", false},
      {"a unix socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX)'", false},
  };
  for (const auto& c : cases) {
    const Run r = run(c.script);
    EXPECT_TRUE(r.record.watched) << c.what;
    EXPECT_EQ(r.record.network, c.network) << c.what << ": " << r.captured.err;
    EXPECT_EQ(r.captured.out.find("reached"), std::string::npos) << c.what;
  }
  // The one that asked was ended with SIGSYS, as the plain sandbox ends it.
  const Run direct = run("exec " + socket);
  EXPECT_TRUE(WIFSIGNALED(direct.captured.wait_status) && WTERMSIG(direct.captured.wait_status) == SIGSYS)
      << direct.captured.wait_status;
  // One that catches SIGSYS is refused the socket instead, and told so.
  const Run caught = run(
      "perl -MSocket -e '$SIG{SYS} = sub { print \"caught\\n\" }; "
      "socket(my $s, PF_INET, SOCK_STREAM, 0) or print \"refused: \", $!+0, \"\\n\"'");
  EXPECT_TRUE(caught.record.network);
  EXPECT_NE(caught.captured.out.find("refused: "), std::string::npos) << caught.captured.out << caught.captured.err;
}

// A kernel that cannot watch runs the child with the plain filter: nothing
// is known, and the sandbox holds as before.
TEST_F(SandboxWatchRun, WithoutUserNotificationsNothingIsWatchedAndTheSandboxHolds) {
  SandboxSupport plain = sandbox_support();
  plain.user_notify = false;
  const auto saved = set_sandbox_support_for_tests(plain);
  const Run r = run("echo x > new.txt; python3 -c 'import socket; socket.socket()'");
  set_sandbox_support_for_tests(saved);
  EXPECT_FALSE(r.record.watched);
  EXPECT_EQ(r.record, SandboxRecord{});
  EXPECT_TRUE(stopped_for_network(r.captured.wait_status)) << r.captured.wait_status;
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

// A watch serves one child, and finishing twice gives the same record.
TEST(SandboxWatchOnce, ServesOneChild) {
  if (!sandbox_usable(sandbox_support()) || !sandbox_support().user_notify) GTEST_SKIP() << "no watch here";
  testkit::TempHome home;
  auto scratch = SandboxScratch::create();
  ASSERT_TRUE(scratch) << scratch.error();
  auto watch = std::make_shared<SandboxWatch>();
  Command cmd("sh", {"-c", "echo x > " + (home.root() / "one").string()});
  cmd.sandbox({{scratch->path()}, watch});
  auto first = run_captured(cmd, 60s);
  ASSERT_TRUE(first) << first.error();
  // The same watch for a second child: that child runs unwatched.
  Command again("sh", {"-c", "echo x > " + (home.root() / "two").string()});
  again.sandbox({{scratch->path()}, watch});
  auto second = run_captured(again, 60s);
  ASSERT_TRUE(second) << second.error();
  const SandboxRecord record = watch->finish();
  EXPECT_EQ(record.refused_writes, std::vector<fs::path>{home.root() / "one"});
  EXPECT_EQ(watch->finish(), record);
  EXPECT_FALSE(fs::exists(home.root() / "two"));
}

// A child quick enough to send its listener and end before the watching
// thread first looks: the finish right after still counts it as watched.
TEST(SandboxWatchOnce, AListenerSentBeforeTheFinishCounts) {
  for (int round = 0; round < 50; ++round) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd child_end(pair[1]);
    int pipe_fds[2];  // stands in for the listener: nothing ever comes on it
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    UniqueFd quiet_read(pipe_fds[0]), quiet_write(pipe_fds[1]);
    SandboxWatch watch;
    ASSERT_TRUE(send_with_descriptor(child_end.get(), "", 1, quiet_read.get()));
    child_end = UniqueFd();
    ASSERT_TRUE(watch.begin(UniqueFd(pair[0]), {}));
    EXPECT_TRUE(watch.finish().watched) << "round " << round;
  }
}

}  // namespace
}  // namespace kavio
