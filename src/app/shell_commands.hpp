#pragma once
// Bodies of the commands the application shell itself answers.
#include "app/commands.hpp"

namespace kavio {

// report_bug: the page's own failures become crash records and an error report.
CommandReply cmd_report_bug(const CommandCall& call);

void register_shell_commands();

}  // namespace kavio
