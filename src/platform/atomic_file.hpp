#pragma once
// Replacing a file's content in one step: a temporary sibling in the same folder
// is written, flushed to disk and renamed over the target, then the folder is
// flushed. After a crash of the process the target holds either its old or its
// new content, never a mix or nothing. It is not a backup: the old content is gone
// once the rename has happened.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavio {

// Keeps the target's permission bits when it exists; a new file gets `mode`
// (0644 unless given, 0600 for files holding keys). The parent folder must exist.
// The error is a short English reason with the system's message.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content,
                                                   std::optional<mode_t> mode = std::nullopt);

// Same, but the new mode is applied even when the target exists (keys: 0600).
std::expected<void, std::string> write_file_atomic_with_mode(const std::filesystem::path& target,
                                                             std::string_view content, mode_t mode);

// The whole content of a file, or the system's reason why it could not be read.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace kavio
