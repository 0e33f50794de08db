// `--automation-test` run by the real executable: a temporary job with the
// built-in chat or the real Claude Code against the loopback model server, a
// stored job by its id, and an id that names no job.
#include <gtest/gtest.h>

#include <filesystem>

#include "automation_kit.hpp"
#include "chat/chat_kit.hpp"
#include "platform/process.hpp"
#include "providers/presets.hpp"
#include "providers/writers/claude_codex.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
#include "testkit/model_tools.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace automation_test;
using testkit::HttpResponse;

class AutomationSelfTest : public testkit::HomeTest {
 protected:
  Captured run(std::vector<std::string> args) {
    args.insert(args.begin(), "--automation-test");
    Command c(KAVIO_MINI_BIN, std::move(args));
    testkit::quiet_tool_env(c, home);
    auto r = run_captured(c, std::chrono::seconds(90));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }
  testkit::LoopbackServer server;
};

TEST_F(AutomationSelfTest, RunsATemporaryOrAStoredJob) {
  home.route_https_to(server);
  server.route("POST", chat_test::kEndpoint,
               HttpResponse::sse({chat_test::text_chunk("我能帮你写日报。"), chat_test::kDone}));
  testkit::link_real_tool(home, "claude");
  ProviderPreset p;
  p.id = "zeplon";
  p.name = "loopback";
  p.anthropic_base = server.url("");
  p.model = p.small_model = "m";
  ASSERT_TRUE(write_claude_settings(p, "sk-loopback", "m"));
  server.route("POST", "/v1/messages", HttpResponse::sse(testkit::anthropic_text_reply("Claude 说它能写日报")));
  Job stored_job = make_job("daily-report");
  store_jobs({stored_job});

  const std::string runs_dir = (home.root() / ".kavio" / "automation").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_end;  // what standard output ends with
    std::string err;
  } cases[] = {
      {{}, 0, "我能帮你写日报。\n",
       "[automation-test] 跑一条临时任务（不落列表）\n[automation-test] ✓ 跑通，运行记录在 " + runs_dir + "\n"},
      // "--engine" as the last element: the built-in chat.
      {{"--engine"}, 0, "我能帮你写日报。\n",
       "[automation-test] 跑一条临时任务（不落列表）\n[automation-test] ✓ 跑通，运行记录在 " + runs_dir + "\n"},
      // "--engine" is no job id: the temporary job, with Claude Code.
      {{"--engine", "claude"}, 0, "Claude 说它能写日报\n", ""},
      {{"daily-report"}, 0, "我能帮你写日报。\n",
       "[automation-test] 跑存着的任务 daily-report\n[automation-test] ✓ 跑通，运行记录在 " + runs_dir + "\n"},
      {{"nope"}, 1, "", "[automation-test] 跑存着的任务 nope\n[automation-test] ✗ 没有这条自动化：nope\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_TRUE(r.out.ends_with(c.out_end)) << r.out;
    if (!c.err.empty()) EXPECT_EQ(r.err, c.err);
  }

  // The built-in chat got the temporary job's prompt.
  bool asked = false;
  for (const auto& req : server.requests()) {
    asked = asked || req.body.find("用一句话说明你能帮我做什么。不要反问。") != std::string::npos;
  }
  EXPECT_TRUE(asked);
  // The temporary job never entered the list; the stored one counted its run.
  auto jobs = automations_store().jobs;
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, "daily-report");
  EXPECT_EQ(jobs[0].runs, 1);
  std::size_t temporary_records = 0;
  for (const auto& e : fs::directory_iterator(runs_dir)) {
    temporary_records += e.path().filename().string().starts_with("automation-test-");
  }
  EXPECT_EQ(temporary_records, 3u);
}

}  // namespace
}  // namespace kavio
