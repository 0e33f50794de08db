// The mini-app page's commands through the real command surface: list, install
// from the file dialog, uninstall with and without data, pin.
#include <gtest/gtest.h>

#include "host/fake_page.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/fixtures.hpp"
#include "miniapp/miniapp.hpp"

namespace kavio {
namespace {

using namespace miniapp_test;

// The install test compares this with the id reported for the app_entries() package, so it has to
// match the id in the fixtures' manifest.
constexpr const char* kCommandsApp = "org.example.app.sizer";

class MiniappCommands : public AppsRootTest {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the base one has to be called by hand.
    AppsRootTest::SetUp();
    wire_miniapp();
  }
  PageReply install_picked(const fs::path& path) {
    // The answer is queued before the call because the command asks for the file while the call is
    // running. The path goes in as a JSON string.
    page.desktop->answer_next_file_dialog(json(path.string()));
    return page.call("install_miniapp_dialog");
  }
  testkit::FakePage page;
};

TEST_F(MiniappCommands, TheDialogOffersPackagesAndACancelChangesNothing) {
  // No dialog answer is queued here, which counts as a cancel: the command succeeds with null
  // instead of failing.
  PageReply reply = page.call("install_miniapp_dialog");
  ASSERT_TRUE(reply.ok) << reply.value_text;
  EXPECT_EQ(reply.value_text, "null");
  auto asked = page.desktop->file_dialog_requests();
  ASSERT_EQ(asked.size(), 1u);
  // The dump is compared as text, so the order of the extensions counts too; the JSON library
  // sorts the object keys, which puts "extensions" before "name".
  EXPECT_EQ(asked[0]["options"]["filters"].dump(), R"([{"extensions":["kvapp","tgz","gz"],"name":"小程序包"}])");
  EXPECT_FALSE(asked[0]["options"]["multiple"].get<bool>());
  EXPECT_FALSE(fs::exists(root()));

  // Unlike a cancel, a failing dialog makes the command fail, with the dialog's text passed on
  // unchanged.
  page.desktop->answer_next_file_dialog(std::unexpected(std::string("dialog broke")));
  reply = page.call("install_miniapp_dialog");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value(), "dialog broke");
}

TEST_F(MiniappCommands, InstallListPinAndUninstallKeepingData) {
  // The name ends in .kvapp but the bytes start with the zip signature, so the refusal has to come
  // from the content.
  write_text(packages() / "zip.kvapp", "PK\x03\x04...");
  PageReply zip = install_picked(packages() / "zip.kvapp");
  EXPECT_FALSE(zip.ok);
  EXPECT_EQ(zip.value(), "这是 zip 包。当前版本只支持 .kvapp（tar.gz），请用 `kavio-app pack` 重新打包");

  // This package is picked again further down, so an install must leave the picked file where it
  // is.
  PageReply installed = install_picked(write_kvapp(packages() / "resize.kvapp", app_entries()));
  ASSERT_TRUE(installed.ok) << installed.value_text;
  EXPECT_EQ(installed.value()["id"], kCommandsApp);
  EXPECT_EQ(installed.value()["version"], "0.1.0");

  PageReply pinned = page.call("set_miniapp_pinned", {{"id", kCommandsApp}, {"on", false}});
  ASSERT_TRUE(pinned.ok) << pinned.value_text;
  EXPECT_EQ(pinned.value_text, "null");
  PageReply listed = page.call("list_miniapps");
  ASSERT_TRUE(listed.ok) << listed.value_text;
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_FALSE(listed.value()[0]["pinned_home"].get<bool>());

  write_text(app_data_dir(kCommandsApp) / "kv.json", "{}");
  PageReply removed = page.call("uninstall_miniapp", {{"id", kCommandsApp}, {"purgeData", false}});
  ASSERT_TRUE(removed.ok) << removed.value_text;
  EXPECT_TRUE(page.call("list_miniapps").value().empty());
  EXPECT_TRUE(fs::exists(app_data_dir(kCommandsApp) / "kv.json"));
  // The registry is read directly as well, so an entry merely left out of the listing would still
  // be noticed.
  EXPECT_TRUE(load_miniapp_registry().apps.empty());

  // A reinstall finds the stored data again.
  ASSERT_TRUE(install_picked(packages() / "resize.kvapp").ok);
  EXPECT_TRUE(fs::exists(app_data_dir(kCommandsApp) / "kv.json"));
  removed = page.call("uninstall_miniapp", {{"id", kCommandsApp}, {"purgeData", true}});
  ASSERT_TRUE(removed.ok) << removed.value_text;
  EXPECT_FALSE(fs::exists(app_data_dir(kCommandsApp)));
}

TEST_F(MiniappCommands, UnknownAppsAndMissingArgumentsAreRefused) {
  PageReply uninstall = page.call("uninstall_miniapp", {{"id", "org.example.none"}, {"purgeData", true}});
  EXPECT_FALSE(uninstall.ok);
  EXPECT_EQ(uninstall.value(), "没装这个小程序: org.example.none");
  // An unknown id is refused before the trash folder is created, even with purgeData set.
  EXPECT_FALSE(fs::exists(root() / ".trash"));

  // An app on disk that no listing adopted yet has no entry to pin.
  write_app(root() / kCommandsApp);
  PageReply pin = page.call("set_miniapp_pinned", {{"id", kCommandsApp}, {"on", true}});
  EXPECT_FALSE(pin.ok);
  EXPECT_EQ(pin.value(), std::string("没装这个小程序: ") + kCommandsApp);

  // This app has no entry either, yet the error names the missing key: arguments are checked
  // before the app is looked up.
  PageReply missing = page.call("set_miniapp_pinned", {{"id", kCommandsApp}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "command set_miniapp_pinned missing required key on");
}

TEST_F(MiniappCommands, UninstallingADeveloperAppMovesItOutOfDev) {
  // Nothing is installed or listed first, so the uninstall has to find the app from its folder
  // under .dev.
  write_app(root() / ".dev" / kCommandsApp);
  PageReply removed = page.call("uninstall_miniapp", {{"id", kCommandsApp}, {"purgeData", false}});
  ASSERT_TRUE(removed.ok) << removed.value_text;
  EXPECT_FALSE(fs::exists(root() / ".dev" / kCommandsApp));
  // The assertion comes first because is_empty throws on a path that does not exist.
  ASSERT_TRUE(fs::exists(root() / ".trash"));
  EXPECT_FALSE(fs::is_empty(root() / ".trash"));
}

}  // namespace
}  // namespace kavio
