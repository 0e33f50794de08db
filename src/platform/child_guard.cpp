#include "platform/child_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "platform/proc_stat.hpp"

namespace kavio {
namespace {

// One message to the watcher: a fixed record, well under the size a socket
// delivers whole.
struct Record {
  std::int32_t op = 0;
  std::int32_t pid = 0;
  std::uint64_t start = 0;
};
constexpr std::int32_t kAddSession = 1;
constexpr std::int32_t kRemoveSession = 2;

// ---------------------------------------------------------------- the watcher
//
// The watcher is a fork of a process with many threads: another thread may
// have held the allocator's lock (or any other) at the fork, so it allocates
// nothing and calls no library function that might; it talks to the kernel
// through syscall() alone.

constexpr int kMaxSessions = 4096;
struct Session {
  pid_t leader;
  std::uint64_t start;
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

// Whether the NUL-separated environment behind `fd` holds the entry `mark`.
bool environ_has(int fd, const char* mark, std::size_t mark_len) {
  char buf[4096];
  std::size_t pos = 0;
  bool same = true;
  for (;;) {
    long n = sys(SYS_read, fd, reinterpret_cast<long>(buf), sizeof buf);
    if (n <= 0) return same && pos == mark_len;  // an entry without its final NUL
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

// Whether a registered session still is the one that was registered: its
// leader runs with the recorded start, or the leader is gone (a session's
// number is not given to a new process while any member keeps it).
bool session_is_ours(const Session& s) {
  ProcStatFields leader;
  if (!read_stat_raw(s.leader, leader)) return true;
  return leader.start_time == s.start;
}

bool in_our_sessions(pid_t sid, const Session* sessions, const bool* ours, int count) {
  for (int i = 0; i < count; ++i) {
    if (sessions[i].leader == sid && ours[i]) return true;
  }
  return false;
}

// One pass over the process table: KILL to every marked process, `session_signal`
// to every member of our sessions (none when 0). Returns how many were signalled.
int sweep(const char* mark, std::size_t mark_len, const Session* sessions, int count, int session_signal) {
  static bool ours[kMaxSessions];
  for (int i = 0; i < count; ++i) ours[i] = session_is_ours(sessions[i]);
  const pid_t self = static_cast<pid_t>(sys(SYS_getpid));
  int proc = static_cast<int>(sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc"),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc < 0) return 0;
  int signalled = 0;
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
      if (!numeric || pid <= 1 || pid == self) continue;
      // The pidfd pins the process: what is read below and what is signalled
      // are the same process, even if its number were given out again.
      int pidfd = static_cast<int>(sys(SYS_pidfd_open, pid, 0));
      auto send = [&](int sig) {
        if (pidfd >= 0) return sys(SYS_pidfd_send_signal, pidfd, sig, 0, 0) == 0;
        return sys(SYS_kill, pid, sig) == 0;
      };
      bool hit = false;
      if (int env = open_proc(pid, "environ"); env >= 0) {
        if (environ_has(env, mark, mark_len)) hit = send(SIGKILL);
        sys(SYS_close, env);
      }
      ProcStatFields stat;
      if (!hit && session_signal != 0 && count > 0 && read_stat_raw(pid, stat) && stat.state != 'Z' &&
          in_our_sessions(stat.session, sessions, ours, count)) {
        hit = send(session_signal);
      }
      if (hit) ++signalled;
      if (pidfd >= 0) sys(SYS_close, pidfd);
    }
  }
  sys(SYS_close, proc);
  return signalled;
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

  static Session sessions[kMaxSessions];
  int count = 0;
  Record rec;
  std::size_t have = 0;
  for (;;) {
    long n = sys(SYS_read, fd, reinterpret_cast<long>(reinterpret_cast<char*>(&rec) + have), sizeof rec - have);
    if (n < 0 && (errno == EINTR)) continue;
    if (n <= 0) break;  // the other end is gone: so is the process that held it
    have += static_cast<std::size_t>(n);
    if (have < sizeof rec) continue;
    have = 0;
    if (rec.op == kAddSession && count < kMaxSessions) {
      sessions[count++] = Session{rec.pid, rec.start};
    } else if (rec.op == kRemoveSession) {
      for (int i = 0; i < count; ++i) {
        if (sessions[i].leader == rec.pid) {
          sessions[i] = sessions[--count];
          break;
        }
      }
    }
  }

  // A hang-up first, as a terminal's end gives; then KILL to what is left.
  sweep(mark, mark_len, sessions, count, SIGHUP);
  if (count > 0) sleep_ms(300);
  for (int pass = 0; pass < 20; ++pass) {
    if (sweep(mark, mark_len, sessions, count, SIGKILL) == 0) break;
    sleep_ms(50);  // what a process started while it was being ended
  }
  sys(SYS_exit_group, 0);
  __builtin_unreachable();
}

// ---------------------------------------------------------------- this side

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

// With the guard's mutex held.
bool start_watcher(Guard& g) {
  if (g.tried) return g.socket >= 0;
  g.tried = true;
  std::random_device rd;
  g.mark = fmt::format("{}={}-{:08x}{:08x}", kChildGuardVariable, ::getpid(), rd(), rd());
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
  return true;
}

void tell(std::int32_t op, pid_t pid) {
  Record rec;
  rec.op = op;
  rec.pid = pid;
  ProcStatFields stat;
  if (op == kAddSession) {
    if (!read_stat_raw(pid, stat)) return;
    rec.start = stat.start_time;
  }
  Guard& g = guard();
  std::lock_guard lock(g.mutex);
  if (!start_watcher(g)) return;
  const char* p = reinterpret_cast<const char*>(&rec);
  std::size_t left = sizeof rec;
  while (left > 0) {
    ssize_t n = ::send(g.socket, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the watcher is gone; nothing more to tell it
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string child_guard_mark() {
  Guard& g = guard();
  std::lock_guard lock(g.mutex);
  return start_watcher(g) ? g.mark : std::string();
}

void guard_session(pid_t leader) {
  if (leader > 0) tell(kAddSession, leader);
}

void release_session(pid_t leader) {
  if (leader <= 0) return;
  Guard& g = guard();
  {
    std::lock_guard lock(g.mutex);
    if (g.socket < 0) return;  // never registered anything
  }
  tell(kRemoveSession, leader);
}

pid_t child_guard_pid() {
  Guard& g = guard();
  std::lock_guard lock(g.mutex);
  return g.pid;
}

}  // namespace kavio
