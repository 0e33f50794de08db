#include "platform/child_guard.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/proc_stat.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

// One message to the watcher: a fixed record, well under the size a socket
// delivers whole. A session's record brings a copy of its terminal's master
// along, when the session has one.
struct Record {
  std::int32_t op = 0;
  std::int32_t pid = 0;
  std::uint64_t start = 0;
};
constexpr std::int32_t kAddSession = 1;
constexpr std::int32_t kRemoveSession = 2;
constexpr std::int32_t kTrack = 3;  // a process (number, start time) that ends with us

// ---------------------------------------------------------------- the watcher
//
// The watcher is a fork of a process with many threads: another thread may
// have held the allocator's lock (or any other) at the fork, so it allocates
// nothing and calls no library function that might; it talks to the kernel
// through syscall() alone, and keeps its tables in static storage.

constexpr int kMaxSessions = 4096;
struct Session {
  pid_t leader;
  std::uint64_t start;
  int master;  // our copy of the terminal's master, -1 when none came
};

constexpr int kMaxTracked = 16384;
struct TrackedProc {
  pid_t pid;
  std::uint64_t start;
};

// One process of the table the watcher reads from /proc.
constexpr int kMaxProcs = 65536;
constexpr int kSlots = 1 << 17;  // open addressing by pid, at most half full
struct ProcEntry {
  pid_t pid;
  pid_t ppid;
  pid_t session;
  std::uint64_t start;
  char state;
  bool kernel;
  bool target;
};

long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  return ::syscall(number, a, b, c, d, e);
}

void sleep_ms(long ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  sys(SYS_nanosleep, reinterpret_cast<long>(&ts), 0);
}

// "/proc/<pid>/<leaf>" into `out` (64 bytes are plenty).
void proc_path(char* out, pid_t pid, const char* leaf) {
  char digits[16];
  int n = 0;
  auto v = static_cast<unsigned long>(pid);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 15);
  char* p = out;
  for (const char* s = "/proc/"; *s;) *p++ = *s++;
  while (n) *p++ = digits[--n];
  *p++ = '/';
  for (const char* s = leaf; *s;) *p++ = *s++;
  *p = '\0';
}

int open_proc(pid_t pid, const char* leaf) {
  char path[64];
  proc_path(path, pid, leaf);
  return static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_RDONLY | O_CLOEXEC));
}

bool read_stat_raw(pid_t pid, ProcStatFields& out) {
  int fd = open_proc(pid, "stat");
  if (fd < 0) return false;
  char buf[1024];
  long n = sys(SYS_read, fd, reinterpret_cast<long>(buf), sizeof buf);
  sys(SYS_close, fd);
  return n > 0 && parse_proc_stat(buf, static_cast<std::size_t>(n), out);
}

// Whether the NUL-separated environment behind `fd` holds the entry `mark`;
// `bytes` gets how much was read.
bool environ_has(int fd, const char* mark, std::size_t mark_len, long& bytes) {
  char buf[4096];
  std::size_t pos = 0;
  bool same = true;
  bytes = 0;
  for (;;) {
    long n = sys(SYS_read, fd, reinterpret_cast<long>(buf), sizeof buf);
    if (n <= 0) return bytes > 0 && same && pos == mark_len;  // an entry without its final NUL
    bytes += n;
    for (long i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\0') {
        if (same && pos == mark_len) return true;
        pos = 0;
        same = true;
      } else if (same && pos < mark_len && mark[pos] == c) {
        ++pos;
      } else {
        same = false;
      }
    }
  }
}

// The start of /proc/<pid>/<leaf>, up to `cap` bytes: how many, or -1.
long read_proc_head(pid_t pid, const char* leaf, char* buf, long cap) {
  int fd = open_proc(pid, leaf);
  if (fd < 0) return -1;
  const long n = sys(SYS_read, fd, reinterpret_cast<long>(buf), cap);
  sys(SYS_close, fd);
  return n;
}

enum class MarkSeen { No, Yes, Unsettled };

// Whether a running process carries the mark. An environment read that meets
// an exec gives no bytes at all (the file opened on the old memory, or the new
// one not laid out yet), which looks like a cleared one: an empty read counts
// only when the command line, read before and after it, is there and the same.
MarkSeen carries_mark(pid_t pid, const char* mark, std::size_t mark_len) {
  char before[512];
  char after[512];
  const long before_n = read_proc_head(pid, "cmdline", before, sizeof before);
  int env = open_proc(pid, "environ");
  if (env < 0) return MarkSeen::No;  // gone, or not ours to read
  long bytes = 0;
  const bool hit = environ_has(env, mark, mark_len, bytes);
  sys(SYS_close, env);
  if (hit) return MarkSeen::Yes;
  if (bytes > 0) return MarkSeen::No;
  const long after_n = read_proc_head(pid, "cmdline", after, sizeof after);
  bool same = before_n > 0 && after_n == before_n;
  for (long i = 0; same && i < before_n; ++i) same = before[i] == after[i];
  return same ? MarkSeen::No : MarkSeen::Unsettled;
}

// `sig` to the process that `p` describes, and to no other: the pidfd pins
// the process, and its start time shows that it is still the one read.
bool signal_proc(const ProcEntry& p, int sig) {
  int pidfd = static_cast<int>(sys(SYS_pidfd_open, p.pid, 0));
  ProcStatFields now;
  bool sent = false;
  if (read_stat_raw(p.pid, now) && now.start_time == p.start) {
    sent = pidfd >= 0 ? sys(SYS_pidfd_send_signal, pidfd, sig, 0, 0) == 0 : sys(SYS_kill, p.pid, sig) == 0;
  }
  if (pidfd >= 0) sys(SYS_close, pidfd);
  return sent;
}

struct WatcherTable {
  ProcEntry procs[kMaxProcs];
  int count;
  int slots[kSlots];  // index + 1; 0 is empty
  Session sessions[kMaxSessions];
  bool ours[kMaxSessions];  // the session still is the one registered
  int session_count;
  TrackedProc tracked[kMaxTracked];
  int tracked_count;
};
WatcherTable g_watcher;  // the watcher's alone (this process never touches it)

ProcEntry* find_proc(pid_t pid) {
  WatcherTable& t = g_watcher;
  for (unsigned i = static_cast<unsigned>(pid) * 2654435761u % kSlots;; i = (i + 1) % kSlots) {
    if (t.slots[i] == 0) return nullptr;
    ProcEntry& p = t.procs[t.slots[i] - 1];
    if (p.pid == pid) return &p;
  }
}

// Every process on the machine but the watcher: number, parent, session,
// start time, state.
void scan_procs() {
  WatcherTable& t = g_watcher;
  t.count = 0;
  for (int& s : t.slots) s = 0;
  const pid_t self = static_cast<pid_t>(sys(SYS_getpid));
  int proc = static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc"),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc < 0) return;
  alignas(8) char entries[8192];
  for (;;) {
    long got = sys(SYS_getdents64, proc, reinterpret_cast<long>(entries), sizeof entries);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      auto* reclen = reinterpret_cast<unsigned short*>(entries + off + 16);
      const char* name = entries + off + 19;
      off += *reclen;
      pid_t pid = 0;
      bool numeric = *name != '\0';
      for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9') {
          numeric = false;
          break;
        }
        pid = pid * 10 + (*c - '0');
      }
      ProcStatFields stat;
      if (!numeric || pid <= 1 || pid == self || t.count == kMaxProcs || !read_stat_raw(pid, stat)) continue;
      t.procs[t.count] = ProcEntry{pid, stat.ppid, stat.session, stat.start_time, stat.state, is_kernel_thread(stat), false};
      unsigned i = static_cast<unsigned>(pid) * 2654435761u % kSlots;
      while (t.slots[i] != 0) i = (i + 1) % kSlots;
      t.slots[i] = ++t.count;
    }
  }
  sys(SYS_close, proc);
}

// Whether a registered session still is the one that was registered: its
// leader runs with the recorded start, or the leader is gone (a session's
// number is not given to a new process while any member keeps it).
void check_sessions() {
  WatcherTable& t = g_watcher;
  for (int i = 0; i < t.session_count; ++i) {
    ProcStatFields leader;
    t.ours[i] = !read_stat_raw(t.sessions[i].leader, leader) || leader.start_time == t.sessions[i].start;
  }
}

bool state_ended(char state) { return state == 'Z' || state == 'X'; }

// Marks in the last scan what ends with us: the tracked processes, the marked
// ones, and every descendant of any of them.
// Returns how many there are; `unsettled` gets how many others were in an
// exec, their mark not readable (a later scan reads it).
int mark_targets(const char* mark, std::size_t mark_len, int& unsettled) {
  unsettled = 0;
  WatcherTable& t = g_watcher;
  for (int i = 0; i < t.tracked_count; ++i) {
    if (ProcEntry* p = find_proc(t.tracked[i].pid); p && p->start == t.tracked[i].start) p->target = true;
  }
  for (int i = 0; i < t.count; ++i) {
    ProcEntry& p = t.procs[i];
    if (p.target || p.kernel || state_ended(p.state)) continue;
    const MarkSeen seen = carries_mark(p.pid, mark, mark_len);
    p.target = seen == MarkSeen::Yes;
    unsettled += seen == MarkSeen::Unsettled ? 1 : 0;
  }
  // Parent links, as deep as they go: a pass reaches one generation further.
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < t.count; ++i) {
      ProcEntry& p = t.procs[i];
      if (p.target) continue;
      if (const ProcEntry* parent = find_proc(p.ppid); parent && parent->target) p.target = grew = true;
    }
  }
  int n = 0;
  for (int i = 0; i < t.count; ++i) n += t.procs[i].target ? 1 : 0;
  return n;
}

// Whether the process still is the one read (number and start) and has not ended.
bool still_runs(pid_t pid, std::uint64_t start) {
  ProcStatFields now;
  return read_stat_raw(pid, now) && now.start_time == start && !state_ended(now.state);
}

// The controlling terminal of a process (field 7 of its stat line), 0 when it
// has none or cannot be read.
long terminal_of(pid_t pid) {
  char buf[1024];
  const long n = read_proc_head(pid, "stat", buf, sizeof buf);
  if (n <= 0) return 0;
  long close = n;
  while (close > 0 && buf[close - 1] != ')') --close;
  if (close == 0) return 0;
  // After ")": state, ppid, pgrp, session, tty_nr.
  long i = close;
  for (int field = 0; field < 5; ++field) {
    while (i < n && buf[i] == ' ') ++i;
    if (field == 4) break;
    while (i < n && buf[i] != ' ') ++i;
  }
  long tty = 0;
  bool negative = i < n && buf[i] == '-';
  if (negative) ++i;
  while (i < n && buf[i] >= '0' && buf[i] <= '9') tty = tty * 10 + (buf[i++] - '0');
  return negative ? -tty : tty;
}

// How long a hung-up session leader has to end before it is killed.
constexpr long kHangupGraceMs = 3000;

// The registered terminal sessions end as a terminal emulator's do when the
// window closes: the leader gets SIGHUP and SIGCONT while its terminal is
// still open (our copy of the master keeps it so; a session that came without
// one got them from the kernel when our end closed the master, and has no
// terminal any more unless the master is held open elsewhere). The shell
// hangs up its jobs; a leader still there after the grace period is killed.
// Then the masters close. Nothing else in the session is touched: what
// ignores the hang-up or left the session lives on.
//
// Why the copy: a shell whose terminal closes under it can read the end of
// its input before the hang-up reaches it, and then leaves as on an end of
// input, without hanging up its jobs.
void hang_up_sessions() {
  WatcherTable& t = g_watcher;
  check_sessions();
  bool any = false;
  for (int i = 0; i < t.session_count; ++i) {
    const Session& s = t.sessions[i];
    if (!t.ours[i] || !still_runs(s.leader, s.start)) {
      t.ours[i] = false;
      continue;
    }
    any = true;
    if (terminal_of(s.leader) != 0) {
      const ProcEntry leader{s.leader, 0, 0, s.start, 'S', false, false};
      signal_proc(leader, SIGHUP);
      signal_proc(leader, SIGCONT);
    }
  }
  for (long waited = 0; any && waited < kHangupGraceMs; waited += 20) {
    sleep_ms(20);
    any = false;
    for (int i = 0; i < t.session_count; ++i) {
      if (t.ours[i] && still_runs(t.sessions[i].leader, t.sessions[i].start)) any = true;
    }
  }
  for (int i = 0; any && i < t.session_count; ++i) {
    const Session& s = t.sessions[i];
    if (t.ours[i] && still_runs(s.leader, s.start)) {
      signal_proc(ProcEntry{s.leader, 0, 0, s.start, 'S', false, false}, SIGKILL);
    }
  }
  for (int i = 0; i < t.session_count; ++i) {
    if (t.sessions[i].master >= 0) sys(SYS_close, t.sessions[i].master);
    t.sessions[i].master = -1;
  }
}

// What ends with us once we are gone, in two steps: every target is stopped,
// again and again until a look finds none running and no new one (a stopped
// process forks no more, so the trees hold still and nothing is reparented
// away from them); then KILL to all, and to what still turns up. Then the
// terminal sessions are hung up.
void end_what_ends_with_us(const char* mark, std::size_t mark_len) {
  WatcherTable& t = g_watcher;
  int before = -1;
  for (int pass = 0; pass < 100; ++pass) {
    scan_procs();
    int unsettled = 0;
    const int targets = mark_targets(mark, mark_len, unsettled);
    bool running = false;
    for (int i = 0; i < t.count; ++i) {
      const ProcEntry& p = t.procs[i];
      if (!p.target || state_ended(p.state) || p.state == 'T' || p.state == 't') continue;
      running = true;
      signal_proc(p, SIGSTOP);
    }
    if (!running && unsettled == 0 && targets == before) break;
    before = targets;
    sleep_ms(5);
  }
  int unsettled = 0;
  for (int pass = 0; pass < 20; ++pass) {
    if (pass > 0) {
      sleep_ms(50);  // what a process started while it was being ended
      scan_procs();
      mark_targets(mark, mark_len, unsettled);
    }
    int signalled = 0;
    for (int i = 0; i < t.count; ++i) {
      const ProcEntry& p = t.procs[i];
      if (p.target && !state_ended(p.state) && signal_proc(p, SIGKILL)) ++signalled;
    }
    if (signalled == 0 && unsettled == 0) break;
  }
  hang_up_sessions();
}

// Keeps the tracked table to what still runs once it is full.
void drop_ended_tracked() {
  WatcherTable& t = g_watcher;
  for (int i = 0; i < t.tracked_count;) {
    ProcStatFields stat;
    if (read_stat_raw(t.tracked[i].pid, stat) && stat.start_time == t.tracked[i].start && !state_ended(stat.state)) {
      ++i;
    } else {
      t.tracked[i] = t.tracked[--t.tracked_count];
    }
  }
}

[[noreturn]] void run_watcher(int fd, const char* mark, std::size_t mark_len) {
  sys(SYS_setsid);  // not in our process group: what ends the group must not end the watcher first
  sys(SYS_prctl, PR_SET_NAME, reinterpret_cast<long>("kavio-guard"));
  // The kernel's sigaction: handler, flags, restorer, mask.
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } ignore{reinterpret_cast<void*>(SIG_IGN), 0, nullptr, 0};
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&ignore), 0, sizeof(unsigned long));
  }
  // Nothing of ours stays open here but the socket: a copy of a terminal's
  // master or of a pipe's write end would keep them from ending.
  if (fd > 0) sys(SYS_close_range, 0, fd - 1, 0);
  sys(SYS_close_range, fd + 1, ~0U, 0);

  WatcherTable& t = g_watcher;
  Record rec;
  std::size_t have = 0;
  int came = -1;  // the descriptor that came with the record being read
  for (;;) {
    ReceivedMessage got = receive_with_descriptor(fd, reinterpret_cast<char*>(&rec) + have, sizeof rec - have);
    if (got.size <= 0) break;  // the other end is gone: so is the process that held it
    if (got.fd) {
      if (came >= 0) sys(SYS_close, came);  // one per record: an extra one is not kept
      came = got.fd.release();
    }
    have += static_cast<std::size_t>(got.size);
    if (have < sizeof rec) continue;
    have = 0;
    const int master = came;
    came = -1;
    if (rec.op == kAddSession && t.session_count < kMaxSessions) {
      t.sessions[t.session_count++] = Session{rec.pid, rec.start, master};
      continue;
    }
    if (master >= 0) sys(SYS_close, master);
    if (rec.op == kRemoveSession) {
      for (int i = 0; i < t.session_count; ++i) {
        if (t.sessions[i].leader == rec.pid) {
          if (t.sessions[i].master >= 0) sys(SYS_close, t.sessions[i].master);
          t.sessions[i] = t.sessions[--t.session_count];
          break;
        }
      }
    } else if (rec.op == kTrack) {
      if (t.tracked_count == kMaxTracked) drop_ended_tracked();
      if (t.tracked_count < kMaxTracked) t.tracked[t.tracked_count++] = TrackedProc{rec.pid, rec.start};
    }
  }
  end_what_ends_with_us(mark, mark_len);
  sys(SYS_exit_group, 0);
  __builtin_unreachable();
}

// ---------------------------------------------------------------- the keeper
//
// A free child's keeper is a fork of this process too, so it lives by the
// watcher's rules: no allocation, no library call that might take a lock,
// syscall() alone. Its signals stay blocked as they were across the fork:
// nothing but SIGKILL and SIGSTOP reaches it, so a signal meant for the
// program's group or our terminal leaves it guarding its tree.

// The first message on the keeper's socket: the program's number, its pidfd
// riding along.
struct KeptHello {
  std::int32_t pid;
};

[[noreturn]] void run_keeper(int sock, int report, KeptExec exec, const void* plan) {
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);
  // Children are waited for here: their end must not be discarded.
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } dfl{reinterpret_cast<void*>(SIG_DFL), 0, nullptr, 0};
  sys(SYS_rt_sigaction, SIGCHLD, reinterpret_cast<long>(&dfl), 0, sizeof(unsigned long));
  // A fork without the C library's fork handlers (this process has a single
  // thread, and the program's side makes only raw calls before its exec).
  const long program = sys(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (program == 0) {
    int err = exec(plan);
    sys(SYS_write, report, reinterpret_cast<long>(&err), sizeof err);
    sys(SYS_exit_group, 127);
  }
  if (program < 0) {
    int err = errno;
    sys(SYS_write, report, reinterpret_cast<long>(&err), sizeof err);
    sys(SYS_exit_group, 127);
  }
  sys(SYS_prctl, PR_SET_NAME, reinterpret_cast<long>("kavio-keeper"));
  // Nothing of ours stays open here but the socket: a copy of a terminal's
  // master, a pipe's write end or the watcher's socket would keep them from
  // ending. The program holds the report pipe until its exec.
  if (sock > 0) sys(SYS_close_range, 0, sock - 1, 0);
  sys(SYS_close_range, sock + 1, ~0U, 0);

  const int pidfd = static_cast<int>(sys(SYS_pidfd_open, program, 0));
  const KeptHello hello{static_cast<std::int32_t>(program)};
  send_with_descriptor(sock, &hello, sizeof hello, pidfd);
  if (pidfd >= 0) sys(SYS_close, pidfd);

  // The program's status to its owner; the tree's orphans (ours, as a
  // subreaper) reaped as they end; gone once nothing is left.
  for (;;) {
    int status = 0;
    const long r = sys(SYS_wait4, -1, reinterpret_cast<long>(&status), 0, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == program) {
      ::syscall(SYS_sendto, sock, &status, sizeof status, MSG_NOSIGNAL, nullptr, 0);
      sys(SYS_close, sock);
    }
  }
  sys(SYS_exit_group, 0);
  __builtin_unreachable();
}

// ---------------------------------------------------------------- this side

// This process's word: in our mark, and in the free children's variable.
const std::string& own_word() {
  static const std::string* word = [] {
    std::random_device rd;
    return new std::string(fmt::format("{}-{:08x}{:08x}", ::getpid(), rd(), rd()));
  }();
  return *word;
}

struct Guard {
  std::mutex mutex;
  bool tried = false;
  int socket = -1;
  pid_t pid = 0;
  std::string mark;
};

Guard& guard() {
  static auto* g = new Guard;  // never destroyed: children may be started while the process exits
  return *g;
}

// What the walker knows of our tree. Locked after the guard's mutex, never
// before it.
enum class ChildKin : unsigned char { Ends, Free, Library };
struct SeenChild {
  std::uint64_t start;
  ChildKin kin;
  bool adopted;        // an orphan that became our child: ours to reap
  bool again = false;  // sorted without a word from its environment: sorted again at the next look
};
struct ChildTree {
  std::mutex mutex;
  std::unordered_map<pid_t, bool> own;  // our own children: whether each ends with us
  int starting = 0;                     // own children being started
  std::unordered_map<pid_t, SeenChild> seen;  // our children and the trees that end with us
  std::string mark;                     // our mark, once the watcher runs
};

ChildTree& child_tree() {
  static auto* t = new ChildTree;
  return *t;
}

std::atomic<pid_t> g_watcher_pid{0};

void walk_tree_in_background();

// With the guard's mutex held.
bool start_watcher(Guard& g) {
  if (g.tried) return g.socket >= 0;
  g.tried = true;
  g.mark = fmt::format("{}={}", kChildGuardVariable, own_word());
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  if (pid == 0) run_watcher(pair[0], g.mark.c_str(), g.mark.size());
  ::close(pair[0]);
  g.socket = pair[1];
  g.pid = pid;
  g_watcher_pid.store(pid);
  {
    std::lock_guard lock(child_tree().mutex);
    child_tree().mark = g.mark;
  }
  // From now on an orphan of our trees becomes our child, not init's.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  walk_tree_in_background();
  return true;
}

// `fd` (when >= 0) rides along with the record's first byte: the watcher gets a copy.
void tell(std::int32_t op, pid_t pid, std::uint64_t start, int fd = -1) {
  Record rec;
  rec.op = op;
  rec.pid = pid;
  rec.start = start;
  Guard& g = guard();
  std::lock_guard lock(g.mutex);
  if (!start_watcher(g)) return;
  const char* p = reinterpret_cast<const char*>(&rec);
  std::size_t left = sizeof rec;
  while (left > 0) {
    const long n = send_some_with_descriptor(g.socket, p, left, fd);
    if (n > 0) fd = -1;  // it went with the first bytes
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the watcher is gone; nothing more to tell it
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A small file of /proc, whole (at most `limit` bytes); empty when unreadable.
std::string read_proc_text(const std::string& path, std::size_t limit = 1 << 20) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  if (!fd) return out;
  char buf[4096];
  while (out.size() < limit) {
    auto got = read_some(fd.get(), buf, sizeof buf);
    if (!got || *got == 0) break;
    out.append(buf, *got);
  }
  return out;
}

std::optional<ProcStatFields> proc_stat_of(const std::string& dir) {
  const std::string text = read_proc_text(dir + "/stat", 4096);
  ProcStatFields fields;
  if (text.empty() || !parse_proc_stat(text.data(), text.size(), fields)) return std::nullopt;
  return fields;
}

std::string proc_dir_of(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The children of every thread of the process behind `dir`.
std::vector<pid_t> proc_children_of(const std::string& dir) {
  std::vector<pid_t> out;
  const std::string tasks = dir + "/task";
  UniqueFd fd(::open(tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return out;
  alignas(8) char entries[4096];
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd.get(), entries, sizeof entries);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      auto* reclen = reinterpret_cast<unsigned short*>(entries + off + 16);
      const char* name = entries + off + 19;
      off += *reclen;
      if (*name < '0' || *name > '9') continue;
      const std::string list = read_proc_text(tasks + "/" + name + "/children");
      for (std::size_t i = 0; i < list.size();) {
        std::size_t end = list.find(' ', i);
        if (end == std::string::npos) end = list.size();
        if (end > i) out.push_back(static_cast<pid_t>(std::stol(list.substr(i, end - i))));
        i = end + 1;
      }
    }
  }
  return out;
}

// The environment of a running process, read while no exec is under way, or
// nothing when that could not be done in a few milliseconds. An exec replaces
// the memory the file is read from: a read that meets one (the file opened on
// the old memory, or the new one not laid out yet) gives no bytes at all,
// which looks like a cleared environment. So an empty read counts only when
// the command line, read before and after it, is there and the same.
std::optional<std::string> settled_environment(const std::string& dir) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt > 0) ::usleep(1000);
    const std::string before = read_proc_text(dir + "/cmdline");
    std::string env = read_proc_text(dir + "/environ");
    if (!env.empty()) return env;
    if (!before.empty() && read_proc_text(dir + "/cmdline") == before) return env;
  }
  return std::nullopt;
}

// Whether any of the `sep`-separated parts of `text` satisfies `hit`.
template <class Hit>
bool any_part(std::string_view text, char sep, Hit&& hit) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = text.find(sep, i);
    if (end == std::string_view::npos) end = text.size();
    if (hit(text.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

// Whether the NUL-separated environment `env` holds `entry`.
bool env_has_entry(std::string_view env, std::string_view entry) {
  return any_part(env, '\0', [&](std::string_view e) { return e == entry; });
}
bool word_list_holds(std::string_view words, std::string_view word) {
  return any_part(words, ' ', [&](std::string_view w) { return w == word; });
}
// Whether `env` holds an entry of kChildFreeVariable that names `word`.
bool env_frees(std::string_view env, std::string_view word) {
  const std::string prefix = std::string(kChildFreeVariable) + "=";
  return any_part(env, '\0', [&](std::string_view e) {
    return e.starts_with(prefix) && word_list_holds(e.substr(prefix.size()), word);
  });
}

// One look at our tree. Our children are sorted once each: our own (their
// owners say how they end), orphans that became ours (by their mark, by our
// word, else ending with us when they left our group or session), and a
// library's. Below a child that ends with us, everything ends with us. New
// members of those trees go into `to_tell`; orphans that ended are reaped.
// Returns whether any tree that ends with us still runs.
bool walk_tree(std::vector<TrackedProc>& to_tell) {
  ChildTree& t = child_tree();
  std::lock_guard lock(t.mutex);
  if (t.mark.empty()) return false;
  const pid_t watcher = g_watcher_pid.load();
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  std::unordered_set<pid_t> visited;
  std::vector<pid_t> ending;
  for (pid_t c : proc_children_of("/proc/self")) {
    if (c == watcher || !visited.insert(c).second) continue;
    const auto stat = proc_stat_of(proc_dir_of(c));
    if (!stat) continue;
    auto own = t.own.find(c);
    auto it = t.seen.find(c);
    if (own != t.own.end()) {
      it = t.seen.insert_or_assign(c, SeenChild{stat->start_time, own->second ? ChildKin::Ends : ChildKin::Free, false}).first;
    } else if (it == t.seen.end() || it->second.start != stat->start_time || it->second.again) {
      // A zombie's environment reads empty: only its group and session speak.
      const auto env = stat->state == 'Z' ? std::optional<std::string>("") : settled_environment(proc_dir_of(c));
      // The group and session as they are now that the environment is read:
      // one that left them and then cleared its environment is seen to have left.
      const auto now_stat = stat->state == 'Z' ? stat : proc_stat_of(proc_dir_of(c));
      const bool left = now_stat && now_stat->start_time == stat->start_time &&
                        (now_stat->pgrp != group || now_stat->session != session);
      SeenChild now{stat->start_time, ChildKin::Library, false};
      if (env && env_has_entry(*env, t.mark)) {
        now = {stat->start_time, ChildKin::Ends, true};
      } else if (env && env_frees(*env, own_word())) {
        now = {stat->start_time, ChildKin::Free, true};
      } else if (left) {
        now = {stat->start_time, ChildKin::Ends, true};
      } else {
        // Nothing in its environment says whose it is: a library's child for
        // now, and looked at again while that stays so.
        now.again = !env || (env->empty() && stat->state != 'Z');
      }
      it = t.seen.insert_or_assign(c, now).first;
      if (now.kin == ChildKin::Ends) to_tell.push_back(TrackedProc{c, now.start});
    } else if (it->second.kin == ChildKin::Ends) {
      // Seen before below a child that ends with us, and our child now: its
      // parent ended, so it is an orphan of that tree, ours to reap.
      it->second.adopted = true;
    }
    if (stat->state == 'Z') {
      // No start of our own is under way, so this is not one of ours that
      // ended before its owner learnt its number.
      int status = 0;
      if (it->second.adopted && t.starting == 0 && !t.own.contains(c) && ::waitpid(c, &status, WNOHANG) == c) {
        t.seen.erase(c);
      }
      continue;
    }
    if (it->second.kin == ChildKin::Ends) ending.push_back(c);
  }
  const bool alive = !ending.empty();
  for (std::size_t i = 0; i < ending.size(); ++i) {
    for (pid_t g : proc_children_of(proc_dir_of(ending[i]))) {
      if (!visited.insert(g).second) continue;
      const auto stat = proc_stat_of(proc_dir_of(g));
      if (!stat) continue;
      auto it = t.seen.find(g);
      if (it == t.seen.end() || it->second.start != stat->start_time) {
        t.seen.insert_or_assign(g, SeenChild{stat->start_time, ChildKin::Ends, false});
        to_tell.push_back(TrackedProc{g, stat->start_time});
      }
      if (stat->state != 'Z') ending.push_back(g);
    }
  }
  std::erase_if(t.seen, [&](const auto& entry) {
    if (visited.contains(entry.first)) return false;
    const auto stat = proc_stat_of(proc_dir_of(entry.first));
    return !stat || stat->start_time != entry.second.start;
  });
  return alive;
}

// A look tells what it found before another look can start: a member that one
// look found (and so no later look tells again) is with the watcher by the
// time any later look returns. Without this, a look that found nothing new
// could return (an owner's wait, say) while the walker thread, descheduled,
// still held the news, and a kill at that moment left the member running.
// Taken before the tree's mutex and the guard's, never after them.
bool look_at_tree() {
  static std::mutex looking;
  std::lock_guard lock(looking);
  std::vector<TrackedProc> to_tell;
  const bool alive = walk_tree(to_tell);
  for (const auto& p : to_tell) tell(kTrack, p.pid, p.start);
  return alive;
}

void walk_tree_in_background() {
  spawn_detached_thread("child-tree", [] {
    using namespace std::chrono_literals;
    // Often while a tree that ends with us runs (what it starts is told to
    // the watcher within this), seldom otherwise (orphans still get reaped).
    auto period = 200ms;
    while (sleep_unless_ending(period)) period = look_at_tree() ? 200ms : 1000ms;
  }, 256 * 1024);
}

}  // namespace

std::string child_guard_mark() {
  Guard& g = guard();
  std::lock_guard lock(g.mutex);
  return start_watcher(g) ? g.mark : std::string();
}

void mark_child_environment(std::vector<std::string>& env, bool ends_with_app) {
  if (ends_with_app) {
    // The mark is what the watcher also looks for once this process is gone;
    // one inherited from a parent of ours gives way to our own.
    if (std::string mark = child_guard_mark(); !mark.empty()) {
      const std::string prefix = std::string(kChildGuardVariable) + "=";
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
      env.push_back(std::move(mark));
    }
    return;
  }
  const std::string prefix = std::string(kChildFreeVariable) + "=";
  for (auto& e : env) {
    if (!e.starts_with(prefix)) continue;
    if (!word_list_holds(std::string_view(e).substr(prefix.size()), own_word())) {
      e += e.size() > prefix.size() ? " " + own_word() : own_word();
    }
    return;
  }
  env.push_back(prefix + own_word());
}

OwnChildStart::OwnChildStart() {
  std::lock_guard lock(child_tree().mutex);
  ++child_tree().starting;
}

OwnChildStart::~OwnChildStart() {
  if (done_) return;
  std::lock_guard lock(child_tree().mutex);
  --child_tree().starting;
}

void OwnChildStart::started(pid_t pid, bool ends_with_app) {
  if (done_) return;
  std::optional<std::uint64_t> start;
  if (ends_with_app) {
    if (auto stat = proc_stat_of(proc_dir_of(pid))) start = stat->start_time;
  }
  {
    ChildTree& t = child_tree();
    std::lock_guard lock(t.mutex);
    t.own[pid] = ends_with_app;
    --t.starting;
    done_ = true;
    if (start) t.seen.insert_or_assign(pid, SeenChild{*start, ChildKin::Ends, false});
  }
  if (start) tell(kTrack, pid, *start);
}

void own_child_reaped(pid_t pid) {
  bool ended_with_us = false;
  {
    ChildTree& t = child_tree();
    std::lock_guard lock(t.mutex);
    auto it = t.own.find(pid);
    if (it == t.own.end()) return;
    ended_with_us = it->second;
    t.own.erase(it);
    t.seen.erase(pid);
  }
  // Its orphans are our children already (the kernel moves them before the
  // parent can be reaped): sorted and told now, before its owner goes on.
  if (ended_with_us) look_at_tree();
}

std::expected<std::optional<KeptChild>, int> start_kept(KeptExec exec, const void* plan) {
  if (child_guard_mark().empty()) return std::optional<KeptChild>();  // no subreaper here: nothing to keep from
  int sock[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sock) != 0) return std::unexpected(errno);
  UniqueFd ours(sock[0]);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(sock[1]);
    return std::unexpected(e);
  }
  UniqueFd report_read(report[0]);

  OwnChildStart own;  // from before the fork: the orphan reaper never takes the keeper
  // Every signal blocked across the fork: no handler of ours runs in the
  // keeper (it keeps them blocked) or in the program before it resets them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t keeper = ::fork();
  if (keeper == 0) run_keeper(sock[1], report[1], exec, plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(sock[1]);
  ::close(report[1]);
  if (keeper < 0) return std::unexpected(fork_error);
  own.started(keeper, false);

  // Collects a keeper whose program never ran: it ends at once.
  auto failed = [&](int err) -> std::expected<std::optional<KeptChild>, int> {
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    own_child_reaped(keeper);
    return std::unexpected(err);
  };

  KeptChild kept;
  kept.keeper = keeper;
  KeptHello hello{-1};
  ReceivedMessage got = receive_with_descriptor(ours.get(), &hello, sizeof hello);
  if (got.size == static_cast<long>(sizeof hello)) {
    kept.pid = hello.pid;
    kept.pidfd = std::move(got.fd);
  }
  // The program's exec closes its end of the report pipe; a failure before it
  // comes through it first.
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof err)) return failed(err);
  if (kept.pid <= 0) return failed(ECHILD);
  kept.status = std::move(ours);
  return std::optional<KeptChild>(std::move(kept));
}

std::optional<std::optional<int>> read_kept_status(int status_fd, bool block) {
  for (;;) {
    int status = 0;
    const ssize_t n = ::recv(status_fd, &status, sizeof status, block ? 0 : MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof status)) return std::optional<int>(status);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    return std::optional<int>();  // the keeper is gone without a word
  }
}

void release_keeper(pid_t keeper) {
  if (keeper <= 0) return;
  const auto stat = proc_stat_of(proc_dir_of(keeper));
  ChildTree& t = child_tree();
  std::lock_guard lock(t.mutex);
  t.own.erase(keeper);
  // Ours to reap once it ends, as an orphan of ours would be.
  if (stat) t.seen.insert_or_assign(keeper, SeenChild{stat->start_time, ChildKin::Free, true});
}

void guard_session(pid_t leader, int leader_pidfd, int master_fd) {
  if (leader <= 0) return;
  ProcStatFields stat;
  if (!read_stat_raw(leader, stat)) return;
  // Still there after the read (a zombie counts): the line was its own.
  if (leader_pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, leader_pidfd, 0, nullptr, 0) != 0) return;
  tell(kAddSession, leader, stat.start_time, master_fd);
}

void release_session(pid_t leader) {
  if (leader <= 0) return;
  Guard& g = guard();
  {
    std::lock_guard lock(g.mutex);
    if (g.socket < 0) return;  // never registered anything
  }
  tell(kRemoveSession, leader, 0);
}

pid_t child_guard_pid() {
  Guard& g = guard();
  std::lock_guard lock(g.mutex);
  return g.pid;
}

}  // namespace kavio
