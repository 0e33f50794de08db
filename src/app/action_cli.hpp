#pragma once
// The `action` command line: list, describe and run catalog actions from a
// terminal. Results go to standard output as one line of JSON; failures to
// standard error as one line {"error": ActionError, "ok": false}.
#include <string>
#include <vector>

namespace kavio {

// Runs the sub-command named by args[2] and returns the process's exit status
// (0 success, 2 failure). The process-wide action settings are made by the caller.
int run_action_cli(const std::vector<std::string>& args);

}  // namespace kavio
