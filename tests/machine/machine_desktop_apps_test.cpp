// Desktop apps and their install hints: the ClawX download address from the
// vendor's release information (served by the loopback server through the
// real curl), the UU Remote status from bundles and desktop entries, the
// install hints and the system's folder in the file manager.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/fake_page.hpp"
#include "machine/commands.hpp"
#include "machine/desktop_apps.hpp"
#include "platform/apps.hpp"
#include "platform/desktop_fake.hpp"
#include "platform/environment.hpp"
#include "platform/host_platform.hpp"
#include "testkit/http_server.hpp"
#include "testkit/temp_home.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// Each case runs in a temporary home where the applications folder and the XDG data folders point
// inside that home, so programs installed on the machine do not decide the result. Tests put a
// bundle or a desktop entry in place, then ask the detection functions directly or send a command
// through a FakePage. SetUp saves the environment before changing it, and TearDown puts it back,
// because both the variables and the applications root outlive a single test.
class DesktopApps : public testkit::HomeTest {
 protected:
  void SetUp() override {
    // Runs before the first env_set. A variable that was not set is kept as nullopt, so that
    // TearDown can unset it again instead of leaving it empty.
    for (const char* name : {"PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) saved_[name] = env_raw(name);
    set_applications_root(home.root() / "Applications");
    // Desktop entries only from the test's home.
    env_set("XDG_DATA_HOME", (home.root() / ".local" / "share").string());
    // Points at a folder that no test creates. Leaving the variable unset or empty would not do,
    // since readers of the standard then fall back to the system's data folders.
    env_set("XDG_DATA_DIRS", (home.root() / "no-system-data").string());
    wire_machine();
  }
  void TearDown() override {
    // The root is not a member of this fixture; without the reset, later tests in the same process
    // would go on looking in this test's home.
    set_applications_root(std::nullopt);
    for (const auto& [name, value] : saved_) {
      if (value) env_set(name, *value);
      else env_unset(name);
    }
  }
  void app_bundle(const std::string& name) { fs::create_directories(home.root() / "Applications" / (name + ".app")); }
  // File name and display name are separate because a program can be found by either one.
  void desktop_entry(const std::string& file, const std::string& name) {
    home.write_file(".local/share/applications/" + file,
                    "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(DesktopApps, UuRemoteMissing) {
  testkit::FakePage page;
  auto reply = page.call("uu_remote_status");
  ASSERT_TRUE(reply.ok);
  // Compares the serialized text, which pins the key order and the missing blanks as well as the
  // values.
  EXPECT_EQ(reply.value_text,
            R"({"blockers":["还没装 UU远程，且当前平台不支持一键装 —— 请到官网下载页自行安装"],"can_auto_install":false,)"
            R"("download_page":"https://uuyc.163.com/download/","installed":false,"portable_available":false,"ready":false})");
}

TEST_F(DesktopApps, UuRemoteUnderItsChineseBundleName) {
  app_bundle("网易UU远程");
  auto s = uu_remote_status();
  EXPECT_EQ(s["installed"], true);
  EXPECT_EQ(s["ready"], true);
  EXPECT_EQ(s["blockers"], nlohmann::json::array());
}

TEST_F(DesktopApps, UuRemoteByDesktopEntry) {
  desktop_entry("com.netease.GameViewer.desktop", "UU 远程");
  EXPECT_TRUE(detect_uu_remote());
  // Neither the Name nor the Exec line contains this word, so the match comes from the file name
  // com.netease.GameViewer.desktop, regardless of case.
  EXPECT_TRUE(desktop_app_installed("gameviewer"));
  EXPECT_FALSE(desktop_app_installed("Obsidian"));
  // The same question was answered with no just above; the new entry must turn it to yes, so an
  // earlier answer may not be kept.
  desktop_entry("md.obsidian.desktop", "Obsidian");
  EXPECT_TRUE(desktop_app_installed("Obsidian"));
}

TEST_F(DesktopApps, InstallRequestsAnswerWithHints) {
  testkit::FakePage page;
  struct Case {
    const char* command;
    const char* hint;
  } cases[] = {
      {"install_clawx", "当前平台请到工具卡点「打开下载页」安装 ClawX"},
      {"install_hermes_app", "当前平台请到官网下载 Hermes 桌面版安装包"},
      {"install_uu_remote", "当前平台请点「打开官网下载页」安装 UU远程"},
  };
  for (const auto& c : cases) {
    // Asking twice shows that the first request leaves nothing behind that changes the second
    // answer.
    for (int i = 0; i < 2; ++i) {
      auto reply = page.call(c.command);
      // The hint travels as the error text of a failed reply, not as a result.
      EXPECT_FALSE(reply.ok) << c.command;
      EXPECT_EQ(reply.value(), c.hint) << c.command;
    }
  }
  EXPECT_TRUE(page.desktop->events().empty());  // no progress from install_uu_remote
  auto site = page.call("hermes_download_page");
  ASSERT_TRUE(site.ok);
  EXPECT_EQ(site.value(), std::string(kHermesSite));
}

TEST_F(DesktopApps, ClawxDownloadAddress) {
  testkit::LoopbackServer server;
  home.route_https_to(server);
  // The build is filed under the architecture of the machine running the test, so the matching
  // case holds on whatever processor that is.
  const std::string arch(host_arch_name(running_platform().arch));
  const std::string page_address(kClawxDownloadPage);
  // Windows and macOS builds are present in each answer, so a lookup that strayed to another
  // system would return one of them instead of the download page.
  auto release = [&](nlohmann::json linux_builds) {
    return nlohmann::json{{"version", "0.4.11"},
                          {"downloads",
                           {{"win", {{"x64", "https://cdn.clawx.app/ClawX-0.4.11-win-x64.exe"}}},
                            {"mac", {{"x64", "https://cdn.clawx.app/ClawX-0.4.11-mac-x64.dmg"}}},
                            {"linux", std::move(linux_builds)}}}}
        .dump();
  };
  // An address is passed on only if it is a text, starts with https and is no Windows installer.
  // "ClawX-setup.EXE?x=1" falls back to the page although it is https and under the right key, so
  // upper case and a query must not hide the extension.
  struct Case {
    std::string name;
    testkit::HttpResponse response;
    std::string expected;
  } cases[] = {
      {"build for this machine",
       testkit::HttpResponse::json(release({{arch, "https://cdn.clawx.app/ClawX-0.4.11.AppImage"}})),
       "https://cdn.clawx.app/ClawX-0.4.11.AppImage"},
      {"no build for this system",
       testkit::HttpResponse::json(nlohmann::json{{"downloads", {{"mac", {{"x64", "https://a/b.dmg"}}}}}}.dump()),
       page_address},
      {"not https", testkit::HttpResponse::json(release({{arch, "http://cdn.clawx.app/ClawX.AppImage"}})), page_address},
      {"a Windows installer", testkit::HttpResponse::json(release({{arch, "https://cdn.clawx.app/ClawX-setup.EXE?x=1"}})),
       page_address},
      {"not a text", testkit::HttpResponse::json(release({{arch, 7}})), page_address},
      {"not JSON", testkit::HttpResponse::text("<html>maintenance</html>"), page_address},
      {"server error", testkit::HttpResponse::text("oops", 500), page_address},
  };
  testkit::FakePage page;
  for (auto& c : cases) {
    server.route("GET", std::string(kClawxReleaseInfoUrl), c.response);
    auto reply = page.call("get_clawx_download_url");
    // Falling back is a success for the caller: even the 500 answer and the HTML page give an ok
    // reply.
    ASSERT_TRUE(reply.ok) << c.name;
    EXPECT_EQ(reply.value(), c.expected) << c.name;
  }
  auto requests = server.requests();
  // Has to stop the test here, because back() on an empty list is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers["user-agent"], "Kavio/1.0");
}

TEST_F(DesktopApps, ClawxUnreachableGivesThePage) {
  // curl's failure, whatever it is, is no error for the page.
  EXPECT_EQ(clawx_download_url_from(std::unexpected(std::string("curl 退出码 28：timed out")), "x64"),
            std::string(kClawxDownloadPage));
  EXPECT_FALSE(std::string(kClawxDownloadPage).ends_with(".exe"));
}

TEST_F(DesktopApps, OpenInstallDir) {
  testkit::FakePage page;
  auto reply = page.call("open_install_dir");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), "尚未安装到本地");

  fs::create_directories(home.root() / ".kavio");
  fs::path record = home.root() / "opened.txt";
  home.write_program("xdg-open", "echo \"$1\" > '" + record.string() + "'");
  env_set("PATH", home.bin_dir().string() + ":/usr/bin:/bin");
  reply = page.call("open_install_dir");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_TRUE(reply.value().is_null());
  // The program may still be running when the reply arrives, and the shell creates the file before
  // echo writes to it, so the wait also asks for content.
  ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(record) && !testkit::slurp(record).empty(); }));
  EXPECT_EQ(testkit::slurp(record), (home.root() / ".kavio").string() + "\n");

  // The .kavio folder still exists at this point, so the failure comes from starting the file
  // manager and not from the missing folder checked first.
  env_set("PATH", (home.root() / "empty").string());
  reply = page.call("open_install_dir");
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value().get<std::string>().starts_with("打开目录失败: ")) << reply.value_text;
}

}  // namespace
}  // namespace kavio
