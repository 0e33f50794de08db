#pragma once
// One writer at a time across processes: an advisory lock (flock) on a lock file
// beside a store, e.g. `providers.json.lock` beside `providers.json`. Several
// Kavio processes (the desktop, command-line runs, MCP servers) may change the
// same store at once; each takes this lock around its whole read-modify-write,
// so no save is built on content another process is about to replace.
//
// What it promises: lock_file waits until no other holder is left and returns a
// held lock, or, when the lock is still taken after the time it was given,
// fails with a sentence naming who holds it (process number and program, from
// /proc/locks, checked against the files that process has open), so that a
// holder that never lets go (a hung process, a stray job) stalls nobody for
// ever. The lock goes when the FileLock goes (or the process ends, however it
// ends), so a killed holder never leaves it taken. The lock file is created
// when missing (0600) and is never removed: removing it while another process
// waits on it would let two holders in at once.
//
// What it does not promise: it is advisory, so a program that does not take it
// is not held back. It is not re-entrant: a thread that holds the lock and asks
// for it again through a second lock_file waits out its time and fails (naming
// its own process), and two threads of one process exclude each other only
// because each lock_file opens its own descriptor (keep the in-process mutex
// anyway: it is cheaper). The wait is a series of tries a few milliseconds
// apart, not a queue: who comes first is not who gets the lock first. It is not
// meant for network file systems. The lock file's folder must exist.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"

namespace kavio {

class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;  // closing the descriptor releases the lock

 private:
  friend std::expected<FileLock, std::string> lock_file(const std::filesystem::path& lock_path,
                                                        std::chrono::milliseconds wait);
  friend std::expected<std::optional<FileLock>, std::string> try_lock_file(
      const std::filesystem::path& lock_path);
  friend std::expected<std::optional<FileLock>, std::string> try_lock_folder(const std::filesystem::path& folder);
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// How long a lock is waited for unless the caller says otherwise: far longer
// than any read-modify-write of a store holds it.
inline constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(30);
// For locks held across a program's start and its first answer (a driver
// switch that starts a proxy): several such switches queued on a busy machine
// take far longer than one store change.
inline constexpr std::chrono::milliseconds kSwitchLockWait = std::chrono::minutes(5);
// For locks held across a download, an unpack or a backup.
inline constexpr std::chrono::milliseconds kLongLockWait = std::chrono::minutes(30);

// Opens (creating it when missing) `lock_path` and waits at most `wait` for
// its exclusive lock. When the lock cannot be opened or taken the error is a
// short English reason with the system's message; when the time is up it is
// the sentence of lock_wait_timed_out_text.
std::expected<FileLock, std::string> lock_file(const std::filesystem::path& lock_path,
                                               std::chrono::milliseconds wait = kLockWait);

// The same lock without waiting: nothing when another holder has it now.
std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& lock_path);

// The same lock on a folder itself (opened without following a link),
// without waiting: a folder that one process works in for as long as it
// lives, which another may clear once nobody holds it (a holder that was
// killed lets go with its last descriptor). Nothing when another holder has
// it now, or when the folder at `folder` is no longer the one locked (removed
// or replaced before the lock was taken).
std::expected<std::optional<FileLock>, std::string> try_lock_folder(const std::filesystem::path& folder);

// A process that holds (or may hold) a lock.
struct LockHolder {
  pid_t pid = 0;
  std::string program;  // its name as the kernel gives it (/proc/<pid>/comm)
  bool operator==(const LockHolder&) const = default;
};

// Who holds the lock on `lock_path` now. `certain`: each holder was found in
// /proc/locks and has the file open. When no such process is found (the one
// that took the lock is gone and a process it started keeps it, say) the
// answer is every other process that has the file open, not certain; empty
// when there is none this process may look at.
struct LockHolders {
  std::vector<LockHolder> processes;
  bool certain = false;
};
LockHolders lock_file_holders(const std::filesystem::path& lock_path);

// The sentence for a lock still taken after `waited`:
// "等待锁 <path> 超过 <n> 秒仍未拿到：它被进程 <pid>（<program>）占着", or, when
// not certain, "…：可能占着它的进程：…", or, with nobody found, "…：查不到占着它的进程".
std::string lock_wait_timed_out_text(const std::filesystem::path& lock_path, std::chrono::milliseconds waited,
                                     const LockHolders& holders);

// The lock file that guards `store`: its path with ".lock" appended.
std::filesystem::path lock_path_for(const std::filesystem::path& store);

// One read-modify-write of one of this system's own stores: the process's own
// mutex for that store first (one change at a time within the process), then
// the store's lock file (across processes), waited for at most `wait`. Both
// are held while the value lives. The store's folder must exist; the error is
// lock_file's.
struct StoreChange {
  std::unique_lock<std::mutex> in_process;
  FileLock across_processes;
};
std::expected<StoreChange, std::string> begin_store_change(std::mutex& in_process,
                                                           const std::filesystem::path& store,
                                                           std::chrono::milliseconds wait = kLockWait);

}  // namespace kavio
