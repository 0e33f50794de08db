/*
 * Runs the real curl through run_curl against a loopback server and checks what comes back: curl's
 * output on success, or a one-string error on failure. The fixture starts a fresh home and server
 * for each test; a test first registers its route, then calls run_curl and compares the result.
 * Tests that change PATH or the proxy variables put them back before their first assertion,
 * because a failed ASSERT leaves the function at once.
 */
#include "lib/curl.hpp"

#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

using testkit::HttpRequest;
using testkit::HttpResponse;

class Curl : public testkit::HomeTest {
 protected:
  testkit::LoopbackServer server;
};

TEST_F(Curl, BodyIsReturnedExactly) {
  server.route("GET", "/ok", HttpResponse::text("  body with spaces \n"));
  auto r = run_curl({"-sL", "-m", "6", server.url("/ok")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "  body with spaces \n");
}

TEST_F(Curl, TimeoutGivesExit28WithTrimmedDiagnosis) {
  auto slow = HttpResponse::text("late");
  slow.delay = std::chrono::milliseconds(3000);
  server.route("GET", "/slow", slow);
  // The limit of 1 s runs out well before the 3 s delay, so curl ends with 28, and -S makes it
  // print the reason despite -s.
  auto r = run_curl({"-sS", "-m", "1", server.url("/slow")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("curl 退出码 28：curl: (28)")) << r.error();
  EXPECT_EQ(r.error().find("…"), std::string::npos);
  EXPECT_FALSE(r.error().ends_with("\n"));
}

TEST_F(Curl, FailureKeepsTheLast300Bytes) {
  // The output before the failure is long and ends in CJK text: the cut lands on
  // a character boundary and "…" marks it.
  std::string body;
  while (body.size() < 1000) body += "错误信息";
  server.route("GET", "/bad", HttpResponse::text(body, 500));
  // --fail-with-body makes curl exit with 22 yet still print the body, and -w adds the status
  // after it, so the output ends in "500".
  auto r = run_curl({"-s", "-m", "6", "-w", "%{http_code}", "--fail-with-body", server.url("/bad")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("curl 退出码 22：…")) << r.error();
  std::string tail = r.error().substr(std::string("curl 退出码 22：…").size());
  EXPECT_LE(tail.size(), 300u);
  // Each of these characters takes three bytes in UTF-8, so moving the cut to a character boundary
  // costs at most a few bytes of the 300.
  EXPECT_GE(tail.size(), 297u);
  EXPECT_TRUE(tail.ends_with("500"));
}

TEST_F(Curl, StderrOnSuccessFollowsTheBody) {
  server.route("GET", "/v", HttpResponse::text("B"));
  // %{stderr} sends the rest of the -w text to standard error, so "words" arrives there while "B"
  // arrives on standard output.
  auto r = run_curl({"-s", "-m", "6", server.url("/v"), "-w", "%{stderr}words"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Bwords");
}

TEST_F(Curl, MissingCurl) {
  auto saved = env_raw("PATH");
  env_set("PATH", "/nonexistent");
  auto r = run_curl({"-s", server.url("/")});
  if (saved) env_set("PATH", *saved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "启动 curl 失败: No such file or directory");
}

TEST_F(Curl, ParentProxyNeverReachesCurl) {
  server.route("GET", "/direct", HttpResponse::text("direct"));
  // Port 9 on loopback stands for a dead proxy: had curl picked up one of these variables, the
  // request would fail instead of returning "direct".
  env_set("HTTP_PROXY", "http://127.0.0.1:9");
  env_set("http_proxy", "http://127.0.0.1:9");
  env_set("ALL_PROXY", "http://127.0.0.1:9");
  auto r = run_curl({"-s", "-m", "6", server.url("/direct")});
  env_unset("HTTP_PROXY");
  env_unset("http_proxy");
  env_unset("ALL_PROXY");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "direct");
}

TEST_F(Curl, HttpsAddressesReachTheLoopbackServer) {
  server.route("POST", "https://api.example.test/v1/echo", [](const HttpRequest& req) {
    return HttpResponse::json(R"({"got":")" + req.body + "\"}");
  });
  home.route_https_to(server);
  auto r = run_curl({"-sS", "-m", "6", "-d", "ping", "https://api.example.test/v1/echo"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"got":"ping"})");
  ASSERT_EQ(server.requests().size(), 1u);
  // The https host becomes the first part of the path that the loopback server sees.
  EXPECT_EQ(server.requests()[0].path, "/api.example.test/v1/echo");
}

TEST_F(Curl, StreamsServerSentEvents) {
  server.route("GET", "/sse", HttpResponse::sse({"data: 1\n\n", "data: 2\n\n", "data: [DONE]\n\n"},
                                                std::chrono::milliseconds(20)));
  auto r = run_curl({"-sN", "-m", "6", server.url("/sse")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "data: 1\n\ndata: 2\n\ndata: [DONE]\n\n");
}

}  // namespace
}  // namespace kavio
