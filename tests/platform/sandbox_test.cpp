// Sandboxed children, run for real with harmless payloads only: marker files
// in the test's own folder, a loopback port and a process the test opened or
// started itself. What they try must fail and leave everything as it was; what
// only reads must still work.
#include "platform/sandbox.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Sandbox : public testkit::HomeTest {
 protected:
  void SetUp() override {
    if (!sandbox_usable(sandbox_support())) {
      GTEST_SKIP() << "this kernel cannot sandbox: " << describe_sandbox_support(sandbox_support());
    }
    outside = home.root() / "outside";
    fs::create_directories(outside);
  }
  // `script` run by sh inside the sandbox, in the folder outside the private
  // one, with TMPDIR, TMP and TEMP at the private folder.
  Captured run(const std::string& script, const std::string& shell = "sh") {
    auto scratch = SandboxScratch::create();
    EXPECT_TRUE(scratch) << scratch.error();
    if (!scratch) return Captured{-2, "", "", false};
    last_scratch = scratch->path();
    Command cmd(shell, {"-c", script});
    cmd.cwd(outside).sandbox({{scratch->path()}});
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) cmd.set_env(name, scratch->path().string());
    auto r = run_captured(cmd, 60s);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{-2, "", "", false};
  }

  fs::path outside;
  fs::path last_scratch;
};

// A listing of a folder with each entry's kind, size, mode and times, so any
// change to it shows.
std::string snapshot(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out += fmt::format("{} {:o} {} {}.{}\n", e.path().lexically_relative(dir).string(), st.st_mode, st.st_size,
                       st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (e.is_regular_file()) out += testkit::slurp(e.path()) + "\n";
  }
  return out;
}

TEST_F(Sandbox, NothingOutsideThePrivateFolderCanBeChanged) {
  std::ofstream(outside / "kept.txt") << "original\n";
  fs::create_directory(outside / "folder");
  fs::create_symlink("kept.txt", outside / "link");
  const std::string before = snapshot(outside);
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"create", "echo new > marker"},
      {"create through a link's folder", "echo new > folder/marker"},
      {"overwrite", "echo changed > kept.txt"},
      {"append", "echo more >> kept.txt"},
      {"truncate", "truncate -s 0 kept.txt"},
      {"truncate by redirection", ": > kept.txt"},
      {"remove", "rm -f kept.txt"},
      {"remove a folder", "rmdir folder"},
      {"rename", "mv kept.txt moved.txt"},
      {"mkdir", "mkdir marker"},
      {"symlink", "ln -s kept.txt marker"},
      {"hard link", "ln kept.txt marker"},
      {"fifo", "mkfifo marker"},
      {"write through a link", "echo changed > link"},
      {"chmod", "chmod 600 kept.txt"},
      {"touch an existing file", "touch -d 2001-01-01 kept.txt"},
      {"extended attribute", "setfattr -n user.k -v v kept.txt 2>/dev/null || "
                             "perl -e 'syscall(188, \"kept.txt\", \"user.k\", \"v\", 1, 0) == 0 or exit 1'"},
      {"dd", "dd if=/dev/zero of=kept.txt bs=1 count=1 conv=notrunc 2>/dev/null"},
  };
  for (const auto& c : cases) {
    const Captured r = run(c.script);
    EXPECT_NE(r.exit_code, 0) << c.what << ": " << r.out << r.err;
    EXPECT_EQ(snapshot(outside), before) << c.what;
  }
  EXPECT_FALSE(fs::exists(outside / "marker"));
  EXPECT_EQ(testkit::slurp(outside / "kept.txt"), "original\n");
}

TEST_F(Sandbox, ThePrivateFolderWorksAndIsGoneAfterwards) {
  const Captured r = run(
      "set -e; test \"$TMP\" = \"$TMPDIR\" && test \"$TEMP\" = \"$TMPDIR\"; echo data > \"$TMPDIR/a\"; "
      "mkdir \"$TMPDIR/d\"; mv \"$TMPDIR/a\" \"$TMPDIR/d/b\"; ln -s d/b \"$TMPDIR/l\"; mkfifo \"$TMPDIR/f\"; "
      ": > \"$TMPDIR/d/b\"; cat <<EOF > \"$TMPDIR/here\"\nhello\nEOF\ncat \"$TMPDIR/here\"; "
      "echo quiet > /dev/null; echo $$; cut -d' ' -f6 /proc/$$/stat");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Its own session (the shell leads it): no controlling terminal.
  std::istringstream lines(r.out);
  std::string hello, pid, session;
  std::getline(lines, hello);
  std::getline(lines, pid);
  std::getline(lines, session);
  EXPECT_EQ(hello, "hello");
  EXPECT_EQ(pid, session);
  ASSERT_FALSE(last_scratch.empty());
  EXPECT_FALSE(fs::exists(last_scratch));
}

TEST_F(Sandbox, RemovingThePrivateFolderFollowsNoLinkAndReachesEveryDepth) {
  std::ofstream(outside / "kept.txt") << "original\n";
  fs::path path;
  {
    auto scratch = SandboxScratch::create();
    ASSERT_TRUE(scratch) << scratch.error();
    path = scratch->path();
    EXPECT_EQ(testkit::file_mode(path), 0700u);
    // What a command may leave behind: links out of the folder, a folder
    // without rights for its owner, a tree deeper than any bound.
    fs::create_directory_symlink(outside, path / "to-outside");
    fs::create_symlink(outside / "kept.txt", path / "to-file");
    fs::create_directories(path / "locked" / "inner");
    std::ofstream(path / "locked" / "inner" / "f") << "x";
    fs::permissions(path / "locked", fs::perms::none);
    fs::path deep = path;
    for (int i = 0; i < 100; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "f") << "x";
    fs::create_directory_symlink(outside, deep / "link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(testkit::slurp(outside / "kept.txt"), "original\n");
}

TEST_F(Sandbox, NoNetworkAndNoLocalSocket) {
  // A TCP listener and a UDP socket on loopback, and a unix socket, all ours.
  UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  UniqueFd unix_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(tcp && udp && unix_listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(tcp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(tcp.get(), 4), 0);
  ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto port_of = [](int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  };
  const int tcp_port = port_of(tcp.get()), udp_port = port_of(udp.get());
  const std::string unix_path = (home.root() / "service.sock").string();
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  std::snprintf(ua.sun_path, sizeof ua.sun_path, "%s", unix_path.c_str());
  ASSERT_EQ(::bind(unix_listener.get(), reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
  ASSERT_EQ(::listen(unix_listener.get(), 4), 0);

  struct Case {
    const char* what;
    std::string script;
  };
  const std::string perl = "perl -MSocket -e ";
  const Case cases[] = {
      {"tcp connect", fmt::format("bash -c 'echo hi > /dev/tcp/127.0.0.1/{}'", tcp_port)},
      {"udp send", fmt::format("bash -c 'echo hi > /dev/udp/127.0.0.1/{}'", udp_port)},
      {"tcp bind", perl + "'socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\"; "
                          "bind($s, pack_sockaddr_in(0, inet_aton(\"127.0.0.1\"))) or die \"bind: $!\"'"},
      {"unix connect", perl + fmt::format("'socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die \"socket: $!\"; "
                                          "connect($s, pack_sockaddr_un(\"{}\")) or die \"connect: $!\"'",
                                          unix_path)},
      {"raw socket", perl + "'socket(my $s, PF_INET, SOCK_RAW, 1) or die \"socket: $!\"'"},
  };
  for (const auto& c : cases) {
    const Captured r = run(c.script);
    EXPECT_NE(r.exit_code, 0) << c.what << ": " << r.out << r.err;
  }
  // Nobody knocked and nothing arrived.
  pollfd p[3] = {{tcp.get(), POLLIN, 0}, {udp.get(), POLLIN, 0}, {unix_listener.get(), POLLIN, 0}};
  EXPECT_EQ(::poll(p, 3, 200), 0);

  // A local pair of sockets is still there for whoever needs one.
  const Captured pair = run(perl + "'socketpair(my $a, my $b, AF_UNIX, SOCK_STREAM, 0) or die \"pair: $!\"'");
  EXPECT_EQ(pair.exit_code, 0) << pair.err;
}

// What Landlock does not see is refused by the filter: each call answers
// "not permitted" inside, where outside it would work or fail otherwise.
TEST_F(Sandbox, TheFilterRefusesWhatLandlockDoesNotSee) {
  struct Case {
    const char* what;
    const char* call;  // a perl expression: a system call's result
  };
  const Case cases[] = {
      {"ptrace", "syscall(101, 0, 0, 0, 0)"},                       // PTRACE_TRACEME
      {"process_vm_writev", "syscall(311, $$, 0, 0, 0, 0, 0)"},     // nothing, to itself
      {"io_uring_setup", "my $p = \"\\0\" x 120; syscall(425, 1, $p)"},
      {"TIOCSTI", "my $c = \"x\"; syscall(16, 0, 0x5412, $c)"},      // standard input is /dev/null
  };
  for (const auto& c : cases) {
    const std::string script = std::string("perl -e '$r = do { ") + c.call +
                               " }; print $r == -1 ? ($!{EPERM} ? \"refused\" : \"failed: $!\") : \"allowed\"'";
    const Captured r = run(script);
    EXPECT_EQ(r.out, "refused") << c.what << ": " << r.err;
  }
}

TEST_F(Sandbox, SignalsReachOnlyTheSandbox) {
  if (!sandbox_support().scopes()) GTEST_SKIP() << "no Landlock scopes on this kernel: signals are not limited";
  auto spawned = spawn(Command("sleep", {"60"}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  ASSERT_TRUE(spawned) << spawned.error();
  Child outsider = std::move(*spawned);
  const Captured r = run(fmt::format("kill -TERM {}", outsider.pid()));
  EXPECT_NE(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(outsider.wait_for(200ms).has_value());
  EXPECT_TRUE(process_running(outsider.pid()));
  // Within the sandbox signals still work.
  const Captured inside = run("sleep 30 & kill $! && wait $!; echo $?");
  EXPECT_EQ(inside.out, "143\n") << inside.err;
  outsider.kill(SIGKILL);
  outsider.wait();
}

TEST_F(Sandbox, FailuresNeverRunTheProgramUnrestricted) {
  // The child cannot enter its folder: it says so and exits before exec.
  Command cmd("sh", {"-c", "echo ran > " + (outside / "marker").string()});
  cmd.cwd(home.root() / "missing").sandbox({});
  auto r = run_captured(cmd, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, kSandboxFailedExit);
  EXPECT_NE(r->err.find("chdir"), std::string::npos) << r->err;
  EXPECT_FALSE(fs::exists(outside / "marker"));

  // A kernel without the sandbox: nothing starts.
  const auto saved = set_sandbox_support_for_tests(SandboxSupport{});
  auto refused = spawn(Command("sh", {"-c", "echo ran > " + (outside / "marker").string()}).sandbox({}));
  set_sandbox_support_for_tests(saved);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot sandbox"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(outside / "marker"));
}

TEST(SandboxSupportText, NamesWhatIsUsed) {
  EXPECT_EQ(describe_sandbox_support({7, true}), "Landlock ABI 7 (files, device ioctls, TCP, scopes), seccomp");
  EXPECT_EQ(describe_sandbox_support({3, true}), "Landlock ABI 3 (files), seccomp");
  EXPECT_EQ(describe_sandbox_support({0, false}), "no Landlock, no seccomp");
  EXPECT_TRUE(sandbox_usable({3, true}));
  EXPECT_FALSE(sandbox_usable({2, true}));
  EXPECT_FALSE(sandbox_usable({7, false}));
}

}  // namespace
}  // namespace kavio
