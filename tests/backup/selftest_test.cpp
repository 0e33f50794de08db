// The real executable: `--backup-test`, a run that cannot read everything, and
// a run killed half-way.
#include <csignal>
#include <thread>

#include "backup_fixture.hpp"
#include "testkit/build_paths.hpp"

namespace kavio::backup_test {
namespace {

using namespace std::chrono_literals;
using BackupSelfTest = BackupTest;

std::expected<Captured, std::string> run_self_test(std::vector<std::string> args) {
  args.insert(args.begin(), "--backup-test");
  return run_captured(Command(KAVIO_MINI_BIN, args), 120s);
}

TEST_F(BackupSelfTest, ReportsTheSnapshotAndTheListing) {
  write(claude() / "settings.json", "{}");
  auto run = run_self_test({usb().string() + "/"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  EXPECT_EQ(run->out, "");
  auto report = read_json(usb() / "backup-test-result.json");
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["default_root"], home.root().string());
  EXPECT_EQ(report["dest_root"], usb().string() + "/");
  EXPECT_EQ(report["snapshot"]["machine"], "test-box");
  EXPECT_EQ(report["snapshot"]["items"][0]["files"], 1);
  ASSERT_EQ(report["list"].size(), 1u);
  EXPECT_EQ(report["list"][0]["dir"], report["snapshot"]["dir"]);
  EXPECT_EQ(report["list"][0]["is_this_machine"], true);

  // Without arguments: the home folder is the root and holds the report.
  auto bare = run_self_test({});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->exit_code, 0);
  EXPECT_EQ(read_json(home.root() / "backup-test-result.json")["ok"], true);
  EXPECT_TRUE(fs::is_directory(home.root() / "Kavio-Sync" / "test-box" / "snapshots"));
}

TEST_F(BackupSelfTest, MissingRootFails) {
  fs::path report_file = home.root() / "report.json";
  fs::path missing = home.root() / "no-drive";
  auto run = run_self_test({missing.string(), report_file.string()});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 1);
  auto report = read_json(report_file);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["error"], "备份位置不存在或不是文件夹：" + missing.string());
  EXPECT_FALSE(report.contains("snapshot"));

  // Both values are taken as they are, also when they begin with "--".
  Command dashed(KAVIO_MINI_BIN, {"--backup-test", "--no-drive", "--report.json"});
  dashed.cwd(home.root());
  auto odd = run_captured(dashed, 120s);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->exit_code, 1);
  report = read_json(home.root() / "--report.json");
  EXPECT_EQ(report["dest_root"], "--no-drive");
  EXPECT_EQ(report["ok"], false);
}

// Run as an unprivileged user, so that permissions really keep files unread:
// the unreadable file and folder cost only themselves, and the report names
// them in the snapshot it calls incomplete.
TEST_F(BackupSelfTest, UnreadableEntriesAreNamedAndReported) {
  auto probe = run_captured(Command("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "test", "-x",
                                                KAVIO_MINI_BIN}),
                            10s);
  if (!probe || probe->exit_code != 0) GTEST_SKIP() << "cannot run the executable as an unprivileged user here";
  write(claude() / "settings.json", "{}");
  fs::path secret = write(claude() / "secret.json", "unreadable");
  fs::permissions(secret, fs::perms::none);
  write(codex() / "ok.toml", "x");
  fs::path locked = codex() / "sessions";
  write(locked / "s.jsonl", "x");
  fs::permissions(locked, fs::perms::none);
  fs::permissions(home.root(), fs::perms::all);
  fs::permissions(usb(), fs::perms::all);

  auto run = run_captured(Command("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KAVIO_MINI_BIN,
                                              "--backup-test", usb().string()}),
                          120s);
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->err;
  auto report = read_json(usb() / "backup-test-result.json");
  EXPECT_EQ(report["snapshot"]["skipped_files"], 0);
  // Both sources, each with its readable file.
  ASSERT_EQ(report["snapshot"]["items"].size(), 2u);
  EXPECT_EQ(report["snapshot"]["items"][0]["files"], 1);
  EXPECT_EQ(report["snapshot"]["items"][1]["files"], 1);
  EXPECT_EQ(report["snapshot"]["incomplete"], true);
  const std::string eacces = std::strerror(EACCES);
  const auto lacking = report["snapshot"]["lacking"];
  ASSERT_EQ(lacking.size(), 2u) << lacking.dump(2);
  EXPECT_EQ(lacking[0]["label"], "Claude Code CLI");
  EXPECT_EQ(lacking[0]["entries"], nlohmann::json::array({"secret.json"}));
  EXPECT_EQ(lacking[0]["error"], "文件无法读取：" + eacces);
  EXPECT_EQ(lacking[1]["label"], "Codex CLI");
  EXPECT_EQ(lacking[1]["entries"], nlohmann::json::array({"sessions"}));
  EXPECT_EQ(lacking[1]["error"], "文件夹无法读取：" + eacces);
  EXPECT_EQ(report["list"][0]["incomplete"], true);
  auto manifest = read_json(report["snapshot"]["dir"].get<std::string>());
  EXPECT_EQ(manifest["apps"][0]["files"].size(), 1u);
  EXPECT_EQ(manifest["apps"][1]["files"].size(), 1u);
  EXPECT_EQ(manifest["lacking"].size(), 2u);
  std::string log = testkit::slurp(home.root() / ".kavio" / "logs" / "backup.log");
  EXPECT_NE(log.find("⚠️ 「Claude Code CLI」的 secret.json 没有收入这份快照：文件无法读取：" + eacces), std::string::npos)
      << log;
  EXPECT_NE(log.find("⚠️ 「Codex CLI」的 sessions 没有收入这份快照：文件夹无法读取：" + eacces), std::string::npos) << log;
  EXPECT_NE(log.find("⚠️ 快照不完整：本机有 2 项没能读取"), std::string::npos) << log;
}

TEST_F(BackupSelfTest, KilledRunLeavesEarlierSnapshotsUsable) {
  for (int i = 0; i < 20; ++i) write(claude() / "projects" / fmt::format("{}.jsonl", i), random_bytes(4096, i));
  auto at_snapshot = tree_of(claude());
  BackupResult first = snapshot();
  std::size_t blobs_before = 20;

  for (int i = 20; i < 40; ++i) write(claude() / "projects" / fmt::format("{}.jsonl", i), random_bytes(4096, i));
  // Slow enough to read that the run is still busy when it is killed.
  write_sparse(codex() / "disk.img", "x", 2ull * 1024 * 1024 * 1024);
  auto child = spawn(Command(KAVIO_MINI_BIN, {"--backup-test", usb().string()}));
  ASSERT_TRUE(child) << child.error();
  auto new_blobs = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(machine_dir() / "blobs")) n += e.is_regular_file();
    return n > blobs_before;
  };
  EXPECT_TRUE(testkit::wait_until(new_blobs, 30s));
  child->kill(SIGKILL);
  EXPECT_EQ(child->wait(), -1) << "the run ended before it could be killed";
  fs::remove(codex() / "disk.img");

  auto listed = list_snapshots(usb());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dir, first.dir);
  // Beside the first snapshot only the room the killed run had taken for its
  // manifest, under a temporary's name: no snapshot of its own.
  std::vector<fs::path> room;
  for (const auto& e : fs::directory_iterator(machine_dir() / "snapshots")) {
    if (e.path() == fs::path(first.dir)) continue;
    EXPECT_NE(e.path().filename().string().find(".json.tmp-"), std::string::npos) << e.path();
    room.push_back(e.path());
  }
  EXPECT_LE(room.size(), 1u);

  fs::remove_all(claude() / "projects");
  auto restored = restore_snapshot(first.dir, {});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(tree_of(claude()), at_snapshot);
  // The next run works normally and stores only what it lacks.
  BackupResult next = snapshot();
  EXPECT_EQ(list_snapshots(usb()).size(), 3u);  // first, the restore's safety net, next
  EXPECT_TRUE(fs::exists(next.dir));
  for (const auto& r : room) EXPECT_FALSE(fs::exists(r)) << r;  // the restore's safety snapshot took it away
}

}  // namespace
}  // namespace kavio::backup_test
