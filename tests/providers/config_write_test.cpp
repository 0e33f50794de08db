#include "providers/config_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "providers/user_providers.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::HomeTest;
using testkit::slurp;

// What these tests take for a file of the tool's: any text, or a JSON object.
bool any_text(const std::string&) { return true; }
bool json_object(const std::string& text) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  return !doc.is_discarded() && doc.is_object();
}

class ConfigWrite : public HomeTest {
 protected:
  void TearDown() override {
    set_wall_clock({});
    set_after_replace_hook({});
  }
  // Names in the file's folder that start with `prefix`, sorted.
  static std::vector<std::string> names_with(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      auto n = e.path().filename().string();
      if (n.starts_with(prefix)) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The writers' sequence for one rewrite; `first` is Skip for a file that
  // holds this system's entries already (switched before).
  static void rewrite(const fs::path& file, const std::string& text, FirstBackup first = FirstBackup::Take) {
    backup_config_file(file, first);
    auto r = write_config_verified(file, text);
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(ConfigWrite, FirstBackupNames) {
  struct Case {
    const char* file;
    const char* backup;
  } cases[] = {
      {"/h/.claude/settings.json", "/h/.claude/settings.json.kavio-bak"},
      {"/h/.hermes/.env", "/h/.hermes/.env.cfg.kavio-bak"},
      {"/h/config", "/h/config.cfg.kavio-bak"},
      {"/h/.codex/config.toml", "/h/.codex/config.toml.kavio-bak"},
      {"/h/.env.local", "/h/.env.local.kavio-bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_backup_path(c.file), fs::path(c.backup)) << c.file;
}

TEST_F(ConfigWrite, EightRewritesKeepFirstBackupAndSixNewest) {
  for (const char* name : {"settings.json", ".env"}) {
    auto dir = home.root() / name;  // one folder per case
    fs::create_directories(dir);
    auto file = dir / name;
    std::string stem = first_backup_path(file).filename().string();
    home.write_file(file.lexically_relative(home.root()), "v0");
    home.write_file((dir / (stem + ".old")).lexically_relative(home.root()), "keep me");

    std::int64_t now = 1767225600;
    set_wall_clock([&] { return now * 1000; });
    for (int i = 1; i <= 8; ++i, ++now) rewrite(file, "v" + std::to_string(i));

    EXPECT_EQ(slurp(file), "v8");
    EXPECT_EQ(slurp(first_backup_path(file)), "v0");
    EXPECT_EQ(slurp(dir / (stem + ".old")), "keep me");
    std::vector<std::string> expect = {stem, stem + ".1767225602", stem + ".1767225603", stem + ".1767225604",
                                       stem + ".1767225605", stem + ".1767225606", stem + ".1767225607",
                                       stem + ".old"};
    EXPECT_EQ(names_with(dir, stem), expect) << name;
    // Each timestamped copy holds the text from before its rewrite.
    EXPECT_EQ(slurp(dir / (stem + ".1767225607")), "v7");
  }
  EXPECT_EQ(first_backup_path("/x/.env").filename(), ".env.cfg.kavio-bak");
}

// Within one second the older copy of this system's states stays; a newer
// state of the user's follows theirs under the next second, so that the
// newest is never lost (a switch, "official", an edit and a switch again,
// all in one second), and the same state is not copied twice.
TEST_F(ConfigWrite, SameSecondKeepsTheOlderCopy) {
  auto file = home.write_file("cfg/a.json", "one");
  set_wall_clock([] { return std::int64_t{100} * 1000; });
  rewrite(file, "two");
  rewrite(file, "three", FirstBackup::Skip);
  rewrite(file, "four", FirstBackup::Skip);
  const std::string stamped = file.string() + ".kavio-bak.";
  const std::string mark(kOwnStateMark);
  EXPECT_EQ(slurp(stamped + "100"), "one");
  EXPECT_EQ(slurp(stamped + "100" + mark), "two");
  EXPECT_EQ(slurp(first_backup_path(file)), "one");

  // The user's own states in that second: each kept, the newest last, the
  // same state once.
  rewrite(file, "mine");
  backup_config_file(file);
  backup_config_file(file);
  EXPECT_EQ(slurp(stamped + "101"), "four");
  EXPECT_EQ(slurp(stamped + "102"), "mine");
  EXPECT_FALSE(fs::exists(stamped + "103"));
  EXPECT_EQ(users_backup(file, any_text), "mine");
}

// A file this system created is never taken for the user's original: that no
// file was there is recorded, so a later rewrite's backup (of this system's
// state) is no first backup and the restore leaves the taking-out to the
// writer.
TEST_F(ConfigWrite, NewFileIsRecordedAsHavingNoOriginal) {
  auto file = home.root() / "deep" / "new" / "config.toml";
  fs::create_directories(file.parent_path());
  backup_config_file(file);
  ASSERT_TRUE(write_config_verified(file, "first"));
  EXPECT_EQ(names_with(file.parent_path(), "config.toml"),
            (std::vector<std::string>{"config.toml", "config.toml.kavio-absent"}));
  EXPECT_EQ(testkit::file_mode(file), 0644u);

  rewrite(file, "second", FirstBackup::Skip);
  rewrite(file, "third", FirstBackup::Skip);
  EXPECT_FALSE(fs::exists(first_backup_path(file)));
  EXPECT_FALSE(users_backup(file, any_text));
  EXPECT_FALSE(restore_first_backup(file, any_text));
  EXPECT_EQ(slurp(file), "third");
  EXPECT_FALSE(restore_first_backup(home.root() / "nothing.json", any_text));
}

// A user's file: its first backup is a complete copy (mode 0600) and comes back.
TEST_F(ConfigWrite, UsersFileComesBackFromItsFirstBackup) {
  auto file = home.write_file("cfg/config.toml", "mine");
  rewrite(file, "second");
  rewrite(file, "third", FirstBackup::Skip);
  EXPECT_EQ(slurp(first_backup_path(file)), "mine");
  EXPECT_EQ(testkit::file_mode(first_backup_path(file)), 0600u);
  ASSERT_TRUE(restore_first_backup(file, any_text));
  EXPECT_EQ(slurp(file), "mine");
  EXPECT_TRUE(fs::exists(first_backup_path(file)));
}

// A first backup an interrupted copy left empty or cut short is no original:
// the restore never empties or truncates the file from it.
TEST_F(ConfigWrite, EmptyOrPartialFirstBackupsAreNeverRestored) {
  struct Case {
    const char* name;
    const char* backup;
  } cases[] = {{"config.toml", ""}, {"settings.json", ""}, {"settings.json", "{\"env\": {\"A\": "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " <" + c.backup + ">");
    auto file = home.write_file(std::string("p/") + c.name, "{\"user\": true}");
    home.write_file("p/" + first_backup_path(file).filename().string(), c.backup);
    const auto is_tool_file = c.name == std::string("settings.json") ? json_object : any_text;
    EXPECT_FALSE(users_backup(file, is_tool_file));
    EXPECT_FALSE(restore_first_backup(file, is_tool_file));
    EXPECT_EQ(slurp(file), "{\"user\": true}");
    fs::remove_all(home.root() / "p");
  }
}

// Which copy beside a file is the user's file, where this system's record is
// gone: their newest copy (the file as the last switch took it), never an
// older one; a copy of this system's state never is, whether its name is
// marked as one, its entries show (copies older versions took, unmarked), or
// it is the live file itself through a hard link.
TEST_F(ConfigWrite, OnlyTheUsersOwnCopyIsTheUsersFile) {
  const std::string ours = R"({"provider": {"kavio-zeplon": {}}})";
  const std::string mark(kOwnStateMark);
  // A copy's name after "settings.json.kavio-bak", and its text; "=" is a
  // hard link to the live file.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> copies;
    std::optional<std::string> users;
    bool no_file_first = false;  // the note that there was no file before the first switch
  };
  const std::vector<Case> cases = {
      {"the newest copy of the user's, over the first backup", {{"", "first"}, {".200", "later"}, {".100", "older"}},
       "later"},
      {"the first backup, where no later copy is the user's", {{"", "first"}, {".200" + mark, "b"}}, "first"},
      {"a copy of the user's taken after there was no file", {{".200", "later"}}, "later", true},
      {"no file before, no copy of the user's since", {{".200" + mark, "b"}}, std::nullopt, true},
      {"an older version's copy holding this system's entries, passed over for an older one",
       {{".100", "older"}, {".200", ours}},
       "older"},
      {"a copy marked as this system's state, whatever it holds", {{".100", "older"}, {".200" + mark, "later"}}, "older"},
      {"only copies of this system's state", {{".100" + mark, "a"}, {".200" + mark, "b"}}, std::nullopt},
      {"a first backup that is the file itself", {{"", "="}, {".100", "older"}}, "older"},
      {"a first backup holding this system's entries", {{"", ours}, {".100", "older"}}, "older"},
      {"a timestamped copy that is the file itself", {{".100", "older"}, {".200", "="}}, "older"},
      {"nothing but the file itself", {{"", "="}, {".200", "="}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / "u");
    const fs::path file = home.write_file("u/settings.json", R"({"live": true})");
    for (const auto& [suffix, text] : c.copies) {
      const fs::path copy = first_backup_path(file).string() + suffix;
      if (text == "=") fs::create_hard_link(file, copy);
      else home.write_file(copy.lexically_relative(home.root()), text);
    }
    if (c.no_file_first) home.write_file(no_original_marker_path(file).lexically_relative(home.root()), "none\n");
    EXPECT_EQ(users_backup(file, any_text), c.users);
  }
}

// A backup of the user's file is its first backup and an unmarked copy; one of
// a file holding this system's entries (found in it, or as the caller knows
// it) is a marked copy only. A first backup that is the file itself goes:
// taken again as a true copy where the file is the user's. A key of a
// provider the user saved here is a sign of this system's only in a file it
// wrote before (its copies beside it): elsewhere it is the user's own.
TEST_F(ConfigWrite, BackupsTellTheUsersStateFromThisSystems) {
  set_wall_clock([] { return std::int64_t{1767225600} * 1000; });
  const std::string mark(kOwnStateMark);
  const std::string ours = R"({"provider": {"kavio-zeplon": {}}})";
  const std::string saved_key = "sk-users-saved-key-4411";
  ASSERT_TRUE(save_provider({.id = "mine", .name = "Mine", .openai_base = "https://mine.example/v1", .model = "m",
                             .api_key = saved_key}));
  const std::string users_key = R"({"env": {"TOKEN": ")" + saved_key + R"("}})";
  struct Case {
    const char* what;
    std::string text;
    FirstBackup first;
    bool linked;  // the first backup a hard link to the file
    bool first_kept;
    bool marked;
    bool written_before = false;  // a copy of this system's beside the file already
  };
  const Case cases[] = {
      {"the user's file", R"({"mine": 1})", FirstBackup::Take, false, true, false},
      {"a file holding this system's entries", ours, FirstBackup::Take, false, false, true},
      {"a file the caller knows as switched", R"({"proxy": "mine"})", FirstBackup::Skip, false, false, true},
      {"the user's file, its first backup a hard link to it", R"({"mine": 1})", FirstBackup::Take, true, true, false},
      {"this system's state, its first backup a hard link to it", ours, FirstBackup::Take, true, false, true},
      {"the user's own key, saved here too, in a file never written", users_key, FirstBackup::Take, false, true, false},
      {"a saved provider's key in a file written before", users_key, FirstBackup::Take, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.root() / "b");
    const fs::path file = home.write_file("b/settings.json", c.text);
    const fs::path first = first_backup_path(file);
    if (c.linked) fs::create_hard_link(file, first);
    if (c.written_before) home.write_file("b/settings.json.kavio-bak.1767225000" + mark, ours);
    backup_config_file(file, c.first);
    EXPECT_EQ(slurp(file), c.text);
    EXPECT_EQ(fs::exists(first), c.first_kept);
    if (c.first_kept) {
      EXPECT_EQ(slurp(first), c.text);
      EXPECT_FALSE(fs::equivalent(file, first)) << "a copy of its own";
    }
    const std::string stamped = first.string() + ".1767225600";
    EXPECT_EQ(slurp(c.marked ? stamped + mark : stamped), c.text);
    EXPECT_FALSE(fs::exists(c.marked ? stamped : stamped + mark));
  }
  set_wall_clock({});
}

// Six of each kind stay: a run of switches does not push the user's states
// out; the copies of both kinds go with the clean-up, and nothing else.
TEST_F(ConfigWrite, SixCopiesOfEachKindStayAndTheCleanUpTakesBoth) {
  const fs::path file = home.write_file("k/config.toml", "v0");
  const std::string stem = first_backup_path(file).filename().string();
  std::int64_t now = 1767225600;
  set_wall_clock([&] { return now * 1000; });
  for (int i = 1; i <= 8; ++i, ++now) {
    backup_config_file(file, FirstBackup::Take);
    backup_config_file(file, FirstBackup::Skip);
  }
  set_wall_clock({});
  home.write_file("k/" + stem + ".old", "the user's own");
  std::vector<std::string> expect = {stem};
  for (const std::string& tail : {std::string(), std::string(kOwnStateMark)}) {
    for (int s = 1767225602; s <= 1767225607; ++s) expect.push_back(stem + "." + std::to_string(s) + tail);
  }
  expect.push_back(stem + ".old");
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(names_with(file.parent_path(), stem), expect);

  const RemovedBackups done = remove_config_backups(file);
  EXPECT_EQ(done.removed.size(), 13u);
  EXPECT_TRUE(done.failed.empty());
  EXPECT_EQ(names_with(file.parent_path(), stem), std::vector<std::string>{stem + ".old"});
}

TEST_F(ConfigWrite, ModeIsKeptAndNewFilesGetTheirOwn) {
  auto existing = home.write_file("m/auth.json", "{}");
  ::chmod(existing.c_str(), 0600);
  ASSERT_TRUE(write_config_verified(existing, R"({"k":1})"));
  EXPECT_EQ(testkit::file_mode(existing), 0600u);

  auto shared = home.write_file("m/shared.yaml", "a: 1");
  ::chmod(shared.c_str(), 0640);
  ASSERT_TRUE(write_config_verified(shared, "a: 2", 0600));
  EXPECT_EQ(testkit::file_mode(shared), 0640u);  // an existing file keeps its bits

  auto fresh = home.root() / "m" / ".env";
  ASSERT_TRUE(write_config_verified(fresh, "KEY=x\n", 0600));
  EXPECT_EQ(testkit::file_mode(fresh), 0600u);
  EXPECT_EQ(slurp(fresh), "KEY=x\n");
  // No temporary sibling is left behind.
  EXPECT_EQ(names_with(fresh.parent_path(), ".").size(), 1u);
}

TEST_F(ConfigWrite, LinkedConfigStaysALink) {
  auto real = home.write_file("dotfiles/settings.json", "old");
  fs::create_directories(home.root() / ".claude");
  auto link = home.root() / ".claude" / "settings.json";
  fs::create_symlink(real, link);
  ASSERT_TRUE(write_config_verified(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "new");
}

TEST_F(ConfigWrite, ReadBackMismatchIsReported) {
  auto file = home.write_file("r/config.toml", "old");
  set_after_replace_hook([](const fs::path& p) { std::ofstream(p, std::ios::binary) << "other program"; });
  auto r = write_config_verified(file, "ours!");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "配置写完后回读对不上（写入 5 字节、读回 13 字节）：" + file.string() +
                "。多为杀毒软件/同步盘在我们写完后又动了它，或另一个程序把自己的内存副本刷了回来 —— "
                "请把该目录加入杀软信任区，并确认相关程序已退出后重试。");

  set_after_replace_hook([](const fs::path& p) { std::ofstream(p, std::ios::binary) << "OURS!"; });
  r = write_config_verified(file, "ours!");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("（写入 5 字节、读回 5 字节）"), std::string::npos);

  set_after_replace_hook([](const fs::path& p) { fs::remove(p); });
  r = write_config_verified(file, "ours!");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("配置写完后读不回来：" + file.string() + "：")) << r.error();
}

TEST_F(ConfigWrite, WriteErrors) {
  home.write_file("blocker", "a file, not a folder");
  auto r = write_config_verified(home.root() / "blocker" / "x.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建目录失败: ")) << r.error();

  // A folder in the file's place is left as it is: no temporary is written.
  fs::create_directories(home.root() / "dir.json");
  r = write_config_verified(home.root() / "dir.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (home.root() / "dir.json").string() + " 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再切换");
  // Only the two entries made above remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.root()), fs::directory_iterator()), 2);
}

// An undo tells each tool's files apart: changed and put back, changed and
// not put back, or never changed (a write that stopped before it replaced
// anything), which it leaves alone: a folder in a file's place keeps its mode.
TEST_F(ConfigWrite, AnUndoPutsBackOnlyWhatChangedAndSaysWhich) {
  const fs::path a = home.write_file("a/settings.json", "{\"mine\": 1}\n");
  const fs::path b = home.write_file("b/settings.json", "{\"mine\": 2}\n");
  const fs::path folder = home.root() / "c" / "settings.json";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
  ConfigUndo undo;
  undo.set_label("A");
  ASSERT_TRUE(write_config_verified(a, "{\"ours\": 1}\n"));
  undo.set_label("B");
  remember_config_original(b);  // remembered, never written
  undo.set_label("C");
  remember_config_original(folder);
  EXPECT_FALSE(write_config_verified(folder, "{}"));
  const ConfigUndo::PutBack back = undo.put_back();
  EXPECT_EQ(back.undone, std::vector<std::string>{"A"});
  EXPECT_TRUE(back.failed.empty()) << back.reason;
  EXPECT_EQ(back.unchanged, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(slurp(a), "{\"mine\": 1}\n");
  EXPECT_EQ(slurp(b), "{\"mine\": 2}\n");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(testkit::file_mode(folder), 0755u);

  // A folder that took a file's place since cannot be put back: said so.
  ConfigUndo second;
  second.set_label("B");
  remember_config_original(b);
  fs::remove(b);
  fs::create_directories(b);
  const ConfigUndo::PutBack failed = second.put_back();
  EXPECT_EQ(failed.failed, std::vector<std::string>{"B"});
  EXPECT_FALSE(failed.reason.empty());
}

TEST_F(ConfigWrite, ActiveDrivers) {
  auto path = active_drivers_path();
  EXPECT_EQ(path, home.root() / ".kavio" / "active-drivers.json");
  EXPECT_EQ(load_active_drivers(), nlohmann::json::object());

  home.write_file(".kavio/active-drivers.json", "[]");
  EXPECT_EQ(load_active_drivers(), nlohmann::json::object());
  record_tool_result("pi", "custom-relay");
  EXPECT_EQ(slurp(path), "{\n  \"pi\": \"custom-relay\"\n}");

  record_tool_result("codex", "official");
  record_tool_result("pi", "zeplon");
  EXPECT_EQ(load_active_drivers(), (nlohmann::json{{"codex", "official"}, {"pi", "zeplon"}}));
  EXPECT_EQ(slurp(path), "{\n  \"codex\": \"official\",\n  \"pi\": \"zeplon\"\n}");
  EXPECT_FALSE(fs::exists(first_backup_path(path)));

  home.write_file(".kavio/active-drivers.json", R"({"claude": 5, "codex": "kimi"})");
  EXPECT_EQ(load_active_drivers(), (nlohmann::json{{"claude", 5}, {"codex", "kimi"}}));
  home.write_file(".kavio/active-drivers.json", "{broken");
  EXPECT_EQ(load_active_drivers(), nlohmann::json::object());
}

TEST_F(ConfigWrite, ModelRules) {
  EXPECT_EQ(effective_model("base", std::nullopt), "base");
  EXPECT_EQ(effective_model("base", std::string(" \t")), "base");
  EXPECT_EQ(effective_model("base", std::string(" mine ")), " mine ");

  ProviderPreset p;
  p.model = "m";
  EXPECT_EQ(codex_effective_model(p, std::nullopt), "m");
  p.codex_model = "cm";
  EXPECT_EQ(codex_effective_model(p, std::string("")), "cm");
  EXPECT_EQ(codex_effective_model(p, std::string("req")), "req");
}

}  // namespace
}  // namespace kavio
