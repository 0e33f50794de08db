#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/child_guard.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

// A write to a pipe whose reader has gone must give EPIPE, not kill us.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits, without collecting it, until the child has ended; false when it
// cannot be waited for (not ours, or already collected).
bool wait_for_end(pid_t pid, bool block) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  return r == 0 && info.si_pid == pid;
}

// A sandboxed child's group holds all it started (nothing in it can leave):
// killed once the child has ended, while its number still names the group.
void end_sandbox_group(pid_t pid) { ::kill(-pid, SIGKILL); }

void reap_in_background(pid_t pid, bool sandboxed) {
  spawn_detached_thread("reaper", [pid, sandboxed] {
    if (sandboxed && wait_for_end(pid, true)) end_sandbox_group(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    own_child_reaped(pid);
  }, 64 * 1024);
}

std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

using StdioPipes = int[3][2];

void close_pipes(StdioPipes& pipes) {
  for (auto& p : pipes) {
    close_fd(p[0]);
    close_fd(p[1]);
  }
}

// One pipe per standard descriptor the command wants piped; the system's
// text when one cannot be made.
std::expected<void, std::string> open_pipes(const Stdio (&modes)[3], StdioPipes& pipes) {
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
      int e = errno;
      close_pipes(pipes);
      return std::unexpected(std::string(std::strerror(e)));
    }
  }
  return {};
}

// The program's name and arguments, and the environment, as exec takes them;
// they point into `command` and `env`.
std::vector<char*> argv_of(const Command& command) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program().c_str()));
  for (const auto& a : command.arguments()) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}
std::vector<char*> envp_of(std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return envp;
}

// The child's end of the pipe for standard descriptor i.
int child_end(const StdioPipes& pipes, int i) { return i == 0 ? pipes[i][0] : pipes[i][1]; }

struct SandboxedStart {
  pid_t pid;
  int in, out, err;
};

// Everything the sandboxed child reads, made before the fork: after it only
// raw system calls are safe in the child of a threaded process.
struct SandboxedPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: stay
  Stdio modes[3];
  int sources[3];  // pipe ends, -1 otherwise
  const PreparedSandbox* sandbox;
};

// The kernel's struct sigaction, for rt_sigaction without the C library.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

// Below a fork, before the exec (raw system calls only): every signal's
// handler back to the default and nothing blocked.
void reset_signals_raw() noexcept {
  for (int sig = 1; sig <= 64; ++sig) {
    KernelSigaction act{nullptr, 0, nullptr, 0};  // SIG_DFL
    ::syscall(SYS_rt_sigaction, sig, &act, nullptr, sizeof(unsigned long));
  }
  unsigned long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
}

// The same place: the standard descriptors as `modes` say (a pipe's end from
// `sources`, /dev/null, or left as they are), sources first moved above the
// standard numbers so that none is overwritten before it is used. False with
// errno set when a step failed.
bool set_stdio_raw(const Stdio (&modes)[3], const int (&sources)[3]) noexcept {
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) {
      moved[i] = static_cast<int>(::syscall(SYS_fcntl, sources[i], F_DUPFD_CLOEXEC, 10));
    } else if (modes[i] == Stdio::Null) {
      moved[i] = static_cast<int>(
          ::syscall(SYS_openat, AT_FDCWD, "/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC, 0));
    } else {
      continue;
    }
    if (moved[i] < 0) return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0 && ::syscall(SYS_dup2, moved[i], i) < 0) return false;
  }
  return true;
}

[[noreturn]] void sandbox_child_fail(const char* step) noexcept {
  const int e = errno;
  char text[160];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof text - 1) text[n++] = *s++;
  };
  char digits[12];
  int d = 0;
  for (unsigned v = static_cast<unsigned>(e); d == 0 || v > 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  put("沙箱未能生效（");
  put(step);
  put("，错误 ");
  while (d > 0 && n < sizeof text - 1) text[n++] = digits[--d];
  put("），命令没有运行。\n");
  ::syscall(SYS_write, 2, text, n);
  ::syscall(SYS_exit_group, kSandboxFailedExit);
  __builtin_unreachable();
}

[[noreturn]] void run_sandboxed_child(const SandboxedPlan& plan) noexcept {
  // Handlers of ours and ignored signals back to the default, then the mask
  // the parent blocked around the fork is lifted.
  reset_signals_raw();
  // A session of its own: no controlling terminal to type into, and a
  // group of its own that a time-out or an interrupt ends whole.
  if (::syscall(SYS_setsid) < 0) sandbox_child_fail("setsid");
  if (!set_stdio_raw(plan.modes, plan.sources)) sandbox_child_fail("stdio");
  if (plan.cwd && ::syscall(SYS_chdir, plan.cwd) != 0) sandbox_child_fail("chdir");
  // Nothing of ours past the standard three survives the exec.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) sandbox_child_fail("close_range");
  if (const char* step = plan.sandbox->apply_in_child()) sandbox_child_fail(step);
  ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  sandbox_child_fail("exec");
}

// Everything a free child's program reads before its exec, made before the
// fork (below its keeper only raw system calls are safe).
struct KeptPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: stay
  Stdio modes[3];
  int sources[3];  // pipe ends, -1 otherwise
  bool own_group;
};

// What posix_spawn would do, done by hand below the keeper: default signals
// and an empty mask, the group, the standard descriptors, nothing else open
// past the exec, the working folder. The errno of the step that failed.
int exec_kept_child(const void* raw) noexcept {
  const KeptPlan& plan = *static_cast<const KeptPlan*>(raw);
  reset_signals_raw();
  if (plan.own_group && ::syscall(SYS_setpgid, 0, 0) != 0) return errno;
  if (!set_stdio_raw(plan.modes, plan.sources)) return errno;
  if (plan.cwd && ::syscall(SYS_chdir, plan.cwd) != 0) return errno;
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return errno;
  ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  return errno;
}

// posix_spawn runs no code of ours in the child, and the sandbox must be put
// in place there, between fork and exec.
std::expected<SandboxedStart, std::string> start_sandboxed(const Command& command, const std::string& program,
                                                    std::vector<std::string>& env) {
  const Stdio modes[3] = {command.stdin_io(), command.stdout_io(), command.stderr_io()};
  // A terminal the child inherits may be opened again by its name.
  std::optional<std::string> terminal;
  for (int i = 0; i < 3 && !terminal; ++i) {
    char name[256];
    if (modes[i] == Stdio::Inherit && ::isatty(i) && ::ttyname_r(i, name, sizeof name) == 0) terminal = name;
  }
  auto prepared = PreparedSandbox::prepare(*command.sandbox_policy(), terminal);
  if (!prepared) return std::unexpected("sandbox: " + prepared.error());

  StdioPipes pipes = {{-1, -1}, {-1, -1}, {-1, -1}};
  if (auto made = open_pipes(modes, pipes); !made) return std::unexpected(made.error());
  std::vector<char*> argv = argv_of(command);
  std::vector<char*> envp = envp_of(env);
  const std::string cwd = command.working_dir() ? command.working_dir()->string() : std::string();
  SandboxedPlan plan{program.c_str(), argv.data(), envp.data(), command.working_dir() ? cwd.c_str() : nullptr,
                     {modes[0], modes[1], modes[2]}, {-1, -1, -1}, &*prepared};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) plan.sources[i] = child_end(pipes, i);
  }

  // Every signal blocked across the fork, so no handler of ours runs in the
  // child before it has put the defaults back.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) run_sandboxed_child(plan);
  const int e = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    close_pipes(pipes);
    return std::unexpected(std::string(std::strerror(e)));
  }
  close_fd(pipes[0][0]);
  close_fd(pipes[1][1]);
  close_fd(pipes[2][1]);
  return SandboxedStart{pid, pipes[0][1], pipes[1][0], pipes[2][0]};
}

}  // namespace

Command::Command(std::string program, std::vector<std::string> args)
    : program_(std::move(program)), args_(std::move(args)) {}

Command& Command::arg(std::string a) {
  args_.push_back(std::move(a));
  return *this;
}
Command& Command::args(const std::vector<std::string>& more) {
  args_.insert(args_.end(), more.begin(), more.end());
  return *this;
}
Command& Command::set_env(const std::string& name, std::string value) {
  env_changes_[name] = std::move(value);
  return *this;
}
Command& Command::remove_env(const std::string& name) {
  env_changes_[name] = std::nullopt;
  return *this;
}
Command& Command::cwd(std::filesystem::path dir) {
  cwd_ = std::move(dir);
  return *this;
}
Command& Command::stdin_mode(Stdio mode) {
  stdin_ = mode;
  return *this;
}
Command& Command::stdout_mode(Stdio mode) {
  stdout_ = mode;
  return *this;
}
Command& Command::stderr_mode(Stdio mode) {
  stderr_ = mode;
  return *this;
}
Command& Command::group(ProcessGroup g) {
  group_ = g;
  return *this;
}
Command& Command::lifetime(ChildLifetime l) {
  lifetime_ = l;
  lifetime_chosen_ = true;
  return *this;
}
Command& Command::sandbox(SandboxPolicy policy) {
  sandbox_ = std::move(policy);
  return *this;
}

std::optional<std::string> Command::env_value(const std::string& name) const {
  if (auto it = env_changes_.find(name); it != env_changes_.end()) return it->second;
  return env_raw(name);
}

std::vector<std::string> Command::environment() const {
  std::vector<std::string> out;
  for (auto& entry : env_snapshot()) {
    if (!env_changes_.contains(env_name(entry))) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : env_changes_) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

std::optional<std::string> find_in_path(const std::string& program, std::string_view path_value) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string dir(path_value.substr(start, end - start));
    if (dir.empty()) dir = ".";  // an empty PATH entry means the working folder
    std::string candidate = dir + "/" + program;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Child::Child(pid_t pid, int in, int out, int err, bool own_group, bool sandboxed)
    : pid_(pid), in_(in), out_(out), err_(err), own_group_(own_group), sandboxed_(sandboxed) {}

Child::Child(KeptChild kept, int in, int out, int err, bool own_group)
    : pid_(kept.pid),
      in_(in),
      out_(out),
      err_(err),
      own_group_(own_group),
      keeper_(kept.keeper),
      kept_status_(std::move(kept.status)),
      pidfd_(std::move(kept.pidfd)) {}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    this->~Child();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    own_group_ = other.own_group_;
    sandboxed_ = other.sandboxed_;
    keeper_ = std::exchange(other.keeper_, -1);
    kept_status_ = std::move(other.kept_status_);
    pidfd_ = std::move(other.pidfd_);
    status_ = std::exchange(other.status_, std::nullopt);
    wait_status_ = std::exchange(other.wait_status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  close_fds();
  if (keeper_ > 0) {
    let_keeper_go();  // its keeper collects it and is reaped with its tree
  } else if (pid_ > 0 && !status_) {
    reap_in_background(pid_, sandboxed_);
  }
  pid_ = -1;
}

void Child::let_keeper_go() {
  release_keeper(std::exchange(keeper_, -1));
  kept_status_ = UniqueFd();
  pidfd_ = UniqueFd();
}

std::optional<int> Child::take_kept_status(bool block) {
  auto told = read_kept_status(kept_status_.get(), block);
  if (!told) return std::nullopt;
  if (*told) {
    collected(**told);
  } else {
    status_ = -1;  // its keeper was killed: the status is nowhere to be had
  }
  let_keeper_go();
  return status_;
}

void Child::close_fds() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

bool Child::write_stdin(std::string_view data) {
  ignore_sigpipe_once();
  if (data.empty()) return true;
  return in_ >= 0 && write_all(in_, data).has_value();
}

std::optional<std::size_t> Child::write_stdin_now(std::string_view data) {
  ignore_sigpipe_once();
  if (in_ < 0) return std::nullopt;
  if (const int flags = ::fcntl(in_, F_GETFL); flags >= 0 && !(flags & O_NONBLOCK)) {
    ::fcntl(in_, F_SETFL, flags | O_NONBLOCK);
  }
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(in_, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return std::nullopt;
    }
  }
  return written;
}

void Child::close_stdin() { close_fd(in_); }

void Child::collected(int wait_status) {
  status_ = decode_status(wait_status);
  wait_status_ = wait_status;
}

std::optional<int> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  if (keeper_ > 0) return take_kept_status(false);
  if (sandboxed_ && has_ended()) end_sandbox_group(pid_);
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) collected(status);
  if (r == pid_ || (r < 0 && errno == ECHILD)) own_child_reaped(pid_);
  return status_;
}

bool Child::has_ended() const {
  if (status_) return true;
  if (keeper_ > 0) {
    pollfd p{kept_status_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  return pid_ > 0 && wait_for_end(pid_, false);
}

bool Child::wait_end_for(std::chrono::milliseconds timeout) const {
  if (has_ended()) return true;
  if (pid_ <= 0) return false;
  // A kept child's status descriptor becomes readable at its end, so does a
  // pidfd (at the exit itself, before anyone collects the child).
  UniqueFd own_pidfd;
  if (keeper_ <= 0) own_pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  const int fd = keeper_ > 0 ? kept_status_.get() : own_pidfd.get();
  if (fd < 0) {
    std::this_thread::sleep_for(timeout);
  } else {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count(), 60'000)));
  }
  return has_ended();
}

int Child::wait() {
  if (status_) return *status_;
  if (keeper_ > 0) return *take_kept_status(true);
  if (sandboxed_ && wait_for_end(pid_, true)) end_sandbox_group(pid_);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    collected(status);
  } else {
    status_ = -1;
  }
  own_child_reaped(pid_);
  return *status_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  if (auto done = try_wait()) return done;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A descriptor that becomes readable when the child ends. Kernels without
  // one get short naps instead.
  // (Called through syscall: this C library's header declares it without C linkage.)
  // A kept child's status descriptor is one already.
  UniqueFd own_pidfd;
  if (keeper_ <= 0) own_pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  const UniqueFd& pidfd = keeper_ > 0 ? kept_status_ : own_pidfd;
  for (;;) {
    // Rounded up: a wait never ends before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return try_wait();
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
      if (r < 0 && errno != EINTR) return try_wait();
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
    if (auto done = try_wait()) return done;
  }
}

bool Child::kill(int signal) {
  if (pid_ <= 0 || status_) return false;
  if (own_group_ && ::kill(-pid_, signal) == 0) return true;
  if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0;
  return ::kill(pid_, signal) == 0;
}

std::expected<Child, std::string> spawn(const Command& command) {
  ignore_sigpipe_once();
  std::vector<std::string> env = command.environment();
  const bool ends_with_app = command.child_lifetime() == ChildLifetime::EndsWithApp;
  mark_child_environment(env, ends_with_app);
  std::string path_value = command.env_value("PATH").value_or("");
  auto resolved = find_in_path(command.program(), path_value);
  if (!resolved) return std::unexpected(std::string(std::strerror(ENOENT)));

  const Stdio modes[3] = {command.stdin_io(), command.stdout_io(), command.stderr_io()};
  const bool own_group = command.process_group() == ProcessGroup::Own;
  if (!ends_with_app && !command.sandbox_policy()) {
    // Free: below a keeper, so that what it starts stays free.
    StdioPipes pipes = {{-1, -1}, {-1, -1}, {-1, -1}};
    if (auto made = open_pipes(modes, pipes); !made) return std::unexpected(made.error());
    std::vector<char*> argv = argv_of(command);
    std::vector<char*> envp = envp_of(env);
    const std::string cwd = command.working_dir() ? command.working_dir()->string() : std::string();
    KeptPlan plan{resolved->c_str(), argv.data(), envp.data(), command.working_dir() ? cwd.c_str() : nullptr,
                  {modes[0], modes[1], modes[2]}, {-1, -1, -1}, own_group};
    for (int i = 0; i < 3; ++i) {
      if (modes[i] == Stdio::Pipe) plan.sources[i] = child_end(pipes, i);
    }
    auto kept = start_kept(exec_kept_child, &plan);
    if (!kept) {
      close_pipes(pipes);
      return std::unexpected(std::string(std::strerror(kept.error())));
    }
    if (*kept) {
      close_fd(pipes[0][0]);
      close_fd(pipes[1][1]);
      close_fd(pipes[2][1]);
      return Child(std::move(**kept), pipes[0][1], pipes[1][0], pipes[2][0], own_group);
    }
    close_pipes(pipes);  // no keeper to be had: started directly below
  }

  OwnChildStart own;  // from before the fork: the orphan reaper never takes it
  if (command.sandbox_policy()) {
    auto started = start_sandboxed(command, *resolved, env);
    if (!started) return std::unexpected(started.error());
    own.started(started->pid, ends_with_app);
    return Child(started->pid, started->in, started->out, started->err, true, true);
  }

  StdioPipes pipes = {{-1, -1}, {-1, -1}, {-1, -1}};
  if (auto made = open_pipes(modes, pipes); !made) return std::unexpected(made.error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(&actions, child_end(pipes, i), i);
    } else if (modes[i] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Nothing of ours leaks into the child, whatever a library opened without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (command.working_dir()) {
    posix_spawn_file_actions_addchdir_np(&actions, command.working_dir()->c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);  // SIGPIPE and friends back to default
  posix_spawnattr_setsigmask(&attr, &none);
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv = argv_of(command);
  std::vector<char*> envp = envp_of(env);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_pipes(pipes);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  own.started(pid, ends_with_app);
  close_fd(pipes[0][0]);
  close_fd(pipes[1][1]);
  close_fd(pipes[2][1]);
  return Child(pid, pipes[0][1], pipes[1][0], pipes[2][0], own_group);
}

std::expected<Captured, std::string> run_captured(Command command,
                                                  std::optional<std::chrono::milliseconds> timeout,
                                                  std::string_view stdin_data) {
  command.stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
  if (!stdin_data.empty()) command.stdin_mode(Stdio::Pipe);
  if (!command.lifetime_chosen()) command.lifetime(ChildLifetime::EndsWithApp);
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());

  Captured result;
  int in = child->stdin_fd();
  if (in >= 0 && stdin_data.empty()) child->close_stdin(), in = -1;
  if (in >= 0) ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                : std::chrono::steady_clock::time_point::max();
  // A sandboxed command's end ends what it left running (see try_wait), so
  // that a job of it holding the pipes open does not keep this waiting.
  UniqueFd ended;
  if (command.sandbox_policy()) ended = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[4];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1, end_i = -1;
    if (out_open) out_i = n, fds[n++] = {child->stdout_fd(), POLLIN, 0};
    if (err_open) err_i = n, fds[n++] = {child->stderr_fd(), POLLIN, 0};
    if (in >= 0) in_i = n, fds[n++] = {in, POLLOUT, 0};
    if (ended) end_i = n, fds[n++] = {ended.get(), POLLIN, 0};
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        child->kill(SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000 * 60 * 60));
    }
    int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, int fd, std::string& sink, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      auto got = read_some(fd, buf, sizeof buf);
      if (got && *got > 0) {
        sink.append(buf, *got);
      } else {
        open = false;
      }
    };
    drain(out_i, child->stdout_fd(), result.out, out_open);
    drain(err_i, child->stderr_fd(), result.err, err_open);
    if (end_i >= 0 && fds[end_i].revents != 0) {
      child->try_wait();
      ended = UniqueFd();
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in, stdin_data.data() + written, stdin_data.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == stdin_data.size()) {
        child->close_stdin();
        in = -1;
      }
    }
  }
  child->close_stdin();
  result.exit_code = child->wait();
  result.wait_status = child->wait_status().value_or(0);
  return result;
}

std::expected<pid_t, std::string> spawn_detached(const Command& command) {
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  pid_t pid = child->pid();
  return pid;  // the Child's destructor hands the pid to the reaper
}

}  // namespace kavio
