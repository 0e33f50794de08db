// Apply everywhere: which tools count as installed, which belong to the user
// and are skipped, the per-tool report, the metrics records and the fallback
// that prepares Claude Code when nothing is installed.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/apps.hpp"
#include "providers/apply_everywhere.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/writers/openclaw.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using json = nlohmann::json;

const char* kChatGptSkip = "检测到 ChatGPT 官方登录，已跳过（想省钱可在「Codex 工作站」里手动切）";
const char* kOwnTomlSkip = "检测到你自己的 config.toml，已跳过（想省钱可在「Codex 工作站」里手动切）";

// The lambda holds its own copy of the key, so the source stays usable after this function
// returns.
DeviceKeySource fixed_key(std::string key) {
  return [key] { return std::expected<std::string, std::string>(key); };
}

// The applications root and the two hooks are set through free functions, not on this object, so
// they would outlast a test; TearDown puts them back for the next one.
class ApplyEverywhere : public testkit::HomeTest {
 protected:
  // Pointing the root into the temporary home keeps the machine's own applications out of the
  // result and lets a test add one by creating a folder.
  void SetUp() override { set_applications_root(home.root() / "Applications"); }
  void TearDown() override {
    set_applications_root(std::nullopt);
    set_codex_route_starter({});
    // Recorders set below capture a test's local vector by reference. That vector is gone once the
    // body returns, so the hook must be emptied before another apply runs.
    set_tool_apply_recorder({});
  }
  // Stands in for a tool with a script that prints a name and version, such as "crush 1.0.0".
  void install(const std::string& tool) const { home.write_program(tool, "echo '" + tool + " 1.0.0'"); }
  std::expected<json, std::string> run(json input, DeviceKeySource key = fixed_key("sk-device")) {
    return apply_everywhere_action(input, key);
  }
};

TEST_F(ApplyEverywhere, NothingInstalledPreparesClaudeCodeUnlessExcluded) {
  auto r = run(json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["configured"], json(Strings{"Claude Code（预配置，装好即用）"}));
  EXPECT_EQ((*r)["configured_ids"], json(Strings{"claude"}));
  EXPECT_EQ((*r)["skipped"], json::array());
  EXPECT_EQ((*r)["clawx_needs_restart"], false);
  EXPECT_EQ((*r)["state_version"], driver_state_version());
  EXPECT_EQ(load_active_drivers().value("claude", ""), "zeplon");

  // Clears what the first run wrote, so the settings.json check below sees the second run's work
  // alone.
  fs::remove_all(home.root() / ".claude");
  // Codex is the one target and is not installed, while the fallback tool is not among the
  // targets: nothing is written, yet the call succeeds with two empty lists.
  auto excluded = run({{"targets", {"codex"}}});
  ASSERT_TRUE(excluded) << excluded.error();
  EXPECT_EQ((*excluded)["configured"], json::array());
  EXPECT_EQ((*excluded)["skipped"], json::array());
  EXPECT_FALSE(fs::exists(home.root() / ".claude" / "settings.json"));
}

TEST_F(ApplyEverywhere, WholeOperationFailsOnlyOnItsThreeChecks) {
  struct Case {
    json input;
    DeviceKeySource key;
    std::string error;
  };
  // Two rows share the last error: [1, 2] holds no strings and counts as no selection, just like
  // an empty list. The key source's error must come through unchanged.
  const std::vector<Case> cases = {
      {{{"provider_id", "nope"}, {"api_key", "k"}}, fixed_key("k"), "未知驱动 nope"},
      {json::object(), [] { return std::expected<std::string, std::string>(std::unexpected(std::string("读取 IOPlatformUUID 失败: x"))); },
       "读取 IOPlatformUUID 失败: x"},
      {{{"targets", json::array()}}, fixed_key("k"), "没有选中任何工具"},
      {{{"targets", {1, 2}}}, fixed_key("k"), "没有选中任何工具"},
  };
  for (const auto& c : cases) {
    auto r = run(c.input, c.key);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
  // Goes past the key source to the inner function: two spaces count as a missing key.
  auto blank = apply_to_installed_tools("zeplon", "  ", std::nullopt, std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "缺少 API Key（请先开通zeplon云内置 Key）");
  EXPECT_FALSE(fs::exists(home.root() / ".claude"));
}

TEST_F(ApplyEverywhere, CodexOwnershipDecidesBetweenWriteAndSkip) {
  install("codex");
  const fs::path codex = home.root() / ".codex";
  const std::string login = R"({"tokens":{"access_token":"t"}})";
  struct Case {
    // Nothing here means no file, while "" creates an empty one; the two lead to different
    // outcomes below.
    std::optional<std::string> toml;
    std::optional<std::string> auth;
    std::optional<std::string> skip;  // nothing: written
  };
  // The managed mark in the first line of the toml outranks a login, so row two is written. An
  // empty toml still counts as the user's own, and a tokens object without a token is no login, so
  // row five gets the toml reason instead of the ChatGPT one.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"# managed by Kavio\nmodel = \"m\"\n", login, std::nullopt},
      {std::nullopt, login, kChatGptSkip},
      {"", std::nullopt, kOwnTomlSkip},
      {"model = \"o3\"\n", R"({"tokens":{}})", kOwnTomlSkip},
  };
  for (const auto& c : cases) {
    // Without this, row two's managed config.toml would still be there for row three and turn its
    // skip into a write.
    fs::remove_all(codex);
    if (c.toml) home.write_file(".codex/config.toml", *c.toml);
    if (c.auth) home.write_file(".codex/auth.json", *c.auth);
    auto r = run({{"targets", {"codex"}}});
    ASSERT_TRUE(r) << r.error();
    if (c.skip) {
      EXPECT_EQ((*r)["skipped"], json(Strings{std::string("Codex（") + *c.skip + "）"}));
      EXPECT_EQ((*r)["skipped_ids"], json(Strings{"codex"}));
      EXPECT_EQ((*r)["configured"], json::array());
      if (c.toml) {
        EXPECT_EQ(testkit::slurp(codex / "config.toml"), *c.toml);
      }
    } else {
      EXPECT_EQ((*r)["configured"], json(Strings{"Codex"}));
      EXPECT_NE(testkit::slurp(codex / "config.toml").find("model_provider = \"zeplon\""), std::string::npos);
    }
  }
}

// Tools are detected by different traces: a command for claude, crush and pi, a folder for Hermes
// and ClawX, and an app bundle for Codex.
TEST_F(ApplyEverywhere, InstalledToolsAreWrittenInOrderAndRecorded) {
  install("claude");
  install("crush");
  install("pi");
  fs::create_directories(home.root() / ".hermes");
  fs::create_directories(clawx_providers_path().parent_path());
  fs::create_directories(home.root() / "Applications" / "Codex.app");  // desktop app only, no command

  std::vector<std::tuple<std::string, bool, std::string>> events;
  set_tool_apply_recorder([&](const std::string& tool, bool ok, const std::string& note) {
    events.emplace_back(tool, ok, note);
  });
  // With this starter set, Codex is reported with its route in the label; the ownership test sets
  // none and expects plain "Codex". The returned text does not reach the recorder, whose note for
  // codex stays empty.
  set_codex_route_starter([](const std::string&, const std::optional<std::string>&) {
    return std::optional<std::string>("已自动开 Codex 省钱路由");
  });
  auto r = run({{"api_key", "sk-user"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["configured"],
            json(Strings{"Claude Code", "Codex（DeepSeek 省钱路由）", "ClawX / OpenClaw", "Hermes", "pi", "Crush"}));
  // The order is the apply's own, not that of the setup: crush is installed second and comes out
  // last.
  EXPECT_EQ((*r)["configured_ids"], json(Strings{"claude", "codex", "clawx", "hermes", "pi", "crush"}));
  EXPECT_EQ((*r)["clawx_needs_restart"], true);
  EXPECT_EQ((*r)["skipped"], json::array());
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1], std::make_tuple(std::string("codex"), true, std::string()));
  for (const auto& id : {"claude", "codex", "clawx", "hermes", "pi", "crush"}) {
    EXPECT_EQ(load_active_drivers().value(id, ""), "zeplon") << id;
  }
  EXPECT_FALSE(load_active_drivers().contains("qwen"));
}

TEST_F(ApplyEverywhere, AFailingWriterIsReportedAndTheRestStillWritten) {
  install("claude");
  install("hermes");
  // An openclaw.json that does not parse makes the ClawX writer refuse.
  fs::create_directories(clawx_providers_path().parent_path());
  home.write_file(".openclaw/openclaw.json", "{not json");
  std::vector<std::tuple<std::string, bool, std::string>> events;
  set_tool_apply_recorder([&](const std::string& tool, bool ok, const std::string& note) {
    events.emplace_back(tool, ok, note);
  });
  auto r = run({{"provider_id", "deepseek"}, {"api_key", "sk-user"}});
  ASSERT_TRUE(r) << r.error();
  // ClawX's own file is written; only OpenClaw's unparsable file is left alone.
  EXPECT_EQ((*r)["configured"], json(Strings{"Claude Code", "ClawX / OpenClaw", "Hermes"}));
  EXPECT_EQ(testkit::slurp(home.root() / ".openclaw" / "openclaw.json"), "{not json");
  // A writer that does fail is skipped and the rest still written.
  fs::remove_all(home.root() / ".openclaw");
  // Valid JSON, but env is a number where the writer needs an object, so the claude write fails.
  home.write_file(".claude/settings.json", "{\"env\": 1}");
  // Both runs append to the same vector; clearing it leaves the second run's three events, one
  // failure and two successes.
  events.clear();
  r = run({{"provider_id", "deepseek"}, {"api_key", "sk-user"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["configured"], json(Strings{"ClawX / OpenClaw", "Hermes"}));
  ASSERT_EQ((*r)["skipped_ids"], json(Strings{"claude"}));
  const std::string skipped = (*r)["skipped"][0];
  EXPECT_TRUE(skipped.starts_with("Claude Code（")) << skipped;
  ASSERT_EQ(events.size(), 3u);
  // A failure's note is the same full text as its entry in skipped, label included.
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_tuple(std::string("claude"), false, skipped)),
            events.end());
}

}  // namespace
}  // namespace kavio
