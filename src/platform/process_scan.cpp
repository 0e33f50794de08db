#include "platform/process_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/fd.hpp"
#include "platform/proc_stat.hpp"

namespace kavio {
namespace {

std::string proc_file(pid_t pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

// A whole /proc file, read up to `limit` bytes (the kernel hands these out in
// one piece per read only up to a page).
std::optional<std::string> read_proc(pid_t pid, const char* what, std::size_t limit = 1 << 20) {
  UniqueFd fd(::open(proc_file(pid, what).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    auto n = read_some(fd.get(), buf, sizeof buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

struct StatLine {
  char state = '?';
  std::uint64_t start_time = 0;
};

std::optional<StatLine> read_stat_line(pid_t pid) {
  auto text = read_proc(pid, "stat", 4096);
  if (!text) return std::nullopt;
  ProcStatFields fields;
  if (!parse_proc_stat(text->data(), text->size(), fields)) return std::nullopt;
  return StatLine{fields.state, fields.start_time};
}

bool running_state(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

// A pidfd for the stamped process, or none when the number no longer names it:
// the start time is read after the pidfd was opened, so a process that took the
// number in between shows another start and is never taken for it.
// With `Ending::Accept`, also a process that is ending (its main thread a
// zombie already).
enum class Ending { Refuse, Accept };
UniqueFd open_stamped(const ProcessStamp& process, Ending ending = Ending::Refuse) {
  if (process.pid <= 0) return UniqueFd();
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
  if (!pidfd) return UniqueFd();
  auto stat = read_stat_line(process.pid);
  if (!stat || stat->start_time != process.start_time) return UniqueFd();
  if (ending == Ending::Refuse && !running_state(stat->state)) return UniqueFd();
  return pidfd;
}

// The NUL-separated entries of a /proc file.
std::vector<std::string_view> nul_split(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\0');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::optional<ProcessStamp> process_stamp(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = read_stat_line(pid);
  if (!stat || !running_state(stat->state)) return std::nullopt;
  return ProcessStamp{pid, stat->start_time};
}

bool stamped_process_running(const ProcessStamp& process) {
  auto now = process_stamp(process.pid);
  return now && *now == process;
}

std::vector<pid_t> process_numbers() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (auto* entry = ::readdir(dir)) {
    char* end = nullptr;
    long number = std::strtol(entry->d_name, &end, 10);
    if (number > 0 && end && *end == '\0') out.push_back(static_cast<pid_t>(number));
  }
  ::closedir(dir);
  return out;
}

std::vector<ProcessStamp> user_processes_with_argument(std::string_view argument) {
  std::vector<ProcessStamp> out;
  const uid_t me = ::geteuid();
  for (const pid_t pid : process_numbers()) {
    struct stat st{};
    if (::stat(proc_file(pid, "").c_str(), &st) != 0 || st.st_uid != me) continue;
    auto before = process_stamp(pid);
    if (!before) continue;
    auto cmdline = read_proc(pid, "cmdline", 64 * 1024);
    if (!cmdline) continue;
    auto args = nul_split(*cmdline);
    bool hit = false;
    for (std::size_t i = 1; i < args.size() && !hit; ++i) hit = args[i] == argument;
    // Read from the same process: its number was not given out again meanwhile.
    if (hit && stamped_process_running(*before)) out.push_back(*before);
  }
  return out;
}

std::optional<std::string> process_environment_value(const ProcessStamp& process, std::string_view name) {
  UniqueFd pinned = open_stamped(process);
  if (!pinned) return std::nullopt;
  auto text = read_proc(process.pid, "environ");
  if (!text || !stamped_process_running(process)) return std::nullopt;
  for (std::string_view entry : nul_split(*text)) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

bool signal_stamped_process(const ProcessStamp& process, int signal) {
  UniqueFd pidfd = open_stamped(process);
  if (!pidfd) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
}

bool kill_stamped_process(const ProcessStamp& process, std::chrono::milliseconds limit) {
  UniqueFd pidfd = open_stamped(process, Ending::Accept);
  if (!pidfd) return !stamped_process_running(process);  // gone, or its number names another now
  (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
  // A pidfd turns readable once every thread of the process has ended. The
  // main thread alone may show as a zombie earlier, while another thread still
  // holds the process's descriptors (a listening socket among them).
  pollfd p{pidfd.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace kavio
