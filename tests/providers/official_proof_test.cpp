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
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/apps.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/user_providers.hpp"
#include "providers/writers/claude_codex.hpp"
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

}  // namespace
}  // namespace kavio::official_proof
