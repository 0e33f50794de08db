#include "platform/process_tree.hpp"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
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

std::optional<ProcStat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  ProcStatFields fields;
  if (!parse_proc_stat(line.data(), line.size(), fields)) return std::nullopt;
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
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    collect();  // what the child started while it was ending
    if (!any_running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  collect();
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
