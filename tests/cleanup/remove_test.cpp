// Removing footprint items: each item's real outcome, the user's data copied
// aside first, and the real tools' connectors and the real Codex route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "cleanup/fixture.hpp"
#include "codex_proxy/codex_route.hpp"
#include "codex_proxy/fixture.hpp"
#include "host/fake_page.hpp"
#include "identity/connectors.hpp"
#include "skills/toolbox.hpp"
#include "lib/clock.hpp"
#include "lib/set_aside.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "providers/driver_switch.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::slurp;
using Lines = std::vector<std::string>;

// Checks the removal of footprint items by id, one at a time through remove_footprint_item and as
// a list through footprint_remove_action, comparing the answer, the progress lines and the files
// left behind. Where it can, a test first builds the state with the program's own functions, such
// as a provider switch, a started Codex route or added connectors, so the removal has to undo what
// the program really writes. Shell scripts play Homebrew and pip, and the tests of capability
// tools first narrow PATH through own_machine_path(). The wall clock and the toolbox host are
// process-wide, so tests that replace them put them back before their assertions.
class FootprintRemoval : public testkit::CleanupTest {
 protected:
  // Appends to lines without emptying it, so a test that calls this again clears lines first.
  ActionResult run(const json& input) {
    return footprint_remove_action(input, [this](const std::string& l) { lines.push_back(l); });
  }
  // The tests read its state closely: absent means no backup was asked for, present but empty
  // means nothing was found to keep.
  fs::path preserve_root() const { return home.root() / "Documents" / "Kavio 演示保留数据"; }
  // A world of the test's own: a PATH of a shell and rm alone, so a copy of
  // the tool this machine has installed is not seen; only the fixed tool
  // folders outside the home cannot be moved. False when one of those holds it.
  bool own_machine_path(const char* tool = "pandoc") {
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"}) {
      if (fs::exists(fs::path(folder) / tool)) return false;
    }
    const fs::path machine = home.root() / "machine-tools";
    fs::create_directories(machine);
    for (const char* name : {"sh", "rm"}) {
      // Searches the PATH saved at construction, so the result does not depend on what PATH holds
      // now.
      auto found = find_in_path(name, machine_path_);
      EXPECT_TRUE(found) << name;
      if (found) fs::create_symlink(*found, machine / name);
    }
    // Held in a member so that the narrowed PATH outlasts this function and ends with the fixture.
    own_path_.emplace("PATH", machine.string());
    // The result is dereferenced unchecked, so the tool must be a name that find_capability_tool
    // knows.
    return !locate_system_tool(*find_capability_tool(tool));
  }

  // Read while the fixture is built, before own_machine_path() replaces PATH. The long-running
  // brew script sets it again because it needs sleep, which the narrowed PATH lacks.
  const std::string machine_path_ = env_raw("PATH").value_or("/usr/bin:/bin");
  std::optional<testkit::ScopedEnv> own_path_;

  Lines lines;
};

TEST_F(FootprintRemoval, EachIdGetsItsOwnLineAndTheLoopGoesOn) {
  const std::string hint = "请用 `brew uninstall ollama` 或删除 /Applications/Ollama.app 手动卸载";
  // In the last case the number 7 is passed over without a line, "kit-nope" is reported without
  // its "kit-" prefix, and the text "yes" does not count as true, so no backup is made.
  struct Case {
    json input;
    Lines lines;
  } cases[] = {
      {{{"ids", {"tool-ollama"}}}, {"✗ tool-ollama：" + hint}},
      {{{"ids", {"skills-in-tools"}}}, {"✓ 没有需要清理的技能包"}},
      {{{"ids", {"tool-clawx", 7, "kit-nope", "nope"}}, {"preserve_user_data", "yes"}},
       {"✗ tool-clawx：未知清理项: tool-clawx", "✗ kit-nope：未知工具: nope", "✗ nope：未知清理项: nope"}},
  };
  for (const auto& c : cases) {
    lines.clear();
    auto out = run(c.input);
    ASSERT_TRUE(out) << out.error();
    // Failed items do not fail the action; they show up in the progress lines alone.
    EXPECT_EQ(*out, (json{{"will_exit", false}}));
    EXPECT_EQ(lines, c.lines) << c.input;
  }
  // A missing list, an empty one, one without a single string and a value that is not a list all
  // get the same refusal. It matches the skipping above: {1, 2} has nothing left once the numbers
  // are dropped.
  for (const json& bad : {json::object(), json{{"ids", json::array()}}, json{{"ids", {1, 2}}}, json{{"ids", "mcp"}}}) {
    auto out = run(bad);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "invalid_input: ids 不能为空");
  }
  // None of these runs asked for a backup with a real true, so not even the parent folder may
  // appear.
  EXPECT_FALSE(fs::exists(preserve_root()));
  EXPECT_NE(slurp(kavio_dir() / "logs" / "cleanup.log").find("===== 清理项 id=tool-ollama ====="), std::string::npos);
}

TEST_F(FootprintRemoval, SkillFoldersInTheToolsGo) {
  fs::create_directories(home.root() / ".claude" / "skills" / "kavio-aigc" / "scripts");
  fs::create_directories(home.root() / ".openclaw" / "skills" / "kavio-web");
  fs::create_directories(home.root() / ".claude" / "skills" / "my-own");
  // An empty sink is accepted, so callers that want no progress can pass {}.
  auto done = remove_footprint_item("skills-in-tools", {});
  ASSERT_TRUE(done) << done.error();
  // Deleted over found: kavio-aigc and kavio-web count, my-own does not.
  EXPECT_EQ(*done, "已删除 2/2 个技能包目录");
  EXPECT_TRUE(list_skills_in_tools().empty());
  EXPECT_TRUE(fs::exists(home.root() / ".claude" / "skills" / "my-own"));
}

TEST_F(FootprintRemoval, UserDataIsCopiedAsideFirst) {
  // The clock gives milliseconds and the folder name uses seconds: 1700000000123 becomes
  // backup-1700000000.
  set_wall_clock([] { return std::int64_t{1700000000123}; });
  home.write_file(".kavio/tasks.json", "[1,2]");
  home.write_file(".kavio/draw/history.json", "{}");
  // Log and cache folders are left out of the copy, whether nested as here or directly under the
  // copied folder like Cache below.
  home.write_file(".kavio/draw/a/logs/x.log", "log");
  home.write_file(".kavio/draw/Cache/y", "cache");
  home.write_file(".kavio/draw/a/pic.png", "png");
  home.write_file(".vantor/workspace/NOTES.md", "notes");
  home.write_file(".vantor/node_modules/m/index.js", "");
  // A link inside the data must be neither followed nor copied as a link.
  fs::create_symlink(home.root() / ".kavio" / "tasks.json", home.root() / ".vantor" / "link");

  // The id is unknown and removes nothing, which leaves the copying as the effect under test. Its
  // error line at the end shows that the copying comes before the items.
  auto out = run({{"ids", {"tool-clawx"}}, {"preserve_user_data", true}});
  // Put back before the first assertion, so a failure cannot leave later tests with a frozen
  // clock.
  set_wall_clock({});
  ASSERT_TRUE(out) << out.error();
  const fs::path kept = preserve_root() / "backup-1700000000";
  EXPECT_EQ(slurp(kept / "Kavio-任务记录"), "[1,2]");
  EXPECT_EQ(slurp(kept / "Kavio-作图历史" / "a" / "pic.png"), "png");
  EXPECT_FALSE(fs::exists(kept / "Kavio-作图历史" / "a" / "logs"));
  EXPECT_FALSE(fs::exists(kept / "Kavio-作图历史" / "Cache"));
  // There was no video history to copy, so no empty entry is made for it.
  EXPECT_FALSE(fs::exists(kept / "Kavio-视频历史"));
  EXPECT_EQ(slurp(kept / "OpenClaw-工作数据" / "workspace" / "NOTES.md"), "notes");
  EXPECT_FALSE(fs::exists(kept / "OpenClaw-工作数据" / "node_modules"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(kept / "OpenClaw-工作数据" / "link")));
  EXPECT_EQ(lines, (Lines{"正在保留用户数据：Kavio-任务记录", "正在保留用户数据：Kavio-作图历史",
                          "正在保留用户数据：OpenClaw-工作数据",
                          "✓ 已保留 3 份用户数据（0 MB）：" + kept.string(), "✗ tool-clawx：未知清理项: tool-clawx"}));
}

TEST_F(FootprintRemoval, NothingToKeepLeavesNoFolderAndAFailedCopyRemovesNothing) {
  auto out = run({{"ids", {"tool-hermes"}}, {"preserve_user_data", true}});
  ASSERT_TRUE(out) << out.error();
  // Just the first line is compared; what follows belongs to the tool-hermes item.
  EXPECT_EQ(lines[0], "✓ 未发现需要单独备份的历史数据");
  // is_empty throws on a missing folder, so this shows that the parent was created and holds no
  // backup folder.
  EXPECT_TRUE(fs::is_empty(preserve_root()));

  // Documents is a file: nothing can be kept, so nothing is removed.
  fs::remove_all(home.root() / "Documents");
  home.write_file("Documents", "a file");
  fs::create_directories(home.root() / ".claude" / "skills" / "kavio-aigc");
  lines.clear();
  out = run({{"ids", {"skills-in-tools", "tool-openclaw"}}, {"preserve_user_data", true}});
  ASSERT_FALSE(out);
  // The rest of the message is the system's own wording, so it is not compared.
  EXPECT_TRUE(out.error().starts_with("创建历史数据备份目录失败: ")) << out.error();
  EXPECT_TRUE(lines.empty());
  // The skills item would have deleted this folder, so its presence shows that the failed backup
  // stopped the run before any item.
  EXPECT_TRUE(fs::exists(home.root() / ".claude" / "skills" / "kavio-aigc"));
}

TEST_F(FootprintRemoval, ConnectorsRegisteredThroughTheRealToolsAreRemoved) {
  install_real({"claude"});
  // This npx fails whenever it is run, so the connectors must be added without running it
  // successfully.
  home.write_program("npx", "exit 1");
  ASSERT_TRUE(connector_add_action({{"id", "memory"}}));
  ASSERT_TRUE(connector_add_action({{"id", "playwright"}}));
  // The scan lists display names, not the ids used to add the connectors.
  ASSERT_EQ(scan_footprint().mcp_connectors, (std::vector<std::string>{"长期记忆", "浏览器操控"}));

  auto done = remove_footprint_item("mcp", {});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已移除 2 个 MCP 连接器");
  EXPECT_TRUE(list_installed_mcp_servers(McpTool::claude).empty());
  // Removing again with nothing left is a success with a count of 0, not an error.
  done = remove_footprint_item("mcp", {});
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "已移除 0 个 MCP 连接器");
}

// Prepares a proxy port and a CODEX_HOME inside the test home before the body runs, because
// starting the route launches a child process that must not touch the user's own files or a port
// in use.
class CodexRouteRemoval : public FootprintRemoval {
 protected:
  void SetUp() override {
    port_.emplace("KAVIO_CODEX_PROXY_PORT", std::to_string(testkit::free_port()));
    codex_.emplace("CODEX_HOME", (home.root() / ".codex").string());
  }
  // Runs even when an assertion has ended the body early, and before port_ and codex_ are
  // destroyed, so the child is stopped with the same environment it was started with.
  void TearDown() override { stop_codex_proxy_child(); }
  std::optional<testkit::ScopedEnv> port_, codex_;
};

TEST_F(CodexRouteRemoval, TheRouteSwitchedOnIsFoundAndTakenAway) {
  // The comment line is there for the byte-for-byte check below: parsing and rewriting the TOML
  // could lose it.
  const std::string user = "model = \"gpt-5\"\n# mine\n";
  home.write_file(".codex/config.toml", user);
  auto started = start_codex_route(CodexRoute{"custom", "m", "Up", "http://127.0.0.1:9/v1", "sk-up"});
  ASSERT_TRUE(started) << started.error();
  // Without this check, the scan reporting no route at the end would prove nothing.
  ASSERT_TRUE(scan_footprint().codex_proxy);

  auto done = remove_footprint_item("codex-proxy", {});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已停止 Codex 省钱代理并还原 Codex 直连");
  EXPECT_EQ(slurp(home.root() / ".codex" / "config.toml"), user);
  EXPECT_FALSE(scan_footprint().codex_proxy);
}

TEST_F(CodexRouteRemoval, ARouteThatStaysIsNotReportedGone) {
  // A route block with no backup to go back to: the stop leaves the file alone.
  home.write_file(".codex/config.toml", "model_provider = \"kavio_deepseek\"\n");
  // The answer has to follow from what the configuration holds after the stop, not from the stop
  // having been run.
  auto done = remove_footprint_item("codex-proxy", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Codex 配置里仍有省钱路由：" + (home.root() / ".codex" / "config.toml").string());
  EXPECT_TRUE(scan_footprint().codex_proxy);
}

TEST_F(FootprintRemoval, CapabilityToolsGoThroughHomebrewOrTheDistribution) {
  if (!own_machine_path()) GTEST_SKIP() << "a Pandoc in a fixed tool folder";
  // Pandoc, put where the tool folders are; Homebrew cannot run here, so a
  // stand-in plays it.
  home.write_program("pandoc", "echo pandoc 3");
  // Records its arguments and deletes the launcher, so the test can see both the command sent and
  // its effect.
  home.write_program("brew", "echo \"$*\" >> \"$HOME/brew-calls\"\nrm -f \"$HOME/.local/bin/pandoc\"");
  auto done = remove_footprint_item("kit-pandoc", [this](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Pandoc 已卸载。");
  EXPECT_EQ(lines, (Lines{"正在卸载 Pandoc（走系统包管理器）…", "Pandoc 已卸载 ✓"}));
  EXPECT_EQ(slurp(home.root() / "brew-calls"), "uninstall pandoc\n");

  // A tool that is already absent is a success with a message of its own.
  done = remove_footprint_item("kit-pandoc", {});
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "Pandoc 未安装（无需卸载）。");

  // Homebrew ends without taking it away.
  home.write_program("pandoc", "echo pandoc 3");
  // Exits with 3, prints nothing and leaves pandoc in place. With no output to quote, the message
  // carries the code alone.
  home.write_program("brew", "exit 3");
  done = remove_footprint_item("kit-pandoc", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Pandoc 卸载未完成（退出码 3）。可手动跑：brew uninstall …");

  // No Homebrew: the distribution's command is named, nothing is run.
  fs::remove(home.bin_dir() / "brew");
  // Homebrew may still be found outside the narrowed PATH, and the branch without it could not be
  // reached then.
  if (find_brew()) GTEST_SKIP() << "Homebrew is installed on this machine";
  ToolboxHost host;
  // An ID of debian is what selects the apt-get command expected below.
  host.os_release = [] { return std::string("ID=debian\n"); };
  host.may_run_system_installer = [] { return false; };
  // The call hands back the host it replaces. That one is restored right after the removal, ahead
  // of the assertions that could end the test.
  const ToolboxHost previous = set_toolbox_host(host);
  done = remove_footprint_item("kit-pandoc", {});
  set_toolbox_host(previous);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Pandoc 由系统包管理器安装，请在终端运行：sudo apt-get remove -y pandoc");
  EXPECT_TRUE(fs::exists(home.bin_dir() / "pandoc"));
}

// Homebrew's removal is never cut off: the answer comes once it has exited,
// its own failure is the answer's, and one that outlasts the wait goes on by
// itself and is reported at the next start.
TEST_F(FootprintRemoval, HomebrewsRemovalIsAnsweredAtItsEnd) {
  if (!own_machine_path()) GTEST_SKIP() << "a Pandoc in a fixed tool folder";
  const std::string started = "正在卸载 Pandoc（走系统包管理器）…";
  struct Case {
    std::string name;
    // What the script prints just before it ends; a failed removal has to quote it in its answer.
    std::string last_words;
    int code;
    int cycles;  // the wait's looks; 0 for the default
    std::expected<std::string, std::string> answer;
    Lines lines;
    Lines report;  // at the next start
  };
  // The outlasting case allows one look at a 20 ms poll while the script waits for the test's
  // release, so the wait must run out. The other two keep the default number of looks and are
  // answered by the script's exit.
  const std::vector<Case> cases = {
      {"done", "Uninstalling /home/linuxbrew/.linuxbrew/Cellar/pandoc/3.6", 0, 0, "Pandoc 已卸载。",
       {started, "Pandoc 已卸载 ✓"}, {}},
      {"failed", "Error: Permission denied @ dir_s_rmdir - /home/linuxbrew/.linuxbrew/Cellar/pandoc", 1, 0,
       std::unexpected(std::string("Pandoc 卸载未完成（退出码 1）：Error: Permission denied @ dir_s_rmdir - "
                                   "/home/linuxbrew/.linuxbrew/Cellar/pandoc。可手动跑：brew uninstall …")),
       {started}, {}},
      {"outlasting", "Uninstalling pandoc", 0, 1,
       std::unexpected(std::string("Pandoc 卸载超时，Homebrew 仍在后台运行，结果会在 Kavio 下次启动时告知。")),
       {started}, {"Kavio 上次退出时仍在进行的卸载已结束：Pandoc 已卸载。"}},
  };
  const fs::path records = home.root() / ".kavio" / "toolbox-installs";
  // True while some record has an .out file but no exit code in its .exit file yet, which means
  // that removal is still running.
  auto unfinished = [&] {
    // The error_code forms make a missing folder or a failed step end the loop with false, where
    // the plain ones would throw.
    std::error_code ec;
    for (fs::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".out" && slurp(fs::path(it->path()).replace_extension(".exit")).empty()) {
        return true;
      }
    }
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    // File names carry the case's name, otherwise the release file of one case would let the next
    // script end at once.
    const fs::path pid_file = home.root() / (c.name + ".pid");
    const std::string release = c.name + ".release";
    const fs::path finished = home.root() / (c.name + ".finished");
    home.write_program("pandoc", "echo pandoc 3");
    // Takes the program away at once, then works on until the test lets it end.
    home.write_program("brew", fmt::format("PATH='{}'\necho $$ > '{}'\nrm -f \"$HOME/.local/bin/pandoc\"\n"
                                           "while [ ! -e '{}' ]; do sleep 0.02; done\n"
                                           "echo '{}'\n: > '{}'\nexit {}",
                                           machine_path_, pid_file.string(), (home.root() / release).string(),
                                           c.last_words, finished.string(), c.code));
    ToolboxHost host;
    host.poll = std::chrono::milliseconds(20);
    if (c.cycles) host.cycles = c.cycles;
    // Set before the thread starts, so the removal sees the short poll from its first look.
    const ToolboxHost previous = set_toolbox_host(host);
    // The removal blocks until the script ends, and the script waits for this test, so the two
    // need separate threads. The thread writes lines, which the test reads again after
    // answer.get().
    auto answer = std::async(std::launch::async, [&] {
      return remove_footprint_item("kit-pandoc", [this](const std::string& l) { lines.push_back(l); });
    });
    // The result is kept and asserted after the release. Leaving the test here would hang: the
    // future's destructor waits for the removal, which may be waiting for a script nobody has
    // released.
    const bool began = testkit::wait_until(
        [&] { return !fs::exists(home.bin_dir() / "pandoc") && !slurp(pid_file).empty(); }, std::chrono::minutes(1));
    if (c.cycles) {
      // The wait runs out while Homebrew works on.
      EXPECT_EQ(answer.wait_for(1min), std::future_status::ready) << "the wait never ran out";
    } else {
      // The pandoc program is already gone at this point, so an answer now would mean the removal
      // had watched for the program and not for Homebrew's exit.
      EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << "answered while Homebrew works";
    }
    const bool recorded = unfinished();  // Homebrew still works: its record is there
    home.write_file(release, "");
    auto done = answer.get();
    set_toolbox_host(previous);
    ASSERT_TRUE(began) << "Homebrew never started";
    // In the outlasting case the answer comes first, and the script may still be on its way to
    // writing this file.
    if (!c.cycles) {
      EXPECT_TRUE(fs::exists(finished)) << "answered before Homebrew ended";
    }
    EXPECT_EQ(done, c.answer);
    EXPECT_EQ(lines, c.lines);
    ASSERT_TRUE(recorded) << "no record of the removal while Homebrew works";
    // The outlasting script ends some time after its release; its exit code has to be recorded
    // before the report can tell the outcome.
    ASSERT_TRUE(testkit::wait_until([&] { return !unfinished(); }, std::chrono::minutes(1)));
    // This call plays the next start. Removals that were answered in time have nothing left to
    // report.
    EXPECT_EQ(report_left_toolbox_installs(), c.report);
    EXPECT_TRUE(report_left_toolbox_installs().empty()) << "reported once";
    // The record goes once the notice has gone to the pages, as the command
    // surface sends it after a page's call.
    for (const auto& notice : take_set_aside_notices()) {
      // The callback may be empty, so it is tested before the call.
      if (notice.told) notice.told();
    }
    // The next case relies on this too: a record left here would disturb unfinished().
    EXPECT_TRUE(fs::is_empty(records));
  }
}

TEST_F(FootprintRemoval, ConfigEditsGoBackToTheUsersOwn) {
  const std::string user_settings = "{\n  \"theme\": \"dark\"\n}\n";
  home.write_file(".claude/settings.json", user_settings);
  // The switch itself writes the settings, so the removal meets a real edit and a real backup.
  auto applied = apply_provider_to_tools("zeplon", "sk-test-0123456789", std::nullopt, {"claude"});
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_TRUE(scan_footprint().config_claude);

  auto done = remove_footprint_item("config-claude", {});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已还原到 Kavio 改动前的配置");
  const json settings = json::parse(slurp(home.root() / ".claude" / "settings.json"));
  EXPECT_EQ(settings["theme"], "dark");
  // Passes whether the env object is gone altogether or merely lacks the key.
  EXPECT_FALSE(settings.value("env", json::object()).contains("ANTHROPIC_BASE_URL")) << settings;
  EXPECT_FALSE(scan_footprint().config_claude);
}

TEST_F(FootprintRemoval, RestoredConfigsTakeKaviosBackupsWithThemAndOnlyThose) {
  // A writer killed mid-write left its temporaries; a living one is still at work.
  auto ended = spawn(Command("true"));
  ASSERT_TRUE(ended) << ended.error();
  // The parent process outlives this test, so its id belongs to a running process throughout.
  const std::string dead = std::to_string(ended->pid()), alive = std::to_string(::getppid());
  // Until it is waited for, an ended child still exists as a process entry, and its id could pass
  // for a living one.
  ended->wait();

  // Claude Code switched for real, so its backups are the writer's own.
  home.write_file(".claude/settings.json", "{\n  \"theme\": \"dark\"\n}\n");
  ASSERT_TRUE(apply_provider_to_tools("zeplon", "sk-test-0123456789", std::nullopt, {"claude"}));
  // What goes and what stays turns on the exact name. For settings.json, ".kavio-bak.1600000000"
  // goes, while ".kavio-bak.mine" has no number after the dot and ".kavio-bak-1600000000" has a
  // hyphen in its place. A ".tmp-<pid>-<n>" ending goes if that process has ended and stays if it
  // lives; ".tmp-x" names no process. other.json is not one of the configurations, so its backup
  // stays as well.
  struct Case {
    std::string id;
    std::string folder;
    std::vector<std::string> ours;   // put there besides what the switch made
    std::vector<std::string> users;  // the user's own, and those of a living writer
    // The live configuration files, which must still be there after the restore.
    std::vector<std::string> config;
  } cases[] = {
      {"config-claude", ".claude",
       {"settings.json.kavio-bak.1600000000", "settings.json.kavio-bak.1600000000.tmp-" + dead + "-0",
        "settings.json.tmp-" + dead + "-3", "settings.json.kavio-absent.tmp-" + dead + "-1"},
       {"settings.json.kavio-bak.mine", "settings.json.kavio-bak-1600000000", "settings.json.bak",
        "settings.json.kavio-bak.tmp-" + alive + "-0", "other.json.kavio-bak", "settings.json.tmp-x"},
       {"settings.json"}},
      {"config-codex", ".codex",
       {"config.toml.kavio-bak", "config.toml.kavio-bak.1600000000", "auth.json.kavio-absent",
        "auth.json.kavio-bak.1600000001.tmp-" + dead + "-2"},
       // The route's kept copy may be the last of an earlier file of the user's.
       {"config.toml.orig", "auth.json.kavio-bak.old", "config.toml.kavio-codexproxy-bak.1600000000"},
       {"config.toml"}},
      {"config-hermes", ".hermes",
       {"config.yaml.kavio-bak.1600000000", ".env.cfg.kavio-bak.1600000000", "auth.json.kavio-absent"},
       {".env.bak"},
       {"config.yaml"}},
  };
  home.write_file(".codex/config.toml", "model = \"o3\"\n");
  home.write_file(".hermes/config.yaml", "model: mine\n");
  for (const auto& c : cases) {
    for (const auto& name : c.ours) home.write_file(fs::path(c.folder) / name, "kavio's copy\n");
    for (const auto& name : c.users) home.write_file(fs::path(c.folder) / name, "the user's\n");
    // A folder of a backup's name is not a copy this system writes.
    fs::create_directories(home.root() / c.folder / (c.config[0] + ".kavio-bak.1600000002"));
    lines.clear();

    auto done = remove_footprint_item(c.id, [this](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(done) << c.id << ": " << done.error();
    EXPECT_EQ(*done, "已还原到 Kavio 改动前的配置");
    // Directory order is unspecified, so names are compared as sets. Equality catches both a
    // backup left behind and a user's file wrongly deleted.
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(home.root() / c.folder)) left.insert(entry.path().filename().string());
    std::set<std::string> expected(c.users.begin(), c.users.end());
    expected.insert(c.config.begin(), c.config.end());
    expected.insert(c.config[0] + ".kavio-bak.1600000002");
    EXPECT_EQ(left, expected) << c.id;
    ASSERT_EQ(lines.size(), 1u) << c.id;
    // The number of files is not compared: for Claude Code it includes the backups the switch
    // made, which this test does not count.
    EXPECT_TRUE(lines[0].starts_with("已删除 ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" 个 Kavio 备份文件：" + (home.root() / c.folder).string())) << lines[0];
  }
  EXPECT_EQ(json::parse(slurp(home.root() / ".claude" / "settings.json"))["theme"], "dark");
  // The planted config.toml.kavio-bak holds different text, so this shows that the restore did not
  // copy it over the user's file.
  EXPECT_EQ(slurp(home.root() / ".codex" / "config.toml"), "model = \"o3\"\n");
}

TEST_F(FootprintRemoval, APipToolGoesThroughThePortablePython) {
  if (!own_machine_path("markitdown")) GTEST_SKIP() << "a MarkItDown in a fixed tool folder";
  // The portable Python stand-in: pip records its arguments and takes the launcher away.
  const fs::path bin = kavio_dir() / "runtime" / "python" / "bin";
  // Ignores what it is asked to do apart from noting it, and deletes the launcher so that the tool
  // counts as gone afterwards.
  home.write_file(".kavio/runtime/python/bin/python3",
                  "#!/bin/sh\necho \"$*\" >> \"$HOME/pip-calls\"\nrm -f '" + (bin / "markitdown").string() + "'\n");
  home.write_file(".kavio/runtime/python/bin/markitdown", "#!/bin/sh\n");
  // write_file is given plain content, so the execute permission is added here for python3 to be
  // startable.
  fs::permissions(bin / "python3", fs::perms::owner_all);
  fs::permissions(bin / "markitdown", fs::perms::owner_all);
  auto done = remove_footprint_item("kit-markitdown", {});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "MarkItDown（读文档内核） 已卸载。");
  // pip runs as a module of the portable interpreter, and -y is needed because nobody is there to
  // confirm.
  EXPECT_EQ(slurp(home.root() / "pip-calls"), "-m pip uninstall -y markitdown\n");
}

TEST_F(FootprintRemoval, ThePageCommands) {
  wire_cleanup();
  testkit::FakePage page;
  // Gives the scan something to report as the first item, kavio-home.
  fs::create_directories(kavio_dir());
  PageReply r = page.call("cleanup_scan");
  ASSERT_TRUE(r.ok) << r.value_text;
  // Compares the raw text, so the order of the keys id, group and name is checked too, which
  // parsed JSON would not show.
  EXPECT_TRUE(r.value_text.starts_with(R"([{"id":"kavio-home","group":"core","name":"Kavio 本体与便携运行时",)"))
      << r.value_text;

  r = page.call("cleanup_run", {{"ids", {"tool-ollama", "skills-in-tools"}}});
  ASSERT_TRUE(r.ok) << r.value_text;
  // The page receives the bare will_exit value, not the object that footprint_remove_action
  // returns.
  EXPECT_EQ(r.value(), false);
  ASSERT_TRUE(page.desktop->wait_for_events(2, 60s));
  auto events = page.desktop->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "kavio:cleanup_progress");
  EXPECT_TRUE(events[0].payload().get<std::string>().starts_with("✗ tool-ollama：请用 `brew uninstall ollama`"));
  EXPECT_EQ(events[1].payload(), "✓ 没有需要清理的技能包");

  // The page spells the option preserveUserData, the action preserve_user_data. The empty list is
  // refused on this path as well.
  r = page.call("cleanup_run", {{"ids", json::array()}, {"preserveUserData", true}});
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.value().get<std::string>().find("ids") != std::string::npos) << r.value_text;
}

}  // namespace
}  // namespace kavio
