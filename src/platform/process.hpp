#pragma once
// Child processes, started with posix_spawn (or, for a sandboxed one, fork and
// exec). No shell is involved unless the caller runs "sh -c" itself. The
// program is looked up in the child's PATH (the environment the child will
// get), not this process's.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_guard.hpp"
#include "platform/fd.hpp"
#include "platform/sandbox.hpp"

namespace kavio {

enum class Stdio { Null, Pipe, Inherit };
enum class ProcessGroup { Parent, Own };
// Whether the child may outlive this process. One that ends with it is ended,
// with everything it started, when this process ends in any way. A free one
// lives on by itself with everything it starts, whatever that does to its
// environment, group or session: it runs below a keeper of its own, which
// leaves the child's number, signals and exit status to the Child as a direct
// child's (see platform/child_guard.hpp; a sandboxed child runs without one,
// in a session it cannot leave). A command that does not choose is Free when
// spawned and ends with this process when run to its end by run_captured.
enum class ChildLifetime { Free, EndsWithApp };

class Command {
 public:
  explicit Command(std::string program, std::vector<std::string> args = {});

  Command& arg(std::string a);
  Command& args(const std::vector<std::string>& more);
  Command& set_env(const std::string& name, std::string value);
  Command& remove_env(const std::string& name);
  Command& cwd(std::filesystem::path dir);
  Command& stdin_mode(Stdio mode);
  Command& stdout_mode(Stdio mode);
  Command& stderr_mode(Stdio mode);
  Command& group(ProcessGroup g);
  Command& lifetime(ChildLifetime l);
  // Runs the child inside the kernel sandbox of platform/sandbox.hpp with
  // this policy. It starts in a session of its own (so in a group of its own,
  // whatever group() says, and without a controlling terminal), which nothing
  // it starts can leave. Everything it started ends with it: once the child
  // has ended, its group is killed before its status is collected (by wait,
  // try_wait, wait_for, run_captured or the background reaper), so a job it
  // left running, or one that holds its output open, goes too. spawn fails
  // when the sandbox cannot be prepared (on a kernel that cannot sandbox,
  // unless the policy takes a partial one); a child that cannot put it in place
  // writes why on its standard error and exits with kSandboxFailedExit, never
  // running the program unrestricted.
  Command& sandbox(SandboxPolicy policy);

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  // What the child will see for a variable: an override, a removal, else this
  // process's value.
  std::optional<std::string> env_value(const std::string& name) const;
  // The child's whole environment as "NAME=value" entries.
  std::vector<std::string> environment() const;

  const std::optional<std::filesystem::path>& working_dir() const { return cwd_; }
  Stdio stdin_io() const { return stdin_; }
  Stdio stdout_io() const { return stdout_; }
  Stdio stderr_io() const { return stderr_; }
  ProcessGroup process_group() const { return group_; }
  ChildLifetime child_lifetime() const { return lifetime_; }
  bool lifetime_chosen() const { return lifetime_chosen_; }
  const std::optional<SandboxPolicy>& sandbox_policy() const { return sandbox_; }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::map<std::string, std::optional<std::string>> env_changes_;  // nullopt = removed
  std::optional<std::filesystem::path> cwd_;
  Stdio stdin_ = Stdio::Null;
  Stdio stdout_ = Stdio::Pipe;
  Stdio stderr_ = Stdio::Pipe;
  ProcessGroup group_ = ProcessGroup::Parent;
  ChildLifetime lifetime_ = ChildLifetime::Free;
  bool lifetime_chosen_ = false;
  std::optional<SandboxPolicy> sandbox_;
};

// A started child. Dropping a Child that was never waited for hands it to a
// background reaper, so no zombie is left behind.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Piped descriptors, -1 when not piped or already closed. Owned by the Child.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }

  // Writes all of the data to the child's standard input; false on a closed pipe.
  bool write_stdin(std::string_view data);
  // Writes what the child's standard input takes now, never waiting (from
  // now on its pipe is non-blocking, so write_stdin must not follow): how
  // many bytes went, nothing on a closed pipe. For a caller that polls the
  // pipe, so that a child that reads nothing cannot hold it past a deadline.
  std::optional<std::size_t> write_stdin_now(std::string_view data);
  void close_stdin();

  // The exit code once the child has ended (-1 when a signal ended it).
  std::optional<int> try_wait();
  // The status as waitpid reported it, once collected (nothing when it could
  // not be); for what the exit code does not tell, such as the signal that
  // ended it (stopped_for_network in platform/sandbox.hpp reads it).
  std::optional<int> wait_status() const { return wait_status_; }
  // Whether the child has ended, without collecting it: until a wait does,
  // the number of a child that ends with this process (and its group's)
  // cannot be given to another process, so the rest of its group can still
  // be signalled safely. A free child's keeper collects it at once; signals
  // to it alone go through its pidfd, never by number.
  bool has_ended() const;
  // Waits at most `timeout` for the child's end, woken by the end itself,
  // without collecting it (see has_ended): whether it has ended.
  bool wait_end_for(std::chrono::milliseconds timeout) const;
  int wait();
  // Waits at most `timeout` for the child's end, woken by the end itself (no
  // polling interval): its exit code, or nothing when it is still running.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Sends a signal to the child, or to its whole group when it has its own.
  bool kill(int signal);

 private:
  friend std::expected<Child, std::string> spawn(const Command& command);
  Child(pid_t pid, int in, int out, int err, bool own_group, bool sandboxed = false);
  Child(KeptChild kept, int in, int out, int err, bool own_group);
  void close_fds();
  void collected(int wait_status);
  // A kept child's status, when its keeper has told it (waiting for it with `block`).
  std::optional<int> take_kept_status(bool block);
  void let_keeper_go();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool own_group_ = false;
  bool sandboxed_ = false;  // its group ends when it ends
  pid_t keeper_ = -1;       // a free child's keeper, until it is let go
  UniqueFd kept_status_;    // where the keeper tells the child's status
  UniqueFd pidfd_;          // a kept child's
  std::optional<int> status_;
  std::optional<int> wait_status_;
};

// Starts the command. The error is the system's message for why it could not start.
std::expected<Child, std::string> spawn(const Command& command);

struct Captured {
  int exit_code = 0;  // -1 when ended by a signal (also after a time-out kill)
  std::string out;
  std::string err;
  bool timed_out = false;
  int wait_status = 0;  // as waitpid reported it (see Child::wait_status)
};

// Runs the command to its end with stdout and stderr captured (whatever the
// command's own modes say) and optional data fed to stdin. With a time-out the
// child (its group when it has one) is killed when the time is up. What this
// waits for is part of this process's work: unless the command chose
// otherwise, it ends with this process (ChildLifetime::EndsWithApp).
std::expected<Captured, std::string> run_captured(
    Command command, std::optional<std::chrono::milliseconds> timeout = std::nullopt,
    std::string_view stdin_data = {});

// Starts the command without waiting; its status is collected in the
// background (by its keeper when it is free). The number is the program's.
std::expected<pid_t, std::string> spawn_detached(const Command& command);

// Looks a program up in a PATH value; a name with a "/" is taken as it is.
std::optional<std::string> find_in_path(const std::string& program, std::string_view path_value);

}  // namespace kavio
