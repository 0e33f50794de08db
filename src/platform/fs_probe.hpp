#pragma once
// Whether a path names something, asked without throwing. A failed look
// (a folder on the way that may not be read, a name too long) counts as
// "not there"; neither answer is a promise about the next moment.
#include <filesystem>
#include <system_error>

namespace kavio {

// Follows symbolic links: a link whose target is gone is not there.
inline bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The entry itself: a link is there even when its target is gone.
inline bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace kavio
