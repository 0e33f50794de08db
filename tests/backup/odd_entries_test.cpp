// What a snapshot holds is what it says: an entry of a tool's folder that the
// backup cannot read costs only itself and is named, with why, in the reply,
// the manifest and the listing; a restore leaves it as it is. Every row holds
// the bytes the opened file had, with their size and time, and the hash cache
// names a file's bytes only while the file is in the very state it was read
// in. The backups run in the real program, stopped at its pause points where
// a race is to be won every time.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "backup/blob_store.hpp"
#include "backup_fixture.hpp"
#include "testkit/build_paths.hpp"
#include "testkit/pause_point.hpp"

namespace kavio::backup_test {
namespace {

using namespace std::chrono_literals;

// The program run with the permissions a user has. The tests run as root
// here, and root reads what a mode forbids: as root the program runs without
// the two capabilities that allow that.
Command as_a_user(Command cmd) {
  if (::geteuid() != 0) return cmd;
  std::vector<std::string> args{"--bounding-set=-dac_override,-dac_read_search", "--", cmd.program()};
  for (const auto& a : cmd.arguments()) args.push_back(a);
  Command wrapped("setpriv", args);
  return wrapped;
}

Command backup_command(const fs::path& root) {
  return Command(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.create", "--yes", "--input",
                                  nlohmann::json{{"dest_root", root.string()}}.dump()});
}

// The progress lines a run of the program reported.
std::vector<std::string> progress_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("[progress] ")) out.push_back(l.substr(11));
  }
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string blake3_of(const std::string& bytes) { return blake3_hex(bytes); }

struct Entry {
  std::uint64_t dev = 0, ino = 0;
  mode_t mode = 0;
};
Entry entry_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return Entry{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_mode};
}

void make_socket(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(fd);
}

// The rows of a manifest's app entry by relative path.
std::map<std::string, FileEntry> rows_of(const ManifestV2& m, const std::string& app) {
  std::map<std::string, FileEntry> out;
  for (const auto& a : m.apps) {
    if (a.name != app) continue;
    for (const auto& f : a.files) out[f.rel] = f;
  }
  return out;
}

// What a manifest, reply or listing says each entry lacks for: rel -> why.
std::map<std::string, std::string> lacking_of(const std::vector<LackingApp>& lacking) {
  std::map<std::string, std::string> out;
  for (const auto& l : lacking) {
    for (const auto& rel : l.files) out[rel] = l.error;
  }
  return out;
}
std::map<std::string, std::string> lacking_of(const nlohmann::json& lacking) {
  std::map<std::string, std::string> out;
  for (const auto& l : lacking) {
    for (const auto& rel : l["entries"]) out[rel.get<std::string>()] = l["error"];
  }
  return out;
}

class OddEntriesTest : public BackupTest {};

// A table of entries inside ~/.claude that the backup cannot take, beside two
// ordinary files. One run of the real program, without the right to read past
// modes, holds the ordinary files and names each odd entry with why; the
// reply, the manifest and the listing say so, and the snapshot is incomplete.
// A restore run without the right to move the unreadable folder stops before
// anything changes; one with it puts the ordinary files back and leaves every
// odd entry where and as it is.
TEST_F(OddEntriesTest, AnEntryTheBackupCannotReadCostsOnlyItselfAndIsNamed) {
  const std::string eacces = std::strerror(EACCES);
  write(claude() / "settings.json", R"({"theme":"dark"})");
  write(claude() / "projects" / "p1" / "chat.jsonl", "{\"turn\":1}\n");
  struct Case {
    const char* what;
    std::string rel;
    std::function<void(const fs::path&)> make;
    std::string why;
  };
  const Case cases[] = {
      {"an unreadable folder", "projects/locked",
       [&](const fs::path& p) {
         write(p / "inner.jsonl", "kept out");
         fs::permissions(p, fs::perms::none);
       },
       "文件夹无法读取：" + eacces},
      {"an unreadable file", "secret.json",
       [&](const fs::path& p) {
         write(p, "not for the backup");
         fs::permissions(p, fs::perms::none);
       },
       "文件无法读取：" + eacces},
      {"a socket", "agent.sock", [&](const fs::path& p) { make_socket(p); }, "是套接字（socket），不是普通文件"},
      {"a named pipe", "events.fifo", [&](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "是命名管道（FIFO），不是普通文件"},
      {"a file that keeps changing", "changing.log", [&](const fs::path& p) { write(p, "line 0\n"); },
       std::string(kKeptChangingWhy)},
  };
  for (const auto& c : cases) c.make(claude() / c.rel);

  // The fault must be real: without the capabilities, a read of the
  // unreadable file fails here.
  auto probe = run_captured(as_a_user(Command("cat", {(claude() / "secret.json").string()})), 30s);
  ASSERT_TRUE(probe) << probe.error();
  ASSERT_NE(probe->exit_code, 0) << "a file of mode 000 can be read here, so the test cannot make the fault";

  // The changing file is written to before each of the program's reads of it.
  std::vector<std::string> steps;
  for (int attempt = 1; attempt <= 3; ++attempt) steps.push_back(fmt::format("snapshot.read-changing.log-{}", attempt));
  testkit::PausingChild run(as_a_user(backup_command(usb())), home.root(), steps);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto at = run.wait_at(steps[i]);
    ASSERT_TRUE(at) << at.error() << "\n" << run.finish().err;
    std::ofstream(claude() / "changing.log", std::ios::app) << "line " << i + 1 << "\n";
    run.go_on(steps[i]);
  }
  const Captured done = run.finish();
  ASSERT_EQ(done.exit_code, 0) << done.err;
  const auto reply = nlohmann::json::parse(done.out)["result"];
  const auto told = progress_lines(done.err);

  std::map<std::string, std::string> expected;
  for (const auto& c : cases) expected[c.rel] = c.why;
  // The reply.
  EXPECT_EQ(reply["incomplete"], true) << reply.dump(2);
  EXPECT_EQ(lacking_of(reply["lacking"]), expected) << reply.dump(2);
  for (const auto& l : reply["lacking"]) {
    EXPECT_EQ(l["name"], "claude-cli");
    EXPECT_EQ(l["label"], "Claude Code CLI");
    EXPECT_EQ(l["files"], l["entries"].size());
  }
  ASSERT_EQ(reply["items"].size(), 1u);
  EXPECT_EQ(reply["items"][0]["files"], 2);
  EXPECT_EQ(reply["skipped_files"], 0);
  // The lines.
  for (const auto& c : cases) {
    EXPECT_TRUE(has_line(told, fmt::format("⚠️ 「Claude Code CLI」的 {} 没有收入这份快照：{}", c.rel, c.why)))
        << c.what << "\n" << testing::PrintToString(told);
  }
  EXPECT_TRUE(has_line(told, "⚠️ 快照不完整：本机有 5 项没能读取，没有收入这份快照，已在快照中记下；"
                             "还原这份快照时，本机的这些保持原样"))
      << testing::PrintToString(told);
  // The manifest holds the ordinary files, each row its file's bytes.
  const std::string snapshot = reply["dir"];
  auto manifest = parse_manifest_v2(testkit::slurp(snapshot));
  ASSERT_TRUE(manifest) << manifest.error();
  const auto rows = rows_of(*manifest, "claude-cli");
  ASSERT_EQ(rows.size(), 2u);
  for (const char* rel : {"settings.json", "projects/p1/chat.jsonl"}) {
    ASSERT_TRUE(rows.contains(rel)) << rel;
    EXPECT_EQ(rows.at(rel).hash, b3sum(claude() / rel)) << rel;
    EXPECT_EQ(rows.at(rel).size, fs::file_size(blob_path(machine_dir() / "blobs", rows.at(rel).hash))) << rel;
  }
  EXPECT_EQ(lacking_of(manifest->lacking), expected);
  // The listing.
  const auto listed = backup_entries_json(list_snapshots(usb()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["incomplete"], true);
  EXPECT_EQ(lacking_of(listed[0]["lacking"]), expected);

  // Each odd entry as it is before the restores.
  std::map<std::string, Entry> before;
  for (const auto& c : cases) before[c.rel] = entry_of(claude() / c.rel);
  const std::string changing = testkit::slurp(claude() / "changing.log");
  write(claude() / "settings.json", R"({"theme":"light"})");

  // Without the right to move the unreadable folder out of the way, the
  // restore stops before anything changes.
  auto refused = run_captured(as_a_user(Command(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.restore", "--yes",
                                                                 "--input", nlohmann::json{{"backup_dir", snapshot}}.dump()})),
                              120s);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_NE(refused->exit_code, 0);
  EXPECT_NE(refused->err.find("快照没有收入的 projects/locked 无法留在原处（" + eacces + "）"), std::string::npos)
      << refused->err;
  EXPECT_EQ(testkit::slurp(claude() / "settings.json"), R"({"theme":"light"})");
  EXPECT_TRUE(beside(claude(), ".kavio-new-").empty());
  EXPECT_TRUE(beside(claude(), ".kavio-bak-").empty());

  // With it, the snapshot comes back and every odd entry stays as it is.
  lines.clear();
  auto restored = restore_snapshot(snapshot, [this](const std::string& l) { this->lines.push_back(l); });
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->kept_live_files, std::size(cases));
  EXPECT_EQ(testkit::slurp(claude() / "settings.json"), R"({"theme":"dark"})");
  EXPECT_EQ(testkit::slurp(claude() / "projects" / "p1" / "chat.jsonl"), "{\"turn\":1}\n");
  for (const auto& c : cases) {
    const Entry now = entry_of(claude() / c.rel);
    EXPECT_EQ(now.ino, before[c.rel].ino) << c.what;
    EXPECT_EQ(now.dev, before[c.rel].dev) << c.what;
    EXPECT_EQ(now.mode, before[c.rel].mode) << c.what;
  }
  EXPECT_EQ(testkit::slurp(claude() / "changing.log"), changing);
  fs::permissions(claude() / "projects" / "locked", fs::perms::owner_all);
  EXPECT_EQ(testkit::slurp(claude() / "projects" / "locked" / "inner.jsonl"), "kept out");
}

// A restore of an incomplete snapshot killed once it has moved the entries the
// snapshot lacks into its own folder (the old data moved aside, or its folder
// swapped in): the next backup undoes it whole, and those entries are back in
// place as they were.
TEST_F(OddEntriesTest, AKilledRestoreOfAnIncompleteSnapshotPutsTheLackingEntriesBack) {
  for (const char* step : {"restore.aside-0", "restore.swapped-0"}) {
    SCOPED_TRACE(step);
    fs::remove_all(claude());
    fs::remove_all(usb() / "Kavio-Sync");
    write(claude() / "settings.json", "settings at the snapshot");
    make_socket(claude() / "agent.sock");
    ASSERT_EQ(::mkfifo((claude() / "events.fifo").c_str(), 0600), 0);
    const BackupResult snap = snapshot();
    ASSERT_EQ(snap.lacking.size(), 2u);
    write(claude() / "settings.json", "settings before the restore");
    const Entry sock = entry_of(claude() / "agent.sock");
    const Entry fifo = entry_of(claude() / "events.fifo");

    auto killed = testkit::kill_at_pause_point(
        Command(KAVIO_MINI_BIN, {"action", "run", "runtime.backup.restore", "--yes", "--input",
                                 nlohmann::json{{"backup_dir", snap.dir}}.dump()}),
        home.root(), step);
    ASSERT_TRUE(killed) << killed.error();
    const BackupResult after = snapshot();
    ASSERT_TRUE(after.interrupted_restore);
    EXPECT_TRUE(after.interrupted_restore->whole()) << testing::PrintToString(interrupted_restore_lines(*after.interrupted_restore));
    EXPECT_EQ(testkit::slurp(claude() / "settings.json"), "settings before the restore");
    EXPECT_EQ(entry_of(claude() / "agent.sock").ino, sock.ino);
    EXPECT_EQ(entry_of(claude() / "events.fifo").ino, fifo.ino);
    EXPECT_TRUE(beside(claude(), ".kavio-undo-").empty());
  }
}

// A file changed in a way that keeps its size, or grows, while the backup has
// it open or between the walk and the opening: the row (and the cache entry)
// holds the bytes of the file as the backup read it, with their size and
// time, and the blob is those bytes. A later backup trusts no cache entry
// made from other bytes, even when the file is given back the size and time
// the entry records.
TEST_F(OddEntriesTest, ARowHoldsTheBytesTheFileHadAndTheCacheTrustsNoOtherBytes) {
  const std::string before_bytes = R"({"model":"a","effort":"low"})";
  const std::string after_bytes = R"({"model":"b","effort":"max"})";
  ASSERT_EQ(before_bytes.size(), after_bytes.size());
  // Moves a file's time on by whole seconds, so that a row with the walk's
  // time is told from one with the read file's.
  auto later = [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + 5s); };
  struct Case {
    const char* what;
    std::string name;
    std::string step;  // where the program stops for the change
    std::function<void(const fs::path&)> change;
    std::string held;  // the bytes the row holds ("" when none: the entry is lacking)
    std::string why;   // why it is lacking
  };
  const Case cases[] = {
      {"rewritten in place with the same size while open", "in-place.json", "snapshot.read-in-place.json-1",
       [&](const fs::path& p) {
         write(p, after_bytes);
         later(p);
       },
       after_bytes, ""},
      {"replaced by a rename with the same size while open", "renamed-over.json",
       "snapshot.read-renamed-over.json-1",
       [&](const fs::path& p) {
         const fs::path other = write(p.parent_path() / "other.tmp", after_bytes);
         fs::last_write_time(other, fs::last_write_time(p));
         fs::rename(other, p);
       },
       before_bytes, ""},
      {"appended to while open", "appended.json", "snapshot.read-appended.json-1",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::app) << "\n" << after_bytes;
         later(p);
       },
       before_bytes + "\n" + after_bytes, ""},
      {"rewritten with the same size between the walk and the opening", "before-open.json",
       "snapshot.open-before-open.json",
       [&](const fs::path& p) {
         write(p, after_bytes);
         later(p);
       },
       after_bytes, ""},
      {"made a named pipe between the walk and the opening", "became-a-pipe", "snapshot.open-became-a-pipe",
       [&](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "", "是命名管道（FIFO），不是普通文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(claude());
    fs::remove_all(usb() / "Kavio-Sync");
    const fs::path file = write(claude() / c.name, before_bytes);
    const std::int64_t walked_mtime = mtime_ms(file);
    const Entry walked = entry_of(file);

    testkit::PausingChild run(backup_command(usb()), home.root(), {c.step});
    auto at = run.wait_at(c.step);
    ASSERT_TRUE(at) << at.error() << "\n" << run.finish().err;
    c.change(file);
    run.go_on(c.step);
    const Captured done = run.finish(120s);
    ASSERT_FALSE(done.timed_out) << "the backup hung";
    ASSERT_EQ(done.exit_code, 0) << done.err;
    const auto reply = nlohmann::json::parse(done.out, nullptr, false)["result"];
    ASSERT_TRUE(reply.is_object()) << done.out << "\n" << done.err;
    auto manifest = parse_manifest_v2(testkit::slurp(reply["dir"].get<std::string>()));
    ASSERT_TRUE(manifest) << manifest.error();
    const auto rows = rows_of(*manifest, "claude-cli");
    const FilesCache cache = load_files_cache(machine_dir());

    if (c.held.empty()) {
      EXPECT_EQ(reply["incomplete"], true);
      EXPECT_EQ(lacking_of(reply["lacking"]), (std::map<std::string, std::string>{{c.name, c.why}}));
      EXPECT_TRUE(rows.empty());
      EXPECT_FALSE(cache.find(file.string()));
      continue;
    }
    EXPECT_EQ(reply["incomplete"], false) << reply.dump(2);
    ASSERT_EQ(rows.size(), 1u);
    const FileEntry& row = rows.begin()->second;
    // The row: the bytes read, their size, the time of the file they were read
    // from; the blob: those bytes.
    EXPECT_EQ(row.hash, blake3_of(c.held));
    EXPECT_EQ(row.size, c.held.size());
    EXPECT_EQ(testkit::slurp(blob_path(machine_dir() / "blobs", row.hash)), c.held);
    const bool read_the_old_file = c.held == before_bytes;
    EXPECT_EQ(row.mtime, read_the_old_file ? walked_mtime : mtime_ms(file));
    // The cache entry: the same, with the identity of the file read.
    const CachedHash* entry = cache.find(file.string());
    ASSERT_TRUE(entry) << "no cache entry for " << file;
    EXPECT_EQ(entry->state.size, row.size);
    EXPECT_EQ(entry->state.mtime, row.mtime);
    EXPECT_EQ(hash_hex(entry->hash), row.hash);
    const Entry read_from = read_the_old_file ? walked : entry_of(file);
    EXPECT_EQ(entry->state.dev, read_from.dev);
    EXPECT_EQ(entry->state.ino, read_from.ino);

    // Other bytes of the file's size now, given the size and time the cache
    // entry records: the next backup reads them.
    const std::string other = random_bytes(fs::file_size(file), 7);
    write(file, other);
    const std::int64_t ms = entry->state.mtime;
    timespec times[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(fs::file_size(file), entry->state.size);
    const BackupResult next = snapshot();
    auto next_manifest = parse_manifest_v2(testkit::slurp(next.dir));
    ASSERT_TRUE(next_manifest);
    const auto next_rows = rows_of(*next_manifest, "claude-cli");
    ASSERT_EQ(next_rows.size(), 1u);
    EXPECT_EQ(next_rows.begin()->second.hash, b3sum(file));
    EXPECT_EQ(next_rows.begin()->second.hash, blake3_of(other));
  }
}

// Who waits for whom: a backup that meets another backup says so, and so
// does a restore that meets one; neither calls it a restore.
TEST_F(OddEntriesTest, WaitingLinesSayWhoIsWaitedFor) {
  write(claude() / "settings.json", "{}");
  const BackupResult snap = snapshot();
  write(claude() / "held.json", "read by the held backup");
  const std::string step = "snapshot.read-held.json-1";
  testkit::PausingChild held(backup_command(usb()), home.root(), {step});
  auto at = held.wait_at(step);
  ASSERT_TRUE(at) << at.error() << "\n" << held.finish().err;

  std::mutex mutex;
  std::vector<std::string> seen;
  auto sink = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    seen.push_back(line);
  };
  auto saw = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    return has_line(seen, line);
  };
  std::optional<std::expected<BackupResult, std::string>> backed_up;
  std::optional<std::expected<RestoreResult, std::string>> restored;
  // One after the other, so that the backup meets only the held backup.
  std::thread backup([&] { backed_up.emplace(create_snapshot(usb().string(), sink, Retention::Run)); });
  const bool backup_waits = testkit::wait_until([&] { return saw("另一个备份正在进行，等它完成再备份…"); });
  std::thread restore([&] { restored.emplace(restore_snapshot(snap.dir, sink)); });
  const bool restore_waits = testkit::wait_until([&] { return saw("另一个备份正在进行，等它完成再还原…"); });
  held.go_on(step);
  backup.join();
  restore.join();
  const Captured done = held.finish();
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_TRUE(backup_waits) << testing::PrintToString(seen);
  EXPECT_TRUE(restore_waits) << testing::PrintToString(seen);
  EXPECT_FALSE(saw("另一个还原正在进行，等它完成再备份…")) << testing::PrintToString(seen);
  ASSERT_TRUE(backed_up && *backed_up) << (backed_up ? backed_up->error() : "no result");
  ASSERT_TRUE(restored && *restored) << (restored ? restored->error() : "no result");
}

}  // namespace
}  // namespace kavio::backup_test
