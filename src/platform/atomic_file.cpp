/*
 * Replaces files whole: the content goes into a temporary beside the target, is flushed, and is
 * then renamed over it, so a reader sees either the old text or the new. The public writers share
 * write_impl and differ in how they treat an existing file's mode and how much they tell about a
 * failure. Each successful write also sweeps the folder for temporaries of dead processes. The
 * rest reads a regular file whole or renames a path out of the way.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/fd.hpp"

namespace kavio {
namespace {

// The limit of 18 digits keeps the number within 64 bits; an empty string is refused.
bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 18 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in `name` when it is exactly `<something>.tmp-<pid>-<n>`, the
// name this writer gives its temporaries, else 0.
pid_t leftover_pid(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  // The last mark counts, since the target's own name may contain one. "a.json.tmp-123-4" gives
  // 123, while "a.json.tmp-123-4-5" gives 0 because "4-5" is not all digits.
  auto mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  name.remove_prefix(mark + kMark.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return 0;
  auto pid = name.substr(0, dash), n = name.substr(dash + 1);
  // Nine digits at most, so the value fits a 32-bit pid_t.
  if (!all_digits(pid) || !all_digits(n) || pid.size() > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Signal 0 delivers nothing and only tests for the process. EPERM means that it exists under
// another user, so only ESRCH counts as gone.
bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

bool is_abandoned_temporary(std::string_view name, std::string_view target_name) {
  // The last mark must directly follow the target's name. For target "a", the name
  // "a.tmp-1-2.tmp-3-4" is refused: its last mark is at 9, not 1, so it is a temporary of
  // "a.tmp-1-2".
  if (!name.starts_with(std::string(target_name) + ".tmp-") || name.rfind(".tmp-") != target_name.size())
    return false;
  const pid_t pid = leftover_pid(name);
  return pid != 0 && pid != ::getpid() && process_gone(pid);
}

namespace {

// Removes the temporaries that writers killed before their rename left in the
// folder of `target`, whatever file each was meant to become (a timestamped
// backup is never written under the same name twice, so only a sweep of the
// whole folder ever finds its leftover). Best effort: a failure leaves the
// leftover for the next write.
void remove_stale_temporaries(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? std::filesystem::path(".") : dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    pid_t pid = leftover_pid(name);
    if (pid == 0 || pid == ::getpid() || !process_gone(pid)) continue;
    std::error_code kind_ec;
    // is_regular_file follows links, so a link to a file has to be ruled out separately.
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    ::unlink(it->path().c_str());
  }
}

std::expected<void, AtomicWriteFailure> write_impl(const std::filesystem::path& target,
                                                   std::string_view content, mode_t mode, bool force_mode) {
  struct stat st{};
  bool exists = ::stat(target.c_str(), &st) == 0;
  // An existing file keeps its permission bits unless the mode is forced: one with 0600 stays 0600
  // when 0644 is passed.
  mode_t final_mode = (exists && !force_mode) ? (st.st_mode & 07777) : mode;

  // Tells apart simultaneous writes of this process, as the pid does for different processes.
  static std::atomic<unsigned> counter{0};
  auto tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  auto failure = [&](AtomicWriteFailure::Step step, const std::string& what, std::string reason) {
    return std::unexpected(AtomicWriteFailure{step, tmp, reason, what + ": " + reason});
  };
  // O_EXCL refuses a name already taken instead of writing into it. Mode 0600 keeps the content
  // private to the owner until the final mode is set.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    return failure(AtomicWriteFailure::Step::Write, "cannot create " + tmp.string(), std::strerror(e));
  }
  auto fail = [&](const std::string& what) {
    // Saved first, because close and unlink may overwrite errno.
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return failure(AtomicWriteFailure::Step::Write, what, std::strerror(e));
  };
  if (auto written = write_all(fd, content); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return failure(AtomicWriteFailure::Step::Write, "cannot write " + tmp.string(), written.error());
  }
  // Unlike the mode given to open, this one is not reduced by the umask.
  if (::fchmod(fd, final_mode) != 0) return fail("cannot set mode of " + tmp.string());
  // Must come before the rename, or a crash could leave the target's name on a file whose content
  // never reached the disk.
  if (::fsync(fd) != 0) return fail("cannot flush " + tmp.string());
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return failure(AtomicWriteFailure::Step::Rename, "cannot replace " + target.string(), std::strerror(e));
  }
  auto dir = target.parent_path();
  // Flushing the folder makes the rename itself durable. The target is already replaced by now, so
  // an error here is not reported as a failed write.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  remove_stale_temporaries(target);
  return {};
}

std::expected<void, std::string> plain(std::expected<void, AtomicWriteFailure> written) {
  if (!written) return std::unexpected(std::move(written.error().text));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content,
                                                   std::optional<mode_t> mode) {
  return plain(write_impl(target, content, mode.value_or(0644), false));
}

std::expected<void, std::string> write_file_atomic_with_mode(const std::filesystem::path& target,
                                                             std::string_view content, mode_t mode) {
  return plain(write_impl(target, content, mode, true));
}

std::expected<void, AtomicWriteFailure> write_file_atomic_detailed(const std::filesystem::path& target,
                                                                   std::string_view content, mode_t mode,
                                                                   ExistingMode existing) {
  return write_impl(target, content, mode, existing == ExistingMode::Replace);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path.string());
  if (!file) {
    if (file.error().not_regular) return std::unexpected("cannot read " + path.string() + ": not a regular file");
    return std::unexpected("cannot open " + path.string() + ": " + file.error().text);
  }
  // Read straight into the string: one more byte than the size the file had
  // when opened, so that a file that has not grown ends with a read of 0.
  std::string out;
  std::size_t used = 0;
  // The first buffer is capped at 64 MiB plus one byte, whatever size was reported. A 10-byte file
  // gets 11 bytes: after 10 are read there is still room for the read that returns 0.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file->size, 64u << 20)) + 1);
  for (;;) {
    // Reached when the file is larger than the cap or has grown; a full buffer would otherwise ask
    // for 0 bytes and look like the end.
    if (used == out.size()) out.resize(out.size() * 2);
    auto n = read_some(file->fd.get(), out.data() + used, out.size() - used);
    if (!n) return std::unexpected("cannot read " + path.string() + ": " + n.error());
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                            std::string_view suffix) {
  const std::string base = path.string() + std::string(suffix);
  std::filesystem::path aside = base;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as taken. With suffix
  // ".bak" the names tried are x.bak, x.bak-2, x.bak-3.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n) {
    aside = base + "-" + std::to_string(n);
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return aside;
}

}  // namespace kavio
