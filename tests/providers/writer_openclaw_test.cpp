/*
 * Checks switching ClawX and OpenClaw to a provider and taking that back, on files in a temporary
 * home with a fixed clock and a stubbed process probe. write_clawx_config writes ClawX's account
 * file and then both OpenClaw folders, the user's and this system's own; write_openclaw_config
 * handles one such folder with its agents' files. restore_clawx_official undoes the switch in the
 * user's files. The folder .kavio carries a record from one call to the next, so tests that run
 * several cases in one home remove it where a case must start without history.
 */
#include "providers/writers/openclaw.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "platform/apps.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "providers/config_write.hpp"
#include "providers/presets.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HomeTest;
using testkit::slurp;

constexpr std::int64_t kNowMs = 1767225600123;  // 2026-01-01T00:00:00.123Z

fs::path openclaw_fixture(const std::string& name) {
  return fs::path(KAVIO_SOURCE_DIR) / "tests" / "providers" / "fixtures" / "openclaw" / name;
}

// Fixture text with the maker's cloud address filled in.
std::string fixture_text(const std::string& name) {
  // The fixtures cannot hold the address themselves, since the writer finds legacy accounts by
  // comparing it with maker_cloud_api(). The 7 below is the length of "{CLOUD}". Each search
  // starts again from the front, so the loop ends only because the address does not contain the
  // placeholder.
  std::string text = slurp(openclaw_fixture(name));
  for (auto at = text.find("{CLOUD}"); at != std::string::npos; at = text.find("{CLOUD}"))
    text.replace(at, 7, maker_cloud_api());
  return text;
}

// Only the OpenAI base is set, the one ClawX needs; RefusesBeforeTouchingAnything clears it to get
// the refusal.
ProviderPreset openclaw_preset() {
  ProviderPreset p;
  p.id = "custom-example";
  p.name = "Example";
  p.openai_base = "https://api.example-llm.com/v1";
  p.model = "example-pro";
  return p;
}

// Records a failure and returns a null document when the file does not parse, so the caller goes
// on to its own checks. An ASSERT is not possible here, as it can only be used in functions that
// return nothing.
json read_strict(const fs::path& p) {
  auto doc = parse_json_strict(slurp(p));
  EXPECT_TRUE(doc) << p << ": " << (doc ? "" : doc.error());
  return doc ? *doc : json();
}

// Finds files whose names end in something a test cannot know beforehand. Directory order is
// unspecified, so callers check that there is exactly one match before they use the first.
std::vector<std::string> entries_named_from(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// The clock and the probe are set through free functions and outlive a single test, so both are
// put back in TearDown. A test chooses what the probe answers through clawx_running and sees in
// probed which names were asked for.
class OpenclawWriter : public HomeTest {
 protected:
  void SetUp() override {
    set_wall_clock([] { return kNowMs; });
    // The probe holds a pointer to this fixture, so it must not stay installed after the fixture
    // is destroyed.
    set_process_probe([this](const std::string& name) {
      probed.push_back(name);
      return clawx_running;
    });
  }
  void TearDown() override {
    set_wall_clock({});
    set_process_probe({});
  }

  // Three answers are possible: true, false, and empty for "cannot be told". The default, not
  // running, lets the writer delete the agent databases.
  std::optional<bool> clawx_running = false;
  std::vector<std::string> probed;

  // In a test home ClawX's folder lies directly under the root, not under Library/Application
  // Support; ClawxPath at the end checks both places.
  fs::path clawx_file() const { return home.root() / "ClawX" / "clawx-providers.json"; }
  fs::path openclaw_dir() const { return home.root() / ".openclaw"; }
  // This folder lies inside .kavio, so a test that removes .kavio to drop the record removes this
  // OpenClaw home as well.
  fs::path own_openclaw_dir() const { return home.root() / ".kavio" / "openclaw"; }
  fs::path agent_dir(const fs::path& state, const std::string& agent) const {
    return state / "agents" / agent / "agent";
  }

  // Lays out a home in use: ClawX's file, openclaw.json, an agent "main" with its files and
  // database, and an agent "work" whose folder is empty. The database files hold only placeholder
  // text, since the tests look at nothing but whether they exist.
  void install_fixtures() const {
    home.write_file("ClawX/clawx-providers.json", fixture_text("clawx-providers.json"));
    home.write_file(".openclaw/openclaw.json", fixture_text("openclaw.json"));
    // Without an overwrite option the copy fails on files that are already there, so a test that
    // calls this twice must remove .openclaw in between. The folder .openclaw must exist too,
    // which the write above sees to.
    fs::copy(openclaw_fixture("agents"), openclaw_dir() / "agents", fs::copy_options::recursive);
    fs::create_directories(agent_dir(openclaw_dir(), "work"));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      home.write_file(fs::path(".openclaw/agents/main/agent") / (std::string("openclaw-agent.sqlite") + suffix), "db");
    }
  }

  std::string db(const std::string& suffix = "") const {
    return (agent_dir(openclaw_dir(), "main") / ("openclaw-agent.sqlite" + suffix)).string();
  }
};

// Follows one switch through every file it writes. The two fixture files are compared as whole
// texts, so layout and member order count as well as values.
TEST_F(OpenclawWriter, WritesClawxAndBothOpenclawFolders) {
  install_fixtures();
  ASSERT_TRUE(write_clawx_config(openclaw_preset(), "sk-new", "example-pro"));

  // ClawX: legacy accounts (by name and by the cloud's address) gone, the
  // user's account kept but no longer default, the user's other keys intact.
  EXPECT_EQ(slurp(clawx_file()), fixture_text("clawx-providers.expected.json"));
  // The file held an older version's account on the cloud: this system's
  // entries, so it is no first backup, and its copy is marked as this
  // system's state (the record keeps the file for the way back).
  EXPECT_FALSE(fs::exists(home.root() / "ClawX" / "clawx-providers.json.kavio-bak"));
  // The name carries the time in whole seconds: 1767225600123 ms gives 1767225600. The mark
  // follows the number.
  EXPECT_EQ(slurp(home.root() / "ClawX" / ("clawx-providers.json.kavio-bak.1767225600" + std::string(kOwnStateMark))),
            fixture_text("clawx-providers.json"));

  EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), fixture_text("openclaw.expected.json"));
  // Unlike ClawX's file, this one counts as the user's own, so its copy gets the plain name of a
  // first backup.
  EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json.kavio-bak"), fixture_text("openclaw.json"));

  auto models = read_strict(agent_dir(openclaw_dir(), "main") / "models.json");
  EXPECT_FALSE(models["providers"].contains("zeplon"));
  // The user's own provider in the same file must keep its key.
  EXPECT_EQ(models["providers"]["openrouter"]["apiKey"], "sk-or");
  EXPECT_EQ(models["providers"]["custom-kaviozep"],
            json::parse(R"({"api": "openai-completions", "apiKey": "sk-new", "baseUrl": "https://api.example-llm.com/v1",
                           "models": [{"id": "example-pro", "name": "example-pro"}], "timeoutSeconds": 600})"));

  auto profiles = read_strict(agent_dir(openclaw_dir(), "main") / "auth-profiles.json");
  // The whole document is compared, so the user's profile, order and usage figures must be
  // unchanged and nothing beyond the new profile may appear.
  EXPECT_EQ(profiles, json::parse(R"({
    "version": 1,
    "profiles": {"openrouter:default": {"type": "api_key", "provider": "openrouter", "key": "sk-or"},
                 "custom-kaviozep:default": {"type": "api_key", "provider": "custom-kaviozep", "key": "sk-new"}},
    "order": {"openrouter": ["openrouter:default"], "custom-kaviozep": ["custom-kaviozep:default"]},
    "lastGood": {"openrouter": "openrouter:default", "custom-kaviozep": "custom-kaviozep:default"},
    "usageStats": {"openrouter:default": {"lastUsed": 1767225000000}}})"));

  // The empty agent folder got its files too; no ClawX runs, so the database went.
  EXPECT_TRUE(fs::exists(agent_dir(openclaw_dir(), "work") / "models.json"));
  EXPECT_TRUE(fs::exists(agent_dir(openclaw_dir(), "work") / "auth-profiles.json"));
  // SQLite keeps pending changes in the files beside a database, so they have to go together with
  // it; left behind, they could be taken as belonging to a new database of the same name.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(db(suffix))) << suffix;

  // The system's own OpenClaw home starts from nothing: one agent "main".
  auto own = read_strict(own_openclaw_dir() / "openclaw.json");
  // OpenClaw names a model as provider id, slash, model id, so the first part must equal the key
  // used under models.providers.
  EXPECT_EQ(own["agents"]["defaults"]["model"]["primary"], "custom-kaviozep/example-pro");
  EXPECT_EQ(own["agents"]["defaults"]["compaction"]["reserveTokensFloor"], 16384);
  EXPECT_FALSE(own.contains("commands"));  // text commands are switched on in ~/.openclaw only
  EXPECT_EQ(read_strict(agent_dir(own_openclaw_dir(), "main") / "auth-profiles.json")["profiles"]
                ["custom-kaviozep:default"]["key"],
            "sk-new");

  // Every file written holds the key: owner only.
  for (const auto& p : {clawx_file(), openclaw_dir() / "openclaw.json", own_openclaw_dir() / "openclaw.json",
                        agent_dir(openclaw_dir(), "main") / "models.json",
                        agent_dir(openclaw_dir(), "main") / "auth-profiles.json",
                        agent_dir(own_openclaw_dir(), "main") / "models.json"})
    EXPECT_EQ(testkit::file_mode(p), 0600u) << p;
}

TEST_F(OpenclawWriter, FreshClawxFile) {
  ASSERT_TRUE(write_clawx_config(openclaw_preset(), "k", "m"));
  auto text = slurp(clawx_file());
  std::vector<std::string> order;
  auto doc = read_strict(clawx_file());
  // json walks its members sorted by name, whatever their order in the file, so this list only
  // shows which members exist. The order in the file is checked by the text search below.
  for (const auto& [key, value] : doc.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"apiKeys", "defaultProvider", "defaultProviderAccountId",
                                             "providerAccounts", "providerSecrets", "schemaVersion"}));
  EXPECT_LT(text.find("\"apiKeys\""), text.find("\"schemaVersion\""));
  EXPECT_EQ(doc["providerAccounts"]["kavio-zeplon"]["createdAt"], "2026-01-01T00:00:00.123Z");
  // There was no file before the switch, so there is nothing to back up.
  EXPECT_FALSE(fs::exists(home.root() / "ClawX" / "clawx-providers.json.kavio-bak"));
}

TEST_F(OpenclawWriter, RefusesBeforeTouchingAnything) {
  auto p = openclaw_preset();
  // A key of blanks only counts as empty.
  auto r = write_clawx_config(p, " ", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "API Key 不能为空");

  p.openai_base = "";
  p.anthropic_base = "https://anthropic-only.example";
  r = write_clawx_config(p, "k", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Example 不支持 ClawX（缺 OpenAI 兼容端点）");

  // A line break, the DEL character, and a lone first byte of a two-byte UTF-8 character. The last
  // is not valid UTF-8, which the JSON library would refuse to write out.
  for (std::string key : {std::string("k\n\"x\": 1"), std::string("k\x7f"), std::string("\xC3")}) {
    r = write_clawx_config(openclaw_preset(), key, "m");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("已拒绝写入"), std::string::npos);
  }
  EXPECT_FALSE(write_clawx_config(openclaw_preset(), "k", "m\r\n"));
  // Neither folder may exist after all the refusals, so the checks have to come before the first
  // folder is made, not just before the first file is written.
  EXPECT_FALSE(fs::exists(home.root() / "ClawX"));
  EXPECT_FALSE(fs::exists(openclaw_dir()));
}

TEST_F(OpenclawWriter, JsonValuesAreEscaped) {
  auto p = openclaw_preset();
  p.name = "My \"quoted\" \\ provider }";
  // Pasted into the file unescaped, this would close the model's text and add a member
  // "isDefault": false. The check that isDefault is still true would catch that.
  const std::string model = "m\",\"isDefault\":false,\"x\":\"";
  ASSERT_TRUE(write_clawx_config(p, "k\"}", model));
  auto doc = read_strict(clawx_file());
  EXPECT_EQ(doc["providerAccounts"]["kavio-zeplon"]["label"], p.name);
  EXPECT_EQ(doc["providerAccounts"]["kavio-zeplon"]["model"], model);
  EXPECT_EQ(doc["providerAccounts"]["kavio-zeplon"]["isDefault"], true);
  EXPECT_EQ(doc["apiKeys"]["kavio-zeplon"], "k\"}");
  // The same name goes into OpenClaw's file behind the provider prefix and has to be escaped there
  // too.
  EXPECT_EQ(read_strict(openclaw_dir() / "openclaw.json")["agents"]["defaults"]["model"]["primary"],
            "custom-kaviozep/" + model);
}

TEST_F(OpenclawWriter, ClawxFileShapes) {
  // An apiKeys that is not an object stays; the call still succeeds.
  home.write_file("ClawX/clawx-providers.json", R"({"apiKeys": [1]})");
  ASSERT_TRUE(write_clawx_config(openclaw_preset(), "k", "m"));
  auto doc = read_strict(clawx_file());
  EXPECT_EQ(doc["apiKeys"], json::parse("[1]"));
  // Members that the file lacks are filled in even when another one has an unexpected type.
  EXPECT_EQ(doc["schemaVersion"], 2);

  // providerAccounts that is not an object: refused after the backup, file unchanged.
  const std::string odd = R"({"providerAccounts": "none"})";
  home.write_file("ClawX/clawx-providers.json", odd);
  auto r = write_clawx_config(openclaw_preset(), "k", "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "providerAccounts 不是对象");
  EXPECT_EQ(slurp(clawx_file()), odd);

  // A file that does not parse is kept aside before it is replaced.
  const std::string broken = "{\"providerAccounts\": {\"mine\": ";
  home.write_file("ClawX/clawx-providers.json", broken);
  ASSERT_TRUE(write_clawx_config(openclaw_preset(), "k", "m"));
  // Only the front of the kept file's name is fixed, so it is looked up by prefix.
  auto kept = entries_named_from(home.root() / "ClawX", "clawx-providers.json.kavio-unreadable.");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(home.root() / "ClawX" / kept[0]), broken);
  // The new file starts from nothing, and this system's account becomes the default.
  EXPECT_EQ(read_strict(clawx_file())["defaultProvider"], "kavio-zeplon");
}

TEST_F(OpenclawWriter, ReserveTokensFloor) {
  struct Case {
    const char* floor;
    json after;
  };
  // A floor of 8000 or 0 stays as the user set it. A larger one such as 20000 is lowered to 16384,
  // and so are values that are no usable whole number replaced: -1, the text "8000" and the
  // fraction form 8000.0.
  const Case cases[] = {{"8000", 8000}, {"20000", 16384}, {"\"8000\"", 16384}, {"-1", 16384}, {"0", 0}, {"8000.0", 16384}};
  // Each case a user's file of its own: no record of an earlier switch.
  auto fresh = [&] {
    fs::remove_all(openclaw_dir());
    fs::remove_all(home.root() / ".kavio");
  };
  for (const auto& c : cases) {
    fresh();
    // The floor is pasted in as raw JSON, which keeps the difference between 8000, "8000" and
    // 8000.0.
    home.write_file(".openclaw/openclaw.json",
                    std::string(R"({"agents": {"defaults": {"compaction": {"reserveTokensFloor": )") + c.floor + "}}}}");
    // Called directly for one folder, without ClawX's file, so a failure is this function's own
    // result and not a note.
    ASSERT_TRUE(write_openclaw_config(openclaw_dir(), "https://x/v1", "k", "m")) << c.floor;
    EXPECT_EQ(read_strict(openclaw_dir() / "openclaw.json")["agents"]["defaults"]["compaction"]["reserveTokensFloor"],
              c.after)
        << c.floor;
  }
  // A compaction that is not an object is left alone; an existing wizard time stays.
  fresh();
  home.write_file(".openclaw/openclaw.json",
                  R"({"agents": {"defaults": {"compaction": "off"}}, "wizard": {"lastRunAt": "earlier"}})");
  ASSERT_TRUE(write_openclaw_config(openclaw_dir(), "https://x/v1", "k", "m"));
  auto doc = read_strict(openclaw_dir() / "openclaw.json");
  EXPECT_EQ(doc["agents"]["defaults"]["compaction"], "off");
  EXPECT_EQ(doc["wizard"]["lastRunAt"], "earlier");
}

TEST_F(OpenclawWriter, TextCommands) {
  EXPECT_TRUE(enable_openclaw_text_commands());  // no file: nothing to do
  EXPECT_FALSE(fs::exists(openclaw_dir()));

  struct Case {
    std::string before;
    std::optional<json> commands;  // nothing: the call fails
  };
  // A choice the user has made, even false, is kept; a missing "text" is added as true beside the
  // other members; commands of another type is refused.
  const Case cases[] = {
      {R"({"commands": {"text": false}})", json{{"text", false}}},
      {R"({"other": 1})", json{{"text", true}}},
      {R"({"commands": {"native": "auto"}})", json{{"native", "auto"}, {"text", true}}},
      {R"({"commands": 5})", std::nullopt},
  };
  for (const auto& c : cases) {
    home.write_file(".openclaw/openclaw.json", c.before);
    auto r = enable_openclaw_text_commands();
    if (!c.commands) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "openclaw.json commands 不是对象");
      // A refusal leaves the file byte for byte as it was.
      EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), c.before);
      continue;
    }
    ASSERT_TRUE(r) << c.before;
    EXPECT_EQ(read_strict(openclaw_dir() / "openclaw.json")["commands"], *c.commands) << c.before;
  }
  // A document that is not an object is left as it is.
  home.write_file(".openclaw/openclaw.json", "[1]");
  EXPECT_TRUE(enable_openclaw_text_commands());
  EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), "[1]");
}

// An openclaw.json that does not parse (a hand-edited file with comments, say)
// is never replaced by an almost empty one, and the switch says so.
TEST_F(OpenclawWriter, UnparsableOpenclawJsonIsKeptAndReported) {
  // Comments alone do not stop a switch, as the commented file in clawx_user_files shows; this
  // text has unquoted names as well.
  const std::string hand_written = "{\n  // my gateway\n  gateway: {port: 18789},\n}\n";
  home.write_file(".openclaw/openclaw.json", hand_written);
  auto r = write_clawx_config(openclaw_preset(), "k", "m");
  ASSERT_TRUE(r) << r.error();  // OpenClaw's failure never fails ClawX's write
  // The result has two layers: whether ClawX's own write worked, and inside it an optional note
  // about what did not work for OpenClaw.
  ASSERT_TRUE(*r);
  const std::string& note = **r;
  EXPECT_NE(note.find("OpenClaw"), std::string::npos) << note;
  EXPECT_NE(note.find("openclaw.json 无法解析"), std::string::npos) << note;
  // The note is shown to the user, so it must not carry the key.
  EXPECT_EQ(note.find("\"k\""), std::string::npos);
  EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), hand_written);
  EXPECT_TRUE(fs::exists(clawx_file()));
  EXPECT_TRUE(fs::exists(own_openclaw_dir() / "openclaw.json")) << "the other folder is still written";

  // Called alone, the function has no note to put the problem in, so it fails outright.
  ASSERT_FALSE(enable_openclaw_text_commands());
  EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), hand_written);
}

TEST_F(OpenclawWriter, OpenclawShapeFailuresAreReported) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // One case for each level that has to be an object before the writer can add to it. In the last
  // one the member is present but null, which is refused like any other wrong type.
  const Case cases[] = {
      {R"({"models": "x"})", "openclaw.json models 不是对象"},
      {R"({"models": {"providers": []}})", "models.providers 不是对象"},
      {R"({"agents": 1})", "openclaw.json agents 不是对象"},
      {R"({"agents": {"defaults": null}})", "agents.defaults 不是对象"},
  };
  for (const auto& c : cases) {
    // This also removes the system's own OpenClaw home, so finding its file at the end proves that
    // this very case wrote it.
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".openclaw/openclaw.json", c.doc);
    // The same fault is seen from both sides: called directly it is the error itself, and through
    // write_clawx_config the call succeeds and its note ends with that error.
    auto direct = write_openclaw_config(openclaw_dir(), "https://x/v1", "k", "m");
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), c.error);
    auto r = write_clawx_config(openclaw_preset(), "k", "m");
    ASSERT_TRUE(r && *r) << c.doc;
    EXPECT_TRUE((*r)->ends_with(c.error)) << **r;
    // A refusal changes nothing, the text commands included.
    EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), c.doc);
    EXPECT_TRUE(fs::exists(own_openclaw_dir() / "openclaw.json"));
  }
}

// Agent files are treated differently from openclaw.json: one that does not parse is moved out of
// the way under another name and a new one is written, so the agent is switched all the same.
TEST_F(OpenclawWriter, AgentFilesThatDoNotParseAreKeptAside) {
  const std::string models = "{\"providers\": {";
  const std::string profiles = "not json";
  home.write_file(".openclaw/agents/main/agent/models.json", models);
  home.write_file(".openclaw/agents/main/agent/auth-profiles.json", profiles);
  ASSERT_TRUE(write_openclaw_config(openclaw_dir(), "https://x/v1", "k", "m"));
  auto dir = agent_dir(openclaw_dir(), "main");
  auto kept_models = entries_named_from(dir, "models.json.kavio-unreadable.");
  auto kept_profiles = entries_named_from(dir, "auth-profiles.json.kavio-unreadable.");
  ASSERT_EQ(kept_models.size(), 1u);
  ASSERT_EQ(kept_profiles.size(), 1u);
  EXPECT_EQ(slurp(dir / kept_models[0]), models);
  EXPECT_EQ(slurp(dir / kept_profiles[0]), profiles);
  EXPECT_EQ(read_strict(dir / "models.json")["providers"]["custom-kaviozep"]["apiKey"], "k");
  EXPECT_EQ(read_strict(dir / "auth-profiles.json")["version"], 1);
}

TEST_F(OpenclawWriter, AgentFileFailuresAreReported) {
  // A folder where models.json should be: the agent cannot be switched.
  fs::create_directories(agent_dir(openclaw_dir(), "main") / "models.json" / "x");
  auto r = write_openclaw_config(openclaw_dir(), "https://x/v1", "k", "m");
  ASSERT_FALSE(r);
  // The message names the agent and then gives the reason, which depends on the system, so only
  // the front is compared.
  EXPECT_TRUE(r.error().starts_with("写 OpenClaw 代理配置失败: main: ")) << r.error();
  // The other file of the agent was still written.
  EXPECT_TRUE(fs::exists(agent_dir(openclaw_dir(), "main") / "auth-profiles.json"));
}

// While ClawX runs it holds the agent database open: it stays, also when
// whether it runs cannot be told.
TEST_F(OpenclawWriter, AgentDatabaseStaysWhileClawxMayRun) {
  for (std::optional<bool> running : {std::optional<bool>(true), std::optional<bool>()}) {
    // install_fixtures copies the agents' files and fails where they already exist, so the folder
    // has to go before the second round.
    fs::remove_all(openclaw_dir());
    install_fixtures();
    clawx_running = running;
    ASSERT_TRUE(write_clawx_config(openclaw_preset(), "sk-new", "example-pro"));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_TRUE(fs::exists(db(suffix))) << suffix;
    // The configuration itself was still written.
    EXPECT_EQ(
        read_strict(agent_dir(openclaw_dir(), "main") / "models.json")["providers"]["custom-kaviozep"]["apiKey"],
        "sk-new");
  }
  // The probe matches exact names, so the writer has to ask for the name with this spelling.
  EXPECT_EQ(probed.front(), "ClawX");
}

// The real probe: pgrep by exact name, against a process of a name no other
// test uses.
TEST(ProcessProbe, FindsARunningProcessByExactName) {
  testkit::TempHome home;
  // The number keeps names apart between test runs at the same time: process 123456 gives
  // kvx23456. With at most eight characters the name also stays within the 15 that Linux keeps of
  // a process name.
  std::string name = "kvx" + std::to_string(::getpid() % 100000);
  fs::path program = home.root() / name;
  // A copy under the new name makes the process carry that name. copy_file takes over the
  // permissions too, so the copy can be run.
  fs::copy_file("/bin/sleep", program);
  EXPECT_EQ(process_running_exact(name), false);
  // Thirty seconds are ample for the checks, and the process ends by itself should the test stop
  // before the kill.
  auto child = spawn(Command(program.string(), {"30"}));
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(process_running_exact(name), true);
  EXPECT_EQ(process_running_exact(name.substr(0, name.size() - 1)), false);  // exact names only
  child->kill(SIGKILL);
  // A killed child stays in the process table until its parent has waited for it, so the last
  // check has to come after this.
  child->wait();
  EXPECT_EQ(process_running_exact(name), false);
}

TEST_F(OpenclawWriter, RestoreOfficial) {
  // Missing file: nothing to remove.
  auto r = restore_clawx_official();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "已移除 ClawX 的zeplon云配置");
  EXPECT_FALSE(fs::exists(clawx_file()));

  struct Case {
    const char* before;
    const char* after;
    const char* note;  // after the reply's first part; "" when nothing of the user's was replaced
  };
  const std::string lost =
      " · clawx-providers.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：defaultProvider、"
      "defaultProviderAccountId（Kavio 的改动记录和备份都不在了）";
  // In the first case the default passes to "bb", the first remaining account by name, though "zz"
  // stands first in the file. In the second no account remains, so both default members go, and an
  // apiKeys that is no object is left alone. In the third the default was the user's all along, so
  // only the account goes and the reply has no note.
  const Case cases[] = {
      {R"({"defaultProvider": "kavio-zeplon", "defaultProviderAccountId": "kavio-zeplon",
          "providerAccounts": {"kavio-zeplon": {}, "zz": {}, "bb": {}}, "apiKeys": {"kavio-zeplon": "k", "bb": "b"},
          "providerSecrets": {"kavio-zeplon": {}}})",
       R"({"defaultProvider": "bb", "defaultProviderAccountId": "bb", "providerAccounts": {"zz": {}, "bb": {}},
          "apiKeys": {"bb": "b"}, "providerSecrets": {}})",
       lost.c_str()},
      {R"({"defaultProvider": "kavio-zeplon", "defaultProviderAccountId": "kavio-zeplon",
          "providerAccounts": {"kavio-zeplon": {}}, "apiKeys": 3})",
       R"({"providerAccounts": {}, "apiKeys": 3})", lost.c_str()},
      {R"({"defaultProvider": "mine", "providerAccounts": {"mine": {}, "kavio-zeplon": {}}})",
       R"({"defaultProvider": "mine", "providerAccounts": {"mine": {}}})", ""},
  };
  // Neither a record nor a backup says what the account replaced: the reply
  // names the user's values it took the place of (none where it only added
  // its own account).
  for (const auto& c : cases) {
    home.write_file("ClawX/clawx-providers.json", c.before);
    r = restore_clawx_official();
    ASSERT_TRUE(r) << c.before;
    EXPECT_EQ(*r, std::string("已移除 ClawX 的zeplon云配置") + c.note);
    // Compared as documents, since only the values matter here and the expected text is laid out
    // differently.
    EXPECT_EQ(read_strict(clawx_file()), json::parse(c.after));
  }
  // A file without this system's account: nothing to take out, nothing to say.
  const std::string users = R"({"defaultProvider": "mine", "providerAccounts": {"mine": {}}})";
  home.write_file("ClawX/clawx-providers.json", users);
  r = restore_clawx_official();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "已移除 ClawX 的zeplon云配置");
  // Here the text itself is compared: a file with nothing to remove must not even be laid out
  // anew.
  EXPECT_EQ(slurp(clawx_file()), users);

  // A file that names this system's account but cannot be looked into is not
  // reported as cleaned; one that does not name it holds nothing of it.
  const std::string broken = R"({"providerAccounts": {"kavio-zeplon": )";
  home.write_file("ClawX/clawx-providers.json", broken);
  r = restore_clawx_official();
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(clawx_file()), broken);
  home.write_file("ClawX/clawx-providers.json", "{broken");
  r = restore_clawx_official();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "已移除 ClawX 的zeplon云配置");
  EXPECT_EQ(slurp(clawx_file()), "{broken");
}

// ClawX's file and the user's OpenClaw files as a user may have them;
// nothing: no file.
struct ClawxFilesCase {
  // The name only labels failures. For the four files an empty text and no value differ: the first
  // is an empty file on disk, the second no file at all.
  const char* name;
  std::optional<std::string> clawx, openclaw, models, profiles;
};

std::vector<ClawxFilesCase> clawx_user_files() {
  return {
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"user accounts, legacy entries", fixture_text("clawx-providers.json"), fixture_text("openclaw.json"),
       slurp(openclaw_fixture("agents/main/agent/models.json")),
       slurp(openclaw_fixture("agents/main/agent/auth-profiles.json"))},
      {"empty files", "", "{}", "", ""},
      {"odd types",
       R"({"providerAccounts": {"a": 5, "b": {"isDefault": "yes", "createdAt": 7}}, "apiKeys": [1],)"
       R"( "providerSecrets": "x", "defaultProvider": 3})",
       R"({"wizard": "w", "agents": {"defaults": {"compaction": "off", "timeoutSeconds": "long"}}})",
       R"({"providers": []})", R"({"profiles": {"x": 1}, "order": [], "lastGood": null, "version": 3})"},
      {"a default of the user's, text commands set, comments in openclaw.json",
       "{\n  \"providerAccounts\": {\n    \"mine\": {\"id\": \"mine\", \"isDefault\": true, \"createdAt\": \"t0\", "
       "\"updatedAt\": \"t0\"}\n  },\n  \"defaultProvider\": \"mine\",\n  \"defaultProviderAccountId\": \"mine\"\n}\n",
       "{\n  // mine\n  \"commands\": {\"text\": false},\n  \"models\": {\"providers\": {}}\n}\n", std::nullopt,
       std::nullopt},
  };
}

class ClawxRoundTrip : public OpenclawWriter {
 protected:
  fs::path models_file() const { return agent_dir(openclaw_dir(), "main") / "models.json"; }
  fs::path profiles_file() const { return agent_dir(openclaw_dir(), "main") / "auth-profiles.json"; }
  // Removes everything from the case before, the record in .kavio included; otherwise a restore
  // could give back the files of an earlier case.
  void put(const ClawxFilesCase& c) const {
    for (const auto& d : {home.root() / "ClawX", openclaw_dir(), home.root() / ".kavio"}) fs::remove_all(d);
    for (const auto& [file, text] : {std::pair{clawx_file(), &c.clawx}, {openclaw_dir() / "openclaw.json", &c.openclaw},
                                     {models_file(), &c.models}, {profiles_file(), &c.profiles}}) {
      // The first star asks whether the case has this file, the second takes its text. write_file
      // expects a path relative to the home.
      if (*text) home.write_file(fs::relative(file, home.root()), **text);
    }
  }
  // Returns no value for a missing file, so one comparison with a case's field checks both that
  // the file exists as expected and that its text is the same.
  static std::optional<std::string> read_if_there(const fs::path& file) {
    if (!fs::exists(file)) return std::nullopt;
    return slurp(file);
  }
};

TEST_F(ClawxRoundTrip, OfficialGivesBackTheUntouchedFiles) {
  for (const auto& c : clawx_user_files()) {
    put(c);
    ASSERT_TRUE(write_clawx_config(openclaw_preset(), "sk-new", "example-pro")) << c.name;
    // A second switch without a restore in between. The record must still lead back to the user's
    // files, not to the state the first switch left.
    ASSERT_TRUE(write_clawx_config(openclaw_preset(), "sk-second", "example-lite")) << c.name;
    // The second switch gives what a first would: nothing of the first one's
    // changes goes back in between.
    auto clawx = read_strict(clawx_file());
    EXPECT_EQ(clawx["defaultProvider"], "kavio-zeplon") << c.name;
    EXPECT_EQ(clawx["providerAccounts"]["kavio-zeplon"]["model"], "example-lite") << c.name;
    EXPECT_TRUE(clawx.contains("schemaVersion")) << c.name;
    for (const auto& [id, account] : clawx["providerAccounts"].items()) {
      EXPECT_NE(id, "kavio") << c.name;
      EXPECT_NE(id, "old-cloud") << c.name;
      // An account that is not an object, like "a": 5 among the odd types, stays as it is and has
      // no members to check.
      if (!account.is_object() || id == "kavio-zeplon") continue;
      // Another account's isDefault is set to false and its createdAt made a text even where the
      // types were wrong: among the odd types these were "yes" and 7.
      EXPECT_EQ(account["isDefault"], false) << c.name << " " << id;
      EXPECT_TRUE(account["createdAt"].is_string()) << c.name << " " << id;
    }
    // The last argument lets the parser skip comments, which one of the cases has and the switch
    // keeps.
    auto openclaw = json::parse(slurp(openclaw_dir() / "openclaw.json"), nullptr, true, true);
    EXPECT_EQ(openclaw["models"]["providers"]["custom-kaviozep"]["apiKey"], "sk-second") << c.name;
    EXPECT_FALSE(openclaw["models"]["providers"].contains("kavio")) << c.name;
    // A wizard that is a text, as among the odd types, is left alone; otherwise it is an object
    // that has got a time.
    EXPECT_TRUE(openclaw["wizard"].is_string() || openclaw["wizard"].contains("lastRunAt")) << c.name;
    auto profiles = read_strict(profiles_file());
    if (profiles["profiles"].is_object()) {
      EXPECT_EQ(profiles["profiles"]["custom-kaviozep:default"]["key"], "sk-second") << c.name;
    }

    auto r = restore_clawx_official();
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // The reply has no note, because everything the switch replaced could be given back.
    EXPECT_EQ(*r, "已移除 ClawX 的zeplon云配置");
    // The comparison is byte for byte, and a file that was not there before the switch has to be
    // gone again.
    EXPECT_EQ(read_if_there(clawx_file()), c.clawx) << c.name;
    EXPECT_EQ(read_if_there(openclaw_dir() / "openclaw.json"), c.openclaw) << c.name;
    EXPECT_EQ(read_if_there(models_file()), c.models) << c.name;
    EXPECT_EQ(read_if_there(profiles_file()), c.profiles) << c.name;
    // This system's own OpenClaw home is its own: it stays switched.
    EXPECT_EQ(read_strict(own_openclaw_dir() / "openclaw.json")["models"]["providers"]["custom-kaviozep"]["apiKey"],
              "sk-second");
  }
}

TEST_F(ClawxRoundTrip, OfficialKeepsTheUsersLaterChanges) {
  for (const auto& c : clawx_user_files()) {
    put(c);
    ASSERT_TRUE(write_clawx_config(openclaw_preset(), "sk-new", "example-pro")) << c.name;
    // ClawX and OpenClaw rewrite their files whole, with changes of their own.
    auto clawx = read_strict(clawx_file());
    clawx["providerAccounts"]["user-new"] = {{"id", "user-new"}};
    clawx["ui"] = "light";
    // Writing the file anew means its text no longer matches what the switch wrote, so the restore
    // cannot simply put the old text back and has to undo its own changes member by member.
    home.write_file("ClawX/clawx-providers.json", clawx.dump(2));
    auto openclaw = json::parse(slurp(openclaw_dir() / "openclaw.json"), nullptr, true, true);
    openclaw["channels"] = {{"user", true}};
    home.write_file(".openclaw/openclaw.json", openclaw.dump(2));

    ASSERT_TRUE(restore_clawx_official()) << c.name;
    // The expected document is the user's original, or an empty object where the file was missing
    // or empty, plus the later changes.
    json want = c.clawx && !c.clawx->empty() ? json::parse(*c.clawx) : json::object();
    // The user's new account lies in providerAccounts, so that member has to stay even where the
    // original file had none.
    if (!want.contains("providerAccounts") || !want["providerAccounts"].is_object()) want["providerAccounts"] = json::object();
    want["providerAccounts"]["user-new"] = {{"id", "user-new"}};
    want["ui"] = "light";
    EXPECT_EQ(read_strict(clawx_file()), want) << c.name << "\n" << slurp(clawx_file());

    if (c.openclaw && c.openclaw->find("//") != std::string::npos) continue;  // rewritten as plain JSON above
    json want_openclaw = c.openclaw ? json::parse(*c.openclaw) : json::object();
    want_openclaw["channels"] = {{"user", true}};
    EXPECT_EQ(read_strict(openclaw_dir() / "openclaw.json"), want_openclaw) << c.name;
  }
}

TEST_F(ClawxRoundTrip, WhatCannotComeBackOrIsLeftAlone) {
  // The agents' databases the writer deleted are OpenClaw's to build again.
  install_fixtures();
  ASSERT_TRUE(write_clawx_config(openclaw_preset(), "sk-new", "example-pro"));
  ASSERT_TRUE(restore_clawx_official());
  // The databases are the one thing a restore does not bring back; both configuration files return
  // exactly.
  EXPECT_FALSE(fs::exists(db()));
  EXPECT_EQ(slurp(clawx_file()), fixture_text("clawx-providers.json"));
  EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), fixture_text("openclaw.json"));

  // openclaw.json that OpenClaw cannot read: left as it is both ways.
  fs::remove_all(home.root() / ".kavio");
  const std::string hand_written = "{\n  gateway: {port: 18789},\n}\n";
  home.write_file(".openclaw/openclaw.json", hand_written);
  ASSERT_TRUE(write_clawx_config(openclaw_preset(), "k", "m"));
  ASSERT_TRUE(restore_clawx_official());
  EXPECT_EQ(slurp(openclaw_dir() / "openclaw.json"), hand_written);

  // ClawX's file written by an older version, without a record: this
  // system's account goes; a switch started from it gives that back too.
  const std::string older =
      R"({"providerAccounts": {"kavio-zeplon": {"id": "kavio-zeplon"}, "zz": {}, "bb": {}},)"
      R"( "apiKeys": {"kavio-zeplon": "sk-old", "bb": "b"}, "defaultProvider": "kavio-zeplon",)"
      R"( "defaultProviderAccountId": "kavio-zeplon"})";
  // "bb" becomes the default because it comes first by name, although the older file lists "zz"
  // first.
  const json without = json::parse(
      R"({"providerAccounts": {"zz": {}, "bb": {}}, "apiKeys": {"bb": "b"}, "defaultProvider": "bb",)"
      R"( "defaultProviderAccountId": "bb"})");
  fs::remove_all(home.root() / ".kavio");
  home.write_file("ClawX/clawx-providers.json", older);
  ASSERT_TRUE(restore_clawx_official());
  EXPECT_EQ(read_strict(clawx_file()), without);

  // The restore above may have left a record, so it is dropped again to start from the older file
  // alone.
  fs::remove_all(home.root() / ".kavio");
  home.write_file("ClawX/clawx-providers.json", older);
  ASSERT_TRUE(write_clawx_config(openclaw_preset(), "sk-new", "m"));
  ASSERT_TRUE(restore_clawx_official());
  EXPECT_EQ(read_strict(clawx_file()), without);
  // Neither the older key nor the new one may remain. The key of the user's account is plain "b",
  // so it does not match this search.
  EXPECT_EQ(slurp(clawx_file()).find("sk-"), std::string::npos);
}

TEST(IsoTimestamp, Format) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // A time before 1970 is shown as the epoch itself. The others cover the last millisecond of a
  // leap day and milliseconds that need leading zeros, 5 becoming 005.
  const Case cases[] = {{0, "1970-01-01T00:00:00.000Z"},
                        {-5000, "1970-01-01T00:00:00.000Z"},
                        {kNowMs, "2026-01-01T00:00:00.123Z"},
                        {951868799999, "2000-02-29T23:59:59.999Z"},
                        {1234567890005, "2009-02-13T23:31:30.005Z"}};
  for (const auto& c : cases) {
    // The clock reads c by reference, so it is valid only within this round; it is replaced in the
    // next one and reset right after the loop.
    set_wall_clock([&] { return c.ms; });
    EXPECT_EQ(iso_timestamp_now(), c.text) << c.ms;
  }
  set_wall_clock({});
  // With the real clock the value is unknown, but the length is fixed: ten characters of date, the
  // T, twelve of time and the Z make 24.
  EXPECT_EQ(iso_timestamp_now().size(), 24u);
}

TEST(ClawxPath, FollowsTheTestHome) {
  testkit::TempHome home;
  EXPECT_EQ(clawx_providers_path(), home.root() / "ClawX" / "clawx-providers.json");
  // The order is part of what is checked: the user's folder first, this system's own second.
  auto dirs = openclaw_state_dirs();
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], home.root() / ".openclaw");
  EXPECT_EQ(dirs[1], home.root() / ".kavio" / "openclaw");
  // Without the variable the path changes to the macOS folder for application data, still below
  // the temporary home.
  env_unset("KAVIO_TEST_HOME");
  EXPECT_EQ(clawx_providers_path(), home.root() / "Library" / "Application Support" / "ClawX" / "clawx-providers.json");
}

}  // namespace
}  // namespace kavio
