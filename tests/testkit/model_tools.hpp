#pragma once
// The real Claude Code and Codex (tests/node_modules) in a test home, and the
// streamed replies of the two model APIs they speak, for a loopback server
// that answers their turns.
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::testkit {

// Links tests/node_modules/.bin/<tool> into the home's .local/bin.
void link_real_tool(const TempHome& home, const std::string& tool);

// Prepares a command that starts one of the tools (directly or through the
// executable) for a quiet, local turn: no traffic beyond the model server, no
// proxies or keys of the caller, TMPDIR inside the home (Codex wants its home
// outside the temporary folder) and the Codex home the test home's own.
Command& quiet_tool_env(Command& command, const TempHome& home);

// One whole streamed Anthropic Messages reply saying `text`.
std::vector<std::string> anthropic_text_reply(const std::string& text);
// One whole streamed OpenAI Responses reply saying `text`.
std::vector<std::string> responses_text_reply(const std::string& text);

}  // namespace kavio::testkit
