#include "platform/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/proc_stat.hpp"

namespace kavio {
namespace {

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  std::uint64_t start_time = 0;
};

// One read of the stat file, without a stream: an end of a tree reads every
// process's file several times, on busy machines with many processes.
std::optional<ProcStat> read_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char line[1024];
  std::size_t size = 0;
  while (size < sizeof line) {
    const ssize_t n = ::read(fd, line + size, sizeof line - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ProcStatFields fields;
  if (size == 0 || !parse_proc_stat(line, size, fields)) return std::nullopt;
  return ProcStat{pid, fields.state, fields.ppid, fields.pgrp, fields.start_time};
}

std::vector<ProcStat> all_processes() {
  std::vector<ProcStat> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (auto* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || !end || *end != '\0') continue;
    if (auto s = read_stat(static_cast<pid_t>(pid))) out.push_back(*s);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

std::vector<pid_t> process_descendants(pid_t root) {
  std::vector<pid_t> out;
  if (root <= 0) return out;
  auto procs = all_processes();
  std::multimap<pid_t, pid_t> children;
  for (const auto& p : procs) children.emplace(p.ppid, p.pid);
  std::set<pid_t> seen{root};
  std::vector<pid_t> queue{root};
  for (const auto& p : procs) {
    if (p.pgrp == root && p.pid != root && seen.insert(p.pid).second) queue.push_back(p.pid);
  }
  for (std::size_t i = 0; i < queue.size(); ++i) {
    auto [b, e] = children.equal_range(queue[i]);
    for (auto it = b; it != e; ++it) {
      if (seen.insert(it->second).second) queue.push_back(it->second);
    }
  }
  for (pid_t p : queue) {
    if (p != root) out.push_back(p);
  }
  return out;
}

bool process_running(pid_t pid) {
  if (pid <= 0) return false;
  auto s = read_stat(pid);
  return s && s->state != 'Z' && s->state != 'X';
}

void end_process_tree(pid_t root, std::chrono::milliseconds grace) {
  if (root <= 0) return;
  std::set<pid_t> known;
  auto collect = [&] {
    for (pid_t p : process_descendants(root)) known.insert(p);
  };
  collect();
  ::kill(-root, SIGTERM);
  ::kill(root, SIGTERM);
  for (pid_t p : known) ::kill(p, SIGTERM);

  auto any_running = [&] {
    if (process_running(root)) return true;
    for (pid_t p : known) {
      if (process_running(p)) return true;
    }
    return false;
  };
  // A look at the known processes is cheap; a look for new ones reads every
  // process of the machine, so it is taken once the known ones are gone (to
  // find what they started while ending) and between the waits.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool settled = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!any_running()) {
      collect();  // what the child started while it was ending
      if (!any_running()) {
        settled = true;
        break;
      }
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    collect();
  }
  if (!settled) collect();
  ::kill(-root, SIGKILL);
  if (process_running(root)) ::kill(root, SIGKILL);
  for (pid_t p : known) {
    if (process_running(p)) ::kill(p, SIGKILL);
  }
}

std::optional<std::uint64_t> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto s = read_stat(pid);
  if (!s) return std::nullopt;
  return s->start_time;
}

bool process_exists(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

void signal_group_and_process(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(-pid, signal);
  ::kill(pid, signal);
}

}  // namespace kavio
