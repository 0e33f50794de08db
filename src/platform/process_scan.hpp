#pragma once
// Finding this user's processes by what they run, and signalling one of them
// without ever reaching a later process that was given the same number.
//
// A process is named by a stamp: its number and the moment it started (from
// /proc/<pid>/stat). A number alone may be handed out again as soon as its
// process ends; the pair names one process for as long as the machine runs.
// Every signal goes through a pidfd opened before the start time is checked,
// so what was checked and what is signalled are the same process.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

struct ProcessStamp {
  pid_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot
  bool operator==(const ProcessStamp&) const = default;
};

// The number of every process in /proc now, this user's and others'.
std::vector<pid_t> process_numbers();

// The stamp of the process with this number, while it runs (a zombie does not).
std::optional<ProcessStamp> process_stamp(pid_t pid);

// Whether the stamped process still runs (not when its number now names another).
bool stamped_process_running(const ProcessStamp& process);

// The running processes of this user whose command line holds `argument`,
// byte for byte, as one of its arguments after the program.
std::vector<ProcessStamp> user_processes_with_argument(std::string_view argument);

// A variable of the environment the stamped process started with; nothing when
// it has none, it is gone, or its environment cannot be read (another user's).
std::optional<std::string> process_environment_value(const ProcessStamp& process, std::string_view name);

// `signal` to the stamped process only; false when it is gone (or its number
// names another process now) or the signal could not be sent.
bool signal_stamped_process(const ProcessStamp& process, int signal);

// KILL to the stamped process, then waits up to `limit` for its end: the end
// of all its threads, so that what it held open (a listening socket) is closed
// too. True when it ended (or was gone already).
bool kill_stamped_process(const ProcessStamp& process, std::chrono::milliseconds limit);

}  // namespace kavio
