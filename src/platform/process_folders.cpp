/*
 * Sweeps one folder level for leftovers whose names carry the number of an ended process. An entry
 * is deleted only after its name parses, it proves to be a real folder of the effective user, and
 * its process is found gone.
 */
#include "platform/process_folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>

#include "platform/process_tree.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

// The process id of a name "<prefix><pid>" or "<prefix><pid>-<rest>".
std::optional<pid_t> owner_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  const std::string_view digits = rest.substr(0, rest.find('-'));
  // Nine digits at most keep the sum below within a 32-bit pid_t: 999999999 still fits.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

int remove_folders_of_ended_processes(const fs::path& base, std::string_view prefix) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = owner_pid(name, prefix);
    if (!pid || *pid == ::getpid()) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (process_exists(*pid)) continue;
    std::error_code ignored;
    // On failure remove_all returns the largest uintmax_t, which is also above 0, so the error
    // code must be checked before counting.
    if (fs::remove_all(it->path(), ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

}  // namespace kavio
