#pragma once
// The process entry: reads the command line once, picks the mode (MCP server,
// action command line, a self-test switch, else the desktop application), runs
// it and ends the process with its status.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavio {

[[noreturn]] void run_app(int argc, char** argv);

// The process arguments in order, the program path first (empty before run_app).
const std::vector<std::string>& cli_args();

bool has_allow_write_flag(const std::vector<std::string>& args);

}  // namespace kavio
