// ClawX and the user's OpenClaw switched to a provider through the driver
// switch (twice, another model the second time) and back to "official", for
// each layout a user may have: no OpenClaw at all, an openclaw.json without
// `commands`, one with the text commands off, one with a model of the user's
// (on one line and over several), an agent folder of the user's, one the
// switch has to make.
//  - Untouched since the switch: every file comes back byte for byte, no file
//    and no folder where there was none, and nothing of this system's (its
//    backups, its notes, its key) is left beside them.
//  - Changed while switched: the user's text with that change, byte for byte
//    where the switch took nothing of the user's out (else as Python's json
//    reads it).
//  - Without this system's record: the first backups give the same bytes;
//    without those either, this system's entries still go and the reply says
//    what could not come back.
// Every text a switch writes is read with Python's json (comments and
// trailing commas taken out first) and holds the switch's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "platform/apps.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/python_reads.hpp"
#include "providers/writers/openclaw.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

constexpr const char* kKey = "sk-clawx-round-trip-7f3a";
constexpr const char* kDone = "已移除 ClawX 的zeplon云配置";

const std::string kClawx = "ClawX/clawx-providers.json";
const std::string kOpenclaw = ".openclaw/openclaw.json";
const std::string kModels = ".openclaw/agents/main/agent/models.json";
const std::string kProfiles = ".openclaw/agents/main/agent/auth-profiles.json";

// Fixture text with the maker's cloud address filled in.
std::string fixture(const std::string& name) {
  std::string text = slurp(fs::path(KAVIO_SOURCE_DIR) / "tests" / "providers" / "fixtures" / "openclaw" / name);
  for (auto at = text.find("{CLOUD}"); at != std::string::npos; at = text.find("{CLOUD}")) {
    text.replace(at, 7, maker_cloud_api());
  }
  return text;
}

// Reads each file as JSON once comments and trailing commas are out (what
// OpenClaw's reader takes more than JSON); one line per file.
const std::string kPythonReads = std::string(kPythonStripJsonc) +
                                 "import json, sys\n"
                                 "for name in sys.argv[1:]:\n"
                                 "    try:\n"
                                 "        print(json.dumps(json.loads(strip(open(name, encoding='utf-8').read()))))\n"
                                 "    except Exception as e:\n"
                                 "        print(json.dumps({'unreadable': repr(e)}))\n";

struct Case {
  std::string what;
  std::map<std::string, std::string> files;  // below the home folder
  std::vector<std::string> folders;          // empty folders of the user's
  // The user's change while switched: `from` replaced by `to` in `edited`
  // (empty: none). `exact`: the switch took nothing of the user's out of
  // that file, so the way back gives the very text.
  std::string edited, from, to;
  bool exact = true;
};

std::vector<Case> cases() {
  const std::string models = fixture("agents/main/agent/models.json");
  const std::string profiles = fixture("agents/main/agent/auth-profiles.json");
  return {
      {"no ClawX file, no OpenClaw folder", {}, {}},
      {"openclaw.json without commands, the agent folder made by the switch",
       {{kClawx, "{\n  \"providerAccounts\": {\"mine\": {\"id\": \"mine\", \"isDefault\": true, \"createdAt\": \"t0\", "
                 "\"updatedAt\": \"t0\"}},\n  \"defaultProvider\": \"mine\"\n}\n"},
        {kOpenclaw, "{\n  \"gateway\": {\"port\": 18789}\n}\n"}},
       {},
       kOpenclaw,
       "18789",
       "18790"},
      {"the text commands off, comments and trailing commas",
       {{kOpenclaw, "{\n  // mine\n  \"commands\": {\"text\": false, \"native\": \"auto\"},\n"
                    "  \"models\": {\"providers\": {},},\n}\n"}},
       {},
       kOpenclaw,
       "\"native\": \"auto\"",
       "\"native\": \"off\""},
      {"a model of the user's, all on one line",
       {{kOpenclaw, R"({"agents": {"defaults": {"model": "mine/mm"}}, "gateway": {"port": 1}})"}},
       {},
       kOpenclaw,
       "\"port\": 1",
       "\"port\": 2"},
      {"a model name of the user's over several lines",
       {{kOpenclaw, "{\n  \"agents\": {\n    \"defaults\": {\n      \"model\": \"mine/mm\",\n"
                    "      \"workspace\": \"~/w\"\n    }\n  },\n  \"channels\": {}\n}\n"}},
       {},
       kOpenclaw,
       "\"channels\": {}",
       "\"channels\": {\"telegram\": {}}"},
      // An object put back into a file changed since keeps its value, not its
      // spelling: it is written in the layout of its place.
      {"a model of the user's over several lines",
       {{kOpenclaw, "{\n  \"agents\": {\n    \"defaults\": {\n      \"model\": {\"primary\": \"mine/mm\"}\n    }\n  },\n"
                    "  \"channels\": {}\n}\n"}},
       {},
       kOpenclaw,
       "\"channels\": {}",
       "\"channels\": {\"telegram\": {}}",
       false},
      {"an agent folder of the user's, an empty one beside it",
       {{kClawx, fixture("clawx-providers.json")},
        {kOpenclaw, fixture("openclaw.json")},
        {kModels, models},
        {kProfiles, profiles}},
       {".openclaw/agents/work/agent"},
       kModels,
       "https://openrouter.ai/api/v1",
       "https://openrouter.ai/api/v2",
       false},
  };
}

// Every entry below `dir`, by its path below the home: a file's bytes, or
// "<folder>" for a folder.
void collect(const fs::path& root, const fs::path& dir, std::map<std::string, std::string>& out) {
  if (!fs::exists(dir)) return;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? std::string("<folder>") : slurp(e.path());
  }
}

class ClawxOfficial : public testkit::HomeTest {
 protected:
  void SetUp() override {
    set_process_probe([](const std::string&) { return std::optional<bool>(false); });
  }
  void TearDown() override { set_process_probe({}); }

  void put(const Case& c) const {
    for (const char* d : {"ClawX", ".openclaw", ".kavio"}) fs::remove_all(home.root() / d);
    for (const auto& [rel, text] : c.files) home.write_file(rel, text);
    for (const auto& folder : c.folders) fs::create_directories(home.root() / folder);
  }
  // What ClawX's and OpenClaw's folders hold (this system's own OpenClaw home
  // is no part of it).
  std::map<std::string, std::string> layout() const {
    std::map<std::string, std::string> out;
    for (const char* d : {"ClawX", ".openclaw"}) {
      if (fs::exists(home.root() / d)) out[d] = "<folder>";
      collect(home.root(), home.root() / d, out);
    }
    return out;
  }
  static std::map<std::string, std::string> files_of(const std::map<std::string, std::string>& all) {
    std::map<std::string, std::string> out;
    for (const auto& [rel, text] : all) {
      if (text != "<folder>") out[rel] = text;
    }
    return out;
  }

  void apply(const std::string& provider, const std::optional<std::string>& model = std::nullopt) {
    auto r = apply_provider_to_tools(provider, provider == "official" ? "-" : kKey, model, {"clawx"});
    ASSERT_TRUE(r) << provider << ": " << r.error();
    reply = apply_result_json(*r)["clawx"].get<std::string>();
  }

  // The switched texts, kept to be read by Python at the end.
  struct Written {
    std::string what, rel, model;
    fs::path copy;
  };
  std::vector<Written> written;
  void keep_switched(const std::string& what, const std::string& model) {
    for (const auto& rel : {kClawx, kOpenclaw, kModels, kProfiles}) {
      if (!fs::exists(home.root() / rel)) continue;
      const fs::path copy = home.root() / "read" / std::to_string(written.size());
      fs::create_directories(copy.parent_path());
      fs::copy_file(home.root() / rel, copy, fs::copy_options::overwrite_existing);
      written.push_back({what, rel, model, copy});
    }
  }
  void expect_switched_texts_read() const {
    std::vector<fs::path> files;
    for (const auto& w : written) files.push_back(w.copy);
    const auto docs = python_json_lines(kPythonReads, files);
    for (std::size_t i = 0; i < written.size(); ++i) {
      const Written& w = written[i];
      const json& d = docs[i];
      SCOPED_TRACE(w.what + ": " + w.rel + "\n" + slurp(w.copy));
      ASSERT_TRUE(d.is_object() && !d.contains("unreadable")) << d.dump();
      if (w.rel == kClawx) {
        EXPECT_EQ(d["defaultProvider"], "kavio-zeplon");
        EXPECT_EQ(d["providerAccounts"]["kavio-zeplon"]["model"], w.model);
        EXPECT_EQ(d["apiKeys"]["kavio-zeplon"], kKey);
      } else if (w.rel == kOpenclaw) {
        EXPECT_EQ(d["models"]["providers"]["custom-kaviozep"]["apiKey"], kKey);
        EXPECT_EQ(d["agents"]["defaults"]["model"]["primary"], "custom-kaviozep/" + w.model);
        // The user's own value stays; the switch turns them on where there is none.
        const bool off = w.what.find("text commands off") != std::string::npos;
        EXPECT_EQ(d["commands"]["text"], !off);
      } else if (w.rel == kModels) {
        EXPECT_EQ(d["providers"]["custom-kaviozep"]["apiKey"], kKey);
      } else {
        EXPECT_EQ(d["profiles"]["custom-kaviozep:default"]["key"], kKey);
      }
    }
  }

  std::string reply;
};

TEST_F(ClawxOfficial, AnUntouchedLayoutComesBackByteForByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    put(c);
    const auto before = layout();
    for (const char* model : {"model-one", "model-two"}) {
      apply("zeplon", model);
      keep_switched(c.what, model);
    }
    apply("official");
    EXPECT_EQ(reply, kDone);
    EXPECT_EQ(layout(), before);
    EXPECT_EQ(load_active_drivers().value("clawx", ""), "official");
    // A second official changes nothing.
    apply("official");
    EXPECT_EQ(layout(), before);
    if (HasFailure()) return;
  }
  expect_switched_texts_read();
}

TEST_F(ClawxOfficial, AChangeMadeWhileSwitchedStaysAndEverythingElseComesBack) {
  std::vector<std::pair<std::string, fs::path>> compared;  // what, then pairs of files: expected, got
  for (const Case& c : cases()) {
    if (c.edited.empty()) continue;
    SCOPED_TRACE(c.what);
    put(c);
    auto want = layout();
    apply("zeplon", std::string("model-one"));
    const fs::path edited = home.root() / c.edited;
    std::string text = slurp(edited);
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << "the switch kept the user's text\n" << text;
    home.write_file(c.edited, text.replace(at, c.from.size(), c.to));
    std::string& wanted = want.at(c.edited);
    wanted.replace(wanted.find(c.from), c.from.size(), c.to);

    apply("official");
    EXPECT_EQ(reply, kDone);
    auto got = layout();
    if (!c.exact) {
      // Kept for Python; the rest must be exact.
      for (const auto& [name, text] : {std::pair{"expected", want[c.edited]}, {"got", got[c.edited]}}) {
        const fs::path copy = home.root() / "read" / (std::to_string(compared.size()) + name);
        fs::create_directories(copy.parent_path());
        std::ofstream(copy, std::ios::binary) << text;
        compared.emplace_back(c.what, copy);
      }
      got.erase(c.edited);
      want.erase(c.edited);
    }
    EXPECT_EQ(got, want);
    if (HasFailure()) return;
  }
  std::vector<fs::path> files;
  for (const auto& [what, file] : compared) files.push_back(file);
  const auto docs = python_json_lines(kPythonReads, files);
  for (std::size_t i = 0; i + 1 < docs.size(); i += 2) {
    EXPECT_EQ(docs[i + 1], docs[i]) << compared[i].first << "\n" << slurp(compared[i + 1].second);
    EXPECT_FALSE(docs[i].contains("unreadable")) << compared[i].first;
  }
}

// The ways this system's record goes missing or bad, with the first backups
// still there: the same bytes come back. The folders the switch made are
// listed beside the records: with ~/.kavio gone they stay, empty. A ClawX
// file that held an older version's account on the maker's cloud holds this
// system's entries: no copy of it is the user's, so without the record its
// entries go and the reply names what could not come back.
TEST_F(ClawxOfficial, WithoutTheRecordTheFirstBackupsGiveTheSameBytes) {
  const std::pair<const char*, bool> damages[] = {{"~/.kavio removed", true}, {"records of garbage", false}};
  for (const auto& [damage, kavio_gone] : damages) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(damage) + ": " + c.what);
      put(c);
      auto before = layout();
      const bool older_cloud_account =
          c.files.contains(kClawx) && c.files.at(kClawx).find(maker_cloud_api()) != std::string::npos;
      apply("zeplon", std::string("model-one"));
      if (kavio_gone) {
        fs::remove_all(home.root() / ".kavio");
      } else {
        for (const auto& e : fs::directory_iterator(home.root() / ".kavio" / "config-records")) {
          if (e.path().extension() == ".json") std::ofstream(e.path(), std::ios::trunc) << "\x01garbage";
        }
      }
      apply("official");
      auto after = layout();
      if (older_cloud_account) {
        EXPECT_EQ(reply, std::string(kDone) + " · clawx-providers.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原："
                                              "defaultProvider、defaultProviderAccountId、providerAccounts.my-openai.isDefault、"
                                              "providerAccounts.my-openai.createdAt、providerAccounts.my-openai.updatedAt"
                                              "（Kavio 的改动记录和备份都不在了）");
        const std::string clawx = after.at(kClawx);
        for (const char* gone : {"kavio-zeplon", kKey}) EXPECT_EQ(clawx.find(gone), std::string::npos) << clawx;
        for (const char* mine : {"my-openai", "sk-openai", "\"zoom\": 1.25"}) {
          EXPECT_NE(clawx.find(mine), std::string::npos) << clawx;
        }
        before.erase(kClawx);
        after.erase(kClawx);
      } else {
        EXPECT_EQ(reply, kDone);
      }
      if (kavio_gone) EXPECT_EQ(files_of(after), files_of(before));
      else EXPECT_EQ(after, before);
      if (HasFailure()) return;
    }
  }
}

// Neither a record nor a backup that is the user's file (none, a first one
// of garbage or empty with no timestamped copy of the user's file beside it):
// this system's entries and its key still go, the user's settings stay, and
// the reply names what could not come back.
TEST_F(ClawxOfficial, WithoutRecordOrBackupsTheEntriesGoAndTheReplySaysSo) {
  enum class Backups { None, Garbage, Empty };
  for (const Backups backups : {Backups::None, Backups::Garbage, Backups::Empty}) {
    for (const Case& c : cases()) {
      if (c.files.empty()) continue;
      SCOPED_TRACE(std::string(c.what) + (backups == Backups::None      ? " / no backups"
                                          : backups == Backups::Garbage ? " / first backups of garbage"
                                                                        : " / empty first backups"));
      put(c);
      apply("zeplon", std::string("model-one"));
      fs::remove_all(home.root() / ".kavio");
      for (const auto& [rel, text] : layout()) {
        if (rel.find(".kavio-") == std::string::npos) continue;
        if (backups == Backups::None || rel.find(".kavio-bak.") != std::string::npos) fs::remove(home.root() / rel);
        else if (rel.ends_with(".kavio-bak")) {
          std::ofstream(home.root() / rel, std::ios::trunc) << (backups == Backups::Garbage ? "\x01garbage{" : "");
        }
      }
      apply("official");
      EXPECT_TRUE(reply.starts_with(std::string(kDone) + " · ")) << reply;
      EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
      for (const auto& [rel, text] : files_of(layout())) {
        EXPECT_EQ(text.find(kKey), std::string::npos) << rel << "\n" << text;
        EXPECT_EQ(text.find("kavio-zeplon"), std::string::npos) << rel << "\n" << text;
        EXPECT_EQ(text.find("custom-kaviozep"), std::string::npos) << rel << "\n" << text;
      }
      // The user's own settings stay.
      for (const auto& [rel, text] : c.files) {
        for (const char* mine : {"18789", "\"mine\"", "\"native\"", "\"port\"", "ollama", "openrouter", "telegram",
                                 "my-openai", "gw-token"}) {
          if (text.find(mine) != std::string::npos) {
            EXPECT_NE(slurp(home.root() / rel).find(mine), std::string::npos) << rel << ": " << mine;
          }
        }
      }
      EXPECT_EQ(load_active_drivers().value("clawx", ""), "official");
      if (HasFailure()) return;
    }
  }
}

// What OpenClaw writes while switched: its sessions in the agent folder the
// switch made, a count of uses of this system's auth profile. The way back
// takes this system's files and that count out; the folder stays, holding
// OpenClaw's own files alone. In an agent folder of the user's, the user's
// file keeps the user's values.
TEST_F(ClawxOfficial, WhatOpenclawWroteWhileSwitchedStaysAndNothingOfOursDoes) {
  const std::string users_json = "{\n  \"gateway\": {\"port\": 18789}\n}\n";
  const std::string users_profiles = "{\"version\": 1, \"profiles\": {}}";
  for (const bool users_agent : {false, true}) {
    SCOPED_TRACE(users_agent ? "the user's agent folder" : "the agent folder the switch made");
    for (const char* d : {".openclaw", ".kavio", "ClawX"}) fs::remove_all(home.root() / d);
    home.write_file(kOpenclaw, users_json);
    if (users_agent) home.write_file(kProfiles, users_profiles);
    apply("zeplon", std::string("model-one"));
    home.write_file(".openclaw/agents/main/sessions/s1.jsonl", "{}\n");
    const fs::path profiles = home.root() / kProfiles;
    json doc = json::parse(slurp(profiles));
    doc["usageStats"]["custom-kaviozep:default"] = {{"lastUsed", 1767225000000}};
    std::ofstream(profiles, std::ios::trunc) << doc.dump(2);

    apply("official");
    EXPECT_EQ(reply, kDone);
    std::map<std::string, std::string> want = {
        {".openclaw", "<folder>"},
        {".openclaw/openclaw.json", users_json},
        {".openclaw/agents", "<folder>"},
        {".openclaw/agents/main", "<folder>"},
        {".openclaw/agents/main/sessions", "<folder>"},
        {".openclaw/agents/main/sessions/s1.jsonl", "{}\n"},
    };
    std::map<std::string, std::string> left = layout();
    if (users_agent) {
      // OpenClaw rewrote the file: the user's values, in OpenClaw's layout.
      ASSERT_TRUE(left.contains(kProfiles));
      EXPECT_EQ(json::parse(left[kProfiles]), json::parse(users_profiles)) << left[kProfiles];
      want[".openclaw/agents/main/agent"] = "<folder>";
      want[kProfiles] = left[kProfiles];
    }
    EXPECT_EQ(left, want);
  }
}

// An agent's files that OpenClaw could not read are set aside and started
// afresh; untouched since, "official" puts those bytes back and the copy set
// aside goes.
TEST_F(ClawxOfficial, AgentFilesSetAsideComeBackAsTheUserHadThem) {
  home.write_file(kOpenclaw, "{}");
  home.write_file(kModels, "{\"providers\": {");
  home.write_file(kProfiles, "not json");
  const auto before = layout();
  apply("zeplon", std::string("model-one"));
  const auto switched = layout();
  EXPECT_EQ(std::count_if(switched.begin(), switched.end(),
                          [](const auto& e) { return e.first.find(".kavio-unreadable.") != std::string::npos; }),
            2);
  apply("official");
  EXPECT_EQ(reply, kDone);
  EXPECT_EQ(layout(), before);
}

// The built-in skills ask for the text commands with a plain write of the
// user's: asked before a switch, "official" leaves them; asked while only a
// switch had them on, they stay on after its way back.
TEST_F(ClawxOfficial, TextCommandsTheSkillsAskedForStayOn) {
  struct Order {
    const char* what;
    bool skills_first;
  };
  for (const Order& o : {Order{"skills first", true}, Order{"skills while switched", false}}) {
    SCOPED_TRACE(o.what);
    for (const char* d : {".openclaw", ".kavio", "ClawX"}) fs::remove_all(home.root() / d);
    home.write_file(kOpenclaw, "{\n  \"gateway\": {\"port\": 18789}\n}\n");
    if (o.skills_first) ASSERT_TRUE(enable_openclaw_text_commands());
    const std::string users = slurp(home.root() / kOpenclaw);
    apply("zeplon", std::string("model-one"));
    if (!o.skills_first) ASSERT_TRUE(enable_openclaw_text_commands());
    apply("official");
    EXPECT_EQ(reply, kDone);
    const json after = json::parse(slurp(home.root() / kOpenclaw));
    EXPECT_EQ(after, json::parse(R"({"gateway": {"port": 18789}, "commands": {"text": true}})"));
    if (o.skills_first) EXPECT_EQ(slurp(home.root() / kOpenclaw), users);
    // The note goes with the way back, and so do this system's copies.
    EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "openclaw-text-commands"));
    for (const auto& [rel, text] : layout()) EXPECT_EQ(rel.find(".kavio-"), std::string::npos) << rel;
  }
}

}  // namespace
}  // namespace kavio
