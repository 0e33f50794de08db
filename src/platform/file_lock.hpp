#pragma once
// One writer at a time across processes: an advisory lock (flock) on a lock file
// beside a store, e.g. `providers.json.lock` beside `providers.json`. Several
// Kavio processes (the desktop, command-line runs, MCP servers) may change the
// same store at once; each takes this lock around its whole read-modify-write,
// so no save is built on content another process is about to replace.
//
// What it promises: lock_file waits until no other holder is left and returns a
// held lock; the lock goes when the FileLock goes (or the process ends, however
// it ends), so a killed holder never leaves it taken. The lock file is created
// when missing (0600) and is never removed: removing it while another process
// waits on it would let two holders in at once.
//
// What it does not promise: it is advisory, so a program that does not take it
// is not held back. It is not re-entrant: a thread that holds the lock and asks
// for it again through a second lock_file waits for ever, and two threads of one
// process exclude each other only because each lock_file opens its own
// descriptor (keep the in-process mutex anyway: it is cheaper). It does not wait
// with a deadline, and it is not meant for network file systems. The lock file's
// folder must exist.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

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
  friend std::expected<FileLock, std::string> lock_file(const std::filesystem::path& lock_path);
  friend std::expected<std::optional<FileLock>, std::string> try_lock_file(
      const std::filesystem::path& lock_path);
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Opens (creating it when missing) `lock_path` and waits for its exclusive
// lock; an interrupted wait is resumed. The error is a short English reason
// with the system's message.
std::expected<FileLock, std::string> lock_file(const std::filesystem::path& lock_path);

// The same lock without waiting: nothing when another holder has it now.
std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& lock_path);

// The lock file that guards `store`: its path with ".lock" appended.
std::filesystem::path lock_path_for(const std::filesystem::path& store);

// One read-modify-write of one of this system's own stores: the process's own
// mutex for that store first (one change at a time within the process), then
// the store's lock file (across processes). Both are held while the value
// lives. The store's folder must exist; the error is lock_file's.
struct StoreChange {
  std::unique_lock<std::mutex> in_process;
  FileLock across_processes;
};
std::expected<StoreChange, std::string> begin_store_change(std::mutex& in_process,
                                                           const std::filesystem::path& store);

}  // namespace kavio
