// Whole built-in chat turns against the loopback chat-completions endpoint:
// streamed text, tool calls assembled from fragments and run, errors of the
// cloud, interrupts and the tool-step limit.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/live_turns.hpp"
#include "chat/chat.hpp"
#include "chat/command_run.hpp"
#include "chat/state.hpp"
#include "chat_kit.hpp"
#include "journal/journal.hpp"
#include "platform/process_tree.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using testkit::HttpRequest;
using testkit::HttpResponse;
using namespace std::chrono_literals;

// script() queues the cloud's replies, run() performs one whole turn on the calling thread, and
// the tests then compare what the recorder received with the request bodies the server kept. Tests
// that must act during a turn start run() on another thread.
class ChatTurn : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.route_https_to(server);
    workspace = home.root() / "work";
    fs::create_directories(workspace);
  }
  // Scripted replies, one per request in order; the last one repeats.
  void script(std::vector<HttpResponse> replies) {
    // The handler outlives this function, so it shares ownership of the replies and of the
    // counter, which is atomic because requests are not handled on the test's own thread.
    auto shared = std::make_shared<std::vector<HttpResponse>>(std::move(replies));
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    server.route("POST", kEndpoint, [shared, count](const HttpRequest&) {
      std::size_t n = count->fetch_add(1);
      // The index is held at the last reply: with two replies, a third request has n = 2 and gets
      // reply 1. The list must hold at least one reply, since size() - 1 would wrap around on an
      // empty one.
      return (*shared)[std::min(n, shared->size() - 1)];
    });
  }
  void run(const std::optional<std::string>& ws, const std::string& mode = "full", const std::string& task = "t1") {
    run_chat_turn(task, json::array({{{"role", "user"}, {"content", "hi"}}}), "m-1", "sk-test-key", ws, mode,
                  recorder.callback());
  }
  std::vector<json> request_bodies() const {
    std::vector<json> out;
    for (const auto& r : server.requests()) out.push_back(json::parse(r.body));
    return out;
  }
  json done() const {
    // A turn must send exactly one done event. If none came, the expectation fails and an empty
    // value is returned, so back() is not called on an empty list.
    auto d = recorder.of_kind("done");
    EXPECT_EQ(d.size(), 1u);
    return d.empty() ? json() : d.back();
  }

  testkit::LoopbackServer server;
  Recorder recorder;
  fs::path workspace;
};

TEST_F(ChatTurn, StreamsTheAnswerAndSendsTheKeyOnlyAsAHeader) {
  script({HttpResponse::sse({text_chunk("你好"), text_chunk("，世界"), text_chunk(""), usage_chunk(), kDone})});
  run(std::nullopt);
  // The empty chunk and the usage chunk add nothing to the text and don't end the turn early.
  EXPECT_EQ(recorder.text(), "你好，世界");
  EXPECT_EQ(done(), json({{"kind", "done"}, {"status", "ok"}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer sk-test-key");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "m-1");
  EXPECT_EQ(body["stream"], true);
  // The history goes out just as the caller gave it; the turn adds no system message of its own.
  EXPECT_EQ(body["messages"], json::array({{{"role", "user"}, {"content", "hi"}}}));
  // Without a work folder only the two media tools are offered.
  ASSERT_EQ(body["tools"].size(), 2u);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "generate_image");
  // The turn was tracked and has left the live list.
  EXPECT_NE(testkit::slurp(chat_live_path()).find("\"turns\":[]"), std::string::npos);
}

TEST_F(ChatTurn, RunsToolCallsAssembledFromFragmentsAndSendsTheirResultsBack) {
  std::ofstream(workspace / "notes.txt") << "line one\n";
  // The pieces carry index 0 here and index 2 below, and the turn joins pieces by index. Two calls
  // result, and both run before the second request.
  std::vector<std::string> first = one_call(0, "call_a", "read_file", {{"path", "notes.txt"}});
  // Index 2 without index 1: the gap is no call.
  for (auto& piece : one_call(2, "", "list_dir", json::object())) first.push_back(piece);
  first.push_back(kDone);
  script({HttpResponse::sse(first), HttpResponse::sse({text_chunk("读完了"), kDone})});
  run(workspace.string());

  EXPECT_EQ(done()["status"], "ok");
  auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["tools"].size(), 7u);
  const json& messages = bodies[1]["messages"];
  // The second request holds the user's message, one assistant message with both calls, and one
  // tool message per call in the same order.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["role"], "assistant");
  // No text was streamed before the calls, so the assistant's content is null rather than an empty
  // string.
  EXPECT_TRUE(messages[1]["content"].is_null());
  ASSERT_EQ(messages[1]["tool_calls"].size(), 2u);
  EXPECT_EQ(messages[1]["tool_calls"][0]["function"]["arguments"], R"({"path":"notes.txt"})");
  EXPECT_EQ(messages[2], json({{"role", "tool"}, {"tool_call_id", "call_a"}, {"content", "line one\n"}}));
  // A call whose id never came is answered with an empty id.
  EXPECT_EQ(messages[3]["tool_call_id"], "");
  EXPECT_EQ(messages[3]["content"], "notes.txt");
  EXPECT_EQ(recorder.text(), "读完了");
  auto journal = read_journal_events(0, 10);
  ASSERT_EQ(journal.size(), 2u);
  // The journal replaces the work folder's own path with a placeholder.
  EXPECT_EQ(journal[0]["target"], "<工作区>/notes.txt");
}

// A build that floods standard output and then fails with one line on
// standard error, whatever order the two pipes' last pieces land in: every
// time the model's copy keeps the closing error and says how it ended.
TEST_F(ChatTurn, AFailedBuildsClosingErrorAndExitCodeReachTheModel) {
  // The output comes to about 1.19 MB: 60000 lines of 15 fixed bytes plus one to five digits each.
  // The error line goes to the other pipe, so its place among the last output lines can vary from
  // run to run.
  home.write_program("kv-build", "seq 1 60000 | sed 's/^/compiled unit /'\necho 'error: linker failed' >&2\nexit 1\n");
  std::vector<std::string> call = one_call(0, "c", "run_command", {{"command", "kv-build"}});
  call.push_back(kDone);
  auto count = std::make_shared<std::atomic<int>>(0);
  server.route("POST", kEndpoint, [call, count](const HttpRequest&) {
    // Each turn makes two requests, so even counts get the tool call and odd ones the closing
    // text. The counter runs on across all the turns.
    return count->fetch_add(1) % 2 == 0 ? HttpResponse::sse(call) : HttpResponse::sse({text_chunk("看到了"), kDone});
  });
  constexpr int kTurns = 5;
  // The race between the pipes may not show in a single run, so the same build is repeated under
  // separate task names.
  for (int i = 0; i < kTurns; ++i) run(workspace.string(), "full", "build-" + std::to_string(i));
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u * kTurns);
  for (int i = 0; i < kTurns; ++i) {
    // Turn i owns bodies 2i and 2i + 1; the second one ends with the tool message that carries the
    // command's result. For turn 2 that is body 5.
    const std::string result = bodies[2 * i + 1]["messages"].back().value("content", "");
    EXPECT_NE(result.find("error: linker failed\n"), std::string::npos) << "turn " << i;
    EXPECT_TRUE(result.ends_with("\n\n（退出码 1）")) << "turn " << i << ": " << result.substr(result.size() - 200);
    EXPECT_NE(result.find("compiled unit 60000\n"), std::string::npos) << "turn " << i;
    // Keeping the closing lines must not mean sending the whole flood, so the size stays near the
    // limit.
    EXPECT_LT(result.size(), kCommandResultLimit + 300) << "turn " << i;
  }
  for (const json& d : recorder.of_kind("done")) EXPECT_EQ(d["status"], "ok");
}

TEST_F(ChatTurn, CloudErrorsEndTheTurnWithTheirMessage) {
  struct Case {
    const char* name;
    HttpResponse reply;
    std::string message;
  };
  // The first three replies fail by HTTP status. A JSON error gives its own message, while a body
  // that isn't JSON is shown after the status with its final newline removed. The last reply
  // starts as a normal stream, and its error still ends the turn although text has already
  // arrived.
  const Case cases[] = {
      {"key refused", HttpResponse::json(R"({"error":{"message":"invalid api key","type":"auth"}})", 401),
       "invalid api key"},
      // An error body spread over several lines is still read as JSON.
      {"empty balance", HttpResponse::json("{\n  \"error\": {\n    \"message\": \"余额不足，请充值\"\n  }\n}\n", 402),
       "余额不足，请充值"},
      {"plain failure", HttpResponse::text("upstream exploded\n", 502), "HTTP 502: upstream exploded"},
      {"error inside the stream",
       HttpResponse::sse({text_chunk("半"), data_line({{"error", {{"message", "model overloaded"}}}}), kDone}),
       "model overloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server and recorder, so neither a route nor a done event from an
    // earlier case can affect it.
    testkit::LoopbackServer local;
    home.route_https_to(local);
    local.route("POST", kEndpoint, c.reply);
    Recorder rec;
    run_chat_turn("t-err", json::array(), "m", "k", std::nullopt, std::nullopt, rec.callback());
    auto d = rec.of_kind("done");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0]["status"], "error");
    EXPECT_EQ(d[0]["message"], c.message);
  }
}

TEST_F(ChatTurn, UnreachableCloudEndsWithCurlsOwnMessage) {
  // HTTPS is still routed to the stopped server, so the request fails to connect instead of going
  // out to the real endpoint.
  server.stop();
  run(std::nullopt);
  json d = done();
  EXPECT_EQ(d["status"], "error");
  EXPECT_FALSE(d["message"].get<std::string>().empty());
}

TEST_F(ChatTurn, OddStreamsAreReadWithoutLosingTheRest) {
  // Not UTF-8, a huge tool-call index, a line that is no JSON, and no [DONE]
  // before the stream stops.
  script({HttpResponse::sse({"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}\n\n",
                             tool_chunk({{{"index", 4294967295u}, {"id", "x"}, {"function", {{"name", "list_dir"}}}}}),
                             "data: {not json\n\n", text_chunk("b")})});
  run(workspace.string());
  // The literal is split because a hex escape takes every hex digit that follows, and "b" would be
  // read as part of \xBD.
  EXPECT_EQ(recorder.text(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(done(), json({{"kind", "done"}, {"status", "ok"}}));
  // The call with index 4294967295 is dropped: had it run, its result would have gone back in a
  // second request. The turn also ends with "ok" although [DONE] never came.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ChatTurn, CutToolArgumentsAreAnsweredWithTheInvalidJsonText) {
  script({HttpResponse::sse({tool_chunk({{{"index", 0}, {"id", "c1"},
                                           {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"no"}}}}})}),
          HttpResponse::sse({text_chunk("ok"), kDone})});
  run(workspace.string());
  auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // Message 0 is the user's and message 1 the assistant's call, so the answer to the cut call is
  // message 2. The turn goes on, which lets the model send the call again.
  const std::string result = bodies[1]["messages"][2]["content"];
  EXPECT_TRUE(result.starts_with("工具参数不是合法 JSON（")) << result;
  // The broken arguments are quoted back as they arrived, so the model can see where they stop.
  EXPECT_NE(result.find("{\"path\": \"no"), std::string::npos);
}

TEST_F(ChatTurn, TheEighthToolStepEndsTheTurnWithTheLimitNote) {
  std::vector<std::string> call = one_call(0, "c", "list_dir", json::object());
  call.push_back(kDone);
  // The single reply repeats, so every request is answered with another tool call and only the
  // step limit can end the turn.
  script({HttpResponse::sse(call)});
  run(workspace.string());
  EXPECT_EQ(server.requests().size(), 8u);
  // Reaching the limit is not an error: the status stays "ok" and the note gives the reason.
  EXPECT_EQ(done(), json({{"kind", "done"}, {"status", "ok"}, {"note", "达到工具步数上限"}}));
}

TEST_F(ChatTurn, AnInterruptEndsTheTurnPromptlyAndRunsNoFurtherTools) {
  // Tool-call fragments arrive, then the stream keeps going slowly: 30 s in
  // all, so a turn that ends well before that was cut by the interrupt.
  std::vector<std::string> pieces = one_call(0, "c", "write_file", {{"path", "x.txt"}, {"content", "x"}});
  for (int i = 0; i < 300; ++i) pieces.push_back(text_chunk("."));
  script({HttpResponse::sse(pieces, 100ms)});
  auto turn = std::async(std::launch::async, [&] { run(workspace.string(), "full", "t-int"); });
  // The tool-call pieces come before the text pieces, so once a delta is seen the whole write_file
  // call has already been received.
  ASSERT_TRUE(testkit::wait_until([&] { return !recorder.of_kind("delta").empty(); }));
  const auto asked = std::chrono::steady_clock::now();
  interrupt_chat_turn("t-int");
  ASSERT_EQ(turn.wait_for(60s), std::future_status::ready);
  // The remaining stream would last almost 30 seconds, so finishing within 15 can't come from
  // reading it to the end, and slow machines still have room.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);
  EXPECT_EQ(done(), json({{"kind", "done"}, {"status", "ok"}}));
  // The call was complete when the interrupt came, so the missing file shows that it was skipped,
  // not that it was never assembled.
  EXPECT_FALSE(fs::exists(workspace / "x.txt"));
  EXPECT_EQ(server.requests().size(), 1u);
  // The map is shared between turns, so it is read under its mutex. A finished turn must have
  // removed its entry.
  std::lock_guard lock(chat_turns().mutex);
  EXPECT_EQ(chat_turns().map.count("t-int"), 0u);
}

TEST_F(ChatTurn, AnInterruptRefusesAWaitingApprovalAndEndsTheTurn) {
  std::vector<std::string> call = one_call(0, "c", "run_command", {{"command", "touch made.txt"}});
  call.push_back(kDone);
  script({HttpResponse::sse(call), HttpResponse::sse({text_chunk("again"), kDone})});
  auto turn = std::async(std::launch::async, [&] { run(workspace.string(), "ask", "t-ap"); });
  // The turn is now blocked on the approval, and nobody answers it here; the interrupt alone has
  // to release it.
  ASSERT_TRUE(testkit::wait_until([&] { return !recorder.of_kind("approval").empty(); }));
  interrupt_chat_turn("t-ap");
  ASSERT_EQ(turn.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(fs::exists(workspace / "made.txt"));
  // A second reply is scripted but never fetched: after the interrupt the refusal isn't sent back
  // to the model.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(done()["status"], "ok");
}

TEST_F(ChatTurn, AMissingWorkFolderLeavesOnlyTheMediaTools) {
  script({HttpResponse::sse({text_chunk("x"), kDone})});
  // A folder that doesn't exist is handled like no folder at all: the turn still runs, with two
  // tools instead of seven.
  run((home.root() / "nowhere").string());
  auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["tools"].size(), 2u);
}

}  // namespace
}  // namespace kavio
