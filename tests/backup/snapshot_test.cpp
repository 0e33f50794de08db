// Taking snapshots, the retention pass and the listing.
#include <sstream>
#include <thread>

#include "backup_fixture.hpp"
#include "platform/file_lock.hpp"
#include "testkit/build_paths.hpp"

namespace kavio::backup_test {
namespace {

using namespace std::chrono_literals;
using SnapshotCreationTest = BackupTest;

// Collects the bare file names at any depth under blobs and drops the prefix folder. Leftover
// temporaries and stray files therefore show up next to real blobs, so comparing the set also
// proves that nothing else is stored.
std::set<std::string> blob_names(const fs::path& machine) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(machine / "blobs")) {
    if (e.is_regular_file()) out.insert(e.path().filename().string());
  }
  return out;
}

// Returns every direct entry of the snapshots folder, whatever its name, so a temporary counts
// too. Sorting is needed because directory iteration has no defined order.
std::vector<std::string> snapshot_files(const fs::path& machine) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(machine / "snapshots")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SnapshotCreationTest, StoresEveryFileUnderItsB3sumNameAndDeduplicates) {
  fs::path chat = write(claude() / "projects" / "数据 ü" / "会话.jsonl", random_bytes(200000, 3));
  write(claude() / "empty.txt", "");
  // Same bytes as the chat under a second name: it counts as a file and in the totals but must not
  // add a blob.
  write(claude() / "copy.jsonl", testkit::slurp(chat));
  write(claude() / "cache" / "skip.bin", "excluded");
  write(codex() / "cache" / "only.bin", "excluded");  // a source with only excluded content

  BackupResult first = snapshot();
  EXPECT_EQ(first.machine, "test-box");
  EXPECT_EQ(first.dir, (machine_dir() / "snapshots" / fmt::format("{}.json", first.created_at)).string());
  ASSERT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.items[0].name, "claude-cli");
  EXPECT_EQ(first.items[0].files, 3u);
  // 200000 for the chat, 0 for the empty file and 200000 for the copy: sizes are summed per file,
  // before deduplication.
  EXPECT_EQ(first.items[0].bytes, 400000u);
  EXPECT_EQ(first.items[1].name, "codex");
  // The result still lists a source without usable files, marked as not present, while the
  // manifest below leaves it out altogether.
  EXPECT_FALSE(first.items[1].present);
  EXPECT_EQ(first.total_bytes, 400000u);
  EXPECT_EQ(first.skipped_files, 0u);

  auto manifest = parse_manifest_v2(testkit::slurp(first.dir));
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->apps.size(), 1u);  // codex contributed nothing
  EXPECT_EQ(manifest->app_version, "0.9.90");
  for (const auto& f : manifest->apps[0].files) {
    // Hashes the source file again with the separate b3sum helper, so a wrong hash in the manifest
    // cannot confirm itself.
    EXPECT_EQ(f.hash, b3sum(claude() / f.rel)) << f.rel;
    EXPECT_EQ(f.mtime, mtime_ms(claude() / f.rel));
  }
  // Three files give two blobs: the chat and its copy share one, and the empty file gets one of
  // its own.
  EXPECT_EQ(blob_names(machine_dir()), (std::set<std::string>{b3sum(chat), b3sum(claude() / "empty.txt")}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "备份完成（新增 2 个文件块，其余已去重）"), lines.end());

  lines.clear();
  BackupResult second = snapshot();
  // The file name comes from created_at, so two runs in quick succession must still end up with
  // different names, or the second would replace the first.
  EXPECT_NE(second.dir, first.dir);
  // Even with nothing new to store, a run writes its own manifest: the snapshots grow to two while
  // the blobs stay at two.
  EXPECT_EQ(lines.at(lines.size() - 1), "备份完成（新增 0 个文件块，其余已去重）");
  EXPECT_EQ(snapshot_files(machine_dir()).size(), 2u);
  EXPECT_EQ(blob_names(machine_dir()).size(), 2u);
}

TEST_F(SnapshotCreationTest, RootMustBeAFolder) {
  for (std::string root : {std::string(), (home.root() / "missing").string()}) {
    auto r = create_snapshot(root, {}, Retention::Run);
    ASSERT_FALSE(r);
    // The root is repeated unchanged at the end of the message.
    EXPECT_EQ(r.error(), "备份位置不存在或不是文件夹：" + root);
  }
}

TEST_F(SnapshotCreationTest, RetentionLimitFromTheEnvironment) {
  // Only a whole positive number, with an optional plus sign, is accepted. Anything else falls
  // back to 20, and there is no partial reading: "3x" gives 20, not 3.
  const std::pair<std::optional<std::string>, std::size_t> cases[] = {
      {std::nullopt, 20}, {"1", 1}, {"+7", 7}, {"0", 20}, {"", 20}, {" 3", 20}, {"-2", 20}, {"3x", 20}};
  for (const auto& [value, limit] : cases) {
    env.set("KAVIO_KEEP_SNAPSHOTS", value);
    EXPECT_EQ(snapshot_retention_limit(), limit) << value.value_or("(unset)");
  }
}

TEST_F(SnapshotCreationTest, RetentionDeletesOldSnapshotsAndTheirBlobs) {
  write(claude() / "a.txt", "version one");
  snapshot();
  std::string old_hash = b3sum(claude() / "a.txt");
  // One byte longer than the first text (12 against 11), so the size alone already tells the two
  // versions apart.
  write(claude() / "a.txt", "version two!");
  write(machine_dir() / "snapshots" / "notes.json", "{}");  // key 0: the oldest
  // Shaped like an interrupted blob write: a hash, a number and .tmp. Retention must clear it
  // although no manifest could ever name it.
  std::string leftover = blake3_hex("half") + ".123.tmp";
  write(machine_dir() / "blobs" / "ab" / leftover, "half");
  write(machine_dir() / "blobs" / "loose-file", "not in a prefix folder");

  // Set only now, so the first snapshot was taken under the earlier limit and this next run has
  // something to delete.
  env.set("KAVIO_KEEP_SNAPSHOTS", "1");
  BackupResult kept = snapshot();
  EXPECT_EQ(snapshot_files(machine_dir()), std::vector<std::string>{fs::path(kept.dir).filename().string()});
  // The old version's blob and the temporary are gone. The loose file survives because the sweep
  // leaves alone what lies directly in blobs, outside a prefix folder.
  EXPECT_EQ(blob_names(machine_dir()), (std::set<std::string>{b3sum(claude() / "a.txt"), "loose-file"}));
  EXPECT_FALSE(fs::exists(blob_path(machine_dir() / "blobs", old_hash)));
  EXPECT_TRUE(fs::is_directory(machine_dir() / "blobs" / "ab"));  // prefix folders stay
}

TEST_F(SnapshotCreationTest, BlobsOnlyAnOlderKeptSnapshotNamesSurvive) {
  write(claude() / "a.txt", "version one");
  snapshot();
  std::string old_hash = b3sum(claude() / "a.txt");
  write(claude() / "a.txt", "version two!");
  snapshot();  // the newest manifest no longer names the first version
  EXPECT_TRUE(fs::exists(blob_path(machine_dir() / "blobs", old_hash)));
  std::string orphan = blake3_hex("orphan");
  // Stored at the exact path a real blob would have, so the missing reference is the only reason
  // to delete it.
  write(blob_path(machine_dir() / "blobs", orphan), "orphan");
  snapshot();  // unchanged content: the orphan still goes, the older version stays
  EXPECT_FALSE(fs::exists(blob_path(machine_dir() / "blobs", orphan)));
  EXPECT_TRUE(fs::exists(blob_path(machine_dir() / "blobs", old_hash)));
}

TEST_F(SnapshotCreationTest, UnreadableKeptManifestStopsBlobCollection) {
  write(claude() / "a.txt", "content");
  snapshot();
  std::string orphan = blake3_hex("orphan");
  write(blob_path(machine_dir() / "blobs", orphan), "orphan");
  // No manifest names temporaries, so this one must go even while the collection of blobs is
  // halted.
  write(machine_dir() / "blobs" / "00" / "x.1.tmp", "");
  // A kept snapshot cut short (a copy that failed, a drive pulled out).
  write(machine_dir() / "snapshots" / "1600000000000.json", "{\n  \"format\": 2,\n  \"machine\": \"te");

  // A returned value is the warning that blob collection was held back; an empty one means the
  // pass had nothing to report.
  auto warning = prune_snapshots(machine_dir());
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->find("1600000000000.json"), std::string::npos) << *warning;
  EXPECT_TRUE(fs::exists(blob_path(machine_dir() / "blobs", orphan)));  // it may be that snapshot's
  EXPECT_FALSE(fs::exists(machine_dir() / "blobs" / "00" / "x.1.tmp"));

  lines.clear();
  snapshot();
  // The warning must be the last line of the run, after the completion message, and the run itself
  // still succeeds.
  EXPECT_EQ(lines.back(), *warning);  // the run reports it
  fs::remove(machine_dir() / "snapshots" / "1600000000000.json");
  // With the damaged manifest gone, every reference is known again, so the same orphan can now be
  // deleted.
  EXPECT_FALSE(prune_snapshots(machine_dir()));
  EXPECT_FALSE(fs::exists(blob_path(machine_dir() / "blobs", orphan)));
}

TEST_F(SnapshotCreationTest, LeftoverManifestWriteIsNoSnapshot) {
  write(claude() / "a.txt", "content");
  BackupResult done = snapshot();
  std::string orphan = blake3_hex("orphan");
  write(blob_path(machine_dir() / "blobs", orphan), "orphan");
  // What a run killed while writing its manifest leaves behind.
  write(machine_dir() / "snapshots" / "1800000000000.json.tmp-99999-1", "{\n  \"format\": 2,\n  \"mach");
  env.set("KAVIO_KEEP_SNAPSHOTS", "1");
  // The text is cut short as in the previous test, but under a temporary's name it is not read as
  // a manifest: no warning, and the orphan is collected.
  EXPECT_FALSE(prune_snapshots(machine_dir()));
  EXPECT_TRUE(fs::exists(done.dir));  // the truncated file did not count toward the limit
  EXPECT_FALSE(fs::exists(blob_path(machine_dir() / "blobs", orphan)));
  auto listed = list_snapshots(usb());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dir, done.dir);
}

TEST_F(SnapshotCreationTest, RunsOnOneStoreWaitForEachOther) {
  write(claude() / "a.txt", "content");
  snapshot();
  // Takes the lock a run needs. The competing run is a thread of this same process, so the lock
  // has to exclude other holders within one process as well.
  auto held = lock_file(machine_dir() / "snapshot.lock");
  ASSERT_TRUE(held) << held.error();
  std::atomic<bool> finished{false};
  std::thread run([&] {
    auto r = create_snapshot(usb().string(), {}, Retention::Run);
    EXPECT_TRUE(r);
    finished = true;
  });
  // Long enough for a run that ignored the lock to finish and add a second snapshot. The checks up
  // to the join are EXPECT, not ASSERT: an early return would destroy a joinable thread and end
  // the whole test program.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(finished);
  EXPECT_EQ(snapshot_files(machine_dir()).size(), 1u);
  // Overwriting the expected with an error destroys the lock object it held, which releases the
  // lock and lets the thread go on.
  held = std::unexpected(std::string("released"));
  run.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(snapshot_files(machine_dir()).size(), 2u);
}

// The blobs are on the drive before the manifest that names them exists, as
// the system calls of a real run show: the manifest's room (its temporary)
// first, then every blob's rename, then a flush of the destination's file
// system, then the manifest's rename.
TEST_F(SnapshotCreationTest, BlobsReachTheDriveBeforeTheManifest) {
  // Each file has its own seed and length, so no two share content and deduplication cannot lower
  // the count of 50 blobs.
  for (int i = 0; i < 50; ++i) write(claude() / fmt::format("{}.jsonl", i), random_bytes(3000 + i, i));
  write_sparse(codex() / "large.img", "head", 5ull * 1024 * 1024);
  fs::path log = home.root() / "calls.log";
  auto traced = run_captured(Command("strace", {"-f", "-qq", "-e", "trace=fsync,syncfs,openat,rename,renameat2", "-o",
                                                log.string(), KAVIO_MINI_BIN, "--backup-test", usb().string()}),
                             120s);
  // Tracing may be unavailable or forbidden here, for example in a container, so that skips the
  // test instead of failing it.
  if (!traced || traced->exit_code != 0 || !fs::exists(log)) GTEST_SKIP() << "strace cannot trace here";
  std::vector<std::string> calls;
  std::istringstream lines(testkit::slurp(log));
  for (std::string line; std::getline(lines, line);) calls.push_back(line);
  // True when the line contains all the parts, in any order.
  auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
    return std::all_of(parts.begin(), parts.end(), [&](const char* p) { return line.find(p) != std::string::npos; });
  };
  // Positions in the log, with -1 for not seen. Once the blob count is confirmed, a flush or
  // manifest rename that never happened stays at -1 and fails its comparison.
  long first_blob = -1, last_blob = -1, flushed = -1, manifest_opened = -1, manifest_renamed = -1;
  std::size_t blobs = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const long at = static_cast<long>(i);
    // Calls of several threads may be split over two lines: each call is
    // counted by its first one.
    if (has(calls[i], {"renameat2(", ".tmp\""})) {
      if (first_blob < 0) first_blob = at;
      last_blob = at, ++blobs;
    }
    // Keeps the last flush, whereas the manifest positions keep the first match. The final
    // comparison thus also rules out any flush after the manifest's rename.
    if (has(calls[i], {"syncfs("})) flushed = at;
    if (manifest_opened < 0 && has(calls[i], {"openat(", "/snapshots/", ".json.tmp-"})) manifest_opened = at;
    // The parenthesis matters: "rename(" does not match the "renameat2(" calls that put the blobs
    // in place.
    if (manifest_renamed < 0 && has(calls[i], {"rename(", "/snapshots/"})) manifest_renamed = at;
  }
  ASSERT_EQ(blobs, 51u) << testkit::slurp(log);  // 50 small files and the large one
  EXPECT_LT(manifest_opened, first_blob) << testkit::slurp(log);
  EXPECT_LT(last_blob, flushed) << testkit::slurp(log);
  EXPECT_LT(flushed, manifest_renamed) << testkit::slurp(log);

  // An unchanged run writes no blob and needs no flush of the drive.
  fs::remove(log);
  traced = run_captured(Command("strace", {"-f", "-qq", "-e", "trace=syncfs", "-o", log.string(), KAVIO_MINI_BIN,
                                           "--backup-test", usb().string()}),
                        120s);
  // An ASSERT instead of a skip, because the first trace has already shown that strace works here.
  ASSERT_TRUE(traced && traced->exit_code == 0);
  EXPECT_EQ(testkit::slurp(log).find("syncfs("), std::string::npos) << testkit::slurp(log);
}

TEST_F(SnapshotCreationTest, ListingAcrossMachinesAndFormats) {
  write(claude() / "a.txt", "abc");
  BackupResult mine = snapshot();
  fs::path sync = usb() / "Kavio-Sync";
  // Another machine, a name that differs only in case, a stray file, an older snapshot.
  ManifestV2 other{2, "Test-Box", "bob", mine.created_at + 5000, "0.9.1",
                   {AppManifest{"codex", "Codex CLI", "/h/.codex", 9, {FileEntry{"x", std::string(64, 'b'), 9, 1}}}}};
  // The file is called 1.json although its created_at is the newest of all, so the order checked
  // below must come from the content and not from the name.
  write(sync / "Test-Box" / "snapshots" / "1.json", write_snapshot_manifest(other));
  write(sync / "test-box" / "snapshots" / "x.json", "just text");
  // The older layout: a folder of its own with manifest.json inside. Its entry's dir is that
  // folder, not the manifest file.
  write(sync / "test-box" / "2023-old" / "manifest.json",
        R"({"machine":"test-box","user":"me","created_at":1000,"app_version":"0.5",
            "items":[{"name":"clawx","label":"ClawX 对话与设置","files":4,"bytes":40},
                     {"name":"openclaw","label":"OpenClaw 龙虾工作区","files":1,"bytes":2}]})");
  // A folder without a manifest is no snapshot and must not be listed.
  write(sync / "test-box" / "no-manifest" / "clawx" / "a", "");

  auto listed = list_snapshots(usb());
  // Newest first: created_at plus 5000, then this run's own, then 1000. The stray text file and
  // the folder without a manifest are passed over without an error.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].machine, "Test-Box");
  // Machine names are compared with case, so Test-Box is not this machine.
  EXPECT_FALSE(listed[0].is_this_machine);
  EXPECT_EQ(listed[0].items.at(0).files, 1u);
  EXPECT_EQ(listed[1].dir, mine.dir);
  EXPECT_TRUE(listed[1].is_this_machine);
  EXPECT_EQ(listed[1].total_bytes, 3u);
  EXPECT_EQ(listed[2].dir, (sync / "test-box" / "2023-old").string());
  // The older manifest gives no total, so it is added up from its items: 40 + 2.
  EXPECT_EQ(listed[2].total_bytes, 42u);
  EXPECT_EQ(listed[2].items.size(), 2u);

  auto doc = backup_entries_json(listed);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc[1].items()) keys.push_back(k);
  // Compares the order of the keys as well as their names; the ordered JSON type keeps them as
  // they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "machine", "user", "created_at", "app_version", "items",
                                            "total_bytes", "is_this_machine", "incomplete", "lacking"}));
  EXPECT_EQ(doc[1]["incomplete"], false);
  EXPECT_EQ(doc[1]["lacking"], nlohmann::ordered_json::array());
  // A root that was never created gives an empty list instead of an error.
  EXPECT_TRUE(list_snapshots(home.root() / "empty-root").empty());
}

}  // namespace
}  // namespace kavio::backup_test
