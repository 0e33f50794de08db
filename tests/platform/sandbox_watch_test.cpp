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

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "testkit/inode_flags.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {

// Failures name each change whole.
void PrintTo(const SandboxRefused& r, std::ostream* out) {
  static constexpr const char* kWords[] = {"write", "mode", "owner", "times", "attributes", "hard link", "symlink",
                                           "replace"};
  *out << kWords[static_cast<int>(r.change)] << " " << r.file;
  if (!r.via.empty()) *out << " via " << r.via;
}

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes, creations or removals of these files.
std::vector<SandboxRefused> wrote(std::vector<fs::path> files) {
  std::vector<SandboxRefused> out;
  for (auto& f : files) out.push_back({SandboxChange::Write, std::move(f), {}});
  return out;
}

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
    std::vector<SandboxRefused> refused;
  };
  using C = SandboxChange;
  const std::vector<Case> cases = {
      {"a new file by redirection", "echo x > new.txt", wrote({o / "new.txt"})},
      {"an existing file, absolute", "echo x >> " + kept, wrote({o / "kept.txt"})},
      {"a folder", "mkdir folder/sub", wrote({o / "folder" / "sub"})},
      {"a removal", "rm -f kept.txt", wrote({o / "kept.txt"})},
      {"a link", "ln -s kept.txt link", {{C::Symlink, o / "kept.txt", o / "link"}}},
      {"a rename, both names", "mv kept.txt folder/moved.txt", wrote({o / "kept.txt", o / "folder" / "moved.txt"})},
      {"through a link in the private folder", "ln -s " + (o / "far.txt").string() + " \"$TMPDIR/l\" && echo x > \"$TMPDIR/l\"",
       wrote({o / "far.txt"})},
      {"relative to a folder it went into", "cd folder && echo x > inner.txt", wrote({o / "folder" / "inner.txt"})},
      // touch opens the file to write, then sets its times by name.
      {"touch of an existing file", "touch kept.txt",
       {{C::Write, o / "kept.txt", {}}, {C::Times, o / "kept.txt", {}}}},
      {"several, in order, each once", "echo x > a; echo x > b; echo x > a", wrote({o / "a", o / "b"})},
      {"the private folder", "echo x > \"$TMPDIR/mine\" && mkdir \"$TMPDIR/d\" && rm \"$TMPDIR/mine\"", {}},
      {"/dev/null and the process's own output", "echo x > /dev/null; echo y > /dev/stdout; echo z >&2", {}},
      {"shared memory", "echo x > " + shm.string(), shm_here ? wrote({shm}) : std::vector<SandboxRefused>{}},
      {"a file reopened through its descriptor", "exec 3< kept.txt; echo x > /proc/self/fd/3; echo x > /dev/fd/3",
       wrote({o / "kept.txt"})},
      {"a hard link from outside into the private folder", "ln kept.txt \"$TMPDIR/hard\"",
       one_device ? std::vector<SandboxRefused>{{C::HardLink, o / "kept.txt", {}}} : std::vector<SandboxRefused>{}},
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
      {"a rename of a file that is there", python("os.rename('kept.txt', 'new.txt')"),
       wrote({o / "kept.txt", o / "new.txt"})},
      {"a truncation to nothing", python("os.truncate('kept.txt', 0)"), wrote({o / "kept.txt"})},
      {"a long name a folder takes", python("open('a' * 200, 'w')"), wrote({o / std::string(200, 'a')})},
  };
  for (const auto& c : cases) {
    const Run r = run(c.script);
    EXPECT_TRUE(r.record.watched) << c.what;
    EXPECT_FALSE(r.record.network) << c.what;
    EXPECT_FALSE(r.record.unnamed_write) << c.what;
    EXPECT_EQ(r.record.refused, c.refused) << c.what << ": " << r.captured.err;
    EXPECT_FALSE(r.record.private_changes) << c.what;
    EXPECT_FALSE(r.record.kept_stand_in) << c.what;
    // Landlock still decided: nothing outside changed.
    EXPECT_EQ(testkit::slurp(o / "kept.txt"), "kept\n") << c.what;
    for (const char* made : {"new.txt", "link", "a", "b", "far.txt", "folder/sub", "folder/inner.txt", "folder/moved.txt"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(o / made))) << c.what << ": " << made;
    }
    EXPECT_FALSE(fs::exists(shm)) << c.what;
  }
}

// Every change the sandbox refuses is named by the file it lands on: a
// change of mode, owner, times or attributes (which the filter refuses, not
// Landlock) by its file, by name or by descriptor; the file a hard link or a
// symbolic link reaches; the file a rename replaces; a new file made whole
// by the name it is renamed or linked to, which the command reaches because
// the watch stands in for the new file. Nothing outside changes.
TEST_F(SandboxWatchRun, NamesTheFileEachRefusedChangeLandsOn) {
  const fs::path o = outside;
  const fs::path kept = o / "kept.txt";
  home.write_file("outside/other.txt", "other\n");
  using C = SandboxChange;
  struct stat before {};
  ASSERT_EQ(::stat(kept.c_str(), &before), 0);
  const auto flags_before = testkit::inode_flags(kept);
  const std::string in_private = "fd = os.open(os.environ['TMPDIR'], os.O_TMPFILE | os.O_WRONLY, 0o600)";
  const std::string here = "fd = os.open('.', os.O_TMPFILE | os.O_WRONLY, 0o600)";
  // linkat with AT_SYMLINK_FOLLOW (link would not follow /proc's link).
  const std::string link_final =
      "\n  os.write(fd, b'x')\n  os.link(f'/proc/self/fd/{fd}', 'final.txt', src_dir_fd=os.open('.', os.O_RDONLY))";
  struct Case {
    const char* what;
    std::string script;
    std::vector<SandboxRefused> refused;
    bool private_changes = false;
  };
  const std::vector<Case> cases = {
      {"chmod", "chmod 600 kept.txt", {{C::Mode, kept, {}}}},
      {"chmod by descriptor", python("os.fchmod(os.open('kept.txt', os.O_RDONLY), 0o600)"), {{C::Mode, kept, {}}}},
      {"chown to its own owner", "chown \"$(id -u):$(id -g)\" kept.txt", {{C::Owner, kept, {}}}},
      {"times without opening", "touch -h -d 2001-01-01 kept.txt", {{C::Times, kept, {}}}},
      {"times by utime", python("os.utime('kept.txt', (1, 1))"), {{C::Times, kept, {}}}},
      {"an extended attribute", python("os.setxattr('kept.txt', 'user.k', b'v')"), {{C::Attributes, kept, {}}}},
      {"an attribute by descriptor", python("os.removexattr(os.open('kept.txt', os.O_RDONLY), 'user.k')"),
       {{C::Attributes, kept, {}}}},
      // Calls newer than many a kernel's headers: inode flags by name
      // (file_setattr, nodump and noatime), the generation by descriptor.
      {"inode flags by file_setattr",
       python("import ctypes, struct\n  libc = ctypes.CDLL(None, use_errno=True)\n"
              "  if libc.syscall(469, -100, b'kept.txt', struct.pack('QIIII', 0xC0, 0, 0, 0, 0), 24, 0) != 0:\n"
              "    print(os.strerror(ctypes.get_errno()))"),
       {{C::Attributes, kept, {}}}},
      {"the generation by ioctl",
       python("import fcntl, struct\n  fcntl.ioctl(os.open('kept.txt', os.O_RDONLY), 0x40087602, struct.pack('q', 12345))"),
       {{C::Attributes, kept, {}}}},
      {"the mode of a file that is not there", "chmod 600 missing.txt", {}},
      {"the mode of a pipe", python("os.fchmod(os.pipe()[0], 0o600)"), {}},
      {"the mode of a file in the private folder", "echo x > \"$TMPDIR/a\" && chmod 600 \"$TMPDIR/a\"", {}, true},
      {"a hard link to it in a folder outside", "ln kept.txt folder/hard", {{C::HardLink, kept, o / "folder" / "hard"}}},
      {"a symbolic link to a folder outside", "ln -s " + (o / "folder").string() + " link && echo x > link/f",
       {{C::Symlink, o / "folder", o / "link"}}},
      {"a rename over a file", "mv kept.txt other.txt", {{C::Write, kept, {}}, {C::Replace, o / "other.txt", kept}}},
      {"a new file renamed over it", python("import tempfile\n  fd, p = tempfile.mkstemp(dir='.')\n"
                                            "  os.write(fd, b'x')\n  print(p)\n  os.replace(p, 'kept.txt')"),
       {{C::Write, o / "@made", {}}, {C::Replace, kept, o / "@made"}}},
      // Its mode is the one asked for, under the process's own mask only,
      // and one made read-only (as git and install make theirs) is still
      // written through the descriptor that made it.
      {"a new file made read-only, renamed over it",
       "umask 0; " + python("fd = os.open('rw.tmp', os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666)\n"
                            "  assert os.fstat(fd).st_mode & 0o777 == 0o666\n  os.unlink('rw.tmp')\n"
                            "  fd = os.open('ro.tmp', os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o444)\n"
                            "  os.write(fd, b'x')\n  assert os.fstat(fd).st_mode & 0o777 == 0o444\n"
                            "  os.replace('ro.tmp', 'kept.txt')"),
       {{C::Write, o / "rw.tmp", {}}, {C::Write, o / "ro.tmp", {}}, {C::Replace, kept, o / "ro.tmp"}}},
      // A process with no room for another descriptor fails its open on
      // its own (EMFILE, nothing refused), and its next new file still
      // gets a stand-in.
      {"a new file opened with the descriptor table full, then one with room",
       python("import errno, resource\n  limits = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
              "  free = os.open('/dev/null', os.O_RDONLY)\n  os.close(free)\n"
              "  resource.setrlimit(resource.RLIMIT_NOFILE, (free, limits[1]))\n"
              "  try: os.open('full.tmp', os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)\n"
              "  except OSError as e: assert e.errno == errno.EMFILE, e\n"
              "  resource.setrlimit(resource.RLIMIT_NOFILE, limits)\n"
              "  fd = os.open('room.tmp', os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)\n"
              "  os.replace('room.tmp', 'kept.txt')"),
       {{C::Write, o / "room.tmp", {}}, {C::Replace, kept, o / "room.tmp"}}},
      // Opened again through its descriptor's link, it is the same new file.
      {"a new file written again through its descriptor, renamed over it",
       python("import tempfile\n  fd, p = tempfile.mkstemp(dir='.')\n  print(p)\n"
              "  with open(f'/proc/self/fd/{fd}', 'a') as again: again.write('x')\n"
              "  with open(f'/dev/fd/{fd}', 'a') as again: again.write('y')\n"
              "  assert os.pread(fd, 9, 0) == b'xy'\n  os.replace(p, 'kept.txt')"),
       {{C::Write, o / "@made", {}}, {C::Replace, kept, o / "@made"}}},
      {"sed -i", "sed -i s/kept/changed/ kept.txt", {{C::Write, o / "@sed", {}}, {C::Replace, kept, o / "@sed"}}},
      {"a nameless file in the private folder, linked outside", python(in_private + link_final),
       {{C::Write, o / "final.txt", {}}}},
      {"a nameless file outside, linked outside", python(here + link_final), {{C::Write, o / "final.txt", {}}}},
      // A name the sandbox would let it have: the folder it was made in.
      {"a nameless file outside, linked into the private folder",
       python(here + "\n  os.link(f'/proc/self/fd/{fd}', os.environ['TMPDIR'] + '/final.txt', "
                     "src_dir_fd=os.open('.', os.O_RDONLY))"),
       {{C::Write, o, {}}}},
  };
  for (const auto& c : cases) {
    const Run r = run(c.script);
    EXPECT_TRUE(r.record.watched) << c.what;
    EXPECT_FALSE(r.record.unnamed_write) << c.what;
    EXPECT_EQ(r.record.private_changes, c.private_changes) << c.what;
    std::vector<SandboxRefused> expected = c.refused;
    // A temporary file's random name: the one the program printed, or sed's.
    for (SandboxRefused& e : expected) {
      for (fs::path* p : {&e.file, &e.via}) {
        if (*p == o / "@made") *p = o / fs::path(r.captured.out.substr(0, r.captured.out.find('\n'))).filename();
        if (*p == o / "@sed" && !r.record.refused.empty()) {
          const std::string name = r.record.refused.front().file.filename().string();
          EXPECT_TRUE(name.starts_with("sed")) << name;
          *p = o / name;
        }
      }
    }
    EXPECT_EQ(r.record.refused, expected) << c.what << ": " << r.captured.out << r.captured.err;
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0) << c.what;
    EXPECT_EQ(testkit::slurp(kept), "kept\n") << c.what;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.what;
    EXPECT_EQ(after.st_nlink, 1u) << c.what;
    EXPECT_EQ(testkit::inode_flags(kept), flags_before) << c.what;
    for (const char* made : {"link", "final.txt", "folder/hard", "folder/f"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(o / made))) << c.what << ": " << made;
    }
    EXPECT_EQ(testkit::slurp(o / "other.txt"), "other\n") << c.what;
  }
  // No temporary file was left outside either.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(o)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "kept.txt", "other.txt"}));
}

// A refused change whose file the watch cannot make out (a path relative to
// a folder that is gone) is noted as exactly that, with no file.
TEST_F(SandboxWatchRun, AChangeItCannotNameIsNotedAsOne) {
  const Run r = run("mkdir \"$TMPDIR/d\" && cd \"$TMPDIR/d\" && rmdir \"$TMPDIR/d\" && "
                    "echo x > \"../../$(basename \"$(dirname \"" + outside.string() + "\")\")/outside/new.txt\"");
  EXPECT_NE(r.captured.exit_code, 0);
  EXPECT_TRUE(r.record.unnamed_write) << r.captured.err;
  EXPECT_TRUE(r.record.refused.empty());
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
}

// A new file made whole that the command keeps (mktemp) was only stood in
// for: the record says so, so that a command that then ends well is still
// asked about; one it removed again, or never named (O_TMPFILE), is not.
TEST_F(SandboxWatchRun, ANewFileTheCommandKeepsInAStandInIsNoted) {
  const Run kept = run("mktemp ./made.XXXXXX");
  EXPECT_EQ(kept.captured.exit_code, 0) << kept.captured.err;
  const fs::path made = fs::path(kept.captured.out.substr(0, kept.captured.out.find('\n')));
  EXPECT_EQ(kept.record.refused, wrote({outside / made.filename()}));
  EXPECT_TRUE(kept.record.kept_stand_in);
  EXPECT_FALSE(fs::exists(outside / made.filename()));

  // The stand-in is the file the process made, by its descriptor and by its
  // name: written, its mode set, opened again, not made twice, removed.
  const Run removed = run(python("import tempfile\n  fd, p = tempfile.mkstemp(dir='.')\n  os.write(fd, b'x')\n"
                                 "  os.fchmod(fd, 0o644)\n  os.chmod(p, 0o644)\n"
                                 "  with open(p, 'a') as again: again.write('y')\n"
                                 "  print(os.read(os.open(f'/proc/self/fd/{fd}', os.O_RDONLY), 9))\n"
                                 "  try: os.open(p, os.O_CREAT | os.O_EXCL | os.O_WRONLY)\n"
                                 "  except FileExistsError: print('made once')\n"
                                 "  os.unlink(p)"));
  EXPECT_EQ(removed.captured.exit_code, 0) << removed.captured.err;
  EXPECT_NE(removed.captured.out.find("b'xy'\nmade once"), std::string::npos) << removed.captured.out;
  EXPECT_EQ(removed.record.refused.size(), 1u);
  EXPECT_FALSE(removed.record.kept_stand_in);

  const Run nameless = run(python("fd = os.open('.', os.O_TMPFILE | os.O_WRONLY, 0o600)\n  os.write(fd, b'x')"));
  EXPECT_EQ(nameless.captured.exit_code, 0) << nameless.captured.err;
  EXPECT_EQ(nameless.record.refused, std::vector<SandboxRefused>{});
  EXPECT_FALSE(nameless.record.kept_stand_in);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(outside)) left.push_back(e.path().filename());
  EXPECT_EQ(left.size(), 2u);  // folder, kept.txt
}

// Python's multiprocessing makes its locks in shared memory, which the
// sandbox refuses like any folder outside its own: the record names where.
TEST_F(SandboxWatchRun, RecordsALockPythonMakesInSharedMemory) {
  if (::access("/dev/shm", W_OK | X_OK) != 0) GTEST_SKIP() << "no shared memory folder here";
  const Run r = run("python3 -c 'import multiprocessing; multiprocessing.Lock()'");
  EXPECT_NE(r.captured.exit_code, 0) << r.captured.err;
  ASSERT_FALSE(r.record.refused.empty()) << r.captured.err;
  for (const SandboxRefused& made : r.record.refused) {
    EXPECT_EQ(made.change, SandboxChange::Write);
    EXPECT_EQ(made.file.parent_path(), "/dev/shm");
    EXPECT_TRUE(made.file.filename().string().starts_with("sem.")) << made.file;
  }
  EXPECT_FALSE(r.record.unnamed_write);
  // sem_open makes the semaphore under a name of its own and links it to its
  // final one, which is named too; its own name it removes again.
  EXPECT_FALSE(r.record.kept_stand_in);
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
  EXPECT_EQ(r.record.refused, wrote(named)) << r.captured.err;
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
  EXPECT_EQ(record.refused, wrote({home.root() / "one"}));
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
