/*
 * Checks how the state of the installed drivers is read from settings files, app folders and
 * environment variables. The tests write files into a temporary home, read the status, and compare
 * single fields or the whole JSON text. Files are often rewritten between two reads in one test,
 * so the reader must look afresh each time and keep nothing. The actions have to be bound before
 * they are run, and the applications root is shared by the process, so the fixture sets and resets
 * it around each test.
 */
#include "providers/driver_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "platform/apps.hpp"
#include "platform/environment.hpp"
#include "providers/presets.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HomeTest;
using testkit::slurp;

const fs::path kFixtureHome = fs::path(KAVIO_SOURCE_DIR) / "tests" / "providers" / "fixtures" / "status" / "home";

// Asked of the program instead of written out, so fixtures and cases follow when the address
// changes.
std::string cloud() { return std::string(maker_cloud_api()); }

// Puts the system's applications folder inside the temporary home, so apps installed on the
// machine that runs the tests do not change the results.
class DriverStatusTest : public HomeTest {
 protected:
  void SetUp() override {
    fs::create_directories(system_apps());
    set_applications_root(system_apps());
  }
  // Without this the next tests in the process would look for apps in a home that belongs to this
  // one.
  void TearDown() override { set_applications_root(std::nullopt); }

  fs::path system_apps() const { return home.root() / "SystemApplications"; }

  // Copies the fixture home, the maker's cloud address filled in.
  void install_fixture_home() const {
    for (const auto& e : fs::recursive_directory_iterator(kFixtureHome)) {
      if (!e.is_regular_file()) continue;
      std::string text = slurp(e.path());
      // 7 is the length of "{CLOUD}". The search starts from the beginning after each replacement,
      // so it ends because the address does not contain the placeholder itself.
      for (auto at = text.find("{CLOUD}"); at != std::string::npos; at = text.find("{CLOUD}"))
        text.replace(at, 7, cloud());
      home.write_file(fs::relative(e.path(), kFixtureHome), text);
    }
  }
  // remove_all takes files and whole folders, and a path that does not exist is no error, so a
  // test may call this before anything was written.
  void remove(const std::string& rel) const { fs::remove_all(home.root() / rel); }
};

TEST_F(DriverStatusTest, FixtureHome) {
  install_fixture_home();
  // Model and installation are separate findings: clawx_model comes from a settings file while
  // clawx_installed stays false, as no app folder exists. The names under "active" are in
  // alphabetical order.
  const std::string expected =
      R"({"claude_base":"https://api.deepseek.com/anthropic","claude_model":"deepseek-v4-flash",)"
      R"("codex_provider":"zeplon","codex_model":"deepseek-v4-flash-codex","clawx_model":"deepseek-v4-pro",)"
      R"("clawx_installed":false,"hermes_model":"kimi-k2-turbo-preview","hermes_installed":true,)"
      R"("active":{"claude":"deepseek","clawx":"zeplon","codex":"zeplon","hermes":"glm"},)"
      R"("claude_own_key":true,"codex_own_key":false})";
  auto record = json_compact(driver_status_json(read_driver_status()));
  EXPECT_EQ(record, expected);
  // The version is computed from this very text, so renaming or reordering a member changes the
  // version even when no driver has changed.
  EXPECT_EQ(driver_state_version(), state_version_of(expected));

  bind_driver_status_actions();
  auto reply = run_action("runtime.driver.inspect", json::object());
  ASSERT_TRUE(reply) << reply.error();
  json want = json::parse(expected);
  // The action adds the version to the status. It is computed over the text without state_version,
  // since it could not cover itself.
  want["state_version"] = state_version_of(expected);
  EXPECT_EQ(*reply, want);

  // The version follows the files.
  home.write_file(".kavio/active-drivers.json", R"({"hermes": "kimi"})");
  // Just the record of active drivers was rewritten, which is enough for a new version.
  EXPECT_NE(driver_state_version(), state_version_of(expected));
}

TEST_F(DriverStatusTest, EmptyHome) {
  auto s = read_driver_status();
  // Values that are not known are written as null and their names stay, so a reader can count on
  // the full set of members.
  EXPECT_EQ(json_compact(driver_status_json(s)),
            R"({"claude_base":null,"claude_model":null,"codex_provider":null,"codex_model":null,)"
            R"("clawx_model":null,"clawx_installed":false,"hermes_model":null,"hermes_installed":false,)"
            R"("active":{},"claude_own_key":false,"codex_own_key":false})");
  // Hermes counts as installed when its command answers.
  home.write_program("hermes", "echo 'hermes 0.9'");
  EXPECT_TRUE(read_driver_status().hermes_installed);
}

// The base address in the settings decides the active driver when it belongs to a known preset.
// Otherwise the recorded choice, "custom-mine", stands.
TEST_F(DriverStatusTest, ClaudeCases) {
  struct Case {
    const char* settings;
    std::optional<std::string> base;
    std::optional<std::string> active;
    bool own_key;
  };
  // The record stays the same for the whole test. Its number under "codex" must be skipped without
  // spoiling the entry beside it.
  home.write_file(".kavio/active-drivers.json", R"({"claude": "custom-mine", "codex": 7})");
  const std::string cloud_base = cloud() + "/anthropic";
  // An address without a scheme is dropped, and a token of one blank is no key. Values are judged
  // one by one: a base address that is the number 5 is ignored, yet the token next to it still
  // counts. Settings that cannot be parsed leave the recorded choice in force.
  const Case cases[] = {
      {R"({"env": {"ANTHROPIC_BASE_URL": "127.0.0.1:8080"}})", std::nullopt, "custom-mine", false},
      {R"({"env": {"ANTHROPIC_BASE_URL": "https://open.bigmodel.cn/api/anthropic", "ANTHROPIC_AUTH_TOKEN": " "}})",
       "https://open.bigmodel.cn/api/anthropic", "glm", false},
      {R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-own"}})", std::nullopt, "custom-mine", true},
      {R"({"env": {"ANTHROPIC_BASE_URL": 5, "ANTHROPIC_AUTH_TOKEN": "sk-own"}})", std::nullopt, "custom-mine", true},
      {"not json", std::nullopt, "custom-mine", false},
      {R"({"env": "https://open.bigmodel.cn/api/anthropic"})", std::nullopt, "custom-mine", false},
      // A number past 64 bits elsewhere in the file does not hide the env.
      {R"({"n": 123456789012345678901234567890, "env": {"ANTHROPIC_BASE_URL": "https://open.bigmodel.cn/api/anthropic"}})",
       "https://open.bigmodel.cn/api/anthropic", "glm", false},
      // Of repeated names the last counts, as Claude Code reads them.
      {R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-own"}, "env": {"ANTHROPIC_BASE_URL": "https://open.bigmodel.cn/api/anthropic"}})",
       "https://open.bigmodel.cn/api/anthropic", "glm", false},
  };
  for (const auto& c : cases) {
    home.write_file(".claude/settings.json", c.settings);
    auto s = read_driver_status();
    EXPECT_EQ(s.claude_base, c.base) << c.settings;
    // contains comes first because indexing a map with an absent name adds it with an empty text,
    // which would hide the difference from "no active driver".
    EXPECT_EQ(s.active.contains("claude") ? std::optional(s.active["claude"]) : std::nullopt, c.active) << c.settings;
    EXPECT_EQ(s.claude_own_key, c.own_key) << c.settings;
    EXPECT_FALSE(s.active.contains("codex"));  // only text values count
  }

  // A key of the maker's cloud is not the user's own login.
  home.write_file(".claude/settings.json",
                  json{{"env", {{"ANTHROPIC_BASE_URL", cloud_base}, {"ANTHROPIC_AUTH_TOKEN", "sk-device"}}}}.dump());
  auto s = read_driver_status();
  EXPECT_FALSE(s.claude_own_key);
  EXPECT_EQ(s.active["claude"], "zeplon");

  // A credentials file counts from 9 bytes on.
  home.write_file(".claude/.credentials.json", "12345678");
  EXPECT_FALSE(read_driver_status().claude_own_key);
  home.write_file(".claude/.credentials.json", "123456789");
  // The settings still hold the maker's address and token, so this login is found from the
  // credentials file alone.
  EXPECT_TRUE(read_driver_status().claude_own_key);
}

TEST_F(DriverStatusTest, CodexCases) {
  struct Case {
    const char* toml;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> active;
  };
  home.write_file(".kavio/active-drivers.json", R"({"codex": "glm"})");
  // The last line for a name wins, even when it is empty: "a" then "b" gives "b", but "a" then ""
  // gives no model. Names must match whole, so "models" and "model_reasoning_effort" are not read
  // as "model". An unknown provider such as "custom-foo" is reported, while the active driver
  // falls back to the recorded "glm".
  const Case cases[] = {
      {"model = \"a\"\nmodel_provider = \"kimi\"\nmodel=\"b\"\n", "kimi", "b", "kimi"},
      {"model = \"a\"\nmodel = \"\"\n", std::nullopt, std::nullopt, "glm"},
      {"  model_provider = \"custom-foo\"  \n", "custom-foo", std::nullopt, "glm"},
      {"model_reasoning_effort = \"x\"\nmodels = 3\nmodel\n", std::nullopt, std::nullopt, "glm"},
      {"model_provider = \"deepseek\"\nmodel_provider = \"\"\r\n", std::nullopt, std::nullopt, "glm"},
      // A user's profile kept below the top-level lines does not count.
      {"model_provider = \"zeplon\"\nmodel = \"m\"\n[profiles.fast]\nmodel = \"other\"\n"
       "model_provider = \"x\"\n",
       "zeplon", "m", "zeplon"},
  };
  for (const auto& c : cases) {
    home.write_file(".codex/config.toml", c.toml);
    auto s = read_driver_status();
    EXPECT_EQ(s.codex_provider, c.provider) << c.toml;
    EXPECT_EQ(s.codex_model, c.model) << c.toml;
    // The record names a codex driver throughout, so the entry exists and can be indexed directly.
    EXPECT_EQ(s.active["codex"], c.active) << c.toml;
  }

  // An unset optional means the file does not exist, which is a different case from an empty file.
  struct OwnKey {
    std::optional<std::string> toml, auth;
    bool own;
  };
  // Either file is enough for a login of the user's own. A config counts if it has content and
  // lacks the "managed by Kavio" line, so " \n" does not. The auth file counts through "tokens":
  // an empty object is enough, null is not, and an API key alone is not either.
  const OwnKey own_cases[] = {
      {"model = \"gpt-5\"\n", std::nullopt, true},
      {"# managed by Kavio\nmodel = \"x\"\n", std::nullopt, false},
      {"# managed by Kavio\n", R"({"tokens": {"id_token": "t"}})", true},
      {"", R"({"OPENAI_API_KEY": "sk"})", false},
      {" \n", R"({"tokens": null})", false},
      {std::nullopt, R"({"tokens": {}})", true},
      {std::nullopt, "{broken", false},
  };
  for (const auto& c : own_cases) {
    // Both files have to go, or a case without one of them would read what the case before it
    // left.
    remove(".codex");
    if (c.toml) home.write_file(".codex/config.toml", *c.toml);
    if (c.auth) home.write_file(".codex/auth.json", *c.auth);
    EXPECT_EQ(read_driver_status().codex_own_key, c.own) << c.toml.value_or("-") << " " << c.auth.value_or("-");
  }
}

TEST_F(DriverStatusTest, ClawxCases) {
  // The system's account exists but another one is ClawX's default.
  home.write_file("ClawX/clawx-providers.json",
                  R"({"defaultProvider": "mine", "providerAccounts": {"kavio-zeplon": {"model": "m"}}})");
  auto s = read_driver_status();
  // The model is taken from the system's own account, and just when that account is the default
  // one.
  EXPECT_EQ(s.clawx_model, std::nullopt);
  EXPECT_FALSE(s.active.contains("clawx"));

  home.write_file("ClawX/clawx-providers.json",
                  R"({"defaultProvider": "kavio-zeplon", "providerAccounts": {"kavio-zeplon": {"model": "m"}}})");
  s = read_driver_status();
  EXPECT_EQ(s.clawx_model, "m");
  EXPECT_EQ(s.active["clawx"], "zeplon");
  home.write_file(".kavio/active-drivers.json", R"({"clawx": "deepseek"})");
  // Here the record wins over the settings, the other way round from the Claude cases: the default
  // account has not changed, yet the active driver is now "deepseek".
  EXPECT_EQ(read_driver_status().active["clawx"], "deepseek");
}

TEST_F(DriverStatusTest, HermesModelBlock) {
  struct Case {
    const char* yaml;
    std::optional<std::string> model;
    std::optional<std::string> active;  // no record: judged by base_url
  };
  // Only a "model:" at the start of a line opens the block, and text after the colon does no harm.
  // An empty default is passed over for the next one, "second". A comment at the left margin ends
  // the block: the base_url above it counts, the default below it does not.
  const Case cases[] = {
      {"model:\n  default: \"x\"\n", "x", std::nullopt},
      {"other:\n  default: y\nmodel:\n  provider: custom\n", std::nullopt, std::nullopt},
      {"model: inline\n  default: z\n", "z", std::nullopt},
      {"model:\n  default:\n  default: second\n  base_url: https://api.deepseek.com/v1\n", "second", "deepseek"},
      {"model:\n  base_url: 'https://open.bigmodel.cn/api/paas/v4'\n# note\n  default: after-comment\n",
       std::nullopt, "glm"},
      {"  model:\n    default: nested\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    home.write_file(".hermes/config.yaml", c.yaml);
    auto s = read_driver_status();
    // No hermes command was written in this test, so the config file alone makes it count as
    // installed.
    EXPECT_TRUE(s.hermes_installed);
    EXPECT_EQ(s.hermes_model, c.model) << c.yaml;
    EXPECT_EQ(s.active.contains("hermes") ? std::optional(s.active["hermes"]) : std::nullopt, c.active) << c.yaml;
  }
}

TEST_F(DriverStatusTest, DesktopApps) {
  EXPECT_FALSE(clawx_app_installed());
  EXPECT_FALSE(codex_app_installed());

  fs::create_directories(system_apps() / "ClawX.app");
  EXPECT_TRUE(clawx_app_installed());
  EXPECT_TRUE(read_driver_status().clawx_installed);
  // Each place is emptied again before the next is tried, so a positive answer can come from one
  // source at a time.
  fs::remove_all(system_apps() / "ClawX.app");

  fs::create_directories(home.root() / "Applications" / "Codex.app");
  EXPECT_TRUE(codex_app_installed());

  // A Windows installation of ClawX.
  fs::create_directories(home.root() / "win" / "Programs" / "ClawX");
  // The empty folder is enough here; no program file is looked for.
  env_set("LOCALAPPDATA", (home.root() / "win").string());
  EXPECT_TRUE(clawx_app_installed());
  env_unset("LOCALAPPDATA");
  // An unpacked download is found although its folder name is in lower case and ends in a version.
  home.write_file("winhome/Downloads/clawx-setup-1.2/ClawX.exe", "MZ");
  env_set("USERPROFILE", (home.root() / "winhome").string());
  EXPECT_TRUE(clawx_app_installed());
  env_unset("USERPROFILE");
  // With each source taken away the answer is no again, so an earlier yes was not remembered.
  EXPECT_FALSE(clawx_app_installed());
}

TEST_F(DriverStatusTest, CodexInspect) {
  bind_driver_status_actions();
  auto reply = run_action("runtime.codex.inspect", json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json::parse(R"({"app_installed": false, "app_version": null, "driver_managed": false})"));

  // Both bundles; the first answers nothing, so the second is asked.
  home.write_file("SystemApplications/Codex.app/Contents/Info.plist", "<plist/>");
  home.write_file("Applications/Codex.app/Contents/Info.plist", "<plist/>");
  auto log = home.root() / "plist.log";
  home.write_program("PlistBuddy", "echo \"$@\" >> '" + log.string() +
                                       "'\ncase \"$3\" in *SystemApplications*) echo '  ' ;; *) echo ' 26.1.3 ' ;; esac");
  home.write_file(".codex/config.toml", "# managed by Kavio\n");
  auto s = read_codex_status();
  EXPECT_TRUE(s.app_installed);
  // The blanks around the answer are trimmed, and an answer of blanks alone counts as none.
  EXPECT_EQ(s.app_version, "26.1.3");
  EXPECT_TRUE(s.driver_managed);
  // The log shows the order, system folder before home folder, with one call for each bundle.
  EXPECT_EQ(slurp(log), "-c Print :CFBundleShortVersionString " +
                            (system_apps() / "Codex.app/Contents/Info.plist").string() + "\n" +
                            "-c Print :CFBundleShortVersionString " +
                            (home.root() / "Applications/Codex.app/Contents/Info.plist").string() + "\n");
  EXPECT_EQ(json_compact(codex_status_json(s)),
            R"({"app_installed":true,"app_version":"26.1.3","driver_managed":true})");

  // Without the tool there is no version, and nothing else changes.
  fs::remove(home.bin_dir() / "PlistBuddy");
  // The app is found by its folder and the version by the tool, so losing the tool costs the
  // version and no more.
  s = read_codex_status();
  EXPECT_TRUE(s.app_installed);
  EXPECT_EQ(s.app_version, std::nullopt);
}

TEST(PresetForBaseUrl, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> id;
  };
  // The path does not have to be a particular one: "/anthropic" here and "/v1" in the Hermes cases
  // both lead to "deepseek". A local server or an empty address belongs to no preset.
  const Case cases[] = {
      {cloud() + "/v1", "zeplon"},
      {"https://api.deepseek.com/anthropic", "deepseek"},
      {"https://open.bigmodel.cn/api/paas/v4", "glm"},
      {"https://api.moonshot.cn/v1", "kimi"},
      {"http://localhost:11434/v1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preset_id_for_base_url(c.url), c.id) << c.url;
}

}  // namespace
}  // namespace kavio
