// Taking a snapshot and the retention pass that follows it.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/topic_log.hpp"
#include "lib/version.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Unreadable files are each named in a line, up to this many per run; the
// count in the result and the closing warning cover the rest.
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

}  // namespace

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

  // One run at a time per machine folder (across processes too): a retention
  // pass must never delete a blob another run has just found present.
  auto lock = lock_file(machine_dir / "snapshot.lock");
  if (!lock) return std::unexpected(fmt::format("无法锁定备份目录 {}: {}", machine_dir.string(), lock.error()));
  // Two snapshots within one millisecond (a restore's safety snapshot right
  // after a backup) must not share a manifest name: the later one moves on.
  result.created_at = wall_clock_ms();
  while (fs::exists(snapshots / fmt::format("{}.json", result.created_at), ec)) ++result.created_at;

  FilesCache cache = load_files_cache(machine_dir);
  // Listed once under the lock: confirming each cached hash's blob by a lookup
  // here instead of a path walk per file keeps an unchanged run short.
  BlobNames present = list_blobs(blobs);
  std::vector<BackupSource> sources = backup_sources();
  report_backup_progress(sink, fmt::format("发现 {} 个可备份源…", sources.size()));

  ManifestV2 manifest;
  manifest.machine = result.machine;
  manifest.user = user_name();
  manifest.created_at = result.created_at;
  manifest.app_version = kAppVersion;
  std::uint64_t new_blobs = 0;
  for (const auto& source : sources) {
    report_backup_progress(sink, fmt::format("正在备份「{}」…", source.label));
    auto found = walk_source_files(source);
    if (!found) {
      report_backup_progress(sink, fmt::format("⚠️ 跳过「{}」：{}", source.label, found.error()));
      continue;
    }
    AppManifest app{source.id, source.label, source.root.string(), 0, {}};
    app.files.reserve(found->size());
    std::size_t done = 0;
    for (const auto& file : *found) {
      if (++done % kProgressEveryFiles == 0) {
        report_backup_progress(sink, fmt::format("「{}」已处理 {} / {} 个文件…", source.label, done, found->size()));
      }
      auto stored = hash_and_store(blobs, file.path, file.size, file.mtime, cache, &present);
      if (!stored) {
        if (++result.skipped_files <= kSkippedFileLines) {
          report_backup_progress(sink, fmt::format("⚠️ 「{}」有文件未能备份：{}", source.label, stored.error()));
        }
        continue;
      }
      if (stored->new_blob) ++new_blobs;
      app.bytes += file.size;
      app.files.push_back(FileEntry{file.rel, std::move(stored->hash), file.size, file.mtime});
    }
    result.items.push_back(ItemStat{source.id, source.label, app.files.size(), app.bytes, !app.files.empty()});
    result.total_bytes += app.bytes;
    if (!app.files.empty()) manifest.apps.push_back(std::move(app));
  }

  // Written under a temporary name and renamed: a run killed half-way leaves
  // no truncated "<n>.json" for the listing, the retention count or the
  // retention pass's reading of kept snapshots.
  fs::path manifest_path = snapshots / fmt::format("{}.json", result.created_at);
  if (auto w = write_file_atomic(manifest_path, write_snapshot_manifest(manifest)); !w) {
    return std::unexpected(fmt::format("写快照清单失败: {}", w.error()));
  }
  save_files_cache(machine_dir, cache);
  report_backup_progress(sink, fmt::format("备份完成（新增 {} 个文件块，其余已去重）", new_blobs));
  if (result.skipped_files > 0) {
    report_backup_progress(sink, fmt::format("⚠️ 有 {} 个文件无法读取，未收入本次快照", result.skipped_files));
  }
  if (retention == Retention::Run) {
    if (auto warning = prune_snapshots(machine_dir, {manifest_path, &manifest})) report_backup_progress(sink, *warning);
  }
  result.dir = manifest_path.string();
  return result;
}

std::optional<std::string> prune_snapshots(const fs::path& machine_dir,
                                           const std::pair<fs::path, const ManifestV2*>& written) {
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
    for (std::size_t i = limit; i < found.size(); ++i) fs::remove(found[i].second, ec);
    found.resize(limit);
  }

  // The blobs the manifest just written names are kept whatever the others
  // say; only the rest are candidates, and only for them are the other kept
  // manifests read. An unchanged run thus reads no manifest back.
  std::unordered_set<std::string> referenced;
  const ManifestV2* current = nullptr;
  if (written.second && std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.second == written.first; })) {
    current = written.second;
    for (const auto& app : current->apps) {
      for (const auto& f : app.files) referenced.insert(f.hash);
    }
  }
  std::vector<fs::path> leftovers;
  std::vector<std::pair<std::string, fs::path>> candidates;
  fs::directory_iterator prefixes(machine_dir / "blobs", ec);
  if (!ec) {
    for (const auto& prefix : prefixes) {
      std::error_code dir_ec;
      if (!prefix.is_directory(dir_ec)) continue;
      fs::directory_iterator blobs(prefix.path(), dir_ec);
      if (dir_ec) continue;
      for (const auto& blob : blobs) {
        std::string name = blob.path().filename().string();
        if (name.ends_with(".tmp")) {
          leftovers.push_back(blob.path());
        } else if (!referenced.contains(name)) {
          candidates.emplace_back(std::move(name), blob.path());
        }
      }
    }
  }
  for (const auto& p : leftovers) fs::remove(p, ec);
  if (candidates.empty()) return std::nullopt;

  std::vector<std::string> unreadable;
  for (const auto& [key, path] : found) {
    if (current && path == written.first) continue;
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
  bool collect = unreadable.empty();
  if (collect) {
    for (const auto& [name, path] : candidates) {
      if (!referenced.contains(name)) fs::remove(path, ec);
    }
  }
  if (collect) return std::nullopt;
  return fmt::format("⚠️ 有 {} 个保留的快照清单无法读取（{}），本次不清理文件块", unreadable.size(),
                     fmt::join(unreadable, "、"));
}

}  // namespace kavio
