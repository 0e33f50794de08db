#pragma once
// What a running process is, beyond its number: when it began on the wall
// clock and which program file it runs. With the two, a record that names a
// process by number (a session file, a pid file) can be told from a later
// process that was given the same number.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/process_scan.hpp"

namespace kavio {

// When the stamped process began, in whole seconds since the Unix epoch (the
// boot time plus its start in clock ticks); nothing when it is gone.
std::optional<std::uint64_t> process_started_unix_secs(const ProcessStamp& process);

// The program file the process runs (its /proc/<pid>/exe, without the
// " (deleted)" of a file replaced since it started); nothing when it is gone
// or is another user's.
std::optional<std::filesystem::path> process_program(pid_t pid);

// This process's own program file.
std::filesystem::path own_program();

// Whether the process runs `program`: the same file, or a file of the same
// name (a copy of the program that was replaced by an update since).
bool process_runs_program(pid_t pid, const std::filesystem::path& program);

}  // namespace kavio
