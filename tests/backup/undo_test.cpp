// Undoing a restore that was killed half-way, when the next run comes after
// the user went on working: what the user made or changed since stays, the
// data from before the restore goes back in place (also when a tool has made
// its folder anew meanwhile), and a record of swaps is obeyed only for the
// folders a restore puts back.
#include <fcntl.h>

#include <fmt/ranges.h>

#include "backup/commands.hpp"
#include "backup_fixture.hpp"
#include "host/fake_page.hpp"
#include "lib/set_aside.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/pause_point.hpp"

namespace kavio::backup_test {
namespace {

// A chain of folders below `dir` whose path ends up longer than a path may be
// (PATH_MAX), made a step at a time from open folders, with a file at the
// bottom.
constexpr int kDeepLevels = 24;
const std::string kDeepName(200, 'd');

// The open folders of the chain, `dir` first; as many as there are.
std::vector<int> open_deep(const fs::path& dir, bool make) {
  std::vector<int> fds{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  while (fds.back() >= 0 && fds.size() <= static_cast<std::size_t>(kDeepLevels)) {
    if (make) ::mkdirat(fds.back(), kDeepName.c_str(), 0755);
    fds.push_back(::openat(fds.back(), kDeepName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (fds.back() < 0) fds.pop_back();
  return fds;
}

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

void write_deep(const fs::path& dir, const std::string& content) {
  fs::create_directories(dir);
  const auto fds = open_deep(dir, true);
  ASSERT_EQ(fds.size(), static_cast<std::size_t>(kDeepLevels) + 1);
  const int f = ::openat(fds.back(), "deep.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  EXPECT_EQ(::write(f, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(f);
  close_all(fds);
}

// The file at the bottom ("" when it is not there).
std::string read_deep(const fs::path& dir) {
  const auto fds = open_deep(dir, false);
  std::string out;
  if (fds.size() == static_cast<std::size_t>(kDeepLevels) + 1) {
    const int f = ::openat(fds.back(), "deep.txt", O_RDONLY | O_CLOEXEC);
    char buf[256];
    for (ssize_t n; f >= 0 && (n = ::read(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    if (f >= 0) ::close(f);
  }
  close_all(fds);
  return out;
}

// Takes the chain away (which a path-based removal cannot), `dir` left.
void remove_deep(const fs::path& dir) {
  const auto fds = open_deep(dir, false);
  if (fds.empty()) return;
  ::unlinkat(fds.back(), "deep.txt", 0);
  for (std::size_t i = fds.size() - 1; i > 0; --i) ::unlinkat(fds[i - 1], kDeepName.c_str(), AT_REMOVEDIR);
  close_all(fds);
}

class UndoTest : public BackupTest {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] { wire_backup(); });
  }

  fs::path openclaw() const { return home.root() / ".openclaw"; }
  fs::path record() const { return home.root() / ".kavio" / "restore-swaps.json"; }

  // A restore of `snapshot` in a real process, killed with SIGKILL at `step`.
  void kill_restore_at(const std::string& snapshot, const std::string& step) {
    nlohmann::json input{{"backup_dir", snapshot}};
    auto killed = testkit::kill_at_pause_point(
        Command(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.restore", "--yes", "--input", input.dump()}),
        home.root(), step);
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(fs::exists(record())) << step;
  }

  // The snapshot the tests restore: Claude Code, Codex and OpenClaw.
  BackupResult snapshot_of_three() {
    write(claude() / "settings.json", "settings at the snapshot");
    write(claude() / "projects" / "p" / "a.jsonl", "a at the snapshot");
    write(codex() / "config.toml", "config at the snapshot");
    write(openclaw() / "workspace" / "notes.md", "notes at the snapshot");
    write(openclaw() / "workspace" / "plan.md", "plan at the snapshot");
    return snapshot();
  }

  // The live folders just before the restore: no OpenClaw folder.
  void live_before_restore() {
    fs::remove_all(claude());
    fs::remove_all(codex());
    fs::remove_all(openclaw());
    write(claude() / "settings.json", "settings before the restore");
    write(claude() / "projects" / "p" / "a.jsonl", "a before the restore");
    write(claude() / "projects" / "p" / "only-before.jsonl", "only before the restore");
    write(claude() / "plugins" / "p.js", "plugin before the restore");
    write(codex() / "config.toml", "config before the restore");
  }

  // Claude Code's folder as live_before_restore made it, with a session
  // written since ("new work").
  std::map<std::string, std::string> claude_before_with_new_work() const {
    return {{"settings.json", "settings before the restore"},
            {"projects", "/"},
            {"projects/p", "/"},
            {"projects/p/a.jsonl", "a before the restore"},
            {"projects/p/only-before.jsonl", "only before the restore"},
            {"projects/new", "/"},
            {"projects/new/session.jsonl", "new work"},
            {"plugins", "/"},
            {"plugins/p.js", "plugin before the restore"}};
  }

  // The line of the run's progress that tells of the undone restore ("" when
  // there is none).
  std::string undone_line() const {
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("⚠️ 上次从"); });
    return line == lines.end() ? "" : *line;
  }

  // How that line tells of Claude Code when the new session and the edit
  // stayed, and the version the edit replaced went into `gave_way`.
  static std::string claude_kept_two(const fs::path& gave_way) {
    return fmt::format("「Claude Code CLI」已恢复到那次还原之前的状态，之后新建或改动的 2 个文件留在原处，"
                       "1 个同名文件的另一个版本放在 {}",
                       gave_way.string());
  }

  std::vector<std::string> manifest_rels(const std::string& manifest, const std::string& app) const {
    std::vector<std::string> out;
    const auto doc = read_json(manifest);
    for (const auto& a : doc["apps"]) {
      if (a["name"] != app) continue;
      for (const auto& f : a["files"]) out.push_back(f["rel"]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Killed after one of its swaps (or between moving a folder aside and
// swapping its copy in), then work in the restored folders,
// then a backup: the new files and the edits stay, the files from before the
// restore come back, the restore's own files go, and the version of a file
// that the edit replaced is kept in the folder the reply names.
TEST_F(UndoTest, WorkDoneSinceAKilledRestoreIsKept) {
  const BackupResult snap = snapshot_of_three();
  struct Case {
    const char* step;
    bool codex_moved;    // the old Codex folder moved aside by then
    bool codex_swapped;  // and the restored one in its place
    bool through_the_page;
  };
  const Case cases[] = {
      {"restore.swapped-0", false, false, false},
      {"restore.aside-1", true, false, false},
      {"restore.swapped-1", true, true, false},
      {"restore.swapped-2", true, true, false},
      {"restore.swapped-1", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.step, c.through_the_page ? " through backup_now" : ""));
    live_before_restore();
    const auto codex_before = tree_of(codex());
    kill_restore_at(snap.dir, c.step);
    ASSERT_EQ(testkit::slurp(claude() / "settings.json"), "settings at the snapshot");  // swapped in
    const bool openclaw_made = fs::exists(openclaw());

    // The user goes on working in the restored folders.
    write(claude() / "projects" / "new" / "session.jsonl", "new work");
    write(claude() / "settings.json", "settings edited since");
    write(claude() / "plugins" / "new.js", "plugin installed since");
    if (c.codex_swapped) write(codex() / "sessions" / "s.jsonl", "codex work since");
    if (openclaw_made) {
      write(openclaw() / "workspace" / "notes.md", "notes edited since");
      write(openclaw() / "workspace" / "new.md", "made since");
    }

    lines.clear();
    std::optional<InterruptedRestore> undone;
    nlohmann::json reply;
    std::string dir;
    if (c.through_the_page) {
      testkit::FakePage page;
      auto backed = page.call("backup_now", {{"destRoot", usb().string()}});
      ASSERT_TRUE(backed.ok) << backed.value_text;
      reply = backed.value()["interrupted_restore"];
      dir = backed.value()["dir"];
      for (const auto& e : page.desktop->events()) {
        if (e.name == "kavio:backup_progress") lines.push_back(e.payload().get<std::string>());
      }
    } else {
      BackupResult next = snapshot();
      undone = next.interrupted_restore;
      reply = backup_result_json(next)["interrupted_restore"];
      dir = next.dir;
    }

    // Claude Code: the data from before the restore, with the work since.
    const auto claude_now = tree_of(claude());
    EXPECT_EQ(claude_now.at("settings.json"), "settings edited since");
    EXPECT_EQ(claude_now.at("projects/new/session.jsonl"), "new work");
    EXPECT_EQ(claude_now.at("projects/p/a.jsonl"), "a before the restore");
    EXPECT_EQ(claude_now.at("projects/p/only-before.jsonl"), "only before the restore");
    EXPECT_EQ(claude_now.at("plugins/p.js"), "plugin before the restore");
    EXPECT_EQ(claude_now.at("plugins/new.js"), "plugin installed since");
    EXPECT_EQ(claude_now.size(), 10u) << testing::PrintToString(claude_now);
    // The version the edit replaced: kept, and named.
    const auto undo_folders = beside(claude(), ".kavio-undo-");
    ASSERT_EQ(undo_folders.size(), 1u);
    EXPECT_EQ(tree_of(undo_folders[0]), (std::map<std::string, std::string>{{"settings.json", "settings before the restore"}}));
    // Codex: as before, with its work since.
    auto codex_expected = codex_before;
    if (c.codex_swapped) {
      codex_expected["sessions"] = "/";
      codex_expected["sessions/s.jsonl"] = "codex work since";
    }
    EXPECT_EQ(tree_of(codex()), codex_expected);
    // OpenClaw had no folder: only what was made or changed there since stays.
    if (openclaw_made) {
      EXPECT_EQ(tree_of(openclaw()), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                        {"workspace/notes.md", "notes edited since"},
                                                                        {"workspace/new.md", "made since"}}));
    } else {
      EXPECT_FALSE(fs::exists(openclaw()));
    }
    for (const auto& target : {claude(), codex(), openclaw()}) {
      EXPECT_TRUE(beside(target, ".kavio-new-").empty()) << target;
      EXPECT_TRUE(beside(target, ".kavio-bak-").empty()) << target;
    }
    EXPECT_FALSE(fs::exists(record()));

    // Told as it is: not "all as before", each folder with what stayed.
    ASSERT_TRUE(reply.is_object()) << reply;
    EXPECT_EQ(reply["whole"], false);
    EXPECT_EQ(reply["dir"], snap.dir);
    ASSERT_GE(reply["details"].size(), 1u);
    const auto& claude_told = reply["details"][0];
    EXPECT_EQ(claude_told["label"], "Claude Code CLI");
    EXPECT_EQ(claude_told["kept_since"], 2);  // the new session and the edit
    EXPECT_EQ(claude_told["gave_way"], undo_folders[0].string());
    EXPECT_EQ(claude_told["gave_way_files"], 1);
    EXPECT_TRUE(claude_told["left_aside"].is_null());
    const std::size_t told = 1 + (c.codex_moved ? 1 : 0) + (openclaw_made ? 1 : 0);
    EXPECT_EQ(reply["details"].size(), told);
    if (c.codex_moved) EXPECT_EQ(reply["details"][1]["kept_since"], c.codex_swapped ? 1 : 0);
    if (openclaw_made) EXPECT_EQ(reply["details"][2]["kept_since"], 2);
    const std::string line = undone_line();
    EXPECT_EQ(line.find("整份撤销"), std::string::npos) << line;
    EXPECT_NE(line.find(claude_kept_two(undo_folders[0])), std::string::npos) << line;
    if (undone) EXPECT_FALSE(undone->whole());

    // The snapshot that backup took holds the work since.
    const auto rels = manifest_rels(dir, "claude-cli");
    EXPECT_TRUE(std::binary_search(rels.begin(), rels.end(), "projects/new/session.jsonl"));
    EXPECT_TRUE(std::binary_search(rels.begin(), rels.end(), "projects/p/only-before.jsonl"));
    fs::remove_all(undo_folders[0]);
  }
}

// The undo is itself killed: in the middle of moving the work since out of
// the restored Claude Code folder, once that folder is taken away and before
// the old data is back in its place, or once a folder (or all of them) is
// done and before the record goes. The next run finishes it and tells all it
// kept, the first run's share included: never "all as before" while the new
// work is in the folder.
TEST_F(UndoTest, AnUndoKilledHalfWayTellsWhatItKeptWhenRunAgain) {
  const BackupResult snap = snapshot_of_three();
  const fs::path journal = home.root() / ".kavio" / "restore-swaps.undo";
  for (const char* step : {"undo.kept-0", "undo.taken-back-0", "undo.item-done-2", "undo.item-done-0"}) {
    SCOPED_TRACE(step);
    live_before_restore();
    const auto codex_before = tree_of(codex());
    kill_restore_at(snap.dir, "restore.swapped-2");
    write(claude() / "projects" / "new" / "session.jsonl", "new work");
    write(claude() / "settings.json", "settings edited since");
    write(claude() / "plugins" / "new.js", "plugin installed since");
    write(openclaw() / "workspace" / "notes.md", "notes edited since");
    write(openclaw() / "workspace" / "new.md", "made since");

    auto killed = testkit::kill_at_pause_point(
        Command(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.create", "--yes", "--input",
                                 nlohmann::json{{"dest_root", usb().string()}}.dump()}),
        home.root(), step);
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(fs::exists(record()));
    ASSERT_TRUE(fs::exists(journal));

    lines.clear();
    const BackupResult next = snapshot();
    const auto claude_now = tree_of(claude());
    EXPECT_EQ(claude_now.at("settings.json"), "settings edited since");
    EXPECT_EQ(claude_now.at("projects/new/session.jsonl"), "new work");
    EXPECT_EQ(claude_now.at("projects/p/only-before.jsonl"), "only before the restore");
    EXPECT_EQ(claude_now.at("plugins/new.js"), "plugin installed since");
    EXPECT_EQ(claude_now.size(), 10u) << testing::PrintToString(claude_now);
    EXPECT_EQ(tree_of(codex()), codex_before);
    EXPECT_EQ(tree_of(openclaw()), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                      {"workspace/notes.md", "notes edited since"},
                                                                      {"workspace/new.md", "made since"}}));
    const auto undo_folders = beside(claude(), ".kavio-undo-");
    ASSERT_EQ(undo_folders.size(), 1u);
    EXPECT_EQ(tree_of(undo_folders[0]), (std::map<std::string, std::string>{{"settings.json", "settings before the restore"}}));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_FALSE(fs::exists(journal));

    const auto reply = backup_result_json(next)["interrupted_restore"];
    ASSERT_TRUE(reply.is_object()) << reply;
    EXPECT_EQ(reply["whole"], false);
    EXPECT_EQ(reply["items"], (std::vector<std::string>{"Claude Code CLI", "Codex CLI", "OpenClaw 龙虾工作区"}));
    ASSERT_EQ(reply["details"].size(), 3u) << reply.dump(2);
    EXPECT_EQ(reply["details"][0]["kept_since"], 2);
    EXPECT_EQ(reply["details"][0]["gave_way"], undo_folders[0].string());
    EXPECT_EQ(reply["details"][0]["gave_way_files"], 1);
    EXPECT_EQ(reply["details"][1]["kept_since"], 0);
    EXPECT_EQ(reply["details"][2]["kept_since"], 2);
    const std::string line = undone_line();
    EXPECT_EQ(line.find("整份撤销"), std::string::npos) << line;
    EXPECT_NE(line.find(claude_kept_two(undo_folders[0])), std::string::npos) << line;
    EXPECT_NE(line.find("「OpenClaw 龙虾工作区」已恢复到那次还原之前的状态，之后新建或改动的 2 个文件留在原处"),
              std::string::npos)
        << line;
    fs::remove_all(undo_folders[0]);
    fs::remove_all(openclaw());
  }
}

// Killed after it moved the old ~/.claude aside and before the swap; a tool
// then made its folder anew. The next backup puts the user's data back in
// place: with the new folder's files where they do not clash, the user's own
// where they do (the other version kept and named), and snapshots it whole.
TEST_F(UndoTest, DataMovedAsideComesBackWhenAToolMadeItsFolderAnew) {
  const BackupResult snap = snapshot_of_three();
  struct Case {
    const char* name;
    std::map<std::string, std::string> made_since;
    bool folder_made;
    bool record_spoilt;  // the record of swaps unreadable: the names beside the folder still tell
  };
  const Case cases[] = {
      {"nothing made", {}, false, false},
      {"an empty folder", {}, true, false},
      {"a fresh settings.json", {{"settings.json", "{}"}}, true, false},
      {"a fresh settings.json and a first session", {{"settings.json", "{}"}, {"projects/q/1.jsonl", "first"}}, true, false},
      {"a fresh settings.json, the record spoilt", {{"settings.json", "{}"}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    live_before_restore();
    const auto before = tree_of(claude());
    kill_restore_at(snap.dir, "restore.aside-0");
    ASSERT_FALSE(fs::exists(claude()));
    if (c.folder_made) fs::create_directories(claude());
    for (const auto& [rel, content] : c.made_since) write(claude() / rel, content);
    if (c.record_spoilt) write(record(), "{\"snapshot\": ");

    lines.clear();
    BackupResult next = snapshot();
    auto expected = before;
    for (const auto& [rel, content] : c.made_since) {
      if (!expected.contains(rel)) expected[rel] = content;
      for (fs::path up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path()) expected[up.string()] = "/";
    }
    EXPECT_EQ(tree_of(claude()), expected);
    EXPECT_TRUE(beside(claude(), ".kavio-bak-").empty());
    EXPECT_TRUE(beside(claude(), ".kavio-new-").empty());
    ASSERT_TRUE(next.interrupted_restore);
    // Without the record nothing shows which files of the staged copies the
    // restore wrote: each copy is kept and told of, Codex's and OpenClaw's too.
    ASSERT_EQ(next.interrupted_restore->items.size(), c.record_spoilt ? 3u : 1u);
    const UndoneItem& item = next.interrupted_restore->items[0];
    EXPECT_TRUE(item.left_aside.empty()) << item.left_aside;
    const bool clash = c.made_since.contains("settings.json");
    const auto undo_folders = beside(claude(), ".kavio-undo-");
    if (clash || c.record_spoilt) {
      ASSERT_EQ(undo_folders.size(), 1u);
      EXPECT_EQ(item.gave_way, undo_folders[0].string());
      EXPECT_FALSE(next.interrupted_restore->whole());
    } else {
      EXPECT_TRUE(undo_folders.empty());
    }
    if (clash) EXPECT_EQ(testkit::slurp(undo_folders[0] / "settings.json"), "{}");
    if (c.record_spoilt) {
      EXPECT_EQ(testkit::slurp(undo_folders[0] / "settings.json~2"), "settings at the snapshot");
      EXPECT_EQ(testkit::slurp(undo_folders[0] / "projects" / "p" / "a.jsonl"), "a at the snapshot");
      EXPECT_EQ(item.gave_way_files, 3u);
      EXPECT_EQ(item.unverified, 2u);
      const auto codex_kept = beside(codex(), ".kavio-undo-");
      const auto openclaw_kept = beside(openclaw(), ".kavio-undo-");
      ASSERT_EQ(codex_kept.size(), 1u);
      ASSERT_EQ(openclaw_kept.size(), 1u);
      EXPECT_EQ(tree_of(codex_kept[0]), (std::map<std::string, std::string>{{"config.toml", "config at the snapshot"}}));
      EXPECT_EQ(tree_of(openclaw_kept[0]), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                             {"workspace/notes.md", "notes at the snapshot"},
                                                                             {"workspace/plan.md", "plan at the snapshot"}}));
      EXPECT_EQ(next.interrupted_restore->items[1].gave_way, codex_kept[0].string());
      EXPECT_EQ(next.interrupted_restore->items[2].gave_way_files, 2u);
      EXPECT_EQ(next.interrupted_restore->items[2].unverified, 2u);
      EXPECT_FALSE(fs::exists(openclaw()));
      fs::remove_all(codex_kept[0]);
      fs::remove_all(openclaw_kept[0]);
    }
    EXPECT_EQ(item.kept_since, c.made_since.size() - (clash ? 1 : 0));
    // "All as before" only when it is so.
    EXPECT_EQ(next.interrupted_restore->whole(), c.made_since.empty());
    const std::string line = interrupted_restore_lines(*next.interrupted_restore).at(0);
    EXPECT_EQ(line.find("整份撤销") != std::string::npos, c.made_since.empty()) << line;
    const fs::path refused = home.root() / ".kavio" / "restore-swaps.json.refused";
    EXPECT_EQ(next.interrupted_restore->refused_record, c.record_spoilt ? refused.string() : "");
    if (c.record_spoilt) {
      EXPECT_EQ(item.label, "Claude Code CLI");
      EXPECT_EQ(interrupted_restore_lines(*next.interrupted_restore).size(), 2u);
      fs::remove(refused);
    }
    // The snapshot holds the user's files, not an empty Claude Code.
    ASSERT_FALSE(next.items.empty());
    EXPECT_EQ(next.items[0].name, "claude-cli");
    EXPECT_EQ(next.items[0].files, 3u + item.kept_since);  // plugins are left out
    for (const auto& f : undo_folders) fs::remove_all(f);
  }
}

// The time alone never makes a file the restore's. A clock set back after the
// restore (every change since then no later than the moment recorded), or a
// record with no moment at all (a file system whose change time says
// nothing): the user's edits and new files are then as old as the restore's,
// and only their bytes tell them apart. The restore's untouched files go; an
// edit of the same size or another, and a new file, are kept: in place, or
// where the old data has that name, beside it in the folder the reply names.
TEST_F(UndoTest, AFileIsTheRestoresOnlyWhenItsBytesAreTheSnapshots) {
  const BackupResult snap = snapshot_of_three();
  const std::string same_size_edit = "SETTINGS AT THE SNAPSHOT";
  ASSERT_EQ(same_size_edit.size(), std::string("settings at the snapshot").size());
  struct Case {
    const char* name;
    nlohmann::json written_until;
  };
  const Case cases[] = {
      {"a clock set back", nlohmann::json::array({4'000'000'000LL, 0})},
      {"no moment recorded", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    live_before_restore();
    const auto codex_before = tree_of(codex());
    kill_restore_at(snap.dir, "restore.swapped-2");
    write(claude() / "settings.json", same_size_edit);
    write(claude() / "projects" / "p" / "a.jsonl", "a at the snapshot, and more");
    write(claude() / "projects" / "new" / "session.jsonl", "new work");
    write(openclaw() / "workspace" / "notes.md", "notes edited since");
    write(openclaw() / "workspace" / "new.md", "made since");
    auto doc = read_json(record());
    ASSERT_EQ(doc["items"].size(), 3u);
    for (auto& item : doc["items"]) item["written_until"] = c.written_until;
    write(record(), doc.dump(2));

    lines.clear();
    BackupResult next = snapshot();
    EXPECT_EQ(tree_of(claude()), claude_before_with_new_work());
    const auto undo_folders = beside(claude(), ".kavio-undo-");
    ASSERT_EQ(undo_folders.size(), 1u);
    EXPECT_EQ(tree_of(undo_folders[0]), (std::map<std::string, std::string>{
                                            {"settings.json", same_size_edit},
                                            {"projects", "/"},
                                            {"projects/p", "/"},
                                            {"projects/p/a.jsonl", "a at the snapshot, and more"}}));
    EXPECT_EQ(tree_of(codex()), codex_before);  // nothing changed there: all the restore's
    EXPECT_TRUE(beside(codex(), ".kavio-undo-").empty());
    EXPECT_EQ(tree_of(openclaw()), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                      {"workspace/notes.md", "notes edited since"},
                                                                      {"workspace/new.md", "made since"}}));
    for (const auto& target : {claude(), codex(), openclaw()}) {
      EXPECT_TRUE(beside(target, ".kavio-new-").empty()) << target;
      EXPECT_TRUE(beside(target, ".kavio-bak-").empty()) << target;
    }
    EXPECT_FALSE(fs::exists(record()));

    const auto reply = backup_result_json(next)["interrupted_restore"];
    ASSERT_TRUE(reply.is_object()) << reply;
    EXPECT_EQ(reply["whole"], false);
    ASSERT_EQ(reply["details"].size(), 3u);
    EXPECT_EQ(reply["details"][0]["kept_since"], 1);
    EXPECT_EQ(reply["details"][0]["gave_way_files"], 2);
    EXPECT_EQ(reply["details"][0]["unverified"], 3);
    EXPECT_EQ(reply["details"][1]["kept_since"], 0);
    EXPECT_TRUE(reply["details"][1]["gave_way"].is_null());
    EXPECT_EQ(reply["details"][2]["kept_since"], 2);
    EXPECT_EQ(reply["details"][2]["unverified"], 2);
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("⚠️ 上次从"); });
    ASSERT_NE(line, lines.end()) << testing::PrintToString(lines);
    EXPECT_NE(line->find(fmt::format("「Claude Code CLI」已恢复到那次还原之前的状态，之后新建或改动的 1 个文件留在原处，"
                                     "2 个同名文件的另一个版本放在 {}（其中 3 个文件无法确认是那次还原写入的，没有删除）",
                                     undo_folders[0].string())),
              std::string::npos)
        << *line;
    fs::remove_all(undo_folders[0]);
    fs::remove_all(openclaw());
  }
}

// The snapshot's drive is gone when the next backup (onto another drive)
// undoes the killed restore: nothing shows which files the restore wrote, so
// none is deleted. The data from before goes back in place, with the work
// since; the restore's versions of its files are kept beside each folder,
// and a folder the restore made where there was none stays as it is.
TEST_F(UndoTest, WithTheSnapshotsDriveGoneNothingIsTakenForTheRestores) {
  const BackupResult snap = snapshot_of_three();
  live_before_restore();
  const auto codex_before = tree_of(codex());
  kill_restore_at(snap.dir, "restore.swapped-2");
  write(claude() / "projects" / "new" / "session.jsonl", "new work");
  fs::rename(usb(), home.root() / "usb-unplugged");
  const fs::path other_drive = home.root() / "usb2";
  fs::create_directories(other_drive);

  lines.clear();
  auto next = create_snapshot(other_drive.string(), [this](const std::string& l) { lines.push_back(l); },
                              Retention::Run);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(tree_of(claude()), claude_before_with_new_work());
  const auto claude_kept = beside(claude(), ".kavio-undo-");
  ASSERT_EQ(claude_kept.size(), 1u);
  EXPECT_EQ(tree_of(claude_kept[0]), (std::map<std::string, std::string>{{"settings.json", "settings at the snapshot"},
                                                                        {"projects", "/"},
                                                                        {"projects/p", "/"},
                                                                        {"projects/p/a.jsonl", "a at the snapshot"}}));
  EXPECT_EQ(tree_of(codex()), codex_before);
  const auto codex_kept = beside(codex(), ".kavio-undo-");
  ASSERT_EQ(codex_kept.size(), 1u);
  EXPECT_EQ(tree_of(codex_kept[0]), (std::map<std::string, std::string>{{"config.toml", "config at the snapshot"}}));
  EXPECT_EQ(tree_of(openclaw()), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                    {"workspace/notes.md", "notes at the snapshot"},
                                                                    {"workspace/plan.md", "plan at the snapshot"}}));
  EXPECT_FALSE(fs::exists(record()));

  ASSERT_TRUE(next->interrupted_restore);
  const auto& items = next->interrupted_restore->items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kept_since, 1u);
  EXPECT_EQ(items[0].gave_way_files, 2u);
  EXPECT_EQ(items[0].unverified, 2u);
  EXPECT_EQ(items[1].gave_way, codex_kept[0].string());
  EXPECT_EQ(items[1].unverified, 1u);
  EXPECT_EQ(items[2].kept_since, 2u);
  EXPECT_EQ(items[2].unverified, 2u);
  EXPECT_FALSE(next->interrupted_restore->whole());
  // The snapshot on the other drive holds what is in place.
  ASSERT_FALSE(next->items.empty());
  EXPECT_EQ(next->items[0].files, 4u);  // plugins are left out
}

// However CODEX_HOME is spelt (a separator at the end, "." parts, doubled
// separators), a restore of Codex stages its copy and moves the old folder
// aside beside Codex's folder, not inside it, and a restore of it killed
// half-way is undone from its record like any other.
TEST_F(UndoTest, CodexHomeSpeltAnyWayIsRestoredAndUndoneBesideItsFolder) {
  const fs::path ch = home.root() / "x" / "ch";
  write(ch / "config.toml", "config at the snapshot");
  env.set("CODEX_HOME", ch.string());
  const BackupResult snap = snapshot();
  const std::string x = (home.root() / "x").string();
  const std::string spellings[] = {ch.string() + "/", ch.string() + "//", ch.string() + "/./", x + "//ch",
                                   x + "/./ch//", x + "/./ch/."};
  auto kavio_names_inside = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(ch)) {
      if (e.path().filename().string().find(".kavio-") != std::string::npos) out.push_back(e.path().filename());
    }
    return out;
  };
  for (const auto& spelt : spellings) {
    SCOPED_TRACE(spelt);
    env.set("CODEX_HOME", spelt);
    write(ch / "config.toml", "config before the restore");
    auto r = restore_snapshot(snap.dir, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(testkit::slurp(ch / "config.toml"), "config at the snapshot");
    ASSERT_EQ(r->archived.size(), 1u);
    EXPECT_EQ(fs::path(r->archived[0]).parent_path(), home.root() / "x");
    EXPECT_EQ(testkit::slurp(fs::path(r->archived[0]) / "config.toml"), "config before the restore");
    EXPECT_TRUE(kavio_names_inside().empty()) << testing::PrintToString(kavio_names_inside());
    for (const auto& aside : beside(ch, ".kavio-bak-")) fs::remove_all(aside);

    // Killed once swapped in; work since; the next backup undoes it.
    write(ch / "config.toml", "config before the restore");
    kill_restore_at(snap.dir, "restore.swapped-0");
    write(ch / "sessions" / "s.jsonl", "work since");
    BackupResult next = snapshot();
    ASSERT_TRUE(next.interrupted_restore);
    EXPECT_TRUE(next.interrupted_restore->refused_record.empty()) << next.interrupted_restore->refused_record;
    ASSERT_EQ(next.interrupted_restore->items.size(), 1u);
    EXPECT_EQ(next.interrupted_restore->items[0].target, ch.string());
    EXPECT_EQ(next.interrupted_restore->items[0].kept_since, 1u);
    EXPECT_EQ(tree_of(ch), (std::map<std::string, std::string>{{"config.toml", "config before the restore"},
                                                              {"sessions", "/"},
                                                              {"sessions/s.jsonl", "work since"}}));
    EXPECT_TRUE(beside(ch, ".kavio-").empty());
    fs::remove_all(ch / "sessions");
  }
}

// What an undo cannot read is never taken for nothing. A folder made in the
// restored one since that cannot be listed (a path longer than a path may be;
// for a user other than root also one without permission) is not deleted
// with the restore's files: the undo stops there, and the data from before
// stays aside under a name no clean-up of old restores takes, which the
// reply names.
TEST_F(UndoTest, WhatAnUndoCannotReadIsNeverDeleted) {
  const BackupResult snap = snapshot_of_three();
  struct Case {
    const char* name;
    bool locked;  // no permission rather than too deep; root reads it all the same, so only for others
  };
  std::vector<Case> cases{{"a path too long to name", false}};
  if (::geteuid() != 0) cases.push_back({"a folder without permission", true});
  const fs::path deep = claude() / "projects" / "deep";
  const fs::path locked = claude() / "projects" / "locked";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    live_before_restore();
    kill_restore_at(snap.dir, "restore.swapped-0");
    if (c.locked) {
      write(locked / "s.jsonl", "work since, unreadable");
      fs::permissions(locked, fs::perms::none);
    } else {
      write_deep(deep, "work since, deep down");
    }

    lines.clear();
    BackupResult next = snapshot();
    if (c.locked) fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(c.locked ? testkit::slurp(locked / "s.jsonl") : read_deep(deep),
              c.locked ? "work since, unreadable" : "work since, deep down");
    ASSERT_TRUE(next.interrupted_restore);
    ASSERT_FALSE(next.interrupted_restore->items.empty());
    const UndoneItem& item = next.interrupted_restore->items[0];
    EXPECT_EQ(item.target, claude().string());
    ASSERT_FALSE(item.left_aside.empty());
    EXPECT_FALSE(next.interrupted_restore->whole());
    // Aside, out of the way of the clean-up that keeps the newest three.
    EXPECT_TRUE(beside(claude(), ".kavio-bak-").empty());
    EXPECT_EQ(fs::path(item.left_aside).parent_path(), claude().parent_path());
    EXPECT_EQ(testkit::slurp(fs::path(item.left_aside) / "projects" / "p" / "only-before.jsonl"), "only before the restore");
    prune_restore_backups(claude());
    EXPECT_TRUE(fs::is_directory(item.left_aside));
    const std::string line = interrupted_restore_lines(*next.interrupted_restore).at(0);
    EXPECT_NE(line.find(item.left_aside), std::string::npos) << line;

    remove_deep(deep);
    fs::remove_all(item.left_aside);
    for (const auto& kept : beside(claude(), ".kavio-undo-")) fs::remove_all(kept);
  }
}

// A tool that goes on writing while the undo runs loses nothing: a file made
// in a folder the undo has gone through already, and lines added to a file it
// has just found to be the restore's, stay; the undo takes away only what is
// still as it found it.
TEST_F(UndoTest, WhatIsWrittenWhileTheUndoRunsStays) {
  const BackupResult snap = snapshot_of_three();
  live_before_restore();
  kill_restore_at(snap.dir, "restore.swapped-0");
  int walked = 0;  // the writes come the first time only
  set_undo_walked_hook([&](const fs::path& folder) {
    if (folder != claude() || walked++ > 0) return;
    write(claude() / "projects" / "p" / "late.jsonl", "written while the undo ran");
    std::ofstream(claude() / "projects" / "p" / "a.jsonl", std::ios::app) << ", and a line more";
  });
  BackupResult next = snapshot();
  set_undo_walked_hook({});
  EXPECT_GE(walked, 1);
  auto expected = claude_before_with_new_work();
  expected.erase("projects/new");
  expected.erase("projects/new/session.jsonl");
  expected["projects/p/late.jsonl"] = "written while the undo ran";
  expected["projects/p/a.jsonl"] = "a at the snapshot, and a line more";
  EXPECT_EQ(tree_of(claude()), expected);
  const auto undo_folders = beside(claude(), ".kavio-undo-");
  ASSERT_EQ(undo_folders.size(), 1u);
  EXPECT_EQ(tree_of(undo_folders[0]), (std::map<std::string, std::string>{
                                          {"projects", "/"}, {"projects/p", "/"}, {"projects/p/a.jsonl", "a before the restore"}}));
  EXPECT_TRUE(beside(claude(), ".kavio-bak-").empty());
  ASSERT_TRUE(next.interrupted_restore);
  ASSERT_FALSE(next.interrupted_restore->items.empty());
  EXPECT_EQ(next.interrupted_restore->items[0].kept_since, 2u);
  EXPECT_TRUE(next.interrupted_restore->items[0].left_aside.empty());
  fs::remove_all(undo_folders[0]);
}

// A restore puts a vault back where it was. One killed right after it moved
// the vault aside left no folder there, so no look at the vaults in place
// finds it; and the next run may look for Codex's folder elsewhere
// (CODEX_HOME set since). The record names folders a restore of that
// snapshot uses all the same: the next backup undoes it whole.
TEST_F(UndoTest, AKilledRestoreIsUndoneWhereverItPutItsFolders) {
  const fs::path vault = home.root() / "Documents" / "Notes";
  write(home.root() / ".config" / "obsidian" / "obsidian.json",
        nlohmann::json{{"vaults", {{"a1", {{"path", vault.string()}}}}}}.dump());
  write(vault / "note.md", "note at the snapshot");
  write(claude() / "settings.json", "settings at the snapshot");
  write(codex() / "config.toml", "config at the snapshot");
  const BackupResult snap = snapshot();
  std::vector<std::string> apps;
  const auto manifest = read_json(snap.dir);
  for (const auto& a : manifest["apps"]) apps.push_back(a["name"]);
  auto index_of = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(apps.begin(), apps.end(), name) - apps.begin());
  };
  ASSERT_LT(index_of("vault:Notes"), apps.size()) << testing::PrintToString(apps);
  ASSERT_LT(index_of("codex"), index_of("vault:Notes"));
  struct Case {
    const char* name;
    std::string step;
    bool codex_home_since;
  };
  const Case cases[] = {
      {"killed as it moved the vault aside", fmt::format("restore.aside-{}", index_of("vault:Notes")), false},
      {"killed once Codex was swapped in, CODEX_HOME set since", fmt::format("restore.swapped-{}", index_of("codex")),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(vault / "note.md", "note before the restore");
    write(vault / ".obsidian" / "app.json", "{}");
    write(claude() / "settings.json", "settings before the restore");
    write(codex() / "config.toml", "config before the restore");
    const auto vault_before = tree_of(vault);
    const auto claude_before = tree_of(claude());
    const auto codex_before = tree_of(codex());
    kill_restore_at(snap.dir, c.step);
    if (c.codex_home_since) env.set("CODEX_HOME", (home.root() / "elsewhere").string());

    lines.clear();
    BackupResult next = snapshot();
    if (c.codex_home_since) env.set("CODEX_HOME", std::nullopt);
    ASSERT_TRUE(next.interrupted_restore);
    EXPECT_TRUE(next.interrupted_restore->refused_record.empty()) << testing::PrintToString(lines);
    EXPECT_TRUE(next.interrupted_restore->whole()) << testing::PrintToString(lines);
    EXPECT_EQ(tree_of(vault), vault_before);
    EXPECT_EQ(tree_of(claude()), claude_before);
    EXPECT_EQ(tree_of(codex()), codex_before);
    for (const auto& target : {vault, claude(), codex()}) {
      EXPECT_TRUE(beside(target, ".kavio-").empty()) << target;
    }
    EXPECT_FALSE(fs::exists(record()));
  }
}

// ~/.openclaw a link into a dotfiles folder, a restore killed at each of its
// swap points (and with work done since in the restored folder): the next
// backup undoes it in the folder the link leads to. The link is where it was,
// leading to that folder's own content again, logs/ included; nothing of the
// restore's lies beside either; and the backup snapshots the folder.
TEST_F(UndoTest, ALinkedToolFolderIsALinkToItsOwnContentAfterAKilledRestore) {
  const fs::path dotfiles = home.root() / "dotfiles" / "openclaw";
  write(claude() / "settings.json", "settings at the snapshot");
  write(dotfiles / "workspace" / "notes.md", "notes at the snapshot");
  write(dotfiles / "logs" / "run.log", "log at the snapshot");
  fs::create_directory_symlink("dotfiles/openclaw", openclaw());
  const BackupResult snap = snapshot();
  struct Case {
    const char* step;
    bool swapped;     // OpenClaw's restored folder in place by then
    bool work_since;  // a file made there since
  };
  const Case cases[] = {
      {"restore.swapped-0", false, false},
      {"restore.aside-1", false, false},
      {"restore.swapped-1", true, false},
      {"restore.swapped-1", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.step, c.work_since ? ", work since" : ""));
    write(claude() / "settings.json", "settings before the restore");
    fs::remove_all(dotfiles);
    write(dotfiles / "workspace" / "notes.md", "notes before the restore");
    write(dotfiles / "workspace" / "only-before.md", "only before the restore");
    write(dotfiles / "logs" / "run.log", "log before the restore");
    const auto claude_before = tree_of(claude());
    const auto before = tree_of(dotfiles);
    kill_restore_at(snap.dir, c.step);
    ASSERT_TRUE(fs::is_symlink(openclaw()));
    if (c.swapped) {
      // The restore's folder where the link leads, with the logs carried over.
      ASSERT_EQ(testkit::slurp(dotfiles / "workspace" / "notes.md"), "notes at the snapshot");
      ASSERT_EQ(testkit::slurp(dotfiles / "logs" / "run.log"), "log before the restore");
    }
    if (c.work_since) write(dotfiles / "workspace" / "new.md", "made since");

    lines.clear();
    const BackupResult next = snapshot();
    ASSERT_TRUE(fs::is_symlink(openclaw()));
    EXPECT_EQ(fs::read_symlink(openclaw()), "dotfiles/openclaw");
    auto expected = before;
    if (c.work_since) expected["workspace/new.md"] = "made since";
    EXPECT_EQ(tree_of(dotfiles), expected);
    EXPECT_EQ(tree_of(claude()), claude_before);
    for (const auto& target : {claude(), openclaw(), dotfiles}) {
      EXPECT_TRUE(beside(target, ".kavio-").empty()) << target;
    }
    EXPECT_FALSE(fs::exists(record()));
    ASSERT_TRUE(next.interrupted_restore);
    EXPECT_EQ(next.interrupted_restore->whole(), !c.work_since);
    EXPECT_EQ(next.interrupted_restore->labels().size(), c.step == std::string("restore.swapped-0") ? 1u : 2u);
    if (c.work_since) EXPECT_EQ(next.interrupted_restore->items.back().kept_since, 1u);
    const auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("⚠️ 上次从"); });
    ASSERT_NE(line, lines.end()) << testing::PrintToString(lines);
    EXPECT_TRUE(line->ends_with("。")) << *line;
    // The backup after the undo took the folder the link leads to.
    const auto rels = manifest_rels(next.dir, "openclaw");
    EXPECT_TRUE(std::binary_search(rels.begin(), rels.end(), "workspace/only-before.md")) << testing::PrintToString(rels);
  }
}

// A restore of an earlier version put a real folder in place of the link and
// carried the linked folder's logs/ into it, then was killed: the undo puts
// what it carried back into the folder the link leads to, takes away the
// restore's own files and puts the link back, and says all is as before.
TEST_F(UndoTest, ALinkAnEarlierRestoreReplacedComesBackWithItsFolderWhole) {
  constexpr std::int64_t ts = 1'750'000'000'000;
  const fs::path dotfiles = home.root() / "dotfiles" / "openclaw";
  write(openclaw() / "workspace" / "notes.md", "notes at the snapshot");
  const BackupResult snap = snapshot();
  // What that restore left: the restored folder with the logs it carried, the
  // link moved aside, and its record.
  write(openclaw() / "logs" / "run.log", "log before the restore");
  write(dotfiles / "workspace" / "plan.md", "plan before the restore");
  const fs::path aside = home.root() / fmt::format(".openclaw.kavio-bak-{}", ts);
  fs::create_directory_symlink("dotfiles/openclaw", aside);
  auto id_of = [](const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return nlohmann::json::array({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  };
  write(record(), nlohmann::json{{"snapshot", snap.dir},
                                 {"ts", ts},
                                 {"items",
                                  {{{"name", "openclaw"},
                                    {"label", "OpenClaw 龙虾工作区"},
                                    {"target", openclaw().string()},
                                    {"moved_aside", true},
                                    {"staged", id_of(openclaw())},
                                    {"old", id_of(aside)},
                                    {"written_until", {4'000'000'000LL, 0}}}}}}
                      .dump(2));

  lines.clear();
  const BackupResult next = snapshot();
  ASSERT_TRUE(fs::is_symlink(openclaw()));
  EXPECT_EQ(fs::read_symlink(openclaw()), "dotfiles/openclaw");
  EXPECT_EQ(tree_of(dotfiles), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                   {"workspace/plan.md", "plan before the restore"},
                                                                   {"logs", "/"},
                                                                   {"logs/run.log", "log before the restore"}}));
  EXPECT_TRUE(beside(openclaw(), ".kavio-").empty());
  EXPECT_TRUE(beside(dotfiles, ".kavio-").empty());
  ASSERT_TRUE(next.interrupted_restore);
  EXPECT_TRUE(next.interrupted_restore->whole());
  EXPECT_EQ(interrupted_restore_lines(*next.interrupted_restore),
            std::vector<std::string>{fmt::format(
                "⚠️ 上次从 {} 的还原在替换途中中断，已整份撤销：「OpenClaw 龙虾工作区」都已恢复到那次还原之前的状态。", snap.dir)});
}

// A record of swaps is obeyed only for the folders a restore puts back, and
// only for what the restore itself made or moved there; anything else is set
// aside and told of, and nothing it names is touched.
TEST_F(UndoTest, ARecordOfSwapsNamingOtherFoldersIsNeverObeyed) {
  // A folder outside the home, with a moved-aside twin, as a record may name.
  const OutsideFolder outside_folder;
  const fs::path& outside = outside_folder.path();
  ASSERT_FALSE(outside.empty());
  constexpr std::int64_t ts = 1'750'000'000'000;
  write(outside / "data" / "precious.txt", "outside");
  write(outside / fmt::format("data.kavio-bak-{}", ts) / "other.txt", "outside, aside");
  fs::create_directory_symlink(outside, home.root() / "link");
  write(home.root() / "Documents" / "report.docx", "the user's document");
  write(home.root() / fmt::format("Documents.kavio-bak-{}", ts) / "old.docx", "an old document");
  write(claude() / "settings.json", "the user's settings");
  write(codex() / "config.toml", "the user's config");
  fs::create_directory_symlink(outside / "data", home.root() / fmt::format(".codex.kavio-bak-{}", ts));
  // Beside the right folder under its staged copy's name: a link out, to a
  // folder with what a restore would carry back (a part snapshots leave out).
  write(outside / "data" / "plugins" / "p.js", "outside, a plugin");
  fs::create_directory_symlink(outside / "data", home.root() / fmt::format(".codex.kavio-new-{}", ts));
  // OpenClaw's folder a link out of the home, which restores do not follow.
  write(outside / "linked" / "notes.md", "outside, OpenClaw's");
  fs::create_directory_symlink(outside / "linked", openclaw());
  // Data a restore of that time moved aside, which no refusal takes.
  const fs::path claude_aside = home.root() / fmt::format(".claude.kavio-bak-{}", ts);
  write(claude_aside / "settings.json", "the user's settings, moved aside");

  auto id_of = [](const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return nlohmann::json::array({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  };
  auto item = [&](const std::string& name, const fs::path& target, bool moved_aside, nlohmann::json staged,
                  nlohmann::json old) {
    return nlohmann::json{{"name", name},       {"label", "L"},  {"target", target.string()}, {"moved_aside", moved_aside},
                          {"staged", staged},   {"old", old},    {"written_until", {4'000'000'000LL, 0}}};
  };
  enum Kind { Foreign, Unreadable, NothingToUndo };
  struct Case {
    const char* name;
    nlohmann::json items;  // nullptr: a record that is no JSON
    Kind kind;             // set aside and told of as foreign or unreadable, or obeyed with nothing to undo
  };
  const Case cases[] = {
      {"a folder outside the home", {item("claude-cli", outside / "data", false, id_of(outside / "data"), nullptr)}, Foreign},
      {"outside, moved aside",
       {item("claude-cli", outside / "data", true, id_of(outside / "data"), id_of(outside / fmt::format("data.kavio-bak-{}", ts)))},
       Foreign},
      {"through a link to outside", {item("claude-cli", home.root() / "link" / "data", false, id_of(outside / "data"), nullptr)}, Foreign},
      {"the user's Documents", {item("vault:Documents", home.root() / "Documents", true, id_of(home.root() / "Documents"),
                                     id_of(home.root() / fmt::format("Documents.kavio-bak-{}", ts)))},
       Foreign},
      {"the home itself", {item("claude-cli", home.root(), false, id_of(home.root()), nullptr)}, Foreign},
      {"where a tool folder's link out of the home leads",
       {item("openclaw", outside / "linked", false, id_of(outside / "linked"), nullptr)}, Foreign},
      {"a tool's folder under another tool's name", {item("codex", claude(), false, id_of(claude()), nullptr)}, Foreign},
      {"a tool's folder not named by what it is", {item("claude-cli", claude(), false, nullptr, nullptr)}, Unreadable},
      {"no JSON", nullptr, Unreadable},
      // Names the right folders, but what it names is not what a restore made:
      // nothing to undo, and nothing told as undone.
      {"a foreign record of the right folders",
       {item("claude-cli", claude(), false, {1, 2}, nullptr), item("codex", codex(), true, {3, 4}, {5, 6})},
       NothingToUndo},
      {"the right folder, its aside a link out", {item("codex", codex(), true, {3, 4}, id_of(outside / "data"))},
       NothingToUndo},
      {"the right folder, its staged copy a link out, named as staged",
       {item("codex", codex(), false, id_of(outside / "data"), nullptr)}, NothingToUndo},
  };
  const auto outside_before = tree_of(outside);
  const auto home_before = tree_of(home.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        c.items.is_null() ? std::string("{\"snapshot\": ") : nlohmann::json{{"snapshot", "/x/1.json"}, {"ts", ts}, {"items", c.items}}.dump(2);
    write(record(), text);
    lines.clear();
    SetAsideScope told_aside;
    BackupResult next = snapshot();
    EXPECT_EQ(tree_of(outside), outside_before);
    EXPECT_FALSE(fs::exists(record()));
    const fs::path refused = home.root() / ".kavio" / "restore-swaps.json.refused";
    if (c.kind != NothingToUndo) {
      ASSERT_TRUE(next.interrupted_restore);
      EXPECT_TRUE(next.interrupted_restore->items.empty());
      EXPECT_FALSE(next.interrupted_restore->whole());
      EXPECT_EQ(next.interrupted_restore->refused_record, refused.string());
      EXPECT_EQ(testkit::slurp(refused), text);
      const auto reply = backup_result_json(next)["interrupted_restore"];
      EXPECT_EQ(reply["refused_record"], refused.string());
      EXPECT_EQ(reply["items"].size(), 0u);
      // The data moved aside stays where it is, and the reply names it.
      EXPECT_EQ(reply.value("refused_asides", nlohmann::json()), nlohmann::json::array({claude_aside.string()}));
      if (c.kind == Foreign) {
        EXPECT_EQ(reply["refused_targets"], nlohmann::json::array({c.items[0]["target"]}));
      } else {
        EXPECT_EQ(reply["refused_targets"], nlohmann::json::array());
      }
      const auto told = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with(c.kind == Foreign ? "⚠️ 还原记录指向的 " : "⚠️ 还原记录无法读取");
      });
      ASSERT_NE(told, lines.end()) << testing::PrintToString(lines);
      EXPECT_NE(told->find(refused.string()), std::string::npos) << *told;
      EXPECT_NE(told->find(claude_aside.string()), std::string::npos) << *told;
      // One that could not be read is also heard of where every store set
      // aside is told; one that was read is not said to be unreadable there.
      const auto notices = told_aside.notices();
      if (c.kind == Foreign) {
        EXPECT_TRUE(notices.empty());
      } else {
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kept_path, refused.string());
      }
      fs::remove(refused);
    } else {
      EXPECT_FALSE(next.interrupted_restore);
      EXPECT_FALSE(fs::exists(refused));
      EXPECT_TRUE(told_aside.notices().empty());
    }
    // Nothing else in the home changed (the drive and Kavio's own folder aside).
    auto others = [](std::map<std::string, std::string> tree) {
      std::erase_if(tree, [](const auto& e) { return e.first.starts_with("usb") || e.first.starts_with(".kavio"); });
      return tree;
    };
    EXPECT_EQ(others(tree_of(home.root())), others(home_before));
  }
}

}  // namespace
}  // namespace kavio::backup_test
