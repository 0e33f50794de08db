// Where the page runs, launching desktop apps, opening folders and editors,
// the asset scope for previews, hiding to the tray.
#include "shell_fixture.hpp"

#include <unistd.h>

#include "lib/topic_log.hpp"
#include "platform/desktop_core.hpp"

namespace kavio::testing_shell {
namespace {

using shell_detail::bundle_inside;
using shell_detail::locate_app_bundle_from;
using shell_detail::opened_dir_from_args;

// home.root() serves as the user's home, so paths in replies are checked against it. Programs
// named in record_program() have their arguments recorded, and calls() reads them back, which is
// how these tests see what the shell tried to start.
class ShellEnv : public ShellTest {};

// The command line comes from args(), so a test that needs other arguments needs its own fixture
// class. The first --open-dir has an empty value, which must not hide the second.
class ShellEnvOpenDir : public ShellTest {
  std::vector<std::string> args() const override { return {"kavio-mini", "--open-dir", "", "--open-dir", "/work/p"}; }
};

TEST_F(ShellEnv, GetEnvDescribesTheInstallation) {
  PageReply r = call("get_env");
  ASSERT_TRUE(r.ok) << r.value_text;
  json env = r.value();
  // Compares the whole object, so a field added to or dropped from the reply fails here as well as
  // a changed value.
  EXPECT_EQ(env, (json{{"running_from_local", false},
                       {"install_dir", (home.root() / ".kavio").string()},
                       {"context_menu_registered", false},
                       {"opened_dir", nullptr},
                       {"platform", "macos"},
                       {"home_dir", home.root().string()},
                       {"demo_uninstaller", false}}));
}

TEST_F(ShellEnvOpenDir, GetEnvSkipsAnEmptyOpenDirValue) {
  EXPECT_EQ(call("get_env").value()["opened_dir"], "/work/p");
}

TEST(ShellEnvArgs, OpenedDirWalksTheArguments) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::optional<std::string> dir;
  };
  // The first flag with a non-empty value wins, and an empty value lets the search go on. The next
  // argument is taken as it stands, even when it looks like a flag: --open-dir --open-dir /b gives
  // --open-dir. The scan also covers index 0, and the flag must match in case.
  for (const Case& c : {Case{{"k", "--open-dir", "", "--open-dir", "/a"}, "/a"},
                        Case{{"k", "--open-dir"}, std::nullopt},
                        Case{{"k", "--open-dir", ""}, std::nullopt},
                        Case{{"k", "--open-dir", "/a", "--open-dir", "/b"}, "/a"},
                        Case{{"k", "--open-dir", "--open-dir", "/b"}, "--open-dir"},
                        Case{{"k", "--Open-Dir", "/a"}, std::nullopt},
                        Case{{"--open-dir", "/x"}, "/x"}}) {
    EXPECT_EQ(opened_dir_from_args(c.args), c.dir) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ShellEnv, HomeDirFallsBackToEmptyWhileInstallDirFallsBackToTheCurrentFolder) {
  // Both variables have to go, because either one alone could still supply a home folder.
  env_unset("HOME");
  env_unset("USERPROFILE");
  json env = call("get_env").value();
  EXPECT_EQ(env["home_dir"], "");
  EXPECT_EQ(env["install_dir"], "./.kavio");

  // The two variables now point to different folders, so the result shows that USERPROFILE is
  // preferred to HOME.
  env_set("USERPROFILE", "/profiles/u");
  env_set("HOME", home.root().string());
  env = call("get_env").value();
  EXPECT_EQ(env["home_dir"], "/profiles/u");
  EXPECT_EQ(env["install_dir"], "/profiles/u/.kavio");
}

TEST(ShellEnvBundle, TheNearestAppAncestorIsTheBundle) {
  struct Case {
    std::string exe;
    std::string bundle;  // "" = the error
  };
  // The walk starts at the path itself and goes up to the nearest name that ends in .app, in lower
  // case and with something before the dot. So /x/Outer.app/In.app/Contents/MacOS/k gives In.app,
  // not Outer.app. With no match the program's own folder is the answer, as for
  // /opt/kavio/kavio-mini. A bare file name has no parent folder and is the error case.
  for (const Case& c : {Case{"/Applications/Kavio.app/Contents/MacOS/kavio-mini", "/Applications/Kavio.app"},
                        Case{"/u/.kavio/Kavio.app/Contents/MacOS/kavio-mini", "/u/.kavio/Kavio.app"},
                        Case{"/x/Outer.app/In.app/Contents/MacOS/k", "/x/Outer.app/In.app"},
                        Case{"/x/Kavio.APP/Contents/MacOS/k", "/x/Kavio.APP/Contents/MacOS"},
                        Case{"/x/.app/bin/k", "/x/.app/bin"},
                        Case{"/opt/kavio/kavio-mini", "/opt/kavio"},
                        Case{"/tools/run.app", "/tools/run.app"},
                        Case{"kavio-mini", ""}}) {
    auto bundle = locate_app_bundle_from(c.exe);
    if (c.bundle.empty()) {
      ASSERT_FALSE(bundle) << c.exe;
      EXPECT_EQ(bundle.error(), "当前程序无父目录");
    } else {
      ASSERT_TRUE(bundle) << c.exe;
      EXPECT_EQ(bundle->string(), c.bundle);
    }
  }
}

TEST_F(ShellEnv, RunningFromLocalComparesResolvedPathsByComponent) {
  const fs::path kavio = home.root() / ".kavio";
  fs::create_directories(kavio / "Kavio.app");
  fs::create_directories(home.root() / ".kavio-old" / "Kavio.app");
  fs::create_directories(home.root() / "Applications" / "Kavio.app");
  fs::create_directory_symlink(kavio, home.root() / "link");

  // Both paths are resolved before they are compared, so links and .. steps do not matter:
  // Applications/../.kavio/Kavio.app counts as .kavio/Kavio.app. The comparison then goes by whole
  // path components, since a plain text prefix would also accept .kavio-old.
  EXPECT_TRUE(bundle_inside(kavio / "Kavio.app", kavio));
  EXPECT_TRUE(bundle_inside(home.root() / "link" / "Kavio.app", kavio)) << "resolved through the link";
  EXPECT_TRUE(bundle_inside(home.root() / "Applications" / ".." / ".kavio" / "Kavio.app", kavio));
  EXPECT_FALSE(bundle_inside(home.root() / ".kavio-old" / "Kavio.app", kavio)) << "a sibling that shares a prefix";
  EXPECT_FALSE(bundle_inside(home.root() / "Applications" / "Kavio.app", kavio));
  EXPECT_FALSE(bundle_inside(kavio / "Kavio.app", home.root() / "missing" / ".kavio"));
  // By its text alone this path lies inside the folder. It does not exist, though, and a missing
  // path on either side answers false.
  EXPECT_FALSE(bundle_inside(kavio / "Gone.app", kavio));
}

TEST_F(ShellEnv, LaunchAppStartsDesktopEntriesAndLogsEveryAttempt) {
  record_program("gtk-launch");
  // The two desktop entries lie in different data folders, so starting both shows that the search
  // covers each of them.
  home.write_file(".local/share/applications/com.openai.Codex.desktop",
                  "[Desktop Entry]\nType=Application\nName=Codex\nExec=codex-desktop\n");
  home.write_file("system-share/applications/hermes.desktop",
                  "[Desktop Entry]\nType=Application\nName=Hermes Agent\nExec=hermes-app\n");
  std::vector<std::pair<std::string, std::string>> used;
  set_tool_use_recorder([&](const std::string& tool, const std::string& how) { used.emplace_back(tool, how); });

  struct Case {
    std::string id;
    std::string error;  // "" = started
  };
  // Two ids start and five are refused, each refusal with its own reason. Ids match exactly, so a
  // capital letter makes one unknown, and an empty id leaves the message ending in a space.
  const std::vector<Case> cases = {
      {"codex-app", ""},
      {"hermes-app", ""},
      {"clawx", "启动 ClawX 失败: 没有找到应用 ClawX"},
      {"omnidesk", "Omnidesk 电脑管家目前仅支持 Windows"},
      {"openclaw-webui", "请在「我的 AI」点 OpenClaw 网页版打开"},
      {"Clawx", "未知应用 Clawx"},
      {"", "未知应用 "},
  };
  // Built up in the same loop as the calls, so it also fixes the order of the log lines.
  std::string expected_log;
  for (const Case& c : cases) {
    PageReply r = call("launch_app", {{"app", c.id}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.id << ": " << r.value_text;
      expected_log += "启动 " + c.id + " ✓\n";
    } else {
      EXPECT_FALSE(r.ok) << c.id;
      EXPECT_EQ(r.value(), c.error);
      expected_log += "启动 " + c.id + " ✗ " + c.error + "\n";
    }
  }
  // The recorder holds a reference to the local vector used. It is removed before the test ends,
  // or a later launch would write to a vector that no longer exists.
  set_tool_use_recorder({});
  // Sorted, so the check does not depend on which started program recorded its call first.
  EXPECT_EQ(sorted(calls("gtk-launch", 2)), (std::vector<std::string>{"com.openai.Codex.desktop", "hermes.desktop"}));
  // Only successful starts count as tool use. The refusals appear in the log alone.
  EXPECT_EQ(used, (std::vector<std::pair<std::string, std::string>>{{"codex-app", "gui"}, {"hermes-app", "gui"}}));

  // Each line carries its time stamp in front; the texts follow in order.
  std::string log = topic_log_text("launch"), texts;
  std::istringstream lines(log);
  // Cuts each line after the first "] ", where the time stamp ends. The + 2 skips the bracket and
  // the space.
  for (std::string line; std::getline(lines, line);) texts += line.substr(line.find("] ") + 2) + "\n";
  EXPECT_EQ(texts, expected_log);
}

TEST_F(ShellEnv, OpenDirExternalPicksTheHelperByApp) {
  record_program("xdg-open");
  record_program("code");
  record_program("x-terminal-emulator");
  // The space in the folder name checks that paths stay in one piece, both as program arguments
  // and inside the terminal script.
  const fs::path folder = home.root() / "proj dir";
  const fs::path file = home.write_file("proj dir/notes.txt", "n");

  auto ok = [&](const std::string& path, const std::string& app) {
    PageReply r = call("open_dir_external", {{"path", path}, {"app", app}});
    EXPECT_TRUE(r.ok) << app << " " << path << ": " << r.value_text;
  };
  // The spaces and the newline around the path are trimmed before use. Otherwise the file would
  // not be found.
  ok("  " + file.string() + "\n", "explorer");  // a file: shown in its folder
  ok(folder.string(), "explorer");              // a folder: opened
  ok(file.string(), "reveal");
  ok(file.string(), "vscode");  // the editor gets the file itself
  // All three calls receive the folder: the two made with a file open its parent, and the one made
  // with the folder opens it directly. The editor call does not show up here.
  EXPECT_EQ(calls("xdg-open", 3),
            (std::vector<std::string>{folder.string(), folder.string(), folder.string()}));
  EXPECT_EQ(calls("code"), (std::vector<std::string>{file.string()}));

  // The terminal starts in the file's folder through a one-off script.
  ok(file.string(), "terminal");
  auto term = calls("x-terminal-emulator");
  ASSERT_EQ(term.size(), 1u);
  // The recorder joins arguments with a bar, so the text is -e, a bar and the script path.
  // substr(3) below drops those three characters to leave the path.
  ASSERT_TRUE(term[0].starts_with("-e|")) << term[0];
  const std::string script = testkit::slurp(term[0].substr(3));
  EXPECT_NE(script.find("cd '" + folder.string() + "'"), std::string::npos) << script;
  EXPECT_NE(script.find("exec '/bin/sh' -il"), std::string::npos) << script;
  // The process id in the name keeps scripts from two running copies of the program apart.
  EXPECT_TRUE(fs::path(term[0].substr(3)).filename().string().starts_with("kavio_term_" + std::to_string(::getpid()) + "_"));

  struct Refusal {
    std::string path, app, error;
  };
  // A path of nothing but white space counts as no choice. An app that is known but not installed
  // gets a different message from one that is not supported, and app names match exactly, so
  // Explorer is refused although explorer works.
  for (const Refusal& c : {Refusal{" \t\n", "explorer", "还没选文件/文件夹"},
                           Refusal{file.string(), "cursor", "没找到 cursor，请确认已安装并加入 PATH"},
                           Refusal{file.string(), "gitbash", "Git Bash 仅 Windows 可用"},
                           Refusal{file.string(), "open", "不支持的打开方式：open"},
                           Refusal{file.string(), "Explorer", "不支持的打开方式：Explorer"}}) {
    PageReply r = call("open_dir_external", {{"path", c.path}, {"app", c.app}});
    EXPECT_FALSE(r.ok) << c.app;
    EXPECT_EQ(r.value(), c.error);
  }

  // Without the helpers nothing can start: each case says which step failed.
  env_set("PATH", home.root().string() + "/nowhere");
  struct Failure {
    std::string path, app, error;
  };
  // The message names the step that was tried. With explorer, a file goes through the reveal step
  // and a folder through the open step, while reveal reports the reveal step even for a folder.
  for (const Failure& c : {Failure{file.string(), "explorer", "在 Finder 中显示失败：No such file or directory"},
                           Failure{folder.string(), "explorer", "打开 Finder 失败：No such file or directory"},
                           Failure{folder.string(), "reveal", "在 Finder 中显示失败：No such file or directory"}}) {
    EXPECT_EQ(call("open_dir_external", {{"path", c.path}, {"app", c.app}}).value(), c.error);
  }
  // Only the start of the message is compared, which leaves the cause after the colon free to
  // vary.
  EXPECT_TRUE(call("open_dir_external", {{"path", folder.string()}, {"app", "terminal"}})
                  .value()
                  .get<std::string>()
                  .starts_with("启动独立终端失败: "));
}

// The terminal's start script puts the tool folders in front of PATH with the
// portable Node.js folder first, where npm put claude and codex.
TEST_F(ShellEnv, TheTerminalFindsThePortableNodeFirst) {
  record_program("x-terminal-emulator");
  const fs::path portable = home.root() / ".kavio/runtime/node/bin";
  // Written before the command is sent, because the script is produced while the command runs.
  home.write_file(".kavio/runtime/node/bin/node", "#!/bin/sh\n");
  ASSERT_TRUE(call("open_dir_external", {{"path", home.root().string()}, {"app", "terminal"}}).ok);
  auto term = calls("x-terminal-emulator");
  ASSERT_EQ(term.size(), 1u);
  const std::string script = testkit::slurp(term[0].substr(3));
  // The newline in front ties the match to the start of a line. The colon after the folder shows
  // that other entries follow it, so the portable folder comes first.
  EXPECT_NE(script.find("\nexport PATH='" + portable.string() + ":"), std::string::npos) << script;
}

TEST_F(ShellEnv, RevealAsksTheFileManagerOnTheSessionBusFirst) {
  record_program("dbus-send");
  record_program("xdg-open");
  // Gives the shell a session bus address to work with. Nothing has to exist at that path, because
  // dbus-send is only recorded here.
  env_set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  // dbus-send separates array items with commas, so a raw comma in the name would split the
  // address in two. The expected text has it as %2C, and the space as %20.
  const fs::path file = home.write_file("a b,c.txt", "x");
  ASSERT_TRUE(call("open_dir_external", {{"path", file.string()}, {"app", "reveal"}}).ok);
  auto bus = calls("dbus-send");
  ASSERT_EQ(bus.size(), 1u);
  EXPECT_NE(bus[0].find("|org.freedesktop.FileManager1.ShowItems|array:string:file://" + home.root().string() +
                        "/a%20b%2Cc.txt|string:"),
            std::string::npos)
      << bus[0];

  // No file manager answering: the folder opens instead.
  record_program("dbus-send", 1);
  // dbus-send now ends with status 1, which stands for a bus call that failed. This goes through a
  // different command from the first reveal, so it shows that both commands can show a file in its
  // folder.
  ASSERT_TRUE(call("reveal_produced_file", {{"path", file.string()}}).ok);
  // Exactly one call, from the fallback. The first reveal succeeded on the bus and so did not open
  // the folder as well.
  EXPECT_EQ(calls("xdg-open"), (std::vector<std::string>{home.root().string()}));
}

TEST_F(ShellEnv, AllowFsPreviewWidensTheScopeForTheFolderAsGivenAndResolved) {
  fs::create_directories(home.root() / "real" / "pics");
  fs::create_directory_symlink(home.root() / "real", home.root() / "alias");

  EXPECT_EQ(call("allow_fs_preview", {{"path", " \n "}}).value(), "空路径");
  // The path goes in with spaces around it and a slash at the end. The checks below still match
  // files under it, so neither ends up in the pattern.
  ASSERT_TRUE(call("allow_fs_preview", {{"path", fmt::format(" {}/ ", (home.root() / "alias").string())}}).ok);
  ASSERT_TRUE(call("allow_fs_preview", {{"path", "/not/there/yet"}}).ok) << "existence is not checked";

  // Taken after the calls above, since it is a local copy and would not show folders allowed
  // later.
  auto scope = desktop->asset_scope();
  auto allowed = [&](const std::string& path) {
    for (const auto& pattern : scope) {
      if (asset_scope_matches(pattern, path)) return true;
    }
    return false;
  };
  EXPECT_TRUE(allowed((home.root() / "alias" / "pics" / "a.png").string()));
  EXPECT_TRUE(allowed((home.root() / "real" / "pics" / "a.png").string())) << "the resolved form";
  EXPECT_TRUE(allowed("/not/there/yet/deep/x.png"));
  // The scope ends at the folder's own name. real-other and yet-2 merely begin with the same
  // letters as allowed folders and stay outside.
  EXPECT_FALSE(allowed((home.root() / "real-other" / "a.png").string()));
  EXPECT_FALSE(allowed("/not/there/yet-2/x.png"));
}

TEST_F(ShellEnv, HideToTrayAnswersNullWhateverTheWindowsState) {
  // Shown first, so that the later check for an invisible window proves the command hid it. The
  // three calls meet a visible window, one already hidden and one that was asked to close, and
  // each answers null, so the page need not track the state.
  ASSERT_TRUE(desktop->show_window("main"));
  EXPECT_EQ(call("hide_to_tray").value(), nullptr);
  EXPECT_FALSE(desktop->window("main")->visible);
  EXPECT_EQ(call("hide_to_tray").value(), nullptr);
  ASSERT_TRUE(desktop->request_close("main"));
  PageReply r = call("hide_to_tray");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value(), nullptr);
}

}  // namespace
}  // namespace kavio::testing_shell
