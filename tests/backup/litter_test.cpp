// What killed snapshot and restore runs leave behind, and the next run that
// takes it away: staged restore copies beside the tool folders, temporaries of
// manifests and blobs in the store.
#include <poll.h>
#include <sys/inotify.h>

#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

#include <fmt/ranges.h>

#include "backup_fixture.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/pause_point.hpp"

namespace kavio::backup_test {
namespace {

using namespace std::chrono_literals;

class LitterTest : public BackupTest {
 protected:
  // Every file below the store whose name marks it as a temporary.
  std::vector<fs::path> store_temporaries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(usb())) {
      std::string name = e.path().filename().string();
      if (name.ends_with(".tmp") || name.find(".tmp-") != std::string::npos) out.push_back(e.path());
    }
    return out;
  }

  // Starts a restore of `manifest` in a real process and kills it (SIGKILL)
  // once its staged copy of `target` has appeared; whether it was caught there.
  // The folder's creation is watched, not polled for: a restore of a few
  // thousand files is over in a moment, and a busy machine may not run a
  // polling test in time.
  bool kill_restore_while_staging(const std::string& manifest, const fs::path& target) {
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    EXPECT_TRUE(watch) << std::strerror(errno);
    if (!watch || ::inotify_add_watch(watch.get(), target.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      return false;
    }
    const std::string staged = target.filename().string() + ".kavio-new-";
    nlohmann::json input{{"backup_dir", manifest}};
    Command cmd(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.restore", "--yes", "--input", input.dump()});
    cmd.stdout_mode(Stdio::Null).stderr_mode(Stdio::Null);
    auto child = spawn(cmd);
    EXPECT_TRUE(child) << child.error();
    if (!child) return false;
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    alignas(inotify_event) char events[4096];
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::read(watch.get(), events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0 && std::string_view(e->name).starts_with(staged)) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    child->kill(SIGKILL);
    return child->wait() == -1 && seen;
  }
};

TEST_F(LitterTest, KilledRestoresLeaveStagedCopiesTheNextRunTakesAway) {
  // Enough files that staging them takes a while.
  for (int i = 0; i < 2000; ++i) {
    write(codex() / "sessions" / fmt::format("{:02}", i % 40) / fmt::format("{}.jsonl", i), random_bytes(8192, i));
  }
  write(codex() / "auth.json", "{\"token\":\"t\"}");
  BackupResult snap = snapshot();
  auto at_snapshot = tree_of(codex());
  write(codex() / "auth.json", "{\"token\":\"live\"}");
  auto live = tree_of(codex());

  // The next snapshot takes the staged copy away; the live folder is as it was.
  ASSERT_TRUE(kill_restore_while_staging(snap.dir, codex())) << "the restore ended before it could be killed";
  ASSERT_FALSE(beside(codex(), ".kavio-new-").empty());
  snapshot();
  EXPECT_TRUE(beside(codex(), ".kavio-new-").empty());
  // Every file of the copy, the ones cut short by the kill too, is shown by
  // the snapshot to be the restore's: none is kept.
  EXPECT_TRUE(beside(codex(), ".kavio-undo-").empty());
  EXPECT_EQ(tree_of(codex()), live);

  // So does the next restore, which then finishes.
  ASSERT_TRUE(kill_restore_while_staging(snap.dir, codex())) << "the restore ended before it could be killed";
  auto r = restore_snapshot(snap.dir, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(beside(codex(), ".kavio-new-").empty());
  EXPECT_TRUE(beside(codex(), ".kavio-undo-").empty());
  EXPECT_EQ(tree_of(codex()), at_snapshot);
  EXPECT_TRUE(store_temporaries().empty());
}

// Every moment a restore can be killed at, acted out on the folders: what the
// next run finds and what it leaves. With no record of the restore, nothing
// shows which files of a staged copy it wrote: they are kept beside the
// folder, not deleted.
TEST_F(LitterTest, StagedCopiesOfDeadRestoresAreUndone) {
  constexpr std::int64_t ts = 1'750'000'000'000;
  const fs::path staging = home.root() / fmt::format(".claude.kavio-new-{}", ts);
  const fs::path aside = home.root() / fmt::format(".claude.kavio-bak-{}", ts);
  const fs::path kept = home.root() / fmt::format(".claude.kavio-undo-{}", ts);
  struct Case {
    const char* moment;
    bool live_in_place;    // false: moved aside, not yet replaced
    bool plugins_moved;    // the live folder's plugins already moved into the copy
  };
  const Case cases[] = {
      {"while staging", true, false},
      {"after moving what snapshots leave out", true, true},
      {"after moving the live folder aside", false, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(claude());
    fs::remove_all(staging);
    write(claude() / "settings.json", "live");
    write(claude() / "plugins" / "p.js", "live plugin");
    auto live = tree_of(claude());
    write(staging / "settings.json", "from the snapshot");
    if (c.plugins_moved) fs::rename(claude() / "plugins", staging / "plugins");
    if (!c.live_in_place) fs::rename(claude(), aside);
    // Not a staged copy of ours: left alone.
    write(home.root() / ".claude.kavio-new-mine" / "x", "the user's");

    auto undone = remove_stale_restore_staging();
    EXPECT_FALSE(fs::exists(staging)) << c.moment;
    EXPECT_FALSE(fs::exists(aside)) << c.moment;
    EXPECT_EQ(tree_of(claude()), live) << c.moment;
    EXPECT_EQ(testkit::slurp(home.root() / ".claude.kavio-new-mine" / "x"), "the user's");
    EXPECT_EQ(tree_of(kept), (std::map<std::string, std::string>{{"settings.json", "from the snapshot"}})) << c.moment;
    ASSERT_TRUE(undone) << c.moment;
    ASSERT_EQ(undone->items.size(), 1u) << c.moment;
    EXPECT_EQ(undone->items[0].gave_way, kept.string());
    EXPECT_EQ(undone->items[0].unverified, 1u);
    fs::remove_all(kept);
  }

  // While a restore is under way (it holds the lock), its copy is its own.
  write(staging / "settings.json", "being staged");
  {
    auto held = lock_file(home.root() / ".kavio" / "restore.lock");
    ASSERT_TRUE(held) << held.error();
    remove_stale_restore_staging();
    EXPECT_TRUE(fs::exists(staging));
  }
  remove_stale_restore_staging();
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(testkit::slurp(kept / "settings.json"), "being staged");
}

// A restore killed while it staged leaves its record with no items yet, so
// the next run knows the snapshot its staged copy came from: a file written
// whole, or cut short by the kill (the start of what the snapshot holds
// there), is the restore's and goes with the folders made for them; a file
// the snapshot does not hold, or cut short with other bytes, is kept.
TEST_F(LitterTest, AStagedCopyIsToldByTheRecordOfItsSnapshot) {
  const std::string a = random_bytes(300000, 1);
  const std::string x = random_bytes(5000, 2);
  write(claude() / "settings.json", "settings at the snapshot");
  write(claude() / "projects" / "a.jsonl", a);
  write(claude() / "projects" / "x.jsonl", x);
  const BackupResult snap = snapshot();
  write(claude() / "settings.json", "live");
  const auto live = tree_of(claude());

  constexpr std::int64_t ts = 1'750'000'000'000;
  const fs::path staging = home.root() / fmt::format(".claude.kavio-new-{}", ts);
  write(home.root() / ".kavio" / "restore-swaps.json",
        nlohmann::json{{"snapshot", snap.dir}, {"ts", ts}, {"items", nlohmann::json::array()}}.dump(2));
  write(staging / "settings.json", "settings at the snapshot");
  write(staging / "projects" / "a.jsonl", a.substr(0, 100000));
  write(staging / "projects" / "x.jsonl", "not what the snapshot holds" + x.substr(0, 100));
  write(staging / "projects" / "b.jsonl", "no file of the snapshot");
  fs::create_directories(staging / "todos" / "empty");

  auto undone = remove_stale_restore_staging();
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "restore-swaps.json"));
  EXPECT_EQ(tree_of(claude()), live);
  const fs::path kept = home.root() / fmt::format(".claude.kavio-undo-{}", ts);
  EXPECT_EQ(tree_of(kept), (std::map<std::string, std::string>{
                               {"projects", "/"},
                               {"projects/b.jsonl", "no file of the snapshot"},
                               {"projects/x.jsonl", "not what the snapshot holds" + x.substr(0, 100)}}));
  ASSERT_TRUE(undone);
  ASSERT_EQ(undone->items.size(), 1u);
  EXPECT_EQ(undone->items[0].gave_way, kept.string());
  EXPECT_EQ(undone->items[0].gave_way_files, 2u);
  EXPECT_EQ(undone->items[0].unverified, 2u);
}

// A restore killed at any moment of its swaps, in a real process: the next
// run (here a snapshot) undoes that restore as a whole, so every tool folder
// is as it was before it, and says so. Claude and Codex are replaced (their
// old data moved aside, what snapshots leave out carried over); OpenClaw had no
// folder, so its restore creates one.
TEST_F(LitterTest, RestoreKilledDuringItsSwapsIsUndoneWholeByTheNextRun) {
  const fs::path openclaw = home.root() / ".openclaw";
  write(claude() / "settings.json", "snapshot");
  write(codex() / "config.toml", "snapshot");
  write(openclaw / "workspace" / "notes.md", "snapshot");
  BackupResult snap = snapshot();
  const std::vector<std::string> labels = {"Claude Code CLI", "Codex CLI", "OpenClaw 龙虾工作区"};
  const std::vector<fs::path> targets = {claude(), codex(), openclaw};

  // At each step, the folders the dead restore had changed so far: only those
  // are told of as undone.
  const std::pair<const char*, std::size_t> steps[] = {{"restore.aside-0", 1},   {"restore.swapped-0", 1},
                                                       {"restore.aside-1", 2},   {"restore.swapped-1", 2},
                                                       {"restore.swapped-2", 3}};
  for (const auto& [step, changed] : steps) {
    write(claude() / "settings.json", fmt::format("live before {}", step));
    write(claude() / "plugins" / "p.js", "live plugin");
    write(codex() / "config.toml", fmt::format("live before {}", step));
    fs::remove_all(openclaw);
    const auto claude_live = tree_of(claude());
    const auto codex_live = tree_of(codex());

    nlohmann::json input{{"backup_dir", snap.dir}};
    auto killed = testkit::kill_at_pause_point(
        Command(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.restore", "--yes", "--input", input.dump()}),
        home.root(), step);
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(fs::exists(home.root() / ".kavio" / "restore-swaps.json")) << step;

    lines.clear();
    BackupResult next = snapshot();
    EXPECT_EQ(tree_of(claude()), claude_live) << step;
    EXPECT_EQ(tree_of(codex()), codex_live) << step;
    EXPECT_FALSE(fs::exists(openclaw)) << step;
    for (const auto& target : targets) {
      EXPECT_TRUE(beside(target, ".kavio-new-").empty()) << step << " " << target;
      EXPECT_TRUE(beside(target, ".kavio-bak-").empty()) << step << " " << target;
    }
    EXPECT_FALSE(fs::exists(home.root() / ".kavio" / "restore-swaps.json")) << step;
    // The snapshot that run took is of the state before the dead restore.
    ASSERT_EQ(next.items.size(), 2u) << step;
    // The user is told, in the run's progress and its reply.
    EXPECT_TRUE(next.interrupted_restore) << step;
    if (!next.interrupted_restore) continue;
    const std::vector<std::string> undone(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(changed));
    EXPECT_EQ(next.interrupted_restore->snapshot, snap.dir);
    EXPECT_EQ(next.interrupted_restore->labels(), undone) << step;
    EXPECT_TRUE(next.interrupted_restore->whole()) << step;
    EXPECT_EQ(interrupted_restore_lines(*next.interrupted_restore),
              std::vector<std::string>{fmt::format("⚠️ 上次从 {} 的还原在替换途中中断，已整份撤销：「{}」都已恢复到那次还原之前的状态。",
                                                   snap.dir, fmt::join(undone, "」「"))});
    for (const auto& line : interrupted_restore_lines(*next.interrupted_restore)) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
    }
    EXPECT_EQ(backup_result_json(next)["interrupted_restore"]["items"], undone);
    EXPECT_EQ(backup_result_json(next)["interrupted_restore"]["whole"], true);
  }

  // A restore after one that died says so too, and then does its work.
  auto killed = testkit::kill_at_pause_point(
      Command(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.restore", "--yes", "--input",
                               nlohmann::json{{"backup_dir", snap.dir}}.dump()}),
      home.root(), "restore.swapped-1");
  ASSERT_TRUE(killed) << killed.error();
  auto r = restore_snapshot(snap.dir, {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->interrupted_restore);
  EXPECT_EQ(r->interrupted_restore->labels(), (std::vector<std::string>{labels[0], labels[1]}));
  EXPECT_EQ(testkit::slurp(codex() / "config.toml"), "snapshot");
  EXPECT_EQ(testkit::slurp(openclaw / "workspace" / "notes.md"), "snapshot");
  EXPECT_EQ(restore_result_json(*r)["interrupted_restore"]["dir"], snap.dir);
}

// A manifest or blob whose writer was killed before its rename: the next run
// (a snapshot, or the safety snapshot of a restore) takes it away.
TEST_F(LitterTest, TemporariesOfKilledWritersGoWithTheNextRun) {
  write(claude() / "a.txt", "content");
  BackupResult first = snapshot();
  fs::path snapshots = machine_dir() / "snapshots";
  fs::path prefix = machine_dir() / "blobs" / "ab";
  // A real process writes the temporaries as the writers name them, then is
  // killed with SIGKILL: its process id is one that no longer runs.
  auto sh = run_captured(Command("sh", {"-c",
                                        "printf '{\"format\": 2, \"mach' > \"$1/1800000000000.json.tmp-$$-0\"; "
                                        "mkdir -p \"$2\"; printf half > \"$2/$3.1800000000000.tmp\"; kill -9 $$",
                                        "sh", snapshots.string(), prefix.string(), blake3_hex("half")}),
                         30s);
  ASSERT_TRUE(sh) << sh.error();
  ASSERT_EQ(store_temporaries().size(), 2u);

  write(claude() / "a.txt", "changed");
  auto r = restore_snapshot(first.dir, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(store_temporaries().empty());
  EXPECT_EQ(list_snapshots(usb()).size(), 2u);  // the first and the restore's safety snapshot
}

}  // namespace
}  // namespace kavio::backup_test
