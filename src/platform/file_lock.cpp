#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace kavio {

namespace {
std::expected<UniqueFd, std::string> open_lock(const std::filesystem::path& lock_path) {
  int fd;
  do {
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected("cannot open lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return UniqueFd(fd);
}
}  // namespace

std::expected<FileLock, std::string> lock_file(const std::filesystem::path& lock_path) {
  auto opened = open_lock(lock_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  UniqueFd owned = std::move(*opened);
  int rc;
  do {
    rc = ::flock(owned.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return std::unexpected("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return FileLock(std::move(owned));
}

std::expected<std::optional<FileLock>, std::string> try_lock_file(const std::filesystem::path& lock_path) {
  auto opened = open_lock(lock_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  UniqueFd owned = std::move(*opened);
  int rc;
  do {
    rc = ::flock(owned.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return std::unexpected("cannot lock " + lock_path.string() + ": " + std::strerror(errno));
  }
  return std::optional<FileLock>(FileLock(std::move(owned)));
}

std::filesystem::path lock_path_for(const std::filesystem::path& store) {
  auto path = store;
  path += ".lock";
  return path;
}

std::expected<StoreChange, std::string> begin_store_change(std::mutex& in_process, const std::filesystem::path& store) {
  std::unique_lock held(in_process);
  auto across = lock_file(lock_path_for(store));
  if (!across) return std::unexpected(std::move(across.error()));
  return StoreChange{std::move(held), std::move(*across)};
}

}  // namespace kavio
