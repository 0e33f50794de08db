// --cleanup-scan and --cleanup-run of the real executable, and the whole
// self-uninstall: the process ends, then its home folder goes.
#include <gtest/gtest.h>

#include "cleanup/fixture.hpp"
#include "identity/identity.hpp"
#include "platform/process.hpp"
#include "testkit/build_paths.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;

// Runs the built executable as a separate process, so the tests see only its exit code, its output
// and what it leaves on disk.
class CleanupSwitches : public testkit::CleanupTest {
 protected:
  // Without user_home the child gets no HOME override from here; with it, HOME changes for the
  // child alone and the test's own environment stays as it is.
  Captured run_mini(const std::vector<std::string>& args, const std::optional<fs::path>& user_home = std::nullopt) {
    Command c(KAVIO_MINI_BIN, args);
    if (user_home) c.set_env("HOME", user_home->string());
    auto r = run_captured(c, 120s);
    // A run that could not be captured marks the test as failed but continues with an empty
    // result. ASSERT_TRUE cannot be used here, since it returns without a value.
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Captured{};
  }
};

TEST_F(CleanupSwitches, ScanReportToStandardOutputOrAFile) {
  fs::create_directories(kavio_dir());
  // An argument that looks like a switch is not taken as a report path: the report still goes to
  // standard output and the exit code stays 0.
  auto r = run_mini({"--cleanup-scan", "--no-such-switch"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.starts_with("[cleanup-scan] 共探测到 ")) << r.out;
  EXPECT_NE(r.out.find("\n== core ==\n  [kavio-home] Kavio 本体与便携运行时 | " + kavio_dir().string()), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("| safe=true | WARN 清除会关闭 Kavio 来完成清理；之后不装到本地/不插 U 盘将无法使用\n"),
            std::string::npos);
  // Standard output ends with one more line end than the report file checked below, which stops
  // right after "done (read-only)" and a single line end.
  EXPECT_TRUE(r.out.ends_with("[cleanup-scan] done (read-only)\n\n")) << r.out;

  const fs::path report = home.root() / "scan.txt";
  r = run_mini({"--cleanup-scan", report.string()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[cleanup-scan] written to " + report.string() + "\n");
  EXPECT_TRUE(slurp(report).ends_with("[cleanup-scan] done (read-only)\n"));
}

TEST_F(CleanupSwitches, RunTakesTheCommaSeparatedIds) {
  const fs::path report = home.root() / "run.txt";
  // Splits at the commas into three pieces: the blank one is dropped and the others are trimmed,
  // leaving "skills-in-tools" and "bogus", reported in that order.
  auto r = run_mini({"--cleanup-run", " skills-in-tools , ,bogus ", report.string()});
  // The exit code is 0 even though one id fails, so a caller has to read the OK and ERR lines to
  // learn the outcome.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "[cleanup-run] written to " + report.string() + "\n");
  EXPECT_EQ(slurp(report), "OK skills-in-tools: 没有需要清理的技能包\nERR bogus: 未知清理项: bogus\n");

  // Without any ids the run does nothing and prints nothing, and that is no error.
  r = run_mini({"--cleanup-run"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(CleanupSwitches, ClaudeCodeOnlyAtItsLauncherIsRemovedOrItsPlaceNamed) {
  // The official installer's layout, with the real Claude Code behind it.
  install_claude_natively();
  const fs::path launcher = home.bin_dir() / "claude";
  const fs::path folder = home.root() / ".local" / "share" / "claude";
  auto r = run_mini({"--cleanup-scan"});
  ASSERT_NE(r.out.find("  [tool-claude] "), std::string::npos) << r.out;

  r = run_mini({"--cleanup-run", "tool-claude"});
  EXPECT_EQ(r.exit_code, 0);
  // The npm uninstall is announced first, then the removal of the official installation; the
  // closing OK line names both places that were deleted.
  EXPECT_EQ(r.out, "[cleanup-run] 正在卸载 @anthropic-ai/claude-code（npm uninstall -g）…\n"
                   "[cleanup-run] 正在删除 Claude Code 官方安装程序装的版本（" + folder.string() + "）…\n"
                   "OK tool-claude: 已删除 Claude Code 官方安装（" + launcher.string() + " 与 " + folder.string() +
                   "）\n");
  // symlink_status looks at the launcher itself. Following it would make a leftover link to the
  // deleted folder look as if it were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(launcher)));
  EXPECT_FALSE(fs::exists(folder));
  r = run_mini({"--cleanup-scan"});
  EXPECT_EQ(r.out.find("[tool-claude]"), std::string::npos) << r.out;

  // A Claude Code put there some other way stays, and the report says where.
  home.write_program("claude", "echo '2.1.345 (Claude Code)'");
  // This time there is a launcher but no installation folder, so the second progress line is
  // missing and the program is left in place.
  r = run_mini({"--cleanup-run", "tool-claude"});
  EXPECT_EQ(r.out, "[cleanup-run] 正在卸载 @anthropic-ai/claude-code（npm uninstall -g）…\n"
                   "ERR tool-claude: Claude Code 仍在 " + launcher.string() + "：可能是另外装的，请手动卸载\n");
  EXPECT_TRUE(fs::exists(launcher));
}

TEST_F(CleanupSwitches, SelfUninstallInAHomeWithABlankAndAQuote) {
  // The blank would split an unquoted shell word and the apostrophe would end a single-quoted one,
  // so the path must reach the deletion script intact.
  const fs::path user = home.root() / "Jo's home dir";
  const fs::path kavio = user / ".kavio";
  fs::create_directories(kavio / "runtime" / "node" / "bin");
  home.write_file("Jo's home dir/.kavio/device.json", "{}");
  // The blank line and the marker above the PATH line belong to the block, so all three lines must
  // go and only the alias remains.
  home.write_file("Jo's home dir/.bashrc", "alias k=kubectl\n\n# Kavio 便携 Node\nexport PATH=\"" +
                                               (kavio / "runtime" / "node" / "bin").string() + ":$PATH\"\n");
  home.write_file("Jo's home dir/Desktop/Kavio.desktop", "[Desktop Entry]\n");
  home.write_file("Jo's home dir/notes.txt", "mine");
  home.write_file("Jo's home dir/.claude/CLAUDE.md", "# my rules\n\n" + pointer_block());

  auto r = run_mini({"--cleanup-run", "kavio-home"}, user);
  EXPECT_EQ(r.exit_code, 0);
  // The traces outside the folder are cleared first, while the process still runs; the folder
  // itself is only scheduled, since its removal waits for this process to end.
  EXPECT_EQ(r.out,
            "[cleanup-run] 已从 ~/.bashrc 移除 Kavio 便携工具 PATH\n"
            "[cleanup-run] 已删除桌面快捷方式 Kavio.desktop\n"
            "[cleanup-run] 已移除 1 个 AI 工具记忆文件里的 Kavio 指引\n"
            "[cleanup-run] 已安排：Kavio 退出后自动清理 ~/.kavio\n"
            "OK kavio-home: scheduled ~/.kavio removal\n");
  // The process has ended: the script now deletes the folder, and only it.
  EXPECT_TRUE(testkit::wait_until([&] { return !fs::exists(kavio); }));
  EXPECT_EQ(slurp(user / ".bashrc"), "alias k=kubectl\n");
  EXPECT_FALSE(fs::exists(user / "Desktop" / "Kavio.desktop"));
  EXPECT_EQ(slurp(user / "notes.txt"), "mine");
  // Only the start of the file and the missing marker are checked, so blank lines left at its end
  // do not matter.
  const std::string rules = slurp(user / ".claude" / "CLAUDE.md");
  EXPECT_TRUE(rules.starts_with("# my rules")) << rules;
  EXPECT_EQ(rules.find(kPointerBeginMarker), std::string::npos) << rules;
  // The script deletes itself after the folder, so the temporary folder may still hold it for a
  // moment.
  EXPECT_TRUE(testkit::wait_until([&] { return fs::is_empty(home.root() / "tmp"); }));
}

}  // namespace
}  // namespace kavio
