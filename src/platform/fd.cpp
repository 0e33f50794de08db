#include "platform/fd.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

bool send_with_descriptor(int socket, const void* data, std::size_t size, int fd) noexcept {
  return send_some_with_descriptor(socket, data, size, fd) == static_cast<long>(size);
}

long send_some_with_descriptor(int socket, const void* data, std::size_t size, int fd) noexcept {
  iovec iov{const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    __builtin_memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  // The system call itself: the library's wrapper may be a cancellation point.
  return ::syscall(SYS_sendmsg, socket, &message, static_cast<long>(MSG_NOSIGNAL));
}

ReceivedMessage receive_with_descriptor(int socket, void* data, std::size_t size) {
  iovec iov{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ReceivedMessage received;
  do {
    received.size = ::syscall(SYS_recvmsg, socket, &message, static_cast<long>(MSG_CMSG_CLOEXEC));
  } while (received.size < 0 && errno == EINTR);
  if (received.size < 0) return received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t k = 0; k < count; ++k) {
      int fd = -1;
      __builtin_memcpy(&fd, CMSG_DATA(c) + k * sizeof(int), sizeof fd);
      received.fd = UniqueFd(fd);  // an earlier one is closed
    }
  }
  return received;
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

namespace {

// Opens `path` for appending (and reading, to look at its last byte), creating
// it with `mode`, without waiting on a pipe or device in the file's place and
// without following a link there: a link is taken out and a regular file of
// our own starts in its place, so what it pointed at is never written. Another
// appender doing the same at once is fine: whoever comes second finds the file
// (or no link) and opens that.
std::expected<UniqueFd, std::string> open_for_append(const std::string& path, unsigned mode, FileMode existing,
                                                    struct stat& st) {
  UniqueFd fd;
  for (int attempt = 0;; ++attempt) {
    int raw;
    do {
      raw = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW,
                   static_cast<mode_t>(mode));
    } while (raw < 0 && errno == EINTR);
    if (raw >= 0) {
      fd = UniqueFd(raw);
      break;
    }
    const int error = errno;
    struct stat link {};
    if (error != ELOOP || attempt >= 3 || ::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return std::unexpected(std::string(std::strerror(error)));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(std::strerror(errno)));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (existing == FileMode::Enforce && (st.st_mode & 07777) != mode) {
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return std::unexpected(std::string(std::strerror(errno)));
    st.st_mode = (st.st_mode & ~07777) | mode;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return fd;
}

// Writes the record at the end of a file of `size` bytes, after a '\n' when
// its last byte is not one (unless the caller knows that it is). The count is
// the bytes written, that '\n' included.
std::expected<std::size_t, std::string> write_record(int fd, std::uint64_t size, std::string_view record,
                                              bool ends_with_newline) {
  bool ends_open = false;
  if (size > 0 && !ends_with_newline) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd, &last, 1, static_cast<off_t>(size - 1));
    } while (n < 0 && errno == EINTR);
    ends_open = n == 1 && last != '\n';
  }
  std::string joined;
  if (ends_open) {
    joined.reserve(record.size() + 1);
    joined += '\n';
    joined += record;
    record = joined;
  }
  if (auto w = write_all(fd, record); !w) return std::unexpected(std::move(w.error()));
  return record.size();
}

}  // namespace

std::expected<void, std::string> append_record(const std::string& path, std::string_view record,
                                               unsigned mode, FileMode existing) {
  struct stat st {};
  auto fd = open_for_append(path, mode, existing, st);
  if (!fd) return std::unexpected(std::move(fd.error()));
  auto written = write_record(fd->get(), static_cast<std::uint64_t>(st.st_size), record, false);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::optional<FileState> file_state(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode)};
}

std::expected<void, std::string> KeptAppendFile::append(const std::string& path,
                                                        const std::optional<FileState>& seen,
                                                        std::string_view record, unsigned mode) {
  std::lock_guard lock(mutex_);
  // While the descriptor is open its file cannot be freed, so no new file can
  // come to have the same device and inode: equal numbers mean the same file.
  const bool same_file = fd_ && seen && seen->regular && path == path_ && seen->dev == dev_ && seen->ino == ino_;
  std::uint64_t size = 0;
  if (same_file) {
    size = seen->size;
    // The caller's look may predate a record another thread wrote meanwhile,
    // or catch one half way: then the file's size as it is now, while no
    // writer of this object is busy.
    if (!end_ || *end_ != size) {
      struct stat st {};
      if (::fstat(fd_.get(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    }
  } else {
    fd_ = UniqueFd();
    end_.reset();
    struct stat st {};
    auto fd = open_for_append(path, mode, FileMode::CreateOnly, st);
    if (!fd) return std::unexpected(std::move(fd.error()));
    fd_ = std::move(*fd);
    path_ = path;
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
    size = static_cast<std::uint64_t>(st.st_size);
  }
  auto written = write_record(fd_.get(), size, record, end_ && *end_ == size);
  // After a failed write the end is unknown: look at the last byte next time.
  if (!written) {
    end_.reset();
    return std::unexpected(std::move(written.error()));
  }
  end_ = size + *written;
  return {};
}

}  // namespace kavio
