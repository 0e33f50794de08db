// The desktop helpers behind the shell's commands: desktop entries, file
// addresses, terminal emulators, the TCP probe.
#include "shell_fixture.hpp"

#include "platform/opener.hpp"
#include "platform/tcp_probe.hpp"

namespace kavio::testing_shell {
namespace {

class ShellPlatform : public ShellTest {};

TEST(ShellPlatformUri, FileAddressesEncodeEverythingButPathCharacters) {
  EXPECT_EQ(file_uri("/home/u/a b,c#?%/报告.txt"),
            "file:///home/u/a%20b%2Cc%23%3F%25/%E6%8A%A5%E5%91%8A.txt");
  EXPECT_EQ(file_uri("/a-b_c.d~e"), "file:///a-b_c.d~e");
}

TEST_F(ShellPlatform, DesktopEntriesAreFoundByFileNameBeforeDisplayName) {
  home.write_file(".local/share/applications/zz-other.desktop",
                  "[Desktop Entry]\nType=Application\nName=Codex\n");
  home.write_file(".local/share/applications/sub/com.openai.codex.desktop",
                  "[Desktop Entry]\nType=Application\nName=OpenAI Codex\n");
  home.write_file(".local/share/applications/ClawX.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
  home.write_file("system-share/applications/clawx.desktop", "[Desktop Entry]\nType=Application\nName=ClawX\n");
  home.write_file("system-share/applications/hermes-link.desktop", "[Desktop Entry]\nType=Link\nName=Hermes\n");
  home.write_file("system-share/applications/h.desktop",
                  "[Desktop Entry]\nType=Application\nName=Hermes\n[Desktop Action new]\nName=Other\n");

  EXPECT_EQ(find_desktop_entry("Codex"), home.root() / ".local/share/applications/sub/com.openai.codex.desktop");
  EXPECT_EQ(find_desktop_entry("ClawX"), home.root() / "system-share/applications/clawx.desktop") << "hidden skipped";
  EXPECT_EQ(find_desktop_entry("hermes"), home.root() / "system-share/applications/h.desktop") << "links skipped";
  EXPECT_EQ(find_desktop_entry("Other"), std::nullopt) << "only the main group names the entry";
  EXPECT_EQ(find_desktop_entry("ravo-switch"), std::nullopt);

  record_program("gtk-launch");
  ASSERT_TRUE(launch_application("codex"));
  EXPECT_EQ(calls("gtk-launch"), std::vector<std::string>{"sub-com.openai.codex.desktop"});

  fs::remove(home.bin_dir() / "gtk-launch");
  record_program("gio");
  env_set("PATH", home.bin_dir().string());
  ASSERT_TRUE(launch_application("ClawX"));
  EXPECT_EQ(calls("gio"), std::vector<std::string>{"launch|" + (home.root() / "system-share/applications/clawx.desktop").string()});
}

TEST_F(ShellPlatform, TerminalsAreTriedInOrderWithTheirOwnRunFlag) {
  const fs::path script = home.write_file("s.command", "#!/bin/sh\n");
  env_set("PATH", home.bin_dir().string());
  auto none = open_terminal_running(script);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("没有找到终端程序"), std::string::npos);

  record_program("xterm");
  record_program("gnome-terminal");
  ASSERT_TRUE(open_terminal_running(script));
  EXPECT_EQ(calls("gnome-terminal"), std::vector<std::string>{"--|" + script.string()});
  EXPECT_TRUE(calls("xterm", 0).empty());
}

TEST(ShellPlatformProbe, ARefusedOrUnknownAddressIsNotAlive) {
  EXPECT_FALSE(tcp_connects("127.0.0.1", 0, std::chrono::milliseconds(300)));
  EXPECT_FALSE(tcp_connects("localhost", 80, std::chrono::milliseconds(300))) << "numeric addresses only";
}

}  // namespace
}  // namespace kavio::testing_shell
