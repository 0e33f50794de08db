// Restoring snapshots of both formats in place of the live folders.
#include <sys/stat.h>
#include "backup_fixture.hpp"

namespace kavio::backup_test {
namespace {

class SnapshotRestoreTest : public BackupTest {
 protected:
  // A Claude folder with the awkward cases: non-ASCII names, empty files,
  // nesting, a large sparse file.
  void make_claude_tree() {
    write(claude() / "settings.json", R"({"model":"x"})");
    write(claude() / "projects" / "项目 ü" / "会话 1.jsonl", random_bytes(300000, 9));
    write(claude() / "projects" / "项目 ü" / "empty", "");
    write(claude() / "todos" / "empty-too", "");
    write_sparse(claude() / "big.img", "start", 70ull * 1024 * 1024);
  }

  std::expected<RestoreResult, std::string> restore(const std::string& path) {
    return restore_snapshot(path, [this](const std::string& l) { lines.push_back(l); });
  }
};

TEST_F(SnapshotRestoreTest, RoundTripIsByteForByte) {
  make_claude_tree();
  write(codex() / "config.toml", "model = \"a\"\n");
  auto original = tree_of(claude());
  BackupResult snap = snapshot();

  // The user's folders change after the snapshot.
  fs::remove_all(claude() / "projects");
  write(claude() / "settings.json", "{}");
  write(claude() / "new.txt", "made later");
  fs::remove_all(codex());

  auto r = restore(snap.dir);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree_of(claude()), original);
  EXPECT_EQ(testkit::slurp(codex() / "config.toml"), "model = \"a\"\n");  // created by the swap
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].files, 5u);
  EXPECT_TRUE(r->items[1].present);
  // Only the folder that existed was moved aside, with what the user had.
  ASSERT_EQ(r->archived.size(), 1u);
  EXPECT_EQ(testkit::slurp(fs::path(r->archived[0]) / "new.txt"), "made later");
  // The safety snapshot holds the state just before the restore.
  ASSERT_TRUE(r->pre_backup_dir);
  auto safety = parse_manifest_v2(testkit::slurp(*r->pre_backup_dir));
  ASSERT_TRUE(safety);
  EXPECT_EQ(safety->apps.size(), 1u);
  EXPECT_TRUE(beside(claude(), ".kavio-new-").empty());
  EXPECT_EQ(lines.back(), "还原完成");
  // Restored files carry their recorded times: the next snapshot reads nothing.
  lines.clear();
  snapshot();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "备份完成（新增 0 个文件块，其余已去重）"), lines.end());
}

TEST_F(SnapshotRestoreTest, KeepsWhatTheSnapshotLeftOut) {
  write(claude() / "settings.json", "v1");
  write(claude() / "plugins" / "market" / "plugin.js", "plugin code");
  write(claude() / "projects" / "p" / ".cache" / "c.bin", "cache");
  write(claude() / "projects" / "p" / "chat.jsonl", "chat v1");
  fs::create_symlink("settings.json", claude() / "settings-link");
  fs::create_directory_symlink(home.root() / "elsewhere", claude() / "projects" / "linked-dir");
  BackupResult snap = snapshot();
  write(claude() / "settings.json", "v2");
  write(claude() / "plugins" / "market" / "plugin.js", "plugin code, updated since");
  auto before = tree_of(claude());

  auto r = restore(snap.dir);
  ASSERT_TRUE(r) << r.error();
  auto after = tree_of(claude());
  EXPECT_EQ(after.at("settings.json"), "v1");
  for (const char* kept : {"plugins/market/plugin.js", "projects/p/.cache/c.bin", "settings-link", "projects/linked-dir"}) {
    EXPECT_EQ(after[kept], before.at(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(claude() / "settings-link"));
}

TEST_F(SnapshotRestoreTest, MissingBlobStopsBeforeAnythingChanges) {
  write(claude() / "a.txt", "aaa");
  write(claude() / "b.txt", "bbb");
  BackupResult snap = snapshot();
  std::string hash = b3sum(claude() / "b.txt");
  fs::remove(blob_path(machine_dir() / "blobs", hash));
  write(claude() / "a.txt", "changed");
  auto live = tree_of(claude());

  auto r = restore(snap.dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("快照不完整：缺少 Claude Code CLI 的文件块（{}…）。U 盘可能损坏，已中止还原，本机数据未改动。",
                                   hash.substr(0, 12)));
  EXPECT_EQ(tree_of(claude()), live);
  EXPECT_EQ(fs::directory_iterator(machine_dir() / "snapshots")->path(), fs::path(snap.dir));  // no safety snapshot
}

TEST_F(SnapshotRestoreTest, DamagedBlobIsCaughtBeforeTheSwap) {
  write(claude() / "a.txt", "precious");
  BackupResult snap = snapshot();
  fs::path blob = blob_path(machine_dir() / "blobs", b3sum(claude() / "a.txt"));
  write(blob, "garbage!");  // same length, other bytes
  write(claude() / "a.txt", "live data");

  auto r = restore(snap.dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("还原「Claude Code CLI」时失败：还原文件失败 a.txt: 文件块内容与校验值不符")) << r.error();
  EXPECT_TRUE(r.error().ends_with("（原数据未改动，可重试）"));
  EXPECT_EQ(testkit::slurp(claude() / "a.txt"), "live data");
  EXPECT_TRUE(beside(claude(), ".kavio-new-").empty());
  EXPECT_TRUE(beside(claude(), ".kavio-bak-").empty());
}

// A swap that fails after Claude Code's folder was swapped in puts every item
// back. What was written in the restored folder meanwhile (a command-line
// session still running writes on) stays, and so does a file of the staged
// copy changed before the swap (no later than the restore's own files, so
// only its bytes tell it is not the snapshot's): the restore's other files
// go, and the user is told.
TEST_F(SnapshotRestoreTest, FailedSwapPutsEveryItemBack) {
  write(claude() / "settings.json", "snapshot");
  write(claude() / "projects" / "p.jsonl", "snapshot");
  write(codex() / "config.toml", "snapshot");
  BackupResult snap = snapshot();
  constexpr std::int64_t ts = 1'750'000'000'000;
  set_wall_clock([] { return ts; });
  const fs::path staged = home.root() / fmt::format(".claude.kavio-new-{}", ts);
  const fs::path kept = home.root() / fmt::format(".claude.kavio-undo-{}", ts);
  for (const bool written_meanwhile : {false, true}) {
    SCOPED_TRACE(written_meanwhile ? "written meanwhile" : "nothing written meanwhile");
    write(claude() / "settings.json", "live");
    write(claude() / "projects" / "p.jsonl", "live");
    write(claude() / "plugins" / "p.js", "live plugin");
    write(codex() / "config.toml", "live");
    auto claude_live = tree_of(claude());
    auto codex_live = tree_of(codex());
    // A folder already holding the restore's moved-aside name blocks Codex.
    write(home.root() / fmt::format(".codex.kavio-bak-{}", ts) / "x", "in the way");

    lines.clear();
    auto r = restore_snapshot(snap.dir, [&](const std::string& l) {
      lines.push_back(l);
      if (!written_meanwhile) return;
      if (l == "正在准备「Codex CLI」…") write(staged / "settings.json", "SNAPSHOT");
      if (l == "正在还原「Codex CLI」…") write(claude() / "projects" / "meanwhile.jsonl", "written meanwhile");
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("无法移开旧的「Codex CLI」（")) << r.error();
    if (written_meanwhile) claude_live["projects/meanwhile.jsonl"] = "written meanwhile";
    EXPECT_EQ(tree_of(claude()), claude_live);
    EXPECT_EQ(tree_of(codex()), codex_live);
    EXPECT_TRUE(beside(claude(), ".kavio-new-").empty());
    EXPECT_TRUE(beside(claude(), ".kavio-bak-").empty());
    EXPECT_TRUE(beside(codex(), ".kavio-new-").empty());
    EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "restore-swaps.json"));
    const auto told = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("⚠️ 撤回时："); });
    if (!written_meanwhile) {
      EXPECT_FALSE(fs::exists(kept));
      EXPECT_EQ(told, lines.end()) << *told;
      continue;
    }
    EXPECT_EQ(tree_of(kept), (std::map<std::string, std::string>{{"settings.json", "SNAPSHOT"}}));
    ASSERT_NE(told, lines.end()) << testing::PrintToString(lines);
    EXPECT_EQ(*told, fmt::format("⚠️ 撤回时：「Claude Code CLI」已恢复到那次还原之前的状态，之后新建或改动的 1 个文件留在原处，"
                                 "1 个同名文件的另一个版本放在 {}（其中 1 个文件无法确认是那次还原写入的，没有删除）",
                                 kept.string()));
  }
}

TEST_F(SnapshotRestoreTest, UnsafePathsInAManifestWriteNothingOutside) {
  write(claude() / "a.txt", "x");
  BackupResult snap = snapshot();
  auto doc = read_json(snap.dir);
  doc["apps"][0]["files"][0]["rel"] = "../escaped.txt";
  write(snap.dir, doc.dump(2));
  auto r = restore(snap.dir);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("还原文件失败 ../escaped.txt"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(home.root() / "escaped.txt"));
}

TEST_F(SnapshotRestoreTest, PathErrors) {
  auto empty = restore("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "快照不存在：");
  write(usb() / "bad.json", "{");
  auto bad = restore((usb() / "bad.json").string());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("快照清单解析失败: ")) << bad.error();
}

TEST_F(SnapshotRestoreTest, CopiedOutManifestRestoresWithoutSafetySnapshot) {
  write(claude() / "a.txt", "from the snapshot");
  BackupResult snap = snapshot();
  fs::path loose = usb() / "loose" / "snapshots" / "1.json";
  fs::create_directories(loose.parent_path());
  fs::copy_file(snap.dir, loose);
  fs::create_directory_symlink(machine_dir() / "blobs", usb() / "loose" / "blobs");
  write(claude() / "a.txt", "live");
  auto r = restore(loose.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->pre_backup_dir);
  EXPECT_EQ(testkit::slurp(claude() / "a.txt"), "from the snapshot");
}

// The manifest of an older snapshot as that format wrote it.
std::string older_manifest() {
  return R"({"machine":"test-box","user":"me","created_at":1690000000000,"app_version":"0.8.0",)"
         R"("items":[{"name":"clawx","label":"ClawX 对话与设置","files":1,"bytes":8}]})";
}

TEST_F(SnapshotRestoreTest, OlderFormatRestoresPlainCopies) {
  fs::path folder = machine_dir() / "2023-old";
  write(folder / "manifest.json", older_manifest());
  write(folder / "clawx" / "chats" / "1.json", "old chat");
  write(folder / "openclaw" / "ws" / "notes.md", "old notes");
  fs::path clawx = home.root() / ".config" / "ClawX";
  write(clawx / "chats" / "1.json", "live chat");
  write(clawx / "logs" / "today.log", "log kept");

  auto r = restore(folder.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(lines.front(), "检测到旧版(v1)快照，按兼容方式还原…");
  EXPECT_EQ(testkit::slurp(clawx / "chats" / "1.json"), "old chat");
  EXPECT_EQ(testkit::slurp(clawx / "logs" / "today.log"), "log kept");
  EXPECT_EQ(testkit::slurp(home.root() / ".openclaw" / "ws" / "notes.md"), "old notes");
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].files, 1u);
  EXPECT_EQ(r->archived.size(), 1u);
  EXPECT_FALSE(r->pre_backup_dir);
}

// Something already at a staging name that no clean-up took for a dead
// restore's copy (here a file) is not the restore's to delete: it fails
// before anything changes, and says where and that it can be tried again, in
// either format.
TEST_F(SnapshotRestoreTest, AStagingNameInUseIsLeftAlone) {
  write(claude() / "settings.json", "snapshot");
  BackupResult snap = snapshot();
  const fs::path older = machine_dir() / "2023-old";
  write(older / "manifest.json", older_manifest());
  write(older / "clawx" / "a.json", "old");
  const fs::path clawx = home.root() / ".config" / "ClawX";
  write(clawx / "a.json", "live");
  write(claude() / "settings.json", "live");
  constexpr std::int64_t ts = 1'750'000'000'000;
  set_wall_clock([] { return ts; });
  struct Case {
    const char* name;
    std::string snapshot;
    fs::path live;  // a file of the folder whose staging name is in use
  };
  const Case cases[] = {
      {"the current format", snap.dir, claude() / "settings.json"},
      {"the older format", older.string(), clawx / "a.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = c.live.parent_path();
    const fs::path in_use =
        write(folder.parent_path() / fmt::format("{}.kavio-new-{}", folder.filename().string(), ts), "someone's file");

    auto r = restore(c.snapshot);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("创建临时目录失败 {}: 已存在（原数据未改动，可重试）", in_use.string()));
    EXPECT_EQ(testkit::slurp(in_use), "someone's file");
    EXPECT_EQ(testkit::slurp(c.live), "live");
    EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "restore-swaps.json"));
    fs::remove(in_use);
  }
}

TEST_F(SnapshotRestoreTest, OlderFormatRollsBackAHalfDoneRestore) {
  fs::path folder = machine_dir() / "2023-old";
  write(folder / "manifest.json", older_manifest());
  write(folder / "clawx" / "a.json", "old");
  write(folder / "openclaw" / "b.md", "old");
  fs::path clawx = home.root() / ".config" / "ClawX";
  write(clawx / "a.json", "live");
  write(home.root() / ".openclaw" / "b.md", "live");
  constexpr std::int64_t ts = 1'750'000'000'000;
  set_wall_clock([] { return ts; });
  write(home.root() / fmt::format(".openclaw.kavio-bak-{}", ts) / "x", "in the way");

  auto r = restore(folder.string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("无法移开旧「OpenClaw 龙虾工作区」：")) << r.error();
  EXPECT_EQ(testkit::slurp(clawx / "a.json"), "live");  // ClawX was swapped in, then put back
  EXPECT_EQ(testkit::slurp(home.root() / ".openclaw" / "b.md"), "live");
  EXPECT_TRUE(beside(clawx, ".kavio-").empty());
}

// An older snapshot folder whose manifest is damaged used to restore its item
// folders anyway (or nothing at all) and answer "还原完成": it now fails before
// anything is closed, staged or moved, and every live file stays as it was.
TEST_F(SnapshotRestoreTest, OlderFormatWithADamagedManifestFailsAndTouchesNothing) {
  struct Case {
    const char* name;
    std::string manifest;
  };
  const Case cases[] = {
      {"random bytes", random_bytes(4096, 7)},
      {"nested 100,000 deep", std::string(100000, '[') + std::string(100000, ']')},
      {"a member missing", R"({"machine":"test-box","user":"me","created_at":1,"items":[]})"},
      {"cut off", older_manifest().substr(0, 40)},
  };
  fs::path folder = machine_dir() / "2023-old";
  write(folder / "clawx" / "a.json", "from the snapshot");
  write(folder / "openclaw" / "b.md", "from the snapshot");
  const fs::path clawx = home.root() / ".config" / "ClawX";
  const fs::path openclaw = home.root() / ".openclaw";
  write(clawx / "a.json", "live");
  write(openclaw / "b.md", "live");
  const auto live_clawx = tree_of(clawx);
  const auto live_openclaw = tree_of(openclaw);
  const auto home_before = tree_of(home.root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(folder / "manifest.json", c.manifest);
    lines.clear();
    auto r = restore(folder.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("快照清单解析失败: ")) << r.error();
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(tree_of(clawx), live_clawx);
    EXPECT_EQ(tree_of(openclaw), live_openclaw);
    EXPECT_TRUE(beside(clawx, ".kavio-").empty());
    EXPECT_TRUE(beside(openclaw, ".kavio-").empty());
  }
  // Nothing else in the home changed either, the snapshot folder and Kavio's
  // own log and lock aside.
  auto others = [](std::map<std::string, std::string> tree) {
    std::erase_if(tree, [](const auto& e) { return e.first.starts_with("usb") || e.first.starts_with(".kavio"); });
    return tree;
  };
  EXPECT_EQ(others(tree_of(home.root())), others(home_before));
}

// ~/.openclaw a link into a dotfiles folder, absolute or relative: the link
// stays as it is and leads to the restored data; the old data is moved aside
// beside the folder it leads to, and what snapshots leave out (logs/) stays in
// that folder.
TEST_F(SnapshotRestoreTest, ALinkedToolFolderStaysALink) {
  const fs::path openclaw = home.root() / ".openclaw";
  const fs::path dotfiles = home.root() / "dotfiles" / "openclaw";
  for (const std::string link : {std::string("dotfiles/openclaw"), dotfiles.string()}) {
    SCOPED_TRACE(link);
    fs::remove_all(home.root() / "dotfiles");
    write(dotfiles / "workspace" / "notes.md", "notes at the snapshot");
    write(dotfiles / "logs" / "run.log", "log at the snapshot");
    fs::remove(openclaw);
    fs::create_symlink(link, openclaw);
    const BackupResult snap = snapshot();
    const auto manifest = parse_manifest_v2(testkit::slurp(snap.dir));
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->apps.size(), 1u);
    ASSERT_EQ(manifest->apps[0].files.size(), 1u);
    EXPECT_EQ(manifest->apps[0].files[0].rel, "workspace/notes.md");

    write(dotfiles / "workspace" / "notes.md", "notes edited since");
    write(dotfiles / "workspace" / "new.md", "made since");
    write(dotfiles / "logs" / "run.log", "log since");
    auto r = restore(snap.dir);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(fs::is_symlink(openclaw));
    EXPECT_EQ(fs::read_symlink(openclaw), link);
    EXPECT_EQ(tree_of(dotfiles), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                     {"workspace/notes.md", "notes at the snapshot"},
                                                                     {"logs", "/"},
                                                                     {"logs/run.log", "log since"}}));
    EXPECT_TRUE(beside(openclaw, ".kavio-").empty());
    ASSERT_EQ(r->archived.size(), 1u);
    EXPECT_EQ(fs::path(r->archived[0]).parent_path(), fs::canonical(dotfiles.parent_path()));
    EXPECT_EQ(tree_of(r->archived[0]), (std::map<std::string, std::string>{{"workspace", "/"},
                                                                           {"workspace/notes.md", "notes edited since"},
                                                                           {"workspace/new.md", "made since"}}));
  }
}

// A link the restore does not follow stops it before anything changes: one
// into another tool's folder (a restore would replace that one's data), one
// out of the home.
TEST_F(SnapshotRestoreTest, ALinkedToolFolderItMustNotFollowStopsTheRestoreFirst) {
  const OutsideFolder outside_folder;
  const fs::path& outside = outside_folder.path();
  ASSERT_FALSE(outside.empty());
  const fs::path openclaw = home.root() / ".openclaw";
  write(claude() / "settings.json", "settings at the snapshot");
  write(openclaw / "notes.md", "notes at the snapshot");
  const BackupResult snap = snapshot();
  write(claude() / "settings.json", "settings now");
  write(claude() / "oc" / "notes.md", "Claude's own");
  write(outside / "notes.md", "outside");
  fs::remove_all(openclaw);
  struct Case {
    const char* name;
    fs::path to;
    std::string why;
  };
  const Case cases[] = {
      {"into another tool's folder", claude() / "oc", fmt::format("它指向另一个工具的文件夹 {}", fs::canonical(claude()).string())},
      {"out of the home", outside, fmt::format("它指向主目录之外的 {}", fs::canonical(outside).string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(openclaw);
    fs::create_directory_symlink(c.to, openclaw);
    // All but Kavio's own log and lock.
    auto home_now = [&] {
      auto tree = tree_of(home.root());
      std::erase_if(tree, [](const auto& e) { return e.first.starts_with(".kavio"); });
      return tree;
    };
    const auto home_before = home_now();
    const auto outside_before = tree_of(outside);
    auto r = restore(snap.dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("「OpenClaw 龙虾工作区」的文件夹 {} 是一个链接，{}，还原不会经由它改动文件。"
                                     "已中止还原，本机数据未改动。",
                                     openclaw.string(), c.why));
    EXPECT_EQ(home_now(), home_before);  // the drive too: no safety snapshot
    EXPECT_EQ(tree_of(outside), outside_before);
  }
}

TEST_F(SnapshotRestoreTest, FourRestoresKeepThreeMovedAsideFolders) {
  write(codex() / "config.toml", "x");
  BackupResult snap = snapshot();
  std::vector<std::string> archived;
  for (int i = 0; i < 4; ++i) {
    auto r = restore(snap.dir);
    ASSERT_TRUE(r) << r.error();
    archived.push_back(r->archived.at(0));
  }
  auto left = beside(codex(), ".kavio-bak-");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{archived[1], archived[2], archived[3]}));
}

// Keys and tokens (0600) stay private in the store and come back 0600; every
// file gets its own mode back whatever the umask; a manifest from before modes
// were recorded restores with the default mode.
TEST_F(SnapshotRestoreTest, ModesAreRecordedKeptPrivateAndRestored) {
  struct Case {
    std::string rel;
    std::string content;
    mode_t mode;
    mode_t blob_mode;
  };
  const Case cases[] = {
      {"auth.json", "{\"token\":\"secret\"}", 0600, 0600},
      {"settings.json", "{\"env\":{\"KEY\":\"k\"}}", 0600, 0600},
      {"run.sh", "#!/bin/sh\n", 0755, 0644},
      {"notes.md", "plain", 0644, 0644},
      {"group.txt", "for the group", 0640, 0600},
      {"copy-of-secret", "{\"token\":\"secret\"}", 0644, 0600},  // same bytes as auth.json
  };
  for (const auto& c : cases) {
    write(codex() / c.rel, c.content);
    ::chmod((codex() / c.rel).c_str(), c.mode);
  }
  BackupResult snap = snapshot();
  auto manifest = read_json(snap.dir);
  for (const auto& f : manifest["apps"][0]["files"]) {
    const auto& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& x) { return x.rel == f["rel"]; });
    EXPECT_EQ(f["mode"], c.mode) << c.rel;
    EXPECT_EQ(testkit::file_mode(blob_path(machine_dir() / "blobs", f["hash"].get<std::string>())), c.blob_mode) << c.rel;
  }

  fs::remove_all(codex());
  mode_t old_umask = ::umask(077);
  auto r = restore(snap.dir);
  ::umask(old_umask);
  ASSERT_TRUE(r) << r.error();
  for (const auto& c : cases) {
    EXPECT_EQ(testkit::file_mode(codex() / c.rel), c.mode) << c.rel;
    EXPECT_EQ(testkit::slurp(codex() / c.rel), c.content) << c.rel;
  }

  // A manifest written before modes were recorded: the default mode, as then.
  auto older = read_json(snap.dir);
  for (auto& f : older["apps"][0]["files"]) f.erase("mode");
  write(snap.dir, older.dump(2));
  fs::remove_all(codex());
  old_umask = ::umask(022);
  r = restore(snap.dir);
  ::umask(old_umask);
  ASSERT_TRUE(r) << r.error();
  for (const auto& c : cases) EXPECT_EQ(testkit::file_mode(codex() / c.rel), 0644u) << c.rel;

  // A mode that is no mode makes the manifest unreadable, like any bad member.
  older["apps"][0]["files"][0]["mode"] = 070000;
  EXPECT_FALSE(parse_manifest_v2(older.dump()));
  older["apps"][0]["files"][0]["mode"] = "0600";
  EXPECT_FALSE(parse_manifest_v2(older.dump()));
}

// A store written before blobs kept their files' privacy: the next snapshot
// closes the blob of a private file even when nothing else changed.
TEST_F(SnapshotRestoreTest, PrivateFilesCloseTheirOlderOpenBlobs) {
  fs::path auth = write(codex() / "auth.json", "{\"token\":\"t\"}");
  snapshot();
  fs::path blob = blob_path(machine_dir() / "blobs", b3sum(auth));
  EXPECT_EQ(testkit::file_mode(blob), 0644u);
  ::chmod(auth.c_str(), 0600);  // the time stays: a cache hit
  snapshot();
  EXPECT_EQ(testkit::file_mode(blob), 0600u);
  EXPECT_EQ(testkit::slurp(blob), "{\"token\":\"t\"}");
}

}  // namespace
}  // namespace kavio::backup_test
