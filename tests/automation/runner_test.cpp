// The job runner against the real engines: the built-in chat and Claude Code
// talk to the loopback model server; the process handling of the command-line
// engines is shown with small stand-ins that misbehave on purpose.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "automation_kit.hpp"
#include "chat/chat_kit.hpp"
#include "lib/child_env.hpp"
#include "platform/process_tree.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/scoped_env.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace automation_test;
using namespace std::chrono_literals;
using testkit::HttpRequest;
using testkit::HttpResponse;

// Built on the plain home fixture, not on AutomationTest: the engines run on the real clock, and
// no test runner takes their place.
class AutomationRunner : public testkit::HomeTest {
 protected:
  // The limit is shared by the whole process. Putting back 900000 ms, which is 15 minutes, keeps
  // one test's short limit from ending the engines of the next.
  void TearDown() override { set_cli_time_limit_ms_for_tests(900000); }
  Job job(const std::string& engine, const std::string& prompt = "写一份日报") {
    Job j = make_job("j");
    j.engine = engine;
    j.prompt = prompt;
    return j;
  }
  testkit::LoopbackServer server;
};

TEST_F(AutomationRunner, BuiltInChatRunsUnattendedAndReturnsItsAnswer) {
  home.route_https_to(server);
  // The answer comes in two chunks with blanks at the start and a line break at the end, so the
  // test covers both the joining and the trimming.
  server.route("POST", chat_test::kEndpoint,
               HttpResponse::sse({chat_test::text_chunk("  日报"), chat_test::text_chunk("写好了\n"), chat_test::kDone}));
  Job j = job("kavio");
  j.dir = (home.root() / "gone").string();  // a folder that no longer exists: no tools on files
  auto out = run_job_brain(j);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "日报写好了");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  json body = json::parse(requests[0].body);
  EXPECT_EQ(body["model"], automation_chat_model());
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().find("无人值守") != std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"], "写一份日报");
  // The work folder does not exist, so the tools that act on files are left out of the request and
  // two others remain. The run itself goes ahead.
  EXPECT_EQ(body["tools"].size(), 2u);
  EXPECT_NE(testkit::slurp(home.root() / ".kavio/logs/automation.log").find("run job=j engine=kavio model="),
            std::string::npos);
}

// Both an HTTP error and a stream that ends properly but holds only blanks must count as failures.
// Otherwise the second would be recorded as a good run with an empty result.
TEST_F(AutomationRunner, BuiltInChatFailuresBecomeTheRunsError) {
  home.route_https_to(server);
  struct Case {
    const char* what;
    HttpResponse reply;
    const char* error;
  } cases[] = {
      {"upstream failure", HttpResponse::text("upstream exploded\n", 502), "HTTP 502: upstream exploded"},
      {"nothing said", HttpResponse::sse({chat_test::text_chunk(" \n"), chat_test::kDone}),
       "大脑没吐出任何内容（可能余额不足或上游抖动）"},
  };
  for (const auto& c : cases) {
    server.route("POST", chat_test::kEndpoint, c.reply);
    auto out = run_job_brain(job("kavio"));
    ASSERT_FALSE(out) << c.what;
    EXPECT_NE(out.error().find(c.error), std::string::npos) << c.what << ": " << out.error();
  }
}

// With no driver files the model comes from the zeplon preset; the literal is used only if the
// list has no such preset. Once the files name zeplon for claude, the model set for the tools
// wins, with the vendor part and the trailing blank removed: "vendor/model-x " becomes "model-x".
TEST_F(AutomationRunner, ChatModelFollowsTheToolsOnTheCloudPreset) {
  std::string preset_model = "deepseek-v4-flash";
  for (const auto& p : provider_presets()) {
    if (p.id == "zeplon") preset_model = p.model;
  }
  EXPECT_EQ(automation_chat_model(), preset_model);
  home.write_file(".kavio/active-drivers.json", R"({"claude":"zeplon"})");
  home.write_file(".claude/settings.json", R"({"env":{"ANTHROPIC_MODEL":"vendor/model-x "}})");
  EXPECT_EQ(automation_chat_model(), "model-x");
}

// Builds a whole streamed reply as Claude Code expects it: message start, one text block opened,
// filled and closed, then the stop reason and the end. The text travels in a single delta. The
// event name is taken from the type member of the data, so the two cannot disagree.
std::string anthropic_sse(const std::string& text) {
  auto event = [](const json& e) { return "event: " + e["type"].get<std::string>() + "\ndata: " + e.dump() + "\n\n"; };
  return event({{"type", "message_start"},
                {"message", {{"id", "m1"}, {"type", "message"}, {"role", "assistant"}, {"model", "m"},
                             {"content", json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                             {"usage", {{"input_tokens", 5}, {"output_tokens", 1}}}}}}) +
         event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}) +
         event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
         event({{"type", "content_block_stop"}, {"index", 0}}) +
         event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                {"usage", {{"output_tokens", 3}}}}) +
         event({{"type", "message_stop"}});
}

TEST_F(AutomationRunner, ClaudeCodeRunsHeadlessInTheWorkFolder) {
  const fs::path real = fs::path(KAVIO_SOURCE_DIR) / "tests/node_modules/.bin/claude";
  ASSERT_TRUE(fs::exists(real)) << "run scripts/setup.sh to install the test packages";
  fs::create_directories(home.bin_dir());
  // The link puts the installed program into the test home's own tool folder, where the runner
  // looks it up by the name claude.
  fs::create_symlink(real, home.bin_dir() / "claude");
  ::setenv("IS_SANDBOX", "1", 1);
  ::setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
  ProviderPreset p;
  p.id = "zeplon";
  p.name = "loopback";
  p.anthropic_base = server.url("");
  p.openai_base = server.url("/v1");
  p.model = "m";
  p.small_model = "m";
  // The written settings send the program to the loopback server with a made-up key, so the reply
  // comes from the route below.
  ASSERT_TRUE(write_claude_settings(p, "sk-loopback", "m"));
  server.route("POST", "/v1/messages", HttpResponse::sse({anthropic_sse("日报已写好")}));
  const fs::path work = home.root() / "work";
  fs::create_directories(work);
  Job j = job("claude", "把日报写好");
  j.dir = work.string();
  auto out = run_job_brain(j);
  ::unsetenv("IS_SANDBOX");
  ::unsetenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC");
  // Checked only after the two variables are unset, because a failed ASSERT returns at once and
  // would leave them set for later tests.
  ASSERT_TRUE(out) << out.error();
  // Standard error joins the output (a notice about the model name here).
  EXPECT_TRUE(out->ends_with("日报已写好")) << *out;
  bool asked = false;
  // The program may send more than one request, so the prompt is looked for in all of them and not
  // at a fixed position.
  for (const auto& r : server.requests()) asked = asked || r.body.find("把日报写好") != std::string::npos;
  EXPECT_TRUE(asked);
}

// A command-line engine gets the environment every child gets: no proxy
// variable in either spelling, the pip cache, the tool folders first.
TEST_F(AutomationRunner, CommandLineEnginesGetTheSharedChildEnvironment) {
  const char* proxies[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                           "http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  std::vector<std::unique_ptr<testkit::ScopedEnv>> set;
  // The guards are kept in the vector so that the variables stay set while the engine runs.
  for (const char* name : proxies) set.push_back(std::make_unique<testkit::ScopedEnv>(name, "http://127.0.0.1:9"));
  home.write_program("codex", "env");
  auto out = run_job_brain(job("codex"));
  ASSERT_TRUE(out) << out.error();
  // A line break on both sides lets each search cover a whole line, the first and last included.
  // Without it "PROXY=" inside a longer name could match.
  const std::string lines = "\n" + *out + "\n";
  for (const char* name : proxies) EXPECT_EQ(lines.find(std::string("\n") + name + "="), std::string::npos) << name;
  EXPECT_NE(lines.find("\nPIP_CACHE_DIR=" + pip_cache_dir().string() + "\n"), std::string::npos) << lines;
  // If no path could be built, "?" is searched for instead, which makes the check fail rather than
  // throw.
  EXPECT_NE(lines.find("\nPATH=" + path_with_tools(portable_node_bin()).value_or("?") + "\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\nTERM=dumb\n"), std::string::npos) << lines;
}

// Stand-ins for the command-line engines: what they print, how they end.
TEST_F(AutomationRunner, CommandLineEngineOutcomes) {
  const fs::path work = home.root() / "work";
  fs::create_directories(work);
  struct Case {
    const char* what;
    std::string script;
    bool ok;
    std::string text;
  } cases[] = {
      {"quiet success", "exit 0", true, ""},
      {"arguments, folder and environment",
       R"sh(printf '%s|%s|%s|%s|%s|%s\n' "$1" "$2" "$(pwd)" "$PAGER$GIT_TERMINAL_PROMPT$GIT_EDITOR$NO_COLOR$TERM" "$(cat)" "$GIT_PAGER")sh",
       true, "exec|写一份日报|" + work.string() + "|cat0true1dumb||cat"},
      {"failure with both streams", "echo out; echo err >&2; exit 3", false, "codex 退出码 3\n"},
      {"ended by a signal", "kill -9 $$", false, "codex 退出码 -1\n"},
  };
  for (const auto& c : cases) {
    home.write_program("codex", c.script);
    Job j = job("codex");
    j.dir = work.string();
    auto out = run_job_brain(j);
    ASSERT_EQ(out.has_value(), c.ok) << c.what << ": " << (out ? *out : out.error());
    if (c.ok) {
      EXPECT_EQ(*out, c.text) << c.what;
    } else {
      // Only the first line is compared; what the engine printed follows it. A process ended by a
      // signal has no exit code and is reported as -1.
      EXPECT_TRUE(out.error().starts_with(c.text)) << c.what << ": " << out.error();
    }
  }
  // Only codex was written into this home, so claude cannot be started. That is reported as a
  // failed start, not as an exit code.
  auto missing = run_job_brain(job("claude"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("起不来 claude（这台机器装了吗？）: ")) << missing.error();
}

// A background process that keeps the engine's pipes open neither holds the
// run past the engine's end nor survives it.
TEST_F(AutomationRunner, ABackgroundProcessHoldingThePipesDoesNotHoldTheRun) {
  const fs::path pidfile = home.root() / "grandchild.pid";
  // The sleep inherits the script's output pipe and holds it open for 60 seconds after the script
  // has ended. A runner that read until the pipe closed would wait that long, which the 20-second
  // limit below would show.
  home.write_program("codex", "sleep 60 &\necho $! > '" + pidfile.string() + "'\necho 写完了\nexit 0");
  const auto start = std::chrono::steady_clock::now();
  auto out = run_job_brain(job("codex"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "写完了");
  const pid_t grandchild = std::stoi(testkit::slurp(pidfile));
  EXPECT_TRUE(testkit::wait_until([&] { return !process_running(grandchild); }, 60s));
}

// The script ignores TERM, and a child inherits an ignored signal, so a polite request ends
// neither the loop nor the sleep. The whole group has to be killed outright.
TEST_F(AutomationRunner, ARunPastTheTimeLimitEndsTheWholeGroup) {
  set_cli_time_limit_ms_for_tests(1000);
  const fs::path pidfile = home.root() / "grandchild.pid";
  home.write_program("codex", "trap '' TERM\nsleep 60 &\necho $! > '" + pidfile.string() +
                                  "'\necho 开始了\nwhile :; do sleep 1; done");
  auto out = run_job_brain(job("codex"));
  ASSERT_FALSE(out);
  // The limit of 1000 ms is shown as 1s, and what the engine had printed up to then is kept behind
  // the message.
  EXPECT_EQ(out.error(), "codex 跑了 1s 还没结束，已终止\n开始了\n");
  const pid_t grandchild = std::stoi(testkit::slurp(pidfile));
  EXPECT_TRUE(testkit::wait_until([&] { return !process_running(grandchild); }, 60s));
}

}  // namespace
}  // namespace kavio
