// Keyed requests: the key reaches the server as a header, yet never appears on
// curl's command line, and the files that carry it are private and short-lived.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lib/curl.hpp"
#include "platform/environment.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

using testkit::HttpRequest;
using testkit::HttpResponse;

constexpr const char* kKey = "sk-test-0123456789abcdef";

// The arguments of every child of this process whose program is curl.
std::vector<std::vector<std::string>> curl_children() {
  // Walks /proc and keeps the processes whose parent is this one and whose first argument has the
  // file name curl.
  std::vector<std::vector<std::string>> found;
  // Parent pids are compared as text, so a direct child of the test process matches and a
  // grandchild does not.
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Process folders in /proc have all-digit names; entries such as meminfo or self are passed
    // over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = testkit::slurp(entry.path() / "stat");
    // The program name in stat stands in brackets and may itself hold spaces or a ')', so fields
    // are read from after the last ')'. From "42 (curl) S 17 1" the text at close + 2 is "S 17 1",
    // which gives state S and parent 17.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != me) continue;
    std::string cmdline = testkit::slurp(entry.path() / "cmdline");
    std::vector<std::string> argv;
    std::string part;
    // The kernel ends each argument with a NUL, so the last one is pushed inside the loop too, and
    // an empty argument stays in the list as an empty string.
    for (char c : cmdline) {
      if (c == '\0') {
        argv.push_back(part);
        part.clear();
      } else {
        part += c;
      }
    }
    // A child that has ended but was not yet waited for has an empty command line; the empty()
    // check skips it and keeps argv[0] valid.
    if (!argv.empty() && fs::path(argv[0]).filename() == "curl") found.push_back(argv);
  }
  return found;
}

// Gives each test a TMPDIR of its own inside the test home, so what a curl call leaves behind can
// be told from what other programs keep in the shared temporary folder.
class CurlHeaders : public testkit::HomeTest {
 protected:
  void SetUp() override {
    saved_tmpdir_ = env_raw("TMPDIR");
    tmp_ = home.root() / "tmp";
    fs::create_directories(tmp_);
    env_set("TMPDIR", tmp_.string());
  }
  void TearDown() override {
    if (saved_tmpdir_) env_set("TMPDIR", *saved_tmpdir_);
    else env_unset("TMPDIR");
  }
  bool temp_is_empty() const { return fs::is_empty(tmp_); }

  testkit::LoopbackServer server;
  fs::path tmp_;

 private:
  // Empty when TMPDIR was not set before the test; TearDown then removes the variable instead of
  // setting it to an empty string.
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(CurlHeaders, KeyReachesTheServerButNeverTheCommandLine) {
  // The server holds the request until the test has looked at the running curl.
  std::promise<void> arrived, release;
  std::shared_future<void> released = release.get_future().share();
  server.route("GET", "/balance", [&](const HttpRequest&) {
    // A promise can be set once, so this route can serve a single request; a second one would
    // throw here.
    arrived.set_value();
    released.wait();
    return HttpResponse::json(R"({"ok":true})");
  });
  // Written by the caller thread and read after join(), so it needs no lock.
  std::expected<std::string, std::string> result;
  std::thread caller([&] {
    result = run_curl_with_headers({"-sS", "-m", "30", server.url("/balance")},
                                   {std::string("Authorization: Bearer ") + kKey, "X-Device: d1"});
  });
  arrived.get_future().wait();

  // The request has arrived and its reply is held back, so curl is still running and its command
  // line can be read.
  auto children = curl_children();
  // The release comes before the join: the caller waits for curl and curl waits for the reply, so
  // joining first would block until curl's own time limit.
  release.set_value();
  caller.join();

  // The assertions wait until the thread is joined, because a failed ASSERT returns at once and
  // destroying a joinable std::thread ends the whole process.
  ASSERT_EQ(children.size(), 1u);
  const auto& argv = children[0];
  fs::path header_file;
  for (size_t i = 0; i < argv.size(); ++i) {
    EXPECT_EQ(argv[i].find(kKey), std::string::npos) << argv[i];
    EXPECT_EQ(argv[i].find("Authorization"), std::string::npos) << argv[i];
    // curl reads headers from a file when -H is given "@" and a path; substr(1) drops that first
    // character, so "@/t/headers" becomes "/t/headers".
    if (argv[i] == "-H" && i + 1 < argv.size()) header_file = argv[i + 1].substr(1);
  }
  ASSERT_FALSE(header_file.empty());

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"ok":true})");
  ASSERT_EQ(server.requests().size(), 1u);
  auto headers = server.requests()[0].headers;
  // Header names are looked up in lower case, although the request spells them Authorization and
  // X-Device.
  EXPECT_EQ(headers["authorization"], std::string("Bearer ") + kKey);
  EXPECT_EQ(headers["x-device"], "d1");
  // Gone with its folder once curl has ended.
  EXPECT_FALSE(fs::exists(header_file));
  EXPECT_FALSE(fs::exists(header_file.parent_path()));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CurlHeaders, FilesArePrivateWhileCurlRuns) {
  std::promise<void> arrived, release;
  std::shared_future<void> released = release.get_future().share();
  server.route("POST", "/chat", [&](const HttpRequest& req) {
    arrived.set_value();
    released.wait();
    // Echoing the body lets the reply prove that the body reached the server.
    return HttpResponse::text(req.body);
  });
  std::expected<std::string, std::string> result;
  std::thread caller([&] {
    result = run_curl_with_headers({"-sS", "-m", "30", server.url("/chat")},
                                   CurlSecrets{{std::string("x-api-key: ") + kKey}, "secret body"});
  });
  arrived.get_future().wait();

  std::vector<fs::path> files;
  // The listing, the modes and the header text are all taken while curl is held, since the files
  // are gone once the call returns.
  for (const auto& e : fs::recursive_directory_iterator(tmp_)) files.push_back(e.path());
  std::vector<unsigned> modes;
  for (const auto& f : files) modes.push_back(testkit::file_mode(f));
  // The first path component below tmp_ names the folder, whichever entry is listed first:
  // tmp_/abc and tmp_/abc/headers both give abc.
  std::string header_text = testkit::slurp(tmp_ / files[0].lexically_relative(tmp_).begin()->string() / "headers");
  release.set_value();
  caller.join();

  ASSERT_EQ(files.size(), 3u);  // the folder, the headers, the body
  for (size_t i = 0; i < files.size(); ++i) {
    // An entry directly below tmp_ is the folder, which needs the execute bit to be entered, hence
    // 0700; the files inside it get 0600.
    EXPECT_EQ(modes[i], files[i].parent_path() == tmp_ ? 0700u : 0600u) << files[i];
  }
  EXPECT_EQ(header_text, std::string("x-api-key: ") + kKey + "\n");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "secret body");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CurlHeaders, BodyIsSentByteForByte) {
  server.route("POST", "/echo", [](const HttpRequest&) { return HttpResponse::text("ok"); });
  // Holds both an escaped \n inside the JSON and real line breaks outside it. curl's plain -d
  // @file would drop the real ones and the NUL added below.
  std::string body = "{\"messages\":[\"line one\\n\"]}\r\nsecond line\n  trailing  ";
  // The explicit length 3 is needed because the leading NUL would otherwise end the literal and
  // add nothing.
  body += std::string("\0\x01\xff", 3);
  auto r = run_curl_with_headers({"-sS", "-m", "10", server.url("/echo")},
                                 CurlSecrets{{"Content-Type: application/json"}, body});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, body);  // line breaks, NUL and bytes that are no UTF-8 alike
  // No argument names a method; curl turns to POST because it is given a body.
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].headers["content-type"], "application/json");
}

TEST_F(CurlHeaders, FailuresReadAsRunCurlsAndLeaveNothingBehind) {
  auto slow = HttpResponse::text("late");
  slow.delay = std::chrono::milliseconds(3000);
  server.route("GET", "/slow", slow);
  server.route("GET", "/denied", HttpResponse::json(R"({"error":"bad key"})", 401));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool hide_curl;
    std::string error_start;
  };
  // The three cases fail at different stages: curl gives up after 1 s of a 3 s delay (28), curl
  // gets an answer of 400 or above under --fail-with-body (22), and curl cannot be started at all.
  // Only the start of each message is compared, as curl's own wording may follow it.
  const std::vector<Case> cases = {
      {"timeout", {"-sS", "-m", "1", server.url("/slow")}, false, "curl 退出码 28：curl: (28)"},
      {"http error", {"-sS", "-m", "10", "--fail-with-body", server.url("/denied")}, false,
       "curl 退出码 22：{\"error\":\"bad key\"}"},
      {"no curl", {"-sS", server.url("/denied")}, true, "启动 curl 失败: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved_path = env_raw("PATH");
    if (c.hide_curl) env_set("PATH", "/nonexistent");
    auto r = run_curl_with_headers(c.args, {std::string("Authorization: Bearer ") + kKey});
    // PATH is put back before the assertions, since a failed ASSERT would leave the function with
    // curl still hidden.
    if (c.hide_curl && saved_path) env_set("PATH", *saved_path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(r.error().find(kKey), std::string::npos);
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(CurlHeaders, HeaderWithALineBreakIsRefusedBeforeAnythingStarts) {
  server.route("GET", "/x", HttpResponse::text("x"));
  // Covers a line feed, a lone carriage return at the very end, and the pair. In a file with one
  // header per line, the first would add an X-Injected header of its own.
  for (const char* bad : {"\nX-Injected: 1", "\r", "\r\nHost: elsewhere"}) {
    auto r = run_curl_with_headers({"-sS", "-m", "10", server.url("/x")},
                                   {std::string("Authorization: Bearer ") + kKey + bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "curl 请求头不能包含换行");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CurlHeaders, LeftoversOfADeadProcessGoButNotThoseOfALiveOne) {
  // A process killed mid-request left its folder behind; a live one is still
  // using its own; other names are none of our business.
  const fs::path dead = tmp_ / "kavio-curl-999999999-Ab12Cd";  // above any pid the kernel hands out
  // The parent of the test process is a pid that is sure to be running and is not the test's own.
  const fs::path live = tmp_ / ("kavio-curl-" + std::to_string(::getppid()) + "-Ef34Gh");
  const fs::path other = tmp_ / "kavio-curl-notapid-Ij56Kl";
  // The three folders get the same content, so only their names can decide which one is removed.
  for (const auto& dir : {dead, live, other}) {
    fs::create_directories(dir);
    std::ofstream(dir / "headers") << "Authorization: Bearer " << kKey << "\n";
  }
  server.route("GET", "/x", HttpResponse::text("x"));
  // No separate clean-up call is made: an ordinary request has to clear the dead folder on its
  // own.
  auto r = run_curl_with_headers({"-sS", "-m", "10", server.url("/x")}, {"Authorization: Bearer k"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live / "headers"));
  EXPECT_TRUE(fs::exists(other / "headers"));
}

TEST_F(CurlHeaders, ReachesHttpsAddressesThroughTheTestRoute) {
  // The route is registered under the full https address, the same text that is later passed to
  // curl.
  server.route("GET", "https://api.example.test/v1/models", [](const HttpRequest& req) {
    return HttpResponse::json(R"({"auth":")" + req.headers.at("authorization") + "\"}");
  });
  // Must come before the request. Names under .test are reserved and do not resolve publicly, so
  // the reply can only come from the loopback server.
  home.route_https_to(server);
  auto r = run_curl_with_headers({"-sS", "-m", "10", "https://api.example.test/v1/models"},
                                 {"Authorization: Bearer k1"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"auth":"Bearer k1"})");
}

}  // namespace
}  // namespace kavio

namespace kavio {
namespace {

TEST_F(CurlHeaders, StreamedRepliesArriveWhileCurlRunsAndTheStatusIsReadFromTheReply) {
  std::promise<void> first_seen;
  std::shared_future<void> seen = first_seen.get_future().share();
  // The second event comes long after the first: the first reaches the
  // caller while curl still runs, also on a loaded machine.
  server.route("POST", "/stream", [&](const HttpRequest&) {
    return HttpResponse::sse({"data: one\n\n", "data: two\n\n"}, std::chrono::milliseconds(2500));
  });
  std::vector<std::vector<std::string>> while_running;
  std::string output;
  bool ended_before_wait = false;
  // Set by the started hook and read by output_ended; 0 means that started has not been called.
  pid_t pid = 0;
  CurlStreamHooks hooks;
  hooks.started = [&](pid_t p) { pid = p; };
  hooks.output = [&](std::string_view chunk) {
    // output is still empty only at the first chunk, so the process list is taken once, before
    // that chunk is appended and while the second event is still to come.
    if (output.empty()) while_running = curl_children();
    output += chunk;
  };
  // /proc keeps a child's entry until its parent has waited for it, even if the child has already
  // exited. Finding the entry here shows that the hook is called before curl is reaped.
  hooks.output_ended = [&] { ended_before_wait = pid > 0 && fs::exists("/proc/" + std::to_string(pid)); };
  auto end = run_curl_stream({"-sS", "-N", "-m", "30", server.url("/stream")},
                             CurlSecrets{{std::string("Authorization: Bearer ") + kKey}, "{\"stream\":true}"}, hooks);
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(end->exit_code, 0);
  EXPECT_EQ(end->http_status, 200);
  EXPECT_EQ(output, "data: one\n\ndata: two\n\n");
  EXPECT_TRUE(ended_before_wait);
  ASSERT_EQ(while_running.size(), 1u);
  for (const auto& arg : while_running[0]) EXPECT_EQ(arg.find(kKey), std::string::npos) << arg;
  EXPECT_EQ(server.requests().at(0).headers["authorization"], std::string("Bearer ") + kKey);
  EXPECT_EQ(server.requests().at(0).body, "{\"stream\":true}");
  EXPECT_TRUE(temp_is_empty());

  // Without a --fail option curl exits with 0 on a 402, so the refusal shows in http_status alone.
  // The body has several lines and ends in a line break, which must not disturb the reading of the
  // status.
  server.route("POST", "/fail", HttpResponse::json("{\n  \"error\": {\"message\": \"no\"}\n}\n", 402));
  // The empty hooks show that a caller may leave out all three callbacks.
  auto failed = run_curl_stream({"-sS", "-m", "30", server.url("/fail")}, CurlSecrets{{"X-A: b"}, "{}"}, {});
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->http_status, 402);
  EXPECT_EQ(failed->exit_code, 0);
}

}  // namespace
}  // namespace kavio
