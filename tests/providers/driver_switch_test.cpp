// The driver switch: which targets get written or restored, the per-tool
// result texts, what is recorded in active-drivers.json, and the action around it.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/writers/openclaw.hpp"
#include "providers/writers/tools.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTargets = {"claude", "codex", "clawx", "hermes", "qwen", "crush", "opencode", "pi"};

class DriverSwitch : public testkit::HomeTest {
 protected:
  void SetUp() override {
    bind_driver_switch_actions();
    // The route module is not linked here: its place is taken by a recorder.
    set_codex_chat_router([this](const CodexChatProvider& p) -> std::expected<void, std::string> {
      routed.push_back(p);
      return {};
    });
  }
  void TearDown() override {
    set_codex_route_starter({});
    set_codex_chat_router({});
  }

  std::vector<CodexChatProvider> routed;

  void install(const std::string& tool) const { home.write_program(tool, "echo '" + tool + " 1.0.0'"); }

  json active() const { return load_active_drivers(); }
};

// The text the table gives for an ordinary provider.
std::string ordinary_text(const std::string& target, const ProviderPreset& p, const std::string& model,
                          const std::string& codex_model) {
  if (target == "claude") return "已切到 " + p.name + "（" + model + "）";
  if (target == "codex") return "已切到 " + p.name + "（" + codex_model + "）";
  if (target == "clawx") return "已把 ClawX 模型切到 " + p.name + "（" + model + "）";
  if (target == "hermes") return "已把 Hermes 模型切到 " + p.name + "（" + model + "）";
  if (target == "qwen") return "已把 Qwen Code 切到 " + p.name + "（" + model + "）";
  if (target == "crush") return "已把 Crush 切到 " + p.name + "（" + model + "）";
  if (target == "opencode") return "已把 OpenCode 切到 " + p.name + "（" + model + "）";
  return "已把 pi 切到 " + p.name + "（" + model + "）";
}

TEST_F(DriverSwitch, SubsetsOfTargetsWriteExactlyTheInstalledOnes) {
  // qwen and crush answer --version; pi and opencode are not on this machine.
  install("qwen");
  install("crush");
  const ProviderPreset p = *find_provider("zeplon");
  // Every subset of the four command-checked tools, alone and together with
  // the four tools that are always written.
  std::vector<unsigned> masks;
  for (unsigned tools = 0; tools < 16; ++tools) {
    if (tools) masks.push_back(tools << 4);
    masks.push_back((tools << 4) | 0xF);
  }
  for (unsigned mask : masks) {
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
      if (mask & (1u << i)) targets.push_back(kTargets[i]);
    }
    fs::remove(active_drivers_path());
    auto r = apply_provider_to_tools("zeplon", "sk-test", std::nullopt, targets);
    ASSERT_TRUE(r) << mask << ": " << r.error();
    json applied = apply_result_json(*r);
    json recorded = active();
    ASSERT_EQ(applied.size(), 8u);
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
      const std::string& t = kTargets[i];
      const bool asked = mask & (1u << i);
      const bool missing = t == "pi" || t == "opencode";
      if (asked && !missing) {
        EXPECT_EQ(applied[t], ordinary_text(t, p, p.model, p.codex_model)) << mask << " " << t;
        EXPECT_EQ(recorded.value(t, ""), "zeplon") << mask << " " << t;
      } else {
        EXPECT_TRUE(applied[t].is_null()) << mask << " " << t;
        EXPECT_FALSE(recorded.contains(t)) << mask << " " << t;
      }
    }
  }
}

TEST_F(DriverSwitch, OfficialRestoresEveryTargetInstalledOrNot) {
  ASSERT_TRUE(apply_provider_to_tools("deepseek", "sk-1", std::nullopt, {"claude", "codex", "clawx", "hermes"}));
  auto r = apply_provider_to_tools("official", "-", std::nullopt, kTargets);
  ASSERT_TRUE(r) << r.error();
  const json expected = {{"claude", "已还原官方配置"},
                         {"codex", "已还原官方配置"},
                         {"clawx", "已移除 ClawX 的zeplon云配置"},
                         {"hermes", "已移除 Hermes 的zeplon云配置"},
                         {"qwen", "已移除 Qwen Code 的zeplon云配置"},
                         {"crush", "已移除 Crush 的zeplon云配置"},
                         {"opencode", "已移除 OpenCode 的zeplon云配置"},
                         {"pi", "已移除 pi 的zeplon云配置"}};
  EXPECT_EQ(apply_result_json(*r), expected);
  for (const auto& t : kTargets) EXPECT_EQ(active().value(t, ""), "official") << t;
}

TEST_F(DriverSwitch, ModelRulesForBlankAndPaddedModels) {
  install("qwen");
  const ProviderPreset p = *find_provider("zeplon");
  auto blank = apply_provider_to_tools("zeplon", "sk-1", std::string("   "), {"claude", "codex", "qwen"});
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(*blank->claude, ordinary_text("claude", p, p.model, ""));
  EXPECT_EQ(*blank->codex, ordinary_text("codex", p, "", p.codex_model));
  EXPECT_EQ(*blank->qwen, ordinary_text("qwen", p, p.model, ""));

  auto padded = apply_provider_to_tools("zeplon", "sk-1", std::string(" x "), {"qwen"});
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ(*padded->qwen, ordinary_text("qwen", p, " x ", ""));
  EXPECT_NE(testkit::slurp(qwen_settings_path()).find("\" x \""), std::string::npos);
}

// Every target is checked before the first is written: a switch that cannot
// reach one of them writes none, and its error is the check's own text.
TEST_F(DriverSwitch, ErrorsEndTheSwitchBeforeAnythingIsWritten) {
  const ProviderPreset ollama = *find_provider("ollama");
  struct Case {
    std::string provider;
    std::vector<std::string> targets;
    std::string error;
  } cases[] = {
      {"nope", {"claude"}, "未知驱动 nope"},
      {"deepseek", {"codex", "nope", "claude"}, "未知目标 nope"},
      {"ollama", {"codex", "claude"}, ollama.name + " 不支持 Claude Code 接入"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = apply_provider_to_tools(c.provider, "k", std::nullopt, c.targets);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(home.root() / ".claude" / "settings.json"));
    EXPECT_FALSE(fs::exists(home.root() / ".codex" / "config.toml"));
    EXPECT_FALSE(fs::exists(active_drivers_path()));
    EXPECT_TRUE(routed.empty());
    EXPECT_NE(classify_action_error(r.error()).blame, "bug") << "the user can put it right";
  }
}

// A tool's file that the tool itself could not read stops the whole switch
// before anything is written: the other tools stay as they were too.
TEST_F(DriverSwitch, AFileItsToolCannotReadStopsTheSwitchBeforeAnyWrite) {
  install("qwen");
  install("opencode");
  const std::string qwen = "// mine\n{\"ui\": {\"theme\": \"dark\"},}\n";  // Qwen Code takes no trailing comma
  home.write_file(".qwen/settings.json", qwen);
  const std::string opencode = "// mine\n{\"theme\": \"dark\",}\n";  // OpenCode does
  home.write_file(".config/opencode/opencode.json", opencode);
  auto r = apply_provider_to_tools("zeplon", "sk-x", std::nullopt, {"claude", "opencode", "qwen", "codex"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("settings.json 不是有效的 JSON，未改动它：请先修好 " + qwen_settings_path().string()))
      << r.error();
  EXPECT_EQ(classify_action_error(r.error()).code, "damaged_config");
  EXPECT_EQ(testkit::slurp(qwen_settings_path()), qwen);
  EXPECT_EQ(testkit::slurp(opencode_config_path()), opencode);
  EXPECT_FALSE(fs::exists(home.root() / ".claude"));
  EXPECT_FALSE(fs::exists(home.root() / ".codex"));
  EXPECT_FALSE(fs::exists(active_drivers_path()));

  // Mended, the switch goes through and `official` brings both files back.
  const std::string mended = "// mine\n{\"ui\": {\"theme\": \"dark\"}}\n";
  home.write_file(".qwen/settings.json", mended);
  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-x", std::nullopt, {"opencode", "qwen"}));
  EXPECT_NE(testkit::slurp(qwen_settings_path()).find("// mine"), std::string::npos);
  ASSERT_TRUE(apply_provider_to_tools("official", "", std::nullopt, {"opencode", "qwen"}));
  EXPECT_EQ(testkit::slurp(qwen_settings_path()), mended);
  EXPECT_EQ(testkit::slurp(opencode_config_path()), opencode);
}

// A write that fails after others succeeded (here Hermes's change stops
// before its first write, as a kill would, which no check foresees): what the
// switch wrote goes back, the user's file byte for byte or no file where
// there was none, and the error says so; Hermes, never changed, is not said
// to be.
TEST_F(DriverSwitch, AWriteFailingPartWayPutsBackWhatTheSwitchWrote) {
  const std::string users = "{\n\"permissions\": {\"allow\": [\"Bash(ls:*)\"]}\n}\n";
  for (const bool had_file : {true, false}) {
    SCOPED_TRACE(had_file ? "a file of the user's" : "no file before");
    fs::remove_all(home.root() / ".claude");
    fs::remove_all(home.root() / ".codex");
    fs::remove_all(home.root() / ".kavio");
    if (had_file) home.write_file(".claude/settings.json", users);
    // Claude Code's change, Codex's, then Hermes's, which stops.
    int changes = 0;
    set_config_commit_hook([&](std::size_t done) { return done != 0 || ++changes < 3; });
    auto r = apply_provider_to_tools("zeplon", "sk-x", std::nullopt, {"claude", "codex", "hermes"});
    set_config_commit_hook({});
    ASSERT_FALSE(r);
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(r.error().starts_with("stopped part-way")) << r.error();
    EXPECT_TRUE(r.error().ends_with("；已撤回本次对 Claude Code、Codex 的改动，没有工具被切换")) << r.error();
    EXPECT_EQ(r.error().find("Hermes"), std::string::npos) << r.error();
    if (had_file) EXPECT_EQ(testkit::slurp(home.root() / ".claude" / "settings.json"), users);
    else EXPECT_FALSE(fs::exists(home.root() / ".claude" / "settings.json"));
    EXPECT_FALSE(fs::exists(home.root() / ".codex" / "config.toml"));
    EXPECT_FALSE(fs::exists(active_drivers_path()));
  }
}

// A folder where a tool's file belongs is none of the switch's to touch: the
// switch stops before it writes anything (the other tools asked for stay as
// they were too), the folder keeps its mode and what it holds, and the error
// says it was left as it was, never that something was changed.
TEST_F(DriverSwitch, AFolderInAFilesPlaceStopsTheSwitchBeforeItTouchesAnything) {
  for (const char* tool : {"qwen", "pi", "crush", "opencode"}) install(tool);
  const std::string users = "{\n  \"theme\": \"dark\"\n}\n";
  struct Case {
    std::string target;
    std::string rel;  // where the folder stands, below the home
  };
  const Case cases[] = {
      {"claude", ".claude/settings.json"},        {"codex", ".codex/config.toml"},
      {"qwen", ".qwen/settings.json"},            {"pi", ".pi/agent/models.json"},
      {"pi", ".pi/agent/settings.json"},          {"crush", ".config/crush/crush.json"},
      {"opencode", ".config/opencode/opencode.json"}, {"hermes", ".hermes/config.yaml"},
      {"hermes", ".hermes/.env"},                 {"clawx", "ClawX/clawx-providers.json"},
  };
  for (const Case& c : cases) {
    for (const bool with_claude : {false, true}) {
      if (with_claude && c.target == "claude") continue;
      SCOPED_TRACE(c.rel + (with_claude ? ", with Claude Code before it" : ""));
      for (const char* d : {".kavio", ".claude", ".codex", ".qwen", ".pi", ".config", ".hermes", "ClawX", ".openclaw"}) {
        fs::remove_all(home.root() / d);
      }
      const fs::path folder = home.root() / c.rel;
      fs::create_directories(folder);
      home.write_file(c.rel + "/notes.txt", "mine\n");
      fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
      if (with_claude) home.write_file(".claude/settings.json", users);
      std::vector<std::string> targets{c.target};
      if (with_claude) targets.insert(targets.begin(), "claude");
      auto r = apply_provider_to_tools("zeplon", "sk-cloud-key-1234", std::nullopt, targets);
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(folder.string() + " 是一个文件夹，不是配置文件：Kavio 没有动它"), std::string::npos)
          << r.error();
      EXPECT_EQ(r.error().find("已改动"), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find("撤回"), std::string::npos) << "nothing was written to undo: " << r.error();
      EXPECT_EQ(testkit::file_mode(folder), 0755u);
      EXPECT_EQ(testkit::slurp(folder / "notes.txt"), "mine\n");
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
      if (with_claude) {
        EXPECT_EQ(testkit::slurp(home.root() / ".claude" / "settings.json"), users);
        EXPECT_EQ(std::distance(fs::directory_iterator(home.root() / ".claude"), fs::directory_iterator()), 1)
            << "no copy beside it either";
      }
      EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "config-records"));
      EXPECT_FALSE(active().contains(c.target));
      if (HasFailure()) return;
    }
  }
}

TEST_F(DriverSwitch, ActionChecksTargetsAndReportsTheNewStateVersion) {
  // Members that are not texts are dropped; nothing left is the switch's own refusal.
  for (const json& targets : {json::array({1, true}), json::array()}) {
    json input = {{"confirm", true}, {"provider_id", "deepseek"}, {"api_key", "k"}, {"targets", targets}};
    auto r = run_action("runtime.driver.apply", input);
    ASSERT_FALSE(r) << targets;
    EXPECT_EQ(r.error(), "invalid_input: targets 不能为空") << targets;
  }
  auto ok = run_action("runtime.driver.apply",
                       {{"confirm", true}, {"provider_id", "deepseek"}, {"api_key", "k"}, {"targets", {"claude"}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["applied"]["claude"], "已切到 DeepSeek 官方（deepseek-v4-flash）");
  EXPECT_TRUE((*ok)["applied"]["codex"].is_null());
  EXPECT_EQ((*ok)["state_version"], driver_state_version());
}

// Claude Code's settings nested far deeper than the reader takes: the switch
// refuses to touch them, says why, and the next switch works as before.
TEST_F(DriverSwitch, ADeepSettingsFileIsRefusedAndLeftAlone) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const fs::path settings = home.write_file(".claude/settings.json", deep);
  json input = {{"confirm", true}, {"provider_id", "deepseek"}, {"api_key", "k"}, {"targets", {"claude"}}};
  auto refused = run_action("runtime.driver.apply", input);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "settings.json 不是有效的 JSON，未改动它：请先修好 " + settings.string() + " 再切换（嵌套超过 512 层）");
  EXPECT_EQ(testkit::slurp(settings), deep);
  EXPECT_FALSE(active().contains("claude"));

  input["targets"] = {"codex"};
  auto next = run_action("runtime.driver.apply", input);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(active().value("codex", ""), "deepseek");
}

TEST_F(DriverSwitch, CodexRouteNoteIsAddedOnlyWhenCodexWasAsked) {
  int calls = 0;
  set_codex_route_starter([&](const std::string& provider, const std::optional<std::string>& model) {
    ++calls;
    EXPECT_EQ(provider, "zeplon");
    EXPECT_FALSE(model.has_value());
    return std::optional<std::string>("已自动开 Codex 省钱路由");
  });
  auto with_codex = run_action("runtime.driver.apply",
                               {{"confirm", true}, {"provider_id", "zeplon"}, {"api_key", "k"}, {"targets", {"codex"}}});
  ASSERT_TRUE(with_codex) << with_codex.error();
  EXPECT_EQ((*with_codex)["applied"]["codex"], "已切到 zeplon云（Kavio 内置）（deepseek-v4-flash-codex） · 已自动开 Codex 省钱路由");
  // The page reads the same with the note apart.
  EXPECT_EQ((*with_codex)["answers"],
            json({{"codex",
                   {{"tool", "Codex"},
                    {"outcome", "done"},
                    {"text", "已切到 zeplon云（Kavio 内置）（deepseek-v4-flash-codex）"},
                    {"notes", {{{"kind", "codex_route_on"}, {"text", "已自动开 Codex 省钱路由"}, {"warning", false}}}}}}}));
  EXPECT_EQ(calls, 1);

  auto without = run_action("runtime.driver.apply",
                            {{"confirm", true}, {"provider_id", "zeplon"}, {"api_key", "k"}, {"targets", {"claude"}}});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(calls, 1);
}

// Each requested tool answers apart: done with its text, or skipped (its
// command missing) with why; a tool not asked for has no answer.
TEST_F(DriverSwitch, EachRequestedToolAnswersWithItsOutcome) {
  const ProviderPreset p = *find_provider("zeplon");
  auto r = apply_provider_to_tools("zeplon", "sk-test", std::nullopt, {"claude", "qwen"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(apply_answers_json(*r),
            json({{"claude",
                   {{"tool", "Claude Code"}, {"outcome", "done"}, {"text", ordinary_text("claude", p, p.model, "")},
                    {"notes", json::array()}}},
                  {"qwen",
                   {{"tool", "Qwen Code"}, {"outcome", "skipped"}, {"text", "没找到 qwen 命令，Qwen Code 没有改动"},
                    {"notes", json::array()}}}}));
  EXPECT_TRUE(apply_result_json(*r)["qwen"].is_null());
}

// Codex no longer accepts the chat wire: such a provider goes through the
// local proxy, and the result says so; without the proxy the switch refuses
// rather than writing a file Codex would not start with.
TEST_F(DriverSwitch, ChatProvidersReachCodexThroughTheLocalProxy) {
  for (const char* id : {"deepseek", "glm", "kimi"}) {
    SCOPED_TRACE(id);
    routed.clear();
    const ProviderPreset p = *find_provider(id);
    auto r = apply_provider_to_tools(id, "sk-chat", std::nullopt, {"codex"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r->codex, "已切到 " + p.name + "（" + codex_effective_model(p, std::nullopt) +
                             "） · 经本地代理转换（Codex 已不支持 chat 接口）");
    EXPECT_EQ(r->answers.at("codex").notes,
              (std::vector<SwitchNote>{{"codex_via_proxy", "经本地代理转换（Codex 已不支持 chat 接口）", false}}));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].base_url, p.openai_base);
    EXPECT_EQ(routed[0].api_key, "sk-chat");
    EXPECT_EQ(routed[0].model, codex_effective_model(p, std::nullopt));
    EXPECT_EQ(testkit::slurp(home.root() / ".codex" / "config.toml").find("wire_api = \"chat\""), std::string::npos);
    EXPECT_EQ(active().value("codex", ""), id);
  }

  fs::remove(active_drivers_path());
  set_codex_chat_router({});
  auto refused = apply_provider_to_tools("deepseek", "sk-chat", std::nullopt, {"codex"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DeepSeek 官方 只提供 chat 接口，Codex 需经本地代理接入，当前本地代理不可用");
  EXPECT_FALSE(active().contains("codex"));
}

// No file of the user's before the first switch: after two switches and the
// official restore no tool is left holding the key, even though the second
// switch found a file (this system's own) to back up.
TEST_F(DriverSwitch, OfficialRestoreTakesTheKeyOutOfFilesThatWereNotThere) {
  for (const char* tool : {"qwen", "pi", "crush", "opencode"}) install(tool);
  const std::vector<std::string> tools = {"qwen", "pi", "crush", "opencode"};
  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-first-key", std::nullopt, tools));
  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-second-key", std::string("other-model"), tools));
  ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, tools));
  for (const auto& file : {qwen_settings_path(), pi_models_path(), pi_settings_path(), crush_config_path(),
                           opencode_config_path()}) {
    SCOPED_TRACE(file.string());
    const std::string text = fs::exists(file) ? testkit::slurp(file) : "";
    EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
    EXPECT_EQ(text.find("kavio-zeplon"), std::string::npos) << text;
    EXPECT_EQ(text.find("KAVIO_ZEPLON"), std::string::npos) << text;
  }
}

// A restore before any switch changes nothing of the user's: Codex's own key
// in auth.json stays, and a user's config.toml is left as it is.
TEST_F(DriverSwitch, OfficialRestoreBeforeAnySwitchKeepsTheUsersOwnKey) {
  const std::string auth = "{\"OPENAI_API_KEY\": \"sk-users-own\", \"tokens\": null}\n";
  const std::string config = "model = \"o3\"\n";
  home.write_file(".codex/auth.json", auth);
  home.write_file(".codex/config.toml", config);
  ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, {"codex"}));
  EXPECT_EQ(testkit::slurp(home.root() / ".codex" / "auth.json"), auth);
  EXPECT_EQ(testkit::slurp(home.root() / ".codex" / "config.toml"), config);
}

// OpenClaw's settings with comments: ClawX is still switched, OpenClaw's
// failure is in the result, its file is left as it was, the later targets run
// and everything applied is recorded.
TEST_F(DriverSwitch, AnOpenclawFailureIsReportedAndTheSwitchGoesOn) {
  const std::string commented = "{\n  // my gateway\n  gateway: {port: 18789},\n}\n";
  home.write_file(".openclaw/openclaw.json", commented);
  auto r = apply_provider_to_tools("deepseek", "sk-1", std::nullopt, {"clawx", "hermes"});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->clawx);
  EXPECT_TRUE(r->clawx->starts_with("已把 ClawX 模型切到 DeepSeek 官方（")) << *r->clawx;
  EXPECT_NE(r->clawx->find(" · OpenClaw 配置未更新"), std::string::npos) << *r->clawx;
  // The same apart, as a warning beside a done ClawX.
  const ToolAnswer& clawx = r->answers.at("clawx");
  EXPECT_TRUE(clawx.done);
  ASSERT_EQ(clawx.notes.size(), 1u);
  EXPECT_EQ(clawx.notes[0].kind, "openclaw_not_written");
  EXPECT_TRUE(clawx.notes[0].warning);
  EXPECT_EQ(clawx.joined(), *r->clawx);
  EXPECT_EQ(r->clawx->find("sk-1"), std::string::npos);
  EXPECT_TRUE(r->hermes);
  EXPECT_EQ(testkit::slurp(home.root() / ".openclaw" / "openclaw.json"), commented);
  EXPECT_NE(testkit::slurp(clawx_providers_path()).find("sk-1"), std::string::npos);
  EXPECT_EQ(active().value("clawx", ""), "deepseek");
  EXPECT_EQ(active().value("hermes", ""), "deepseek");
}

}  // namespace
}  // namespace kavio
