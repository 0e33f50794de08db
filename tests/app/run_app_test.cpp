// Mode selection of the process entry, driven through the real executable.
#include "app/run_app.hpp"
#include "host/app_handle.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class RunApp : public testkit::HomeTest {
 protected:
  Captured mini(std::vector<std::string> args, std::string_view input = {}) {
    auto r = run_captured(Command(KAVIO_MINI_BIN, std::move(args)), std::chrono::seconds(60), input);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  }
};

TEST_F(RunApp, SelfTestSwitchesAreTakenInTableOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string reported;  // the switch that must have been taken
  } cases[] = {
      {{"--selfcheck"}, "--selfcheck"},
      // Two switches: the earlier row of the table wins, whatever the order here.
      {{"--skillpack-test", "--selfcheck"}, "--selfcheck"},
      {{"--skillpack-install-test", "--install-test-cjk"}, "--install-test-cjk"},
      // Anywhere on the line, also after other words.
      {{"whatever", "x", "--feedback-test"}, "--feedback-test"},
      // Neither of these is the MCP server: they fall through to the switches.
      {{"serve", "mcp", "--assist-test"}, "--assist-test"},
      {{"mcp", "serv", "--launch-test"}, "--launch-test"},
      // "action" counts only in first position.
      {{"x", "action", "list", "--skillpack-test"}, "--skillpack-test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    auto r = mini(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[kavio] " + c.reported + ": not available in this build\n");
  }
}

TEST_F(RunApp, Webview2CheckPrintsInstalled) {
  auto r = mini({"--webview2-check"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"installed\":true}\n");
  // Earlier rows still win over it.
  EXPECT_EQ(mini({"--webview2-check", "--toolstack-probe"}).exit_code, 1);
}

TEST_F(RunApp, SelfTestsMakeNoActionSettings) {
  mini({"--selfcheck"});
  EXPECT_FALSE(std::filesystem::exists(home.root() / ".kavio" / "logs" / "actions.log"));
}

TEST_F(RunApp, HeadlessModesComeBeforeSwitches) {
  // "action" decides before any self-test switch on the same line.
  auto r = mini({"action", "list", "--selfcheck"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[{")) << r.out;

  // So does "mcp serve": it answers and ends with status 0 at the end of input.
  r = mini({"mcp", "serve", "--selfcheck"}, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(Args, SwitchTestAndValues) {
  std::vector<std::string> args = {"/bin/kavio", "action", "run", "--input", "--yes", "--input", "x", "--out"};
  EXPECT_TRUE(has_switch(args, "--yes"));
  EXPECT_TRUE(has_switch(args, "/bin/kavio"));  // element 0 counts too
  EXPECT_FALSE(has_switch(args, "--Yes"));
  EXPECT_FALSE(has_switch(args, "--in"));
  EXPECT_EQ(switch_value(args, "--input"), "--yes");  // the first occurrence decides
  EXPECT_EQ(switch_value(args, "--out"), std::nullopt);  // last: no value
  EXPECT_EQ(switch_value(args, "--missing"), std::nullopt);
  EXPECT_FALSE(has_allow_write_flag(args));
  args.push_back("--allow-write");
  EXPECT_TRUE(has_allow_write_flag(args));
}

}  // namespace
}  // namespace kavio
