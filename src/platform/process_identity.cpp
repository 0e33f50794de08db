/*
 * Answers questions about a process from /proc: the boot time in /proc/stat turns a start in ticks
 * into wall-clock seconds, and the exe link names the program file. Failures come back as an empty
 * optional, an empty path or false, not as exceptions from the file calls.
 */
#include "platform/process_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

namespace kavio {
namespace fs = std::filesystem;

namespace {

// "btime N" of /proc/stat: when the machine booted, in seconds since the epoch.
std::optional<std::uint64_t> boot_unix_secs() {
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word) {
    if (word == "btime") {
      std::uint64_t secs = 0;
      if (in >> secs) return secs;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> read_exe_link(const std::string& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec || target.empty()) return std::nullopt;
  std::string text = target.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return fs::path(text);
}

}  // namespace

std::optional<std::uint64_t> process_started_unix_secs(const ProcessStamp& process) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  auto boot = boot_unix_secs();
  if (ticks <= 0 || !boot || !stamped_process_running(process)) return std::nullopt;
  // The division drops part seconds: with 100 ticks a second, a start at tick 250 adds 2 to the
  // boot time.
  return *boot + process.start_time / static_cast<std::uint64_t>(ticks);
}

std::optional<fs::path> process_program(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  return read_exe_link(fmt::format("/proc/{}/exe", pid));
}

// An empty path stands for an unreadable link; process_runs_program answers false for it.
fs::path own_program() { return read_exe_link("/proc/self/exe").value_or(fs::path()); }

bool process_runs_program(pid_t pid, const fs::path& program) {
  if (pid <= 0 || program.empty()) return false;
  // The link itself leads to the file the process runs, even one replaced since.
  struct stat running {};
  struct stat wanted {};
  // Device and inode together identify a file, so two different paths to one file match here.
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &running) == 0 && ::stat(program.c_str(), &wanted) == 0 &&
      running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino) {
    return true;
  }
  // Reached when the files differ or either stat failed; only the last path component counts, so
  // /a/tool matches /b/tool.
  auto path = process_program(pid);
  return path && path->filename() == program.filename();
}

}  // namespace kavio
