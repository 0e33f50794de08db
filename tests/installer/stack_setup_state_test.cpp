// The setup wizard's state from the real pieces: the pinned Claude Code and
// Codex answering their version probes, their configuration files in the
// test's home, the device key's balance from a loopback server standing in
// for the maker's billing endpoints, and ClawX's provider file.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/fake_page.hpp"
#include "installer/commands.hpp"
#include "installer/setup_state.hpp"
#include "installer/stack_fixture.hpp"
#include "lib/json.hpp"
#include "providers/device_key.hpp"
#include "testkit/http_server.hpp"
#include "usage/cloud_usage.hpp"

namespace kavio {
namespace {

using stacktest::StackHome;
using testkit::HttpResponse;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kKey = "sk-" + std::string(64, 'd');
const std::string kSubscription = "https://api.zeplon.cn/v1/dashboard/billing/subscription";
const std::string kUsage = "https://api.zeplon.cn/v1/dashboard/billing/usage";

TEST(StackSetupStep, FirstMissingStageDecides) {
  using enum CloudBalance;
  struct Case {
    bool tool, driver;
    CloudBalance balance;
    std::string step, hint;
  };
  const std::string install = "还没装 AI 工具，点「开始向导」一键装 Claude Code / Codex";
  const std::string driver = "工具装好了，但底层驱动还没配 —— 现在 claude/codex 会连不上！点这里配国内驱动";
  const Case cases[] = {
      {false, false, empty, "install_tool", install},
      {false, true, charged, "install_tool", install},
      {true, false, unread, "config_driver", driver},
      {true, false, charged, "config_driver", driver},
      {true, true, empty, "recharge", "驱动配好了，但zeplon云余额不足。充值补足后就能聊天、写代码、画图"},
      // Unread is not empty: the hint claims no balance.
      {true, true, unread, "recharge",
       "驱动配好了，但暂时查不到zeplon云余额（连不上云端）。已充值可稍后再看；还没充值的话，充值后就能聊天、写代码、画图"},
      {true, true, charged, "done", "一切就绪，claude / codex 可以直接用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    const NextStep next = next_setup_step(c.tool, c.driver, c.balance);
    EXPECT_EQ(next.step, c.step);
    EXPECT_EQ(next.hint, c.hint);
  }
}

class StackSetupState : public StackHome {
 protected:
  void SetUp() override {
    StackHome::SetUp();
    // The pinned tools are Node scripts.
    ASSERT_TRUE(link_real("node"));
    home.route_https_to(server);
    set_cloud_balance_query(query_cloud_balance);
    // This device's key, already stored.
    fs::create_directories(device_json_path().parent_path());
    { std::ofstream(device_json_path()) << json{{"key", kKey}}.dump(); }
    fs::permissions(device_json_path(), fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    set_cloud_balance_query({});
    StackHome::TearDown();
  }

  void balance(double cny) {
    server.route("GET", kSubscription, HttpResponse::json(json{{"hard_limit_usd", cny}}.dump()));
    server.route("GET", kUsage, HttpResponse::json(R"({"total_usage":1})"));
  }
  void configure_codex() const { home.write_file(".codex/config.toml", "model_provider = \"deepseek\"\nmodel = \"m\"\n"); }
  void configure_claude() const {
    home.write_file(".claude/settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://api.deepseek.com/anthropic"}})");
  }
  std::size_t balance_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path.ends_with("/billing/subscription");
    return n;
  }

  testkit::LoopbackServer server;
};

TEST_F(StackSetupState, OnlyCodexConfiguredAndChargedIsDone) {
  link_test_package("codex");
  configure_codex();
  balance(3);
  SetupState s = setup_state();
  EXPECT_TRUE(s.has_tool);
  EXPECT_TRUE(s.has_driver);
  EXPECT_TRUE(s.charged);
  EXPECT_FALSE(s.clawx_needs_zeplon);
  EXPECT_EQ(s.next_step, "done");
  EXPECT_EQ(balance_requests(), 1u);
  EXPECT_EQ(json_compact(setup_state_json(s)),
            R"({"has_tool":true,"has_driver":true,"charged":true,"clawx_needs_zeplon":false,"next_step":"done",)"
            R"("hint":"一切就绪，claude / codex 可以直接用"})");
}

TEST_F(StackSetupState, OfflineCloudAsksForATopUp) {
  link_test_package("claude");
  configure_claude();
  server.route("GET", kSubscription, HttpResponse::text("bad gateway", 502));
  SetupState s = setup_state();
  EXPECT_TRUE(s.has_tool);
  EXPECT_TRUE(s.has_driver);
  EXPECT_FALSE(s.charged);
  EXPECT_EQ(s.next_step, "recharge");
  EXPECT_TRUE(s.hint.starts_with("驱动配好了，但暂时查不到zeplon云余额")) << s.hint;
  // The balance is asked for once more before it counts as missing.
  EXPECT_EQ(balance_requests(), 2u);

  // An empty balance, read from the cloud, is one.
  balance(0);
  s = setup_state();
  EXPECT_EQ(s.next_step, "recharge");
  EXPECT_EQ(s.hint, "驱动配好了，但zeplon云余额不足。充值补足后就能聊天、写代码、画图");
}

TEST_F(StackSetupState, EveryFactIsReportedWhateverTheNextStep) {
  // No tool, but Claude Code's settings still name a provider.
  configure_claude();
  balance(1);
  // ClawX installed with another default provider.
  fs::create_directories(system_apps() / "ClawX.app");
  home.write_file("ClawX/clawx-providers.json", R"({"defaultProvider":"deepseek"})");
  SetupState s = setup_state();
  EXPECT_FALSE(s.has_tool);
  EXPECT_TRUE(s.has_driver);
  EXPECT_TRUE(s.charged);
  EXPECT_TRUE(s.clawx_needs_zeplon);
  EXPECT_EQ(s.next_step, "install_tool");

  // A tool whose version probe fails is no tool.
  home.write_program("claude", "echo 2.0.0\nexit 3");
  EXPECT_FALSE(setup_state().has_tool);
}

TEST_F(StackSetupState, ClawxOnTheCloudNeedsNothing) {
  link_test_package("codex");
  balance(2);
  fs::create_directories(system_apps() / "ClawX.app");
  home.write_file("ClawX/clawx-providers.json", R"({"defaultProvider":"kavio-zeplon"})");
  SetupState s = setup_state();
  EXPECT_FALSE(s.clawx_needs_zeplon);
  EXPECT_FALSE(s.has_driver);
  EXPECT_EQ(s.next_step, "config_driver");
}

TEST_F(StackSetupState, GetSetupStateRepliesOrFallsBack) {
  link_test_package("codex");
  configure_codex();
  balance(0);
  wire_installer();
  testkit::FakePage page;
  auto reply = page.call("get_setup_state");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value_text,
            R"({"has_tool":true,"has_driver":true,"charged":false,"clawx_needs_zeplon":false,"next_step":"recharge",)"
            R"("hint":"驱动配好了，但zeplon云余额不足。充值补足后就能聊天、写代码、画图"})");

  // Work that dies on the blocking pool: the all-false state, never a rejection.
  set_cloud_balance_query([](const std::string&) -> std::expected<Balance, std::string> {
    throw std::runtime_error("balance died");
  });
  auto failed = page.call("get_setup_state");
  ASSERT_TRUE(failed.ok) << failed.value_text;
  EXPECT_EQ(failed.value_text,
            R"({"has_tool":false,"has_driver":false,"charged":false,"clawx_needs_zeplon":false,"next_step":"none","hint":""})");
}

}  // namespace
}  // namespace kavio
