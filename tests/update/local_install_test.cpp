// The local install: the program copied into ~/.kavio with a launcher on the
// XDG desktop folder; copies that fail are errors, a program outside a bundle
// is copied alone.
#include <gtest/gtest.h>

#include "lib/topic_log.hpp"
#include "packages.hpp"
#include "testkit/temp_home.hpp"
#include "update/local_install.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

// Runs install_local_run on program files laid out in a temporary home and checks what ends up in
// .kavio and on the desktop. run_for builds the input: the program to copy, the install folder,
// the desktop folder and a progress callback that fills events. The result, the files on disk and
// events are then compared with one another. Failure to copy makes the run an error, while a
// missing launcher only leaves shortcut empty. The last tests call the desktop folder lookup and
// the launcher text directly, without an install.
class UpdateLocalInstall : public testkit::HomeTest {
 protected:
  // The desktop folder is looked up here, not during the install, so a test must write
  // user-dirs.dirs before it calls this. The progress callback holds this, so the run must not
  // outlive the fixture.
  LocalInstallRun run_for(const fs::path& exe) {
    LocalInstallRun run;
    run.executable = exe;
    run.install_dir = home.root() / ".kavio";
    run.desktop_dir = xdg_desktop_dir(home.root(), std::nullopt);
    run.progress = [this](const std::string& rel, std::uint64_t count) { events.emplace_back(rel, count); };
    return run;
  }
  // Collects over all runs of one test; clear it before a second run whose events are checked.
  std::vector<std::pair<std::string, std::uint64_t>> events;
};

TEST_F(UpdateLocalInstall, AProgramOutsideABundleIsCopiedAloneWithALauncherOnTheDesktop) {
  // A shared bin folder: the program and files that are none of ours.
  const fs::path bin = home.root() / "usr" / "bin";
  update_test::install_mini(bin / "kavio-mini");
  home.write_file("usr/bin/other-tool", "not ours");
  home.write_file("usr/bin/sub/more", "not ours either");
  fs::create_directories(home.root() / "Schreibtisch");
  home.write_file(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");

  auto result = install_local_run(run_for(bin / "kavio-mini"));
  ASSERT_TRUE(result) << result.error();
  const fs::path installed = home.root() / ".kavio" / "kavio-mini";
  EXPECT_TRUE(update_test::holds_bytes(installed, update_test::mini_bytes()));
  // Only the owner's execute bit is checked, so the other mode bits may differ.
  EXPECT_NE(testkit::file_mode(installed) & 0100, 0u);
  EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "other-tool"));
  EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "sub"));
  EXPECT_EQ(result->files_copied, 1u);
  EXPECT_EQ(result->bytes, update_test::mini_bytes().size());
  EXPECT_FALSE(result->was_update);
  // A lone program is reported by its file name, with the number of files copied so far.
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::uint64_t>>{{"kavio-mini", 1}}));

  const fs::path launcher = home.root() / "Schreibtisch" / "Kavio.desktop";
  ASSERT_EQ(result->shortcut, launcher.string());
  const std::string entry = testkit::slurp(launcher);
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
  // The Exec value stands in double quotes, whereas the Icon path below is written bare.
  EXPECT_NE(entry.find("\nExec=\"" + installed.string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + (home.root() / ".kavio" / "kavio.svg").string() + "\n"), std::string::npos) << entry;
  EXPECT_EQ(testkit::file_mode(launcher), 0755u);
  EXPECT_EQ(testkit::slurp(home.root() / ".kavio" / "kavio.svg"), std::string(kavio_icon_svg()));
  EXPECT_TRUE(kavio_icon_svg().starts_with("<svg"));

  const std::string log = testkit::slurp(topic_log_file_path("install-local"));
  // The src in the log heading is the folder that holds the program, not the program itself.
  EXPECT_NE(log.find("===== 首次安装 src=" + bin.string() + " dst=" + (home.root() / ".kavio").string() + " =====\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("] kavio-mini\n"), std::string::npos) << log;

  // Again from the installed copy: the same file, nothing copied, the launcher made again.
  events.clear();
  // Source and destination are now the same file. The run must see this and leave the file alone,
  // yet still count as an update because a copy was already there.
  auto again = install_local_run(run_for(installed));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->files_copied, 0u);
  EXPECT_EQ(again->bytes, 0u);
  EXPECT_TRUE(again->was_update);
  EXPECT_EQ(again->shortcut, launcher.string());
  EXPECT_TRUE(events.empty());
  // Comparing the dumped text rather than the objects makes the order of the keys part of the
  // check.
  EXPECT_EQ(install_result_to_json(*again).dump(),
            ordered_json({{"install_dir", (home.root() / ".kavio").string()}, {"shortcut", launcher.string()},
                          {"files_copied", 0}, {"bytes", 0}, {"was_update", true}}).dump());
}

TEST_F(UpdateLocalInstall, AFileThatCannotBeCopiedFailsTheInstall) {
  update_test::write_bytes(home.root() / "dl" / "kavio-mini", "#!/bin/sh\n");
  // Something that is no file stands where the copy goes.
  home.write_file(".kavio/kavio-mini/keep", "x");
  // The destination name is taken by a folder that is not empty, so a file cannot be put in its
  // place.
  auto result = install_local_run(run_for(home.root() / "dl" / "kavio-mini"));
  ASSERT_FALSE(result);
  // Only the text up to the colon is fixed; the reason after it is left open.
  EXPECT_TRUE(result.error().starts_with("复制 " + (home.root() / "dl" / "kavio-mini").string() + " 失败: "))
      << result.error();
  EXPECT_TRUE(fs::exists(home.root() / ".kavio" / "kavio-mini" / "keep"));
  // A file that failed must not be reported as copied.
  EXPECT_TRUE(events.empty());
  // No temporary copy is left behind.
  for (const auto& e : fs::directory_iterator(home.root() / ".kavio")) {
    EXPECT_EQ(e.path().filename().string().find("kavio-new"), std::string::npos) << e.path();
  }
}

TEST_F(UpdateLocalInstall, AnOlderCopyIsReplacedWhole) {
  update_test::write_bytes(home.root() / "dl" / "kavio-mini", "#!/bin/sh\necho new\n");
  // The old text has 30 bytes and the new one 19. Writing over it without cutting the file would
  // leave 11 stale bytes at the end, which the comparison below would show.
  update_test::write_bytes(home.root() / ".kavio" / "kavio-mini", "#!/bin/sh\necho old and longer\n");
  auto result = install_local_run(run_for(home.root() / "dl" / "kavio-mini"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files_copied, 1u);
  EXPECT_EQ(testkit::slurp(home.root() / ".kavio" / "kavio-mini"), "#!/bin/sh\necho new\n");
}

TEST_F(UpdateLocalInstall, ABundleIsCopiedWithoutBuildFolders) {
  // The space and the 2 make this a bundle whose name differs from Kavio.app; the copy keeps that
  // name, which decides the launcher check at the end.
  const fs::path bundle = home.root() / "Applications" / "Kavio 2.app";
  update_test::write_bytes(bundle / "Contents" / "MacOS" / "kavio-mini", "#!/bin/sh\n");
  home.write_file("Applications/Kavio 2.app/Contents/Info.plist", "<plist/>");
  home.write_file("Applications/Kavio 2.app/Contents/node_modules/x/index.js", "skip");
  home.write_file("Applications/Kavio 2.app/Contents/Resources/.git/HEAD", "skip");
  // Folders are skipped by name, and this plain file shows that a name alone does not exclude a
  // file.
  home.write_file("Applications/Kavio 2.app/Contents/Resources/target", "a file named target is copied");
  fs::create_directories(bundle / "Contents" / "Empty" / "Deeper");
  fs::create_directories(home.root() / "Desktop");

  auto result = install_local_run(run_for(bundle / "Contents" / "MacOS" / "kavio-mini"));
  ASSERT_TRUE(result) << result.error();
  const fs::path target = home.root() / ".kavio" / "Kavio 2.app";
  EXPECT_TRUE(fs::exists(target / "Contents" / "MacOS" / "kavio-mini"));
  EXPECT_TRUE(fs::exists(target / "Contents" / "Info.plist"));
  EXPECT_TRUE(fs::exists(target / "Contents" / "Resources" / "target"));
  EXPECT_FALSE(fs::exists(target / "Contents" / "node_modules"));
  EXPECT_FALSE(fs::exists(target / "Contents" / "Resources" / ".git"));
  // Folders that hold no file at any depth are not made in the copy.
  EXPECT_FALSE(fs::exists(target / "Contents" / "Empty"));
  // The three are the program, Info.plist and the file named target.
  EXPECT_EQ(result->files_copied, 3u);
  ASSERT_EQ(events.size(), 3u);
  // The second value is a running count, so three files give 1, 2, 3.
  for (std::uint64_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].second, i + 1);
  // The order in which a folder is walked is not specified, so the program's path is searched for
  // instead of expected at a fixed index.
  bool saw = false;
  for (const auto& e : events) saw = saw || e.first == "Contents/MacOS/kavio-mini";
  EXPECT_TRUE(saw);
  // Under another name no Kavio.app exists in ~/.kavio: no launcher.
  EXPECT_EQ(result->shortcut, std::nullopt);
}

TEST_F(UpdateLocalInstall, TheLauncherStepFailsQuietly) {
  update_test::write_bytes(home.root() / "dl" / "kavio-mini", "#!/bin/sh\n");
  // No desktop folder: it is not created.
  auto r1 = install_local_run(run_for(home.root() / "dl" / "kavio-mini"));
  // The install itself counts as done even though no launcher could be written.
  ASSERT_TRUE(r1) << r1.error();
  EXPECT_EQ(r1->shortcut, std::nullopt);
  EXPECT_FALSE(fs::exists(home.root() / "Desktop"));
  // A real folder in the launcher's place stays.
  fs::create_directories(home.root() / "Desktop" / "Kavio.desktop" / "mine");
  // The folder in the launcher's place has content, so replacing it would destroy something of the
  // user's.
  auto r2 = install_local_run(run_for(home.root() / "dl" / "kavio-mini"));
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(r2->shortcut, std::nullopt);
  EXPECT_TRUE(fs::exists(home.root() / "Desktop" / "Kavio.desktop" / "mine"));
  // No home: no launcher.
  LocalInstallRun run = run_for(home.root() / "dl" / "kavio-mini");
  // Set after run_for, which always fills in a folder.
  run.desktop_dir = std::nullopt;
  auto r3 = install_local_run(run);
  ASSERT_TRUE(r3) << r3.error();
  EXPECT_EQ(r3->shortcut, std::nullopt);
}

TEST_F(UpdateLocalInstall, TheDesktopFolderIsReadAsXdgUserDirReadsIt) {
  const fs::path h = home.root();
  struct Case {
    const char* file;  // nullptr: no user-dirs.dirs
    fs::path expected;
  };
  // The rows fix these rules: comment lines and other keys are ignored, the last assignment wins,
  // and $HOME/ alone means the home folder without a trailing slash. A value that starts with
  // neither $HOME/ nor a slash is dropped, which leads back to Desktop.
  const Case cases[] = {
      {nullptr, h / "Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", h / "桌面"},
      {"  # XDG_DESKTOP_DIR=\"$HOME/no\"\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n", h / "Desktop"},
      {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", h},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", h / "b"},
      {"XDG_DESKTOP_DIR=\"relative\"\n", h / "Desktop"},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file, so that the nullptr row and each later one start without it.
    // Removing a file that does not exist is no error.
    fs::remove(h / ".config" / "user-dirs.dirs");
    if (c.file) home.write_file(".config/user-dirs.dirs", c.file);
    EXPECT_EQ(xdg_desktop_dir(h, std::nullopt), c.expected) << (c.file ? c.file : "none");
  }
  home.write_file("cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/from-config-home\"\n");
  // The last row's file is still in .config and would give Desktop, so this answer can only come
  // from the folder passed as second argument.
  EXPECT_EQ(xdg_desktop_dir(h, h / "cfg"), h / "from-config-home");
}

TEST_F(UpdateLocalInstall, TheLauncherQuotesTheProgram) {
  // Two layers of escaping apply. Quoting the argument turns $ into \$, and the string rules of
  // desktop entries then double the backslash, so the file holds \\$dir. In the same way each
  // inner quote gets two backslashes, and % becomes %% because a single one starts a field code.
  const std::string entry = desktop_entry_text("/home/u/my $dir/100%/kavio \"x\"", "/i/k.svg");
  EXPECT_NE(entry.find("\nExec=\"/home/u/my \\\\$dir/100%%/kavio \\\\\"x\\\\\"\"\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace kavio
