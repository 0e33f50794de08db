// The ways back ("official") take an entry for this system's own only where
// it can prove it wrote that exact value there (the proof beside the file),
// never by its shape: what the user set up by hand stays, byte for byte, and
// the reply names what was left and why. A switch rolled back leaves the
// companions beside each file as they were. A way back that meets a folder
// (or a device) where the tool's file belongs changes nothing, leaves no
// note, keeps the record open and says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/apps.hpp"
#include "providers/clawx_apply.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/python_reads.hpp"
#include "providers/user_providers.hpp"
#include "providers/writers/claude_codex.hpp"
#include "providers/writers/hermes.hpp"
#include "providers/writers/json_settings.hpp"
#include "providers/writers/openclaw.hpp"
#include "providers/writers/toml_text.hpp"
#include "providers/writers/tools.hpp"
#include "testkit/temp_home.hpp"

namespace kavio::official_proof {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::slurp;

ProviderPreset relay_provider() {
  return {.id = "my-relay",
          .name = "My relay",
          .openai_base = "https://saved.example.org/v1",
          .anthropic_base = "https://saved.example.org/anthropic",
          .model = "saved-model",
          .small_model = "saved-small",
          .api_key = "sk-saved-relay-key-7781"};
}

const std::string kClaude = ".claude/settings.json";
const std::string kHermesAuth = ".hermes/auth.json";
const std::string kDone = "已还原官方配置";
const std::string kHermesDone = "已移除 Hermes 的zeplon云配置";

// What the user had before the first switch, and what they set up by hand
// later: their own relay, in the very shape the switch writes (an address,
// a token, the time-out "600000").
const std::string kUsersFile = "{\n  \"env\": {\n    \"MY_VAR\": \"1\"\n  },\n  \"theme\": \"dark\"\n}\n";
const std::string kRelayBeside =
    "{\n  \"env\": {\n    \"MY_VAR\": \"1\",\n    \"ANTHROPIC_BASE_URL\": \"https://relay.mine.example/anthropic\",\n"
    "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-my-own-relay-token-0001\",\n    \"API_TIMEOUT_MS\": \"600000\"\n  },\n"
    "  \"theme\": \"dark\"\n}\n";
const std::string kRelayAlone =
    "{\"env\": {\"ANTHROPIC_BASE_URL\": \"https://relay.mine.example/anthropic\", \"ANTHROPIC_AUTH_TOKEN\": "
    "\"sk-my-own-relay-token-0001\", \"API_TIMEOUT_MS\": \"600000\"}}\n";
const std::string kLeftNote =
    " · Claude Code 的 settings.json 里的 env.ANTHROPIC_BASE_URL、env.ANTHROPIC_AUTH_TOKEN、env.API_TIMEOUT_MS "
    "留着没动：Kavio 无法证明是它写的";

// Hermes's credentials: the user's own (A), the one added since the switch (B).
const json kCredentialA = json::parse(
    R"({"id": "mine", "label": "my key", "auth_type": "api_key", "access_token": "sk-mine-0001", "request_count": 3})");
const json kCredentialB = json::parse(
    R"({"id": "added", "label": "added later", "auth_type": "api_key", "access_token": "sk-added-0002"})");
const std::string kUsersAuth =
    "{\n  \"version\": 1,\n  \"providers\": {},\n  \"credential_pool\": {\n    \"custom\": [" + kCredentialA.dump() +
    "]\n  }\n}\n";

class OfficialProof : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.write_program("qwen", "echo 1.0.0");
    set_process_probe([](const std::string&) { return std::optional<bool>(false); });
  }
  void TearDown() override {
    set_process_probe({});
    set_after_replace_hook({});
  }

  fs::path at(const std::string& rel) const { return home.root() / rel; }
  void fresh() const {
    for (const char* d : {".kavio", ".claude", ".qwen", ".hermes"}) fs::remove_all(home.root() / d);
  }
  void switch_to(const ProviderPreset& p, const std::vector<std::string>& targets) const {
    ASSERT_TRUE(save_provider(p));
    auto r = apply_provider_to_tools(p.id, p.api_key, std::nullopt, targets);
    ASSERT_TRUE(r) << r.error();
  }
  // The reply of "official" for `target`, or its error.
  static std::string official(const std::string& target) {
    auto r = apply_provider_to_tools("official", "-", std::nullopt, {target});
    return r ? apply_result_json(*r)[target].get<std::string>() : r.error();
  }
  // The companions this system keeps beside `rel` now.
  std::vector<std::string> companions(const std::string& rel) const {
    std::vector<std::string> out;
    const fs::path file = at(rel);
    if (!fs::is_directory(file.parent_path())) return out;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (is_companion_name(file, e.path().filename().string())) out.push_back(e.path().filename().string());
    }
    return out;
  }
  json credentials() const { return json::parse(slurp(at(kHermesAuth)))["credential_pool"]["custom"]; }
  // Hermes as it runs: its count of requests of Kavio's credential goes up,
  // and a credential is added; the whole file rewritten.
  void hermes_uses_its_pool(bool count) const {
    json doc = json::parse(slurp(at(kHermesAuth)));
    json& list = doc["credential_pool"]["custom"];
    ASSERT_TRUE(list.is_array() && !list.empty()) << doc.dump();
    if (count) list[0]["request_count"] = 5;
    list.push_back(kCredentialB);
    home.write_file(kHermesAuth, doc.dump(2));
  }
};

struct WayBack {
  const char* what;
  std::string target;
  std::function<void()> prepare;  // the state "official" meets
  std::string reply;                            // "official"'s reply (or error) there
  std::function<void()> expect;   // the user's values after it
  // The reply when a switch comes first (a new record from that state), then
  // "official"; "" where that is not asked.
  std::string after_switch;
};

TEST_F(OfficialProof, TheWaysBackKeepWhatTheyCannotProveIsTheirs) {
  const fs::path claude = at(kClaude);
  auto file_is = [this](const std::string& rel, std::string text) {
    return [this, rel, text] { EXPECT_EQ(slurp(at(rel)), text); };
  };
  auto lose_kavio = [&] { fs::remove_all(at(".kavio")); };
  const std::string folder_error = "写 settings.json 失败: " + claude.string() +
                                   " 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再还原";
  // Hermes's auth.json holding `before`, switched; Hermes then uses its pool
  // (`count`: Kavio's credential's count of requests goes up) and a
  // credential is added; the records kept or `lost`.
  auto hermes = [&](const char* what, std::string before, bool count, bool lost, json want) {
    return WayBack{what, "hermes",
                   [=, this] {
                     home.write_file(kHermesAuth, before);
                     switch_to(relay_provider(), {"hermes"});
                     hermes_uses_its_pool(count);
                     if (lost) lose_kavio();
                   },
                   kHermesDone, [=, this] { EXPECT_EQ(credentials(), want); }};
  };
  const std::vector<WayBack> rows = {
      {"hand relay after lost records, env there before", "claude",
       [&] {
         home.write_file(kClaude, kUsersFile);
         switch_to(relay_provider(), {"claude"});
         lose_kavio();
         home.write_file(kClaude, kRelayBeside);
       },
       kDone + kLeftNote, file_is(kClaude, kRelayBeside), kDone},
      {"hand relay after lost records, no file before", "claude",
       [&] {
         switch_to(relay_provider(), {"claude"});
         lose_kavio();
         home.write_file(kClaude, kRelayAlone);
       },
       kDone + kLeftNote, file_is(kClaude, kRelayAlone), kDone},
      {"hand relay after a rolled-back switch of Claude Code and Qwen Code", "claude",
       [&] {
         // Qwen's file turns into a folder once Claude Code's is written: its
         // write fails, and the switch is rolled back.
         set_after_replace_hook([this](const fs::path& file) {
           if (file == at(kClaude)) fs::create_directories(at(".qwen/settings.json"));
         });
         ASSERT_TRUE(save_provider(relay_provider()));
         auto r = apply_provider_to_tools(relay_provider().id, relay_provider().api_key, std::nullopt,
                                          {"claude", "qwen"});
         set_after_replace_hook({});
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error(), "写 Qwen settings.json 失败: " + at(".qwen/settings.json").string() +
                                  " 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再切换；已撤回本次对 "
                                  "Claude Code 的改动，没有工具被切换");
         EXPECT_FALSE(fs::exists(at(kClaude)));
         EXPECT_EQ(companions(kClaude), std::vector<std::string>()) << "the rollback took them away";
         fs::remove_all(at(".qwen"));
         home.write_file(kClaude, kRelayAlone);
       },
       kDone, file_is(kClaude, kRelayAlone), kDone},
      {"hand relay after a record closed without a note", "claude",
       [&] {
         home.write_file(kClaude, kUsersFile);
         switch_to(relay_provider(), {"claude"});
         ASSERT_EQ(official("claude"), kDone);
         // An older version's "official" left no note that it gave the file back.
         fs::remove(given_back_marker_path(at(kClaude)));
         home.write_file(kClaude, kRelayBeside);
       },
       kDone, file_is(kClaude, kRelayBeside), kDone},
      {"hand relay after a record closed without a note, then lost", "claude",
       [&] {
         home.write_file(kClaude, kUsersFile);
         switch_to(relay_provider(), {"claude"});
         ASSERT_EQ(official("claude"), kDone);
         fs::remove(given_back_marker_path(at(kClaude)));
         lose_kavio();
         home.write_file(kClaude, kRelayBeside);
       },
       kDone + kLeftNote, file_is(kClaude, kRelayBeside), kDone},
      {"hand relay after an official stopped right after giving the file back, then lost", "claude",
       [&] {
         home.write_file(kClaude, kUsersFile);
         switch_to(relay_provider(), {"claude"});
         // As a kill would stop it: the file given back, nothing after.
         set_config_commit_hook([&](std::size_t) { return slurp(claude) != kUsersFile; });
         (void)restore_claude_official();
         set_config_commit_hook({});
         ASSERT_EQ(slurp(claude), kUsersFile);
         EXPECT_FALSE(fs::exists(write_proof_path(claude))) << "the proof went before the file came back";
         lose_kavio();
         home.write_file(kClaude, kRelayBeside);
       },
       kDone, file_is(kClaude, kRelayBeside), kDone},
      hermes("Hermes: Kavio's credential used and one added, records intact", kUsersAuth, true, false,
             json::array({kCredentialA, kCredentialB})),
      hermes("Hermes: a credential added, records intact", kUsersAuth, false, false,
             json::array({kCredentialA, kCredentialB})),
      hermes("Hermes: Kavio's credential used and one added, records lost", kUsersAuth, true, true,
             json::array({kCredentialA, kCredentialB})),
      hermes("Hermes: Kavio's credential used, no list before, records lost", "{\"version\": 1, \"providers\": {}}\n",
             true, true, json::array({kCredentialB})),
      {"a folder at the file's path, with a record", "claude",
       [&] {
         home.write_file(kClaude, kUsersFile);
         switch_to(relay_provider(), {"claude"});
         fs::rename(at(kClaude), at(".claude/mine-aside"));
         fs::create_directories(at(kClaude));
       },
       folder_error,
       [&] {
         EXPECT_TRUE(fs::is_directory(at(kClaude)));
         EXPECT_FALSE(fs::exists(given_back_marker_path(at(kClaude))));
         EXPECT_TRUE(config_record_open(at(kClaude)));
         // The file back in place: the record gives the user's back.
         fs::remove(at(kClaude));
         fs::rename(at(".claude/mine-aside"), at(kClaude));
         EXPECT_EQ(official("claude"), kDone);
         EXPECT_EQ(slurp(at(kClaude)), kUsersFile);
       }},
      {"a folder at the file's path, without a record", "claude",
       [&] { fs::create_directories(at(kClaude)); }, folder_error,
       [&] {
         EXPECT_TRUE(fs::is_directory(at(kClaude)));
         EXPECT_EQ(companions(kClaude), std::vector<std::string>());
       }},
      {"a device at the file's path, records lost", "claude",
       [&] {
         home.write_file(kClaude, kUsersFile);
         switch_to(relay_provider(), {"claude"});
         lose_kavio();
         fs::remove(at(kClaude));
         fs::create_symlink("/dev/null", at(kClaude));
       },
       "写 settings.json 失败: " + claude.string() + " 不是普通文件：Kavio 没有动它，请把它移开后再还原",
       [&] {
         EXPECT_TRUE(fs::is_symlink(at(kClaude)));
         EXPECT_FALSE(fs::exists(given_back_marker_path(at(kClaude))));
       }},
  };
  for (const WayBack& row : rows) {
    SCOPED_TRACE(row.what);
    fresh();
    row.prepare();
    if (HasFatalFailure()) return;
    EXPECT_EQ(official(row.target), row.reply);
    row.expect();
    if (!row.after_switch.empty()) {
      SCOPED_TRACE("a switch first");
      fresh();
      row.prepare();
      if (HasFatalFailure()) return;
      switch_to(relay_provider(), {row.target});
      EXPECT_EQ(official(row.target), row.after_switch);
      row.expect();
    }
    if (HasFailure()) return;
  }
}

// Switches stopped after their record and proof but before the file, as a
// kill there would stop them, one after another: the file still holds the
// last write that landed, and the ways back, with the record and without
// it, know that write for this system's and give the user's file back.
TEST_F(OfficialProof, SwitchesStoppedBeforeTheFileLeaveTheLandedWriteKnown) {
  for (const bool records_lost : {false, true}) {
    SCOPED_TRACE(records_lost ? "records lost" : "records kept");
    fresh();
    home.write_file(kClaude, kUsersFile);
    ASSERT_TRUE(write_claude_settings(relay_provider(), "sk-landed-0001", std::nullopt));
    const std::string landed = slurp(at(kClaude));
    for (int n = 0; n < 3; ++n) {
      set_config_commit_hook([](std::size_t done) { return done < 2; });  // the record, the proof, not the file
      auto stopped = write_claude_settings(relay_provider(), "sk-never-landed-" + std::to_string(n), std::nullopt);
      set_config_commit_hook({});
      ASSERT_FALSE(stopped);
      ASSERT_EQ(slurp(at(kClaude)), landed);
    }
    if (records_lost) fs::remove_all(at(".kavio"));
    EXPECT_EQ(official("claude"), kDone);
    EXPECT_EQ(slurp(at(kClaude)), kUsersFile);
  }
}


// ---------------------------------------------------------------------------
// Every tool's way back without this system's records (~/.kavio removed), one
// row per tool and per case: it starts from the user's newest copy of each
// file, takes away only what the proof beside the file says this system
// wrote, keeps the rest (and names it), edits the user's file in place, and
// knows Hermes's credential whatever id Hermes gave it. Each row asserts the
// files byte for byte (or, where a value of the user's stays among this
// system's, the documents as the tools' own readers read them) and the reply.

ProviderPreset relay(int n) {
  const std::string id = "relay-" + std::to_string(n);
  return {.id = id,
          .name = "Relay " + std::to_string(n),
          .openai_base = "https://" + id + ".example.org/v1",
          .anthropic_base = "https://" + id + ".example.org/anthropic",
          .model = "model-" + std::to_string(n),
          .small_model = "small-" + std::to_string(n),
          .codex_wire_api = "responses",
          .api_key = "sk-relay-key-000" + std::to_string(n)};
}

struct UserFile {
  std::string rel;
  std::string text;
  Reader reader;
};

// A value of the user's typed where the switch writes: in `rel`, at `at`,
// `value` in the file's syntax; `place` is the value of the switch's that
// holds it, which the reply names.
struct HandValue {
  std::string rel;
  SettingsPath at;
  std::string value;
  SettingsPath place;
};

struct ToolRow {
  std::string tool;  // as the reply names it
  std::string target;
  bool managed = false;  // ClawX, through its managed apply
  std::vector<UserFile> files;  // the first is the one the row is about
  std::string done;
  std::string file_in_reply;  // "Claude Code 的 settings.json", "openclaw.json"
  // The user's own edit, not where the switch writes: `from` becomes `to` in the first file.
  std::string from, to;
  HandValue hand;
  // The reply when the user types the first switch's values back by hand
  // after a second switch, the records lost: kept, and named (as left, where
  // they hold this system's own entry ids).
  std::string stale_reply;
  // What the user sets up in their file, given back, before the next switch
  // (at places the switch writes); nothing: the hand value.
  std::vector<std::pair<SettingsPath, std::string>> newest;
};

const std::string kOpenclawJson = ".openclaw/openclaw.json";
const std::string kClawxFile = "ClawX/clawx-providers.json";
const std::string kOpenclawUsers =
    "{\n  // my gateway\n  \"gateway\": {\"port\": 18789},\n  \"agents\": {\"defaults\": {\"model\": \"mine/mm\"}}\n}\n";
const std::string kClawxUsers =
    "{\n  \"schemaVersion\": 2,\n  \"providerAccounts\": {\n"
    "    \"mine\": {\"id\": \"mine\", \"label\": \"Mine\", \"isDefault\": true, \"createdAt\": \"t0\", \"updatedAt\": \"t0\"},\n"
    "    \"other\": {\"id\": \"other\", \"label\": \"Other\", \"isDefault\": false, \"createdAt\": \"t0\", \"updatedAt\": \"t0\"}\n"
    "  },\n  \"defaultProvider\": \"mine\",\n  \"defaultProviderAccountId\": \"mine\"\n}\n";
const std::string kUnproven = " 留着没动：Kavio 无法证明是它写的";

// What "official" answers where the user's hand values hold this system's
// own entry ids: kept, and named as left.
std::string left(const std::string& what) {
  return "官方配置没能完全还原：" + what + "。请手动删掉这些条目，或把这条提示反馈给我们";
}

std::vector<ToolRow> tool_rows() {
  const std::string hermes_done = "已移除 Hermes 的zeplon云配置";
  const std::string clawx_done = "已移除 ClawX 的zeplon云配置";
  const std::string kClawxLeft = left("ClawX 还留着 clawx-providers.json 里的 kavio-zeplon、openclaw.json 里的 custom-kaviozep");
  return {
      {"Claude Code", "claude", false,
       {{".claude/settings.json", "{\n  \"env\": {\n    \"MY_VAR\": \"1\"\n  },\n  \"theme\": \"dark\"\n}\n", Reader::Json}},
       kDone, "Claude Code 的 settings.json", "\"theme\": \"dark\"", "\"theme\": \"light\"",
       {".claude/settings.json", settings_path({"env", "ANTHROPIC_MODEL"}), "\"my-own-model\"",
        settings_path({"env", "ANTHROPIC_MODEL"})},
       kDone + " · Claude Code 的 settings.json 里的 env.ANTHROPIC_BASE_URL、env.ANTHROPIC_AUTH_TOKEN、env.ANTHROPIC_MODEL、"
               "env.ANTHROPIC_SMALL_FAST_MODEL、env.API_TIMEOUT_MS" + kUnproven,
       // Their own relay, its key saved in Kavio as well.
       {{settings_path({"env", "ANTHROPIC_BASE_URL"}), "\"https://relay.mine.example/anthropic\""},
        {settings_path({"env", "ANTHROPIC_AUTH_TOKEN"}), "\"sk-relay-key-0001\""}}},
      {"Codex", "codex", false,
       {{".codex/config.toml",
         "model = \"o3\"\napproval_policy = \"never\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n", Reader::Toml}},
       kDone, "Codex 的 config.toml", "approval_policy = \"never\"", "approval_policy = \"on-request\"",
       {".codex/config.toml", settings_path({"model"}), "\"o4-mine\"", settings_path({"model"})},
       kDone + " · Codex 的 config.toml 里的 model、model_provider、disable_response_storage" + kUnproven},
      {"OpenClaw", "clawx", false,
       {{kOpenclawJson, kOpenclawUsers, Reader::Jsonc}, {kClawxFile, kClawxUsers, Reader::Json}},
       clawx_done, "openclaw.json", "\"port\": 18789", "\"port\": 18790",
       {kOpenclawJson, settings_path({"agents", "defaults", "model", "primary"}), "\"mine/by-hand\"",
        settings_path({"agents", "defaults", "model"})},
       kClawxLeft},
      {"ClawX", "clawx", true,
       {{kClawxFile, kClawxUsers, Reader::Json}, {kOpenclawJson, kOpenclawUsers, Reader::Jsonc}},
       clawx_done, "clawx-providers.json", "\"label\": \"Other\"", "\"label\": \"Other (renamed)\"",
       {kClawxFile, settings_path({"defaultProvider"}), "\"other\"", settings_path({"defaultProvider"})},
       kClawxLeft},
      {"Hermes", "hermes", false,
       {{".hermes/config.yaml", "model:\n  default: my-model\n  provider: openrouter\ntoolsets:\n  - all\n", Reader::Yaml},
        {".hermes/.env", "OPENAI_API_KEY=sk-users-own-key-1234\nOTHER=1\n", Reader::Dotenv},
        {".hermes/auth.json", kUsersAuth, Reader::Json}},
       hermes_done, "Hermes 的 config.yaml", "  - all", "  - web",
       {".hermes/config.yaml", settings_path({"model", "default"}), "my-hand-model", settings_path({"model", "default"})},
       hermes_done + " · Hermes 的 config.yaml 里的 model.active_profile、model.provider、model.base_url、model.default、"
                     "model.api_key、model.auth_mode、model.auth_header、model.auth_scheme" + kUnproven +
           "；Hermes 的 .env 里的 OPENAI_API_KEY、OPENAI_BASE_URL" + kUnproven + "；Hermes 的 auth.json 里的 credential_pool.custom" +
           kUnproven},
      {"Qwen Code", "qwen", false,
       {{".qwen/settings.json",
         "{\n  // mine\n  \"model\": {\"name\": \"qwen3-coder-plus\"},\n  \"theme\": \"Dracula\"\n}\n", Reader::Jsonc}},
       "已移除 Qwen Code 的zeplon云配置", "Qwen Code 的 settings.json", "\"Dracula\"", "\"GitHub\"",
       {".qwen/settings.json", settings_path({"model", "name"}), "\"my-qwen-model\"", settings_path({"model", "name"})},
       left("Qwen Code 还留着 settings.json 里的 KAVIO_ZEPLON_API_KEY")},
      {"Crush", "crush", false,
       {{".config/crush/crush.json",
         "{\n\t\"options\": {\"debug\": true},\n\t\"models\": {\"large\": {\"model\": \"m\", \"provider\": \"mine\"}}\n}\n",
         Reader::Json}},
       "已移除 Crush 的zeplon云配置", "Crush 的 crush.json", "\"debug\": true", "\"debug\": false",
       {".config/crush/crush.json", settings_path({"models", "large"}), R"({"model": "my-large", "provider": "mine"})",
        settings_path({"models", "large"})},
       left("Crush 还留着 crush.json 里的 kavio-zeplon")},
      {"OpenCode", "opencode", false,
       {{".config/opencode/opencode.json", "{\n  \"model\": \"anthropic/claude\",\n  \"theme\": \"tokyonight\",\n}\n",
         Reader::Jsonc}},
       "已移除 OpenCode 的zeplon云配置", "OpenCode 的 opencode.json", "\"tokyonight\"", "\"nord\"",
       {".config/opencode/opencode.json", settings_path({"model"}), "\"anthropic/claude-by-hand\"",
        settings_path({"model"})},
       left("OpenCode 还留着 opencode.json 里的 kavio-zeplon")},
      {"pi", "pi", false,
       {{".pi/agent/settings.json", "{\n  \"defaultProvider\": \"openai\",\n  \"defaultModel\": \"gpt-5\",\n  \"theme\": \"light\"\n}\n",
         Reader::Json},
        {".pi/agent/models.json", "{\n  \"providers\": {\n    \"mine\": {\"baseUrl\": \"https://m.example/v1\"}\n  }\n}\n",
         Reader::Jsonc}},
       "已移除 pi 的zeplon云配置", "pi 的 settings.json", "\"theme\": \"light\"", "\"theme\": \"dark\"",
       {".pi/agent/settings.json", settings_path({"defaultModel"}), "\"my-pi-model\"", settings_path({"defaultModel"})},
       left("pi 还留着 models.json 里的 kavio-zeplon、settings.json 里的 kavio-zeplon")},
  };
}

// The file's text with `value` set at `at`, as the user's editor would leave it.
std::string with_value(const std::string& text, Reader reader, const SettingsPath& at, const std::string& value) {
  std::unique_ptr<SettingsText> doc;
  if (reader == Reader::Toml) {
    doc = std::make_unique<TomlSettingsText>(TomlSettingsText::read(text).value());
  } else if (reader == Reader::Yaml) {
    doc = std::make_unique<YamlBlockText>(YamlBlockText::read(text).value());
  } else {
    doc = std::make_unique<JsonSettingsText>(JsonSettingsText::read(text, JsonDialect{true, true, true, "test"}).value());
  }
  EXPECT_TRUE(doc->set(at, value));
  return doc->text().value();
}

// The value at `place` of a file's text.
std::optional<std::string> value_in(const std::string& text, Reader reader, const SettingsPath& place) {
  if (reader == Reader::Toml) return TomlSettingsText::read(text).value().get(place);
  if (reader == Reader::Yaml) return YamlBlockText::read(text).value().get(place);
  return JsonSettingsText::read(text, JsonDialect{true, true, true, "test"}).value().get(place);
}

class EveryToolsWayBack : public OfficialProof {
 protected:
  void SetUp() override {
    OfficialProof::SetUp();
    for (const char* tool : {"pi", "crush", "opencode"}) home.write_program(tool, "echo 1.0.0");
    for (int n : {1, 2}) ASSERT_TRUE(save_provider(relay(n)));
  }

  void put(const ToolRow& row) const {
    for (const char* d : {".kavio", ".claude", ".codex", ".qwen", ".pi", ".config", ".hermes", "ClawX", ".openclaw"}) {
      fs::remove_all(home.root() / d);
    }
    for (int n : {1, 2}) ASSERT_TRUE(save_provider(relay(n)));
    for (const auto& f : row.files) home.write_file(f.rel, f.text);
  }
  // The row's tool switched to `p` (`p` "official": given back), and the reply.
  std::string apply(const ToolRow& row, const ProviderPreset& p) const {
    if (row.managed) {
      auto r = clawx_apply_managed(json{{"provider_id", p.id}, {"api_key", p.api_key.empty() ? "-" : p.api_key}},
                                   [](const std::string&) {}, [] { return std::expected<std::string, std::string>("-"); });
      return r ? (*r)["applied"]["clawx"].get<std::string>() : r.error();
    }
    auto r = apply_provider_to_tools(p.id, p.api_key.empty() ? "-" : p.api_key, std::nullopt, {row.target});
    return r ? apply_result_json(*r)[row.target].get<std::string>() : r.error();
  }
  static ProviderPreset official_preset() { return {.id = "official"}; }
  std::string official_of(const ToolRow& row) const { return apply(row, official_preset()); }
  void switched(const ToolRow& row, int n) const {
    const std::string reply = apply(row, relay(n));
    EXPECT_TRUE(reply.starts_with("已")) << reply;
  }
  void lose_records() const { fs::remove_all(at(".kavio")); }
  std::map<std::string, std::string> files_of(const ToolRow& row) const {
    std::map<std::string, std::string> out;
    for (const auto& f : row.files) out[f.rel] = fs::exists(at(f.rel)) ? slurp(at(f.rel)) : "<none>";
    return out;
  }
  std::map<std::string, std::string> users_files(const ToolRow& row) const {
    std::map<std::string, std::string> out;
    for (const auto& f : row.files) out[f.rel] = f.text;
    return out;
  }
  void edit(const std::string& rel, const std::string& from, const std::string& to) const {
    std::string text = slurp(at(rel));
    const auto where = text.find(from);
    ASSERT_NE(where, std::string::npos) << rel << ": " << from << "\n" << text;
    text.replace(where, from.size(), to);
    home.write_file(rel, text);
  }
  // No proof of this system's writes beside any of the row's files.
  void expect_no_proof(const ToolRow& row) const {
    for (const auto& f : row.files) EXPECT_FALSE(fs::exists(write_proof_path(at(f.rel)))) << f.rel;
  }
};

// (1) The user's newest copy: switched, given back (records kept), then set
// up by hand where the switch writes (Codex's model, Claude Code's own relay)
// and switched again; with ~/.kavio gone, "official" gives back the file as
// the user set it up, byte for byte, not the one from before the first
// switch.
TEST_F(EveryToolsWayBack, TheUsersNewestCopyComesBack) {
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(row.tool);
    [&] {
      put(row);
      switched(row, 1);
      ASSERT_EQ(official_of(row), row.done);
      ASSERT_EQ(files_of(row), users_files(row));
      std::string text = slurp(at(row.files[0].rel));
      auto newest = row.newest;
      if (newest.empty()) newest = {{row.hand.at, row.hand.value}};
      for (const auto& [place, value] : newest) text = with_value(text, row.files[0].reader, place, value);
      home.write_file(row.files[0].rel, text);
      const auto edited = files_of(row);
      switched(row, 2);
      lose_records();
      EXPECT_EQ(official_of(row), row.done);
      EXPECT_EQ(files_of(row), edited);
      expect_no_proof(row);
    }();
  }
}

// (2) A value of the user's set by hand where the switch wrote, the records
// then lost: it stays (the proof does not say this system wrote it), the
// reply names it, and everything else of this system's goes, the user's
// files as they were around it (as the tools read them).
TEST_F(EveryToolsWayBack, AHandValueWhereTheSwitchWroteStaysAndIsNamed) {
  std::vector<fs::path> read;
  std::vector<std::string> what;
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(row.tool);
    [&] {
      put(row);
      switched(row, 1);
      const HandValue& hand = row.hand;
      const Reader reader = row.files[0].reader;
      home.write_file(hand.rel, with_value(slurp(at(hand.rel)), reader, hand.at, hand.value));
      const auto kept = value_in(slurp(at(hand.rel)), reader, hand.place);
      ASSERT_TRUE(kept);
      lose_records();
      EXPECT_EQ(official_of(row), row.done + " · " + row.file_in_reply + " 里的 " + describe_settings_path(hand.place) + kUnproven);
      // The user's file with the hand value in its place, read by the tool's reader.
      const fs::path want = home.write_file("want/" + row.target + "/" + at(hand.rel).filename().string(),
                                            with_value(row.files[0].text, reader, hand.place, *kept));
      read.push_back(std::string(reader_name(reader)) + ":" + want.string());
      const fs::path got = home.write_file("got/" + row.target + "/" + at(hand.rel).filename().string(), slurp(at(hand.rel)));
      read.push_back(std::string(reader_name(reader)) + ":" + got.string());
      what.push_back(row.tool);
      // The tool's other files come back byte for byte.
      for (std::size_t n = 1; n < row.files.size(); ++n) EXPECT_EQ(slurp(at(row.files[n].rel)), row.files[n].text);
      EXPECT_EQ(slurp(at(hand.rel)).find(relay(1).api_key), std::string::npos) << slurp(at(hand.rel));
      expect_no_proof(row);
    }();
  }
  const auto docs = python_json_lines(kPythonReads, read);
  for (std::size_t i = 0; i + 1 < docs.size(); i += 2) {
    EXPECT_EQ(docs[i + 1], docs[i]) << what[i / 2];
    EXPECT_FALSE(docs[i].contains("unreadable")) << what[i / 2];
  }
}

// (3) A write this system replaced stays in no proof: switched to the first
// relay, then to the second, the records lost; the user puts the first
// relay's values back by hand (their own relay, saved in Kavio). "Official"
// keeps them byte for byte and says so; where they hold this system's own
// entry ids, it says those are left.
TEST_F(EveryToolsWayBack, AReplacedWriteProvesNothing) {
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(row.tool);
    [&] {
      put(row);
      switched(row, 1);
      const auto first = files_of(row);
      switched(row, 2);
      lose_records();
      for (const auto& [rel, text] : first) home.write_file(rel, text);
      const std::string reply = official_of(row);
      EXPECT_EQ(reply, row.stale_reply);
      EXPECT_EQ(files_of(row), first);
    }();
  }
}

// (3) An "official" stopped right after it gave the file back, as a kill
// there would stop it: the proof went before the file did, and a mark says
// the file is the user's. With ~/.kavio then gone, the next "official" gives
// the user's files back, and no proof is left beside any of them.
TEST_F(EveryToolsWayBack, AnOfficialStoppedAfterGivingBackLeavesNoProof) {
  const std::map<std::string, std::function<std::expected<std::string, std::string>()>> restores = {
      {"claude", restore_claude_official}, {"codex", restore_codex_official},
      {"clawx", restore_clawx_official},   {"hermes", restore_hermes_official},
      {"qwen", restore_qwen_official},     {"crush", restore_crush_official},
      {"opencode", restore_opencode_official}, {"pi", restore_pi_official}};
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(row.tool);
    [&] {
      put(row);
      switched(row, 1);
      const fs::path main = at(row.files[0].rel);
      set_config_commit_hook([&](std::size_t) { return slurp(main) != row.files[0].text; });
      (void)restores.at(row.target)();
      set_config_commit_hook({});
      EXPECT_EQ(slurp(main), row.files[0].text);
      EXPECT_FALSE(fs::exists(write_proof_path(main)));
      EXPECT_TRUE(given_back_since_switch(main));
      lose_records();
      EXPECT_EQ(official_of(row), row.done);
      EXPECT_EQ(files_of(row), users_files(row));
      expect_no_proof(row);
    }();
  }
}

// (4) The bytes kept: the user edits their own settings while switched, the
// records are lost, and "official" edits the file in place: its layout (tabs,
// members on one line, comments), its order and its final line feed stay, and
// the file is the user's with their edit, byte for byte.
TEST_F(EveryToolsWayBack, TheUsersBytesAreKeptAroundTheirEdit) {
  for (const ToolRow& row : tool_rows()) {
    SCOPED_TRACE(row.tool);
    [&] {
      put(row);
      switched(row, 1);
      edit(row.files[0].rel, row.from, row.to);
      lose_records();
      EXPECT_EQ(official_of(row), row.done);
      auto want = users_files(row);
      std::string& main = want[row.files[0].rel];
      main.replace(main.find(row.from), row.from.size(), row.to);
      EXPECT_EQ(files_of(row), want);
    }();
  }
}

// (5) Hermes gives this system's credential an id of its own (and counts its
// requests); with the records lost, the credential is still known as this
// system's by its label and token: the key goes, and the user's own
// credentials come back, with the one Hermes added since.
TEST_F(EveryToolsWayBack, HermessCredentialIsKnownWhateverIdHermesGaveIt) {
  for (const bool added : {false, true}) {
    SCOPED_TRACE(added ? "a credential added since" : "nothing added");
    const ToolRow row = tool_rows()[4];
    ASSERT_EQ(row.target, "hermes");
    put(row);
    switched(row, 1);
    json doc = json::parse(slurp(at(kHermesAuth)));
    json& list = doc["credential_pool"]["custom"];
    ASSERT_EQ(list.size(), 1u) << doc.dump();
    list[0]["id"] = "d41d8cd9";
    list[0]["request_count"] = 7;
    if (added) list.push_back(kCredentialB);
    home.write_file(kHermesAuth, doc.dump(2));
    lose_records();
    EXPECT_EQ(official_of(row), row.done);
    const std::string auth = slurp(at(kHermesAuth));
    EXPECT_EQ(auth.find(relay(1).api_key), std::string::npos) << auth;
    EXPECT_EQ(credentials(), added ? json::array({kCredentialA, kCredentialB}) : json::array({kCredentialA}));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kavio::official_proof
