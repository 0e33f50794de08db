// Mode selection of the process entry, driven through the real executable.
#include "app/run_app.hpp"
#include "host/app_handle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/http_server.hpp"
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
  // Three listing switches that always exit 0, each recognised by its output:
  // --metrics-report comes before --envfp, which comes before --webview2-check.
  const std::map<std::string, std::function<bool(const std::string&)>> took = {
      {"--metrics-report", [](const std::string& out) { return out.starts_with("{\n  \"schema\": 2,"); }},
      {"--envfp", [](const std::string& out) { return out.find("\"os_ver\"") != std::string::npos; }},
      {"--webview2-check", [](const std::string& out) { return out == "{\"installed\":true}\n"; }},
  };
  struct Case {
    std::vector<std::string> args;
    std::string taken;
  } cases[] = {
      {{"--webview2-check"}, "--webview2-check"},
      // Two switches: the earlier row of the table wins, whatever the order here.
      {{"--webview2-check", "--envfp"}, "--envfp"},
      {{"--envfp", "--metrics-report"}, "--metrics-report"},
      // Anywhere on the line, also after other words.
      {{"whatever", "x", "--envfp"}, "--envfp"},
      // Neither of these is the MCP server: they fall through to the switches.
      {{"serve", "mcp", "--webview2-check"}, "--webview2-check"},
      {{"mcp", "serv", "--webview2-check"}, "--webview2-check"},
      // "action" counts only in first position.
      {{"x", "action", "list", "--webview2-check"}, "--webview2-check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    auto r = mini(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& [name, recognise] : took) EXPECT_EQ(recognise(r.out), name == c.taken) << name << "\n" << r.out;
  }
}

TEST_F(RunApp, AssistTestFailsWhereRemoteAssistanceCannotStart) {
  auto r = mini({"--assist-test", "60"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[assist] 失败: 远程协助目前只支持 Windows。Mac 上请把「复制脱敏诊断」的内容发给作者。\n");
}

TEST_F(RunApp, FeedbackTestPrintsTheDiagnosticsText) {
  auto r = mini({"--feedback-test"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("== Kavio 诊断（已脱敏）==\n版本: ")) << r.out;
  EXPECT_NE(r.out.find("\nAI进程取证: "), std::string::npos) << r.out;
  // An earlier row of the table wins over it.
  EXPECT_NE(mini({"--feedback-test", "--envfp"}).out.find("\"os_ver\""), std::string::npos);
}

TEST_F(RunApp, SelfTestsMakeNoActionSettings) {
  // The self-check runs a dozen actions; its cloud calls stay on this machine.
  testkit::LoopbackServer server;
  home.route_https_to(server);
  EXPECT_EQ(mini({"--selfcheck", (home.root() / "report.json").string()}).exit_code, 0);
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

// The desktop started where there is no display (a remote shell): a clear
// sentence and status 1, and nothing in the crash records.
TEST_F(RunApp, TheDesktopWithoutADisplaySaysSoAndRecordsNoCrash) {
  Command app(KAVIO_MINI_BIN);
  app.remove_env("DISPLAY").remove_env("WAYLAND_DISPLAY");
  auto r = run_captured(app, std::chrono::seconds(60));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 1) << r->err;
  EXPECT_NE(r->err.find("启动 Kavio 失败: cannot open the display"), std::string::npos) << r->err;
  const auto logs = home.root() / ".kavio" / "logs";
  EXPECT_FALSE(std::filesystem::exists(logs / ".crash-history.json"));
  EXPECT_EQ(testkit::slurp(logs / "crash.log").find("panic"), std::string::npos);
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
