#pragma once
// A file's inode flags and generation as the kernel reads them, for the
// sandbox tests that check a command changed neither.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace kavio::testkit {

// -1 for what cannot be read.
inline std::pair<long, long> inode_flags(const std::filesystem::path& file) {
  long flags = -1, generation = -1;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::ioctl(fd, FS_IOC_GETVERSION, &generation);
    ::close(fd);
  }
  return {flags, generation};
}

}  // namespace kavio::testkit
