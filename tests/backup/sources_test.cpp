// Which folders a snapshot covers, what the walk leaves out, where items go back.
#include "backup/work_pool.hpp"
#include "backup_fixture.hpp"

namespace kavio::backup_test {
namespace {

using BackupSourcesTest = BackupTest;

// Keeps the order of the sources, so comparing the result with a list checks their sequence as
// well as which ones are there.
std::vector<std::string> ids(const std::vector<BackupSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.id);
  return out;
}

// The walk's files, sorted; the walk over several threads must find the same
// files with the same details in the same order as the one-thread walk.
std::vector<std::string> rels(const BackupSource& source) {
  // A failed walk is reported by EXPECT and then read as an empty SourceWalk through value_or, so
  // the helper still returns a list and the caller's own comparison runs as well.
  auto found = walk_source_files(source);
  EXPECT_TRUE(found) << found.error();
  // out holds only the relative paths and is sorted for the caller; in_order and parallel keep the
  // order in which each walk delivered its files, because that order is itself under test.
  std::vector<std::string> out, in_order, parallel;
  for (const auto& f : found.value_or(SourceWalk{}).files) {
    out.push_back(f.rel);
    in_order.push_back(fmt::format("{} {} {} {:o} {}", f.rel, f.size, f.mtime, f.mode, f.state.ino));
  }
  // Entries that could not be read go after all files here, so the parallel walk's list has to be
  // put together in the same way before the two are compared.
  for (const auto& u : found.value_or(SourceWalk{}).unreadable) in_order.push_back(u.rel + " lacking: " + u.why);
  std::vector<std::string> odd;
  WorkPool pool(4);
  // The callbacks append to plain vectors without a lock, so this relies on walk_source_parallel
  // never running two of them at once, even with four threads in the pool.
  auto walked = walk_source_parallel(
      source, pool,
      WalkVisitor{[&](std::string_view rel, const FileStamp& state, std::uint32_t mode) {
                    parallel.push_back(fmt::format("{} {} {} {:o} {}", rel, state.size, state.mtime, mode, state.ino));
                  },
                  [&](std::string_view rel, std::uint64_t, std::string why) {
                    // Collected apart from parallel because a callback for an unreadable entry may
                    // come between those for files; joining them at the end gives the same layout
                    // as in_order.
                    odd.push_back(std::string(rel) + " lacking: " + why);
                  }});
  parallel.insert(parallel.end(), odd.begin(), odd.end());
  EXPECT_TRUE(walked) << walked.error();
  EXPECT_EQ(parallel, in_order);
  // Sorted only after the order check, which uses the other two lists; callers can then write
  // their expected paths alphabetically.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(BackupSourcesTest, FixedSourcesThenVaultsInKeyOrder) {
  fs::path config = home.root() / ".config";
  fs::create_directories(codex());
  fs::create_directories(claude());
  fs::create_directories(config / "ClawX");
  fs::path notes = home.root() / "Documents" / "Notes";
  fs::path work = home.root() / "Work Vault";
  fs::create_directories(notes);
  fs::create_directories(work);
  // By key, a1 (Work Vault) comes before b2 (Notes), although the names alone would sort the other
  // way. c3 points to a folder that is never created and d4 has a number for a path; neither may
  // become a source or spoil the two good entries.
  write(config / "obsidian" / "obsidian.json",
        nlohmann::json{{"vaults",
                        {{"b2", {{"path", notes.string()}}},
                         {"a1", {{"path", work.string()}}},
                         {"c3", {{"path", (home.root() / "gone").string()}}},
                         {"d4", {{"path", 7}}}}}}
            .dump());
  EXPECT_EQ(ids(backup_sources()),
            (std::vector<std::string>{"claude-cli", "codex", "clawx", "obsidian-config", "vault:Work Vault", "vault:Notes"}));
  EXPECT_EQ(backup_sources().back().label, "Obsidian 笔记库「Notes」");

  // A file that does not parse costs only the vaults: the obsidian folder itself is still there,
  // so obsidian-config stays in the list.
  write(config / "obsidian" / "obsidian.json", "{broken");
  EXPECT_EQ(ids(backup_sources()), (std::vector<std::string>{"claude-cli", "codex", "clawx", "obsidian-config"}));
}

TEST_F(BackupSourcesTest, WalkSkipsExcludedFoldersAndLinks) {
  write(claude() / "cache", "a file named like an excluded folder is kept");
  // The excluded name is two levels below the root, so the rule has to hold at depth and not just
  // for direct children.
  write(claude() / "projects" / "p1" / "cache" / "x.bin", "left out");
  write(claude() / "plugins" / "big.js", "left out");
  write(claude() / "projects" / "p1" / "chat.jsonl", "{}");
  write(claude() / "settings.json", "{}");
  // Neither kind of link may show up: link.json would give settings.json a second time, and
  // home-link would pull the home folder into this source.
  fs::create_symlink(claude() / "settings.json", claude() / "link.json");
  fs::create_directory_symlink(home.root(), claude() / "home-link");
  // claude-cli is the first of the fixed sources, so index 0 is the one whose folder was filled
  // above.
  auto claude_source = backup_sources().at(0);
  EXPECT_EQ(rels(claude_source), (std::vector<std::string>{"cache", "projects/p1/chat.jsonl", "settings.json"}));

  fs::path vault = home.root() / "Vault";
  // workspace.json is left out only inside .obsidian: the file of the same name in sub must be
  // kept. The .git folder under deep checks exclusion below the vault's top level.
  write(vault / ".obsidian" / "workspace.json", "left out");
  write(vault / ".obsidian" / "app.json", "{}");
  write(vault / "sub" / "workspace.json", "kept");
  write(vault / "deep" / ".git" / "HEAD", "left out");
  write(vault / ".trash" / "old.md", "left out");
  write(vault / "note.md", "# hi");
  // The rules are looked up by item id alone, so the folder to walk has to be set separately on
  // the next line.
  BackupSource vault_source = source_rules_for_item("vault:Vault");
  vault_source.root = vault;
  EXPECT_EQ(rels(vault_source),
            (std::vector<std::string>{".obsidian/app.json", "note.md", "sub/workspace.json"}));

  // A named pipe is no file to take: named, but not where the vault's
  // exclusions leave it out anyway.
  ASSERT_EQ(::mkfifo((vault / ".obsidian" / "workspace").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((vault / "sub" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(rels(vault_source),
            (std::vector<std::string>{".obsidian/app.json", "note.md", "sub/workspace.json"}));
  auto walked = walk_source_files(vault_source);
  ASSERT_TRUE(walked);
  // Two pipes exist but just one is reported: .obsidian/workspace falls under the exclusions,
  // which apply before an entry is judged unreadable.
  ASSERT_EQ(walked->unreadable.size(), 1u);
  EXPECT_EQ(walked->unreadable[0].rel, "sub/pipe");
  EXPECT_EQ(walked->unreadable[0].why, "是命名管道（FIFO），不是普通文件");
}

TEST_F(BackupSourcesTest, FoundFilesCarrySizeAndTime) {
  fs::path f = write(codex() / "sessions" / "s.jsonl", "12345");
  auto found = walk_source_files(BackupSource{"codex", "Codex CLI", codex(), {}, {}});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->files.size(), 1u);
  EXPECT_EQ(found->files.at(0).path, f);
  EXPECT_EQ(found->files.at(0).size, 5u);
  EXPECT_EQ(found->files.at(0).mtime, mtime_ms(f));
  // The comparison with mtime_ms would also pass if both sides gave 0, so this rules that out.
  EXPECT_GT(found->files.at(0).mtime, 0);
  struct stat st;
  // lstat reads the entry itself without following a link, and the whole stamp is compared, not
  // only size and time.
  ASSERT_EQ(::lstat(f.c_str(), &st), 0);
  EXPECT_EQ(found->files.at(0).state, file_stamp_of(st));

  ::chmod(f.c_str(), 0600);
  // Walks again because the earlier result holds the mode from before the chmod. Equality with
  // plain 0600 also shows that mode carries the permission bits without the file type bits.
  EXPECT_EQ(walk_source_files(BackupSource{"codex", "Codex CLI", codex(), {}, {}})->files.at(0).mode, 0600u);

  // A root that does not exist is an error, not an empty walk, and the parallel walk below must
  // give the very same text.
  auto missing = walk_source_files(BackupSource{"x", "x", home.root() / "nope", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取目录失败 ")) << missing.error();
  WorkPool pool(2);
  auto missing_too = walk_source_parallel(BackupSource{"x", "x", home.root() / "nope", {}, {}}, pool,
                                          WalkVisitor{[](std::string_view, const FileStamp&, std::uint32_t) {},
                                                      [](std::string_view, std::uint64_t, std::string) {}});
  ASSERT_FALSE(missing_too);
  EXPECT_EQ(missing_too.error(), missing.error());
}

// Codex's data is in its own folder (CODEX_HOME, when it points anywhere): a
// snapshot takes it from there and puts it back there.
TEST_F(BackupSourcesTest, CodexIsTakenFromAndPutBackIntoItsOwnFolder) {
  const fs::path own = home.root() / "codex-home";
  // Each folder holds a differently named file, so the listing tells which of the two was walked.
  write(codex() / "sessions" / "home.jsonl", "h");
  write(own / "sessions" / "own.jsonl", "o");
  struct Case {
    std::optional<std::string> codex_home;
    std::optional<fs::path> root;  // nothing: no Codex source
    std::vector<std::string> files;
  };
  // The last two cases set CODEX_HOME to a missing folder and to a file. Both must yield no Codex
  // source at all, with no falling back to the default folder, though that one exists and has
  // data.
  const Case cases[] = {
      {std::nullopt, codex(), {"sessions/home.jsonl"}},
      {own.string(), own, {"sessions/own.jsonl"}},
      {(home.root() / "not-yet").string(), std::nullopt, {}},
      {(own / "sessions" / "own.jsonl").string(), std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codex_home.value_or("(unset)"));
    env.set("CODEX_HOME", c.codex_home);
    std::optional<BackupSource> found;
    for (auto& source : backup_sources()) {
      if (source.id == "codex") found = std::move(source);
    }
    EXPECT_EQ(found.has_value(), c.root.has_value());
    if (found) {
      EXPECT_EQ(found->root, *c.root);
      EXPECT_EQ(rels(*found), c.files);
      // The recorded path is ignored for Codex: the restore goes to the folder in force now.
      // Checked only when a source was found, since root is empty otherwise.
      EXPECT_EQ(restore_source_list("codex", "/elsewhere/.codex"), *c.root);
    }
  }
}

// A tool folder that is a link: restores go into the folder it leads to, and
// only where that is a folder of the user's own (in the home, apart from
// Kavio's folder and the other tools' folders).
TEST_F(BackupSourcesTest, ALinkedToolFolderIsFollowedOnlyIntoTheUsersOwnFolders) {
  const fs::path h = home.root();
  const fs::path openclaw = h / ".openclaw";
  fs::create_directories(h / "dotfiles" / "openclaw");
  write(h / "dotfiles" / "notes.txt", "a file");
  fs::create_directories(claude());
  struct Case {
    const char* name;
    std::optional<std::string> link;  // what ~/.openclaw is a link to; none: a folder
    std::optional<fs::path> followed;  // where the restore goes; none: refused
    std::string why = "";
  };
  // Relative targets count from the folder that holds the link, here the home. The .config case is
  // refused for what lies beneath it: ClawX and obsidian have their folders there, so a restore
  // could reach into them.
  const Case cases[] = {
      {"a folder", std::nullopt, openclaw},
      {"a link into the home", (h / "dotfiles" / "openclaw").string(), h / "dotfiles" / "openclaw"},
      {"a relative link", "dotfiles/openclaw", h / "dotfiles" / "openclaw"},
      {"a link through ..", "dotfiles/../dotfiles/openclaw", h / "dotfiles" / "openclaw"},
      {"a link to a link", (h / "oc").string(), h / "dotfiles" / "openclaw"},
      {"a link to what is not there yet", "dotfiles/later", h / "dotfiles" / "later"},
      {"a link outside the home", "/usr", std::nullopt, "它指向主目录之外的 /usr"},
      {"a link to the home itself", h.string(), std::nullopt, "它指向主目录本身"},
      {"a link into Kavio's folder", (h / ".kavio" / "x").string(), std::nullopt, "Kavio 自己的文件夹"},
      {"a link into another tool's folder", (claude() / "openclaw").string(), std::nullopt, "另一个工具的文件夹"},
      {"a link around other tools' folders", (h / ".config").string(), std::nullopt, "另一个工具的文件夹"},
      {"a link to a file", (h / "dotfiles" / "notes.txt").string(), std::nullopt, "不是文件夹"},
      {"a link to itself", ".openclaw", std::nullopt, "找不到尽头"},
  };
  // The middle link for the "link to a link" case: .openclaw leads to oc, which leads to
  // dotfiles/openclaw. The loop replaces only .openclaw, so this one is made once.
  fs::create_directory_symlink(h / "dotfiles" / "openclaw", h / "oc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all on a link removes the link and not what it points to, so dotfiles/openclaw
    // survives from case to case.
    fs::remove_all(openclaw);
    if (c.link) {
      fs::create_symlink(*c.link, openclaw);
    } else {
      fs::create_directories(openclaw);
    }
    auto followed = restore_folder_of(*restore_source_list("openclaw", ""));
    if (c.followed) {
      ASSERT_TRUE(followed) << followed.error();
      // A folder as it is named; a link's end with the folders above resolved.
      EXPECT_EQ(*followed, c.link ? fs::weakly_canonical(c.followed->parent_path()) / c.followed->filename() : openclaw);
    } else {
      ASSERT_FALSE(followed) << *followed;
      // Only a fragment of the message is compared, enough to tell one reason for refusal from
      // another.
      EXPECT_NE(followed.error().find(c.why), std::string::npos) << followed.error();
    }
  }
}

TEST_F(BackupSourcesTest, RestoreTargets) {
  fs::path h = home.root();
  // Documents is created but Notes inside it is not, so the cases below show that a recorded vault
  // path is used even when the vault's own folder is gone.
  fs::create_directories(h / "Documents");
  struct Case {
    std::string name, recorded;
    std::optional<fs::path> expected;
  };
  // Tools with a fixed place ignore the recorded path, as claude-cli shows. A vault whose recorded
  // path is empty or unusable here goes to Desktop under its own name; the name ".." becomes
  // "vault", since Desktop/.. would be the home itself.
  const Case cases[] = {
      {"claude-cli", "/elsewhere/.claude", h / ".claude"},
      {"codex", "", h / ".codex"},
      {"clawx", "", h / ".config" / "ClawX"},
      {"obsidian-config", "", h / ".config" / "obsidian"},
      {"vault:Notes", (h / "Documents" / "Notes").string(), h / "Documents" / "Notes"},
      // Recorded with a separator at the end: the same folder, so that what is
      // named beside it lies beside it.
      {"vault:Notes", (h / "Documents" / "Notes").string() + "/", h / "Documents" / "Notes"},
      {"vault:Notes", (h / "Documents").string() + "//./Notes/.", h / "Documents" / "Notes"},
      {"vault:Notes", "/Users/alice/Notes", h / "Desktop" / "Notes"},
      {"vault:Idea", "", h / "Desktop" / "Idea"},
      {"vault:..", "", h / "Desktop" / "vault"},
  };
  for (const auto& c : cases) EXPECT_EQ(restore_source_list(c.name, c.recorded), c.expected) << c.name << " " << c.recorded;

  // Comes last because the cases above need HOME. Without it there is no base for a target, and
  // the answer is nothing rather than a relative path.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(restore_source_list("codex", ""), std::nullopt);
}

}  // namespace
}  // namespace kavio::backup_test
