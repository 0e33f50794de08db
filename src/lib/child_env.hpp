#pragma once
// The one environment every child process runs in, where tools are looked up,
// and running a prepared command to its end.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace kavio {

std::filesystem::path pip_cache_dir();
std::optional<std::filesystem::path> portable_node_bin();
std::optional<std::filesystem::path> portable_python_bin_dir();
std::optional<std::filesystem::path> portable_python3_bin();
// The portable node program when installed, else "node" (found on the child PATH).
std::string node_executable();
// The node program to start by its full path: the portable one
// (~/.kavio/runtime/node/bin/node) when it is there, else the first executable
// "node" along the PATH a child prepared with the portable folder gets (the tool
// folders, then this process's PATH; an empty entry is the working folder, as
// for every child), else /usr/bin/node. Nothing when there is none.
std::optional<std::filesystem::path> find_node_program();
// `name` as a child prepared with the portable Node.js folder finds it: in the
// tool folders (that folder first), then along this process's PATH.
std::optional<std::filesystem::path> find_tool_program(const std::string& name);

// The folders tools are looked up in: `extra`, then those of the portable
// Python, /opt/homebrew/bin, /usr/local/bin, ~/.npm-global/bin and
// ~/.local/bin that exist.
std::vector<std::filesystem::path> tool_search_dirs(
    const std::optional<std::filesystem::path>& extra = std::nullopt);

// The line a shell start file gets so that a terminal finds the same tools: the
// portable Node.js folder and the tool folders, spelt with $HOME, in front of
// the PATH the shell had ("export PATH=\"…:$PATH\"").
std::string shell_tool_path_line();

// The tool folders (tool_search_dirs(extra)) joined with ":", then ":" and
// this process's PATH; nothing when there are no such folders.
std::optional<std::string> path_with_tools(const std::optional<std::filesystem::path>& extra);
// The PATH a child prepared by child_command_env(extra) runs with: that of
// path_with_tools, else this process's PATH.
std::string child_path_value(const std::optional<std::filesystem::path>& extra);

// Prepares a child: the eight proxy variables removed, PIP_CACHE_DIR set, the
// tool folders put in front of the inherited PATH. Returns the same command.
Command& child_command_env(Command& command,
                           const std::optional<std::filesystem::path>& extra = std::nullopt);
void set_command_path(Command& command, const std::string& value);

struct CommandOutput {
  int exit_code = 0;  // -1 when a signal ended the child
  std::string text;   // stdout then stderr, invalid UTF-8 replaced
};

// Runs with empty stdin and waits without a time limit. A child that cannot be
// started gives "启动 {display} 失败: {reason}".
std::expected<CommandOutput, std::string> run_command_output(Command command,
                                                             const std::string& display_name);
std::expected<CommandOutput, std::string> run_with_child_env(const std::string& program,
                                                             const std::vector<std::string>& args);
Command sh_command(const std::string& command_line);
std::expected<CommandOutput, std::string> run_shell_with_env(
    const std::string& command_line,
    const std::optional<std::filesystem::path>& extra = std::nullopt);

// How long a tool may take to answer "--version". One that never answers (a
// hung update check, say) counts as absent rather than holding its caller up
// for ever, and is ended with everything it started.
inline constexpr std::chrono::milliseconds kVersionAnswerLimit{10000};
// The first line of "<name> --version" when it exits with 0 within
// kVersionAnswerLimit.
std::optional<std::string> command_version(const std::string& name);
bool command_exists(const std::string& name);
// Where command_exists looks for a command, without running it: the first
// entry of that name in the tool folders (a link counts, even a dangling one),
// else the first program of that name along the PATH a child gets.
std::optional<std::filesystem::path> find_command(const std::string& name);

// Puts a folder first in this process's PATH; children started later inherit it.
void prepend_process_path(const std::filesystem::path& folder);
void set_path_env(const std::string& value);

// A text quoted for sh so that it stays one word whatever it holds.
std::string shell_quote(const std::string& text);

}  // namespace kavio
