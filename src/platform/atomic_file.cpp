#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fd.hpp"

namespace kavio {
namespace {

std::string sys_error(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

std::expected<void, std::string> write_impl(const std::filesystem::path& target,
                                            std::string_view content, mode_t mode, bool force_mode) {
  struct stat st{};
  bool exists = ::stat(target.c_str(), &st) == 0;
  mode_t final_mode = (exists && !force_mode) ? (st.st_mode & 07777) : mode;

  static std::atomic<unsigned> counter{0};
  auto tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(sys_error("cannot create " + tmp.string(), errno));
  auto fail = [&](const std::string& what) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error(what, e));
  };
  if (auto written = write_all(fd, content); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + tmp.string() + ": " + written.error());
  }
  if (::fchmod(fd, final_mode) != 0) return fail("cannot set mode of " + tmp.string());
  if (::fsync(fd) != 0) return fail("cannot flush " + tmp.string());
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(sys_error("cannot replace " + target.string(), e));
  }
  auto dir = target.parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content,
                                                   std::optional<mode_t> mode) {
  return write_impl(target, content, mode.value_or(0644), false);
}

std::expected<void, std::string> write_file_atomic_with_mode(const std::filesystem::path& target,
                                                             std::string_view content, mode_t mode) {
  return write_impl(target, content, mode, true);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_error("cannot open " + path.string(), errno));
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = read_some(fd, buf, sizeof buf);
    if (!n) {
      ::close(fd);
      return std::unexpected("cannot read " + path.string() + ": " + n.error());
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  ::close(fd);
  return out;
}

}  // namespace kavio
