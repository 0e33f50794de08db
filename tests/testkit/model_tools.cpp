/*
 * Prepares command-line tools in a test home and builds the streamed replies a scripted model
 * server gives them. link_real_tool() makes a tool available in the home's bin folder, and
 * quiet_tool_env() adjusts the environment of the command that starts it. The two reply functions
 * return finished server-sent events in sending order, in the form HttpResponse::sse() takes.
 */
#include "testkit/model_tools.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "testkit/build_paths.hpp"

namespace kavio::testkit {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// The event name repeats the JSON's own "type", so `e` must have one. dump() without an indent
// escapes line breaks inside strings, which keeps the JSON on a single data line.
std::string sse_event(const json& e) { return "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n"; }
}  // namespace

void link_real_tool(const TempHome& home, const std::string& tool) {
  const fs::path real = fs::path(KAVIO_SOURCE_DIR) / "tests/node_modules/.bin" / tool;
  // On failure this leaves just this function, with the test marked as failed; the caller carries
  // on.
  ASSERT_TRUE(fs::exists(real)) << "run scripts/setup.sh to install the test packages";
  fs::create_directories(home.bin_dir());
  // Throws if the link already exists, so link a tool once per home.
  fs::create_symlink(real, home.bin_dir() / tool);
}

Command& quiet_tool_env(Command& command, const TempHome& home) {
  // Created first so that TMPDIR names a folder that exists.
  fs::create_directories(home.root() / "tmp");
  command.set_env("TMPDIR", (home.root() / "tmp").string());
  command.set_env("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  for (const char* v : {"CODEX_HOME", "OPENAI_API_KEY", "OPENAI_BASE_URL", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL",
                        "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    command.remove_env(v);
  }
  return command;
}

// The whole text travels in a single delta, between the start and stop of content block 0. The
// token counts are fixed and do not follow the length of `text`.
std::vector<std::string> anthropic_text_reply(const std::string& text) {
  return {
      sse_event({{"type", "message_start"},
                 {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "m"},
                              {"content", json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                              {"usage", {{"input_tokens", 5}, {"output_tokens", 1}}}}}}),
      sse_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
      sse_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}),
      sse_event({{"type", "content_block_stop"}, {"index", 0}}),
      sse_event({{"type", "message_delta"},
                 {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                 {"usage", {{"output_tokens", 3}}}}),
      sse_event({{"type", "message_stop"}}),
  };
}

std::vector<std::string> responses_text_reply(const std::string& text) {
  // The extra braces around the content make it an array holding one object.
  const json item = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"status", "completed"},
                     {"content", {{{"type", "output_text"}, {"text", text}, {"annotations", json::array()}}}}};
  // The total is the sum of input and output: 21 + 5 = 26.
  const json usage = {{"input_tokens", 21}, {"input_tokens_details", {{"cached_tokens", 0}}}, {"output_tokens", 5},
                      {"output_tokens_details", {{"reasoning_tokens", 0}}}, {"total_tokens", 26}};
  // The text is carried by the two item events; the completed response has an empty output list.
  return {
      sse_event({{"type", "response.created"},
                 {"response", {{"id", "r"}, {"object", "response"}, {"status", "in_progress"}, {"output", json::array()}}}}),
      sse_event({{"type", "response.output_item.added"}, {"output_index", 0}, {"item", item}}),
      sse_event({{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}}),
      sse_event({{"type", "response.completed"},
                 {"response", {{"id", "r"}, {"object", "response"}, {"status", "completed"}, {"output", json::array()},
                               {"usage", usage}}}}),
  };
}

}  // namespace kavio::testkit
