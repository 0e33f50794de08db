#pragma once
// Finding a test's own processes on the machine: each carries an argument no
// other process has (a marker), so a test finds exactly what it started.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kavio::testkit {

// The running processes (zombies left out) whose command line holds `word`
// as one whole argument.
std::vector<pid_t> processes_with_arg(const std::string& word);

// Those of `pids` that still run.
std::vector<pid_t> still_running(const std::vector<pid_t>& pids);

// How many threads this process has now.
std::size_t threads_of_this_process();

}  // namespace kavio::testkit
