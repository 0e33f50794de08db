// The PATH lines in the user's shell start file: only the lines this system
// wrote go, every other byte stays, and the file keeps its mode and its link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cleanup/cleanup.hpp"
#include "cleanup/fixture.hpp"
#include "runtimes/runtime_archive.hpp"
#include "lib/home.hpp"
#include "lib/shell_start.hpp"
#include "providers/config_write.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

constexpr std::string_view kHome = "/home/u/.kavio";

TEST(ShellText, OnlyTheSystemsLinesGo) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
    int removed;
  } cases[] = {
      {"the writer's block between user lines",
       "alias ll='ls -l'\n\n# Kavio 便携 Node\nexport PATH=\"/home/u/.kavio/runtime/node/bin:$PATH\"\nexport EDITOR=vim\n",
       "alias ll='ls -l'\nexport EDITOR=vim\n", 1},
      {"Windows line ends stay on the kept lines",
       "a\r\nexport PATH=\"/home/u/.kavio/x:$PATH\"\r\nb\r\n", "a\r\nb\r\n", 1},
      {"a comment that names the folder stays", "# see /home/u/.kavio for tools\n",
       "# see /home/u/.kavio for tools\n", 0},
      {"a PATH line of the user's own stays", "export PATH=\"$HOME/bin:$PATH\"\n", "export PATH=\"$HOME/bin:$PATH\"\n",
       0},
      {"the marker alone, not above a removed line, stays", "# Kavio 便携 Node\necho hi\n",
       "# Kavio 便携 Node\necho hi\n", 0},
      {"a last line without a line end", "keep\nexport PATH=/home/u/.kavio/bin:$PATH", "keep\n", 1},
      {"the user's text without a final line end before the block",
       "keep# no end\n# Kavio 便携 Node\nexport PATH=\"/home/u/.kavio/a:$PATH\"\n", "keep# no end\n", 1},
      {"two blocks", "\n# Kavio 便携 Node\nexport PATH=\"/home/u/.kavio/a:$PATH\"\nmid\n\n# Kavio 便携 Node\nexport PATH=\"/home/u/.kavio/b:$PATH\"\n",
       "mid\n", 2},
  };
  for (const auto& c : cases) {
    auto edit = shell_text_without_kavio_path(c.text, kHome);
    EXPECT_EQ(edit.text, c.expected) << c.what;
    EXPECT_EQ(edit.removed, c.removed) << c.what;
    EXPECT_EQ(shell_text_has_kavio_path(c.text, kHome), c.removed > 0) << c.what;
  }
}

class ShellStartFile : public testkit::CleanupTest {};

TEST_F(ShellStartFile, WhatTheInstallerAddedIsTakenOutExactly) {
  const std::string user = "# my bashrc\nexport PATH=\"$HOME/bin:$PATH\"\nalias gs='git status'";  // no final line end
  const fs::path rc = home.write_file(".bashrc", user);
  ::chmod(rc.c_str(), 0640);
  ASSERT_EQ(shell_start_file(), rc);
  ASSERT_TRUE(add_dir_to_shell_path(kavio_home_dir() / "runtime" / "node" / "bin"));
  ASSERT_NE(slurp(rc), user);

  std::vector<std::string> lines;
  auto removed = remove_path_block([&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  // The one byte the writer had to add to end the user's last line stays.
  EXPECT_EQ(slurp(rc), user + "\n");
  EXPECT_EQ(testkit::file_mode(rc), 0640u);
  EXPECT_EQ(lines, std::vector<std::string>{"已从 ~/.bashrc 移除 Kavio 便携工具 PATH"});
  // The file as it was is kept beside it.
  int backups = 0;
  for (const auto& e : fs::directory_iterator(home.root())) {
    if (e.path().filename().string().starts_with(first_backup_path(rc).filename().string() + ".")) {
      ++backups;
      EXPECT_NE(slurp(e.path()).find("# Kavio 便携 Node"), std::string::npos);
    }
  }
  EXPECT_EQ(backups, 1);

  // Nothing left to take out: the file is not touched again.
  const auto before = fs::last_write_time(rc);
  removed = remove_path_block({});
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(fs::last_write_time(rc), before);
}

TEST_F(ShellStartFile, TheShellDecidesTheFileAndALinkStaysALink) {
  testkit::ScopedEnv zsh("SHELL", "/usr/bin/zsh");
  const fs::path real = home.write_file("dotfiles/zshrc", "setopt autocd\n");
  fs::create_symlink(real, home.root() / ".zshrc");
  ASSERT_TRUE(add_dir_to_shell_path(kavio_home_dir() / "runtime" / "node" / "bin"));
  ASSERT_TRUE(remove_path_block({}));
  EXPECT_TRUE(fs::is_symlink(home.root() / ".zshrc"));
  EXPECT_EQ(slurp(real), "setopt autocd\n");
}

TEST_F(ShellStartFile, AFailedRewriteIsNoRemoval) {
  const fs::path rc = home.write_file(".bashrc", "x\nexport PATH=\"" + kavio_home_dir().string() + "/bin:$PATH\"\n");
  // Another program writes the file back between our rename and the read-back.
  set_after_replace_hook([](const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "ab");
    std::fputs("# changed meanwhile\n", f);
    std::fclose(f);
  });
  std::vector<std::string> lines;
  auto removed = remove_path_block([&](const std::string& l) { lines.push_back(l); });
  set_after_replace_hook({});
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("未能从 ~/.bashrc 移除 PATH 项：")) << removed.error();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("✗ ")) << lines[0];

  // The item as a whole reports the failure, not a removal.
  set_after_replace_hook([](const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "ab");
    std::fputs("#\n", f);
    std::fclose(f);
  });
  home.write_file(".bashrc", "export PATH=\"" + kavio_home_dir().string() + "/bin:$PATH\"\n");
  auto item = remove_footprint_item("system-integration", {});
  set_after_replace_hook({});
  ASSERT_FALSE(item);
  EXPECT_TRUE(item.error().starts_with("未能从 ~/.bashrc 移除 PATH 项：")) << item.error();
}

TEST_F(ShellStartFile, DesktopLauncherOfTheLocalInstall) {
  home.write_file(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
  const fs::path link = home.root() / "桌面" / "Kavio.desktop";
  ASSERT_EQ(desktop_link_path(), link);
  std::vector<std::string> lines;
  const ProgressSink sink = [&](const std::string& l) { lines.push_back(l); };

  // None there: nothing said.
  auto removed = remove_desktop_link(sink);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_TRUE(lines.empty());

  // A dangling link counts and goes.
  fs::create_directories(link.parent_path());
  fs::create_symlink(home.root() / "gone" / "kavio-mini", link);
  removed = remove_desktop_link(sink);
  ASSERT_TRUE(removed && *removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(lines, std::vector<std::string>{"已删除桌面快捷方式 Kavio.desktop"});

  // A folder of that name is not deleted, and that is said.
  fs::create_directories(link);
  removed = remove_desktop_link(sink);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(fs::is_directory(link));
}

}  // namespace
}  // namespace kavio
