// The chat's page commands through the real command surface: a turn whose
// write waits for the page's approval, and the quiet replies of interrupt and
// approve for things that do not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "chat/commands.hpp"
#include "chat_kit.hpp"
#include "host/fake_page.hpp"
#include "platform/process.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;
using namespace chat_test;
using testkit::HttpResponse;
using namespace std::chrono_literals;

void wire_once() {
  static std::once_flag once;
  std::call_once(once, [] { wire_chat(); });
}

class ChatCommands : public testkit::HomeTest {
 protected:
  void SetUp() override {
    wire_once();
    home.route_https_to(server);
  }
  std::vector<json> events(std::uint64_t channel) {
    std::vector<json> out;
    for (const auto& m : page.desktop->channel_messages()) {
      if (m.id == channel && !m.message.is_bytes && m.message.value) out.push_back(*m.message.value);
    }
    return out;
  }
  testkit::LoopbackServer server;
  testkit::FakePage page;
};

TEST_F(ChatCommands, ATurnAsksThePageBeforeWritingAndRepliesNullAtTheEnd) {
  const fs::path ws = home.root() / "ws";
  fs::create_directories(ws);
  std::vector<std::string> call = one_call(0, "c1", "write_file", {{"path", "a.txt"}, {"content", "hello"}});
  call.push_back(kDone);
  auto count = std::make_shared<int>(0);
  server.route("POST", kEndpoint, [call, count](const testkit::HttpRequest&) {
    return (*count)++ == 0 ? HttpResponse::sse(call) : HttpResponse::sse({text_chunk("写好了"), kDone});
  });
  auto reply = page.desktop->invoke("main", "chat_send",
                                    {{"taskId", "p1"},
                                     {"messages", json::array({{{"role", "user"}, {"content", "写"}}})},
                                     {"model", "m"},
                                     {"apiKey", "k"},
                                     {"workspace", ws.string()},
                                     {"approvalMode", nullptr},
                                     {"onEvent", "__CHANNEL__:5"}});
  json approval;
  ASSERT_TRUE(testkit::wait_until([&] {
    for (const auto& e : events(5)) {
      if (e["kind"] == "approval") approval = e;
    }
    return !approval.is_null();
  }));
  EXPECT_EQ(approval["tool"], "write_file");
  EXPECT_EQ(approval["new"], "hello");
  EXPECT_FALSE(fs::exists(ws / "a.txt"));
  EXPECT_EQ(page.call("chat_approve", {{"approvalId", approval["id"]}, {"approved", true}}).value(), nullptr);
  ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reply.get().value(), nullptr);
  EXPECT_EQ(testkit::slurp(ws / "a.txt"), "hello");
  auto all = events(5);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), json({{"kind", "done"}, {"status", "ok"}}));
}

// Mode "auto" runs read-only commands at once; these only look read-only.
TEST_F(ChatCommands, InModeAutoCommandsThatWriteOrRunARepositorysProgramWaitForThePage) {
  const fs::path ws = home.root() / "repo";
  fs::create_directories(ws);
  auto git = [&](std::vector<std::string> args) { ASSERT_TRUE(git_in(ws, std::move(args))); };
  git({"init", "-q"});
  home.write_file("repo/a.txt", "one\n");
  git({"add", "a.txt"});
  ASSERT_TRUE(git_commit(ws, "first"));
  home.write_file("repo/a.txt", "two\n");

  std::uint64_t channel = 10;
  // One turn whose model asks for `command`; the page refuses every approval.
  // Returns the approvals the page saw and the tool results the model got.
  auto turn = [&](const std::string& command) {
    std::vector<std::string> call = one_call(0, "c1", "run_command", {{"command", command}});
    call.push_back(kDone);
    auto count = std::make_shared<int>(0);
    server.route("POST", kEndpoint, [call, count](const testkit::HttpRequest&) {
      return (*count)++ == 0 ? HttpResponse::sse(call) : HttpResponse::sse({text_chunk("好"), kDone});
    });
    const std::uint64_t id = ++channel;
    const auto before = server.requests().size();
    auto reply = page.desktop->invoke("main", "chat_send",
                                      {{"taskId", "auto" + std::to_string(id)},
                                       {"messages", json::array({{{"role", "user"}, {"content", "看看"}}})},
                                       {"model", "m"},
                                       {"apiKey", "k"},
                                       {"workspace", ws.string()},
                                       {"approvalMode", "auto"},
                                       {"onEvent", "__CHANNEL__:" + std::to_string(id)}});
    std::vector<json> approvals;
    while (reply.wait_for(20ms) != std::future_status::ready) {
      for (const auto& e : events(id)) {
        if (e["kind"] != "approval") continue;
        if (std::find(approvals.begin(), approvals.end(), e) != approvals.end()) continue;
        approvals.push_back(e);
        page.call("chat_approve", {{"approvalId", e["id"]}, {"approved", false}});
      }
    }
    EXPECT_EQ(reply.get().value(), nullptr);
    std::string tool_result;
    const auto requests = server.requests();
    if (requests.size() >= before + 2) {
      const json sent = json::parse(requests[before + 1].body);
      for (const auto& m : sent["messages"]) {
        if (m["role"] == "tool") tool_result = m["content"].get<std::string>();
      }
    }
    return std::pair{approvals, tool_result};
  };

  // git diff with --output writes wherever it is told.
  const fs::path outside = home.root() / "outside.patch";
  auto [diff_asked, diff_result] = turn("git diff --output=" + outside.string() + " HEAD");
  ASSERT_EQ(diff_asked.size(), 1u);
  EXPECT_EQ(diff_asked[0]["tool"], "run_command");
  EXPECT_EQ(diff_asked[0]["command"], "git diff --output=" + outside.string() + " HEAD");
  EXPECT_EQ(diff_result, "用户拒绝了这条命令。");
  EXPECT_FALSE(fs::exists(outside));

  // Without a program in the repository's settings git status runs at once.
  auto [plain_asked, plain_result] = turn("git status --short");
  EXPECT_TRUE(plain_asked.empty());
  EXPECT_EQ(plain_result, "命令输出：\n M a.txt\n");

  // core.fsmonitor names a program that git status starts: here a harmless
  // one that leaves a mark, and git really does start it.
  const fs::path marker = home.root() / "fsmonitor-ran";
  const fs::path hook = home.write_file("fsmonitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_all);
  git({"config", "core.fsmonitor", hook.string()});
  git({"status", "--short"});
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);

  auto [monitor_asked, monitor_result] = turn("git status");
  ASSERT_EQ(monitor_asked.size(), 1u);
  EXPECT_EQ(monitor_asked[0]["command"], "git status");
  EXPECT_EQ(monitor_result, "用户拒绝了这条命令。");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ChatCommands, InterruptAndApproveAnswerNullForUnknownIdsAndArgumentsAreChecked) {
  EXPECT_EQ(page.call("chat_interrupt", {{"taskId", "nobody"}}).value(), nullptr);
  EXPECT_EQ(page.call("chat_approve", {{"approvalId", "nobody-1"}, {"approved", false}}).value(), nullptr);
  auto missing = page.call("chat_send", {{"onEvent", "__CHANNEL__:6"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "command chat_send missing required key taskId");
}

}  // namespace
}  // namespace kavio
