#pragma once
// Pseudo-terminals. A pair is opened at a size; a program is started on its
// slave side as the leader of a new session with the slave as its controlling
// terminal; the master side is read, written and resized. Once the child has
// the slave and the caller has released its own copy, reading the master
// reports the end of data when the child (and whatever it left holding the
// slave) is gone.
//
// The master is non-blocking: pty_read and pty_write_all wait with poll on the
// master and on a WakeEvent, so another thread can always stop a reader or a
// writer, even one facing a shell that stopped reading.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_guard.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace kavio {

struct PtySize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
};

struct PtyPair {
  UniqueFd master;  // non-blocking, closed on exec
  UniqueFd slave;   // closed on exec
};

// Errors are the system's text.
std::expected<PtyPair, std::string> open_pty(PtySize size);
std::expected<void, std::string> resize_pty(int master_fd, PtySize size);
// Another descriptor of the same master (a reader or a writer of its own).
std::expected<UniqueFd, std::string> clone_pty_fd(int master_fd);

// A one-way wake-up that many waiters may poll; once signalled it stays so.
class WakeEvent {
 public:
  WakeEvent();
  void signal() const;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// What a signalled stop does to a reader.
enum class PtyStop {
  Now,            // the read ends at once
  AfterPending,   // what is already waiting in the terminal is still read first
};
// One read of at most `size` bytes: the count, or 0 at the end of data (the
// slave side is gone) and when `stop` was signalled.
std::expected<std::size_t, std::string> pty_read(int master_fd, char* buffer, std::size_t size,
                                                 const WakeEvent* stop = nullptr,
                                                 PtyStop how = PtyStop::Now);
// Waits until the master has something to read (or has ended) before
// `deadline`: false when the time ran out or `stop` fired first.
bool pty_wait_readable(int master_fd, std::chrono::steady_clock::time_point deadline,
                       const WakeEvent* stop = nullptr);
// Whether `stop` has been signalled.
bool pty_signalled(const WakeEvent& stop);
// Writes every byte; fails with "stopped" once `stop` is signalled.
std::expected<void, std::string> pty_write_all(int master_fd, std::string_view data,
                                               const WakeEvent* stop = nullptr);

// The child started on a slave. Waiting and signalling may happen on different
// threads: a signal is never sent once the child has been reaped, so it never
// reaches an unrelated process that got the same pid. A free child runs below
// its keeper (platform/child_guard.hpp), which tells its status here; it is
// signalled through its pidfd.
class PtyProcess {
 public:
  explicit PtyProcess(pid_t pid, bool guarded = false) : pid_(pid), guarded_(guarded) {}
  PtyProcess(KeptChild kept, bool guarded)
      : pid_(kept.pid), guarded_(guarded), keeper_(kept.keeper), kept_status_(std::move(kept.status)),
        pidfd_(std::move(kept.pidfd)) {}
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;
  ~PtyProcess();

  pid_t pid() const { return pid_; }
  // Blocks until the child ends: its exit code, 128 + the signal's number when
  // a signal ended it.
  std::expected<int, std::string> wait();
  // The exit code when it has ended, without waiting.
  std::optional<int> try_wait();
  bool exited() const;
  // False when the child has been reaped or the signal could not be sent.
  bool signal(int sig);

 private:
  std::optional<int> reap(int options);  // with mutex_ held

  void collected(std::optional<int> wait_status);  // with mutex_ held

  pid_t pid_;
  bool guarded_;  // its session is registered to be hung up when this process ends
  pid_t keeper_ = -1;
  UniqueFd kept_status_;
  UniqueFd pidfd_;
  mutable std::mutex mutex_;
  std::optional<int> code_;
};

// Starts the command's program (looked up in the command's PATH), arguments,
// environment and working folder on the slave. Its session is hung up when
// this process ends, as a terminal emulator's when its window closes: with
// ChildLifetime::Free (a terminal's shell) what ignores the hang-up or left the
// session lives on, with ChildLifetime::EndsWithApp everything the child
// started ends with this process. Its stdio modes and process
// group are not used: the child is a session leader with the slave as its
// standard input, output and error and controlling terminal, and every signal
// back at its default. The error is the system's text for why it could not start.
// With the terminal's `master_fd`, the hang-up at this process's end reaches
// the child while its terminal is still open (guard_session): closing the
// master then no longer ends the child by itself, so its owner ends it with a
// signal (PtyProcess::signal) while this process runs.
std::expected<std::shared_ptr<PtyProcess>, std::string> spawn_on_pty(const Command& command, int slave_fd,
                                                                     int master_fd = -1);

}  // namespace kavio
