#pragma once
// One running copy of a program per folder. The first start takes an advisory
// lock (flock) on `<folder>/.instance.lock` and keeps it for the rest of its
// life: the kernel lets it go when the process ends, however it ends, so a
// killed or crashed holder never leaves the folder taken. While it holds the
// lock it may listen on a unix socket beside it, `<folder>/.instance.sock`;
// a later start that finds the lock taken asks the holder through it and
// hands over to it instead of running a second copy.
//
// The socket is created by the lock's holder alone (it removes a dead
// holder's leftover first), is readable and writable by its owner only, and
// the holder answers only peers of its own user. A request is one line; the
// holder's answer is one line. A folder whose path is too long for a socket
// address is reached through /proc/self/fd.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_lock.hpp"

namespace kavio {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&&) noexcept;
  InstanceLock& operator=(InstanceLock&&) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Stops listening (removing the socket) and lets the lock go.
  ~InstanceLock();

  // Answers later starts from now on: each request line (without its "\n")
  // is handed to `answer` on the listener's own thread, one at a time, and
  // what it returns goes back as the answer line. Once per lock.
  std::expected<void, std::string> listen(std::function<std::string(const std::string& request)> answer);

  struct Listener;

 private:
  friend std::expected<std::optional<InstanceLock>, std::string> try_take_instance_lock(
      const std::filesystem::path& folder);
  InstanceLock(std::filesystem::path folder, FileLock lock);
  std::filesystem::path folder_;
  std::optional<FileLock> lock_;
  std::unique_ptr<Listener> listener_;
};

// Takes the folder's lock (creating the folder when missing): the held lock,
// or nothing when another process holds it now. The error: the folder or the
// lock file cannot be made or locked.
std::expected<std::optional<InstanceLock>, std::string> try_take_instance_lock(const std::filesystem::path& folder);

// A later start's request to the holder: sends `request` as one line and
// waits at most `wait` for the answer line. Fails when nobody listens on the
// folder's socket (no holder, or one that does not listen yet), or the
// holder gave no answer in time.
std::expected<std::string, std::string> ask_instance(const std::filesystem::path& folder, const std::string& request,
                                                     std::chrono::milliseconds wait);

}  // namespace kavio
