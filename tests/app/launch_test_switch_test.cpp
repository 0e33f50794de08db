// `--launch-test`: the desktop app launcher run by the real executable; the
// desktop's own launcher program is a stand-in (there is no session here).
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {

class LaunchTestSwitch : public testkit::HomeTest {};

TEST_F(LaunchTestSwitch, ReportsTheLaunchOrTheLaunchersError) {
  home.write_program("gtk-launch", "echo \"$1\" >> \"$HOME/gtk-launch.calls\"");
  home.write_file(".local/share/applications/com.openai.Codex.desktop",
                  "[Desktop Entry]\nType=Application\nName=Codex\nExec=codex-desktop\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--launch-test", "codex-app"}, 0, "launched codex-app\n", ""},
      {{"--launch-test", "clawx"}, 1, "", "launch-test 失败: 启动 ClawX 失败: 没有找到应用 ClawX\n"},
      // Without an id the launcher gets the empty text and answers for it.
      {{"--launch-test"}, 1, "", "launch-test 失败: 未知应用 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Command cmd(KAVIO_MINI_BIN, c.args);
    cmd.set_env("PATH", home.bin_dir().string() + ":/usr/bin:/bin")
        .set_env("XDG_DATA_DIRS", (home.root() / "system-share").string())
        .remove_env("XDG_DATA_HOME");
    auto r = run_captured(cmd, std::chrono::seconds(30));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, c.status);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
  }
  EXPECT_EQ(testkit::slurp(home.root() / "gtk-launch.calls"), "com.openai.Codex.desktop\n");
}

}  // namespace
}  // namespace kavio
