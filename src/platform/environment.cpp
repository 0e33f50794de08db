/*
 * Wraps the C environment calls in one process-wide mutex and returns copied strings, so callers
 * keep no pointer into storage that a later change may replace. The home folder lookup takes no
 * lock, as it reads the account database instead.
 */
#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace kavio {
namespace {
std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<std::string> env_raw(const std::string& name) {
  std::lock_guard lock(env_mutex());
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void env_set(const std::string& name, const std::string& value) {
  std::lock_guard lock(env_mutex());
  ::setenv(name.c_str(), value.c_str(), 1);
}

void env_unset(const std::string& name) {
  std::lock_guard lock(env_mutex());
  ::unsetenv(name.c_str());
}

void env_update(const std::string& name,
                const std::function<std::string(const std::optional<std::string>&)>& update) {
  std::lock_guard lock(env_mutex());
  const char* v = std::getenv(name.c_str());
  // `update` runs with the non-recursive mutex held, so calling an env_ function from it would
  // deadlock; if it throws, the variable keeps its old value.
  std::string next = update(v ? std::optional<std::string>(v) : std::nullopt);
  ::setenv(name.c_str(), next.c_str(), 1);
}

std::vector<std::string> env_snapshot() {
  std::lock_guard lock(env_mutex());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::optional<std::string> account_home_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, hence the fallback size.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A missing account returns 0 with `found` null, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace kavio
