// Claude Code's streaming JSON and Codex's JSON events as TurnEvents.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/cli_turns.hpp"
#include "agent/live_turns.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace {
using nlohmann::json;

json one(std::vector<TurnEvent> events) {
  EXPECT_EQ(events.size(), 1u);
  return events.empty() ? json() : events[0];
}

TEST(ClaudeTranslation, SessionsTextAndTools) {
  ClaudeTranslator t(false);
  auto init = json::parse(R"({"type":"system","subtype":"init","session_id":"s1","model":"m","cwd":"/w","tools":["Bash"]})");
  EXPECT_EQ(one(t.translate(init)),
            (json{{"kind", "session"}, {"session_id", "s1"}, {"model", "m"}, {"cwd", "/w"}, {"fresh", true}, {"tools", {"Bash"}}}));
  // A second init in the same turn is not fresh; no "tools" when the CLI gave none.
  EXPECT_EQ(one(t.translate(json::parse(R"({"type":"system","subtype":"init","session_id":7})"))),
            (json{{"kind", "session"}, {"session_id", ""}, {"model", ""}, {"cwd", ""}, {"fresh", false}}));
  EXPECT_TRUE(t.translate(json::parse(R"({"type":"system","subtype":"status"})")).empty());

  auto wrap = [](json e) { return json{{"type", "stream_event"}, {"event", std::move(e)}}; };
  EXPECT_EQ(one(t.translate(wrap({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "he"}}}}))),
            (json{{"kind", "text"}, {"text", "he"}}));
  EXPECT_TRUE(t.translate(wrap({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", ""}}}})).empty());
  EXPECT_TRUE(t.translate(wrap({{"type", "content_block_delta"}, {"delta", {{"type", "input_json_delta"}}}})).empty());
  EXPECT_TRUE(t.translate(json::parse(R"({"type":"stream_event"})")).empty());
  // Nested envelopes unwrap.
  EXPECT_EQ(one(t.translate(wrap(wrap({{"type", "content_block_start"},
                                       {"content_block", {{"type", "tool_use"}, {"id", "tu1"}, {"name", "Bash"}}}})))),
            (json{{"kind", "tool_start"}, {"id", "tu1"}, {"name", "Bash"}}));

  auto assistant = json::parse(R"({"type":"assistant","message":{"content":[
      {"type":"text","text":"done"},{"type":"text","text":""},
      {"type":"tool_use","id":"tu2","name":"Read","input":{"file":"a"}},{"type":"tool_use","id":"tu3","name":"Glob"},
      {"type":"thinking","thinking":"x"}]}})");
  EXPECT_EQ(t.translate(assistant),
            (std::vector<TurnEvent>{{{"kind", "text_done"}, {"text", "done"}},
                                    {{"kind", "tool_input"}, {"id", "tu2"}, {"name", "Read"}, {"input", {{"file", "a"}}}},
                                    {{"kind", "tool_input"}, {"id", "tu3"}, {"name", "Glob"}, {"input", nullptr}}}));

  auto user = json::parse(R"({"type":"user","message":{"content":[
      {"type":"tool_result","tool_use_id":"tu1","content":"out","is_error":true},
      {"type":"tool_result","tool_use_id":"tu2","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]},
      {"type":"tool_result","tool_use_id":"never","content":5,"is_error":"yes"},
      {"type":"text","text":"ignored"}]}})");
  EXPECT_EQ(t.translate(user),
            (std::vector<TurnEvent>{
                {{"kind", "tool_end"}, {"id", "tu1"}, {"name", "Bash"}, {"output", "out"}, {"is_error", true}},
                {{"kind", "tool_end"}, {"id", "tu2"}, {"name", "Read"}, {"output", "a\nb"}, {"is_error", false}},
                {{"kind", "tool_end"}, {"id", "never"}, {"name", ""}, {"output", ""}, {"is_error", false}}}));
  EXPECT_TRUE(t.translate(json::parse(R"({"type":"rate_limit_event"})")).empty());
}

TEST(ClaudeTranslation, OnlyTheFirstResultGivesUsage) {
  ClaudeTranslator t(true);
  auto r = json::parse(R"({"type":"result","subtype":"success","duration_ms":12,"total_cost_usd":0.5,"cost_usd":9,
      "usage":{"input_tokens":3,"output_tokens":4,"cache_read_input_tokens":5,"cache_creation_input_tokens":6}})");
  EXPECT_EQ(one(t.translate(r)), (json{{"kind", "usage"}, {"input_tokens", 3}, {"output_tokens", 4}, {"cache_read_tokens", 5},
                                       {"cache_creation_tokens", 6}, {"cost_usd", 0.5}, {"duration_ms", 12},
                                       {"subtype", "success"}}));
  EXPECT_TRUE(t.translate(r).empty());

  ClaudeTranslator bare(true);
  EXPECT_EQ(one(bare.translate(json::parse(R"({"type":"result","cost_usd":"x"})"))),
            (json{{"kind", "usage"}, {"input_tokens", 0}, {"output_tokens", 0}, {"cache_read_tokens", 0},
                  {"cache_creation_tokens", 0}, {"cost_usd", 0.0}, {"duration_ms", 0}, {"subtype", ""}}));
  // A resumed turn's first init is not fresh.
  EXPECT_EQ(one(bare.translate(json::parse(R"({"type":"system","subtype":"init"})")))["fresh"], false);
}

TEST(CodexTranslation, EventTable) {
  const std::string task = "codex-translate-task";
  forget_session(codex_sessions(), task);
  EXPECT_TRUE(translate_codex_event(json::parse(R"({"type":"thread.started"})"), task).empty());
  EXPECT_FALSE(stored_session(codex_sessions(), task));
  EXPECT_EQ(one(translate_codex_event(json::parse(R"({"type":"thread.started","thread_id":"th1"})"), task)),
            (json{{"kind", "session"}, {"session_id", "th1"}}));
  EXPECT_EQ(stored_session(codex_sessions(), task), "th1");

  struct Case {
    const char* line;
    std::vector<TurnEvent> events;
  } cases[] = {
      {R"({"type":"item.started","item":{"type":"agent_message","id":"i","text":"a"}})", {{{"kind", "text"}, {"text", "a"}}}},
      {R"({"type":"item.updated","item":{"type":"agent_message","id":"i","text":"ab"}})", {{{"kind", "text"}, {"text", "ab"}}}},
      {R"({"type":"item.completed","item":{"type":"agent_message","id":"i","text":"abc"}})",
       {{{"kind", "text_done"}, {"text", "abc"}}}},
      {R"({"type":"item.completed","item":{"type":"agent_message","id":"i"}})", {}},
      {R"({"type":"item.started","item":{"type":"command_execution","id":"c","command":"ls"}})",
       {{{"kind", "tool_start"}, {"id", "c"}, {"name", "Bash"}},
        {{"kind", "tool_input"}, {"id", "c"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}},
      {R"({"type":"item.updated","item":{"type":"command_execution","id":"c"}})", {}},
      {R"({"type":"item.completed","item":{"type":"command_execution","id":"c","aggregated_output":"x","output":"y","exit_code":2}})",
       {{{"kind", "tool_end"}, {"id", "c"}, {"name", "Bash"}, {"output", "x"}, {"is_error", true}}}},
      {R"({"type":"item.completed","item":{"type":"command_execution","id":"c","output":"y","exit_code":0}})",
       {{{"kind", "tool_end"}, {"id", "c"}, {"name", "Bash"}, {"output", "y"}, {"is_error", false}}}},
      {R"({"type":"item.completed","item":{"type":"command_execution","id":"c","aggregated_output":null,"output":"y"}})",
       {{{"kind", "tool_end"}, {"id", "c"}, {"name", "Bash"}, {"output", ""}, {"is_error", false}}}},
      {R"({"type":"item.started","item":{"type":"file_change","id":"f"}})", {{{"kind", "tool_start"}, {"id", "f"}, {"name", "Edit"}}}},
      {R"({"type":"item.updated","item":{"type":"file_change","id":"f"}})", {}},
      {R"({"type":"item.completed","item":{"type":"file_change","id":"f","path":"a.txt"}})",
       {{{"kind", "tool_end"}, {"id", "f"}, {"name", "Edit"}, {"output", "a.txt"}, {"is_error", false}}}},
      {R"({"type":"item.completed","item":{"type":"mcp_tool_call","id":"m"}})",
       {{{"kind", "tool_end"}, {"id", "m"}, {"name", "Wrench"}, {"output", ""}, {"is_error", false}}}},
      {R"({"type":"item.started","item":{"type":"web_search","id":"w"}})", {{{"kind", "tool_start"}, {"id", "w"}, {"name", "WebSearch"}}}},
      {R"({"type":"item.completed","item":{"type":"error","id":"e","message":"m"}})", {}},
      {R"({"type":"turn.completed","usage":{"input_tokens":5,"cached_input_tokens":2,"output_tokens":1}})",
       {{{"kind", "usage"}, {"input_tokens", 5}, {"output_tokens", 1}, {"cache_read_tokens", 2}}}},
      {R"({"type":"turn.failed","error":{"message":"quota"}})", {{{"kind", "done"}, {"status", "error"}, {"message", "quota"}}}},
      {R"({"type":"turn.failed"})", {{{"kind", "done"}, {"status", "error"}, {"message", "Codex 回合失败"}}}},
      {R"({"type":"error","message":"Reconnecting... 1/5"})", {{{"kind", "notice"}, {"text", "Reconnecting... 1/5"}}}},
      {R"({"type":"error","message":"boom"})", {{{"kind", "done"}, {"status", "error"}, {"message", "boom"}}}},
      {R"({"type":"turn.started"})", {}},
      {R"({"no_type":1})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(translate_codex_event(json::parse(c.line), task), c.events) << c.line;
  forget_session(codex_sessions(), task);
}

// The capped reader keeps draining: the child is never blocked on a full pipe.
TEST(ClaudeStderrReader, StopsKeepingAtTheCapButDrains) {
  Command c("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x >&2; printf '\\377' >&2"});
  c.stdout_mode(Stdio::Null).stderr_mode(Stdio::Pipe);
  auto child = spawn(c);
  ASSERT_TRUE(child) << child.error();
  auto buffer = std::make_shared<SharedText>();
  auto reader = claude_stderr_reader(child->stderr_fd(), buffer);
  EXPECT_EQ(child->wait(), 0);
  reader.join();
  EXPECT_GE(buffer->text.size(), kClaudeStderrCap);
  EXPECT_LT(buffer->text.size(), kClaudeStderrCap + 4096);
  EXPECT_EQ(buffer->text.find_first_not_of('x'), std::string::npos);

  Command small("sh", {"-c", "printf 'ok\\377' >&2"});
  small.stdout_mode(Stdio::Null);
  auto c2 = spawn(small);
  ASSERT_TRUE(c2);
  auto b2 = std::make_shared<SharedText>();
  auto r2 = claude_stderr_reader(c2->stderr_fd(), b2);
  c2->wait();
  r2.join();
  EXPECT_EQ(b2->text, "ok\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kavio
