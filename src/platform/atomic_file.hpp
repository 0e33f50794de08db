#pragma once
// Replacing a file's content in one step: a temporary sibling in the same folder
// is written, flushed to disk and renamed over the target, then the folder is
// flushed. After a crash of the process the target holds either its old or its
// new content, never a mix or nothing. It is not a backup: the old content is gone
// once the rename has happened.
//
// The temporary sibling is named `<target name>.tmp-<pid>-<n>`. A writer that was
// killed between creating and renaming it leaves it behind; after each successful
// write the writer removes siblings of exactly that pattern, for the same target,
// whose process no longer exists (kill(pid, 0) fails with ESRCH). It does not
// touch other names, other folders, or temporaries of a live process (a reused
// process id keeps a leftover until that process is gone too); it does not know
// about writers in another process-id namespace sharing the folder.
//
// Reading refuses anything that is not a regular file (a named pipe, socket or
// device put where a managed file belongs) at once instead of waiting on it.
// It does not bound the size of what it reads.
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

// Where a write stopped, for callers whose own messages name the step and the
// file (the identity stores write "write <temporary>: …", "rename -> <target>: …").
struct AtomicWriteFailure {
  enum class Step { Write, Rename };
  Step step = Step::Write;
  std::filesystem::path temporary;  // the sibling that was being written
  std::string reason;               // the system's message alone
  std::string text;                 // what write_file_atomic would have returned
};
enum class ExistingMode { Keep, Replace };
// write_file_atomic (Keep) or write_file_atomic_with_mode (Replace), with the
// failure described by step.
std::expected<void, AtomicWriteFailure> write_file_atomic_detailed(const std::filesystem::path& target,
                                                                   std::string_view content, mode_t mode,
                                                                   ExistingMode existing);

// The whole content of a regular file, or the reason why it could not be read:
// the system's message, or "not a regular file" for a pipe, socket or device.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Whether `name` is a temporary sibling left by a write of `target_name`
// (`<target name>.tmp-<pid>-<n>`) whose writing process no longer exists.
bool is_abandoned_temporary(std::string_view name, std::string_view target_name);

// Moves `path` out of the way of the next write, keeping it for the user: it
// becomes `<path><suffix>`, or `<path><suffix>-2`, `-3`, … when that is taken.
// Returns the new path. Meant for a store that can no longer be read (the user
// may have edited it by hand); call it under the store's lock.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path,
                                                            std::string_view suffix);

}  // namespace kavio
