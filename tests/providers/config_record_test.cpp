// The record of this system's writes: a change of several files stopped
// part-way (as a kill would stop it) is finished before the next change, so a
// pair of files never stays half switched or half given back; and a text this
// system could not make readable is its own fault, nothing written.
#include "providers/config_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "actions/actions.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "providers/presets.hpp"
#include "providers/driver_switch.hpp"
#include "providers/record_of.hpp"
#include "providers/writers/claude_codex.hpp"
#include "providers/writers/tools.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

const std::string kUserSettings = "{\n  \"defaultProvider\": \"my-local\",\n  \"defaultModel\": \"m\"\n}\n";
const std::string kUserModels = "{\n  // mine\n  \"providers\": {\"my-local\": {\"models\": [{\"id\": \"m\"}]}}\n}\n";

class ConfigRecord : public testkit::HomeTest {
 protected:
  void SetUp() override {
    home.write_program("pi", "echo 1.0.0");
    home.write_file(".pi/agent/settings.json", kUserSettings);
    home.write_file(".pi/agent/models.json", kUserModels);
  }
  void TearDown() override { set_config_commit_hook({}); }

  // pi's settings.json names a provider models.json has: the pair is whole.
  bool pair_agrees() const {
    const std::string settings = slurp(pi_settings_path());
    const std::string models = slurp(pi_models_path());
    const bool names_ours = settings.find("kavio-zeplon") != std::string::npos;
    return !names_ours || models.find("kavio-zeplon") != std::string::npos;
  }
  bool journal_left() const { return fs::exists(config_records_dir() / "journal" / "steps.json"); }
};

TEST_F(ConfigRecord, APairStoppedPartWayIsFinishedByTheNextChange) {
  // Each stop point of the switch and of the way back: after the journal is
  // written, the pair agrees on disk at once and is whole after recovery.
  for (bool restore : {false, true}) {
    for (std::size_t stop = 0; stop < 8; ++stop) {
      SCOPED_TRACE(::testing::Message() << (restore ? "official" : "switch") << " stopped after " << stop);
      fs::remove_all(home.root() / ".kavio");
      home.write_file(".pi/agent/settings.json", kUserSettings);
      home.write_file(".pi/agent/models.json", kUserModels);
      if (restore) ASSERT_TRUE(write_pi_config(ProviderPreset{.id = "zeplon", .name = "z", .openai_base = "https://z.test/v1"}, "sk", "zm"));
      set_config_commit_hook([stop](std::size_t done) { return done < stop; });
      const bool stopped =
          restore ? restore_pi_official().has_value()
                  : write_pi_config(ProviderPreset{.id = "zeplon", .name = "z", .openai_base = "https://z.test/v1"}, "sk", "zm")
                        .has_value();
      set_config_commit_hook({});
      EXPECT_TRUE(pair_agrees()) << slurp(pi_settings_path()) << slurp(pi_models_path());
      if (stopped) continue;  // it had fewer writes than that
      // The next change starts by finishing this one.
      ASSERT_TRUE(recover_config_writes());
      EXPECT_FALSE(journal_left());
      EXPECT_TRUE(pair_agrees());
      const bool whole_now = restore ? slurp(pi_settings_path()) == kUserSettings && slurp(pi_models_path()) == kUserModels
                                     : slurp(pi_settings_path()).find("kavio-zeplon") != std::string::npos;
      const bool untouched = slurp(pi_settings_path()) == kUserSettings && slurp(pi_models_path()) == kUserModels;
      EXPECT_TRUE(whole_now || untouched) << "both files changed, or neither";
      // And the way back after it gives the user's bytes.
      ASSERT_TRUE(restore_pi_official());
      EXPECT_EQ(slurp(pi_settings_path()), kUserSettings);
      EXPECT_EQ(slurp(pi_models_path()), kUserModels);
    }
  }
}

// A journal a killed change left, holding one step.
void leave_journal(const std::string& steps, const std::vector<std::pair<std::string, std::string>>& data) {
  const fs::path dir = config_records_dir() / "journal";
  fs::create_directories(dir);
  for (const auto& [name, bytes] : data) std::ofstream(dir / name, std::ios::binary) << bytes;
  std::ofstream(dir / "steps.json", std::ios::binary) << steps;
}

// A store of this system's own that it cannot use (a folder in a record's
// place, a record that cannot be read, a journal that cannot be finished, a
// file where the records folder belongs) is set aside and told, never
// deleted, and stops no switch: not the one of the tool it served, which
// goes the way back without it, nor any other's. "Official" then gives the
// user's files back all the same.
TEST_F(ConfigRecord, AStoreItCannotUseIsSetAsideAndToldAndStopsNoSwitch) {
  const ProviderPreset cloud = *find_provider("zeplon");
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* store;  // what the notice names, below ~/.kavio
  };
  const fs::path settings_folder = home.root() / ".pi" / "agent" / "settings.json";
  const Case cases[] = {
      {"a folder in the place of models.json's record",
       [&] {
         const fs::path record = record_of(pi_models_path());
         ASSERT_FALSE(record.empty());
         fs::remove(record);
         fs::create_directories(record / "inside");
       },
       "config-records/"},
      {"a record of garbage",
       [&] { std::ofstream(record_of(pi_settings_path()), std::ios::trunc) << "\x01 no record {"; }, "config-records/"},
      {"a journal whose data is gone",
       [&] {
         leave_journal(json::array({{{"path", pi_settings_path().string()}, {"tool", true}, {"data", "0.data"}}}).dump(), {});
       },
       "config-records/journal"},
      {"a journal of garbage", [&] { leave_journal("[{\"path\": ", {}); }, "config-records/journal"},
      {"a journal whose step leads into a folder",
       [&] {
         // Written by a change of another tool, whose file became a folder since.
         const fs::path folder = home.root() / ".qwen" / "settings.json";
         fs::create_directories(folder);
         leave_journal(json::array({{{"path", folder.string()}, {"tool", true}, {"data", "0.data"}}}).dump(),
                       {{"0.data", "{\"ours\": true}"}});
       },
       "config-records/journal"},
      {"a file where the records folder belongs",
       [&] {
         fs::remove_all(config_records_dir());
         std::ofstream(config_records_dir()) << "not a folder";
       },
       "config-records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / ".kavio");
    fs::remove_all(home.root() / ".claude");
    fs::remove_all(home.root() / ".qwen");
    fs::remove_all(home.root() / ".pi");
    home.write_file(".pi/agent/settings.json", kUserSettings);
    home.write_file(".pi/agent/models.json", kUserModels);
    ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-cloud-key-1234", std::nullopt, {"pi"}));
    c.damage();
    {
      SetAsideScope told;
      // Another tool's switch, then this tool's, with another model.
      auto r = apply_provider_to_tools("zeplon", "sk-cloud-key-1234", std::nullopt, {"claude"});
      ASSERT_TRUE(r) << r.error();
      r = apply_provider_to_tools("zeplon", "sk-cloud-key-1234", std::string("second-model"), {"pi"});
      ASSERT_TRUE(r) << r.error();
      const auto notices = told.notices();
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_TRUE(notices[0].store.starts_with(c.store)) << notices[0].store;
      EXPECT_TRUE(fs::exists(fs::symlink_status(notices[0].kept_path))) << "kept: " << notices[0].kept_path;
      EXPECT_NE(notices[0].warning.find("无法读取，已另存为"), std::string::npos) << notices[0].warning;
    }
    EXPECT_FALSE(journal_left());
    EXPECT_NE(slurp(pi_settings_path()).find("second-model"), std::string::npos);
    ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, {"pi", "claude"}));
    EXPECT_EQ(slurp(pi_settings_path()), kUserSettings);
    EXPECT_EQ(slurp(pi_models_path()), kUserModels);
    EXPECT_FALSE(fs::exists(claude_settings_path()));
    if (HasFailure()) return;
  }
}

// A settings text whose edits cannot be written back readably.
class Unwritable final : public SettingsText {
 public:
  SettingsKind kind(const SettingsPath& p) const override { return p.empty() ? SettingsKind::Table : SettingsKind::Absent; }
  std::size_t count(const SettingsPath&) const override { return 0; }
  std::optional<std::string> get(const SettingsPath&) const override { return std::nullopt; }
  std::expected<void, std::string> set(const SettingsPath&, std::string_view) override { return {}; }
  void remove(const SettingsPath&) override {}
  std::expected<std::string, std::string> text() const override {
    return std::unexpected(std::string("改写后读回的内容与预期不符"));
  }
};

TEST_F(ConfigRecord, AnUnreadableNewTextIsThisSystemsFaultAndNothingIsWritten) {
  const fs::path file = home.write_file("tool/settings.json", "{\"mine\": 1}\n");
  ConfigChangeSet change;
  SettingsReader reader = [](const fs::path&, std::string) -> std::expected<std::unique_ptr<SettingsText>, std::string> {
    return std::make_unique<Unwritable>();
  };
  auto settings = change.edit(file, reader, {"Tool", "JSON", 0600, true, "写 settings.json 失败: "});
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_TRUE((*settings)->set(settings_path({"key"}), "\"sk-secret\""));
  auto r = change.commit();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Kavio 自己的问题"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("sk-secret"), std::string::npos);
  const ActionError e = classify_action_error(r.error());
  EXPECT_NE(e.code, "damaged_config") << "never the user's fault";
  EXPECT_EQ(e.blame, "bug");
  EXPECT_EQ(slurp(file), "{\"mine\": 1}\n");
  EXPECT_FALSE(config_record_open(file));
  EXPECT_FALSE(fs::exists(first_backup_path(file)));
}

// A writer about to open a record starts from the way back without a record
// only where no record at all is kept (a damaged one is none), the file is
// there and holds this system's entries; the record it opens then keeps what
// that way back lost, and its own way back names it once, for a file still
// there.
TEST(ConfigRecordStart, OnlyAFileWithoutAnyRecordHoldingThisSystemsEntriesStartsFromItsWayBack) {
  testkit::TempHome home;
  const fs::path file = home.root() / ".qwen" / "settings.json";
  const SettingsReader reader = detail::json_settings_reader(JsonDialect{});
  // One write of this system's into the file, opening a record where none is open.
  auto write = [&](ConfigFileOptions options, std::optional<EditStart> start) {
    ConfigChangeSet change;
    auto doc = change.edit(file, reader, std::move(options), std::move(start));
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE((*doc)->set(settings_path({"k"}), "\"ours\""));
    ASSERT_TRUE(change.commit());
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool ours;
    bool starts;
  };
  const Case cases[] = {
      {"no record, entries of this system's", [&] { home.write_file(".qwen/settings.json", "{\"k\": 1}"); }, true, true},
      {"no record, nothing of this system's", [&] { home.write_file(".qwen/settings.json", "{\"k\": 1}"); }, false, false},
      {"no file", [&] { fs::remove(file); }, true, false},
      {"an open record",
       [&] {
         home.write_file(".qwen/settings.json", "{\"k\": 1}");
         write(ConfigFileOptions{"Qwen Code"}, std::nullopt);
       },
       true, false},
      {"a closed record",
       [&] {
         home.write_file(".qwen/settings.json", "{\"k\": 1}");
         write(ConfigFileOptions{"Qwen Code"}, std::nullopt);
         ConfigChangeSet change;
         ASSERT_TRUE(change.restore(file, reader, ConfigFileOptions{"Qwen Code"}));
         ASSERT_TRUE(change.commit());
       },
       true, false},
      {"a damaged record",
       [&] {
         home.write_file(".qwen/settings.json", "{\"k\": 1}");
         write(ConfigFileOptions{"Qwen Code"}, std::nullopt);
         for (const auto& e : fs::directory_iterator(config_records_dir())) {
           if (e.path().extension() == ".json") std::ofstream(e.path(), std::ios::trunc) << "{\"open\": tru";
         }
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / ".kavio");
    fs::remove_all(home.root() / ".qwen");
    fs::create_directories(file.parent_path());
    c.arrange();
    int asked = 0;
    ConfigFileOptions options{"Qwen Code"};
    auto start = start_without_record(
        file,
        [&]() -> std::expected<UnrecordedWayBack, std::string> {
          ++asked;
          return UnrecordedWayBack{c.ours, std::string("{}"), "lost: model.name"};
        },
        options);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->has_value(), c.starts);
    EXPECT_EQ(options.holds_ours, c.starts);
    EXPECT_EQ(options.lost, c.starts ? "lost: model.name" : "");
    if (!c.starts) continue;
    EXPECT_EQ(asked, 1);
    write(options, *start);
    EXPECT_EQ(config_record_original(file), "{}") << "the way back's text is what the record returns to";
    // A second write keeps the note; the way back names it and closes the record.
    write(ConfigFileOptions{"Qwen Code"}, std::nullopt);
    {
      // Deleted since: it stays so, and nothing of the user's is lost by that.
      const std::string kept = slurp(file);
      fs::remove(file);
      ConfigChangeSet gone;
      ASSERT_TRUE(gone.restore(file, reader, ConfigFileOptions{"Qwen Code"}));
      EXPECT_EQ(gone.lost(file), "");
      home.write_file(".qwen/settings.json", kept);
    }
    ConfigChangeSet back;
    ASSERT_TRUE(back.restore(file, reader, ConfigFileOptions{"Qwen Code"}));
    EXPECT_EQ(back.lost(file), "lost: model.name");
    EXPECT_EQ(back.lost(home.root() / "other.json"), "");
    ASSERT_TRUE(back.commit());
    EXPECT_EQ(slurp(file), "{}");
    ConfigChangeSet again;
    ASSERT_TRUE(again.restore(file, reader, ConfigFileOptions{"Qwen Code"}));
    EXPECT_EQ(again.lost(file), "") << "given back already";
  }
}

// The way back without a record may leave an empty file or none: a switch
// that starts a new record from it keeps the two apart, so "official" leaves
// the same with that record as without it.
TEST(ConfigRecordStart, AnEmptyFileAndNoFileStayApart) {
  testkit::TempHome home;
  const fs::path file = home.root() / ".qwen" / "settings.json";
  const SettingsReader reader = detail::json_settings_reader(JsonDialect{});
  for (const std::optional<std::string>& left : {std::optional<std::string>(""), std::optional<std::string>()}) {
    for (const bool switched : {false, true}) {
      SCOPED_TRACE(std::string(left ? "an empty file" : "no file") + (switched ? ", switched first" : ""));
      fs::remove_all(home.root() / ".kavio");
      fs::remove_all(home.root() / ".qwen");
      home.write_file(".qwen/settings.json", "{\"k\": \"ours\"}");
      const UnrecordedWayBackPlan plan = [&]() -> std::expected<UnrecordedWayBack, std::string> {
        return UnrecordedWayBack{true, left, ""};
      };
      if (switched) {
        ConfigFileOptions options{"Qwen Code"};
        auto start = start_without_record(file, plan, options);
        ASSERT_TRUE(start) << start.error();
        ASSERT_TRUE(start->has_value());
        ConfigChangeSet change;
        auto doc = change.edit(file, reader, options, **start);
        ASSERT_TRUE(doc) << doc.error();
        ASSERT_TRUE((*doc)->set(settings_path({"k"}), "\"ours\""));
        ASSERT_TRUE(change.commit());
        ConfigChangeSet back;
        ASSERT_TRUE(back.restore(file, reader, ConfigFileOptions{"Qwen Code"}));
        ASSERT_TRUE(back.commit());
      } else {
        auto done = give_back_unrecorded(file, plan(), "", 0600);
        ASSERT_TRUE(done) << done.error();
      }
      EXPECT_EQ(fs::exists(file), left.has_value());
      if (left && fs::exists(file)) EXPECT_EQ(slurp(file), *left);
    }
  }
}

}  // namespace
}  // namespace kavio

namespace kavio {
namespace {

// A value this system set that someone changed since is that someone's: the
// way back leaves it, and puts back every value still as this system left
// it. The whole file, given back untouched, gets its mode back too.
TEST(ConfigRecordValues, AValueChangedSinceStaysAndAnUntouchedFileGetsItsModeBack) {
  testkit::TempHome home;
  const ProviderPreset preset = *find_provider("zeplon");
  const fs::path settings = home.write_file(
      ".claude/settings.json", "{\n  \"env\": {\"ANTHROPIC_MODEL\": \"mine\", \"ANTHROPIC_BASE_URL\": \"https://relay\"}\n}\n");
  fs::permissions(settings, fs::perms(0640), fs::perm_options::replace);
  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-values", std::nullopt, {"claude"}));
  EXPECT_EQ(fs::status(settings).permissions() & fs::perms::mask, fs::perms(0600)) << "narrowed while it holds a key";
  ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, {"claude"}));
  EXPECT_EQ(slurp(settings), "{\n  \"env\": {\"ANTHROPIC_MODEL\": \"mine\", \"ANTHROPIC_BASE_URL\": \"https://relay\"}\n}\n");
  EXPECT_EQ(fs::status(settings).permissions() & fs::perms::mask, fs::perms(0640));

  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-values", std::nullopt, {"claude"}));
  std::string text = slurp(settings);
  const std::string set_model = "\"ANTHROPIC_MODEL\": \"" + preset.model + "\"";
  ASSERT_NE(text.find(set_model), std::string::npos) << text;
  text.replace(text.find(set_model), set_model.size(), "\"ANTHROPIC_MODEL\": \"my-later-pick\"");
  home.write_file(".claude/settings.json", text);
  ASSERT_TRUE(apply_provider_to_tools("official", "-", std::nullopt, {"claude"}));
  auto doc = parse_json_strict(slurp(settings));
  ASSERT_TRUE(doc) << slurp(settings);
  EXPECT_EQ((*doc)["env"], json({{"ANTHROPIC_MODEL", "my-later-pick"}, {"ANTHROPIC_BASE_URL", "https://relay"}}))
      << slurp(settings);
}

}  // namespace
}  // namespace kavio
