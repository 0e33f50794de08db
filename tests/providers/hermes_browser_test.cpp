// Whether Hermes can take over a browser: the readers of its .env and
// config.yaml, and the verdict from the programs, files and variables of a
// test home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "providers/hermes_browser.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The constructor and destructor below both walk this list, so a name added here is cleared for a
// test and put back after it. An inherited value could otherwise count in a verdict that a case
// expects from its own setup alone.
constexpr const char* kVariables[] = {"BROWSER_USE_API_KEY", "BROWSERBASE_API_KEY", "BROWSERBASE_PROJECT_ID",
                                      "FIRECRAWL_API_KEY",   "BROWSER_CDP_URL",     "CAMOFOX_URL",
                                      "HERMES_HOME"};

// Clears the browser variables for one test and puts them back afterwards.
class BrowserVariables {
 public:
  // The value is copied into a string before unsetenv, because the pointer from getenv need not
  // stay valid once the environment changes. A variable set to empty text still gets an entry; an
  // unset one gets none.
  BrowserVariables() {
    for (const char* name : kVariables) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  // Unsetting first also drops a value the test itself set, so a name without an entry in saved_
  // ends up unset again.
  ~BrowserVariables() {
    for (const char* name : kVariables) {
      ::unsetenv(name);
      if (auto it = saved_.find(name); it != saved_.end()) ::setenv(name, it->second.c_str(), 1);
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

// The map is compared whole, so a stray key would fail too. The later A=3 replaces A=1, both
// layers of quotes come off C, E stays as an empty value, and a=b shows that only the first equals
// sign splits a line. The commented key stands last, where it would win if it were read.
TEST(HermesEnvFile, LinesKeysAndQuotes) {
  EnvMap env = parse_hermes_env(
      "A=1\r\n# B=2\n  C = \"'q'\" \nno equals here\nA=3\nE=\n FIRECRAWL_API_KEY=a=b\n#FIRECRAWL_API_KEY=zz");
  EXPECT_EQ(env, (EnvMap{{"A", "3"}, {"C", "q"}, {"E", ""}, {"FIRECRAWL_API_KEY", "a=b"}}));
}

// Comments, blank lines and other keys leave the block open; a line indented no deeper than its
// browser line closes it, as model: does. A later browser block opens it again. The first
// cloud_provider found decides even when blank, so y is not taken, and the name keeps its
// capitals.
TEST(HermesConfigYaml, CloudProviderOnlyInsideABrowserBlock) {
  struct Case {
    std::string yaml;
    std::optional<std::string> provider;
  } cases[] = {
      {"browser:\n  cloud_provider: \"browserbase\"\n", "browserbase"},
      {"browser:\n  # note\n\n  other: 1\n  cloud_provider: 'firecrawl'", "firecrawl"},
      {"browser:\nmodel:\n  cloud_provider: x\n", std::nullopt},
      {"model:\n  cloud_provider: x\n", std::nullopt},
      {"browser:\n  cloud_provider:  \n  cloud_provider: y\n", std::nullopt},
      {"tools:\n  browser:\n    cloud_provider: Browser_Use\n", "Browser_Use"},
      {"browser:\n  a: 1\nbrowser:\n  cloud_provider: z\n", "z"},
      {"  browser:\n  cloud_provider: x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hermes_cloud_provider(c.yaml), c.provider) << c.yaml;
}

class HermesBrowser : public testkit::HomeTest {
 protected:
  // As a member this is built after the HomeTest base and destroyed before it, and GoogleTest
  // makes a new fixture for each test, so nothing set in one test reaches the next.
  BrowserVariables variables;
};

TEST_F(HermesBrowser, VerdictFromProgramsFilesAndVariables) {
  const std::string kNotInstalled = "Hermes 还没有安装，先点装 AI 里的 Hermes 安装。";
  const std::string kNotConfigured = "Hermes 聊天和模型调用可用；浏览器接管未配置。";
  const std::string kCloud = "浏览器接管已就绪：检测到云浏览器 Key。";
  const std::string kCdp = "浏览器接管已就绪：检测到 CDP/Camofox 浏览器地址。";
  const std::string kLocal = "浏览器接管已就绪：检测到本地 agent-browser。";
  // Every cloud key at once, so in the case that uses it only the provider name local can be what
  // turns the verdict down.
  const std::string kAllKeys =
      "BROWSER_USE_API_KEY=u\nBROWSERBASE_API_KEY=b\nBROWSERBASE_PROJECT_ID=p\nFIRECRAWL_API_KEY=f\n";
  struct Case {
    std::string name;
    bool hermes = false;
    bool agent_browser = false;
    std::string env_file;
    std::string config_yaml;
    std::map<std::string, std::string> variables;
    // Readiness does not depend on Hermes being installed: a Firecrawl key or agent-browser alone
    // gives true, while the message still asks for Hermes first.
    bool ready;
    std::string message;
  } cases[] = {
      {"nothing at all", false, false, "", "", {}, false, kNotInstalled},
      {"CDP address only in the process", true, false, "", "", {{"BROWSER_CDP_URL", "http://127.0.0.1:9222"}},
       true, kCdp},
      {"Camofox counts as CDP", true, false, "", "", {{"CAMOFOX_URL", "http://127.0.0.1:9377"}}, true, kCdp},
      {"Browserbase key without project", true, false, "BROWSERBASE_API_KEY=\"'bb-key'\"\n", "", {}, false,
       kNotConfigured},
      {"local provider beats every key", true, false, kAllKeys, "browser:\n  cloud_provider: \"local\"\n", {},
       false, kNotConfigured},
      {"capitalised provider name", true, false, "BROWSER_USE_API_KEY=u\n", "browser:\n  cloud_provider: Browser_Use\n",
       {}, true, kCloud},
      {"named provider without its key", true, false, "FIRECRAWL_API_KEY=f\n",
       "browser:\n  cloud_provider: browserbase\n", {}, false, kNotConfigured},
      {"commented and blank keys", true, false, "#FIRECRAWL_API_KEY=f\nFIRECRAWL_API_KEY=  \n", "", {}, false,
       kNotConfigured},
      {"blank in the file, set in the process", true, false, "FIRECRAWL_API_KEY=\n", "",
       {{"FIRECRAWL_API_KEY", "f"}}, true, kCloud},
      {"agent-browser without Hermes", false, true, "", "", {}, true, kNotInstalled},
      {"agent-browser with Hermes", true, true, "", "", {}, true, kLocal},
      {"cloud key without Hermes", false, false, "FIRECRAWL_API_KEY=f\n", "", {}, true, kNotInstalled},
  };
  const fs::path hermes_dir = home.root() / ".hermes";
  // The cases share one test home, so each first removes the programs and files the one before may
  // have left.
  for (const auto& c : cases) {
    // With an error code, removing something that is not there does not throw; the code itself is
    // not looked at.
    std::error_code ec;
    fs::remove(home.bin_dir() / "hermes", ec);
    fs::remove(home.bin_dir() / "agent-browser", ec);
    fs::remove_all(hermes_dir, ec);
    if (c.hermes) home.write_program("hermes", "echo 'hermes 0.8'");
    if (c.agent_browser) home.write_program("agent-browser", "echo 'agent-browser 0.9.2'");
    // Empty text means the file is not written at all, so such a case runs without it.
    if (!c.env_file.empty()) home.write_file(".hermes/.env", c.env_file);
    if (!c.config_yaml.empty()) home.write_file(".hermes/config.yaml", c.config_yaml);
    for (const auto& [k, v] : c.variables) ::setenv(k.c_str(), v.c_str(), 1);

    HermesBrowserStatus s = inspect_hermes_browser_status();
    EXPECT_EQ(s.hermes_installed, c.hermes) << c.name;
    EXPECT_EQ(s.agent_browser_found, c.agent_browser) << c.name;
    EXPECT_EQ(s.browser_ready, c.ready) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_EQ(s.config_dir, hermes_dir.string()) << c.name;
    EXPECT_FALSE(s.suggestions.empty()) << c.name;

    // The fixture clears the variables once per test, not per case. The checks above are EXPECT,
    // which go on after a failure, so this line is still reached.
    for (const auto& [k, v] : c.variables) ::unsetenv(k.c_str());
  }
}

TEST_F(HermesBrowser, TheActionAnswersWithTheWholeStatus) {
  bind_hermes_browser_action();
  home.write_program("hermes", "echo 'hermes 0.8'");
  // Two lines are printed to show that the version keeps only the first.
  home.write_program("agent-browser", "printf 'agent-browser 0.9.2\\nmore\\n'");
  home.write_file(".hermes/.env", "BROWSERBASE_API_KEY='bb'\n");
  home.write_file(".hermes/config.yaml", "browser:\n  cloud_provider: browserbase\n");
  auto result = run_action("runtime.hermes_browser.inspect", json::object());
  ASSERT_TRUE(result) << result.error();
  // Comparing json objects ignores member order, so this checks names and values only. The
  // Browserbase key lacks its project, and agent-browser is what makes the browser ready.
  EXPECT_EQ(*result, (json{{"hermes_installed", true},
                           {"browser_ready", true},
                           {"agent_browser", {{"found", true}, {"version", "agent-browser 0.9.2"}}},
                           {"config_dir", (home.root() / ".hermes").string()},
                           {"cloud_provider", "browserbase"},
                           {"browser_use_key", false},
                           {"browserbase_key", true},
                           {"browserbase_project", false},
                           {"firecrawl_key", false},
                           {"cdp_url", false},
                           {"message", "浏览器接管已就绪：检测到本地 agent-browser。"},
                           {"suggestions",
                            {"Hermes 可以尝试打开网页、截图、读取页面内容。",
                             "需要登录态的网站仍建议用 Codex 专区或 ClawX 接管当前浏览器。"}}}));
  // The record keeps its declared member order for the page.
  const std::string text = hermes_browser_status_json(inspect_hermes_browser_status()).dump();
  // Plain json sorts its names and would put agent_browser first, so the order has to be checked
  // on the dumped text.
  EXPECT_TRUE(text.starts_with(R"({"hermes_installed":true,"browser_ready":true,"agent_browser":)")) << text;
}

}  // namespace
}  // namespace kavio
