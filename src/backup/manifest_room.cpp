/*
 * Holds drive space for a manifest by allocating a temporary file ahead of its text. Callers open
 * a room, raise taken_ through reserve or promise, and finish with commit; grow_to does the
 * allocating for both. Under the mutex, allocated_ never falls below taken_.
 */
#include "backup/manifest_room.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "lib/text.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Rows are taken from the drive this much at a time.
constexpr std::uint64_t kPromiseStep = 64 * 1024;

}  // namespace

// A used-up quota counts as a full drive.
bool is_no_room(int err) { return err == ENOSPC || err == EDQUOT; }

std::string lacking_error(std::string_view text) {
  std::string out = tail_with_ellipsis(text, kLackingErrorBytes);
  for (char& c : out) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // be blanked too. One byte replaces one byte, so the length limit still holds.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

std::expected<std::unique_ptr<ManifestRoom>, std::string> ManifestRoom::open(const fs::path& manifest) {
  static std::atomic<unsigned> counter{0};
  fs::path temporary = manifest;
  // The process id and counter keep rooms apart, and staying in the manifest's folder lets rename
  // work within one filesystem.
  temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter++);
  int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", temporary.string(), std::strerror(errno)));
  return std::unique_ptr<ManifestRoom>(new ManifestRoom(std::move(temporary), manifest, fd));
}

ManifestRoom::ManifestRoom(fs::path temporary, fs::path manifest, int fd)
    : temporary_(std::move(temporary)), manifest_(std::move(manifest)), fd_(fd) {}

ManifestRoom::~ManifestRoom() {
  if (fd_ >= 0) ::close(fd_);
  // After a commit the temporary has become the manifest, so there is nothing left to remove.
  if (!committed_) ::unlink(temporary_.c_str());
}

std::expected<void, int> ManifestRoom::grow_to(std::uint64_t size) {
  if (size <= allocated_) return {};
  int err;
  do {
    // posix_fallocate returns its error and does not set errno. It also rejects a zero length,
    // which the early return above rules out.
    err = ::posix_fallocate(fd_, static_cast<off_t>(allocated_), static_cast<off_t>(size - allocated_));
  } while (err == EINTR);
  if (err != 0) {
    // A part may have been taken before the drive ran out: given back.
    (void)::ftruncate(fd_, static_cast<off_t>(allocated_));
    return std::unexpected(err);
  }
  allocated_ = size;
  return {};
}

std::expected<void, ManifestRoom::Failure> ManifestRoom::reserve(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (auto grown = grow_to(taken_ + bytes); !grown) {
    return std::unexpected(Failure{std::strerror(grown.error()), is_no_room(grown.error())});
  }
  taken_ += bytes;
  return {};
}

bool ManifestRoom::promise(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  const std::uint64_t need = taken_ + bytes;
  // A first row of 300 bytes takes 65536, so later rows cost no call until that is used up. When a
  // full step does not fit, the exact need is tried before giving up.
  if (need > allocated_ && !grow_to(std::max(need, allocated_ + kPromiseStep)) && !grow_to(need)) return false;
  taken_ = need;
  return true;
}

std::uint64_t ManifestRoom::taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::uint64_t ManifestRoom::reserved() const {
  std::lock_guard lock(mutex_);
  return allocated_;
}

// A failure up to and including the rename leaves the old manifest as it was, and the destructor
// removes the temporary.
std::expected<void, ManifestRoom::Failure> ManifestRoom::commit(std::string_view text) {
  std::lock_guard lock(mutex_);
  auto failed = [](const std::string& what, int err) {
    return std::unexpected(Failure{fmt::format("{}: {}", what, std::strerror(err)), is_no_room(err)});
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("cannot write " + temporary_.string(), errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Allocated bytes beyond the text would otherwise stay in the manifest as zeros.
  if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) return failed("cannot trim " + temporary_.string(), errno);
  // The umask may have narrowed the mode given at creation.
  if (::fchmod(fd_, 0644) != 0) return failed("cannot set mode of " + temporary_.string(), errno);
  // The data must reach the drive before the rename, or a crash could leave the manifest's name on
  // unwritten content.
  if (::fsync(fd_) != 0) return failed("cannot flush " + temporary_.string(), errno);
  if (::rename(temporary_.c_str(), manifest_.c_str()) != 0) return failed("cannot replace " + manifest_.string(), errno);
  committed_ = true;
  // Flushing the folder makes the rename itself durable. The manifest is already in place, so an
  // error here is not reported.
  int dir = ::open(manifest_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kavio
