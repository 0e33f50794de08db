// Snapshots onto a drive that runs out of room, on a small real file system:
// the snapshot is kept and listed as incomplete with what it lacks, a restore
// of it loses no live file, and such snapshots never push out the last
// complete one.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "backup_fixture.hpp"

namespace kavio::backup_test {
namespace {

constexpr std::size_t kFileBytes = 60 * 1024;

class FullDriveTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // 700 KB: about eleven of thirty 60 KB files fit.
    if (::mount("tmpfs", usb().c_str(), "tmpfs", 0, "size=700k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(usb().c_str(), MNT_DETACH);
    BackupTest::TearDown();
  }

  void make_room() {
    ASSERT_EQ(::mount("tmpfs", usb().c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0) << std::strerror(errno);
  }

  // Thirty files of 60 KB under ~/.claude/projects, by relative path.
  std::map<std::string, std::string> write_thirty_files() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 30; ++i) {
      std::string rel = fmt::format("projects/{:02}.jsonl", i);
      files[rel] = random_bytes(kFileBytes, static_cast<unsigned>(i));
      write(claude() / rel, files[rel]);
    }
    return files;
  }

  bool reported(std::string_view start) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDriveTest, ShortOfRoomIsListedIncompleteAndRestoresWithoutLosingALiveFile) {
  const auto at_snapshot = write_thirty_files();
  BackupResult snap = snapshot();
  ASSERT_FALSE(snap.dir.empty());

  // What it holds and what it lacks add up to what the walk found.
  ASSERT_EQ(snap.items.size(), 1u);
  ASSERT_EQ(snap.lacking.size(), 1u);
  const std::uint64_t held = snap.items[0].files;
  const LackingItem lacks = snap.lacking[0];
  EXPECT_EQ(lacks.name, "claude-cli");
  EXPECT_GT(held, 0u);
  EXPECT_GT(lacks.files, 0u);
  EXPECT_EQ(held + lacks.files, 30u);
  EXPECT_EQ(lacks.bytes, lacks.files * kFileBytes);
  EXPECT_NE(lacks.error.find(std::strerror(ENOSPC)), std::string::npos) << lacks.error;
  // Not the user's files' fault: none is called unreadable.
  EXPECT_EQ(snap.skipped_files, 0u);
  EXPECT_FALSE(reported("⚠️ 有 ")) << testing::PrintToString(lines);
  EXPECT_TRUE(reported(fmt::format("⚠️ 「Claude Code CLI」有 {} 个文件未能存入备份位置：", lacks.files)));
  EXPECT_TRUE(reported(fmt::format("⚠️ 快照不完整：有 {} 个文件未能存入备份位置", lacks.files)));
  auto reply = backup_result_json(snap);
  EXPECT_EQ(reply["incomplete"], true);
  EXPECT_EQ(reply["lacking"][0]["files"], lacks.files);

  // The listing tells it from a complete one, with what it lacks.
  auto listed = list_snapshots(usb());
  ASSERT_EQ(listed.size(), 1u);
  auto entry = backup_entries_json(listed)[0];
  EXPECT_EQ(entry["incomplete"], true);
  EXPECT_EQ(entry["items"][0]["files"], held);
  EXPECT_EQ(entry["lacking"][0]["label"], "Claude Code CLI");
  EXPECT_EQ(entry["lacking"][0]["files"], lacks.files);
  EXPECT_EQ(entry["lacking"][0]["bytes"], lacks.bytes);

  // With room again and every file edited since, the restore puts back what
  // the snapshot holds and leaves the files it lacks as they are now.
  make_room();
  std::map<std::string, std::string> live;
  for (const auto& [rel, content] : at_snapshot) {
    live[rel] = "edited " + rel;
    write(claude() / rel, live[rel]);
  }
  auto manifest = parse_manifest_v2(testkit::slurp(snap.dir));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->lacking.size(), 1u);
  const std::set<std::string> lacking_rels(manifest->lacking[0].files.begin(), manifest->lacking[0].files.end());
  lines.clear();
  auto r = restore_snapshot(snap.dir, [this](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kept_live_files, lacks.files);
  EXPECT_EQ(restore_result_json(*r)["kept_live_files"], lacks.files);
  EXPECT_TRUE(reported(fmt::format("「Claude Code CLI」：快照缺少的 {} 个文件保留本机现有的版本", lacks.files)));
  for (const auto& [rel, content] : at_snapshot) {
    EXPECT_EQ(testkit::slurp(claude() / rel), lacking_rels.contains(rel) ? live[rel] : content) << rel;
  }
}

TEST_F(FullDriveTest, IncompleteSnapshotsNeverPushOutTheLastCompleteOne) {
  env.set("KAVIO_KEEP_SNAPSHOTS", "1");
  fs::path settings = write(claude() / "settings.json", "complete");
  BackupResult whole = snapshot();
  ASSERT_TRUE(whole.lacking.empty());
  write_thirty_files();
  BackupResult first_short = snapshot();
  BackupResult second_short = snapshot();
  ASSERT_FALSE(first_short.lacking.empty());
  ASSERT_FALSE(second_short.lacking.empty());

  auto dirs = [&] {
    std::vector<std::string> out;
    for (const auto& e : list_snapshots(usb())) out.push_back(e.dir);
    return out;
  };
  EXPECT_EQ(dirs(), (std::vector<std::string>{second_short.dir, whole.dir}));
  EXPECT_TRUE(fs::exists(blob_path(machine_dir() / "blobs", b3sum(settings))));

  // Once a complete snapshot is taken again, the limit holds as before.
  make_room();
  BackupResult next = snapshot();
  ASSERT_TRUE(next.lacking.empty());
  EXPECT_EQ(dirs(), std::vector<std::string>{next.dir});
}

}  // namespace
}  // namespace kavio::backup_test
