// Handing the maker cloud's entries and the user's current Claude Code and
// Codex configurations to the provider switcher through its config.json.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "host/commands.hpp"
#include "platform/desktop_fake.hpp"
#include "host/fake_page.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"
#include "usage/ravoswitch.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testkit::file_mode;
using testkit::slurp;

const std::string kRavoKey = "sk-" + std::string(64, 'a');
// The exact reply when only the cloud's two entries were written. The list in the inner
// parentheses grows when the user's own configurations are imported too, so equality with this
// text also shows that none were picked up.
const std::string kCloudOnly =
    "已准备好导入（zeplon云（Claude + Codex））。现在打开 ravo-switch 会自动把它们导入到驱动列表 —— 之后 Kavio / "
    "ravo-switch 任一侧切换等效。";

// Runs the importer against a temporary home. The paths are worked out from home.root() on each
// call, and import() supplies a key that can't fail, so the test for a missing key calls
// import_to_ravoswitch itself.
class Ravoswitch : public testkit::HomeTest {
 protected:
  fs::path config() const { return home.root() / ".cc-switch" / "config.json"; }
  fs::path backup() const { return home.root() / ".cc-switch" / "config.json.kavio-bak"; }
  std::expected<std::string, std::string> import() {
    return import_to_ravoswitch([this] { return std::expected<std::string, std::string>(kRavoKey); });
  }
  // Parsed as ordered_json because plain json sorts its keys, which would hide the order in the
  // file. Text that is no JSON makes parse throw, which fails the test.
  ordered_json written() const { return ordered_json::parse(slurp(config())); }
};

TEST_F(Ravoswitch, FirstImportCreatesTheFileWithTheCloudAsCurrent) {
  auto reply = import();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, kCloudOnly);
  EXPECT_EQ(file_mode(config()), 0600u) << "the file holds the device key";
  // There was no earlier file, so there is nothing to back up.
  EXPECT_FALSE(fs::exists(backup()));

  const std::string site = "https://zeplon.cn/kavio/";
  // Used twice: compared with the exported builder's result, then embedded as the Codex entry's
  // config string in the expected document. Each "\n" counts, including the last one.
  const std::string toml =
      "model = \"deepseek-v4-flash-codex\"\n"
      "model_provider = \"zeplon\"\n"
      "disable_response_storage = true\n"
      "\n"
      "[model_providers.zeplon]\n"
      "name = \"zeplon云\"\n"
      "base_url = \"https://api.zeplon.cn/v1\"\n"
      "experimental_bearer_token = \"" + kRavoKey + "\"\n"
      "wire_api = \"responses\"\n"
      "requires_openai_auth = false\n"
      "http_headers = { \"x-openai-actor-authorization\" = \"kavio\" }\n";
  EXPECT_EQ(toml, ravoswitch_cloud_codex_toml(kRavoKey));
  // nlohmann reads a braced list as an object only if every element is a pair that starts with a
  // string. That is why single-member objects need double braces: {{"OPENAI_API_KEY", key}} is an
  // object, while one pair of braces fewer gives an array of two strings.
  const json want = {
      {"version", 2},
      {"claude",
       {{"providers",
         {{"kavio-zeplon",
           {{"id", "kavio-zeplon"},
            {"name", "zeplon云·Claude（Kavio）"},
            {"settingsConfig",
             {{"env",
               {{"ANTHROPIC_BASE_URL", "https://api.zeplon.cn"},
                {"ANTHROPIC_AUTH_TOKEN", kRavoKey},
                {"ANTHROPIC_MODEL", "deepseek-v4-pro"},
                {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "deepseek-v4-flash"},
                {"ANTHROPIC_DEFAULT_SONNET_MODEL", "deepseek-v4-pro"},
                {"ANTHROPIC_DEFAULT_OPUS_MODEL", "deepseek-v4-pro"}}}}},
            {"websiteUrl", site},
            {"category", "custom"},
            {"icon", "anthropic"},
            {"notes", "Kavio 一键导入。满血 deepseek-v4-pro，设备 Key 计费。"}}}}},
        {"current", "kavio-zeplon"}}},
      {"codex",
       {{"providers",
         {{"kavio-zeplon-codex",
           {{"id", "kavio-zeplon-codex"},
            {"name", "zeplon云·Codex（Kavio）"},
            {"settingsConfig", {{"auth", {{"OPENAI_API_KEY", kRavoKey}}}, {"config", toml}}},
            {"websiteUrl", site},
            {"category", "custom"},
            {"icon", "openai"},
            {"notes", "Kavio 一键导入。deepseek-v4-flash-codex，responses 链路。"}}}}},
        {"current", "kavio-zeplon-codex"}}},
  };
  // Compares the whole document, so an unexpected extra member fails as well as a missing one. Key
  // order and white space don't matter here.
  EXPECT_EQ(json::parse(slurp(config())), want);
  // Looks at the raw text, since parsing drops the layout. It also pins the order: "providers"
  // directly follows the opening brace, whereas sorted keys would put "current" first.
  EXPECT_NE(slurp(config()).find("\n  \"claude\": {\n    \"providers\""), std::string::npos) << "two-space indent";
}

TEST_F(Ravoswitch, KeepsTheUsersFileAndChoices) {
  // Each member stands for one rule: an older version is raised to 2, unrelated members stay (even
  // a null one), a "claude" object is added to, and a "codex" that is no object is replaced by
  // one.
  const std::string original = R"({
  "version": 1,
  "settings": {"theme": "dark", "lang": "zh"},
  "claude": {"current": "mine", "providers": {"mine": {"id": "mine", "extra": [1, 2.5]}}, "sort": "name"},
  "codex": "broken",
  "zzz": null
})";
  home.write_file(".cc-switch/config.json", original);
  // Starts wider than 0600, so the mode checks at the end show that both the new file and the
  // backup are narrowed, not that they inherited the right mode.
  fs::permissions(config(), fs::perms(0640), fs::perm_options::replace);
  // A second name for the user's file: a writer that rewrites the file in
  // place would change what it shows; a replacement leaves it as it was.
  fs::create_hard_link(config(), home.root() / "linked.json");

  ASSERT_TRUE(import());
  ordered_json doc = written();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // The user's order, not the alphabetical one, which would begin with "claude". "codex" keeps its
  // place although its value was replaced.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "settings", "claude", "codex", "zzz"}));
  EXPECT_EQ(doc["version"], 2);
  EXPECT_EQ(doc["settings"], ordered_json::parse(R"({"theme": "dark", "lang": "zh"})"));
  // operator[] on a missing key also yields null, so it is the key list above that shows "zzz" is
  // still there.
  EXPECT_EQ(doc["zzz"], nullptr);
  // The user's choice stays because one was set. "codex" had no usable choice, so there the
  // cloud's entry becomes current.
  EXPECT_EQ(doc["claude"]["current"], "mine");
  EXPECT_EQ(doc["claude"]["sort"], "name");
  EXPECT_EQ(doc["claude"]["providers"]["mine"], ordered_json::parse(R"({"id": "mine", "extra": [1, 2.5]})"));
  EXPECT_TRUE(doc["claude"]["providers"].contains("kavio-zeplon"));
  EXPECT_EQ(doc["codex"]["current"], "kavio-zeplon-codex");

  EXPECT_EQ(slurp(backup()), original);
  EXPECT_EQ(file_mode(backup()), 0600u);
  EXPECT_EQ(file_mode(config()), 0600u) << "the file now holds the device key";
  EXPECT_EQ(slurp(home.root() / "linked.json"), original);
}

TEST_F(Ravoswitch, ImportsTheCurrentConfigurationsButNeverMakesThemCurrent) {
  // The blank before the address is deliberate: the expected settings and the expected note below
  // both still contain it, so the importer must not trim what it stores or shows.
  const std::string settings =
      R"({"env":{"ANTHROPIC_BASE_URL":" https://api.deepseek.com/anthropic","ANTHROPIC_AUTH_TOKEN":"sk-own"},"model":"opus"})";
  home.write_file(".claude/settings.json", settings);
  home.write_file(".codex/config.toml", "model = \"gpt-5\"\n");
  home.write_file(".codex/auth.json", R"({"OPENAI_API_KEY":"sk-codex"})");
  auto reply = import();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply,
            "已准备好导入（zeplon云（Claude + Codex）、你在用的 Claude 配置、你在用的 Codex 配置）。现在打开 ravo-switch "
            "会自动把它们导入到驱动列表 —— 之后 Kavio / ravo-switch 任一侧切换等效。");
  json doc = json::parse(slurp(config()));
  EXPECT_EQ(doc["claude"]["current"], "kavio-zeplon");
  EXPECT_EQ(doc["codex"]["current"], "kavio-zeplon-codex");
  // Unlike the cloud's entries, this one has no websiteUrl, and the user's settings go in whole,
  // including members outside "env" such as "model".
  EXPECT_EQ(doc["claude"]["providers"]["kavio-current-claude"],
            (json{{"id", "kavio-current-claude"},
                  {"name", "我在用的 Claude 配置（导入）"},
                  {"settingsConfig", json::parse(settings)},
                  {"category", "custom"},
                  {"icon", "anthropic"},
                  {"notes", "从 ~/.claude/settings.json 导入（ https://api.deepseek.com/anthropic）。"}}));
  EXPECT_EQ(doc["codex"]["providers"]["kavio-current-codex"],
            (json{{"id", "kavio-current-codex"},
                  {"name", "我在用的 Codex 配置（导入）"},
                  {"settingsConfig", {{"auth", {{"OPENAI_API_KEY", "sk-codex"}}}, {"config", "model = \"gpt-5\"\n"}}},
                  {"category", "custom"},
                  {"icon", "openai"},
                  {"notes", "从 ~/.codex/ 导入。"}}));

  // A broken auth.json becomes an empty object.
  home.write_file(".codex/auth.json", "{oops");
  // This import runs over the first one's result, so the entry must be replaced as a whole;
  // merging would leave the old "sk-codex" in place.
  ASSERT_TRUE(import());
  EXPECT_EQ(json::parse(slurp(config()))["codex"]["providers"]["kavio-current-codex"]["settingsConfig"]["auth"],
            json::object());
}

// The Codex configuration in use is the one in Codex's folder: where
// CODEX_HOME points, when it points anywhere.
TEST_F(Ravoswitch, ImportsCodexFromTheFolderCodexReads) {
  // This folder gets no auth.json, which is why the unset case below expects an empty object.
  home.write_file(".codex/config.toml", "model = \"in-home\"\n");
  home.write_file("codex-home/config.toml", "model = \"in-codex-home\"\n");
  home.write_file("codex-home/auth.json", R"({"OPENAI_API_KEY":"sk-codex-home"})");
  const fs::path own = home.root() / "codex-home";
  struct Case {
    std::optional<std::string> codex_home;
    std::string config, note;
    json auth;
  };
  const Case cases[] = {
      {std::nullopt, "model = \"in-home\"\n", "从 ~/.codex/ 导入。", json::object()},
      {own.string(), "model = \"in-codex-home\"\n", "从 " + own.string() + "/ 导入。",
       json{{"OPENAI_API_KEY", "sk-codex-home"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codex_home.value_or("(unset)"));
    testkit::ScopedEnv codex_home("CODEX_HOME", c.codex_home);
    auto reply = import();
    ASSERT_TRUE(reply) << reply.error();
    // Held by value, because the parsed document is a temporary that is gone after this statement;
    // a reference into it would dangle.
    const json entry = json::parse(slurp(config()))["codex"]["providers"]["kavio-current-codex"];
    EXPECT_EQ(entry["settingsConfig"]["config"], c.config);
    EXPECT_EQ(entry["settingsConfig"]["auth"], c.auth);
    EXPECT_EQ(entry["notes"], c.note);
  }
}

TEST_F(Ravoswitch, LeavesOutConfigurationsThatAreTheSystemsOwn) {
  // In order: the cloud's own address with a Kavio-marked TOML, blank values, an address that is
  // no string, settings that are no JSON, and settings without an address. None may yield an entry
  // or an error.
  struct Case {
    std::string settings;  // "" for none
    std::string toml;      // "" for none
  } cases[] = {
      {R"({"env":{"ANTHROPIC_BASE_URL":"https://api.zeplon.cn"}})", "# managed by Kavio\nmodel = \"x\"\n"},
      {R"({"env":{"ANTHROPIC_BASE_URL":"   "}})", "  \n"},
      {R"({"env":{"ANTHROPIC_BASE_URL":5}})", ""},
      {"not json", ""},
      {R"({"model":"x"})", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.root() / ".claude");
    fs::remove_all(home.root() / ".codex");
    // Needed between rows because an import keeps the providers it finds, so an entry from an
    // earlier row would spoil the counts below.
    fs::remove_all(home.root() / ".cc-switch");
    if (!c.settings.empty()) home.write_file(".claude/settings.json", c.settings);
    if (!c.toml.empty()) home.write_file(".codex/config.toml", c.toml);
    auto reply = import();
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, kCloudOnly) << c.settings;
    json doc = json::parse(slurp(config()));
    EXPECT_EQ(doc["claude"]["providers"].size(), 1u) << c.settings;
    EXPECT_EQ(doc["codex"]["providers"].size(), 1u) << c.toml;
  }
}

TEST_F(Ravoswitch, SecondImportReplacesEntriesAndBacksUpTheFirst) {
  home.write_file(".claude/settings.json", R"({"env":{"ANTHROPIC_BASE_URL":"https://open.bigmodel.cn/api/anthropic"}})");
  ASSERT_TRUE(import());
  const std::string first = slurp(config());
  ASSERT_TRUE(import());
  EXPECT_EQ(slurp(backup()), first);
  EXPECT_EQ(slurp(config()), first) << "same entries, same places";
  json doc = json::parse(first);
  // The cloud's entry and the user's own, still two after importing twice, because entries are
  // stored under fixed ids.
  EXPECT_EQ(doc["claude"]["providers"].size(), 2u);
}

TEST_F(Ravoswitch, RefusesAFileItCannotReadAsAnObject) {
  // An empty file counts as broken JSON, not as a missing file, so it is refused and not filled
  // in.
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"[1, 2]", "ravo-switch 配置格式异常（顶层不是对象）"},
      {"{\"claude\": ", "ravo-switch 配置不是合法 JSON，未改动。请先在 ravo-switch 里正常保存一次再导入。"},
      {"", "ravo-switch 配置不是合法 JSON，未改动。请先在 ravo-switch 里正常保存一次再导入。"},
  };
  for (const auto& c : cases) {
    home.write_file(".cc-switch/config.json", c.content);
    auto reply = import();
    ASSERT_FALSE(reply) << c.content;
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(slurp(config()), c.content);
    EXPECT_FALSE(fs::exists(backup()));
  }
  fs::remove(config());
  // A folder at the file's path exists but can't be read as a file. Only the start of the message
  // is compared, since the rest depends on the system.
  fs::create_directory(config());
  auto reply = import();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("读 ravo-switch 配置失败: ")) << reply.error();
}

TEST_F(Ravoswitch, NoDeviceKeyNoChange) {
  // std::unexpect is needed because value and error are both strings: a plain string would be
  // taken as a key.
  auto reply = import_to_ravoswitch([] { return std::expected<std::string, std::string>(std::unexpect, "读取机器标识失败"); });
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "读取机器标识失败");
  // Not even the folder may appear, so the key has to be fetched before anything is created.
  EXPECT_FALSE(fs::exists(home.root() / ".cc-switch"));
}

TEST_F(Ravoswitch, CommandsThroughTheDispatcher) {
  wire_ravoswitch();
  testkit::FakePage page;
  auto call = [&](const std::string& name) { return page.call(name, json::object(), 30s); };

  PageReply url = call("get_ravoswitch_download_url");
  ASSERT_TRUE(url.ok);
  EXPECT_EQ(url.value(), "https://zeplon.cn/download/ravo-switch-Setup.msi");
  PageReply install = call("install_ravoswitch");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.value(), "当前平台请到工具卡点「打开下载页」安装 ravo-switch");

  PageReply imported = call("import_to_ravoswitch");
  // The command uses this machine's real key, not kRavoKey. Where none can be read, the command
  // must fail with the same error and the test ends there.
  auto key = device_key();
  if (!key) {
    EXPECT_FALSE(imported.ok);
    EXPECT_EQ(imported.value(), key.error());
    return;
  }
  ASSERT_TRUE(imported.ok) << imported.value_text;
  EXPECT_EQ(imported.value(), kCloudOnly);
  EXPECT_EQ(json::parse(slurp(config()))["codex"]["providers"]["kavio-zeplon-codex"]["settingsConfig"]["auth"],
            (json{{"OPENAI_API_KEY", *key}}));
}

}  // namespace
}  // namespace kavio
