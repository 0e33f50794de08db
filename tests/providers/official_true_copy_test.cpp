// "Official" without this system's record (~/.kavio removed) takes a copy
// beside a file for the user's file only when it is a true copy: a regular
// file (no link), not empty, that the tool reads with its own rules and that
// has the tool file's shape, that is not the file itself (a hard link) and
// holds none of this system's entries. A first backup that is none is passed
// over for the timestamped backups, newest first, passing over those marked
// as this system's state; only where none serves, this system's entries come
// out and the reply names what could not come back. Each kind of copy that
// is no copy, for each of the eight tools; the result read back with the
// tool's own reader (Python's json, tomllib, yaml, dotenv). A switch that
// opens a new record over this system's entries (the record lost, an older
// version's files) records that way back as the user's file, so "official"
// after it answers as it would have without the switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "device/device.hpp"
#include "lib/clock.hpp"
#include "lib/set_aside.hpp"
#include "platform/apps.hpp"
#include "platform/process.hpp"
#include "providers/config_record.hpp"
#include "providers/config_write.hpp"
#include "providers/driver_switch.hpp"
#include "providers/presets.hpp"
#include "providers/python_reads.hpp"
#include "providers/user_providers.hpp"
#include "providers/writers/claude_codex.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

// Its own namespace: the test files of a module compile together, and the
// names below are the natural ones in several of them.
namespace kavio::official_true_copy {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

struct UserFile {
  std::string rel;  // below the home
  std::string text;
  Reader reader;
};

struct Tool {
  std::string target;
  std::vector<UserFile> files;
  std::string done;
  // Without any copy of the user's file: the places the reply names, and
  // texts of the user's that stay all the same.
  std::vector<std::string> lost;
  std::vector<std::string> kept;
};

std::vector<Tool> tools() {
  return {
      {"claude",
       {{".claude/settings.json", "{\n  \"theme\": \"dark\",\n  \"env\": {\"ANTHROPIC_MODEL\": \"my-model\", \"FOO\": \"1\"}\n}\n",
         Reader::Json}},
       "已还原官方配置",
       {"env.ANTHROPIC_MODEL"},
       {"dark", "FOO"}},
      {"codex",
       {{".codex/config.toml",
         "model = \"o3\"\nmodel_provider = \"openai\"\napproval_policy = \"never\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
         Reader::Toml}},
       "已还原官方配置",
       // The storage flag comes with the cloud's table: it goes, and is named.
       {"model、model_provider、disable_response_storage"},
       {"never", "[mcp_servers.docs]"}},
      {"qwen",
       {{".qwen/settings.json",
         "{\n  // mine\n  \"model\": {\"name\": \"qwen3-coder-plus\"},\n"
         "  \"security\": {\"auth\": {\"selectedType\": \"qwen-oauth\"}},\n  \"theme\": \"Dracula\"\n}\n",
         Reader::Jsonc}},
       "已移除 Qwen Code 的zeplon云配置",
       {"security.auth.selectedType", "model.name"},
       {"Dracula", "// mine"}},
      {"pi",
       {{".pi/agent/settings.json", "{\"defaultProvider\": \"openai\", \"defaultModel\": \"gpt-5\", \"theme\": \"light\"}",
         Reader::Json},
        {".pi/agent/models.json", "{\"providers\": {\"mine\": {\"baseUrl\": \"https://m.example/v1\"}}}", Reader::Jsonc}},
       "已移除 pi 的zeplon云配置",
       {"defaultProvider", "defaultModel"},
       {"light", "m.example"}},
      {"crush",
       {{".config/crush/crush.json", "{\"models\": {\"large\": {\"model\": \"m\", \"provider\": \"mine\"}}, \"options\": {\"debug\": true}}",
         Reader::Json}},
       "已移除 Crush 的zeplon云配置",
       {"models.large"},
       {"debug"}},
      {"opencode",
       {{".config/opencode/opencode.json", "{\n  \"model\": \"anthropic/claude\",\n  \"theme\": \"tokyonight\",\n}\n",
         Reader::Jsonc}},
       "已移除 OpenCode 的zeplon云配置",
       {"model"},
       {"tokyonight"}},
      {"hermes",
       {{".hermes/config.yaml", "model:\n  default: my-model\n  provider: openrouter\ntoolsets:\n  - all\n", Reader::Yaml},
        {".hermes/.env", "OPENAI_API_KEY=sk-users-own-key-1234\nOTHER=1\n", Reader::Dotenv}},
       "已移除 Hermes 的zeplon云配置",
       {"model.default", "model.provider", "OPENAI_API_KEY"},
       {"toolsets", "OTHER=1"}},
      {"clawx",
       {{"ClawX/clawx-providers.json",
         "{\n  \"providerAccounts\": {\"mine\": {\"id\": \"mine\", \"isDefault\": true}},\n  \"defaultProvider\": \"mine\"\n}\n",
         Reader::Json},
        {".openclaw/openclaw.json", "{\"agents\": {\"defaults\": {\"model\": \"mine/mm\"}}, \"gateway\": {\"port\": 18789}}",
         Reader::Jsonc}},
       "已移除 ClawX 的zeplon云配置",
       {"agents.defaults.model"},
       {"18789", "\"mine\""}},
  };
}

// Another valid file of the same kind, which must never be taken for the user's.
std::string elsewhere_text(Reader r) {
  switch (r) {
    case Reader::Toml: return "model = \"elsewhere\"\n";
    case Reader::Yaml: return "model:\n  default: elsewhere\n";
    case Reader::Dotenv: return "ELSEWHERE=1\n";
    default: return "{\"model\": \"elsewhere\"}";
  }
}
// Text the tool cannot read.
std::string unreadable_text(Reader r) {
  switch (r) {
    case Reader::Toml: return "[mcp_servers.a\ncommand = \"a\"\n";
    case Reader::Yaml: return "model: [unclosed\n";
    case Reader::Dotenv: return "\x01\x02\x03\n";
    default: return "{\"env\": {\"A\": ";
  }
}

// The kinds of first backup that are no copy of the user's file (`file`).
struct Bad {
  const char* what;
  std::function<void(const testkit::TempHome& home, const fs::path& file, const fs::path& backup, Reader reader)> spoil;
};
std::vector<Bad> bad_backups() {
  auto write = [](const fs::path& p, const std::string& text) {
    fs::remove(p);
    std::ofstream(p, std::ios::binary) << text;
  };
  return {
      {"a link to another valid file",
       [](const testkit::TempHome& home, const fs::path&, const fs::path& backup, Reader reader) {
         const fs::path other = home.write_file("elsewhere/" + backup.filename().string(), elsewhere_text(reader));
         fs::remove(backup);
         fs::create_symlink(other, backup);
       }},
      {"readable text that is no file of the tool's",
       [=](const testkit::TempHome&, const fs::path&, const fs::path& backup, Reader) {
         write(backup, "hello world, my notes\n");
       }},
      {"a file the tool cannot read",
       [=](const testkit::TempHome&, const fs::path&, const fs::path& backup, Reader reader) {
         write(backup, unreadable_text(reader));
       }},
      {"an empty copy", [=](const testkit::TempHome&, const fs::path&, const fs::path& backup, Reader) { write(backup, ""); }},
      // It shows the live file's bytes, this system's entries and key with them.
      {"a hard link to the file itself",
       [](const testkit::TempHome&, const fs::path& file, const fs::path& backup, Reader) {
         fs::remove(backup);
         fs::create_hard_link(file, backup);
       }},
      // What a copy taken of the switched file holds.
      {"a copy holding this system's entries",
       [=](const testkit::TempHome&, const fs::path& file, const fs::path& backup, Reader) { write(backup, slurp(file)); }},
  };
}

class OfficialTrueCopy : public testkit::HomeTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"qwen", "pi", "crush", "opencode"}) home.write_program(tool, "echo 1.0.0");
    set_process_probe([](const std::string&) { return std::optional<bool>(false); });
    auto key = device_key();
    ASSERT_TRUE(key) << key.error();
    device = *key;
  }
  void TearDown() override { set_process_probe({}); }

  void fresh(const Tool& t) const {
    for (const char* d : {".kavio", ".claude", ".codex", ".qwen", ".pi", ".config", ".hermes", "ClawX", ".openclaw",
                          "elsewhere"}) {
      fs::remove_all(home.root() / d);
    }
    for (const auto& f : t.files) home.write_file(f.rel, f.text);
  }
  // Switched, then ~/.kavio gone; the device key is kept so that this
  // system still knows the key it wrote.
  void switch_and_lose_the_record(const Tool& t) const {
    auto r = apply_provider_to_tools("zeplon", device, std::nullopt, {t.target});
    ASSERT_TRUE(r) << r.error();
    lose_the_record();
  }
  void lose_the_record() const {
    const std::string kept = slurp(home.root() / ".kavio" / "device.json");
    fs::remove_all(home.root() / ".kavio");
    home.write_file(".kavio/device.json", kept);
  }
  // The tool switched from the user's files, the record lost, each first
  // backup spoilt as `bad` says; the timestamped backups kept or not.
  void switched_with_bad_first_backups(const Tool& t, const Bad& bad, bool timestamped_kept) const {
    fresh(t);
    switch_and_lose_the_record(t);
    if (!timestamped_kept) remove_timestamped(t);
    for (const auto& f : t.files) bad.spoil(home, home.root() / f.rel, first_backup_path(home.root() / f.rel), f.reader);
  }
  std::string official(const Tool& t) const {
    auto r = apply_provider_to_tools("official", "-", std::nullopt, {t.target});
    EXPECT_TRUE(r) << r.error();
    return r ? apply_result_json(*r)[t.target].get<std::string>() : std::string();
  }
  void remove_timestamped(const Tool& t) const {
    for (const auto& f : t.files) {
      const fs::path file = home.root() / f.rel;
      const std::string stamped = first_backup_path(file).filename().string() + ".";
      for (const auto& e : fs::directory_iterator(file.parent_path())) {
        if (e.path().filename().string().starts_with(stamped)) fs::remove(e.path());
      }
    }
  }
  // Each of the user's files as it is now, kept to be read by its tool's
  // reader at the end (one run of Python for all).
  void keep_for_reading(const Tool& t, const std::string& what) {
    for (const auto& f : t.files) {
      const fs::path copy = home.root() / "read" / std::to_string(kept.size()) / (home.root() / f.rel).filename();
      fs::create_directories(copy.parent_path());
      fs::copy_file(home.root() / f.rel, copy);
      kept.push_back({what + ": " + f.rel, fs::path(std::string(reader_name(f.reader)) + ":" + copy.string())});
    }
  }
  // Each read as a mapping, holding nothing of the other file.
  void expect_kept_read() const {
    std::vector<fs::path> args;
    for (const auto& k : kept) args.push_back(k.second);
    const auto docs = python_json_lines(kPythonReads, args);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_TRUE(docs[i].is_object() && !docs[i].contains("unreadable")) << kept[i].first << ": " << docs[i].dump();
      EXPECT_EQ(docs[i].dump().find("elsewhere"), std::string::npos) << kept[i].first << ": " << docs[i].dump();
    }
  }

  // Codex itself reads ~/.codex/config.toml and lists these MCP servers.
  void expect_codex_lists(std::vector<std::string> want) const {
    const fs::path codex = fs::path(KAVIO_SOURCE_DIR) / "tests/node_modules/.bin/codex";
    ASSERT_TRUE(fs::exists(codex)) << "run scripts/setup.sh to install the test packages";
    Command c(codex.string(), {"mcp", "list", "--json"});
    c.set_env("CODEX_HOME", (home.root() / ".codex").string());
    auto r = run_captured(c, std::chrono::seconds(60));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->exit_code, 0) << r->err;
    auto listed = nlohmann::json::parse(r->out, nullptr, false);
    ASSERT_TRUE(listed.is_array()) << r->out;
    std::vector<std::string> names;
    for (const auto& server : listed) names.push_back(server.value("name", ""));
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << r->out;
  }

  // The user's files byte for byte, and what the ways back kept beside them:
  // a first backup that is the user's file, and no copy unmarked as this
  // system's state that holds any of `ours` (what the switches wrote).
  void expect_users_files_back(const Tool& t, const std::vector<std::string>& ours) const;

  std::vector<std::pair<std::string, fs::path>> kept;  // what, then "reader:path"

  std::string device;
};

// The timestamped backup taken at the switch holds the user's file: it comes
// back byte for byte, whatever the first backup became.
TEST_F(OfficialTrueCopy, AFirstBackupThatIsNoCopyGivesWayToTheTimestampedOne) {
  for (const Bad& bad : bad_backups()) {
    for (const Tool& t : tools()) {
      SCOPED_TRACE(t.target + ": " + bad.what);
      switched_with_bad_first_backups(t, bad, true);
      EXPECT_EQ(official(t), t.done);
      for (const auto& f : t.files) EXPECT_EQ(slurp(home.root() / f.rel), f.text) << f.rel;
      if (bad.what == std::string("a link to another valid file")) {
        for (const auto& f : t.files) {
          const fs::path other = home.root() / "elsewhere" / first_backup_path(home.root() / f.rel).filename();
          EXPECT_EQ(slurp(other), elsewhere_text(f.reader)) << "what the link pointed at is untouched";
        }
      }
      EXPECT_EQ(load_active_drivers().value(t.target, ""), "official");
      if (HasFailure()) return;
    }
  }
}

// No copy serves: this system's entries come out, the user's other settings
// stay, the tool reads the file, and the reply names each value that could
// not come back.
TEST_F(OfficialTrueCopy, WithNoCopyTheEntriesGoAndTheReplyNamesWhatCouldNotComeBack) {
  for (const Bad& bad : bad_backups()) {
    for (const Tool& t : tools()) {
      SCOPED_TRACE(t.target + ": " + bad.what);
      switched_with_bad_first_backups(t, bad, false);
      const std::string reply = official(t);
      EXPECT_TRUE(reply.starts_with(t.done + " · ")) << reply;
      EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
      for (const auto& place : t.lost) EXPECT_NE(reply.find(place), std::string::npos) << place << "\n" << reply;
      EXPECT_EQ(reply.find(device), std::string::npos) << "a key is never in a reply";
      for (const auto& f : t.files) {
        const std::string now = slurp(home.root() / f.rel);
        EXPECT_EQ(now.find(device), std::string::npos) << f.rel << "\n" << now;
        for (const char* ours :
             {"kavio-zeplon", "custom-kaviozep", "KAVIO_ZEPLON", "Kavio zeplon", "disable_response_storage"}) {
          EXPECT_EQ(now.find(ours), std::string::npos) << f.rel << "\n" << now;
        }
      }
      std::string all;
      for (const auto& f : t.files) all += slurp(home.root() / f.rel);
      for (const auto& mine : t.kept) EXPECT_NE(all.find(mine), std::string::npos) << mine << "\n" << all;
      keep_for_reading(t, t.target + ": " + bad.what);
      EXPECT_EQ(load_active_drivers().value(t.target, ""), "official");
      if (HasFailure()) return;
    }
  }
  expect_kept_read();
}

// The timestamped backups are looked at newest first, and one that holds this
// system's entries (taken while switched) is passed over for an older one of
// the user's.
TEST_F(OfficialTrueCopy, ATimestampedCopyHoldingThisSystemsEntriesIsPassedOver) {
  std::int64_t now_ms = 1767225600000;
  set_wall_clock([&] { return now_ms; });
  for (const Tool& t : tools()) {
    SCOPED_TRACE(t.target);
    fresh(t);
    auto r = apply_provider_to_tools("zeplon", device, std::nullopt, {t.target});
    ASSERT_TRUE(r) << r.error();
    now_ms += 5000;
    r = apply_provider_to_tools("zeplon", device, std::string("second-model"), {t.target});
    ASSERT_TRUE(r) << r.error();
    now_ms += 5000;
    switch_and_lose_the_record(t);
    std::size_t most_stamped = 0;  // a file a second switch changed has the user's copy, then a switched one
    for (const auto& f : t.files) {
      const fs::path file = home.root() / f.rel;
      std::size_t stamped = 0;
      for (const auto& e : fs::directory_iterator(file.parent_path())) {
        stamped += e.path().filename().string().starts_with(first_backup_path(file).filename().string() + ".");
      }
      most_stamped = std::max(most_stamped, stamped);
      bad_backups()[1].spoil(home, file, first_backup_path(file), f.reader);
    }
    EXPECT_GE(most_stamped, 2u);
    EXPECT_EQ(official(t), t.done);
    for (const auto& f : t.files) EXPECT_EQ(slurp(home.root() / f.rel), f.text) << f.rel;
    if (HasFailure()) break;
  }
  set_wall_clock({});
}

// A provider of the user's own, with the user's key and address: once
// ~/.kavio is gone, nothing but the name of a copy says these values were
// this system's.
ProviderPreset users_own_provider() {
  return {.id = "my-proxy",
          .name = "My proxy",
          .openai_base = "https://proxy.example.org/v1",
          .anthropic_base = "https://proxy.example.org/anthropic",
          .model = "proxy-model",
          .small_model = "proxy-small",
          .codex_wire_api = "responses",
          .api_key = "sk-users-own-proxy-key-5309"};
}

// The timestamped copies beside `file` of one kind: the user's states, or
// this system's (marked).
std::vector<fs::path> stamped_copies(const fs::path& file, bool ours) {
  std::vector<fs::path> out;
  const std::string prefix = first_backup_path(file).filename().string() + ".";
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(kOwnStateMark) == ours && name.find(".tmp-") == std::string::npos) {
      out.push_back(e.path());
    }
  }
  return out;
}

void OfficialTrueCopy::expect_users_files_back(const Tool& t, const std::vector<std::string>& ours) const {
  for (const auto& f : t.files) {
    const fs::path file = home.root() / f.rel;
    EXPECT_EQ(slurp(file), f.text) << f.rel;
    if (fs::exists(first_backup_path(file))) EXPECT_EQ(slurp(first_backup_path(file)), f.text) << f.rel;
    for (const auto& copy : stamped_copies(file, false)) {
      const std::string text = slurp(copy);
      for (const std::string& one : ours) EXPECT_EQ(text.find(one), std::string::npos) << copy << "\n" << text;
    }
  }
}

// Switched to a provider of the user's, then to the cloud; then ~/.kavio and
// the first backups gone. The copy taken at the second switch holds the first
// provider's values, which nothing left knows as this system's: it is marked
// as this system's state and passed over, and the user's file comes back
// from the older copy, with a plain answer. No state of this system's becomes
// a first backup or an unmarked copy on the way, so a later "official"
// without a record gives the user's file back again. With the user's copy
// gone too, this system's entries go and the reply names the loss.
TEST_F(OfficialTrueCopy, CopiesOfThisSystemsStatesAreNeverTakenForTheUsers) {
  std::int64_t now_ms = 1767225600000;
  set_wall_clock([&] { return now_ms; });
  const ProviderPreset mine = users_own_provider();
  auto lose_kavio_and_first_backups = [&](const Tool& t) {
    fs::remove_all(home.root() / ".kavio");
    for (const auto& f : t.files) fs::remove(first_backup_path(home.root() / f.rel));
  };
  auto switched_twice = [&](const Tool& t) {
    fresh(t);
    ASSERT_TRUE(save_provider(mine));
    for (const auto& [id, key] : {std::pair{mine.id, mine.api_key}, {std::string("zeplon"), device}}) {
      auto r = apply_provider_to_tools(id, key, std::nullopt, {t.target});
      ASSERT_TRUE(r) << id << ": " << r.error();
      now_ms += 5000;
    }
  };
  for (const Tool& t : tools()) {
    SCOPED_TRACE(t.target);
    switched_twice(t);
    lose_kavio_and_first_backups(t);
    EXPECT_EQ(official(t), t.done);
    expect_users_files_back(t, {device, mine.api_key, std::string("proxy.example.org")});
    EXPECT_EQ(load_active_drivers().value(t.target, ""), "official");
    keep_for_reading(t, t.target + ": back from the user's copy");
    if (t.target == "codex") expect_codex_lists({"docs"});

    // Again to the cloud, the record gone again: the user's file once more.
    auto r = apply_provider_to_tools("zeplon", device, std::nullopt, {t.target});
    ASSERT_TRUE(r) << r.error();
    now_ms += 5000;
    fs::remove_all(home.root() / ".kavio");
    EXPECT_EQ(official(t), t.done);
    for (const auto& f : t.files) EXPECT_EQ(slurp(home.root() / f.rel), f.text) << f.rel;

    // The user's copies gone too: only this system's states are left.
    switched_twice(t);
    lose_kavio_and_first_backups(t);
    for (const auto& f : t.files) {
      for (const auto& copy : stamped_copies(home.root() / f.rel, false)) fs::remove(copy);
    }
    const std::string reply = official(t);
    EXPECT_TRUE(reply.starts_with(t.done + " · ")) << reply;
    EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
    for (const auto& f : t.files) {
      const std::string now = slurp(home.root() / f.rel);
      for (const std::string& ours : {device, mine.api_key, std::string("proxy.example.org"), std::string("kavio-zeplon")}) {
        EXPECT_EQ(now.find(ours), std::string::npos) << f.rel << "\n" << now;
      }
    }
    keep_for_reading(t, t.target + ": entries out");
    if (HasFailure()) break;
  }
  set_wall_clock({});
  expect_kept_read();
}

// The ways the records go missing or bad. `told`: the damage is set aside
// and the user hears of it.
struct Damage {
  const char* what;
  bool told;
  std::function<void(const fs::path& records)> apply;
};

std::vector<fs::path> record_files(const fs::path& records) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(records)) {
    if (e.path().extension() == ".json") found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<Damage> damages() {
  auto folder = [](const fs::path& record) {
    fs::remove(record);
    fs::create_directories(record / "inside");
  };
  return {
      {"removed", false, [](const fs::path& records) { fs::remove_all(records); }},
      {"emptied", false,
       [](const fs::path& records) {
         for (const auto& r : record_files(records)) std::ofstream(r, std::ios::trunc);
       }},
      // Unreadable to anyone: each record a link that leads to itself, the
      // folder without rights (which binds an account other than root).
      {"unreadable", true,
       [](const fs::path& records) {
         for (const auto& r : record_files(records)) {
           fs::remove(r);
           fs::create_symlink(r.filename(), r);
         }
         fs::permissions(records, fs::perms::none, fs::perm_options::replace);
       }},
      {"a folder in each record's place", true,
       [=](const fs::path& records) {
         for (const auto& r : record_files(records)) folder(r);
       }},
      {"a folder in one record's place", true,
       [=](const fs::path& records) { folder(record_files(records).front()); }},
      // The second switch finds no first backup to keep: it takes none of
      // this system's state for one.
      {"removed, the first backups too", false,
       [](const fs::path& records) {
         const fs::path home = records.parent_path().parent_path();
         fs::remove_all(records);
         std::vector<fs::path> firsts;
         for (const auto& e : fs::recursive_directory_iterator(home)) {
           if (e.path().filename().string().ends_with(".kavio-bak")) firsts.push_back(e.path());
         }
         ASSERT_FALSE(firsts.empty());
         for (const auto& f : firsts) fs::remove(f);
       }},
  };
}

// This system's records lost or damaged between two switches (the
// self-uninstall deletes ~/.kavio with the tools still switched; a record
// emptied, unreadable, or a folder in its place), the provider the user's
// own with a key too short for this system to know it by: only its copies
// beside the files say the entries are its own. The second switch, to the
// same provider or another, starts from what "official" would give back
// then, so "official" after it gives the user's files back byte for byte.
// Its copies are marked as this system's state, no first backup holds its
// entries, a damaged record is set aside and told, and what it wrote reads
// with the tools' own readers.
TEST_F(OfficialTrueCopy, OfficialAfterTheRecordsWereLostAndAnotherSwitchGivesTheUsersFilesBack) {
  std::int64_t now_ms = 1767225600000;
  set_wall_clock([&] { return now_ms; });
  ProviderPreset mine = users_own_provider();
  mine.api_key = "sk-5309";
  auto apply = [&](const std::string& id, const std::string& key, const Tool& t) {
    auto r = apply_provider_to_tools(id, key, std::nullopt, {t.target});
    now_ms += 5000;  // each switch's copies of a second of their own
    return r;
  };
  for (const Tool& t : tools()) {
    for (const Damage& damage : damages()) {
      for (const bool same : {true, false}) {
        SCOPED_TRACE(t.target + ", records " + damage.what + ", then " + (same ? "the same switch" : "another switch"));
        fresh(t);
        ASSERT_TRUE(save_provider(mine));
        auto r = apply(mine.id, mine.api_key, t);
        ASSERT_TRUE(r) << r.error();
        damage.apply(config_records_dir());
        {
          SetAsideScope told;
          r = same ? apply(mine.id, mine.api_key, t) : apply("zeplon", device, t);
          ASSERT_TRUE(r) << r.error();
          EXPECT_EQ(!told.notices().empty(), damage.told);
          for (const auto& notice : told.notices()) {
            EXPECT_TRUE(notice.store.starts_with("config-records/")) << notice.store;
            EXPECT_TRUE(fs::exists(fs::symlink_status(notice.kept_path))) << "set aside, never deleted";
          }
        }
        keep_for_reading(t, t.target + ", " + damage.what + (same ? ", same" : ", another"));

        EXPECT_EQ(official(t), t.done);
        EXPECT_EQ(load_active_drivers().value(t.target, ""), "official");
        expect_users_files_back(t, {mine.api_key, std::string("proxy.example.org"), device});
        EXPECT_FALSE(fs::exists(config_records_dir() / "journal" / "steps.json"));
        if (HasFailure()) break;
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  set_wall_clock({});
  expect_kept_read();
}

// The self-uninstall deletes all of ~/.kavio with the tools still switched:
// the records, the provider store and this device's key with them. The user
// then saves a provider again (the same one, or another) and switches, or
// goes straight to "official". Nothing left knows the first provider's
// address, and its key is too short to tell by: only the copies beside the
// files and the shape of what the switch writes say the entries are this
// system's. "Official" gives the user's files back byte for byte, and no copy
// unmarked as this system's state holds either provider's values.
TEST_F(OfficialTrueCopy, OfficialAfterAllOfKavioWasRemovedGivesTheUsersFilesBack) {
  std::int64_t now_ms = 1767225600000;
  set_wall_clock([&] { return now_ms; });
  ProviderPreset first = users_own_provider();
  first.api_key = "sk-5309";
  ProviderPreset other = users_own_provider();
  other.id = "other-relay";
  other.name = "Other relay";
  other.openai_base = "https://relay.example.net/v1";
  other.anthropic_base = "https://relay.example.net/anthropic";
  other.model = "relay-model";
  other.api_key = "sk-8642";
  auto apply = [&](const ProviderPreset& p, const Tool& t) {
    auto r = apply_provider_to_tools(p.id, p.api_key, std::nullopt, {t.target});
    now_ms += 5000;  // each switch's copies of a second of their own
    return r;
  };
  enum class Then { Official, Same, Another };
  for (const Tool& t : tools()) {
    for (const Then then : {Then::Official, Then::Same, Then::Another}) {
      SCOPED_TRACE(t.target + (then == Then::Official ? ", official at once"
                               : then == Then::Same   ? ", the same provider saved and switched again"
                                                      : ", another provider saved and switched"));
      fresh(t);
      ASSERT_TRUE(save_provider(first));
      auto r = apply(first, t);
      ASSERT_TRUE(r) << r.error();
      fs::remove_all(home.root() / ".kavio");
      if (then != Then::Official) {
        const ProviderPreset& second = then == Then::Same ? first : other;
        ASSERT_TRUE(save_provider(second));
        r = apply(second, t);
        ASSERT_TRUE(r) << r.error();
        keep_for_reading(t, t.target + ": switched again");
      }
      EXPECT_EQ(official(t), t.done);
      EXPECT_EQ(load_active_drivers().value(t.target, ""), "official");
      expect_users_files_back(t, {first.api_key, std::string("proxy.example.org"), other.api_key,
                                  std::string("relay.example.net")});
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  set_wall_clock({});
  expect_kept_read();
}

// Once "official" gave a file back it is the user's, whatever they set up in
// it later by hand: here the very shape this system's switch writes (Claude
// Code's address with the time-out beside it; a Codex provider table with a
// key the user also saved here). With ~/.kavio then removed, a switch and
// "official" give back what the user set up, not the older copies beside it.
TEST_F(OfficialTrueCopy, WhatTheUserSetUpByHandAfterOfficialStaysTheirs) {
  const ProviderPreset mine = users_own_provider();
  struct Case {
    Tool tool;
    std::string by_hand;
  };
  const std::vector<Tool> all = tools();
  const Case cases[] = {
      {all[0],
       "{\n  \"env\": {\n    \"ANTHROPIC_AUTH_TOKEN\": \"sk-hand\",\n    \"ANTHROPIC_BASE_URL\": "
       "\"https://hand.example/anthropic\",\n    \"ANTHROPIC_MODEL\": \"hand-model\",\n    \"API_TIMEOUT_MS\": "
       "\"600000\"\n  },\n  \"theme\": \"dark\"\n}\n"},
      {all[1],
       "model = \"proxy-model\"\nmodel_provider = \"mine\"\n\n[model_providers.mine]\nname = \"Mine\"\nbase_url = \"" +
           mine.openai_base + "\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"" + mine.api_key + "\"\n"},
  };
  for (const Case& c : cases) {
    const Tool& t = c.tool;
    SCOPED_TRACE(t.target);
    fresh(t);
    ASSERT_TRUE(save_provider(mine));
    auto r = apply_provider_to_tools(mine.id, mine.api_key, std::nullopt, {t.target});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(official(t), t.done);
    const fs::path file = home.write_file(t.files[0].rel, c.by_hand);
    fs::remove_all(home.root() / ".kavio");
    ASSERT_TRUE(save_provider(mine));
    r = apply_provider_to_tools("zeplon", "sk-device-key-of-this-test", std::nullopt, {t.target});
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(slurp(file).find("sk-device-key-of-this-test"), std::string::npos) << "switched";
    const std::string reply = official(t);
    EXPECT_EQ(reply, t.done);
    EXPECT_EQ(slurp(file), c.by_hand);
    if (HasFailure()) return;
  }
}

// The user's own key and address in a file this system never wrote, the key
// also saved in this system as a provider of the user's: no sign that the
// file is this system's. The first switch keeps the user's file as its first
// backup and starts from it whole, and "official" gives it back byte for byte.
TEST_F(OfficialTrueCopy, TheUsersOwnKeyInAFileNeverSwitchedIsTheUsers) {
  const ProviderPreset mine = users_own_provider();
  struct Case {
    std::string target;
    std::string rel;
    std::string text;
  };
  const Case cases[] = {
      {"claude", ".claude/settings.json",
       "{\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"" + *mine.anthropic_base + "\",\n    \"ANTHROPIC_AUTH_TOKEN\": \"" +
           mine.api_key + "\",\n    \"ANTHROPIC_MODEL\": \"proxy-model\"\n  },\n  \"theme\": \"dark\"\n}\n"},
      {"codex", ".codex/config.toml",
       "model = \"proxy-model\"\nmodel_provider = \"mine\"\n\n[model_providers.mine]\nname = \"Mine\"\nbase_url = \"" +
           mine.openai_base + "\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"" + mine.api_key + "\"\n"},
      {"crush", ".config/crush/crush.json",
       "{\"providers\": {\"mine\": {\"base_url\": \"" + mine.openai_base + "\", \"api_key\": \"" + mine.api_key +
           "\"}}, \"options\": {\"debug\": true}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    fresh({c.target, {}, "", {}, {}});
    ASSERT_TRUE(save_provider(mine));
    const fs::path file = home.write_file(c.rel, c.text);
    auto r = apply_provider_to_tools("zeplon", device, std::nullopt, {c.target});
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(slurp(file).find(device), std::string::npos) << "switched";
    ASSERT_TRUE(fs::exists(first_backup_path(file)));
    EXPECT_EQ(slurp(first_backup_path(file)), c.text);
    const std::string reply = official({c.target, {}, "", {}, {}});
    EXPECT_EQ(reply.find("没法还原"), std::string::npos) << reply;
    EXPECT_EQ(slurp(file), c.text);
    EXPECT_EQ(load_active_drivers().value(c.target, ""), "official");
    if (HasFailure()) return;
  }
}

// Codex's auth.json switched from the user's key to two providers of the chat
// wire in turn, then ~/.kavio and the first backup gone: the copy holding the
// first provider's key (which nothing left knows) is this system's state, and
// the user's key comes back from the older copy.
TEST_F(OfficialTrueCopy, CodexsAuthJsonNeverTakesAKeyThisSystemWroteForTheUsers) {
  std::int64_t now_ms = 1767225600000;
  set_wall_clock([&] { return now_ms; });
  const std::string users = "{\n  \"OPENAI_API_KEY\": \"sk-users-own-key\",\n  \"tokens\": null\n}\n";
  const fs::path auth = home.root() / ".codex" / "auth.json";
  home.write_file(".codex/auth.json", users);
  for (const auto& [id, key] : {std::pair{"chat-one", "sk-first-chat-provider-key-1"},
                                {"chat-two", "sk-second-chat-provider-key-2"}}) {
    const ProviderPreset chat{
        .id = id, .name = "Chat", .openai_base = "https://chat.example/v1", .model = "m", .codex_wire_api = "chat"};
    ASSERT_TRUE(write_codex_config(chat, key, std::nullopt));
    now_ms += 5000;
  }
  fs::remove_all(home.root() / ".kavio");
  fs::remove(first_backup_path(auth));
  auto r = restore_codex_official();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(slurp(auth), users);
  set_wall_clock({});
}

// Codex's older "managed by Kavio" file without a record, its first backup
// no copy of the user's (one Codex cannot read, the file itself, a copy of
// the head): that is never written back. A timestamped copy of the user's
// file comes back with the servers added since; without one, the head goes,
// the reply names its keys, and Codex can read what is left.
TEST_F(OfficialTrueCopy, CodexsOlderHeadIsGivenBackOnlyATrueCopyOfTheUsersFile) {
  const std::string older =
      "# managed by Kavio\nmodel = \"deepseek-v4-flash\"\nmodel_provider = \"zeplon\"\n\n"
      "[model_providers.zeplon]\nname = \"zeplon\"\nbase_url = \"https://api.zeplon.cn/v1\"\n"
      "experimental_bearer_token = \"" + device + "\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n";
  const std::string users = "model = \"o3\"\napproval_policy = \"never\"\n";
  const fs::path config = home.root() / ".codex" / "config.toml";
  for (const Bad& bad : bad_backups()) {
    for (const bool stamped : {true, false}) {
      SCOPED_TRACE(std::string(bad.what) + (stamped ? ", a timestamped copy of the user's" : ", no copy"));
      fs::remove_all(home.root() / ".codex");
      fs::remove_all(home.root() / "elsewhere");
      home.write_file(".codex/config.toml", older);
      bad.spoil(home, config, first_backup_path(config), Reader::Toml);
      if (stamped) {
        // Newer than the user's: the older head, and a switch to a provider
        // whose key lives in auth.json (its table as the switch writes it).
        const ProviderPreset chat = *find_provider("deepseek");
        home.write_file(".codex/config.toml.kavio-bak.1700000000", users);
        home.write_file(".codex/config.toml.kavio-bak.1700000500", older);
        home.write_file(".codex/config.toml.kavio-bak.1700000600",
                        "model = \"m\"\nmodel_provider = \"deepseek\"\n\n[model_providers.deepseek]\nname = \"" + chat.name +
                            "\"\nbase_url = \"" + chat.openai_base + "\"\nenv_key = \"OPENAI_API_KEY\"\nwire_api = \"chat\"\n");
      }
      const std::string reply = official(tools()[1]);
      const std::string now = slurp(config);
      EXPECT_EQ(now.find("mcp_servers.a\n"), std::string::npos) << now;
      EXPECT_EQ(now.find("managed by Kavio"), std::string::npos) << now;
      if (stamped) {
        EXPECT_EQ(reply, "已还原官方配置");
        EXPECT_EQ(now, users + "\n[mcp_servers.docs]\ncommand = \"docs\"\n");
      } else {
        EXPECT_NE(reply.find("没法还原：model、model_provider"), std::string::npos) << reply;
        EXPECT_EQ(now, "[mcp_servers.docs]\ncommand = \"docs\"\n");
      }
      const auto docs = python_json_lines(kPythonReads, {fs::path("toml:" + config.string())});
      EXPECT_FALSE(docs[0].contains("unreadable")) << docs[0].dump();
      if (HasFailure()) return;
    }
  }
}

// Codex's auth.json, where a provider of the chat wire put its key: the
// user's key comes back from a true copy only; with none, the key this
// system wrote goes and the reply says the user's could not come back.
TEST_F(OfficialTrueCopy, CodexsAuthJsonGetsTheUsersKeyBackOnlyFromATrueCopy) {
  const ProviderPreset chat{
      .id = "chatp", .name = "Chat", .openai_base = "https://chat.example/v1", .model = "m", .codex_wire_api = "chat"};
  const std::string users = "{\n  \"OPENAI_API_KEY\": \"sk-users-own-key\",\n  \"tokens\": null\n}\n";
  const fs::path auth = home.root() / ".codex" / "auth.json";
  for (const bool stamped : {true, false}) {
    for (const Bad& bad : bad_backups()) {
      SCOPED_TRACE(std::string(bad.what) + (stamped ? ", a timestamped copy of the user's" : ", no copy"));
      fs::remove_all(home.root() / ".codex");
      fs::remove_all(home.root() / "elsewhere");
      home.write_file(".codex/auth.json", users);
      ASSERT_TRUE(write_codex_config(chat, device, std::nullopt));
      lose_the_record();
      if (!stamped) remove_timestamped({"codex", {{".codex/auth.json", users, Reader::Json}}});
      bad.spoil(home, auth, first_backup_path(auth), Reader::Json);
      auto r = restore_codex_official();
      ASSERT_TRUE(r) << r.error();
      if (stamped) {
        EXPECT_EQ(*r, "");
        EXPECT_EQ(slurp(auth), users);
      } else {
        EXPECT_NE(r->find("auth.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：OPENAI_API_KEY"),
                  std::string::npos)
            << *r;
        EXPECT_EQ(nlohmann::json::parse(slurp(auth)), nlohmann::json::parse("{\"tokens\": null}"));
      }
      if (HasFailure()) return;
    }
  }
}

// The route's own backup of an older version's route is given back only when
// it is a true copy of a config.toml Codex reads; otherwise it is kept aside,
// the route's entries go, and the reply names what could not come back.
TEST_F(OfficialTrueCopy, TheRoutesBackupIsGivenBackOnlyWhenItIsATrueCopy) {
  const std::string older =
      "# managed by Kavio (Codex 模型路由 · 直连)\nmodel = \"deepseek-v4-flash-codex\"\n"
      "model_provider = \"kavio_deepseek\"\n\n[model_providers.kavio_deepseek]\nname = \"Kavio · DeepSeek\"\n"
      "base_url = \"https://cloud.example/v1\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"sk-older\"\n\n"
      "[mcp_servers.files]\ncommand = \"npx\"\n";
  const fs::path config = home.root() / ".codex" / "config.toml";
  const fs::path backup = codex_route_backup_for(config);
  for (const Bad& bad : bad_backups()) {
    SCOPED_TRACE(bad.what);
    fs::remove_all(home.root() / ".codex");
    fs::remove_all(home.root() / "elsewhere");
    home.write_file(".codex/config.toml", older);
    home.write_file(".codex/config.toml.kavio-codexproxy-bak", "x");
    bad.spoil(home, config, backup, Reader::Toml);
    const std::string reply = official(tools()[1]);
    EXPECT_NE(reply.find("没法还原：model、model_provider"), std::string::npos) << reply;
    EXPECT_EQ(slurp(config), "[mcp_servers.files]\ncommand = \"npx\"\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup))) << "kept aside under another name";
    EXPECT_EQ(load_active_drivers().value("codex", ""), "official");
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// A new record over this system's entries.

// What an older version left in a tool's files, before records were kept:
// its entries under the fixed ids, the device key in them.
std::vector<UserFile> older_files(const std::string& target, const std::string& device) {
  const ProviderPreset cloud = *find_provider("zeplon");
  const std::string base = cloud.openai_base;
  if (target == "qwen") {
    return {{".qwen/settings.json",
             "{\n  // mine\n  \"theme\": \"Dracula\",\n  \"modelProviders\": {\"openai\": [\n"
             "    {\"id\": \"qwen3-coder-plus\", \"name\": \"mine\", \"baseUrl\": \"https://q.example/v1\"},\n"
             "    {\"id\": \"deepseek-v4-flash\", \"name\": \"zeplon云（Kavio）\", \"baseUrl\": \"" + base +
                 "\", \"envKey\": \"KAVIO_ZEPLON_API_KEY\"}]},\n"
             "  \"env\": {\"KAVIO_ZEPLON_API_KEY\": \"" + device + "\"},\n"
             "  \"security\": {\"auth\": {\"selectedType\": \"openai\"}},\n"
             "  \"model\": {\"name\": \"deepseek-v4-flash\"}\n}\n",
             Reader::Jsonc}};
  }
  if (target == "pi") {
    return {{".pi/agent/settings.json", "{\"defaultModel\": \"kavio-zeplon/deepseek-v4-flash\", \"theme\": \"light\"}",
             Reader::Json},
            {".pi/agent/models.json",
             "{\"providers\": {\"mine\": {\"baseUrl\": \"https://m.example/v1\"}, \"kavio-zeplon\": {\"baseUrl\": \"" +
                 base + "\", \"apiKey\": \"" + device + "\", \"models\": [{\"id\": \"deepseek-v4-flash\"}]}}}",
             Reader::Jsonc}};
  }
  if (target == "crush") {
    return {{".config/crush/crush.json",
             "{\"providers\": {\"kavio-zeplon\": {\"base_url\": \"" + base + "\", \"api_key\": \"" + device +
                 "\"}}, \"models\": {\"large\": {\"model\": \"m\", \"provider\": \"kavio-zeplon\"}}, "
                 "\"options\": {\"debug\": true}}",
             Reader::Json}};
  }
  if (target == "opencode") {
    return {{".config/opencode/opencode.json",
             "{\n  \"theme\": \"tokyonight\",\n  \"model\": \"kavio-zeplon/deepseek-v4-flash\",\n  \"provider\": "
             "{\"kavio-zeplon\": {\"options\": {\"apiKey\": \"" + device + "\", \"baseURL\": \"" + base + "\"}}},\n}\n",
             Reader::Jsonc}};
  }
  if (target == "codex") {
    return {{".codex/config.toml",
             "# managed by Kavio\nmodel = \"deepseek-v4-flash\"\nmodel_provider = \"zeplon\"\n\n"
             "[model_providers.zeplon]\nname = \"zeplon\"\nbase_url = \"" + base + "\"\n"
             "experimental_bearer_token = \"" + device + "\"\n\n[mcp_servers.docs]\ncommand = \"docs\"\n",
             Reader::Toml}};
  }
  return {};
}

// How the files came to hold this system's entries without a record.
enum class Start {
  RecordLost,          // switched to the cloud, ~/.kavio gone, the copies beside the files kept
  RecordAndCopiesLost,  // … and no copy of the user's file left either
  UsersProvider,       // switched to a provider of the user's, ~/.kavio gone, the provider added again
  OlderVersion,        // an older version's files, no record and no copy ever made
};
const char* start_name(Start s) {
  switch (s) {
    case Start::RecordLost: return "record lost";
    case Start::RecordAndCopiesLost: return "record and copies lost";
    case Start::UsersProvider: return "user's provider, record lost";
    case Start::OlderVersion: return "older version's files";
  }
  return "";
}

using Files = std::map<std::string, std::optional<std::string>>;

// A switch that finds no record of this system's writes (~/.kavio removed,
// or an older version's file) while the file holds this system's entries
// starts its new record from what "official" without a record would give
// back, never from this system's own state: the user's file, from a true copy
// beside it, or the file with this system's entries taken out and the loss
// named. So "official" after such a switch answers and leaves exactly what
// it would have without the switch.
class OfficialNewRecord : public OfficialTrueCopy {
 protected:
  void SetUp() override {
    OfficialTrueCopy::SetUp();
    set_wall_clock([this] { return now_ms; });
  }
  void TearDown() override {
    set_wall_clock({});
    OfficialTrueCopy::TearDown();
  }

  void switch_to(const std::string& id, const std::string& key, const std::string& target) {
    auto r = apply_provider_to_tools(id, key, std::nullopt, {target});
    ASSERT_TRUE(r) << id << ": " << r.error();
    now_ms += 5000;
  }
  // The same state every time: the same files, the same clock.
  void build(const Tool& t, Start s) {
    now_ms = 1767225600000;
    fresh(t);
    if (s == Start::OlderVersion) {
      for (const auto& f : older_files(t.target, device)) home.write_file(f.rel, f.text);
      // The older version kept the user's config.toml as its first backup.
      if (t.target == "codex") home.write_file(".codex/config.toml.kavio-bak", t.files[0].text);
      return;
    }
    if (s == Start::UsersProvider) {
      ASSERT_TRUE(save_provider(users_own_provider()));
      switch_to("my-proxy", users_own_provider().api_key, t.target);
      lose_the_record();
      ASSERT_TRUE(save_provider(users_own_provider()));
      return;
    }
    switch_to("zeplon", device, t.target);
    lose_the_record();
    if (s == Start::RecordAndCopiesLost) {
      for (const auto& f : t.files) {
        const fs::path file = home.root() / f.rel;
        fs::remove(first_backup_path(file));
        for (const auto& copy : stamped_copies(file, false)) fs::remove(copy);
      }
    }
  }
  Files files_now(const Tool& t) const {
    Files out;
    for (const auto& f : t.files) {
      const fs::path file = home.root() / f.rel;
      out[f.rel] = fs::exists(file) ? std::optional<std::string>(slurp(file)) : std::nullopt;
    }
    return out;
  }

  std::int64_t now_ms = 1767225600000;
};

// For each tool and each way of coming to hold this system's entries without
// a record: "official" straight away, then, from the same state, a switch to
// the cloud (a new record) and "official". Both answer the same and leave the
// same bytes: the user's file with a plain answer where a copy of it is
// there, else this system's entries out and the loss named; never this
// system's key or ids.
TEST_F(OfficialNewRecord, OfficialAfterANewRecordGivesBackWhatItWouldWithoutOne) {
  for (const Start s : {Start::RecordLost, Start::RecordAndCopiesLost, Start::UsersProvider, Start::OlderVersion}) {
    for (const Tool& t : tools()) {
      if (s == Start::OlderVersion && older_files(t.target, device).empty()) continue;
      SCOPED_TRACE(t.target + ": " + start_name(s));
      build(t, s);
      const std::string without_switch = official(t);
      const Files left_without_switch = files_now(t);

      build(t, s);
      switch_to("zeplon", device, t.target);
      const std::string reply = official(t);
      EXPECT_EQ(reply, without_switch);
      EXPECT_EQ(files_now(t), left_without_switch);
      EXPECT_EQ(load_active_drivers().value(t.target, ""), "official");

      // The older version kept the user's config.toml as its first backup.
      const bool users_copy = s == Start::RecordLost || s == Start::UsersProvider ||
                              (s == Start::OlderVersion && t.target == "codex");
      if (users_copy) {
        EXPECT_EQ(reply, t.done);
        for (const auto& f : t.files) EXPECT_EQ(slurp(home.root() / f.rel), f.text) << f.rel;
      } else {
        EXPECT_TRUE(reply.starts_with(t.done + " · ")) << reply;
        EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
      }
      EXPECT_EQ(reply.find(device), std::string::npos) << "a key is never in a reply";
      for (const auto& [rel, text] : files_now(t)) {
        if (!text) continue;
        for (const std::string& ours : {device, users_own_provider().api_key, std::string("proxy.example.org"),
                                        std::string("kavio-zeplon"), std::string("custom-kaviozep"),
                                        std::string("KAVIO_ZEPLON"), std::string("managed by Kavio")}) {
          EXPECT_EQ(text->find(ours), std::string::npos) << rel << "\n" << *text;
        }
      }
      keep_for_reading(t, t.target + ": " + start_name(s));
      if (HasFailure()) return;
    }
  }
  expect_kept_read();
}

// A setting of the user's added to the file, as the tool's own format has
// it, and its name.
std::string users_edit_name(Reader r) {
  if (r == Reader::Dotenv) return "USER_EDIT";
  return r == Reader::Json || r == Reader::Jsonc ? "userEdit" : "user_edit";
}
std::string with_users_edit(const std::string& text, Reader r) {
  switch (r) {
    case Reader::Toml: return "user_edit = 1\n" + text;
    case Reader::Yaml: return text + "user_edit: 1\n";
    case Reader::Dotenv: return text + "USER_EDIT=1\n";
    default: return "{\"userEdit\": 1," + text.substr(text.find('{') + 1);
  }
}

// What the switch replaced in each tool's first file: back only from the user's copy.
std::string replaced_value(const std::string& target) {
  if (target == "claude") return "my-model";
  if (target == "codex") return "\"openai\"";
  if (target == "qwen") return "qwen-oauth";
  if (target == "pi") return "gpt-5";
  if (target == "crush") return "\"mine\"";
  if (target == "opencode") return "anthropic/claude";
  if (target == "hermes") return "openrouter";
  return "\"isDefault\": true";
}

// The user changes the file after the switch that started the new record:
// "official" keeps that change, and puts back what the user had under this
// system's values (from the user's copy), or names what could not come back.
TEST_F(OfficialNewRecord, ALaterEditOfTheUsersStaysAndTheValuesComeBackAsTheWayBackSays) {
  for (const Start s : {Start::RecordLost, Start::RecordAndCopiesLost}) {
    for (const Tool& t : tools()) {
      SCOPED_TRACE(t.target + ": " + start_name(s));
      build(t, s);
      switch_to("zeplon", device, t.target);
      const UserFile& first = t.files[0];
      const fs::path file = home.root() / first.rel;
      const std::string edited = with_users_edit(slurp(file), first.reader);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
      const std::string reply = official(t);
      const std::string now = slurp(file);
      EXPECT_NE(now.find(users_edit_name(first.reader)), std::string::npos) << now;
      for (const std::string& ours : {device, std::string("kavio-zeplon"), std::string("custom-kaviozep"),
                                      std::string("KAVIO_ZEPLON"), std::string("zeplon.cn")}) {
        EXPECT_EQ(now.find(ours), std::string::npos) << now;
      }
      if (s == Start::RecordLost) {
        EXPECT_EQ(reply, t.done);
        EXPECT_NE(now.find(replaced_value(t.target)), std::string::npos) << now;
      } else {
        EXPECT_TRUE(reply.starts_with(t.done + " · ")) << reply;
        EXPECT_NE(reply.find("没法还原"), std::string::npos) << reply;
      }
      keep_for_reading(t, t.target + ": edited, " + start_name(s));
      if (HasFailure()) return;
    }
  }
  expect_kept_read();
}

// pi's two files as one change, started from an older version's files and
// stopped after each write, as a kill would stop it: once the next change
// finishes it, "official" still gives back what it would have without the
// switch, the loss named.
TEST_F(OfficialNewRecord, ASwitchKilledPartWayKeepsWhatTheWayBackLost) {
  const Tool pi = tools()[3];
  build(pi, Start::OlderVersion);
  const std::string without_switch = official(pi);
  const Files left_without_switch = files_now(pi);
  ASSERT_NE(without_switch.find("没法还原"), std::string::npos) << without_switch;
  for (std::size_t stop = 0; stop < 8; ++stop) {
    SCOPED_TRACE(::testing::Message() << "stopped after " << stop);
    build(pi, Start::OlderVersion);
    set_config_commit_hook([stop](std::size_t done) { return done < stop; });
    auto r = apply_provider_to_tools("zeplon", device, std::nullopt, {"pi"});
    set_config_commit_hook({});
    const bool whole = r.has_value();
    ASSERT_TRUE(recover_config_writes());
    EXPECT_EQ(official(pi), without_switch);
    EXPECT_EQ(files_now(pi), left_without_switch);
    if (HasFailure() || whole) return;
  }
}

}  // namespace
}  // namespace kavio::official_true_copy
