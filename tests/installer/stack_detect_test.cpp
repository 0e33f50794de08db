// What the tool chain of this computer is: real git, node and npm answer their
// version probes, stand-ins play a missing or odd tool, the proxy comes from
// the desktop's setting (a stand-in gsettings) or the proxy variables, and the
// page's detect_stack goes through the action runtime.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "host/fake_page.hpp"
#include "installer/commands.hpp"
#include "installer/stack_detect.hpp"
#include "installer/stack_fixture.hpp"
#include "lib/json.hpp"
#include "platform/system_proxy.hpp"

namespace kavio {
namespace {

using stacktest::StackHome;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(StackScutilValue, ReadsTheFirstLineThatBeginsWithTheKey) {
  const std::string report =
      "<dictionary> {\n"
      "  HTTPEnable : 1\n"
      "  HTTPSEnable : 1\n"
      "  HTTPSPort : 7890\n"
      "  HTTPSProxy :  127.0.0.1 \n"
      "  ExceptionsList : <array> {\n"
      "    0 : *.local\n"
      "  }\n"
      "}\n";
  struct Case {
    std::string text;
    std::string key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {report, "HTTPSEnable", "1"},
      {report, "HTTPSProxy", "127.0.0.1"},
      {report, "HTTPSPort", "7890"},
      {report, "SOCKSProxy", std::nullopt},
      // A key matches a longer key that begins with it.
      {report, "HTTPS", "1"},
      // Only the piece between the first and second colon.
      {"  ProxyAutoConfigURLString : http://wpad/x.pac\n", "ProxyAutoConfigURLString", "http"},
      {"\tHTTPSProxy :\n", "HTTPSProxy", ""},
      // A deciding line without a colon ends the search.
      {"  HTTPSProxy 10.0.0.1\n  HTTPSProxy : 10.0.0.2\n", "HTTPSProxy", std::nullopt},
      {"", "HTTPSEnable", std::nullopt},
      {"HTTPSEnable : 1", "HTTPSEnable", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " in " + c.text);
    EXPECT_EQ(scutil_value(c.text, c.key), c.value);
  }
}

TEST(StackScutilValue, HttpsProxyNeedsItSwitchedOnWithHostAndPort) {
  struct Case {
    std::string report;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"  HTTPSEnable : 0\n  HTTPSPort : 7890\n  HTTPSProxy : 127.0.0.1\n", std::nullopt},
      {"  HTTPSEnable : 1\n  HTTPSPort : 7890\n  HTTPSProxy : 127.0.0.1\n", "127.0.0.1:7890"},
      {"  HTTPSEnable : 1\n  HTTPSProxy : 127.0.0.1\n", std::nullopt},
      {"  HTTPSEnable : 1\n  HTTPSPort : 7890\n", std::nullopt},
      {"  HTTPSEnable : 1\n  HTTPSProxy 127.0.0.1\n  HTTPSProxy : 10.0.0.9\n  HTTPSPort : 1\n", std::nullopt},
      {"  HTTPSEnable : yes\n  HTTPSPort : 7890\n  HTTPSProxy : 127.0.0.1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(https_proxy_from_report(c.report), c.proxy);
  }
}

TEST(StackSystemProxy, AddressesLoseSchemeCredentialsAndPath) {
  struct Case {
    std::string value;
    std::optional<std::pair<std::string, std::string>> address;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7890", std::pair{"127.0.0.1", "7890"}},
      {"http://user:s3cret@10.0.0.2:3128/", std::pair{"10.0.0.2", "3128"}},
      {"proxy.lan:8080", std::pair{"proxy.lan", "8080"}},
      {"socks5h://[::1]:1080", std::pair{"[::1]", "1080"}},
      {"http://proxy.lan", std::pair{"proxy.lan", ""}},
      {"http://proxy.lan:abc", std::nullopt},
      {"http://:8080", std::nullopt},
      {"", std::nullopt},
      {"http://evil\nHTTPSPort : 1:2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto a = parse_proxy_address(c.value);
    ASSERT_EQ(a.has_value(), c.address.has_value());
    if (a) {
      EXPECT_EQ(a->host, c.address->first);
      EXPECT_EQ(a->port, c.address->second);
    }
  }
}

class StackDetectTest : public StackHome {
 protected:
  // A stand-in for the desktop's proxy setting.
  void desktop_proxy(const std::string& mode, const std::string& host, const std::string& port) const {
    home.write_program("gsettings",
                       "case \"$2 $3\" in\n"
                       "  'org.gnome.system.proxy mode') echo \"'" + mode + "'\" ;;\n"
                       "  'org.gnome.system.proxy.https host') echo \"'" + host + "'\" ;;\n"
                       "  'org.gnome.system.proxy.https port') echo '" + port + "' ;;\n"
                       "  *) exit 1 ;;\n"
                       "esac");
  }
};

TEST_F(StackDetectTest, RealToolsAnswerAndMissingOnesDoNot) {
  if (!link_real("node") || !link_real("npm") || !link_real("git")) GTEST_SKIP() << "node, npm or git missing";
  StackDetect s = probe_tool_stack();
  EXPECT_TRUE(s.node.found);
  EXPECT_EQ(s.node.version, real_version("node"));
  EXPECT_TRUE(s.node.version->starts_with("v"));
  EXPECT_TRUE(s.npm.found);
  EXPECT_EQ(s.npm.version, real_version("npm"));
  EXPECT_TRUE(s.git.found);
  EXPECT_TRUE(s.git.version->starts_with("git version ")) << *s.git.version;
  EXPECT_FALSE(s.claude.found);
  EXPECT_EQ(s.claude.version, std::nullopt);
  EXPECT_FALSE(s.codex.found);
  EXPECT_FALSE(s.claude_desktop);
  EXPECT_FALSE(s.codex_app);
  EXPECT_FALSE(s.portable_node);
  EXPECT_EQ(s.system_proxy, std::nullopt);

  // The record in its declared order, absent values as null.
  json j = json::parse(json_compact(stack_detect_json(s)));
  EXPECT_EQ(json_compact(stack_detect_json(s)).find(R"({"node":{"found":true,"version":")"), 0u);
  EXPECT_EQ(j["claude"], json::parse(R"({"found":false,"version":null})"));
  EXPECT_TRUE(j["system_proxy"].is_null());
}

TEST_F(StackDetectTest, OddToolsAndThePortableNodeFirst) {
  // A tool that prints its version and fails is not found; one that prints
  // nothing and succeeds is found with an empty version.
  home.write_program("claude", "echo '2.1.0 (Claude Code)'\nexit 1");
  home.write_program("codex", "exit 0");
  home.write_program("git", "printf '  git version 9.9  \\r\\nsecond line\\n'");
  // The portable Node.js comes before every other node.
  ASSERT_TRUE(link_real("node"));
  home.write_file(".kavio/runtime/node/bin/node", "#!/bin/sh\necho v22.99.0\n");
  fs::permissions(home.root() / ".kavio/runtime/node/bin/node", fs::perms::owner_all);

  StackDetect s = probe_tool_stack();
  EXPECT_FALSE(s.claude.found);
  EXPECT_EQ(s.claude.version, std::nullopt);
  EXPECT_TRUE(s.codex.found);
  EXPECT_EQ(s.codex.version, "");
  EXPECT_EQ(s.git.version, "git version 9.9");
  EXPECT_TRUE(s.portable_node);
  EXPECT_EQ(s.node.version, "v22.99.0");
  EXPECT_FALSE(s.npm.found);
}

TEST_F(StackDetectTest, AToolThatNeverAnswersCountsAsMissing) {
  ASSERT_TRUE(link_real("sleep"));
  home.write_program("codex", "sleep 30\necho 'codex-cli 9'");
  CmdProbe hung = probe_command("codex", std::chrono::milliseconds(300));
  EXPECT_FALSE(hung.found);
  EXPECT_EQ(hung.version, std::nullopt);
  // Names are never shell syntax.
  EXPECT_FALSE(probe_command("codex; echo", std::chrono::milliseconds(2000)).found);
  home.write_program("codex", "echo 'codex-cli 9'");
  EXPECT_EQ(probe_command("codex").version, "codex-cli 9");
}

TEST_F(StackDetectTest, DesktopAppsInEitherApplicationsFolder) {
  fs::create_directories(home.root() / "Applications" / "Claude.app");
  fs::create_directories(system_apps() / "Codex.app");
  StackDetect s = probe_tool_stack();
  EXPECT_TRUE(s.claude_desktop);
  EXPECT_TRUE(s.codex_app);

  // Without HOME only the applications folder counts.
  auto saved_home = env_raw("HOME");
  env_unset("HOME");
  StackDetect without_home = probe_tool_stack();
  env_set("HOME", *saved_home);
  EXPECT_FALSE(without_home.claude_desktop);
  EXPECT_TRUE(without_home.codex_app);

  fs::create_directories(system_apps() / "Claude.app");
  EXPECT_TRUE(probe_tool_stack().claude_desktop);
}

TEST_F(StackDetectTest, ProxyFromTheDesktopSettingOrTheVariables) {
  struct Case {
    std::string name;
    std::optional<std::array<std::string, 3>> desktop;  // mode, host, port
    std::optional<std::string> variable;                 // HTTPS_PROXY
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"manual desktop setting", std::array<std::string, 3>{"manual", "10.1.2.3", "8888"}, std::nullopt,
       "10.1.2.3:8888"},
      {"the desktop setting wins", std::array<std::string, 3>{"manual", "10.1.2.3", "8888"},
       "http://127.0.0.1:7890", "10.1.2.3:8888"},
      {"manual without a port", std::array<std::string, 3>{"manual", "10.1.2.3", "0"}, std::nullopt, std::nullopt},
      {"switched off, variable set", std::array<std::string, 3>{"none", "10.1.2.3", "8888"},
       "http://user:pw@127.0.0.1:7890/", "127.0.0.1:7890"},
      {"switched off", std::array<std::string, 3>{"none", "", "0"}, std::nullopt, std::nullopt},
      {"no desktop setting, variable", std::nullopt, "127.0.0.1:7891", "127.0.0.1:7891"},
      {"variable without a port", std::nullopt, "http://proxy.lan", std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(home.bin_dir() / "gsettings");
    if (c.desktop) desktop_proxy((*c.desktop)[0], (*c.desktop)[1], (*c.desktop)[2]);
    if (c.variable) env_set("HTTPS_PROXY", *c.variable);
    else env_unset("HTTPS_PROXY");
    StackDetect s = probe_tool_stack();
    EXPECT_EQ(s.system_proxy, c.proxy);
    EXPECT_EQ(json_compact(stack_detect_json(s)).find("pw"), std::string::npos);
  }
  env_unset("HTTPS_PROXY");
}

TEST_F(StackDetectTest, DetectStackRepliesWithTheRecordOrAnError) {
  ASSERT_TRUE(link_real("git"));
  desktop_proxy("manual", "127.0.0.1", "7890");
  wire_installer();
  testkit::FakePage page;
  auto reply = page.call("detect_stack");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  json v = reply.value();
  for (const char* key : {"node", "npm", "claude", "codex", "git", "claude_desktop", "codex_app", "portable_node",
                          "system_proxy"})
    EXPECT_TRUE(v.contains(key)) << key;
  EXPECT_EQ(v.size(), 9u);
  EXPECT_EQ(v["git"]["found"], true);
  EXPECT_EQ(v["node"], json::parse(R"({"found":false,"version":null})"));
  EXPECT_EQ(v["system_proxy"], "127.0.0.1:7890");

  // The action line: the same record through the runner.
  auto direct = run_action("runtime.stack.inspect", json::object());
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ((*direct)["git"], v["git"]);

  // A failing action is an answer, not a rejection.
  bind_action("runtime.stack.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return std::unexpected("探测失败"); });
  auto failed = page.call("detect_stack");
  bind_action("runtime.stack.inspect",
              [](const std::string&, json input, const ProgressSink&) { return inspect_tool_stack(input); });
  ASSERT_TRUE(failed.ok) << failed.value_text;
  json error = failed.value();
  ASSERT_TRUE(error.contains("error")) << failed.value_text;
  EXPECT_EQ(error.size(), 1u);
  EXPECT_NE(error["error"].get<std::string>().find("探测失败"), std::string::npos);
}

}  // namespace
}  // namespace kavio
