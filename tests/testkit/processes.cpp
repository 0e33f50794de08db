/*
 * Looks through /proc to find processes by one exact argument and to count this process's threads,
 * and filters lists of process ids.
 */
#include "testkit/processes.hpp"

#include <filesystem>

#include "platform/process_tree.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::testkit {

namespace fs = std::filesystem;

std::vector<pid_t> processes_with_arg(const std::string& word) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    // Only all-digit entries are processes; names such as "self" would make stoi below throw.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // slurp, not a stream iterator: reading the file of a process that ends
    // meanwhile fails, and the iterator would throw that failure.
    const std::string raw = slurp(it->path() / "cmdline");
    // NUL bytes separate the arguments, so whole pieces are compared: "ab" does not match "abc". A
    // last piece without its NUL ends at the end of the text.
    for (std::size_t s = 0; s < raw.size();) {
      auto z = raw.find('\0', s);
      if (z == std::string::npos) z = raw.size();
      if (raw.compare(s, z - s, word) == 0) {
        const pid_t pid = std::stoi(name);
        if (process_running(pid)) out.push_back(pid);
        // One match is enough: a process is listed once even when it carries the word twice.
        break;
      }
      s = z + 1;
    }
  }
  return out;
}

std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
  std::vector<pid_t> out;
  for (pid_t p : pids) {
    if (process_running(p)) out.push_back(p);
  }
  return out;
}

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

}  // namespace kavio::testkit
