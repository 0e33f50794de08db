#pragma once
// Ending a child with everything it started, and the plain signals around it.
// A child may run in a process group of its own, and what it starts may open
// further groups or sessions, so the descendants are also found by parentage
// (from /proc) before any is signalled.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavio {

// The processes whose parent chain leads to `root`, plus every process in the
// group numbered `root` (members whose parent already ended). `root` itself is
// not listed.
std::vector<pid_t> process_descendants(pid_t root);

// Whether `pid` is a process that still runs (a zombie does not count).
bool process_running(pid_t pid);

// When the process started (clock ticks after boot); with the pid it names
// one process, so a recorded pid is never mistaken for a later process that
// got the same number. Nothing when no such process is there.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// Whether a process with this number exists (one of another user's counts).
bool process_exists(pid_t pid);

// `signal` to the group numbered `pid`, then to `pid` itself; failures (no
// such group or process) are ignored.
void signal_group_and_process(pid_t pid, int signal);

// TERM to the group of `root`, to `root` and to all its descendants; those
// still running after `grace` get KILL. The caller still reaps `root`.
void end_process_tree(pid_t root, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace kavio
