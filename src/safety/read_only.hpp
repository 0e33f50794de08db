#pragma once
// The read-only tables, for the classifier only.
#include <optional>

#include "safety/command_safety.hpp"
#include "safety/shell_reader.hpp"

namespace kavio::safety_detail {

// The tool of a command that only reads (ProjectTool::None when no project
// setting matters), or nothing when the command is not read-only. The caller
// has already checked the line for danger and the chat's mutating markers.
std::optional<ProjectTool> read_only_tool(const shell::Script& script);

}  // namespace kavio::safety_detail
