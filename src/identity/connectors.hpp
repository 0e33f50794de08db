#pragma once
// MCP connectors: four ready-made MCP servers (started through npx) that the
// user attaches to the AI tools that hold conversations — Claude Code, Codex
// and OpenClaw. Attaching and detaching always goes through the tool's own
// command line (`claude mcp add`, `codex mcp add`, `openclaw mcp set` and their
// removal commands): the tools' MCP files are theirs, this system never edits
// them. Also the two catalog actions runtime.connector.add / .remove, the
// readers of the tools' own `mcp list` output and the --mcp-test self-test.
//
// Every step is logged to the topic "mcp".
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"
#include "platform/process.hpp"

namespace kavio {

// The tools a connector can be attached to. A tool's name is also its command.
enum class McpTool { claude = 0, codex = 1, openclaw = 2 };
inline constexpr std::array<McpTool, 3> kMcpTools = {McpTool::claude, McpTool::codex, McpTool::openclaw};

// "claude", "codex", "openclaw".
std::string_view mcp_tool_name(McpTool tool);
// "Claude Code", "Codex", "OpenClaw".
std::string_view mcp_tool_display_name(McpTool tool);
// The tool whose name is exactly `name`; any other text is no tool.
std::optional<McpTool> mcp_tool_index(std::string_view name);

struct McpConnector {
  std::string id;
  std::string name;  // shown to the user
  std::string desc;
  std::string category;
  std::string command;
  std::vector<std::string> args;
  bool needs_dir = false;  // the server takes a folder as its last argument
};

// The four connectors, in the order the page shows them.
const std::vector<McpConnector>& mcp_connector_catalog();
// The row whose id equals `id` exactly.
std::optional<McpConnector> find_mcp_connector(std::string_view id);

// `dir` when given (an empty text included), else the user's home folder
// (USERPROFILE, else HOME, else ".").
std::string connector_dir_or_home(const std::optional<std::string>& dir);

// The arguments after the tool's command that attach `connector`:
//   claude:   mcp add <id> --scope <scope> -- <command> <args…> [folder]
//   codex:    mcp add <id> -- <command> <args…> [folder]
//   openclaw: mcp set <id> {"args":[<args…>, folder],"command":"<command>"}
// The folder (connector_dir_or_home(dir)) only for a connector that needs one.
// Codex and OpenClaw have no scope; the value is ignored for them.
std::vector<std::string> mcp_cli_args(McpTool tool, const McpConnector& connector,
                                      const std::optional<std::string>& dir, std::string_view scope);

// The tool's program: the first regular file of that name in the tool search
// folders (the portable Node folder first), else the bare name, which the
// inherited PATH resolves when the command runs.
std::string find_tool_executable(std::string_view name);
// A command for find_tool_executable(name) whose PATH is the tool search
// folders followed by the inherited PATH; the rest of the environment is
// inherited.
Command tool_cli_command(std::string_view name);
// Whether find_tool_executable resolves the tool's name to a file (a tool that
// is only on the inherited PATH does not count).
bool mcp_tool_available(McpTool tool);

// The `name` members that are texts of the elements of a JSON array (Codex's
// `mcp list --json`); anything but an array gives nothing.
std::vector<std::string> mcp_names_from_json(const nlohmann::json& value);
// OpenClaw's `mcp list`: every line that, trimmed, begins with "- " gives the
// rest, trimmed, when that is not empty.
std::vector<std::string> mcp_names_from_lines(std::string_view text);
// Claude Code's `mcp list`: every trimmed, non-empty line that begins neither
// with "Checking" nor with "No MCP" and holds ": " gives the part before the
// first ": ", trimmed.
std::vector<std::string> mcp_names_from_claude_lines(std::string_view text);

// The servers the tool itself lists (`<tool> mcp list`, Codex with --json).
// Empty when the tool cannot be started or its output cannot be read; the exit
// status is not looked at.
std::vector<std::string> list_installed_mcp_servers(McpTool tool);
// Detaches the server `id` through the tool's own removal command (Claude Code
// in user scope): "已停用", or the tool's trimmed error output ("停用失败"
// when it wrote none), or "起 <tool> 失败: …" when it cannot be started. An id
// that begins with "-" is refused before anything runs: the tool would read it
// as one of its options (`--help` would even exit 0, a removal that never was).
std::expected<std::string, std::string> remove_mcp_connectors(McpTool tool, std::string_view id);

// runtime.connector.add: {"id", "tool"?, "dir"?} -> {"message"}.
ActionResult connector_add_action(const nlohmann::json& input);
// runtime.connector.remove: {"id", "tool"?} -> {"message"}.
ActionResult connector_remove_action(const nlohmann::json& input);

// --mcp-test: attaches, lists and detaches the filesystem connector with each
// installed tool in throw-away folders under the temporary folder (Claude Code
// in project scope, Codex and OpenClaw with their homes moved there), printing
// what happened line by line. Always 0.
int run_mcp_self_test();

}  // namespace kavio
