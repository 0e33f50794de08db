// The desktop-integration actions, their page commands, and open_log_dir.
#include "shell_fixture.hpp"

#include "actions/actions.hpp"

namespace kavio::testing_shell {
namespace {

class ShellIntegration : public ShellTest {};

TEST_F(ShellIntegration, ContextMenuCanOnlyBeTurnedOff) {
  PageReply off = call("unregister_context_menu");
  ASSERT_TRUE(off.ok) << off.value_text;
  EXPECT_EQ(off.value(), nullptr);
  auto direct = run_action("runtime.context_menu.set", json{{"enabled", false}, {"confirm", true}});
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(*direct, (json{{"enabled", false}}));

  PageReply on = call("register_context_menu");
  EXPECT_FALSE(on.ok);
  EXPECT_NE(on.value().get<std::string>().find("当前平台暂不支持右键菜单集成"), std::string::npos) << on.value_text;

  // The confirmation gate stands in front of the run function.
  auto unconfirmed = run_action("runtime.context_menu.set", json{{"enabled", false}});
  ASSERT_FALSE(unconfirmed);
  EXPECT_NE(unconfirmed.error().find("confirm"), std::string::npos);
}

TEST_F(ShellIntegration, PinToDesktopIsRefusedOnThisPlatform) {
  PageReply r = call("pin_to_desktop");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value().get<std::string>().find("当前平台暂不支持「固定到桌面」"), std::string::npos) << r.value_text;
}

TEST_F(ShellIntegration, OpenLogDirOpensTheLogsFolderMakingItFirst) {
  record_program("xdg-open");
  const fs::path logs = home.root() / ".kavio" / "logs";
  ASSERT_FALSE(fs::exists(logs));
  PageReply r = call("open_log_dir");
  ASSERT_TRUE(r.ok) << r.value_text;
  EXPECT_EQ(r.value(), nullptr);
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(calls("xdg-open"), std::vector<std::string>{logs.string()});

  fs::remove(home.bin_dir() / "xdg-open");
  if (find_in_path("xdg-open", env_raw("PATH").value_or(""))) GTEST_SKIP() << "this machine has xdg-open";
  EXPECT_EQ(call("open_log_dir").value(), "打开文件夹失败：No such file or directory");
  EXPECT_EQ(open_path_external("/x").error(), "打开文件夹失败：No such file or directory");
}

}  // namespace
}  // namespace kavio::testing_shell
