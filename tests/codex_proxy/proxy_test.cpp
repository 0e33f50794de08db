// The proxy program as shipped, run by the real node against a loopback
// upstream that streams chat completions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codex_proxy/fixture.hpp"
#include "testkit/build_paths.hpp"

namespace kavio {
namespace {

using nlohmann::json;
using testkit::chunk;
using testkit::CodexProxyTest;
using testkit::http_call;
using testkit::HttpResponse;
using testkit::parse_events;
using testkit::slurp;

// Plays Codex's side and the upstream's side of the proxy at once. A test that needs upstream
// replies registers them before its requests, then starts the proxy on a route to that loopback
// server and sends HTTP requests through curl. The translation back is checked on the parsed event
// stream, the translation forward on the requests the upstream recorded. The remaining checks
// cover repaired history, errors and access rules, partly through the proxy's log in the test
// home. This helper reduces a stream to its event names, in order and with repeats, so one
// comparison also catches a missing or extra event.
std::vector<std::string> names(const std::vector<std::pair<std::string, json>>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.first);
  return out;
}

TEST_F(CodexProxyTest, TextStreamBecomesResponsesEventsWithUsage) {
  // The text comes in two deltas, then a data line that is no JSON, then a usage chunk whose
  // choices are empty. The proxy has to skip the bad line and go on: parse_events parses each data
  // line strictly, so garbage passed through would throw here.
  upstream.route("POST", "/v1/chat/completions",
                 HttpResponse::sse({chunk({{"choices", {{{"delta", {{"content", "Hel"}}}}}}}),
                                    chunk({{"choices", {{{"delta", {{"content", "lo"}}}}}}}),
                                    "data: not json\n\n",
                                    chunk({{"choices", json::array()},
                                           {"usage", {{"prompt_tokens", 5}, {"completion_tokens", 2},
                                                      {"total_tokens", 7}}}}),
                                    "data: [DONE]\n\n"},
                                   std::chrono::milliseconds(5)));
  start_proxy();
  // The model named here must not win: the route's "up-model" is expected both in the completed
  // response and in the request sent upstream.
  auto r = post_responses({{"model", "ignored"}, {"instructions", "be brief"}, {"input", "hi"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto events = parse_events(r.body);
  // The fixed order gives the indexes used below: 4 and 5 are the two text deltas, 6 is the joined
  // text, and the last event carries the whole response.
  EXPECT_EQ(names(events),
            (std::vector<std::string>{"response.created", "response.in_progress", "response.output_item.added",
                                      "response.content_part.added", "response.output_text.delta",
                                      "response.output_text.delta", "response.output_text.done",
                                      "response.content_part.done", "response.output_item.done",
                                      "response.completed"}));
  for (const auto& [name, data] : events) EXPECT_EQ(data["type"], name);
  EXPECT_EQ(events[4].second["delta"], "Hel");
  // Numbering starts at the first text delta, not at the start of the stream: the event at index 4
  // has number 0, the one at index 5 has 1.
  EXPECT_EQ(events[4].second["sequence_number"], 0);
  EXPECT_EQ(events[5].second["sequence_number"], 1);
  EXPECT_EQ(events[6].second["text"], "Hello");
  const json& done = events.back().second["response"];
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["model"], "up-model");
  EXPECT_TRUE(done["id"].get<std::string>().starts_with("resp_"));
  ASSERT_EQ(done["output"].size(), 1u);
  EXPECT_EQ(done["output"][0]["content"][0]["text"], "Hello");
  // Chat usage is renamed for the Responses format: prompt_tokens 5 becomes input_tokens,
  // completion_tokens 2 becomes output_tokens, and the total stays 7.
  EXPECT_EQ(done["usage"], (json{{"input_tokens", 5}, {"output_tokens", 2}, {"total_tokens", 7}}));

  auto reqs = upstream.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Two credentials are in play: Codex shows the proxy its local token, and the proxy puts the
  // route's own key in its place towards the upstream.
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer sk-upstream");
  auto sent = json::parse(reqs[0].body);
  EXPECT_EQ(sent["model"], "up-model");
  EXPECT_EQ(sent["stream"], true);
  // Without this option a streamed chat completion reports no usage, and the completed event would
  // have no counts to pass on.
  EXPECT_EQ(sent["stream_options"], (json{{"include_usage", true}}));
  // The instructions become a leading system message, and an input that is a plain string becomes
  // a single user message.
  EXPECT_EQ(sent["messages"], (json::array({{{"role", "system"}, {"content", "be brief"}},
                                            {{"role", "user"}, {"content", "hi"}}})));
  EXPECT_FALSE(sent.contains("tools"));
}

TEST_F(CodexProxyTest, ToolCallFragmentsBecomeFunctionCallItems) {
  // Wraps call fragments in the delta of one streamed chunk, so each tc(...) below is a separate
  // upstream event.
  auto tc = [](json calls) { return chunk({{"choices", {{{"delta", {{"tool_calls", calls}}}}}}}); };
  upstream.route("POST", "/v1/chat/completions",
                 HttpResponse::sse({tc({{{"index", 0}, {"id", "call_A"},
                                         {"function", {{"name", "shell"}, {"arguments", "{\"cm"}}}}}),
                                    tc({{{"index", 0}, {"function", {{"arguments", "d\":1}"}}}}}),
                                    tc({{{"index", 1}, {"function", {{"name", "read"}}}}}),
                                    "data: [DONE]\n\n"}));
  start_proxy();
  // Tools come in both shapes, with the name at the top level and nested under "function". The
  // web_search entry is no function and must not reach the upstream.
  auto r = post_responses({{"input", "run"},
                           {"tools", {{{"type", "function"}, {"name", "shell"}},
                                      {{"type", "web_search"}},
                                      {{"type", "function"},
                                       {"function", {{"name", "read"}, {"description", "d"}}}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto events = parse_events(r.body);
  std::vector<std::string> got = names(events);
  // Four events for each of the two calls plus the final one make nine; what comes before them is
  // left out of this comparison.
  std::vector<std::string> tail(got.end() - 9, got.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "response.output_item.added", "response.function_call_arguments.delta",
                      "response.function_call_arguments.done", "response.output_item.done",
                      "response.output_item.added", "response.function_call_arguments.delta",
                      "response.function_call_arguments.done", "response.output_item.done",
                      "response.completed"}));
  const json& out = events.back().second["response"]["output"];
  // Three items for two calls: the calls take positions 1 and 2, which the output_index checks
  // below confirm.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1]["type"], "function_call");
  EXPECT_EQ(out[1]["name"], "shell");
  EXPECT_EQ(out[1]["arguments"], "{\"cmd\":1}");
  EXPECT_EQ(out[1]["call_id"], "call_A");
  EXPECT_EQ(out[1]["status"], "completed");
  EXPECT_TRUE(out[1]["id"].get<std::string>().starts_with("fc_msg_"));
  EXPECT_EQ(out[2]["name"], "read");
  // A call that streamed no arguments still gets "{}", so whoever parses them finds valid JSON.
  EXPECT_EQ(out[2]["arguments"], "{}");
  EXPECT_TRUE(out[2]["call_id"].get<std::string>().starts_with("call_msg_"));
  // The upstream sent no usage chunk, so the key is left out instead of being filled with zeros.
  EXPECT_FALSE(events.back().second["response"].contains("usage"));
  // Counted from the end, 9 back is the event that adds "shell" and 5 back the one that adds
  // "read".
  EXPECT_EQ(events[events.size() - 9].second["output_index"], 1);
  EXPECT_EQ(events[events.size() - 5].second["output_index"], 2);

  auto sent = json::parse(upstream.requests().at(0).body);
  EXPECT_EQ(sent["tool_choice"], "auto");
  // Both shapes end up nested, with gaps filled: no description becomes "", and no parameters
  // become an object schema without properties.
  EXPECT_EQ(sent["tools"],
            (json::array({{{"type", "function"},
                           {"function", {{"name", "shell"}, {"description", ""},
                                         {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}},
                          {{"type", "function"},
                           {"function", {{"name", "read"}, {"description", "d"},
                                         {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}}})));
}

TEST_F(CodexProxyTest, HistoryIsRepairedIntoValidChatMessages) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  start_proxy();
  // A history with gaps: c1 has an output, c2 has none, "zz" and "late" are outputs without a
  // call, and the tool message names no call at all.
  json input = json::array({
      {{"role", "developer"}, {"content", {{{"type", "input_text"}, {"text", "dev"}}}}},
      {{"type", "message"}, {"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "a"}},
                                                             {{"type", "input_text"}, {"text", "b"}}}}},
      {{"type", "function_call"}, {"call_id", "c1"}, {"name", "shell"}, {"arguments", "{\"x\":1}"}},
      {{"type", "function_call"}, {"call_id", "c2"}, {"name", "read"}, {"arguments", ""}},
      {{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "ok"}},
      {{"type", "function_call_output"}, {"call_id", "zz"}, {"output", {{"n", 1}}}},
      {{"role", "tool"}, {"content", "t"}},
      {{"type", "function_call_output"}, {"call_id", "late"}, {"output", "late out"}},
  });
  auto r = post_responses({{"input", input}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto sent = json::parse(upstream.requests().at(0).body);
  // Chat completions want each tool call answered directly after the assistant message that made
  // it. So c1 and c2 share one assistant message, c2 gets a placeholder answer, and outputs that
  // match no call turn into user messages. Text parts are joined ("a" and "b" give "ab"), empty
  // arguments become "{}", and an output that is an object is written as JSON text.
  json expected = json::array({
      {{"role", "system"}, {"content", "dev"}},
      {{"role", "user"}, {"content", "ab"}},
      {{"role", "assistant"}, {"content", nullptr},
       {"tool_calls", {{{"id", "c1"}, {"type", "function"}, {"function", {{"name", "shell"}, {"arguments", "{\"x\":1}"}}}},
                       {{"id", "c2"}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", "{}"}}}}}}},
      {{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "ok"}},
      {{"role", "tool"}, {"tool_call_id", "c2"},
       {"content", "[工具结果不可用：上下文被压缩或该调用被中断，请在需要时重新调用]"}},
      {{"role", "user"}, {"content", "[工具执行结果] {\"n\":1}"}},
      {{"role", "user"}, {"content", "t"}},
      {{"role", "user"}, {"content", "[工具执行结果] late out"}},
  });
  EXPECT_EQ(sent["messages"], expected);
  std::string log = slurp(home.root() / ".kavio" / "codex-proxy.log");
  EXPECT_NE(log.find("修补对话历史: "), std::string::npos) << log;
  // This names the tool of c2, the call that was given the placeholder.
  EXPECT_NE(log.find("补占位:read"), std::string::npos) << log;
  EXPECT_NE(log.find("并行合并×2"), std::string::npos) << log;
  EXPECT_NE(log.find("assistant<tc×2>"), std::string::npos) << log;
  // Names and counts only: no message content reaches the log.
  EXPECT_EQ(log.find("late out"), std::string::npos) << log;
}

// The upstream's 401 is not passed on as such, because a 401 from the proxy itself means that its
// own token was missing or wrong.
TEST_F(CodexProxyTest, UpstreamRefusalIsA502WithItsStatus) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::json(R"({"error":"bad key"})", 401));
  start_proxy();
  auto r = post_responses({{"input", "hi"}});
  EXPECT_EQ(r.status, 502);
  auto body = json::parse(r.body);
  EXPECT_EQ(body["error"]["message"], R"(upstream 401: {"error":"bad key"})");
  std::string log = slurp(home.root() / ".kavio" / "codex-proxy.log");
  EXPECT_NE(log.find("] 上游 401 model=up-model | user | "), std::string::npos) << log;
}

TEST_F(CodexProxyTest, RoutesHealthAndMalformedRequests) {
  start_proxy();
  // The program released next to the system's files is the one in the source tree.
  EXPECT_EQ(slurp(codex_proxy_script_path()),
            slurp(std::filesystem::path(KAVIO_SOURCE_DIR) / "resources" / "codex_proxy" / "proxy.mjs"));
  const std::string auth = "Authorization: Bearer " + token;
  // Without the token anyone on the machine learns only that the proxy is up.
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{}, std::vector<std::string>{"Authorization: Bearer " + token + "x"}}) {
    auto anonymous = http_call("GET", proxy_url("/health"), "", headers);
    ASSERT_EQ(anonymous.status, 200);
    // A wrong token gets the same 200 and the same short body as no token, so /health, unlike
    // /v1/responses, never answers 401 here.
    EXPECT_EQ(anonymous.body, R"({"ok":true})");
  }
  // The starter sees what it runs, where to, and which process answers.
  auto health = http_call("GET", proxy_url("/health"), "", {auth});
  ASSERT_EQ(health.status, 200);
  auto h = json::parse(health.body);
  EXPECT_EQ(h["ok"], true);
  EXPECT_EQ(h["model"], "up-model");
  // The route holds only the base address ending in /v1; the proxy adds /chat/completions to it.
  EXPECT_EQ(h["upstream"], upstream.url("/v1/chat/completions"));
  EXPECT_TRUE(h["pid"].is_number_integer());

  // These all carry the right token, so the status comes from the method, path or body alone. A
  // query string is accepted on /v1/responses, where the broken body gives 400, but it makes
  // /health an unknown path.
  struct Case {
    std::string method, path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"GET", "/v1/responses", "", 404, "not found"},
      {"POST", "/v1/chat", "{}", 404, "not found"},
      {"GET", "/health/x", "", 404, "not found"},
      {"GET", "/health?full=1", "", 404, "not found"},
      {"POST", "/v1/responses", "{nope", 400, "bad json"},
      {"POST", "/v1/responses?stream=1", "{broken", 400, "bad json"},
  };
  for (const auto& c : cases) {
    auto r = http_call(c.method, proxy_url(c.path), c.body, {auth});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.reply) << c.method << " " << c.path;
  }
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(CodexProxyTest, RefusesRequestsWithoutTheTokenOrFromABrowser) {
  upstream.route("POST", "/v1/chat/completions", HttpResponse::sse({"data: [DONE]\n\n"}));
  start_proxy();
  const std::string body = R"({"input":"spend my key"})";
  // The token must match as a whole, so one extra character gives 401. An Origin header gives 403
  // even with the right token, and so does the literal "null" that browsers send for opaque
  // origins.
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{}, 401},
      {{"Authorization: Bearer kavio-hush-bearer"}, 401},
      {{"Authorization: Bearer " + token + "x"}, 401},
      {{"Authorization: Bearer " + token, "Origin: http://evil.example"}, 403},
      {{"Authorization: Bearer " + token, "Origin: null"}, 403},
  };
  for (const auto& c : cases) {
    auto r = http_call("POST", proxy_url("/v1/responses"), body, c.headers);
    EXPECT_EQ(r.status, c.status) << (c.headers.empty() ? "" : c.headers.back());
  }
  // No token is sent here, yet the answer is 403 and not the short health reply: the Origin rule
  // covers /health too.
  EXPECT_EQ(http_call("GET", proxy_url("/health"), "", {"Origin: http://evil.example"}).status, 403);
  EXPECT_TRUE(upstream.requests().empty());
  // The right token without an Origin is served.
  EXPECT_EQ(post_responses(json::parse(body)).status, 200);
  // Exactly one request proves that only the accepted call was forwarded, and that none of the
  // refused ones arrived late.
  EXPECT_EQ(upstream.requests().size(), 1u);
}

}  // namespace
}  // namespace kavio
