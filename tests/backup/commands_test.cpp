// The backup page's commands through the real dispatcher behind the fake
// desktop: progress events, the listing and a restore.
#include <mutex>

#include "backup/commands.hpp"
#include "backup_fixture.hpp"
#include "host/fake_page.hpp"

namespace kavio::backup_test {
namespace {

class BackupCommandsTest : public BackupTest {
 protected:
  static void SetUpTestSuite() {
    // GoogleTest may run suite set-up again in the same process, as with --gtest_repeat; the flag
    // outlives each run, so the commands are wired once per process.
    static std::once_flag once;
    std::call_once(once, [] { wire_backup(); });
  }
  testkit::FakePage page;
};

TEST_F(BackupCommandsTest, BackupListAndRestoreFromThePage) {
  write(claude() / "settings.json", "from the snapshot");
  auto root = page.call("backup_default_root");
  ASSERT_TRUE(root.ok);
  EXPECT_EQ(root.value(), home.root().string());

  auto backed = page.call("backup_now", {{"destRoot", usb().string()}});
  ASSERT_TRUE(backed.ok) << backed.value_text;
  std::string dir = backed.value()["dir"].get<std::string>();
  EXPECT_EQ(backed.value()["items"][0]["files"], 1);
  std::vector<std::string> payloads;
  // Nothing clears the events between calls, so the exact match below also requires that
  // backup_default_root sent none.
  for (const auto& e : page.desktop->events()) {
    EXPECT_EQ(e.name, "kavio:backup_progress");
    payloads.push_back(e.payload());
  }
  // One file was written and the store was new, so one blob is added and none is reused.
  EXPECT_EQ(payloads, (std::vector<std::string>{"发现 1 个可备份源…", "正在备份「Claude Code CLI」…",
                                                "备份完成（新增 1 个文件块，其余已去重）"}));

  auto listed = page.call("list_backups", {{"root", usb().string()}});
  ASSERT_TRUE(listed.ok) << listed.value_text;
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["dir"], dir);

  // The live file must differ from the snapshot here, or the final content check would pass even
  // if the restore wrote nothing.
  write(claude() / "settings.json", "changed");
  auto restored = page.call("restore_backup", {{"backupDir", dir}});
  ASSERT_TRUE(restored.ok) << restored.value_text;
  EXPECT_EQ(restored.value()["items"][0]["name"], "claude-cli");
  // The restore first snapshots the live state, here "changed", and replies with where that went.
  EXPECT_TRUE(restored.value()["pre_backup_dir"].is_string());
  EXPECT_EQ(testkit::slurp(claude() / "settings.json"), "from the snapshot");
  EXPECT_EQ(page.desktop->events().back().payload(), "还原完成");
}

// A rejected call carries its error text in value(), where a successful one carries its result.
TEST_F(BackupCommandsTest, ErrorsRejectThePagesCall) {
  auto missing = page.call("backup_now", nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value(), "command backup_now missing required key destRoot");
  // The key is present this time, so the refusal comes from checking the folder, which this test
  // never creates.
  auto no_drive = page.call("backup_now", {{"destRoot", (home.root() / "gone").string()}});
  EXPECT_FALSE(no_drive.ok);
  EXPECT_EQ(no_drive.value(), "备份位置不存在或不是文件夹：" + (home.root() / "gone").string());
  auto no_snapshot = page.call("restore_backup", {{"backupDir", ""}});
  EXPECT_FALSE(no_snapshot.ok);
  EXPECT_EQ(no_snapshot.value(), "快照不存在：");
}

}  // namespace
}  // namespace kavio::backup_test
