// Taking a snapshot and the retention pass that follows it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/version.hpp"
#include "backup/blob_store.hpp"
#include "backup/manifest_room.hpp"
#include "backup/restore_record.hpp"
#include "backup/work_pool.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Entries not taken are each named in a line, up to this many per run; the
// counts in the closing lines, the result and the manifest cover the rest.
constexpr std::uint64_t kSkippedFileLines = 20;
// A large source reports how far it got every this many files.
constexpr std::size_t kProgressEveryFiles = 5000;

std::uint64_t snapshot_key(const fs::path& file) {
  std::string stem = file.stem().string();
  if (stem.empty() || stem.size() > 19 || !std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return std::stoull(stem);
}

// Manifests whose writing run was killed before their rename. Each run's
// manifest has a name of its own, so no later write of that name takes them
// away: every run looks for them.
void remove_abandoned_manifests(const fs::path& snapshots) {
  std::error_code ec;
  for (fs::directory_iterator it(snapshots, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto at = name.find(".json.tmp-");
    if (at == std::string::npos || snapshot_key(fs::path(name.substr(0, at + 5))) == 0) continue;
    if (!is_abandoned_temporary(name, std::string_view(name).substr(0, at + 5))) continue;
    std::error_code kind_ec;
    if (it->is_symlink(kind_ec) || !it->is_regular_file(kind_ec)) continue;
    fs::remove(it->path(), kind_ec);
  }
}

// How long a snapshot waits for a restore under way (2 minutes; tests
// shorten it).
std::atomic<int> g_restore_wait_ms{2 * 60 * 1000};

// The folder a restore of the source swaps: its own, or the one its link
// leads to when restores follow it.
fs::path swapped_folder(const fs::path& root) {
  auto folder = restore_folder_of(root);
  return normal_folder_path((folder ? *folder : root).string());
}

// The folders a restore under way has begun to swap, by its record: each is
// the restore's until it ends (moved aside, or swapped in and not yet kept).
// None before its swaps begin.
std::vector<restore_detail::SwapRecord::Item> folders_being_swapped() {
  auto record = restore_detail::read_swap_record();
  if (!record) return {};
  return std::move(record->items);
}

bool names_folder(const std::vector<restore_detail::SwapRecord::Item>& swapping, const fs::path& folder) {
  return std::any_of(swapping.begin(), swapping.end(), [&](const restore_detail::SwapRecord::Item& item) {
    return normal_folder_path(item.target.string()) == folder;
  });
}

constexpr std::string_view kHeldByRestore = "另一个还原正在替换这个文件夹，这份快照没有收入它";

// A restore in another process that this run could not wait out. The
// folders it is swapping are left out and named lacking; any other is read,
// and taken only when the restore did not swap it meanwhile (its folder is
// the same before and after, and the record does not name it by then).
class RestoreUnderWay {
 public:
  RestoreUnderWay() : swapping_(folders_being_swapped()) {}

  bool holds(const BackupSource& source) const { return names_folder(swapping_, swapped_folder(source.root)); }

  // The folders being swapped that no source stands for: one moved aside is
  // there no more, yet it is the tool's.
  std::vector<LackingApp> held_without_source(const std::vector<BackupSource>& sources) const {
    std::vector<LackingApp> out;
    for (const auto& item : swapping_) {
      const fs::path target = normal_folder_path(item.target.string());
      const bool sourced = std::any_of(sources.begin(), sources.end(),
                                       [&](const BackupSource& s) { return swapped_folder(s.root) == target; });
      if (!sourced) out.push_back(held(item.name, item.label, item.target.string()));
    }
    return out;
  }

  // Taken before reading a source's folder, checked after.
  std::optional<restore_detail::EntryId> before(const BackupSource& source) const {
    return restore_detail::entry_id(swapped_folder(source.root));
  }
  bool left_alone(const BackupSource& source, const std::optional<restore_detail::EntryId>& before) const {
    const fs::path folder = swapped_folder(source.root);
    return before && restore_detail::entry_id(folder) == before && !names_folder(folders_being_swapped(), folder);
  }

  static LackingApp held(std::string name, std::string label, std::string root) {
    return LackingApp{std::move(name), std::move(label), std::move(root), 0, lacking_error(kHeldByRestore), {}, 0};
  }

 private:
  std::vector<restore_detail::SwapRecord::Item> swapping_;
};

}  // namespace

void set_snapshot_restore_wait_ms(int ms) { g_restore_wait_ms.store(ms); }

void report_backup_progress(const BackupSink& sink, const std::string& line) {
  topic_log("backup", line);
  if (sink) sink(line);
}

std::size_t snapshot_retention_limit() {
  constexpr std::size_t kDefault = 20;
  auto raw = env_var("KAVIO_KEEP_SNAPSHOTS");
  if (!raw) return kDefault;
  std::string_view v = *raw;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefault;
  }
  std::size_t n = std::stoull(std::string(v));
  return n == 0 ? kDefault : n;
}

namespace {

// A source's files as the walk found them, compact: each relative path lives
// in one block of text, the rest in a small record. Once stored, a file's
// state and mode are those it had when its bytes were read.
struct WalkedFile {
  std::uint32_t rel_offset = 0;
  std::uint32_t rel_size = 0;
  FileStamp state;
  std::uint32_t mode = 0;
};

struct WalkedSource {
  const BackupSource* source = nullptr;
  std::string prefix;  // the root and a "/": a file's full path is prefix + rel
  std::string rels;
  std::vector<WalkedFile> files;
  std::vector<UnreadableEntry> unreadable;
  std::vector<StoredFile> stored;  // after storing: one per file kept
  std::uint64_t bytes = 0;

  std::string_view rel(const WalkedFile& f) const { return std::string_view(rels).substr(f.rel_offset, f.rel_size); }
  std::string path(const WalkedFile& f) const {
    std::string p = prefix;
    p += rel(f);
    return p;
  }
};

std::expected<WalkedSource, std::string> walk_compact(const BackupSource& source, WorkPool& pool) {
  WalkedSource out;
  out.source = &source;
  out.prefix = source.root.string();
  if (!out.prefix.ends_with('/')) out.prefix += '/';
  auto walked = walk_source_parallel(
      source, pool,
      WalkVisitor{[&](std::string_view rel, const FileStamp& state, std::uint32_t mode) {
                    out.files.push_back(WalkedFile{static_cast<std::uint32_t>(out.rels.size()),
                                                   static_cast<std::uint32_t>(rel.size()), state, mode});
                    out.rels += rel;
                  },
                  [&](std::string_view rel, std::uint64_t size, std::string why) {
                    out.unreadable.push_back(UnreadableEntry{std::string(rel), size, std::move(why)});
                  }});
  KAVIO_TRY_CHECK(walked);
  return out;
}

// What a snapshot lacks of one source, one entry per reason, in the order the
// reasons came up: the store's failures in one (under the first of them),
// each other reason in its own. The first entry has its room in the source's
// frame; each further one takes room when it comes, or, with none left, joins
// the first (still named, under that one's reason).
class SourceLacking {
 public:
  SourceLacking(const BackupSource& source, ManifestRoom& room) : source_(source), room_(room) {}

  void add(std::string_view rel, std::uint64_t bytes, std::string_view why, FailedEnd end) {
    LackingApp& g = group(why, end);
    g.files.emplace_back(rel);
    g.bytes += bytes;
  }
  // The whole source: its root could not be read.
  void add_root(std::string_view why) { group(why, FailedEnd::Source); }
  // The store's reason, once a file went to it.
  std::optional<std::string> store_error() const {
    if (!store_) return std::nullopt;
    return groups_[*store_].error;
  }
  std::vector<LackingApp> take() { return std::move(groups_); }

 private:
  LackingApp& group(std::string_view why, FailedEnd end) {
    if (end == FailedEnd::Store && store_) return groups_[*store_];
    std::string error = lacking_error(why);
    if (end != FailedEnd::Store) {
      for (std::size_t i = 0; i < groups_.size(); ++i) {
        if (i != store_ && groups_[i].error == error) return groups_[i];
      }
    }
    const std::string root = source_.root.string();
    if (!groups_.empty() && !room_.reserve(manifest_lacking_bytes(source_.id, source_.label, root, error))) {
      return groups_.front();
    }
    groups_.push_back(LackingApp{source_.id, source_.label, root, 0, std::move(error), {}, 0});
    if (end == FailedEnd::Store) store_ = groups_.size() - 1;
    return groups_.back();
  }

  const BackupSource& source_;
  ManifestRoom& room_;
  std::vector<LackingApp> groups_;
  std::optional<std::size_t> store_;
};

// The lines that name single entries, up to kSkippedFileLines a run; the
// counts in the closing lines and the manifest cover the rest.
struct NamedLines {
  const BackupSink& sink;
  std::uint64_t told = 0;
  void tell(const std::string& line) {
    if (++told <= kSkippedFileLines) report_backup_progress(sink, line);
  }
};

// Counts for the closing lines.
struct LackingCounts {
  std::uint64_t unread = 0;    // entries of the user's folders that could not be read
  std::uint64_t unstored = 0;  // files the store could not take
};

// A hash's length in the manifest, for the room its row takes.
constexpr std::string_view kHashShape = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kNoRoomForRows = "备份位置空间不足，快照清单放不下更多文件";

// Stores every file of a walked source on the pool's threads, then takes the
// results in walk order on this thread: failures reported (the first few by
// name), the cache told what was read, the failed files dropped. Those gone
// since the walk are counted as skipped; those that could not be read or
// stored are recorded in `lacking`.
void store_source(WalkedSource& src, BlobStore& store, FilesCache& cache, WorkPool& pool, SlotBuffers& buffers,
                  ManifestRoom& room, const BackupSink& sink, BackupResult& result, std::uint64_t& new_blobs,
                  SourceLacking& lacking, NamedLines& named, LackingCounts& counts) {
  const std::size_t n = src.files.size();
  std::vector<StoredFile> stored(n);
  std::vector<char> ok(n, 0);  // one byte each: written from several threads
  std::mutex errors_mutex;
  std::vector<std::pair<std::size_t, StoreFailure>> errors;
  auto failed = [&](std::size_t i, StoreFailure failure) {
    std::lock_guard lock(errors_mutex);
    errors.emplace_back(i, std::move(failure));
  };
  for (std::size_t start = 0; start < n; start += kProgressEveryFiles) {
    std::size_t count = std::min(kProgressEveryFiles, n - start);
    pool.for_each(count, [&](std::size_t k, unsigned) {
      std::size_t i = start + k;
      const WalkedFile& f = src.files[i];
      // The file's row in the manifest first (its name is listed already):
      // no blob is stored that the manifest would have no room to name.
      const std::string_view rel = src.rel(f);
      auto row_bytes = [&](const FileStamp& state, std::uint32_t mode) {
        return manifest_file_bytes(ManifestFileFields{rel, kHashShape, state.size, state.mtime, mode}) -
               manifest_listed_bytes(rel);
      };
      const std::uint64_t promised = row_bytes(f.state, f.mode);
      if (!room.promise(promised)) return failed(i, StoreFailure{FailedEnd::Store, std::string(kNoRoomForRows)});
      std::string path = src.path(f);
      auto r = store_file(store, path, f.mode, cache.find_unchanged(path, f.state), pool, buffers);
      if (!r) return failed(i, std::move(r.error()));
      // The file as read may take a longer row than as walked (a size with
      // more digits).
      const std::uint64_t row = row_bytes(r->state, r->mode);
      if (row > promised && !room.promise(row - promised)) {
        return failed(i, StoreFailure{FailedEnd::Store, std::string(kNoRoomForRows)});
      }
      stored[i] = *r;
      ok[i] = 1;
    });
    if (count == kProgressEveryFiles) {
      report_backup_progress(sink, fmt::format("「{}」已处理 {} / {} 个文件…", src.source->label, start + count, n));
    }
  }
  std::sort(errors.begin(), errors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t unstored = 0;
  for (const auto& [i, error] : errors) {
    const std::string_view rel = src.rel(src.files[i]);
    switch (error.end) {
      case FailedEnd::Gone:
        ++result.skipped_files;
        named.tell(fmt::format("「{}」的 {} 在备份途中已被删除，没有收入这份快照", src.source->label, rel));
        break;
      case FailedEnd::Source:
        ++counts.unread;
        lacking.add(rel, src.files[i].state.size, error.text, FailedEnd::Source);
        named.tell(fmt::format("⚠️ 「{}」的 {} 没有收入这份快照：{}", src.source->label, rel, error.text));
        break;
      case FailedEnd::Store:
        ++unstored;
        lacking.add(rel, src.files[i].state.size, error.text, FailedEnd::Store);
        break;
    }
  }
  if (unstored > 0) {
    counts.unstored += unstored;
    report_backup_progress(sink, fmt::format("⚠️ 「{}」有 {} 个文件未能存入备份位置：{}", src.source->label, unstored,
                                             lacking.store_error().value_or("")));
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ok[i]) continue;
    WalkedFile f = src.files[i];
    if (stored[i].new_blob) ++new_blobs;
    // Only a hash made from bytes whose state any later change will alter.
    if (stored[i].hashed && stored[i].settled) cache.set(src.path(f), CachedHash{stored[i].state, stored[i].hash});
    f.state = stored[i].state;
    f.mode = stored[i].mode;
    src.bytes += f.state.size;
    src.files[kept] = f;
    stored[kept] = stored[i];
    ++kept;
  }
  src.files.resize(kept);
  stored.resize(kept);
  src.stored = std::move(stored);
}

}  // namespace

std::expected<BackupResult, std::string> create_snapshot(const std::string& root, const BackupSink& sink,
                                                         Retention retention) {
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root, ec)) {
    return std::unexpected(fmt::format("备份位置不存在或不是文件夹：{}", root));
  }
  BackupResult result;
  result.machine = machine_name();
  fs::path machine_dir = fs::path(root) / kSyncFolderName / result.machine;
  fs::path blobs = machine_dir / "blobs";
  fs::path snapshots = machine_dir / "snapshots";
  fs::create_directories(blobs, ec);
  if (ec) return std::unexpected(fmt::format("创建 blobs 目录失败: {}", ec.message()));
  fs::create_directories(snapshots, ec);
  if (ec) return std::unexpected(fmt::format("创建 snapshots 目录失败: {}", ec.message()));

  // No restore swaps a folder while this run reads it: the run holds the
  // restores' lock (taken before the store's, as a restore takes them; a
  // restore's own safety snapshot holds it already). A restore that keeps it
  // beyond the wait is under way: the run goes on without the folders it is
  // swapping, and the snapshot names them lacking.
  std::optional<restore_detail::RestoresLock> restores;
  std::optional<RestoreUnderWay> restore_under_way;
  if (!restore_detail::restores_locked_by_this_thread()) {
    // A restore holds its own lock as well: the line says which it waits for.
    auto got = [&]() -> std::expected<restore_detail::RestoresLock, std::string> {
      if (auto now = restore_detail::lock_restores_within(std::chrono::milliseconds(0))) return now;
      report_backup_progress(sink, restore_detail::restore_running() ? "另一个还原正在进行，等它完成再备份…"
                                                                     : "另一个备份正在进行，等它完成再备份…");
      return restore_detail::lock_restores_within(std::chrono::milliseconds(g_restore_wait_ms.load()));
    }();
    if (got) {
      restores.emplace(std::move(*got));
    } else {
      // Still held: the folders a restore is swapping are left out (a backup
      // holding it swaps none, and a restore that comes after it does).
      report_backup_progress(sink, restore_detail::restore_running()
                                       ? "⚠️ 还原仍在进行，先备份它没有在替换的文件夹"
                                       : "⚠️ 另一个备份仍在进行，不再等它；若有还原接着开始，先备份它没有在替换的文件夹");
      restore_under_way.emplace();
    }
  }

  // One run at a time per machine folder (across processes too): a retention
  // pass must never delete a blob another run has just found present.
  auto lock = lock_file(machine_dir / "snapshot.lock", kLongLockWait);
  if (!lock) return std::unexpected(fmt::format("无法锁定备份目录 {}: {}", machine_dir.string(), lock.error()));
  // Two snapshots within one millisecond (a restore's safety snapshot right
  // after a backup) must not share a manifest name: the later one moves on.
  result.created_at = wall_clock_ms();
  while (fs::exists(snapshots / fmt::format("{}.json", result.created_at), ec)) ++result.created_at;
  if (restores) {
    if (auto undone = restore_detail::undo_dead_restores(known_restore_targets())) {
      for (const auto& line : interrupted_restore_lines(*undone)) report_backup_progress(sink, line);
      result.interrupted_restore = std::move(*undone);
    }
  }
  remove_abandoned_manifests(snapshots);

  WorkPool pool(WorkPool::default_threads());
  // The hash cache is read on a thread of its own while the blobs folder and
  // the first source are listed: none of them needs it, and on an unchanged
  // run these readings are most of the work.
  FilesCache cache;
  JoinableThread cache_reader("snapshot-cache", [&cache, &machine_dir] { cache = load_files_cache(machine_dir); });
  // Listed once under the lock: a cached hash's blob is confirmed by a lookup
  // instead of a file-system call per file, and the retention pass reuses it.
  BlobStore store(blobs, &pool);
  std::vector<BackupSource> sources = backup_sources();
  report_backup_progress(sink, fmt::format("发现 {} 个可备份源…", sources.size()));
  // What a restore under way holds: each of it lacking.
  std::vector<LackingApp> held;
  if (restore_under_way) held = restore_under_way->held_without_source(sources);

  // The manifest's room comes first: the document and every source's entries,
  // then, source by source, a line for each file before any of its blobs.
  const std::string user = user_name();
  fs::path manifest_path = snapshots / fmt::format("{}.json", result.created_at);
  auto room = ManifestRoom::open(manifest_path);
  if (!room) return std::unexpected(fmt::format("写快照清单失败: {}", room.error()));
  {
    std::uint64_t frame = manifest_head_bytes(ManifestHead{2, result.machine, user, result.created_at, kAppVersion});
    for (const auto& source : sources) frame += manifest_source_bytes(source.id, source.label, source.root.string());
    for (const auto& h : held) frame += manifest_source_bytes(h.name, h.label, h.root);
    if (auto reserved = (*room)->reserve(frame); !reserved) {
      if (!reserved.error().no_room) return std::unexpected(fmt::format("写快照清单失败: {}", reserved.error().text));
      return std::unexpected(fmt::format("备份位置空间不足：{} 连这次快照的清单都放不下，没有写入任何文件块。"
                                         "请腾出空间或换个位置再试",
                                         root));
    }
  }

  SlotBuffers buffers(pool.size(), kSnapshotBufferBytes);
  std::vector<WalkedSource> walked;
  std::vector<LackingApp> lacking;
  std::uint64_t new_blobs = 0;
  NamedLines named{sink};
  LackingCounts counts;
  auto leave_out = [&](const BackupSource& source) {
    held.push_back(RestoreUnderWay::held(source.id, source.label, source.root.string()));
    result.items.push_back(ItemStat{source.id, source.label, 0, 0, false});
  };
  for (const auto& h : held) result.items.push_back(ItemStat{h.name, h.label, 0, 0, false});
  for (const auto& source : sources) {
    if (restore_under_way && restore_under_way->holds(source)) {
      leave_out(source);
      continue;
    }
    const auto folder_before = restore_under_way ? restore_under_way->before(source) : std::nullopt;
    report_backup_progress(sink, fmt::format("正在备份「{}」…", source.label));
    auto found = walk_compact(source, pool);
    if (!found && restore_under_way && !restore_under_way->left_alone(source, folder_before)) {
      leave_out(source);  // moved aside while it was read
      continue;
    }
    SourceLacking lacks(source, **room);
    if (!found) {
      // Its root cannot be read: the snapshot lacks the whole source.
      report_backup_progress(sink, fmt::format("⚠️ 跳过「{}」：{}", source.label, found.error()));
      lacks.add_root(found.error());
      ++counts.unread;
      for (auto& l : lacks.take()) lacking.push_back(std::move(l));
      continue;
    }
    cache_reader.join();
    std::uint64_t listing = 0;
    for (const auto& f : found->files) listing += manifest_listed_bytes(found->rel(f));
    for (const auto& u : found->unreadable) listing += manifest_listed_bytes(u.rel);
    if (auto listed = (*room)->reserve(listing); !listed) {
      // Not even the names fit: none of it is stored, and the snapshot says
      // how many files it lacks.
      LackingApp unlisted{source.id, source.label, source.root.string(), 0, {}, {}, 0};
      unlisted.error = lacking_error(listed.error().no_room ? std::string("备份位置空间不足，连文件清单都放不下")
                                                            : fmt::format("快照清单的空间没能留出：{}", listed.error().text));
      unlisted.unlisted = found->files.size() + found->unreadable.size();
      for (const auto& f : found->files) unlisted.bytes += f.state.size;
      for (const auto& u : found->unreadable) unlisted.bytes += u.size;
      report_backup_progress(sink, fmt::format("⚠️ 「{}」有 {} 个文件未能存入备份位置：{}", source.label,
                                               unlisted.unlisted, unlisted.error));
      counts.unstored += unlisted.unlisted;
      lacking.push_back(std::move(unlisted));
      result.items.push_back(ItemStat{source.id, source.label, 0, 0, false});
      continue;
    }
    const LackingCounts counted = counts;
    const std::uint64_t told = named.told;
    for (const auto& u : found->unreadable) {
      lacks.add(u.rel, u.size, u.why, FailedEnd::Source);
      ++counts.unread;
      named.tell(fmt::format("⚠️ 「{}」的 {} 没有收入这份快照：{}", source.label, u.rel, u.why));
    }
    store_source(*found, store, cache, pool, buffers, **room, sink, result, new_blobs, lacks, named, counts);
    if (restore_under_way && !restore_under_way->left_alone(source, folder_before)) {
      // Swapped while it was read: what was read is neither the old folder
      // nor the restored one. (The blobs stored for it go with the next
      // retention pass.)
      counts = counted;
      named.told = told;
      leave_out(source);
      continue;
    }
    for (auto& l : lacks.take()) lacking.push_back(std::move(l));
    result.items.push_back(ItemStat{source.id, source.label, found->files.size(), found->bytes, !found->files.empty()});
    result.total_bytes += found->bytes;
    if (!found->files.empty()) walked.push_back(std::move(*found));
  }
  cache_reader.join();  // when no source was stored
  std::vector<std::string> held_labels;
  for (auto& h : held) {
    report_backup_progress(sink, fmt::format("⚠️ 「{}」：{}", h.label, kHeldByRestore));
    held_labels.push_back(h.label);
    lacking.push_back(std::move(h));
  }

  // The blobs reach the drive before a manifest names them: a power cut after
  // "done" must not leave a snapshot whose content was still in memory.
  if (auto synced = store.sync(); !synced) {
    store.remove_written();
    return std::unexpected(fmt::format("写快照清单失败: 文件块未能写入磁盘: {}", synced.error()));
  }
  std::vector<ManifestAppFields> apps;
  std::vector<Hash32> referenced;
  for (const auto& src : walked) {
    for (const auto& f : src.stored) referenced.push_back(f.hash);
  }
  std::vector<std::string> roots;
  roots.reserve(walked.size());
  for (const auto& src : walked) roots.push_back(src.source->root.string());
  for (std::size_t a = 0; a < walked.size(); ++a) {
    const WalkedSource& src = walked[a];
    apps.push_back(ManifestAppFields{src.source->id, src.source->label, roots[a], src.bytes, src.files.size(),
                                     [&src, hex = std::string()](std::size_t i) mutable {
                                       const WalkedFile& f = src.files[i];
                                       hex = hash_hex(src.stored[i].hash);
                                       return ManifestFileFields{src.rel(f), hex, f.state.size, f.state.mtime, f.mode};
                                     }});
  }
  // Written into its room, a temporary, and renamed: a run killed half-way
  // leaves no truncated "<n>.json" for the listing, the retention count or
  // the retention pass's reading of kept snapshots. A manifest that cannot be
  // written takes this run's blobs with it, and only those.
  {
    std::string text = manifest_text(ManifestHead{2, result.machine, user, result.created_at, kAppVersion}, apps,
                                     lacking, static_cast<std::size_t>((*room)->taken()));
    if (auto w = (*room)->commit(text); !w) {
      // No count in the text: a number standing alone reads as a server's answer.
      store.remove_written();
      return std::unexpected(
          w.error().no_room ? std::string("写快照清单失败: 备份位置空间不足，这次写入的文件块已删除，之前的快照不受影响")
                            : fmt::format("写快照清单失败: {}（这次写入的文件块已删除）", w.error().text));
    }
  }
  if (cache.changed()) save_files_cache(machine_dir, cache);
  report_backup_progress(sink, fmt::format("备份完成（新增 {} 个文件块，其余已去重）", new_blobs));
  if (result.skipped_files > 0) {
    report_backup_progress(sink, fmt::format("有 {} 个文件在备份途中已被删除，没有收入这份快照", result.skipped_files));
  }
  result.lacking = lacking_items(lacking);
  if (counts.unread > 0) {
    report_backup_progress(sink, fmt::format("⚠️ 快照不完整：本机有 {} 项没能读取，没有收入这份快照，已在快照中记下；"
                                             "还原这份快照时，本机的这些保持原样",
                                             counts.unread));
  }
  if (counts.unstored > 0) {
    report_backup_progress(sink, fmt::format("⚠️ 快照不完整：有 {} 个文件未能存入备份位置，已在快照中记下；"
                                             "还原这份快照时，这些文件保留本机现有的版本",
                                             counts.unstored));
  }
  if (!held_labels.empty()) {
    report_backup_progress(sink, fmt::format("⚠️ 快照不完整：「{}」正被另一个还原替换，没有收入这份快照；"
                                             "还原这份快照时，本机的这些文件夹保持不变",
                                             fmt::join(held_labels, "」「")));
  }
  if (retention == Retention::Run) {
    std::sort(referenced.begin(), referenced.end());
    referenced.erase(std::unique(referenced.begin(), referenced.end()), referenced.end());
    if (auto warning = prune_after_run(machine_dir, manifest_path, referenced, store, lacking.empty())) {
      report_backup_progress(sink, *warning);
    }
  }
  result.dir = manifest_path.string();
  return result;
}

namespace {

// The retention pass. `run`, when given, is what the run that just wrote a
// manifest knows: its path, the blobs it names, and the blobs folder as the
// run listed it (so nothing is listed or read back that it already knows).
struct RunKnowledge {
  const fs::path* manifest = nullptr;
  const std::vector<Hash32>* referenced = nullptr;  // sorted
  const BlobStore* store = nullptr;
  bool complete = false;  // the manifest lacks nothing
};

// The first of the snapshots (newest first) that lacks nothing, if any reads.
std::optional<std::size_t> newest_complete(const std::vector<std::pair<std::uint64_t, fs::path>>& found,
                                           const RunKnowledge& run) {
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (run.manifest && found[i].second == *run.manifest) {
      if (run.complete) return i;
      continue;
    }
    auto text = read_file(found[i].second);
    auto manifest = text ? parse_manifest_v2(*text) : std::unexpected(text.error());
    if (manifest && manifest->lacking.empty()) return i;
  }
  return std::nullopt;
}

std::optional<std::string> prune(const fs::path& machine_dir, const RunKnowledge& run) {
  fs::path snapshots = machine_dir / "snapshots";
  std::error_code ec;
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  fs::directory_iterator it(snapshots, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    if (entry.path().extension() == ".json") found.emplace_back(snapshot_key(entry.path()), entry.path());
  }
  std::size_t limit = snapshot_retention_limit();
  if (found.size() > limit) {
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Runs onto a full drive each leave an incomplete snapshot; they never
    // push out the newest complete one, which holds what they lack.
    std::optional<std::size_t> whole = newest_complete(found, run);
    for (std::size_t i = limit; i < found.size(); ++i) {
      if (i != whole) fs::remove(found[i].second, ec);
    }
    if (whole && *whole >= limit) std::swap(found[limit], found[*whole]);
    found.resize(whole && *whole >= limit ? limit + 1 : limit);
  }

  // The blobs folder: from the run, or listed now (temporaries go as it is).
  std::optional<BlobStore> listed;
  const BlobStore* store = run.store;
  if (!store) store = &listed.emplace(machine_dir / "blobs");

  // The blobs the manifest just written names are kept whatever the others
  // say; only the rest are candidates, and only for them are the other kept
  // manifests read. An unchanged run thus reads no manifest back.
  static const std::vector<Hash32> kNone;
  const bool current_kept = run.manifest && std::any_of(found.begin(), found.end(), [&](const auto& f) {
                              return f.second == *run.manifest;
                            });
  const std::vector<Hash32>& current = current_kept ? *run.referenced : kNone;
  std::vector<Hash32> all = store->all_blobs();
  std::unordered_map<std::string, fs::path> candidates;
  {
    std::vector<Hash32> unreferenced;
    std::set_difference(all.begin(), all.end(), current.begin(), current.end(), std::back_inserter(unreferenced));
    for (const auto& h : unreferenced) {
      std::string hex = hash_hex(h);
      fs::path p = blob_path(machine_dir / "blobs", hex);
      candidates.emplace(std::move(hex), std::move(p));
    }
  }
  for (const auto& other : store->other_names()) {
    std::string name = other.filename().string();
    auto h = parse_hash_hex(name);
    if (h && std::binary_search(current.begin(), current.end(), *h)) continue;
    // Keyed by the whole path: two folders may hold the same odd name.
    candidates.emplace(other.string(), other);
  }
  if (candidates.empty()) return std::nullopt;

  std::unordered_set<std::string> referenced;
  std::vector<std::string> unreadable;
  for (const auto& [key, path] : found) {
    if (current_kept && path == *run.manifest) continue;
    auto text = read_file(path);
    auto manifest = text ? parse_manifest_v2(*text) : std::unexpected(text.error());
    if (!manifest) {
      unreadable.push_back(path.filename().string());
      continue;
    }
    for (const auto& app : manifest->apps) {
      for (const auto& f : app.files) referenced.insert(f.hash);
    }
  }
  // A kept snapshot that cannot be read still needs its blobs, whatever they
  // are: with one of them in the way only leftovers of interrupted writes go.
  if (!unreadable.empty()) {
    return fmt::format("⚠️ 有 {} 个保留的快照清单无法读取（{}），本次不清理文件块", unreadable.size(),
                       fmt::join(unreadable, "、"));
  }
  for (const auto& [key, path] : candidates) {
    if (!referenced.contains(path.filename().string())) fs::remove(path, ec);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> prune_snapshots(const fs::path& machine_dir) { return prune(machine_dir, {}); }

std::optional<std::string> prune_after_run(const fs::path& machine_dir, const fs::path& manifest,
                                           const std::vector<Hash32>& referenced, const BlobStore& store,
                                           bool complete) {
  return prune(machine_dir, RunKnowledge{&manifest, &referenced, &store, complete});
}

}  // namespace kavio
