// `--chat-test` drives one turn of the real executable against the loopback
// chat endpoint and always exits with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "chat_kit.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using testkit::HttpResponse;

// Each test registers its replies on the loopback server, then starts the executable as a child
// process and checks its printed output, its exit code and the requests the server recorded. SetUp
// points HTTPS at the server first, so the child finds the endpoint already redirected.
class ChatSelfTest : public testkit::HomeTest {
 protected:
  void SetUp() override { home.route_https_to(server); }
  Captured run(std::vector<std::string> args) {
    args.insert(args.begin(), "--chat-test");
    // A child that can't be run or captured within 60 seconds fails the expectation but still
    // yields an empty Captured, so the caller's checks go on without dereferencing an empty
    // result.
    auto r = run_captured(Command(KAVIO_MINI_BIN, args), std::chrono::seconds(60));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Captured{};
  }
  testkit::LoopbackServer server;
};

TEST_F(ChatSelfTest, PrintsTheStreamedAnswerAndTheDoneLine) {
  server.route("POST", kEndpoint, HttpResponse::sse({text_chunk("我是"), text_chunk(" Kavio"), kDone}));
  Captured out = run({});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "[chat-test] prompt: 你好，简单介绍下你自己  workspace: None\n我是 Kavio\n[done: ok ]\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "deepseek-v4-flash");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"], "你好，简单介绍下你自己");
  // With no folder argument the model is offered two tools; the next test passes one and gets
  // seven.
  EXPECT_EQ(body["tools"].size(), 2u);
  EXPECT_TRUE(requests[0].headers["authorization"].starts_with("Bearer sk-"));
}

TEST_F(ChatSelfTest, AWorkFolderEnablesToolsThatRunWithoutQuestions) {
  const fs::path ws = home.root() / "ws";
  fs::create_directories(ws);
  std::vector<std::string> call = one_call(0, "c1", "run_command", {{"command", "echo made > out.txt"}});
  call.push_back(kDone);
  // The handler is stored by the server and called once per request, so the counter lives on the
  // heap and is shared by its copies. Request 0 gets the tool call and later ones get plain text,
  // which ends the turn.
  auto count = std::make_shared<int>(0);
  server.route("POST", kEndpoint, [call, count](const testkit::HttpRequest&) {
    return (*count)++ == 0 ? HttpResponse::sse(call) : HttpResponse::sse({text_chunk("好了"), kDone});
  });
  Captured out = run({"写个文件", ws.string(), "--system", "简短回答"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "[chat-test] prompt: 写个文件  workspace: Some(\"" + ws.string() +
                         "\")\n\n[tool:run_command start] echo made > out.txt\n\n[tool:run_command result] echo made > "
                         "out.txt\n好了\n[done: ok ]\n");
  // The relative redirect landed in ws, so the command ran with the work folder as its current
  // directory.
  EXPECT_EQ(testkit::slurp(ws / "out.txt"), "made\n");
  json body = json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"][0]["content"], "简短回答");
  EXPECT_EQ(body["tools"].size(), 7u);
}

TEST_F(ChatSelfTest, ACloudFailureStillExitsWithZero) {
  // The 402 body is JSON, and its error.message becomes the text of the closing line.
  server.route("POST", kEndpoint, HttpResponse::json(R"({"error":{"message":"余额不足"}})", 402));
  Captured out = run({"hi"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_TRUE(out.out.ends_with("\n[done: error 余额不足]\n")) << out.out;
}

}  // namespace
}  // namespace kavio
