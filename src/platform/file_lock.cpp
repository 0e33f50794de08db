#include "platform/file_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/process_scan.hpp"

namespace kavio {

namespace {
namespace fs = std::filesystem;

std::expected<UniqueFd, std::string> open_lock(const fs::path& lock_path) {
  int fd;
  do {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected("cannot open lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return UniqueFd(fd);
}

// One try: true when taken, false when another holds it, else the error.
std::expected<bool, std::string> try_flock(int fd, const fs::path& lock_path) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the process has the file open on any of its descriptors.
bool has_open(pid_t pid, const struct stat& file) {
  const std::string dir = fmt::format("/proc/{}/fd", pid);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && same_inode(st, file)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string program_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(in, name);
  return name.empty() ? "?" : name;
}

// The processes /proc/locks names as holding a whole-file lock (flock) on
// the inode. The device is left out of the match: a layered file system
// (overlayfs) may give the lock another device than stat gives the file; the
// open descriptors settle it.
std::vector<pid_t> flock_holders_by_inode(ino_t inode) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 2375 fe:00:10952862 0 EOF"; "1: -> FLOCK …"
    // is a process waiting for it, not holding it.
    std::istringstream fields(line);
    std::string id, type, mode, access, pid_text, where;
    if (!(fields >> id >> type >> mode >> access >> pid_text >> where) || type != "FLOCK") continue;
    const std::size_t colon = where.rfind(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    const unsigned long long ino = std::strtoull(where.c_str() + colon + 1, &end, 10);
    const long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (ino == inode && pid > 0) out.push_back(static_cast<pid_t>(pid));
  }
  return out;
}

// Every process but this one with the file open.
std::vector<pid_t> processes_with_open(const struct stat& file) {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  for (const pid_t pid : process_numbers()) {
    if (pid != self && has_open(pid, file)) out.push_back(pid);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string seconds_text(std::chrono::milliseconds waited) {
  if (waited.count() % 1000 == 0) return fmt::format("{}", waited.count() / 1000);
  return fmt::format("{:.1f}", static_cast<double>(waited.count()) / 1000.0);
}

}  // namespace

LockHolders lock_file_holders(const fs::path& lock_path) {
  LockHolders holders;
  struct stat file {};
  if (::stat(lock_path.c_str(), &file) != 0) return holders;
  std::vector<pid_t> pids;
  for (pid_t pid : flock_holders_by_inode(file.st_ino)) {
    if (std::find(pids.begin(), pids.end(), pid) == pids.end() && has_open(pid, file)) pids.push_back(pid);
  }
  holders.certain = !pids.empty();
  if (pids.empty()) pids = processes_with_open(file);
  for (pid_t pid : pids) holders.processes.push_back({pid, program_of(pid)});
  return holders;
}

std::string lock_wait_timed_out_text(const fs::path& lock_path, std::chrono::milliseconds waited,
                                     const LockHolders& holders) {
  const std::string head = fmt::format("等待锁 {} 超过 {} 秒仍未拿到", lock_path.string(), seconds_text(waited));
  if (holders.processes.empty()) return head + "：查不到占着它的进程";
  std::string names;
  for (const LockHolder& h : holders.processes) {
    if (!names.empty()) names += "、";
    names += fmt::format("{}（{}）", h.pid, h.program);
  }
  return holders.certain ? fmt::format("{}：它被进程 {}占着", head, names)
                         : fmt::format("{}：可能占着它的进程：{}", head, names);
}

std::expected<FileLock, std::string> lock_file(const fs::path& lock_path, std::chrono::milliseconds wait) {
  auto opened = open_lock(lock_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  UniqueFd owned = std::move(*opened);
  // Tries ever further apart, up to a pause short enough that a lock freed
  // between two tries is not left idle for long.
  constexpr auto kLongestPause = std::chrono::milliseconds(20);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    auto taken = try_flock(owned.get(), lock_path);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return FileLock(std::move(owned));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(lock_wait_timed_out_text(lock_path, wait, lock_file_holders(lock_path)));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, kLongestPause);
  }
}

std::expected<std::optional<FileLock>, std::string> try_lock_file(const fs::path& lock_path) {
  auto opened = open_lock(lock_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  UniqueFd owned = std::move(*opened);
  auto taken = try_flock(owned.get(), lock_path);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!*taken) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(std::move(owned)));
}

std::expected<std::optional<FileLock>, std::string> try_lock_folder(const fs::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected("cannot open folder " + folder.string() + ": " + std::strerror(errno));
  UniqueFd owned(fd);
  auto taken = try_flock(owned.get(), folder);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (!*taken) return std::optional<FileLock>();
  // A holder that removed the folder before it let go leaves the lock on a
  // folder no name leads to; the folder at the path now is not this one.
  struct stat held {}, named {};
  if (::fstat(owned.get(), &held) != 0 || ::lstat(folder.c_str(), &named) != 0 || !same_inode(held, named)) {
    return std::optional<FileLock>();
  }
  return std::optional<FileLock>(FileLock(std::move(owned)));
}

fs::path lock_path_for(const fs::path& store) {
  auto path = store;
  path += ".lock";
  return path;
}

std::expected<StoreChange, std::string> begin_store_change(std::mutex& in_process, const fs::path& store,
                                                           std::chrono::milliseconds wait) {
  std::unique_lock held(in_process);
  auto across = lock_file(lock_path_for(store), wait);
  if (!across) return std::unexpected(std::move(across.error()));
  return StoreChange{std::move(held), std::move(*across)};
}

}  // namespace kavio
