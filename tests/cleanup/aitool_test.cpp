// Uninstalling one AI tool: the real npm takes out a real package that was
// installed the way the installer installs (under ~/.local); a tool that is
// still there afterwards is an error, not a success.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "cleanup/fixture.hpp"
#include "host/fake_page.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Runs remove_ai_tool and remove_footprint_item against tools placed in a temporary home, then
// checks the exact message returned, the progress lines and what is left on disk. A tool comes
// from a real offline npm install, from a copy of the official installer's layout, or from small
// shell scripts that play npm, pip or the tool itself. Progress passes through sink() into lines,
// which is not emptied between calls, so comparing the vector covers everything the test has run
// so far. The last test drives the same removal through the page command and reads the progress as
// desktop events.
class AiToolUninstall : public testkit::CleanupTest {
 protected:
  // The returned function holds a pointer to the fixture, so it must not be called once the test
  // has ended.
  ProgressSink sink() {
    return [this](const std::string& l) { lines.push_back(l); };
  }

  // A package named `name` with the launcher `bin`, packed and installed
  // globally with --prefix ~/<prefix> (the installer's ~/.local unless given),
  // all offline.
  void npm_install_local(const std::string& name, const std::string& bin, const std::string& prefix = ".local") {
    const fs::path src = home.root() / "pkg-src";
    // The bin entry makes npm create the launcher <prefix>/bin/<bin>, which the last check of this
    // helper looks for.
    home.write_file("pkg-src/package.json",
                    nlohmann::json{{"name", name}, {"version", "1.0.0"}, {"bin", {{bin, "cli.js"}}}}.dump());
    home.write_file("pkg-src/cli.js", "#!/usr/bin/env node\nconsole.log('hi')\n");
    // npm pack writes the tarball into its working folder, hence the cwd here and the lookup under
    // home.root() at the install.
    auto packed = run_captured(Command("npm", {"pack", "--silent", src.string()}).cwd(home.root()), 120s);
    // An empty result means npm could not be run, a non-zero code that it ran and failed; the
    // message is picked to match. A failing ASSERT leaves this helper but not the test that called
    // it.
    ASSERT_TRUE(packed && packed->exit_code == 0) << (packed ? packed->err : packed.error());
    // npm prints the file name and a newline, for example "openai-codex-1.0.0.tgz\n" for
    // @openai/codex; the cut keeps the name alone.
    std::string tarball = packed->out.substr(0, packed->out.find('\n'));
    // The package declares no dependencies, so --offline has nothing to fetch.
    auto installed = run_captured(Command("npm", {"install", "-g", "--offline", "--no-audit", "--no-fund", "--prefix",
                                                  (home.root() / prefix).string(), (home.root() / tarball).string()}),
                                  120s);
    ASSERT_TRUE(installed && installed->exit_code == 0) << (installed ? installed->err : installed.error());
    ASSERT_TRUE(fs::exists(home.root() / prefix / "lib" / "node_modules" / name));
    ASSERT_TRUE(fs::exists(home.root() / prefix / "bin" / bin));
  }

  Lines lines;
};

TEST_F(AiToolUninstall, RealNpmRemovesThePackageTheInstallerPut) {
  npm_install_local("@openai/codex", "codex");
  const fs::path shims = kavio_dir() / "shims";
  home.write_file(".kavio/shims/codex", "");
  home.write_file(".kavio/shims/codex.cmd", "");
  // A file that npm did not put there; the leftover clearing has to take it as well.
  home.write_file("bin/codex", "stray");

  auto done = remove_ai_tool("codex", sink());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已卸载 Codex CLI（含残留清理）");
  EXPECT_EQ(lines, Lines{"正在卸载 @openai/codex（npm uninstall -g）…"});
  EXPECT_FALSE(fs::exists(home.root() / ".local" / "lib" / "node_modules" / "@openai" / "codex"));
  // symlink_status looks at the link itself. A plain exists() follows it and would call a dangling
  // launcher gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.root() / ".local" / "bin" / "codex")));
  EXPECT_FALSE(fs::exists(home.root() / "bin" / "codex"));
  // The shim files go, but their folder stays: is_empty would throw if it were missing.
  EXPECT_TRUE(fs::is_empty(shims));
}

TEST_F(AiToolUninstall, APackageUnderAnotherKnownPrefixIsTakenFromThere) {
  // npm's own prefix is elsewhere: a plain `npm uninstall -g` ends with 0 and
  // leaves this one where it is.
  npm_install_local("@anthropic-ai/claude-code", "claude", ".npm-global");
  auto done = remove_footprint_item("tool-claude", sink());
  ASSERT_TRUE(done) << done.error();
  // The footprint item answers with the package name, whereas remove_ai_tool gives the tool's
  // display name and mentions the leftovers.
  EXPECT_EQ(*done, "已卸载 @anthropic-ai/claude-code");
  EXPECT_FALSE(fs::exists(home.root() / ".npm-global" / "lib" / "node_modules" / "@anthropic-ai" / "claude-code"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.root() / ".npm-global" / "bin" / "claude")));
}

TEST_F(AiToolUninstall, TheOfficialInstallersLauncherAndFolderGo) {
  install_claude_natively();
  home.write_file(".claude/settings.json", "{}");
  home.write_file(".local/share/claude-notes/todo.md", "mine");
  auto done = remove_ai_tool("claude", sink());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已卸载 Claude Code（含残留清理）");
  const fs::path folder = home.root() / ".local" / "share" / "claude";
  // The npm step is announced first, even though npm did not install this copy, and the
  // installer's folder follows.
  EXPECT_EQ(lines, (Lines{"正在卸载 @anthropic-ai/claude-code（npm uninstall -g）…",
                          "正在删除 Claude Code 官方安装程序装的版本（" + folder.string() + "）…"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.bin_dir() / "claude")));
  EXPECT_FALSE(fs::exists(folder));
  // The user's own settings and a folder that only looks alike stay.
  EXPECT_TRUE(fs::exists(home.root() / ".claude" / "settings.json"));
  EXPECT_EQ(testkit::slurp(home.root() / ".local" / "share" / "claude-notes" / "todo.md"), "mine");
  // The version file was a link to this program, so its survival shows that the removal deleted
  // the link and did not follow it.
  EXPECT_TRUE(fs::exists(testkit::test_package_bin("claude")));
}

TEST_F(AiToolUninstall, AClaudeFromElsewhereStaysAndItsPlaceIsNamed) {
  const fs::path launcher = home.bin_dir() / "claude";
  const std::string error = "Claude Code 仍在 " + launcher.string() + "：可能是另外装的，请手动卸载";
  // Returns the full path, so that the program can serve directly as the target of a link.
  auto program_at = [&](const fs::path& relative) {
    const fs::path p = home.write_file(relative, "#!/bin/sh\necho 1.0\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
  };
  struct Case {
    const char* what;
    // Runs after the folders are reset, so it can count on an empty bin folder. The relative link
    // in the last case resolves from ~/.local/bin to ~/.local/share/claude-beta/claude.
    std::function<void()> put;
  } cases[] = {
      {"a program of its own", [&] { program_at(".local/bin/claude"); }},
      {"a link into another folder", [&] { fs::create_symlink(program_at("opt/claude/bin/claude"), launcher); }},
      {"a link into a folder whose name only begins alike",
       [&] {
         program_at(".local/share/claude-beta/claude");
         fs::create_symlink("../share/claude-beta/claude", launcher);
       }},
  };
  for (const auto& c : cases) {
    // Without this reset, create_symlink would throw on the launcher left by the case before.
    fs::remove_all(home.root() / ".local");
    fs::remove_all(home.root() / "opt");
    fs::create_directories(home.bin_dir());
    c.put();
    // Both removals run before the loop body starts, so the second meets whatever the first left,
    // and both must give the same error.
    for (const auto& done : {remove_footprint_item("tool-claude", sink()), remove_ai_tool("claude-code", sink())}) {
      ASSERT_FALSE(done) << c.what;
      EXPECT_EQ(done.error(), error) << c.what;
    }
    // exists() follows links, so in the linked cases this also shows that the program behind the
    // launcher is still there.
    EXPECT_TRUE(fs::exists(launcher)) << c.what;
  }
}

TEST_F(AiToolUninstall, ToolsThatCannotBeUninstalledHere) {
  // ollama has advice of its own; an unknown id is repeated in the message, and an empty one
  // leaves nothing between the colon and the bracket.
  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"ollama", "请用 `brew uninstall ollama` 或删除 /Applications/Ollama.app 手动卸载"},
      {"", "暂不支持一键卸载：（请到 Windows 设置→应用 手动卸载）"},
      {"clawx", "暂不支持一键卸载：clawx（请到 Windows 设置→应用 手动卸载）"},
  };
  for (const auto& c : cases) {
    auto done = remove_ai_tool(c.id, sink());
    ASSERT_FALSE(done) << c.id;
    EXPECT_EQ(done.error(), c.error);
  }
  // A refused id must not announce any work; lines has gathered the output of all three calls.
  EXPECT_TRUE(lines.empty());
}

TEST_F(AiToolUninstall, WithoutNpmOnlyTheLeftoversGo) {
  testkit::ScopedEnv path("PATH", home.bin_dir().string());
  home.write_file(".kavio/shims/claude", "");
  home.write_file(".kavio/shims/claude.cmd", "");
  // Both ids mean the same tool. The second pass finds the shims already gone and must still give
  // the same answer.
  for (const char* id : {"claude-code", "claude"}) {
    auto done = remove_ai_tool(id, sink());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, "已清理 Claude Code 残留（npm 未装或已移除）");
  }
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(fs::is_empty(kavio_dir() / "shims"));

  // The footprint item reports npm's absence itself.
  auto item = remove_footprint_item("tool-claude", sink());
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "未找到 npm —— 若该工具不是用 npm 装的，请手动卸载");
}

TEST_F(AiToolUninstall, AFailedNpmWithTheToolStillThereIsAnError) {
  // The blanks around the error text are there to be trimmed: the expected message has none.
  home.write_program("npm", "echo '  EACCES: permission denied  ' >&2\nexit 1");
  home.write_program("claude", "echo 1.0");
  auto done = remove_ai_tool("claude-code", sink());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Claude Code 仍在 " + (home.bin_dir() / "claude").string() +
                              "：卸载失败：EACCES: permission denied");
  auto item = remove_footprint_item("tool-claude", sink());
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), done.error());

  // Only blanks on standard error: nothing after the colon.
  home.write_program("npm", "echo '   ' >&2\nexit 1");
  // No codex program exists here, so the error is npm's failure alone, without the part that names
  // where the tool still is.
  item = remove_footprint_item("tool-codex", sink());
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "卸载失败：");

  // OpenClaw's leftovers go even so, but the tool is reported as still there.
  home.write_program("openclaw", "echo 1.0");
  home.write_file(".vantor/core/x", "");
  home.write_file(".kavio/tools/openclaw/x", "");
  done = remove_ai_tool("openclaw", sink());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("OpenClaw CLI 仍在 ")) << done.error();
  EXPECT_FALSE(fs::exists(home.root() / ".vantor"));
  EXPECT_FALSE(fs::exists(kavio_dir() / "tools" / "openclaw"));
}

TEST_F(AiToolUninstall, HermesWithoutPipStillClearsItsFolders) {
  home.write_file(".kavio/tools/hermes/venv/x", "");
  home.write_file(".kavio/shims/hermes.ps1", "");
  auto done = remove_ai_tool("hermes", sink());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已卸载 Hermes（含残留清理）");
  // Without pip there is no uninstall step to announce, yet the answer is the full "已卸载" and not
  // the leftovers-only message Claude Code gets without npm.
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(kavio_dir() / "tools" / "hermes"));
  EXPECT_FALSE(fs::exists(kavio_dir() / "shims" / "hermes.ps1"));
}

TEST_F(AiToolUninstall, HermesThroughItsPip) {
  const fs::path calls = home.root() / "pip-calls";
  home.write_program("pip", "echo \"$*\" >> '" + calls.string() + "'\nrm -f \"$HOME/.local/bin/hermes\"");
  home.write_program("hermes", "echo 1.0");
  auto done = remove_ai_tool("hermes", sink());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(lines, Lines{"正在卸载 hermes-agent（pip uninstall）…"});
  EXPECT_EQ(testkit::slurp(calls), "uninstall -y hermes-agent\n");
}

TEST_F(AiToolUninstall, ThePageCommandStreamsProgressAndRepliesTheMessage) {
  wire_cleanup();
  testkit::FakePage page;
  // This npm does nothing, but no codex launcher exists in the home, so the removal still counts
  // as done.
  home.write_program("npm", "exit 0");
  PageReply r = page.call("uninstall_ai_tool", {{"toolId", "codex"}});
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), "已卸载 Codex CLI（含残留清理）");
  // The event is waited for, not taken as present because the call has returned.
  ASSERT_TRUE(page.desktop->wait_for_events(1, 60s));
  auto events = page.desktop->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "kavio:uninstall_progress");
  EXPECT_EQ(events[0].payload(), "正在卸载 @openai/codex（npm uninstall -g）…");

  r = page.call("uninstall_ai_tool", {{"toolId", "ollama"}});
  ASSERT_FALSE(r.ok);
  // A refusal arrives as the reply's value with ok false, in the same words remove_ai_tool
  // returns.
  EXPECT_EQ(r.value(), "请用 `brew uninstall ollama` 或删除 /Applications/Ollama.app 手动卸载");
}

}  // namespace
}  // namespace kavio
