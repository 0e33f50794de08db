#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/child_guard.hpp"
#include "platform/thread.hpp"

namespace kavio {

namespace {

std::string sys_error(int err) { return std::strerror(err); }

bool set_flags(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  int fdfl = ::fcntl(fd, F_GETFD);
  return fl >= 0 && fdfl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0;
}

// Waits until `fd` is ready for `events` or `stop` fires: 1 ready, 0 stopped,
// -1 error (errno set), 2 the deadline passed.
int wait_ready(int fd, short events, const WakeEvent* stop,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000));
    }
    pollfd fds[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    int n = ::poll(fds, stop ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (stop && (fds[1].revents & POLLIN)) return 0;
    if (fds[0].revents) return 1;  // readiness, hang-up or error: the next call tells which
    if (n == 0 && deadline && std::chrono::steady_clock::now() >= *deadline) return 2;
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<PtyPair, std::string> open_pty(PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return std::unexpected(sys_error(errno));
  PtyPair pair{UniqueFd(master), UniqueFd(slave)};
  if (!set_flags(master) || ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) return std::unexpected(sys_error(errno));
  return pair;
}

std::expected<void, std::string> resize_pty(int master_fd, PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return std::unexpected(sys_error(errno));
  return {};
}

std::expected<UniqueFd, std::string> clone_pty_fd(int master_fd) {
  int fd = ::fcntl(master_fd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return std::unexpected(sys_error(errno));
  return UniqueFd(fd);
}

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::signal() const {
  std::uint64_t one = 1;
  // A full counter still reads as signalled, so a failed write changes nothing.
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

namespace {
bool signalled(const WakeEvent* stop) {
  if (!stop) return false;
  pollfd fd{stop->fd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}
}  // namespace

bool pty_signalled(const WakeEvent& stop) { return signalled(&stop); }

bool pty_wait_readable(int master_fd, std::chrono::steady_clock::time_point deadline, const WakeEvent* stop) {
  return wait_ready(master_fd, POLLIN, stop, deadline) == 1;
}

std::expected<std::size_t, std::string> pty_read(int master_fd, char* buffer, std::size_t size,
                                                 const WakeEvent* stop, PtyStop how) {
  if (how == PtyStop::Now && signalled(stop)) return 0;
  for (;;) {
    ssize_t n = ::read(master_fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // Linux answers EIO once no process holds the slave any more: the end of data.
    if (errno == EIO) return 0;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(sys_error(errno));
    if (how == PtyStop::AfterPending && signalled(stop)) return 0;  // nothing is pending
    int ready = wait_ready(master_fd, POLLIN, stop);
    if (ready == 0 && how == PtyStop::Now) return 0;
    if (ready < 0) return std::unexpected(sys_error(errno));
  }
}

std::expected<void, std::string> pty_write_all(int master_fd, std::string_view data, const WakeEvent* stop) {
  while (!data.empty()) {
    ssize_t n = ::write(master_fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(sys_error(errno));
    int ready = wait_ready(master_fd, POLLOUT, stop);
    if (ready == 0) return std::unexpected(std::string("stopped"));
    if (ready < 0) return std::unexpected(sys_error(errno));
  }
  return {};
}

// ---------------------------------------------------------------- PtyProcess

PtyProcess::~PtyProcess() {
  std::lock_guard lock(mutex_);
  if (code_) return;
  pid_t pid = pid_;
  bool guarded = guarded_;
  if (kept_status_) {
    // Its keeper collects it; its session is taken back once it has.
    spawn_detached_thread("pty-reaper", [pid, guarded, keeper = keeper_,
                                         status = std::make_shared<UniqueFd>(std::move(kept_status_))] {
      (void)read_kept_status(status->get(), true);
      release_keeper(keeper);
      if (guarded) release_session(pid);
    });
    return;
  }
  spawn_detached_thread("pty-reaper", [pid, guarded] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    own_child_reaped(pid);
    if (guarded) release_session(pid);
  });
}

void PtyProcess::collected(std::optional<int> wait_status) {
  code_ = wait_status ? exit_code_of(*wait_status) : -1;
  // Its number is free from now on: the watcher must not take it for the shell.
  if (guarded_) release_session(pid_);
}

std::optional<int> PtyProcess::reap(int options) {
  if (code_) return code_;
  if (kept_status_) {
    auto told = read_kept_status(kept_status_.get(), options == 0);
    if (!told) return std::nullopt;
    release_keeper(std::exchange(keeper_, -1));
    collected(*told);
    return code_;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) own_child_reaped(pid_);
  if (r == pid_) collected(status);
  return code_;
}

std::expected<int, std::string> PtyProcess::wait() {
  if (kept_status_) {
    // Its keeper tells the status; the descriptor stays open as long as this object.
    pollfd p{kept_status_.get(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    return *reap(0);
  }
  // Wait without reaping, then reap under the lock, so signal() never sees a
  // pid that is already free for reuse.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  int err = errno;
  std::lock_guard lock(mutex_);
  if (auto code = reap(0)) return *code;
  return std::unexpected(sys_error(r < 0 ? err : ECHILD));
}

std::optional<int> PtyProcess::try_wait() {
  std::lock_guard lock(mutex_);
  return reap(WNOHANG);
}

bool PtyProcess::exited() const {
  std::lock_guard lock(mutex_);
  return code_.has_value();
}

bool PtyProcess::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (code_) return false;
  if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0;
  if (kept_status_) return false;  // no pidfd: its number is not ours to trust
  return ::kill(pid_, sig) == 0;
}

// ---------------------------------------------------------------- spawn

namespace {

// What the child needs before its exec, prepared before the fork.
struct PtyPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: stay
  int slave_fd;
};

// Between fork and exec, async-signal-safe calls alone: every signal back at
// its default, a session of its own with the slave as its controlling terminal
// and standard descriptors. The errno of the step that failed.
int exec_on_pty(const void* raw) noexcept {
  const PtyPlan& plan = *static_cast<const PtyPlan*>(raw);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setsid() < 0) return errno;
  if (::ioctl(plan.slave_fd, TIOCSCTTY, 0) != 0) return errno;
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.slave_fd, target) < 0) return errno;
  }
  // Whatever a library opened without close-on-exec stays out of the shell.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (plan.cwd && ::chdir(plan.cwd) != 0) return errno;
  ::execve(plan.program, plan.argv, plan.envp);
  return errno;
}

}  // namespace

std::expected<std::shared_ptr<PtyProcess>, std::string> spawn_on_pty(const Command& command, int slave_fd,
                                                                     int master_fd) {
  // Everything the child needs is prepared here: between fork and exec only
  // async-signal-safe calls are made.
  std::string program = command.program();
  if (program.find('/') == std::string::npos) {
    auto found = find_in_path(program, command.env_value("PATH").value_or(""));
    if (!found) return std::unexpected(sys_error(ENOENT));
    program = *found;
  }
  std::vector<std::string> argv_text;
  argv_text.push_back(command.program());
  for (const auto& a : command.arguments()) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const bool ends_with_app = command.child_lifetime() == ChildLifetime::EndsWithApp;
  std::vector<std::string> env_text = command.environment();
  mark_child_environment(env_text, ends_with_app);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = command.working_dir() ? command.working_dir()->string() : std::string();
  const PtyPlan plan{program.c_str(), argv.data(), envp.data(), cwd.empty() ? nullptr : cwd.c_str(), slave_fd};

  if (!ends_with_app) {
    // Free: below a keeper, so that the jobs the user detaches stay free.
    auto kept = start_kept(exec_on_pty, &plan);
    if (!kept) return std::unexpected(sys_error(kept.error()));
    if (*kept) {
      guard_session((*kept)->pid, (*kept)->pidfd.get(), master_fd);
      return std::make_shared<PtyProcess>(std::move(**kept), true);
    }
  }

  // The child reports a failure before exec through this pipe; a clean exec
  // closes it, which the parent reads as success.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(sys_error(errno));

  OwnChildStart own;  // from before the fork: the orphan reaper never takes it
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(sys_error(err));
  }
  if (pid == 0) {
    int err = exec_on_pty(&plan);
    [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  own.started(pid, ends_with_app);
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    PtyProcess(pid).wait();
    return std::unexpected(sys_error(err));
  }
  guard_session(pid, -1, master_fd);
  return std::make_shared<PtyProcess>(pid, true);
}

}  // namespace kavio
