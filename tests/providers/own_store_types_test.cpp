// A store of this system's own with a member of another type than it writes
// there (a hand edit, a bit gone bad): the record of a tool's file, a step of
// the journal's index, the list of folders made in the user's OpenClaw
// folder. Such a store is damaged like one that does not
// parse: set aside (kept, never deleted) and told, the switch and "official"
// of its tool go on without it, and the switch of every other tool too. No
// such member ends the process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "platform/apps.hpp"
#include "platform/process.hpp"
#include "providers/config_record.hpp"
#include "providers/openclaw_config.hpp"
#include "providers/record_of.hpp"
#include "providers/driver_switch.hpp"
#include "providers/writers/openclaw.hpp"
#include "providers/writers/tools.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;
using namespace std::chrono_literals;

constexpr const char* kKey = "sk-own-store-types-5e1d";
const std::string kUserClaude = "{\n  \"theme\": \"dark\",\n  \"env\": {\"MY_OWN\": \"1\"}\n}\n";
const std::string kUserQwen = "{\n  // mine\n  \"theme\": \"Dracula\"\n}\n";

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A member at `pointer` given `value`; nothing: the member taken out.
struct Member {
  std::string pointer;
  std::optional<json> value;
  bool damaged = true;  // false: a value of the type written there, which stays
};

std::string describe(const Member& m) {
  return m.pointer + " = " + (m.value ? m.value->dump() : std::string("(none)"));
}

void set_member(json& doc, const Member& m) {
  const json::json_pointer at(m.pointer);
  if (m.value) {
    doc[at] = *m.value;
  } else {
    doc[at.parent_pointer()].erase(at.back());
  }
}

class OwnStoreTypes : public testkit::HomeTest {
 protected:
  void SetUp() override { home.write_program("qwen", "echo 1.0.0"); }
  void TearDown() override { set_process_probe({}); }

  void fresh() const {
    for (const char* d : {".kavio", ".claude", ".qwen"}) fs::remove_all(home.root() / d);
    home.write_file(".claude/settings.json", kUserClaude);
    home.write_file(".qwen/settings.json", kUserQwen);
  }
  static std::expected<ApplyResult, std::string> apply(const std::string& provider, const std::string& target,
                                                       const std::optional<std::string>& model = std::nullopt) {
    return apply_provider_to_tools(provider, provider == "official" ? "-" : kKey, model, {target});
  }
  // The one notice of `notices`: the store below ~/.kavio it names, kept
  // where it says, and its warning.
  static void expect_set_aside(const std::vector<SetAsideNotice>& notices, const std::string& store) {
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].store.starts_with(store)) << notices[0].store;
    EXPECT_TRUE(fs::exists(fs::symlink_status(notices[0].kept_path))) << "kept: " << notices[0].kept_path;
    EXPECT_NE(notices[0].warning.find("无法读取，已另存为"), std::string::npos) << notices[0].warning;
  }
};

TEST_F(OwnStoreTypes, ARecordWithAMemberOfAnotherTypeIsSetAsideAndStopsNoSwitch) {
  std::vector<Member> members = {{"/changed", false, false}, {"/values/0/created", false, false}};
  for (const auto& [pointer, values] : std::vector<std::pair<std::string, std::vector<json>>>{
           {"/changed", {1, "yes", nullptr, json::array()}},
           {"/values/0/created", {"x", 1, nullptr, json::object()}},
           {"/values/0/before", {1, json::array(), true}},
           {"/values/0/after", {1, json::object()}},
           {"/values/0/path", {1, "x"}},
           {"/values/0", {"x"}},
           {"/values", {json::object()}},
           {"/open", {1}},
           {"/existed", {"yes", nullptr}},
           {"/original", {1}},
           {"/mode", {"x", -1, 1.5, 99999}},
           {"/lost", {1, json::array()}},
           {"/written", {"x", json::array({1})}},
           {"/v", {"x"}},
           {"/file", {1}}}) {
    for (const json& value : values) members.push_back({pointer, value});
  }

  for (const Member& m : members) {
    for (const bool official_first : {false, true}) {
      SCOPED_TRACE(describe(m) + (official_first ? ", official at once" : ", switched again first"));
      fresh();
      ASSERT_TRUE(apply("zeplon", "claude"));
      ASSERT_TRUE(apply("zeplon", "qwen"));
      const fs::path record = record_of(claude_settings_path());
      ASSERT_FALSE(record.empty());
      auto doc = parse_json_strict(slurp(record));
      ASSERT_TRUE(doc);
      set_member(*doc, m);
      write_text(record, doc->dump(2));
      {
        SetAsideScope told;
        // Another tool's switch, then this tool's (with another model), or
        // its way back at once.
        auto r = apply("zeplon", "qwen", std::string("other-model"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(told.notices().empty()) << "not this tool's record";
        if (!official_first) {
          r = apply("zeplon", "claude", std::string("second-model"));
          ASSERT_TRUE(r) << r.error();
          EXPECT_NE(slurp(claude_settings_path()).find("second-model"), std::string::npos);
        }
        r = apply("official", "claude");
        ASSERT_TRUE(r) << r.error();
        if (m.damaged) {
          expect_set_aside(told.notices(), "config-records/");
        } else {
          EXPECT_TRUE(told.notices().empty());
        }
      }
      EXPECT_EQ(slurp(claude_settings_path()), kUserClaude);
      ASSERT_TRUE(apply("official", "qwen"));
      EXPECT_EQ(slurp(qwen_settings_path()), kUserQwen);
      if (HasFailure()) return;
    }
  }
}

// A journal a killed change left: one step that writes Qwen Code's settings.
json journal_step() {
  return json{{"path", qwen_settings_path().string()},
              {"tool", true},
              {"mode", 0644},
              {"key", false},
              {"error", "写 settings.json 失败: "},
              {"ours", true},
              {"chmod", 0600},
              {"data", "0.data"}};
}
const std::string kJournalled = "{\"from\": \"the journal\"}\n";

TEST_F(OwnStoreTypes, AJournalStepWithAMemberOfAnotherTypeIsSetAsideAndStopsNoSwitch) {
  // A step without its path or its data, and each member of another type.
  std::vector<Member> members = {
      {"/0/path", std::nullopt}, {"/0/data", std::nullopt}, {"/0/tool", false, false}, {"/0/error", "x", false}};
  for (const auto& [pointer, values] : std::vector<std::pair<std::string, std::vector<json>>>{
           {"/0/path", {1, nullptr, json::array(), json::object(), "relative/settings.json"}},
           {"/0/tool", {1, "yes", nullptr, json::array(), json::object()}},
           {"/0/mode", {"x", -1, nullptr, 1.5, 99999}},
           {"/0/key", {1, "yes", nullptr, json::array()}},
           {"/0/error", {1, nullptr, json::array(), json::object()}},
           {"/0/ours", {1, "yes", nullptr, json::object()}},
           {"/0/chmod", {"x", -1, nullptr, 99999}},
           {"/0/data", {1, json::array(), json::object(), "../0.data"}},
           {"/0", {1, "x"}}}) {
    for (const json& value : values) members.push_back({pointer, value});
  }

  for (const Member& m : members) {
    SCOPED_TRACE(describe(m));
    fresh();
    json index = json::array({journal_step()});
    set_member(index, m);
    const fs::path dir = config_records_dir() / "journal";
    write_text(dir / "0.data", kJournalled);
    write_text(config_records_dir() / "0.data", "{\"from\": \"outside the journal\"}\n");
    write_text(dir / "steps.json", index.dump());
    {
      SetAsideScope told;
      // The next switch, of another tool, finishes the journal first.
      auto r = apply("zeplon", "claude");
      ASSERT_TRUE(r) << r.error();
      EXPECT_NE(slurp(claude_settings_path()).find(kKey), std::string::npos);
      if (m.damaged) {
        expect_set_aside(told.notices(), "config-records/journal");
        EXPECT_EQ(slurp(qwen_settings_path()), kUserQwen) << "nothing of a journal it cannot follow is written";
        const bool names_file = m.pointer == "/0/mode" || m.pointer == "/0/key" || m.pointer == "/0/error" ||
                                m.pointer == "/0/ours" || m.pointer == "/0/chmod" || m.pointer == "/0/data";
        if (names_file && !told.notices().empty()) {
          EXPECT_NE(told.notices()[0].warning.find(qwen_settings_path().string()), std::string::npos)
              << told.notices()[0].warning;
        }
      } else {
        EXPECT_TRUE(told.notices().empty());
        EXPECT_EQ(slurp(qwen_settings_path()), kJournalled);
      }
    }
    EXPECT_FALSE(fs::exists(dir / "steps.json"));
    // This tool's switch and both ways back work after it.
    ASSERT_TRUE(apply("zeplon", "qwen"));
    ASSERT_TRUE(apply("official", "claude"));
    EXPECT_EQ(slurp(claude_settings_path()), kUserClaude);
    if (HasFailure()) return;
  }
}

// The list of folders the switch made in the user's OpenClaw folder, damaged
// before a switch that makes ~/.openclaw: kept aside, and the new list has the
// folder, which "official" then takes away again.
TEST_F(OwnStoreTypes, AListOfMadeFoldersThatIsNoListOfTextsIsSetAside) {
  set_process_probe([](const std::string&) { return std::optional<bool>(false); });
  for (const std::string& text : {std::string("[1]"), std::string("[\"/somewhere\", {}]"), std::string("{\"a\": 1}")}) {
    SCOPED_TRACE(text);
    for (const char* d : {".kavio", "ClawX", ".openclaw"}) fs::remove_all(home.root() / d);
    const fs::path list = home.root() / ".kavio" / "openclaw-created-folders.json";
    write_text(list, text);
    {
      SetAsideScope told;
      auto r = apply("zeplon", "clawx");
      ASSERT_TRUE(r) << r.error();
      expect_set_aside(told.notices(), "openclaw-created-folders.json");
      if (!told.notices().empty()) EXPECT_EQ(slurp(told.notices()[0].kept_path), text);
    }
    ASSERT_TRUE(fs::exists(openclaw_user_state_dir()));
    ASSERT_TRUE(apply("official", "clawx"));
    EXPECT_FALSE(fs::exists(openclaw_user_state_dir())) << "the folder the switch made goes again";
  }
}

// The real process, as the user runs it: a damaged record of Claude Code's
// and a damaged journal step, each met by a switch of another tool and by
// Claude Code's own switch and way back. Every run ends with its reply, none
// with a signal, and the reply carries the warning.
TEST_F(OwnStoreTypes, TheRealProcessEndsWithItsReplyAndTheWarning) {
  auto run = [&](const std::string& provider, const std::string& target) {
    json input{{"provider_id", provider}, {"api_key", provider == "official" ? "-" : kKey}, {"targets", {target}}};
    auto r = run_captured(Command(KAVIO_MINI_BIN, {"action", "run", "runtime.driver.apply", "--yes", "--input", input.dump()}),
                          120s);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Captured{};
  };
  struct Damage {
    const char* what;
    std::function<void()> apply;
    const char* first;  // the target of the first run after it
  };
  const Damage damages[] = {
      {"a record whose `changed` is a text",
       [&] {
         const fs::path record = record_of(claude_settings_path());
         auto doc = parse_json_strict(slurp(record));
         ASSERT_TRUE(doc);
         (*doc)["changed"] = "yes";
         write_text(record, doc->dump());
       },
       "claude"},
      {"a journal step whose `tool` is a number",
       [&] {
         json index = json::array({journal_step()});
         index[0]["tool"] = 1;
         write_text(config_records_dir() / "journal" / "0.data", kJournalled);
         write_text(config_records_dir() / "journal" / "steps.json", index.dump());
       },
       "qwen"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    fresh();
    ASSERT_EQ(run("zeplon", "claude").exit_code, 0);
    d.apply();
    const Captured first = run("zeplon", d.first);
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("无法读取，已另存为"), std::string::npos) << first.out;
    const std::vector<std::pair<std::string, std::string>> then = {
        {"zeplon", "qwen"}, {"zeplon", "claude"}, {"official", "claude"}, {"official", "qwen"}};
    for (const auto& [provider, target] : then) {
      const Captured r = run(provider, target);
      EXPECT_EQ(r.exit_code, 0) << provider << " " << target << ": " << r.out << r.err;
    }
    EXPECT_EQ(slurp(claude_settings_path()), kUserClaude);
    EXPECT_EQ(slurp(qwen_settings_path()), kUserQwen);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kavio
