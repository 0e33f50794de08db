#include "platform/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavio {

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) return std::unexpected(std::string(std::strerror(EIO)));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::string> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// A folder fails as a read of it would (EISDIR); anything else that is not a
// regular file is not_regular, without a system text.
std::expected<void, OpenFileError> regular_or_error(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return std::unexpected(OpenFileError{false, std::strerror(EISDIR)});
  return std::unexpected(OpenFileError{true, {}});
}

OpenFileError system_error(int error) { return OpenFileError{false, std::strerror(error)}; }

}  // namespace

std::expected<RegularFile, OpenFileError> open_regular_file(const std::string& path) {
  // What is plainly not a regular file is not even opened (opening a device
  // may already do something); the open's own check below closes the gap to
  // a path that changes in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (auto kind = regular_or_error(st.st_mode); !kind) return std::unexpected(kind.error());
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(system_error(errno));
  RegularFile file{UniqueFd(fd), 0};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error(errno));
  if (auto kind = regular_or_error(st.st_mode); !kind) return std::unexpected(kind.error());
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return std::unexpected(system_error(errno));
  file.size = static_cast<std::uint64_t>(st.st_size);
  return file;
}

std::expected<void, std::string> append_record(const std::string& path, std::string_view record,
                                               unsigned mode, FileMode existing) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(std::string(std::strerror(errno)));
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (existing == FileMode::Enforce && (st.st_mode & 07777) != mode &&
      ::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  bool ends_open = false;
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    ends_open = n == 1 && last != '\n';
  }
  if (!ends_open) return write_all(fd.get(), record);
  std::string joined;
  joined.reserve(record.size() + 1);
  joined += '\n';
  joined += record;
  return write_all(fd.get(), joined);
}

}  // namespace kavio
