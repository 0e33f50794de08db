// Snapshots onto a drive that runs out of room, on a small real file system:
// the snapshot is kept and listed as incomplete with what it lacks, a restore
// of it loses no live file, and such snapshots never push out the last
// complete one.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <set>

#include "backup_fixture.hpp"
#include "testkit/build_paths.hpp"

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

// 1,529 small files backed up by the real program onto drives of thirteen
// sizes, each a tmpfs in a mount namespace of its own: the run keeps what it
// stored in a snapshot that says what it lacks wherever the drive can hold
// its manifest, and otherwise fails as a full drive, the user's to put right,
// leaving no blob behind. The user's files stay as they are throughout.
TEST(FullDriveSizes, EverySizeKeepsWhatItStoredOrFailsAsNoRoom) {
  testkit::TempHome home;
  EnvChanges env;
  env.set("HOSTNAME", "test-box");
  env.set("COMPUTERNAME", std::nullopt);
  env.set("NAME", std::nullopt);
  env.set("KAVIO_KEEP_SNAPSHOTS", std::nullopt);
  const fs::path claude = home.root() / ".claude";
  constexpr std::size_t kFiles = 1529;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const fs::path file = claude / "projects" / fmt::format("p{:02}", i % 40) / fmt::format("session-{:04}.jsonl", i);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << random_bytes(200 + (i * 37) % 1500, static_cast<unsigned>(i));
  }
  const auto live = tree_of(claude);

  // Each drive's size, and how much of it other files take already (a full
  // drive: all of it; then room for a page and no more).
  struct Drive {
    const char* size;
    std::size_t filled_kb;
  };
  const Drive drives[] = {{"64k", 64}, {"64k", 60}, {"8k", 0},  {"16k", 0},   {"32k", 0}, {"64k", 0}, {"96k", 0},
                          {"128k", 0}, {"256k", 0}, {"512k", 0}, {"1m", 0}, {"1536k", 0}, {"2m", 0}, {"8m", 0}};
  std::size_t kept = 0, incomplete = 0, complete = 0, failed = 0;
  for (std::size_t at = 0; at < std::size(drives); ++at) {
    const char* size = drives[at].size;
    SCOPED_TRACE(fmt::format("{} with {}k taken", size, drives[at].filled_kb));
    const fs::path drive = home.root() / fmt::format("drive-{}", at);
    const fs::path copy = home.root() / fmt::format("copy-{}", at);
    fs::create_directories(drive);
    fs::create_directories(copy);
    const nlohmann::json input{{"dest_root", drive.string()}};
    // What the drive held when the run ended is copied out before the
    // namespace, and the tmpfs with it, goes.
    auto ran = run_captured(
        Command("unshare", {"-m", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" || exit 99; "
                            "if [ \"$6\" -gt 0 ]; then head -c \"$6\"k /dev/zero >\"$2/other-files\"; fi; "
                            "\"$3\" action run runtime.backup.create --yes --input \"$4\" >\"$5/out\" 2>\"$5/err\"; "
                            "rc=$?; cp -a \"$2/.\" \"$5/drive\"; exit $rc",
                            "sh", size, drive.string(), KAVIO_MINI_BIN, input.dump(), copy.string(),
                            std::to_string(drives[at].filled_kb)}),
        std::chrono::seconds(300));
    ASSERT_TRUE(ran) << ran.error();
    if (ran->exit_code == 99 || ran->exit_code == 1) GTEST_SKIP() << "no mount namespace here: " << ran->err;
    EXPECT_EQ(tree_of(claude), live);
    const fs::path machine = copy / "drive" / "Kavio-Sync" / "test-box";
    std::set<std::string> blobs;
    if (fs::exists(machine / "blobs")) {
      for (const auto& e : fs::recursive_directory_iterator(machine / "blobs")) {
        if (e.is_regular_file()) blobs.insert(e.path().filename().string());
      }
    }
    std::vector<fs::path> manifests;
    if (fs::exists(machine / "snapshots")) {
      for (const auto& e : fs::directory_iterator(machine / "snapshots")) manifests.push_back(e.path());
    }

    if (ran->exit_code != 0) {
      // Failed as a full drive, not as a fault of ours; nothing of it is left.
      ++failed;
      EXPECT_EQ(ran->exit_code, 2);
      const std::string err = testkit::slurp(copy / "err");
      // The error line, the last on standard error.
      std::string last;
      std::istringstream lines(err);
      for (std::string l; std::getline(lines, l);) {
        if (l.starts_with("{")) last = l;
      }
      const auto line = nlohmann::json::parse(last, nullptr, false);
      ASSERT_TRUE(line.is_object()) << err;
      EXPECT_EQ(line["error"]["code"], "no_room") << err;
      EXPECT_EQ(line["error"]["blame"], "user") << err;
      EXPECT_TRUE(blobs.empty()) << blobs.size();
      EXPECT_TRUE(manifests.empty()) << testing::PrintToString(manifests);
      std::cout << fmt::format("[ drives ] {} with {}k taken: failed as full\n", size, drives[at].filled_kb);
      continue;
    }
    // A snapshot: what it holds and what it lacks add up to every file, each
    // blob it names is there, and no blob is there that it does not name.
    ++kept;
    const auto result = nlohmann::json::parse(testkit::slurp(copy / "out"))["result"];
    ASSERT_EQ(manifests.size(), 1u);
    EXPECT_EQ(manifests[0].filename(), fs::path(result["dir"].get<std::string>()).filename());
    auto manifest = parse_manifest_v2(testkit::slurp(manifests[0]));
    ASSERT_TRUE(manifest) << manifest.error();
    std::size_t held = 0, lacking = 0;
    std::set<std::string> named;
    for (const auto& app : manifest->apps) {
      for (const auto& f : app.files) {
        ++held;
        named.insert(f.hash);
        EXPECT_TRUE(blobs.contains(f.hash)) << f.rel;
      }
    }
    std::size_t unlisted = 0;
    for (const auto& l : manifest->lacking) {
      lacking += l.files.size() + l.unlisted;
      unlisted += l.unlisted;
    }
    EXPECT_EQ(held + lacking, kFiles);
    std::cout << fmt::format("[ drives ] {} with {}k taken: kept, {} files held, {} lacking ({} not named)\n", size,
                             drives[at].filled_kb, held, lacking, unlisted);
    EXPECT_EQ(named, blobs);
    EXPECT_EQ(result["incomplete"], lacking > 0);
    (lacking > 0 ? incomplete : complete) += 1;
  }
  // Only the drive with no room left at all fails; every other keeps a
  // snapshot, incomplete until the drive holds it all.
  std::cout << fmt::format("[ drives ] kept {} of {} ({} incomplete, {} complete), {} failed as full\n", kept,
                           std::size(drives), incomplete, complete, failed);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(kept, std::size(drives) - 1);
  EXPECT_GE(complete, 1u);
}

}  // namespace
}  // namespace kavio::backup_test
