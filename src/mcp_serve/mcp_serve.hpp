#pragma once
// The Model Context Protocol server: JSON-RPC 2.0 on standard input and output,
// one message per line, one tool per exposed catalog action. Other AI tools on
// this machine call the system's actions through it.
#include <string>
#include <string_view>

namespace kavio {

// Serves until standard input ends (or a reply cannot be written). Without
// allow_write only actions whose effect is "read" are listed and callable.
// Standard output carries protocol messages only; everything else goes to
// standard error.
void serve_mcp(bool allow_write);

// The tool name of an action: every "." becomes "_".
std::string mcp_tool_name(std::string_view action_id);
// The sentence that tells a model what calling the tool does to the machine.
std::string effect_sentence(std::string_view effect);

}  // namespace kavio
