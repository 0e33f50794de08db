// A snapshot taken while a restore runs in another process: it waits for the
// restore and then holds its folders, or, when the restore is still going,
// says which folders it does not hold. It never calls itself complete
// without a tool's folder the restore had moved aside or not yet finished.
#include <signal.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "backup/commands.hpp"
#include "backup_fixture.hpp"
#include "testkit/build_paths.hpp"

namespace kavio::backup_test {
namespace {

// A restore in a real process, stopped at a step of its work until the test
// kills it (or ends).
class HeldRestore {
 public:
  HeldRestore(const fs::path& test_home, const std::string& snapshot, const std::string& step) {
    const fs::path marker = test_home / ("paused-at-" + step);
    std::error_code ec;
    fs::remove(marker, ec);
    Command cmd(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.restore", "--yes", "--input",
                                 nlohmann::json{{"backup_dir", snapshot}}.dump()});
    cmd.set_env("KAVIO_TEST_HOME", test_home.string());
    cmd.set_env("KAVIO_TEST_PAUSE_AT", step);
    cmd.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
    auto child = spawn(cmd);
    if (!child) {
      error_ = child.error();
      return;
    }
    child_.emplace(std::move(*child));
    testkit::wait_until([&] { return fs::exists(marker) || child_->try_wait().has_value(); },
                        std::chrono::seconds(120));
    if (!fs::exists(marker)) error_ = "the restore never reached " + step;
  }
  ~HeldRestore() { kill(); }
  HeldRestore(const HeldRestore&) = delete;
  HeldRestore& operator=(const HeldRestore&) = delete;

  // Empty once it is held there.
  const std::string& error() const { return error_; }
  void kill() {
    if (!child_) return;
    child_->kill(SIGKILL);
    child_->wait();
    child_.reset();
  }

 private:
  std::optional<Child> child_;
  std::string error_;
};

class BesideRestoreTest : public BackupTest {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] { wire_backup(); });
  }

  fs::path openclaw() const { return home.root() / ".openclaw"; }

  // The snapshot restored: OpenClaw's folder alone. Claude Code's is made
  // after it, so the restore leaves it alone.
  BackupResult snapshot_of_openclaw() {
    write(openclaw() / "workspace" / "notes.md", "notes at the snapshot");
    write(openclaw() / "workspace" / "plan.md", "plan at the snapshot");
    BackupResult snap = snapshot();
    write(openclaw() / "workspace" / "notes.md", "notes before the restore");
    write(claude() / "settings.json", "claude settings");
    return snap;
  }

  static std::vector<std::string> names_of(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["name"]);
    return out;
  }
};

// The restore held between moving ~/.openclaw aside and swapping its copy in
// (no folder there), or just after the swap (the restore not over): a backup
// that cannot wait it out takes Claude Code whole and names OpenClaw lacking,
// with why, in its reply, its manifest and the listing.
TEST_F(BesideRestoreTest, ABackupThatCannotWaitNamesTheFoldersARestoreHolds) {
  const BackupResult snap = snapshot_of_openclaw();
  set_snapshot_restore_wait_ms(0);
  for (const char* step : {"restore.aside-0", "restore.swapped-0"}) {
    SCOPED_TRACE(step);
    HeldRestore restore(home.root(), snap.dir, step);
    ASSERT_EQ(restore.error(), "");
    ASSERT_EQ(fs::exists(openclaw()), std::string_view(step) != "restore.aside-0");

    lines.clear();
    const BackupResult during = snapshot();
    const auto reply = backup_result_json(during);
    EXPECT_EQ(reply["incomplete"], true) << reply.dump(2);
    ASSERT_EQ(reply["lacking"].size(), 1u) << reply.dump(2);
    EXPECT_EQ(reply["lacking"][0]["name"], "openclaw");
    EXPECT_EQ(reply["lacking"][0]["label"], "OpenClaw 龙虾工作区");
    EXPECT_EQ(reply["lacking"][0]["error"], "另一个还原正在替换这个文件夹，这份快照没有收入它");
    for (const auto& item : reply["items"]) {
      if (item["name"] == "openclaw") {
        EXPECT_EQ(item["present"], false);
      } else {
        EXPECT_EQ(item["files"], 1) << item;
      }
    }
    auto items = names_of(reply["items"]);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"claude-cli", "openclaw"})) << reply.dump(2);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "⚠️ 快照不完整：「OpenClaw 龙虾工作区」正被另一个还原替换，没有收入这份快照；"
                        "还原这份快照时，本机的这些文件夹保持不变"),
              lines.end())
        << testing::PrintToString(lines);
    // The manifest holds Claude Code and says what it lacks.
    const auto manifest = read_json(during.dir);
    EXPECT_EQ(names_of(manifest["apps"]), std::vector<std::string>{"claude-cli"});
    EXPECT_EQ(names_of(manifest["lacking"]), std::vector<std::string>{"openclaw"});
    EXPECT_EQ(manifest["lacking"][0]["root"], openclaw().string());
    const auto listed = list_snapshots(usb());
    const auto entry = std::find_if(listed.begin(), listed.end(), [&](const BackupEntry& e) { return e.dir == during.dir; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->lacking.size(), 1u);

    // Once the restore is gone, the next backup puts OpenClaw back as it was
    // and holds it.
    restore.kill();
    lines.clear();
    const BackupResult after = snapshot();
    EXPECT_TRUE(after.lacking.empty());
    ASSERT_TRUE(after.interrupted_restore);
    EXPECT_EQ(testkit::slurp(openclaw() / "workspace" / "notes.md"), "notes before the restore");
    EXPECT_EQ(names_of(read_json(after.dir)["apps"]), (std::vector<std::string>{"claude-cli", "openclaw"}));
  }
}

// A backup started while the restore is held waits for it: when the restore
// ends (here killed, so the backup undoes it first), the backup goes on and
// holds OpenClaw whole.
TEST_F(BesideRestoreTest, ABackupWaitsForARestoreUnderWay) {
  const BackupResult snap = snapshot_of_openclaw();
  HeldRestore restore(home.root(), snap.dir, "restore.aside-0");
  ASSERT_EQ(restore.error(), "");
  ASSERT_FALSE(fs::exists(openclaw()));

  std::mutex mutex;
  std::vector<std::string> seen;
  std::optional<std::expected<BackupResult, std::string>> done;
  std::thread backup([&] {
    auto r = create_snapshot(usb().string(), [&](const std::string& line) {
      std::lock_guard lock(mutex);
      seen.push_back(line);
    }, Retention::Run);
    std::lock_guard lock(mutex);
    done.emplace(std::move(r));
  });
  auto saw = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(seen.begin(), seen.end(), line) != seen.end();
  };
  const bool waiting = testkit::wait_until([&] { return saw("另一个还原正在进行，等它完成再备份…"); });
  restore.kill();
  backup.join();
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(done && *done) << (done ? done->error() : "no result");
  const BackupResult& r = **done;
  EXPECT_TRUE(r.lacking.empty());
  EXPECT_FALSE(saw("⚠️ 还原仍在进行，先备份它没有在替换的文件夹"));
  ASSERT_TRUE(r.interrupted_restore);
  EXPECT_EQ(r.interrupted_restore->labels(), std::vector<std::string>{"OpenClaw 龙虾工作区"});
  EXPECT_EQ(testkit::slurp(openclaw() / "workspace" / "notes.md"), "notes before the restore");
  const auto manifest = read_json(r.dir);
  EXPECT_EQ(names_of(manifest["apps"]), (std::vector<std::string>{"claude-cli", "openclaw"}));
  EXPECT_FALSE(manifest.contains("lacking"));
}

}  // namespace
}  // namespace kavio::backup_test
