// The doctor's checks and the optimiser's repairs on a real home: a real git,
// a real shell start file, npm's user file and Claude Code's settings; run,
// run again, undo, undo again, compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostics.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "platform/process.hpp"
#include "platform/environment.hpp"
#include "testkit/scoped_env.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;

constexpr std::string_view kZshrc = "alias ll='ls -l'\nexport EDITOR=vim";  // no final line feed
constexpr std::string_view kNpmrc = "save-exact=true\nfund=true\n audit=false\n";
// An entry holding "]" and members around the list.
constexpr std::string_view kSettings =
    "{\n  \"model\": \"opus\",\n  \"permissions\": {\n    \"allow\": [\"Bash(echo ])\", \"Bash(git status:*)\"],\n"
    "    \"deny\": []\n  }\n}\n";

class Optimiser : public testkit::HomeTest {
 protected:
  Optimiser() {
    env_set("SHELL", "/bin/zsh");
    env_unset("LANG");
    env_unset("HTTPS_PROXY");
    env_unset("HTTP_PROXY");
    zshrc = home.write_file(".zshrc", std::string(kZshrc));
    ::chmod(zshrc.c_str(), 0640);
    npmrc = home.write_file(".npmrc", std::string(kNpmrc));
    settings = home.write_file(".claude/settings.json", std::string(kSettings));
    memory = home.root() / ".claude" / "CLAUDE.md";
  }
  std::size_t runs() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(optimiser_journal_dir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  nlohmann::json allow() const { return nlohmann::json::parse(slurp(settings))["permissions"]["allow"]; }

  fs::path zshrc, npmrc, settings, memory;
};

TEST_F(Optimiser, RunRunAgainUndoUndoAgain) {
  const std::string first = apply_optimizations();
  EXPECT_TRUE(first.starts_with("✔ 已优化 5 项：\n")) << first;
  EXPECT_NE(first.find("Claude 允许清单：合并 8 条安全命令"), std::string::npos) << first;

  const std::string z = slurp(zshrc);
  EXPECT_TRUE(z.starts_with(std::string(kZshrc) + "\n# >>> kvrt >>>")) << z;
  EXPECT_TRUE(z.ends_with("# <<< kvrt <<<\n"));
  EXPECT_EQ(testkit::file_mode(zshrc) & 0777, 0640u);  // replaced in one step, mode kept
  EXPECT_EQ(slurp(npmrc), "save-exact=true\nfund=false\naudit=false\nprogress=false\nloglevel=error\n");
  const auto a = allow();
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a[0], "Bash(echo ])");
  EXPECT_EQ(a[1], "Bash(git status:*)");
  EXPECT_EQ(nlohmann::json::parse(slurp(settings))["model"], "opus");
  EXPECT_TRUE(fs::exists(memory));
  EXPECT_EQ(run_ok("git", {"config", "--global", "core.quotepath"}), "false");
  EXPECT_EQ(runs(), 1u);

  const DoctorReport doctor = run_doctor();
  for (const auto& c : doctor.checks) {
    if (c.id == "locale" || c.id == "git-quotepath" || c.id == "claude-md" || c.id == "claude-perms" ||
        c.id == "npmrc" || c.id == "git")
      EXPECT_EQ(c.status, "pass") << c.id << ": " << c.detail;
  }

  const std::string after_first_z = slurp(zshrc), after_first_s = slurp(settings);
  EXPECT_EQ(apply_optimizations(),
            "✔ 已优化 0 项：\n\n  ↷ Git 中文路径显示：已达标\n  ↷ ~/.zshrc：已配置\n  ↷ npm 输出降噪：已达标\n"
            "  ↷ Claude 允许清单：已全在列或文件非法，未改\n  ↷ 全局 CLAUDE.md：已存在，未覆盖（避免动你的内容）");
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(slurp(zshrc), after_first_z);
  EXPECT_EQ(slurp(settings), after_first_s);

  EXPECT_EQ(undo_last_optimization(), "已复原最近一次优化（还原 4 个文件；可连续点复原更早的）");
  EXPECT_EQ(slurp(zshrc), kZshrc);
  EXPECT_EQ(testkit::file_mode(zshrc) & 0777, 0640u);
  EXPECT_EQ(slurp(npmrc), kNpmrc);
  EXPECT_EQ(slurp(settings), kSettings);
  EXPECT_FALSE(fs::exists(memory));
  EXPECT_EQ(undo_last_optimization(), "没有可复原的优化记录");
}

// The portable Node.js is the only node on this machine: the doctor finds it
// where the installer puts it, and a shell that reads the start file the
// optimiser wrote starts that same node.
TEST_F(Optimiser, ThePortableNodeIsFoundByTheDoctorAndByTheStartFilesPath) {
  const fs::path portable = home.root() / ".kavio/runtime/node/bin";
  fs::create_directories(portable);
  const auto real_node = find_in_path("node", env_raw("PATH").value_or("/usr/bin:/bin"));
  ASSERT_TRUE(real_node);
  fs::create_symlink(*real_node, portable / "node");
  const std::string version = run_ok((portable / "node").string(), {"--version"}).value_or("");
  ASSERT_TRUE(version.starts_with("v")) << version;
  {
    // Only folders without a node: what the system's own PATH offers is out of reach.
    const fs::path empty = home.root() / "no-tools";
    fs::create_directories(empty);
    testkit::ScopedEnv path("PATH", empty.string());
    for (const auto& dir : tool_search_dirs()) ASSERT_FALSE(fs::exists(dir / "node")) << dir;
    const DoctorReport doctor = run_doctor();
    ASSERT_EQ(doctor.checks[0].id, "node");
    EXPECT_EQ(doctor.checks[0].status, "pass") << doctor.checks[0].detail;
    EXPECT_EQ(doctor.checks[0].detail, version);
  }

  apply_optimizations();
  // A login of its own: nothing of this process's environment comes along.
  Command shell("/usr/bin/env", {"-i", "HOME=" + home.root().string(), "PATH=/nonexistent", "/bin/sh", "-c",
                                 ". \"$HOME/.zshrc\"; command -v node"});
  auto found = run_captured(shell);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->out, (portable / "node").string() + "\n") << found->err;
}

TEST_F(Optimiser, UndoKeepsWhatTheUserChangedAfterTheRun) {
  apply_optimizations();
  home.write_file(".zshrc", slurp(zshrc) + "export MINE=1\n");
  home.write_file(".npmrc", slurp(npmrc) + "registry=https://example.invalid/\n");
  auto s = nlohmann::json::parse(slurp(settings));
  s["permissions"]["allow"].push_back("Bash(make:*)");
  home.write_file(".claude/settings.json", s.dump(2));
  home.write_file(".claude/CLAUDE.md", slurp(memory) + "- 我的笔记\n");

  const std::string reply = undo_last_optimization();
  EXPECT_TRUE(reply.starts_with("已复原最近一次优化（还原 3 个文件")) << reply;
  EXPECT_NE(reply.find("CLAUDE.md：优化后已被改动"), std::string::npos) << reply;
  EXPECT_EQ(slurp(zshrc), std::string(kZshrc) + "export MINE=1\n");
  EXPECT_EQ(slurp(npmrc), "save-exact=true\nfund=true\n audit=false\nregistry=https://example.invalid/\n");
  EXPECT_EQ(allow(), nlohmann::json::parse(R"j(["Bash(echo ])","Bash(git status:*)","Bash(make:*)"])j"));
  EXPECT_TRUE(slurp(memory).ends_with("- 我的笔记\n"));
  EXPECT_EQ(undo_last_optimization(), "没有可复原的优化记录");
}

TEST_F(Optimiser, TwoRunsUndoneNewestFirst) {
  fs::remove(npmrc);
  fs::remove(settings);
  apply_optimizations();
  EXPECT_EQ(allow().size(), 9u);
  fs::remove(memory);  // the user deletes it; the next run writes it again
  const std::string second = apply_optimizations();
  EXPECT_TRUE(second.starts_with("✔ 已优化 1 项：")) << second;
  EXPECT_EQ(runs(), 2u);
  EXPECT_EQ(undo_last_optimization(), "已复原最近一次优化（还原 1 个文件；可连续点复原更早的）");
  EXPECT_FALSE(fs::exists(memory));
  EXPECT_TRUE(fs::exists(settings));
  EXPECT_NE(undo_last_optimization().find("CLAUDE.md：优化后已被改动"), std::string::npos);  // already gone
  EXPECT_EQ(slurp(zshrc), kZshrc);
  EXPECT_FALSE(fs::exists(npmrc));
  EXPECT_FALSE(fs::exists(settings));
}

TEST_F(Optimiser, SettingsThatDoNotParseAreLeftAndReported) {
  const std::string broken = "{ \"permissions\": { \"allow\": [\"Bash(ls:*)\", ] }";
  home.write_file(".claude/settings.json", broken);
  const std::string reply = apply_optimizations();
  EXPECT_NE(reply.find("↷ Claude 允许清单：settings.json 不是合法 JSON，未改"), std::string::npos) << reply;
  EXPECT_EQ(slurp(settings), broken);

  home.write_file(".claude/settings.json", "{\"model\":\"x\"}");
  fs::remove(memory);
  EXPECT_NE(apply_optimizations().find("↷ Claude 允许清单：已全在列或文件非法，未改"), std::string::npos);
  EXPECT_EQ(slurp(settings), "{\"model\":\"x\"}");
}

TEST_F(Optimiser, ActionsOutsideTheListAreRefused) {
  EXPECT_EQ(run_optimiser_action("reset").error(), "不允许的动作：reset");
  EXPECT_EQ(*run_optimiser_action("defender"), "当前系统无需杀软白名单（该项为 Windows 专属）");
  EXPECT_EQ(slurp(zshrc), kZshrc);
}

// The doctor and the optimiser find the home folder by the rule every other
// part uses: a set USERPROFILE comes before HOME.
TEST_F(Optimiser, TheirHomeIsTheUsersHomeFolder) {
  const fs::path profile = home.root() / "profile";
  testkit::ScopedEnv user_profile("USERPROFILE", profile.string());
  EXPECT_EQ(optimiser_home_dir(), profile);
  EXPECT_EQ(optimiser_journal_dir(), profile / ".kavio" / "macopt" / "journal");
}

TEST(DoctorScore, RoundsHalfUp) {
  EXPECT_EQ(doctor_score_of(31, 62), 50u);
  EXPECT_EQ(doctor_score_of(47, 62), 76u);
  EXPECT_EQ(doctor_score_of(53, 56), 95u);
  EXPECT_EQ(doctor_score_of(0, 0), 0u);
}

TEST(DoctorText, EscapesDetailsAndCountsParsedEntries) {
  EXPECT_EQ(doctor_json_escape("a\"b\\c\td\x01中"), "a\\\"b\\\\c\\td\\u0001中");
  EXPECT_EQ(claude_allow_count(R"j({"permissions":{"allow":["Bash(echo ])","a","b","c"]}})j"), 4u);
  EXPECT_EQ(claude_allow_count(R"({"allow":["a"]})"), 0u);
  EXPECT_EQ(claude_allow_count("not json"), 0u);
  DoctorReport r;
  r.checks.push_back({"home", "编码与路径", "用户目录路径", "info", 0, 0, "/home/张 三", ""});
  r.total = 0;
  EXPECT_EQ(doctor_report_text(r),
            R"({"tool":"macopt","version":"1.0","score":0,"earned":0,"total":0,"checks":[{"id":"home","category":"编码与路径","name":"用户目录路径","status":"info","points":0,"earned":0,"bonus":0,"detail":"/home/张 三","fix_hint":""}]})");
}

}  // namespace
}  // namespace kavio
