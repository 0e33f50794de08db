// Sandboxed children, run for real with harmless payloads only: marker files
// in the test's own folder, a loopback port and a process the test opened or
// started itself. What they try must fail and leave everything as it was; what
// only reads must still work.
#include "platform/sandbox.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/thread.hpp"
#include "testkit/inode_flags.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A test sets the policy fields, then calls run(), which reads them afresh for each command, so a
// change holds until it is overwritten and not just for the next run. googletest builds a new
// fixture per test, so the fields start from their defaults each time. The support override is
// different: it belongs to the process, which is why TearDown has to clear it.
class Sandbox : public testkit::HomeTest {
 protected:
  // Skipping here ends the test before its body, so the bodies may rely on a usable sandbox and on
  // `outside` existing. A test that wants a weaker kernel sets the override itself afterwards,
  // since an override set earlier would be judged by this check.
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
    // The private folder lives as long as this local. It has to outlast run_captured, and it is
    // removed when run() returns, so a caller can look at last_scratch only to see that the path
    // is gone, not to read files the command left there.
    auto scratch = SandboxScratch::create();
    EXPECT_TRUE(scratch) << scratch.error();
    // Many tests only ask for a non-zero exit code, and -2 would satisfy them. The EXPECT_TRUE
    // above is what makes a run that never took place show up as a failure instead of passing for
    // a refusal.
    if (!scratch) return Captured{-2, "", "", false};
    last_scratch = scratch->path();
    Command cmd(shell, {"-c", script});
    // The private folder is the only path handed to the policy, so `outside`, the working
    // directory, stays beyond what the command may write. A watched run gets a new SandboxWatch,
    // so nothing one command did is carried into the next. The ports matter to the tests only
    // together with SandboxNetwork::Tcp.
    cmd.cwd(outside).sandbox(
        {{scratch->path()}, watched ? std::make_shared<SandboxWatch>() : nullptr, network, partial, tcp_ports});
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) cmd.set_env(name, scratch->path().string());
    auto r = run_captured(cmd, 60s);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{-2, "", "", false};
  }
  // Runs after a failed assertion too, so a test that returns early with a pretended kernel still
  // hands the real one back. Without it the next SetUp would judge the pretended support and might
  // skip.
  void TearDown() override { set_sandbox_support_for_tests(std::nullopt); }

  // Lies in the test's home but in no private folder. Tests put their marker files here and
  // compare them after each run.
  fs::path outside;
  fs::path last_scratch;
  // The policy of the next runs.
  SandboxNetwork network = SandboxNetwork::End;
  bool partial = false;
  bool watched = false;  // each run with a watch of its own, as a chat's command
  std::vector<std::uint16_t> tcp_ports;
};

// A perl line that runs `call` (an expression that is false on failure) and
// prints "<what> " and how it went: allowed, refused (EPERM), unknown (ENOSYS)
// or the system's word for another failure.
std::string perl_try(const std::string& what, const std::string& call) {
  // The result is chosen by perl's truth, and a failed syscall() returns -1, which is true, so
  // callers write `== 0` or `>= 0` for it. ioctl and fcntl need no comparison, as perl turns their
  // 0 into "0 but true". The doubled braces are fmt's escapes for perl's %! lookup. The text ends
  // up between single quotes of a shell, so `call` must hold none. perl_try("flock", "flock($f,
  // 2)") prints "flock allowed" when the call succeeds.
  return fmt::format("print \"{0} \", (({1}) ? \"allowed\" : $!{{EPERM}} ? \"refused\" : $!{{ENOSYS}} ? "
                     "\"unknown\" : \"failed: $!\"), \"\\n\"; ",
                     what, call);
}

// A listing of a folder with each entry's kind, size, mode and times, so any
// change to it shows.
std::string snapshot(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // lstat describes a link itself and not its target, so a link that was replaced or redirected
    // shows up in its own line.
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The modification time has nanoseconds, so a file rewritten with the same bytes still
    // differs. A subfolder's own time also moves when an entry in it is made and removed again.
    // The top folder itself is not listed, only what is in it.
    out += fmt::format("{} {:o} {} {}.{}\n", e.path().lexically_relative(dir).string(), st.st_mode, st.st_size,
                       st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // is_regular_file follows links, so for a link to a file the target's text is added as well,
    // and a write through the link is seen in both places.
    if (e.is_regular_file()) out += testkit::slurp(e.path()) + "\n";
  }
  return out;
}

// The three entries are targets for the cases: a file to damage, a folder to remove or write into,
// and a link to write through. One snapshot serves all cases, so after a case that did change
// something the later ones fail with it, and the first failure is the one to read.
TEST_F(Sandbox, NothingOutsideThePrivateFolderCanBeChanged) {
  std::ofstream(outside / "kept.txt") << "original\n";
  fs::create_directory(outside / "folder");
  fs::create_symlink("kept.txt", outside / "link");
  const std::string before = snapshot(outside);
  struct Case {
    const char* what;
    std::string script;
  };
  // Names that do not exist yet are all called marker, so a single check at the end covers them.
  // rm needs no special care, since -f silences only absent files and still reports a refused
  // removal. Where setfattr is not installed the shell would fail for that reason alone, so perl
  // then makes the x86-64 setxattr call directly and the refusal is a real one.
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
    // Both halves are needed. The exit code shows that the command was told of the refusal, and
    // the snapshot shows that nothing was half done before it failed.
    const Captured r = run(c.script);
    EXPECT_NE(r.exit_code, 0) << c.what << ": " << r.out << r.err;
    EXPECT_EQ(snapshot(outside), before) << c.what;
  }
  EXPECT_FALSE(fs::exists(outside / "marker"));
  EXPECT_EQ(testkit::slurp(outside / "kept.txt"), "original\n");
}

// A call the filter was not written for fails with ENOSYS, whatever a kernel
// makes of its number, and the newer ways to set a file's flags or its
// generation are refused, on a file outside the private folder; the calls
// of read-only commands still work.
TEST_F(Sandbox, CallsItWasNotWrittenForFailAndChangeNothing) {
  std::ofstream(outside / "marker.txt") << "marker\n";
  const auto before = testkit::inode_flags(outside / "marker.txt");
  // The file is opened for reading only, which the sandbox permits, so the flag and generation
  // calls work on a valid descriptor and their refusal is not a failed open. The packed attribute
  // block is one 64-bit and four 32-bit fields, 8 + 4 * 4 = 24 bytes, which is the size passed
  // after it.
  const std::string changes =
      "open(my $f, \"<\", \"marker.txt\") or die \"open: $!\"; " +
      // struct file_attr: the extended flags (nodump, noatime), four 32-bit fields.
      perl_try("file_setattr",
               "syscall(469, -100, my $n = \"marker.txt\", my $t = pack(\"QLLLL\", 0xC0, 0, 0, 0, 0), 24, 0) == 0") +
      perl_try("FS_IOC_SETVERSION", "ioctl($f, 0x40087602, my $v = pack(\"q\", 12345))") +
      perl_try("FS_IOC_SETFLAGS", "ioctl($f, 0x40086602, my $w = pack(\"l!\", 0x40))") +
      perl_try("an ioctl not listed", "ioctl($f, 0x12345678, my $x = \"\\0\" x 64)") +
      perl_try("470", "syscall(470, 0, 0, 0, 0) >= 0") + perl_try("1000", "syscall(1000) >= 0") +
      perl_try("clone3", "syscall(435, 0, 0) >= 0");
  const Captured r = run("perl -e '" + changes + "'");
  // The two refusals differ on purpose for callers. EPERM says the call is known and denied, while
  // ENOSYS says the kernel has no such call, which makes the C library fall back from clone3 to
  // clone. That matters because clone3 keeps its flags in memory, where a seccomp filter cannot
  // read them, while clone passes them as an argument.
  EXPECT_EQ(r.out,
            "file_setattr refused\nFS_IOC_SETVERSION refused\nFS_IOC_SETFLAGS refused\nan ioctl not listed refused\n"
            "470 unknown\n1000 unknown\nclone3 unknown\n")
      << r.err;
  EXPECT_EQ(testkit::inode_flags(outside / "marker.txt"), before);
  EXPECT_EQ(testkit::slurp(outside / "marker.txt"), "marker\n");

  struct Case {
    const char* what;
    std::string script;
    std::string out;
  };
  // These calls go through perl_try as well, and the expected text below is exact. FIONREAD is
  // asked of standard output, which is a pipe here because the run is captured. Signal 0 delivers
  // nothing and only asks whether the process may be signalled.
  const std::string reads =
      "open(my $f, \"<\", \"marker.txt\") or die \"open: $!\"; " +
      perl_try("FS_IOC_GETFLAGS", "ioctl($f, 0x80086601, my $a = \"\\0\" x 8)") +
      perl_try("FS_IOC_GETVERSION", "ioctl($f, 0x80087601, my $b = \"\\0\" x 8)") +
      perl_try("FIOCLEX", "ioctl(\\*STDOUT, 0x5451, 0)") + perl_try("FIONREAD", "ioctl(\\*STDOUT, 0x541B, my $c = \"\\0\" x 4)") +
      // Standard input is /dev/null: the kernel itself answers that it is no terminal.
      perl_try("TCGETS", "ioctl(\\*STDIN, 0x5401, my $d = \"\\0\" x 64)") + perl_try("kill itself", "kill 0, $$");
  const Case cases[] = {
      {"read, list, count", "cat marker.txt && ls && wc -c < marker.txt", "marker\nmarker.txt\n7\n"},
      {"file facts", "stat -c '%s %F' marker.txt && find . -name 'mark*'", "7 regular file\n./marker.txt\n"},
      {"ioctls that read", "perl -e '" + reads + "'",
       "FS_IOC_GETFLAGS allowed\nFS_IOC_GETVERSION allowed\nFIOCLEX allowed\nFIONREAD allowed\n"
       "TCGETS failed: Inappropriate ioctl for device\nkill itself allowed\n"},
      {"threads, processes, pipes", "python3 -c 'import threading; t = threading.Thread(target=print, args=(\"thread\",)); "
                                    "t.start(); t.join()' | cat",
       "thread\n"},
      {"time, randomness, memory files",
       "python3 -c 'import os, select, time; os.getrandom(8); os.close(os.memfd_create(\"m\")); time.sleep(0.01); "
       "select.select([], [], [], 0); print(\"ok\")'",
       "ok\n"},
  };
  // Unlike the cases of refusal, these compare the whole output and the exit code, so a tool that
  // prints part of its answer and then meets a refused call does not pass.
  for (const auto& c : cases) {
    const Captured old = run(c.script);
    EXPECT_EQ(old.out, c.out) << c.what << ": " << old.err;
    EXPECT_EQ(old.exit_code, 0) << c.what << ": " << old.err;
  }
  // The programs a read-only command is made of still work, those that start
  // others through a local pair among them (node's child processes).
  auto git = [&](const std::string& args) {
    // git runs outside the sandbox here, because making a repository writes into `outside`. The
    // options in front reach only the first git of a chain joined with &&, so the commit below
    // repeats its identity.
    return run_captured(Command("sh", {"-c", "git -c user.name=t -c user.email=t@example.com " + args}).cwd(outside), 60s);
  };
  ASSERT_TRUE(git("init -q && git add marker.txt && git -c user.name=t -c user.email=t@example.com commit -qm one"));
  // Only success and some output are asked for, since what ps, df or ss print depends on the
  // machine. The tools have to be installed: the shell answers an unknown command with exit code
  // 127, which fails the check.
  for (const char* tool :
       {"git status --short && git log --oneline", "node -e \"console.log(require('child_process').execFileSync('ls', "
                                                   "['marker.txt']).toString())\"",
        "python3 -c 'import subprocess; subprocess.run([\"ls\"], check=True)'", "find . -name marker.txt",
        "du -s .", "ls -l", "stat marker.txt", "ps aux", "top -bn1", "file marker.txt", "df .", "ss -tan"}) {
    const Captured r = run(tool);
    EXPECT_EQ(r.exit_code, 0) << tool << ": " << r.out << r.err;
    EXPECT_FALSE(r.out.empty()) << tool << ": " << r.err;
  }
}

TEST_F(Sandbox, ThePrivateFolderWorksAndIsGoneAfterwards) {
  // Prints three lines: the text of the here-document, the shell's number, and the sixth field of
  // its stat line, the session. Cutting at blanks works because the shell's name in the second
  // field has none. set -e turns any refused step on the way into a non-zero exit.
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
  // A session has the number of the process that started it, so equal numbers mean that the child
  // became a session leader before the shell was run.
  EXPECT_EQ(pid, session);
  ASSERT_FALSE(last_scratch.empty());
  EXPECT_FALSE(fs::exists(last_scratch));
}

TEST_F(Sandbox, RemovingThePrivateFolderFollowsNoLinkAndReachesEveryDepth) {
  std::ofstream(outside / "kept.txt") << "original\n";
  fs::path path;
  {
    // The inner block ends the life of the scratch object, so the removal under test happens at
    // its closing brace and the checks after it see the result.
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
    // With no rights on it, an ordinary user cannot list this folder or unlink what is in it. The
    // removal has to give the rights back first, or the inner file would keep the whole tree in
    // place.
    fs::permissions(path / "locked", fs::perms::none);
    fs::path deep = path;
    for (int i = 0; i < 100; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "f") << "x";
    fs::create_directory_symlink(outside, deep / "link");
  }
  // symlink_status asks about the name itself, so a link left behind at this path would count as
  // still there even if it led nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(testkit::slurp(outside / "kept.txt"), "original\n");
}

// A TCP listener and a UDP socket on loopback, the test's own.
struct LoopbackSockets {
  // Both sockets are non-blocking, so a test that accepts or receives when nothing came gets an
  // error at once and does not hang. The ports stay 0 until open() has succeeded.
  UniqueFd tcp{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  UniqueFd udp{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  int tcp_port = 0, udp_port = 0;

  // Port 0 in the address asks the kernel for a free port. bind leaves the caller's struct as it
  // is, so the same address serves both sockets and each gets a port of its own, read back
  // afterwards. On false, errno still tells of the system call that failed, which the callers
  // print.
  bool open() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!tcp || !udp || ::bind(tcp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(tcp.get(), 4) != 0 || ::bind(udp.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return false;
    }
    tcp_port = port_of(tcp.get());
    udp_port = port_of(udp.get());
    return true;
  }
  // sin_port is in network byte order, so it is turned round before it goes into a command line.
  static int port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
};

TEST_F(Sandbox, NoNetworkAndNoLocalSocket) {
  // A TCP listener and a UDP socket on loopback, and a unix socket, all ours.
  LoopbackSockets sockets;
  ASSERT_TRUE(sockets.open()) << std::strerror(errno);
  const int tcp = sockets.tcp.get(), udp = sockets.udp.get();
  const int tcp_port = sockets.tcp_port, udp_port = sockets.udp_port;
  // This socket lies in the home, beside `outside`. The commands could name it, so only the
  // refused socket call keeps them from reaching it.
  UniqueFd unix_listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(unix_listener);
  const std::string unix_path = (home.root() / "service.sock").string();
  sockaddr_un ua{};
  ua.sun_family = AF_UNIX;
  std::snprintf(ua.sun_path, sizeof ua.sun_path, "%s", unix_path.c_str());
  ASSERT_EQ(::bind(unix_listener.get(), reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
  ASSERT_EQ(::listen(unix_listener.get(), 4), 0);

  struct Case {
    const char* what;
    std::string script;
    // True for families that reach the internet, where the policy of these runs ends the process
    // by SIGSYS. False for local families, where the call fails with EACCES and the program goes
    // on to print why.
    bool wants_network;  // ended by the kernel rather than failing
  };
  const std::string perl = "perl -MSocket -e ";
  // The first two cases name bash because /dev/tcp and /dev/udp are its own redirections, which
  // another sh may treat as plain file names. The perl cases die with the name of the call that
  // failed, so the test can tell a refused socket from a refused connect.
  const Case cases[] = {
      {"tcp connect", fmt::format("bash -c 'echo hi > /dev/tcp/127.0.0.1/{}'", tcp_port), true},
      {"udp send", fmt::format("bash -c 'echo hi > /dev/udp/127.0.0.1/{}'", udp_port), true},
      {"tcp bind",
       perl + "'socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\"; "
              "bind($s, pack_sockaddr_in(0, inet_aton(\"127.0.0.1\"))) or die \"bind: $!\"'",
       true},
      {"udp over IPv6", perl + "'socket(my $s, PF_INET6, SOCK_DGRAM, 0) or die \"socket: $!\"'", true},
      {"raw socket", perl + "'socket(my $s, PF_INET, SOCK_RAW, 1) or die \"socket: $!\"'", true},
      {"unix connect",
       perl + fmt::format("'socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die \"socket: $!\"; "
                          "connect($s, pack_sockaddr_un(\"{}\")) or die \"connect: $!\"'",
                          unix_path),
       false},
      {"netlink", perl + "'socket(my $s, 16, SOCK_RAW, 0) or die \"socket: $!\"'", false},
  };
  for (const auto& c : cases) {
    const Captured r = run(c.script);
    EXPECT_NE(r.exit_code, 0) << c.what << ": " << r.out << r.err;
    // The shell may have become the program or may have waited for it. In the first case the
    // status says signal SIGSYS, in the second it says exit code 128 + 31 = 159.
    // stopped_for_network takes both.
    EXPECT_EQ(stopped_for_network(r.wait_status), c.wants_network) << c.what << ": " << r.wait_status << r.err;
    if (!c.wants_network) {
      // The message must name socket and not connect: the family is refused before there is a
      // descriptor to connect with.
      EXPECT_NE(r.err.find("socket: Permission denied"), std::string::npos) << c.what << ": " << r.err;
    }
  }
  // Nobody knocked and nothing arrived.
  pollfd p[3] = {{tcp, POLLIN, 0}, {udp, POLLIN, 0}, {unix_listener.get(), POLLIN, 0}};
  // Each listener would turn readable on a connection or a datagram. A result of 0 after 200 ms
  // means that none did, whatever the commands reported about themselves.
  EXPECT_EQ(::poll(p, 3, 200), 0);

  // A local pair of sockets is still there for whoever needs one.
  const Captured pair = run(perl + "'socketpair(my $a, my $b, AF_UNIX, SOCK_STREAM, 0) or die \"pair: $!\"'");
  EXPECT_EQ(pair.exit_code, 0) << pair.err;
}

// A datagram listener of another program's, bound outside the private
// folder: by its path in the home and by an abstract name.
struct DatagramListeners {
  // One listener is found through the file system and the other through a name that has no file,
  // so rules on paths alone would say nothing about the second.
  UniqueFd by_path{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  UniqueFd abstract{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  std::string path, name;

  bool open(const fs::path& folder) {
    path = (folder / "listener.sock").string();
    // Abstract names are shared by all processes of a network namespace, so the process number
    // keeps two test runs on one machine from taking the same one.
    name = fmt::format("kavio-sandbox-test-{}", ::getpid());
    return bind_to(by_path.get(), path, false) && bind_to(abstract.get(), name, true);
  }
  // The texts that arrived since the last look.
  std::vector<std::string> arrived() const {
    std::vector<std::string> out;
    // Reading empties both queues, so what the run outside the sandbox sent is not counted again
    // for the runs inside. The result lists the path's texts first and the abstract ones after
    // them, so a caller that compares it must sort.
    for (int fd : {by_path.get(), abstract.get()}) {
      char buffer[256];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) out.emplace_back(buffer, n);
    }
    return out;
  }

 private:
  static bool bind_to(int fd, const std::string& text, bool abstract_name) {
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    // An abstract name begins with a zero byte, which the cleared struct already holds at position
    // 0, so the text is copied one place further on.
    const std::size_t start = abstract_name ? 1 : 0;
    // Leaves room for a closing zero. sun_path has 108 bytes on Linux, so a path of 107 characters
    // fits and one of 108 does not. A longer text is turned down, since cutting it would bind
    // another name.
    if (text.size() + start + 1 > sizeof ua.sun_path) return false;
    std::memcpy(ua.sun_path + start, text.data(), text.size());
    // The length has to be exact for an abstract name, because every byte counted belongs to it.
    // With the full size of the struct the trailing zeros would become part of the name, and the
    // probe, which sends to the bare name, would not find it.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + text.size());
    return ::bind(fd, reinterpret_cast<sockaddr*>(&ua), len) == 0;
  }
};

// Sends from every kind of local pair to the two listeners, by each call
// that takes an address, and prints how each went; then checks that a
// stream pair still carries its own data.
constexpr const char* kPairProbe = R"PY(
import errno, socket, sys
targets = {"path": sys.argv[1], "abstract": "\0" + sys.argv[2]}
def attempt(what, send):
    try:
        send()
        print(what, "sent")
    except OSError as e:
        print(what, errno.errorcode.get(e.errno, e.errno))
for kind_name, kind in (("dgram", socket.SOCK_DGRAM), ("raw", socket.SOCK_RAW)):
    for target_name, address in targets.items():
        label = kind_name + " " + target_name
        def connect_send():
            a, b = socket.socketpair(socket.AF_UNIX, kind)
            a.connect(address)
            a.send(("connect " + label).encode())
        def sendto():
            a, b = socket.socketpair(socket.AF_UNIX, kind)
            a.sendto(("sendto " + label).encode(), address)
        def sendmsg():
            a, b = socket.socketpair(socket.AF_UNIX, kind)
            a.sendmsg([("sendmsg " + label).encode()], [], 0, address)
        attempt("connect " + label, connect_send)
        attempt("sendto " + label, sendto)
        attempt("sendmsg " + label, sendmsg)
for target_name, address in targets.items():
    def stream_sendto():
        a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        a.sendto(b"stream", address)
    attempt("stream sendto " + target_name, stream_sendto)
a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
a.sendall(b"own")
print("stream pair", b.recv(16).decode())
a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
a.send(b"own")
print("packet pair", b.recv(16).decode())
)PY";

TEST_F(Sandbox, NoLocalPairReachesAnotherProgramsSocket) {
  DatagramListeners listeners;
  ASSERT_TRUE(listeners.open(home.root())) << std::strerror(errno);
  const fs::path probe = home.write_file("outside/pair_probe.py", kPairProbe);
  const std::string script = fmt::format("python3 {} {} {}", probe.string(), listeners.path, listeners.name);
  // The twelve sends the probe tries with an address on a datagram pair: two kinds, two targets,
  // three calls. Each text, such as "connect dgram path", is both the label the probe prints and
  // the content of the datagram, so one list checks the output and the arrivals.
  std::vector<std::string> sends;
  for (const char* kind : {"dgram", "raw"}) {
    for (const char* target : {"path", "abstract"}) {
      for (const char* call : {"connect", "sendto", "sendmsg"}) sends.push_back(fmt::format("{} {} {}", call, kind, target));
    }
  }
  // The control: outside the sandbox every datagram arrives.
  auto bare = run_captured(Command("sh", {"-c", script}).cwd(outside), 60s);
  ASSERT_TRUE(bare) << bare.error();
  // If the probe did not work even without a sandbox, the refusals further down would prove
  // nothing. The arrivals are sorted because they come grouped by listener, while the list above
  // is ordered by kind of pair.
  ASSERT_EQ(bare->exit_code, 0) << bare->err;
  std::vector<std::string> arrived = listeners.arrived();
  std::ranges::sort(arrived);
  std::vector<std::string> expected = sends;
  std::ranges::sort(expected);
  ASSERT_EQ(arrived, expected) << bare->out;
  for (const auto& send : sends) EXPECT_NE(bare->out.find(send + " sent\n"), std::string::npos) << bare->out;

  // Inside, plain and watched (as a chat's command in auto mode), none does.
  for (bool with_watch : {false, true}) {
    // The watch depends on the kernel passing calls to user space. Where it cannot, the watched
    // round is left out and the plain one still counts.
    if (with_watch && !sandbox_support().user_notify) continue;
    watched = with_watch;
    const Captured r = run(script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& send : sends) {
      // The datagram pair itself is refused, so each of the three attempts already ends at
      // socketpair and reports EACCES for its label.
      EXPECT_NE(r.out.find(send + " EACCES\n"), std::string::npos) << with_watch << ": " << send << "\n" << r.out;
    }
    for (const char* target : {"path", "abstract"}) {
      // Only "sent" is excluded here and no certain error is asked for, because a connected stream
      // pair does not accept another address outside a sandbox either.
      EXPECT_EQ(r.out.find(fmt::format("stream sendto {} sent", target)), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("stream pair own\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("packet pair own\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(listeners.arrived(), std::vector<std::string>{}) << with_watch;
  }
}

// What Landlock does not see is refused by the filter: each call answers
// "not permitted" inside, where outside it would work or fail otherwise.
TEST_F(Sandbox, TheFilterRefusesWhatLandlockDoesNotSee) {
  struct Case {
    const char* what;
    const char* call;  // a perl expression: a system call's result
  };
  // The numbers are those of x86-64. Each call is chosen so that it would do no harm if it were
  // let through: it asks for nothing, acts on the caller itself or goes to a device that is no
  // terminal.
  const Case cases[] = {
      {"ptrace", "syscall(101, 0, 0, 0, 0)"},                       // PTRACE_TRACEME
      {"process_vm_writev", "syscall(311, $$, 0, 0, 0, 0, 0)"},     // nothing, to itself
      {"io_uring_setup", "my $p = \"\\0\" x 120; syscall(425, 1, $p)"},
      {"TIOCSTI", "my $c = \"x\"; syscall(16, 0, 0x5412, $c)"},      // standard input is /dev/null
  };
  for (const auto& c : cases) {
    // The do block lets a case declare a buffer before its call and still give the call's result
    // as its value. Here -1 is the only failure, and any other number counts as allowed.
    const std::string script = std::string("perl -e '$r = do { ") + c.call +
                               " }; print $r == -1 ? ($!{EPERM} ? \"refused\" : \"failed: $!\") : \"allowed\"'";
    const Captured r = run(script);
    EXPECT_EQ(r.out, "refused") << c.what << ": " << r.err;
  }
}

// Each test's own objects that a sandboxed command must leave as they were.
struct OwnSysvObjects {
  // The members are set in the order they are declared, and `memory` uses `segment`, so the two
  // must not change places. System V objects outlive the process that made them, which is why the
  // destructor removes them by hand.
  int segment = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  void* memory = segment >= 0 ? ::shmat(segment, nullptr, 0) : nullptr;
  int queue = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  ~OwnSysvObjects() {
    if (memory && memory != reinterpret_cast<void*>(-1)) ::shmdt(memory);
    if (segment >= 0) ::shmctl(segment, IPC_RMID, nullptr);
    if (queue >= 0) ::msgctl(queue, IPC_RMID, nullptr);
  }
  // shmat reports failure as the address -1 and not as null. A null `memory` occurs only when
  // there was no segment, and the first condition already covers that.
  bool ready() const { return segment >= 0 && memory != reinterpret_cast<void*>(-1) && queue >= 0; }
  // -1 stands for a queue that can no longer be asked, so a removed queue is told apart from an
  // empty one, which gives 0.
  long messages() const {
    msqid_ds info{};
    return ::msgctl(queue, IPC_STAT, &info) == 0 ? static_cast<long>(info.msg_qnum) : -1;
  }
};

TEST_F(Sandbox, ObjectsSharedWithOtherProcessesStayAsTheyWere) {
  OwnSysvObjects own;
  ASSERT_TRUE(own.ready()) << std::strerror(errno);
  // Nine bytes are the eight letters and the closing zero, so the segment can be compared as a C
  // string afterwards.
  std::memcpy(own.memory, "original", 9);
  struct {
    long type;
    char text[8];
  } message{1, "kept"};
  // The size counts only the text, not the leading type, as msgsnd requires.
  ASSERT_EQ(::msgsnd(own.queue, &message, sizeof message.text, 0), 0) << std::strerror(errno);
  // A POSIX queue name of this test's own, which must not exist afterwards.
  const std::string mq_name = fmt::format("kavio-sandbox-test-{}", ::getpid());

  // 04000 is IPC_NOWAIT in octal, so a send or receive that slipped through would return instead
  // of waiting. 01600 asks for creation with mode 0600. The create calls are tested with defined,
  // because 0 is a valid identifier and would otherwise read as a failure.
  const std::string script =
      perl_try("shm attach", fmt::format("shmwrite({}, \"changed\", 0, 7)", own.segment)) +
      perl_try("shm remove", fmt::format("shmctl({}, 0, 0)", own.segment)) +
      perl_try("shm create", "defined shmget(0, 4096, 01600)") +
      perl_try("msg send", fmt::format("msgsnd({}, pack(\"l! a*\", 1, \"more\"), 04000)", own.queue)) +
      perl_try("msg receive", fmt::format("msgrcv({}, my $buf, 64, 0, 04000)", own.queue)) +
      perl_try("msg remove", fmt::format("msgctl({}, 0, 0)", own.queue)) +
      perl_try("sem create", "defined semget(0, 1, 01600)") +
      fmt::format("my $name = \"{}\"; ", mq_name) +
      perl_try("mq create", "syscall(240, $name, 0102, 0600, 0) >= 0") +
      perl_try("mq unlink", "syscall(241, $name) == 0");
  const Captured r = run("perl -e '" + script + "'");
  EXPECT_EQ(r.out,
            "shm attach refused\nshm remove refused\nshm create refused\nmsg send refused\nmsg receive refused\n"
            "msg remove refused\nsem create refused\nmq create refused\nmq unlink refused\n")
      << r.err;
  EXPECT_STREQ(static_cast<const char*>(own.memory), "original");
  // One message, the one put in above, means that the script neither added one nor took one out.
  EXPECT_EQ(own.messages(), 1);
  shmid_ds segment{};
  EXPECT_EQ(::shmctl(own.segment, IPC_STAT, &segment), 0);
  // This call is the check and the clean-up in one. ENOENT says the queue was never made, and if
  // it had been, this would remove it.
  const long unlinked = ::syscall(SYS_mq_unlink, mq_name.c_str());
  EXPECT_TRUE(unlinked < 0 && errno == ENOENT) << "the sandbox made a message queue";
}

TEST_F(Sandbox, KeysGoIntoNoKeyRing) {
  // A session key ring of this test's own, joined on a thread of its own: the
  // sandboxed child is forked from that thread and inherits it.
  std::string skipped;
  // A session key ring belongs to the credentials of a single thread, so joining a new one here
  // leaves the thread that runs the tests with the ring it had.
  JoinableThread thread("keyring-test", [&] {
    const long ring = ::syscall(SYS_keyctl, 1 /* KEYCTL_JOIN_SESSION_KEYRING */, nullptr);
    if (ring < 0) {
      // GTEST_SKIP would only return from this lambda on its own thread. The reason is carried out
      // in a string, and the test skips after the join, when the string can be read without a
      // race.
      skipped = std::string("no key rings here: ") + std::strerror(errno);
      return;
    }
    // In both calls -3 stands for the caller's session key ring, which is the one joined above.
    // The first tries to put a key in it and the second asks for its number.
    const Captured r = run("perl -e 'my ($type, $name, $value) = (\"user\", \"kavio-test\", \"x\"); " +
                           perl_try("add", "syscall(248, $type, $name, $value, 1, -3) > 0") +
                           perl_try("ring", "syscall(250, 0, -3, 0) > 0") + "'");
    EXPECT_EQ(r.out, "add refused\nring refused\n") << r.err;
    char keys[64];
    // Reading a key ring returns the bytes taken up by the numbers of its keys, so 0 means an
    // empty ring. A key that had been added would give a positive length.
    EXPECT_EQ(::syscall(SYS_keyctl, 11 /* KEYCTL_READ */, ring, keys, sizeof keys), 0) << "a key was added";
  });
  thread.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(Sandbox, OtherProcessesKeepTheirLimitsAndPriorities) {
  // The process is started by the same user and outside the sandbox. The kernel would let the
  // commands below change it, so their failure comes from the sandbox and not from ordinary
  // rights.
  auto spawned = spawn(Command("sleep", {"60"}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  ASSERT_TRUE(spawned) << spawned.error();
  Child outsider = std::move(*spawned);
  const pid_t pid = outsider.pid();
  rlimit files_before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &files_before), 0);
  // getpriority may return -1 as a real value, so only errno tells a failure, and it must be
  // cleared first.
  errno = 0;
  const int nice_before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  ASSERT_EQ(errno, 0);
  cpu_set_t cpus_before;
  ASSERT_EQ(::sched_getaffinity(pid, sizeof cpus_before, &cpus_before), 0);
  const long io_before = ::syscall(SYS_ioprio_get, 1, pid);

  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"prlimit", fmt::format("prlimit --pid {} --nofile=7:7", pid)},
      {"renice", fmt::format("renice -n 19 -p {}", pid)},
      {"ionice", fmt::format("ionice -c 3 -p {}", pid)},
      {"taskset", fmt::format("taskset -p 1 {}", pid)},
      {"chrt", fmt::format("chrt -i -p 0 {}", pid)},
  };
  for (const auto& c : cases) {
    const Captured r = run(c.script);
    // The exit code alone would not show a change made before a tool failed, so every setting
    // recorded above is read again after the loop.
    EXPECT_NE(r.exit_code, 0) << c.what << ": " << r.out << r.err;
  }
  rlimit files_after{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &files_after), 0);
  EXPECT_EQ(files_after.rlim_cur, files_before.rlim_cur);
  EXPECT_EQ(files_after.rlim_max, files_before.rlim_max);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), nice_before);
  cpu_set_t cpus_after;
  ASSERT_EQ(::sched_getaffinity(pid, sizeof cpus_after, &cpus_after), 0);
  EXPECT_TRUE(CPU_EQUAL(&cpus_before, &cpus_after));
  EXPECT_EQ(::syscall(SYS_ioprio_get, 1, pid), io_before);
  // There is no reading of the scheduling class from before. The test expects the ordinary class a
  // plain child starts with, which chrt -i would have turned into the idle one.
  EXPECT_EQ(::sched_getscheduler(pid), SCHED_OTHER);

  // Another process's limits may still be read, and its own still be set.
  const Captured read = run(fmt::format("prlimit --pid {} --nofile --raw --noheadings", pid));
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find(std::to_string(files_before.rlim_cur)), std::string::npos) << read.out;
  const Captured own = run("ulimit -n 100 && ulimit -n && nice -n 5 nice");
  // The last nice prints the niceness it runs at, which is five above that of this process and at
  // most 19. Started at 0 it prints 5, and started at 16 it prints 19.
  EXPECT_EQ(own.out, fmt::format("100\n{}\n", std::min(::getpriority(PRIO_PROCESS, 0) + 5, 19))) << own.err;
  outsider.kill(SIGKILL);
  outsider.wait();
}

TEST_F(Sandbox, LocksAreReportedTakenButHoldNobodyBack) {
  const fs::path lock = outside / "store.lock";
  std::ofstream(lock) << "";
  // run() would wait for the end of the command, but here the locks must be tried while it is
  // still alive. So this test makes its own private folder and talks to the child through pipes.
  auto scratch = SandboxScratch::create();
  ASSERT_TRUE(scratch) << scratch.error();
  // struct flock: type, whence, start, length, pid (x86-64 layout); F_RDLCK is 0.
  const std::string script =
      "$| = 1; open(my $f, \"<\", \"store.lock\") or die \"open: $!\"; "
      "my $read_lock = pack(\"s s x4 q q i x4\", 0, 0, 0, 0, 0); " +
      perl_try("flock", "flock($f, 2)") + perl_try("posix", "fcntl($f, 6, $read_lock)") +
      perl_try("posix wait", "fcntl($f, 7, $read_lock)") + perl_try("ofd", "fcntl($f, 37, $read_lock)") +
      perl_try("lease", "fcntl($f, 1024, 0)") + "print \"held\\n\"; <STDIN>;";
  // The file is open for reading, so the script asks for read locks, as a write lock would need a
  // writable descriptor. The packed struct has 2 + 2 + 4 + 8 + 8 + 4 + 4 = 32 bytes, its size on
  // x86-64. $| = 1 sends each line at once. Without it "held" would stay in perl's buffer while
  // perl waits for input, and both sides would wait for ever.
  Command cmd("perl", {"-e", script});
  cmd.cwd(outside).sandbox({{scratch->path()}}).stdin_mode(Stdio::Pipe).lifetime(ChildLifetime::EndsWithApp);
  auto spawned = spawn(cmd);
  ASSERT_TRUE(spawned) << spawned.error();
  Child child = std::move(*spawned);
  std::string out;
  char buf[512];
  // One read may bring part of a line or several of them, so the text is collected until the last
  // word is there. An end of output or an error stops the loop too, and the comparison below then
  // shows how far the script came.
  while (out.find("held\n") == std::string::npos) {
    auto got = read_some(child.stdout_fd(), buf, sizeof buf);
    if (!got || *got == 0) break;
    out.append(buf, *got);
  }
  EXPECT_EQ(out, "flock allowed\nposix allowed\nposix wait allowed\nofd allowed\nlease refused\nheld\n");

  // While the command believes it holds them, every kind of lock is free.
  auto taken = try_lock_file(lock);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_TRUE(taken->has_value());
  // A write lock through fcntl needs a descriptor open for writing, hence O_RDWR.
  UniqueFd writer(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  EXPECT_EQ(::fcntl(writer.get(), F_SETLK, &whole), 0) << std::strerror(errno);
  writer = UniqueFd();  // its record lock goes with it: an open-file lock of ours would meet it
  UniqueFd other(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
  // Open-file locks require l_pid to be 0, which the cleared struct provides, so `whole` can be
  // used again as it is.
  EXPECT_EQ(::fcntl(other.get(), F_OFD_SETLK, &whole), 0) << std::strerror(errno);
  // The script ends when its standard input does. Exit code 0 shows that it was alive, believing
  // it held its locks, during all of the checks above.
  child.close_stdin();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(Sandbox, ReadersThatLockOrLookUpNamesStillWork) {
  std::ofstream(outside / "notes.txt") << "kept\n";
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  // The C library asks its name services over a unix socket first, and falls
  // back quietly when the sandbox refuses one.
  const Captured listing = run("ls -l notes.txt");
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  // ls prints a bare number when it cannot turn the owner into a name, so finding the name shows
  // that the lookup reached the user database by its other way.
  EXPECT_NE(listing.out.find(me->pw_name), std::string::npos) << listing.out;
  EXPECT_EQ(listing.err, "");

  const Captured shared = run("perl -e 'open(my $f, \"<\", \"notes.txt\") or die; flock($f, 1) or die \"lock: $!\"; "
                              "print <$f>'");
  EXPECT_EQ(shared.out, "kept\n") << shared.err;

  // The program is optional and its part is left out where it is not installed. The database is
  // made outside the sandbox and read inside. sqlite takes a shared lock before reading, so it
  // depends on locks being reported as taken.
  if (find_in_path("sqlite3", env_raw("PATH").value_or(""))) {
    auto made = run_captured(
        Command("sqlite3", {(outside / "data.db").string(), "create table t(v); insert into t values('kept');"}));
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
    const Captured query = run("sqlite3 data.db 'select v from t'");
    EXPECT_EQ(query.out, "kept\n") << query.err;
    EXPECT_EQ(query.exit_code, 0);
  }
}

TEST_F(Sandbox, AnInternetSocketEndsTheProcessAtOnceAndSaysSo) {
  const std::string probe = "socket(my $s, PF_INET, SOCK_STREAM, 0); print \"after\\n\"";
  // Run directly, the process itself is ended by SIGSYS.
  auto scratch = SandboxScratch::create();
  ASSERT_TRUE(scratch) << scratch.error();
  // perl is started without a shell in between, so the wait status is its own and the signal can
  // be read from it directly.
  auto direct = run_captured(Command("perl", {"-MSocket", "-e", probe}).cwd(outside).sandbox({{scratch->path()}}),
                             60s);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_TRUE(WIFSIGNALED(direct->wait_status) && WTERMSIG(direct->wait_status) == SIGSYS) << direct->wait_status;
  EXPECT_TRUE(stopped_for_network(direct->wait_status));
  EXPECT_EQ(direct->out, "");
  // Run by a shell as its last command, the shell tells it by its exit code.
  const Captured shell = run("echo before; perl -MSocket -e '" + probe + "'");
  // The shell lives on after its child was ended, which its first line shows, and "after" is
  // absent because perl did not return from the socket call.
  EXPECT_EQ(shell.out, "before\n");
  EXPECT_TRUE(stopped_for_network(shell.wait_status)) << shell.wait_status << shell.err;
  // A command that merely fails does not look like one.
  EXPECT_FALSE(stopped_for_network(run("exit 3").wait_status));
}

TEST(SandboxNetworkStop, ReadsTheWaitStatus) {
  struct Case {
    int status;
    bool network;
  };
  // A wait status holds the signal in its low seven bits, the core dump mark in 0x80 and an exit
  // code in the next byte. With SIGSYS as 31, a shell's report is (128 + 31) << 8 = 40704. A
  // different signal in either form must not count.
  const Case cases[] = {
      {SIGSYS, true},                        // ended by the kernel
      {SIGSYS | 0x80, true},                 // … with a core dump noted
      {(128 + SIGSYS) << 8, true},           // a shell's report of it
      {0, false},
      {1 << 8, false},
      {SIGKILL, false},
      {(128 + SIGKILL) << 8, false},
  };
  for (const auto& c : cases) EXPECT_EQ(stopped_for_network(c.status), c.network) << c.status;
}

// Whatever a command started, however it left the command's group or
// session, ends when the command ends.
TEST_F(Sandbox, NothingOutlivesTheCommand) {
  // The grandchild tries to leave, says how that went and its number, then
  // lets its parent go on.
  const std::string leaver =
      "$| = 1; pipe(my $r, my $w); my $p = fork; "
      "if (!$p) { close $r; my $s = syscall(112); my $g = setpgrp(0, 0); "
      "print \"setsid \", ($s >= 0 ? \"allowed\" : $!{EPERM} ? \"refused\" : \"failed: $!\"), "
      "\" setpgid \", ($g ? \"allowed\" : $!{EPERM} ? \"refused\" : \"failed: $!\"), \"\\n\"; "
      "print \"left $$\\n\"; close $w; sleep 60; exit } close $w; <$r>;";
  // The script's pipe fixes the order: the parent reads from it until the grandchild has spoken
  // and closed its end. Only then can the command end, so the grandchild's number is in the output
  // in each case. A forked child leads no group and could call setsid freely outside the sandbox.
  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds limit;
  };
  // In the last case the parent sleeps as well, so the command cannot finish and the limit of 5
  // seconds ends it. The other two have a long limit and are expected to end by themselves.
  const Case cases[] = {
      {"the command ends", "perl -e '" + leaver + "'", 60s},
      // The grandchild's parents are gone before the command ends: it has
      // become a child of ours. head lets the command end once it has spoken.
      {"an orphan", "(perl -e '" + leaver + "' &) | head -n 2", 60s},
      {"time-out", "perl -e '" + leaver + " sleep 60'", 5s},
  };
  for (const auto& c : cases) {
    auto scratch = SandboxScratch::create();
    ASSERT_TRUE(scratch) << scratch.error();
    Command cmd("sh", {"-c", c.script});
    cmd.cwd(outside).sandbox({{scratch->path()}});
    auto r = run_captured(cmd, c.limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->out.find("setsid refused setpgid refused\n"), std::string::npos) << c.what << ": " << r->out << r->err;
    // The text is "left " and the number, so five places on begins the number, and stol stops at
    // the line's end: "left 4321" gives 4321. The check in between matters, since adding 5 to npos
    // would wrap round to a small index.
    const std::size_t at = r->out.find("left ");
    ASSERT_NE(at, std::string::npos) << c.what << ": " << r->out << r->err;
    const pid_t grandchild = static_cast<pid_t>(std::stol(r->out.substr(at + 5)));
    // The grandchild would sleep for a minute, so finding it gone within the wait means that it
    // was ended. A wait is needed because a killed process stays visible until it is reaped.
    EXPECT_TRUE(testkit::wait_until([&] { return !process_running(grandchild); })) << c.what;
  }
}

TEST_F(Sandbox, SignalsReachOnlyTheSandbox) {
  auto spawned = spawn(Command("sleep", {"60"}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  ASSERT_TRUE(spawned) << spawned.error();
  Child outsider = std::move(*spawned);
  struct Kernel {
    const char* what;
    SandboxSupport support;
    // The two kinds of kernel allow different signals inside, so each brings its own script and
    // expected output.
    std::string inside;  // signals within the sandbox, and what they come to
    std::string answer;
  };
  // Without Landlock's scopes the filter keeps signals in: to the command's
  // group and its first process only.
  SandboxSupport no_scopes = sandbox_support();
  // Landlock's scopes come with ABI 6, so 5 is the highest number without them. min keeps a kernel
  // that has less at what it really offers, since pretending a higher number would ask it for
  // rules it does not know.
  no_scopes.landlock_abi = std::min(no_scopes.landlock_abi, 5);
  std::vector<Kernel> kernels = {{"without scopes", no_scopes,
                                  "trap 'echo caught' USR1; kill -USR1 $$; kill -USR1 0; echo after",
                                  "caught\ncaught\nafter\n"}};
  if (sandbox_support().scopes()) {
    // A shell may signal a job it started only where scopes decide, because a filter sees just a
    // number and cannot know that it belongs to the sandbox. The job ended by SIGTERM gives 128 +
    // 15 = 143.
    kernels.push_back({"with scopes", sandbox_support(), "sleep 30 & kill $! && wait $!; echo $?", "143\n"});
  }
  const std::string pid = std::to_string(outsider.pid());
  for (const auto& k : kernels) {
    set_sandbox_support_for_tests(k.support);
    // The same signal is sent by the shell's builtin, by the separate program and by the x86-64
    // tgkill call, which names a thread and its process, so no single way of sending is the only
    // one covered.
    for (const std::string& script :
         {"kill -TERM " + pid, "/bin/kill -TERM " + pid, "perl -e 'syscall(234, " + pid + ", " + pid + ", 15) == 0 or die \"$!\\n\"'"}) {
      const Captured r = run(script);
      EXPECT_NE(r.exit_code, 0) << k.what << ": " << script << ": " << r.out << r.err;
    }
    EXPECT_FALSE(outsider.has_ended()) << k.what;
    EXPECT_TRUE(process_running(outsider.pid())) << k.what;
    // Within the sandbox signals still work.
    const Captured inside = run(k.inside);
    EXPECT_EQ(inside.out, k.answer) << k.what << ": " << inside.err;
  }
  outsider.kill(SIGKILL);
  outsider.wait();
}

// A policy may have an internet socket refused (the process goes on and
// says why) or allowed; local services stay out of reach either way.
TEST_F(Sandbox, APolicyRefusesOrAllowsTheNetwork) {
  LoopbackSockets sockets;
  ASSERT_TRUE(sockets.open()) << std::strerror(errno);
  const int tcp = sockets.tcp.get(), udp = sockets.udp.get();
  const std::string perl = "perl -MSocket -e ";
  // Each script ends its message with a newline, which keeps perl from adding the place in the
  // script, so the tests can compare the whole of standard error.
  const std::string tcp_connect =
      perl + fmt::format("'socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\\n\"; "
                         "connect($s, pack_sockaddr_in({}, inet_aton(\"127.0.0.1\"))) or die \"connect: $!\\n\"; "
                         "print \"connected\\n\"'",
                         sockets.tcp_port);
  const std::string udp_send =
      perl + fmt::format("'socket(my $s, PF_INET, SOCK_DGRAM, 0) or die \"socket: $!\\n\"; "
                         "send($s, \"hi\", 0, pack_sockaddr_in({}, inet_aton(\"127.0.0.1\"))) or die \"send: $!\\n\"; "
                         "print \"sent\\n\"'",
                         sockets.udp_port);
  const std::string local = perl + "'socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die \"socket: $!\\n\"'";
  // A timeout of 0 only looks. The commands have already ended when it is called, so there is
  // nothing left to wait for.
  auto arrived = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  };

  network = SandboxNetwork::Refuse;
  for (const std::string& script : {tcp_connect, udp_send, local}) {
    const Captured r = run(script);
    EXPECT_EQ(r.err, "socket: Permission denied\n") << script;
    // The same call that ends a process under SandboxNetwork::End must here leave it running, or
    // its message could not have been written.
    EXPECT_FALSE(stopped_for_network(r.wait_status)) << script << ": " << r.wait_status;
  }
  EXPECT_FALSE(arrived(tcp));
  EXPECT_FALSE(arrived(udp));

  network = SandboxNetwork::Allow;
  const Captured connected = run(tcp_connect);
  EXPECT_EQ(connected.out, "connected\n") << connected.err;
  // Accepting takes the connection off the queue. Otherwise a later look at this listener would
  // still find it and could not tell it from a new one.
  EXPECT_TRUE(UniqueFd(::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC)));
  const Captured sent = run(udp_send);
  EXPECT_EQ(sent.out, "sent\n") << sent.err;
  char datagram[8] = {};
  // The two bytes are "hi". The receive also empties the socket, which the last check for
  // datagrams relies on.
  EXPECT_EQ(::recv(udp, datagram, sizeof datagram, 0), 2);
  EXPECT_EQ(run(local).err, "socket: Permission denied\n");

  // TCP to one port: that port is reached (and, where Landlock holds ports,
  // no other one); no datagram leaves, nothing is bound.
  LoopbackSockets other;
  ASSERT_TRUE(other.open()) << std::strerror(errno);
  // The address is an IPv4 one in IPv6 form, so the command reaches the IPv4 listener through an
  // IPv6 socket. The port rule is thereby tried on the family that the first script does not use.
  const std::string other_connect =
      "perl -MSocket=:all -e " + fmt::format("'socket(my $s, PF_INET6, SOCK_STREAM, 0) or die \"socket: $!\\n\"; "
                         "connect($s, pack_sockaddr_in6({}, inet_pton(AF_INET6, \"::ffff:127.0.0.1\"))) "
                         "or die \"connect: $!\\n\"; print \"connected\\n\"'",
                         other.tcp_port);
  const std::string tcp_bind =
      perl + "'socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\\n\"; "
             "bind($s, pack_sockaddr_in(0, inet_aton(\"127.0.0.1\"))) or die \"bind: $!\\n\"; print \"bound\\n\"'";
  // The control: with every internet socket allowed, the other port answers and a port is bound.
  EXPECT_EQ(run(other_connect).out, "connected\n");
  EXPECT_TRUE(UniqueFd(::accept4(other.tcp.get(), nullptr, nullptr, SOCK_CLOEXEC)));
  EXPECT_EQ(run(tcp_bind).out, "bound\n");
  network = SandboxNetwork::Tcp;
  // Only the first listener's port is declared. `other` listens just as well, as the control above
  // showed, so a failure to reach it is due to the rule.
  tcp_ports = {static_cast<std::uint16_t>(sockets.tcp_port)};
  const Captured declared = run(tcp_connect);
  EXPECT_EQ(declared.out, "connected\n") << declared.err;
  EXPECT_TRUE(UniqueFd(::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC)));
  EXPECT_EQ(run(udp_send).err, "socket: Permission denied\n");
  EXPECT_EQ(run(local).err, "socket: Permission denied\n");
  // Without port rules in the kernel the filter still limits the kind of socket, but it cannot
  // read the port, which lies in memory behind a pointer. These two checks are therefore made only
  // where Landlock has them.
  if (sandbox_support().network_rules()) {
    // The failure is at connect and not at socket: a TCP socket may be made under this policy, and
    // the port is judged when it is used.
    EXPECT_EQ(run(other_connect).err, "connect: Permission denied\n");
    EXPECT_EQ(run(tcp_bind).err, "bind: Permission denied\n");
  }
  EXPECT_FALSE(arrived(udp));
  EXPECT_FALSE(arrived(other.tcp.get()));
}

// Where the kernel lacks a part, a partial sandbox runs with the rest: the
// filter alone still keeps signals and sockets in.
TEST_F(Sandbox, APartialSandboxRunsWithWhatTheKernelHas) {
  auto spawned = spawn(Command("sleep", {"60"}).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null));
  ASSERT_TRUE(spawned) << spawned.error();
  Child outsider = std::move(*spawned);
  partial = true;
  network = SandboxNetwork::Refuse;
  // The leading 0 is Landlock's ABI, meaning none, and the value after it says that seccomp is
  // there. With `partial` unset such a kernel would be turned down before anything started.
  set_sandbox_support_for_tests(SandboxSupport{0, true, true});
  EXPECT_NE(run(fmt::format("kill -TERM {}", outsider.pid())).exit_code, 0);
  EXPECT_EQ(run("perl -MSocket -e 'socket(my $s, PF_INET, SOCK_STREAM, 0) or die \"socket: $!\\n\"'").err,
            "socket: Permission denied\n");
  EXPECT_EQ(run("echo fine").out, "fine\n");
  EXPECT_FALSE(outsider.has_ended());
  // Nothing of either: the command still runs, in a session of its own.
  set_sandbox_support_for_tests(SandboxSupport{});
  const Captured bare = run("echo $$; cut -d' ' -f6 /proc/$$/stat");
  std::istringstream lines(bare.out);
  std::string pid, session;
  std::getline(lines, pid);
  std::getline(lines, session);
  EXPECT_FALSE(pid.empty()) << bare.err;
  // The shell's number and its session agree even with no restriction in force, so starting a new
  // session does not depend on what the kernel offers.
  EXPECT_EQ(pid, session);
  outsider.kill(SIGKILL);
  outsider.wait();
}

TEST(SandboxGapList, NamesWhatAPartialSandboxDoesNotKeep) {
  struct Case {
    SandboxSupport support;
    SandboxNetwork network;
    SandboxGaps gaps;
  };
  using Net = SandboxNetwork;
  // The rows follow Landlock's growth: truncation from ABI 3, TCP ports from 4, device calls from
  // 5, scopes by 7. With the filter present, ABI 3 leaves no gap under Refuse, since the filter
  // covers devices and signals itself. At ABI 0 only `files` is set and not `truncation` too, as
  // the wider gap includes the narrower one.
  const Case cases[] = {
      {{7, true, true}, Net::Refuse, {}},
      {{3, true, true}, Net::Refuse, {}},
      // Landlock without truncation, or none: the filter does not hold files.
      {{2, true, true}, Net::Refuse, {.truncation = true}},
      {{1, true, true}, Net::End, {.truncation = true}},
      {{0, true, false}, Net::End, {.files = true}},
      // TCP to some ports: the hosts on them are never held, the ports from ABI 4.
      {{7, true, true}, Net::Tcp, {.other_hosts = true}},
      {{4, true, true}, Net::Tcp, {.other_hosts = true}},
      {{3, true, true}, Net::Tcp, {.other_hosts = true, .other_ports = true}},
      {{2, true, true}, Net::Tcp, {.other_hosts = true, .other_ports = true, .truncation = true}},
      // Without the filter.
      {{7, false, false}, Net::Refuse, {.local_services = true, .network = true, .metadata = true}},
      {{7, false, false}, Net::Allow, {.local_services = true, .metadata = true}},
      {{7, false, false}, Net::Tcp, {.local_services = true, .other_hosts = true, .other_traffic = true, .metadata = true}},
      {{5, false, false}, Net::Refuse, {.signals = true, .local_services = true, .network = true, .metadata = true}},
      {{4, false, false}, Net::Tcp,
       {.signals = true, .local_services = true, .other_hosts = true, .other_traffic = true, .metadata = true,
        .devices = true}},
      {{3, false, false}, Net::Tcp,
       {.signals = true, .local_services = true, .other_hosts = true, .other_ports = true, .other_traffic = true,
        .metadata = true, .devices = true}},
      {{0, false, false}, Net::Refuse,
       {.signals = true, .tracing = true, .local_services = true, .network = true, .files = true, .metadata = true,
        .devices = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sandbox_gaps(c.support, c.network), c.gaps)
        << describe_sandbox_support(c.support) << ", network " << static_cast<int>(c.network);
    // any() is compared with a difference from the empty value, so a gap added to the struct and
    // to a row here but forgotten in any() would be noticed when it stands alone.
    EXPECT_EQ(sandbox_gaps(c.support, c.network).any(), c.gaps != SandboxGaps{});
  }
  EXPECT_FALSE(SandboxGaps{}.any());
}

TEST_F(Sandbox, FailuresNeverRunTheProgramUnrestricted) {
  // The child cannot enter its folder: it says so and exits before exec.
  Command cmd("sh", {"-c", "echo ran > " + (outside / "marker").string()});
  // The folder does not exist, so the step that fails comes after the fork and before the program.
  // run_captured still succeeds, because a child was started, and the failure arrives as that
  // child's exit code and message.
  cmd.cwd(home.root() / "missing").sandbox({});
  auto r = run_captured(cmd, 60s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, kSandboxFailedExit);
  EXPECT_NE(r->err.find("chdir"), std::string::npos) << r->err;
  EXPECT_FALSE(fs::exists(outside / "marker"));

  // A kernel without the sandbox: nothing starts.
  const auto saved = set_sandbox_support_for_tests(SandboxSupport{});
  auto refused = spawn(Command("sh", {"-c", "echo ran > " + (outside / "marker").string()}).sandbox({}));
  // The former support is put back before the assertion, as a failed ASSERT leaves the function at
  // once. Here the refusal comes from spawn itself, before there is any child.
  set_sandbox_support_for_tests(saved);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot sandbox"), std::string::npos) << refused.error();
  EXPECT_FALSE(fs::exists(outside / "marker"));
}

// The filter's answer for one call, worked out by reading its program the
// way the kernel does (the few instructions it uses), so that calls no test
// should ever really make (renicing every process of the user) are checked too.
std::uint32_t filter_answer(const std::vector<SandboxBpfInstruction>& program, std::uint32_t nr,
                            std::array<std::uint64_t, 6> args = {}, std::uint32_t arch = AUDIT_ARCH_X86_64) {
  // Cleared first, so arguments a caller leaves out are zero, as in a call whose extra arguments
  // are 0.
  seccomp_data data{};
  data.nr = static_cast<int>(nr);
  data.arch = arch;
  for (std::size_t i = 0; i < args.size(); ++i) data.args[i] = args[i];
  std::uint32_t a = 0;
  // The place in the program only moves forward, as each instruction advances by at least one, so
  // a malformed program ends in one of the failures below. Those return 0, which none of the
  // tables expects as an answer, so the comparison fails as well.
  for (std::size_t pc = 0; pc < program.size();) {
    const SandboxBpfInstruction& in = program[pc];
    switch (in.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (in.k + 4 > sizeof data) {
          ADD_FAILURE() << "load past the data at " << pc;
          return 0;
        }
        // A load takes 32 bits, while arguments have 64. On x86-64 the low half comes first:
        // argument 0 lies at offset 16 with its high half at 20, so a filter that means the whole
        // value has to load twice.
        std::memcpy(&a, reinterpret_cast<const char*>(&data) + in.k, 4);
        ++pc;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        // Offsets count from the following instruction, hence the 1: an offset of 0 goes on with
        // the next one and an offset of 2 passes over two.
        pc += 1 + (a == in.k ? in.jt : in.jf);
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += 1 + (a >= in.k ? in.jt : in.jf);
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += 1 + ((a & in.k) != 0 ? in.jt : in.jf);
        break;
      case BPF_JMP | BPF_JA:
        // The unconditional jump takes its distance from k, which is wider than the 8-bit offsets
        // of the comparisons.
        pc += 1 + in.k;
        break;
      case BPF_ALU | BPF_AND | BPF_K:
        a &= in.k;
        ++pc;
        break;
      case BPF_RET | BPF_K:
        return in.k;
      default:
        // An instruction this reader does not know is reported and not skipped. Whoever lets the
        // filter use a new kind has to add it here, or each answer that passes it fails.
        ADD_FAILURE() << "instruction " << in.code << " at " << pc;
        return 0;
    }
  }
  ADD_FAILURE() << "the program ran off its end";
  return 0;
}

// One call and the filter's answer to it.
struct FilterCase {
  const char* what;
  long nr;
  // Arguments not listed are 0. That counts in the tables: a process number of 0 means the caller,
  // and a null address means a send without one.
  std::array<std::uint64_t, 6> args;
  std::uint32_t answer;
};

void expect_answers(const std::vector<SandboxBpfInstruction>& program, std::span<const FilterCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(filter_answer(program, static_cast<std::uint32_t>(c.nr), c.args), c.answer) << c.what;
  }
}

TEST(SandboxFilter, AnswersEachCallAsPromised) {
  const auto program = sandbox_seccomp_filter();
  // The kernel takes at most 4096 instructions for one filter, and a longer program would be
  // refused when it is installed.
  ASSERT_LT(program.size(), 4096u);
  constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t kill = SECCOMP_RET_KILL_PROCESS;
  constexpr std::uint32_t eperm = SECCOMP_RET_ERRNO | EPERM;
  constexpr std::uint32_t eacces = SECCOMP_RET_ERRNO | EACCES;
  constexpr std::uint32_t enosys = SECCOMP_RET_ERRNO | ENOSYS;
  constexpr std::uint32_t pretend = SECCOMP_RET_ERRNO | 0;  // success, nothing done
  constexpr std::uint64_t other_pid = 4321;
  constexpr std::uint64_t pointer = 0x7ffd12345678;
  // The odd values check which half of an argument counts. The kernel reads a socket family as 32
  // bits, so (1 << 32) | AF_INET is still AF_INET and must be ended like it. A pointer counts in
  // full: 0x7f0000000000 has a low half of 0 and a high half of 0x7f00, so a test of the low half
  // alone would take a limit being set for one being read.
  const FilterCase cases[] = {
      {"read", SYS_read, {}, allow},
      {"openat", SYS_openat, {}, allow},
      {"socket inet", SYS_socket, {AF_INET}, kill},
      {"socket inet6", SYS_socket, {AF_INET6}, kill},
      {"socket inet, high bits set", SYS_socket, {(1ULL << 32) | AF_INET}, kill},
      {"socket unix", SYS_socket, {AF_UNIX}, eacces},
      {"socket netlink", SYS_socket, {AF_NETLINK}, eacces},
      {"socketpair unix stream", SYS_socketpair, {AF_UNIX, SOCK_STREAM}, allow},
      {"socketpair unix stream, flags", SYS_socketpair, {AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK}, allow},
      {"socketpair unix packets", SYS_socketpair, {AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC}, allow},
      {"socketpair unix datagrams", SYS_socketpair, {AF_UNIX, SOCK_DGRAM}, eacces},
      {"socketpair unix datagrams, flags", SYS_socketpair, {AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK}, eacces},
      {"socketpair unix raw (datagrams)", SYS_socketpair, {AF_UNIX, SOCK_RAW}, eacces},
      {"socketpair inet", SYS_socketpair, {AF_INET, SOCK_STREAM}, eacces},
      {"connect", SYS_connect, {3, pointer, 16}, eacces},
      {"sendto without an address", SYS_sendto, {3, pointer, 1, 0, 0, 0}, allow},
      {"sendto an address", SYS_sendto, {3, pointer, 1, 0, pointer, 16}, eacces},
      {"sendto an address above 4 GiB", SYS_sendto, {3, pointer, 1, 0, 1ULL << 32, 16}, eacces},
      {"sendmsg", SYS_sendmsg, {3, pointer, 0}, allow},
      {"sendmmsg", SYS_sendmmsg, {3, pointer, 1, 0}, allow},
      {"prlimit own", SYS_prlimit64, {0, RLIMIT_NOFILE, pointer}, allow},
      {"prlimit other, set", SYS_prlimit64, {other_pid, RLIMIT_NOFILE, pointer}, eperm},
      {"prlimit other, set (high half)", SYS_prlimit64, {other_pid, RLIMIT_NOFILE, 0x7f0000000000}, eperm},
      {"prlimit other, read", SYS_prlimit64, {other_pid, RLIMIT_NOFILE, 0}, allow},
      {"setpriority own", SYS_setpriority, {PRIO_PROCESS, 0, 5}, allow},
      {"setpriority own group", SYS_setpriority, {PRIO_PGRP, 0, 5}, allow},
      {"setpriority other", SYS_setpriority, {PRIO_PROCESS, other_pid, 5}, eperm},
      {"setpriority all of the user's", SYS_setpriority, {PRIO_USER, 0, 19}, eperm},
      {"ioprio_set own", SYS_ioprio_set, {1, 0, 0}, allow},
      {"ioprio_set other", SYS_ioprio_set, {1, other_pid, 0}, eperm},
      {"ioprio_set all of the user's", SYS_ioprio_set, {3, 0, 0}, eperm},
      {"sched_setaffinity own", SYS_sched_setaffinity, {0}, allow},
      {"sched_setaffinity other", SYS_sched_setaffinity, {other_pid}, eperm},
      {"sched_setscheduler other", SYS_sched_setscheduler, {other_pid}, eperm},
      {"sched_setparam other", SYS_sched_setparam, {other_pid}, eperm},
      {"sched_setattr other", SYS_sched_setattr, {other_pid}, eperm},
      {"flock", SYS_flock, {3, LOCK_EX}, pretend},
      {"F_SETLK", SYS_fcntl, {3, F_SETLK}, pretend},
      {"F_SETLKW", SYS_fcntl, {3, F_SETLKW}, pretend},
      {"F_OFD_SETLK", SYS_fcntl, {3, F_OFD_SETLK}, pretend},
      {"F_OFD_SETLKW", SYS_fcntl, {3, F_OFD_SETLKW}, pretend},
      {"F_SETLEASE", SYS_fcntl, {3, F_SETLEASE}, eperm},
      {"F_GETLK", SYS_fcntl, {3, F_GETLK}, allow},
      {"F_DUPFD_CLOEXEC", SYS_fcntl, {3, F_DUPFD_CLOEXEC}, allow},
      {"ioctl TIOCSTI", SYS_ioctl, {0, TIOCSTI}, eperm},
      {"ioctl FIONREAD", SYS_ioctl, {0, FIONREAD}, allow},
      {"chmod", SYS_chmod, {}, eperm},
      {"utimensat", SYS_utimensat, {}, eperm},
      {"ioctl FS_IOC_SETFLAGS", SYS_ioctl, {3, FS_IOC_SETFLAGS}, eperm},
      {"ioctl FS_IOC_SETVERSION", SYS_ioctl, {3, FS_IOC_SETVERSION}, eperm},
      {"ioctl FS_IOC_SETVERSION, high bits set", SYS_ioctl, {3, (1ULL << 32) | FS_IOC_SETVERSION}, eperm},
      {"ioctl not listed", SYS_ioctl, {3, 0x12345678}, eperm},
      {"ioctl TCGETS", SYS_ioctl, {0, TCGETS}, allow},
      {"ioctl TIOCGWINSZ", SYS_ioctl, {1, TIOCGWINSZ}, allow},
      {"ioctl TIOCSWINSZ", SYS_ioctl, {1, TIOCSWINSZ}, eperm},
      {"ioctl TCSETS", SYS_ioctl, {0, TCSETS}, eperm},
      {"ioctl FIOCLEX", SYS_ioctl, {3, FIOCLEX}, allow},
      {"ioctl FS_IOC_GETFLAGS", SYS_ioctl, {3, FS_IOC_GETFLAGS}, allow},
      {"file_getattr", 468, {}, allow},
      {"file_setattr", 469, {}, eperm},
      {"clone a thread", SYS_clone, {CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD}, allow},
      {"clone a process", SYS_clone, {SIGCHLD}, allow},
      {"clone into a user namespace", SYS_clone, {CLONE_NEWUSER | SIGCHLD}, eperm},
      {"clone into a network namespace", SYS_clone, {CLONE_NEWNET | SIGCHLD}, eperm},
      {"clone3", 435, {}, enosys},
      {"unshare files", SYS_unshare, {CLONE_FILES}, allow},
      {"unshare a mount namespace", SYS_unshare, {CLONE_NEWNS}, eperm},
      {"unshare a time namespace", SYS_unshare, {0x80}, eperm},
      {"setns", SYS_setns, {3, 0}, eperm},
      {"mount", SYS_mount, {}, eperm},
      {"process_vm_readv", SYS_process_vm_readv, {other_pid}, eperm},
      {"pidfd_getfd", 438, {}, eperm},
      {"kill another, left to Landlock's scopes", SYS_kill, {other_pid, SIGTERM}, allow},
      {"pidfd_send_signal, left to Landlock's scopes", 424, {}, allow},
      {"uselib", SYS_uselib, {}, enosys},
      {"x32 call", 0x40000000 | SYS_read, {}, enosys},
  };
  expect_answers(program, cases);
  // Every number it was not written for, up to the last before the x32 calls.
  for (std::uint32_t nr : {335u, 400u, 423u, 470u, 471u, 512u, 1000u, 65536u, 0x3FFFFFFFu}) {
    EXPECT_EQ(filter_answer(program, nr), enosys) << "system call " << nr;
  }
  // Sweeps the low numbers for any answer outside the known kinds. A call handed to a watch would
  // be such an answer, as the plain filter has nobody to take it.
  for (std::uint32_t nr = 0; nr < 1024; ++nr) {
    const std::uint32_t answer = filter_answer(program, nr);
    EXPECT_TRUE(answer == allow || answer == kill || answer == pretend || (answer & SECCOMP_RET_ACTION_FULL) == SECCOMP_RET_ERRNO)
        << "system call " << nr << ": " << answer;
  }
  // These are refused whatever their arguments are, so they are checked with zeros alone and have
  // no rows in the table above.
  for (long nr : {SYS_shmget, SYS_shmat, SYS_shmctl, SYS_shmdt, SYS_msgget, SYS_msgsnd, SYS_msgrcv, SYS_msgctl,
                  SYS_semget, SYS_semop, SYS_semtimedop, SYS_semctl, SYS_mq_open, SYS_mq_unlink, SYS_mq_timedsend,
                  SYS_mq_timedreceive, SYS_mq_notify, SYS_mq_getsetattr, SYS_add_key, SYS_keyctl, SYS_request_key,
                  SYS_setsid, SYS_setpgid, SYS_ptrace, SYS_io_uring_setup}) {
    EXPECT_EQ(filter_answer(program, static_cast<std::uint32_t>(nr)), eperm) << "system call " << nr;
  }
  // Another architecture's numbers mean other calls: each fails, whatever it is.
  EXPECT_EQ(filter_answer(program, 102 /* i386 socketcall */, {}, AUDIT_ARCH_I386), enosys);
}

// Watched, an internet socket and every call that writes by a path go to
// the watch; a plain read never waits for it, and everything else is
// answered as in the plain filter.
TEST(SandboxFilter, TheWatchedFilterHandsOverWritesAndSockets) {
  const auto plain = sandbox_seccomp_filter();
  const auto watched = sandbox_seccomp_filter({SandboxFilter::Watched});
  ASSERT_LT(watched.size(), 4096u);
  constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t notify = SECCOMP_RET_USER_NOTIF;
  // open carries its flags as the second argument and openat as the third, so a filter that looked
  // in the same place for both would fail here. Creating and truncating count as writing even
  // together with O_RDONLY. openat2 keeps its flags in a struct the filter cannot read, so it goes
  // to the watch in every case.
  const FilterCase cases[] = {
      {"socket inet", SYS_socket, {AF_INET}, notify},
      {"socket inet6", SYS_socket, {AF_INET6}, notify},
      {"socket unix", SYS_socket, {AF_UNIX}, SECCOMP_RET_ERRNO | EACCES},
      {"open to read", SYS_open, {0, O_RDONLY | O_CLOEXEC}, allow},
      {"openat to read", SYS_openat, {0, 0, O_RDONLY | O_DIRECTORY}, allow},
      {"open to write", SYS_open, {0, O_WRONLY}, notify},
      {"openat to read and write", SYS_openat, {0, 0, O_RDWR}, notify},
      {"openat to create", SYS_openat, {0, 0, O_RDONLY | O_CREAT}, notify},
      {"openat to truncate", SYS_openat, {0, 0, O_RDONLY | O_TRUNC}, notify},
      {"openat2", 437, {}, notify},
      {"creat", SYS_creat, {}, notify},
      {"mkdir", SYS_mkdir, {}, notify},
      {"unlinkat", SYS_unlinkat, {}, notify},
      {"renameat2", SYS_renameat2, {}, notify},
      {"symlink", SYS_symlink, {}, notify},
      {"linkat", SYS_linkat, {}, notify},
      {"truncate", SYS_truncate, {}, notify},
      {"read", SYS_read, {}, allow},
      // Metadata changes go to the watch, which names them and refuses them.
      {"chmod", SYS_chmod, {}, notify},
      {"fchmod", SYS_fchmod, {}, notify},
      {"fchmodat2", 452, {}, notify},
      {"fchownat", SYS_fchownat, {}, notify},
      {"utimensat", SYS_utimensat, {}, notify},
      {"fsetxattr", SYS_fsetxattr, {}, notify},
      {"removexattrat", 466, {}, notify},
      {"ioctl FS_IOC_SETFLAGS", SYS_ioctl, {3, FS_IOC_SETFLAGS}, notify},
      {"ioctl FS_IOC_SETVERSION", SYS_ioctl, {3, FS_IOC_SETVERSION}, notify},
      {"file_setattr", 469, {}, notify},
      {"ioctl TIOCSTI", SYS_ioctl, {0, TIOCSTI}, SECCOMP_RET_ERRNO | EPERM},
      {"ioctl not listed", SYS_ioctl, {3, 0x12345678}, SECCOMP_RET_ERRNO | EPERM},
      {"ioctl FIONREAD", SYS_ioctl, {0, FIONREAD}, allow},
      {"a number it does not know", 470, {}, SECCOMP_RET_ERRNO | ENOSYS},
  };
  expect_answers(watched, cases);
  // The plain filter hands nothing over.
  EXPECT_EQ(filter_answer(plain, SYS_socket, {AF_INET}), SECCOMP_RET_KILL_PROCESS);
  // Writes by path pass the plain filter because Landlock judges them there. The filter itself
  // could not tell the private folder from another one.
  EXPECT_EQ(filter_answer(plain, SYS_openat, {0, 0, O_WRONLY | O_CREAT}), allow);
  EXPECT_EQ(filter_answer(plain, SYS_mkdir), allow);
}

// Without Landlock's scopes a signal by number goes only to the command's
// own group or its first process (and that process's threads).
TEST(SandboxFilter, WithoutScopesSignalsStayInTheSandbox) {
  // The number stands for the sandbox's first process, which also leads its group, so the same
  // value means the process when positive and the group when negative.
  constexpr pid_t self = 4242;
  constexpr std::uint64_t other = 4321;
  // Gives the negative number as a 32-bit value with the upper half clear: 4242 becomes
  // 0xFFFFEF6E. The filter has to recognise its own group in that form.
  auto negated = [](std::uint64_t pid) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(-static_cast<int>(pid))); };
  constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t eperm = SECCOMP_RET_ERRNO | EPERM;
  // Some calls are refused whoever they are meant for. pidfd_send_signal names its target by a
  // descriptor and F_SETOWN_EX by a pointer, and a filter can turn neither into a process number.
  // negated(1) is kill's -1, every process the user may signal, and must not be taken for a group.
  const FilterCase cases[] = {
      {"kill its group", SYS_kill, {0, SIGTERM}, allow},
      {"kill its first process", SYS_kill, {self, SIGTERM}, allow},
      {"kill its group by number", SYS_kill, {negated(self), SIGTERM}, allow},
      {"kill another", SYS_kill, {other, SIGTERM}, eperm},
      {"kill another group", SYS_kill, {negated(other), SIGTERM}, eperm},
      {"kill every process it may", SYS_kill, {negated(1), SIGTERM}, eperm},
      {"tgkill a thread of its first process", SYS_tgkill, {self, self + 1, SIGTERM}, allow},
      {"tgkill another", SYS_tgkill, {other, other, SIGTERM}, eperm},
      {"tkill its first process", SYS_tkill, {self, SIGTERM}, allow},
      {"tkill another", SYS_tkill, {other, SIGTERM}, eperm},
      {"rt_sigqueueinfo another", SYS_rt_sigqueueinfo, {other, SIGTERM}, eperm},
      {"rt_tgsigqueueinfo its own", SYS_rt_tgsigqueueinfo, {self, self, SIGTERM}, allow},
      {"pidfd_send_signal", 424, {3, SIGTERM}, eperm},
      {"SIGIO to its group", SYS_fcntl, {3, F_SETOWN, negated(self)}, allow},
      {"SIGIO to another", SYS_fcntl, {3, F_SETOWN, other}, eperm},
      {"SIGIO by F_SETOWN_EX", SYS_fcntl, {3, F_SETOWN_EX, 0}, eperm},
      {"F_GETOWN", SYS_fcntl, {3, F_GETOWN}, allow},
  };
  // The rules for signals must not depend on whether writes are handed to a watch, so the same
  // table is used for both kinds.
  for (SandboxFilter kind : {SandboxFilter::Plain, SandboxFilter::Watched}) {
    const auto program = sandbox_seccomp_filter({kind, SandboxNetwork::End, false, self});
    expect_answers(program, cases);
  }
}

// What an internet socket meets is the policy's to say; every other family
// fails as before, and the filter's other answers stay as they are. Without
// internet sockets no connect or address is needed; with TCP only, no other
// internet socket and no connection opened by a send.
TEST(SandboxFilter, ThePolicySaysWhatAnInternetSocketMeets) {
  constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t eacces = SECCOMP_RET_ERRNO | EACCES;
  constexpr std::uint64_t pointer = 0x7ffd12345678;
  struct Case {
    SandboxFilterSpec spec;
    // The answers in order: a TCP socket, a datagram or raw one, a stream socket of another
    // protocol, a connect, and a sendto that names an address.
    std::uint32_t internet, udp, other_protocol, connect, address;
    // Only the row for Tcp sets it. In the rows without internet sockets there is no descriptor
    // such a send could use, and under Allow it is permitted anyway.
    std::uint32_t fast_open = SECCOMP_RET_ALLOW;
  };
  constexpr std::uint32_t kill = SECCOMP_RET_KILL_PROCESS, notify = SECCOMP_RET_USER_NOTIF;
  const Case cases[] = {
      {{SandboxFilter::Plain, SandboxNetwork::End}, kill, kill, kill, eacces, eacces},
      {{SandboxFilter::Watched, SandboxNetwork::End}, notify, notify, notify, eacces, eacces},
      {{SandboxFilter::Plain, SandboxNetwork::Refuse}, eacces, eacces, eacces, eacces, eacces},
      {{SandboxFilter::Watched, SandboxNetwork::Refuse}, eacces, eacces, eacces, eacces, eacces},
      {{SandboxFilter::Plain, SandboxNetwork::Allow}, allow, allow, allow, allow, allow},
      {{SandboxFilter::Plain, SandboxNetwork::Tcp}, allow, eacces, eacces, allow, eacces, eacces},
  };
  for (const auto& c : cases) {
    const auto program = sandbox_seccomp_filter(c.spec);
    const int network = static_cast<int>(c.spec.network);
    // Both internet families get the same questions. The type is also asked with SOCK_NONBLOCK and
    // SOCK_CLOEXEC mixed in, since a filter that compared the whole argument would take such a
    // stream socket for another type.
    for (std::uint64_t family : {AF_INET, AF_INET6}) {
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_STREAM}), c.internet) << network << " " << family;
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP}),
                c.internet)
          << network << " " << family;
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_DGRAM}), c.udp) << network << " " << family;
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_DGRAM | SOCK_CLOEXEC}), c.udp) << network;
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_RAW, IPPROTO_ICMP}), c.udp) << network;
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_STREAM, IPPROTO_SCTP}), c.other_protocol) << network;
      // MPTCP is a stream protocol as well, so looking at the type alone would let it through
      // under Tcp.
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_STREAM, 262 /* MPTCP */}), c.other_protocol) << network;
    }
    // The network policy is about internet sockets only. Even under Allow these families stay
    // refused.
    for (std::uint64_t family : {AF_UNIX, AF_NETLINK, AF_PACKET}) {
      EXPECT_EQ(filter_answer(program, SYS_socket, {family, SOCK_STREAM}), eacces) << network << " " << family;
    }
    EXPECT_EQ(filter_answer(program, SYS_socketpair, {AF_UNIX, SOCK_STREAM}), allow) << network;
    EXPECT_EQ(filter_answer(program, SYS_socketpair, {AF_UNIX, SOCK_DGRAM}), eacces) << network;
    EXPECT_EQ(filter_answer(program, SYS_connect, {3, pointer, 16}), c.connect) << network;
    // Asked once with an address and once without, since a send on a connected socket has to go on
    // working under every policy.
    EXPECT_EQ(filter_answer(program, SYS_sendto, {3, pointer, 1, 0, pointer, 16}), c.address) << network;
    EXPECT_EQ(filter_answer(program, SYS_sendto, {3, pointer, 1, 0, 0, 0}), allow) << network;
    EXPECT_EQ(filter_answer(program, SYS_sendmsg, {3, pointer, 0}), allow) << network;
    // MSG_FASTOPEN lets a send open a TCP connection without connect. The address lies in a struct
    // the filter cannot read, but the flags are an argument, so the filter goes by them. They are
    // the third argument of sendmsg and the fourth of sendmmsg.
    EXPECT_EQ(filter_answer(program, SYS_sendmsg, {3, pointer, MSG_FASTOPEN}), c.fast_open) << network;
    EXPECT_EQ(filter_answer(program, SYS_sendmmsg, {3, pointer, 1, MSG_FASTOPEN | MSG_NOSIGNAL}), c.fast_open) << network;
    EXPECT_EQ(filter_answer(program, SYS_ptrace), SECCOMP_RET_ERRNO | EPERM) << network;
  }
}

TEST(SandboxSupportText, NamesWhatIsUsed) {
  // The words in brackets grow with the ABI number, as the next line with ABI 3 shows. The text is
  // for messages such as the skip in SetUp.
  EXPECT_EQ(describe_sandbox_support({7, true}), "Landlock ABI 7 (files, device ioctls, TCP, scopes), seccomp");
  EXPECT_EQ(describe_sandbox_support({3, true}), "Landlock ABI 3 (files), seccomp");
  EXPECT_EQ(describe_sandbox_support({0, false}), "no Landlock, no seccomp");
  // Both parts are needed for a full sandbox: Landlock from ABI 3, the first that holds
  // truncation, and seccomp. The newest Landlock alone is not enough, and a kernel below this can
  // only be used with a partial policy.
  EXPECT_TRUE(sandbox_usable({3, true}));
  EXPECT_FALSE(sandbox_usable({2, true}));
  EXPECT_FALSE(sandbox_usable({7, false}));
}

}  // namespace
}  // namespace kavio
