// Putting a snapshot back in place of the live data: verify, close the apps,
// take a safety snapshot, stage every item beside its target, then swap the
// staged folders in (old data moved aside, undone on a failure).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "backup/blob_store.hpp"
#include "backup/restore_record.hpp"
#include "backup/work_pool.hpp"
#include "lib/child_env.hpp"
#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/pause_point.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

using namespace restore_detail;

std::atomic<int> g_settle_delay_ms{800};

// The desktop apps that hold the restored folders open, by their process names
// here; the command-line AI tools have other names and keep running.
constexpr const char* kDesktopAppProcesses[] = {"clawx", "claude-desktop", "obsidian"};

// A manifest path below the staging folder: relative, no "." or ".." parts.
bool safe_rel(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A restored file's recorded time (the file is as it was then; the next
// snapshot reads it again all the same, as a new file) and, when there is
// one, its exact mode (the creation mode passed through the umask).
std::expected<void, std::string> stamp_restored_file(int fd, const std::optional<timespec>& mtime,
                                                     std::optional<mode_t> mode) {
  if (mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    ::futimens(fd, times);
  }
  if (mode && ::fchmod(fd, *mode) != 0) return std::unexpected(std::strerror(errno));
  return {};
}

// Copies a blob to `dest`, hashing what it reads; a blob whose bytes do not
// give its name fails the copy, so a damaged drive never restores bad data.
// The file gets its recorded mode from its creation on (a key file is never
// readable by others, not even for a moment); without one, the default.
std::expected<std::uint64_t, std::string> copy_verified_blob(const fs::path& blob, const Hash32& hash,
                                                             const fs::path& dest, const FileEntry& entry,
                                                             WorkPool& pool, SlotBuffers& buffers) {
  int in = open_for_reading(blob.c_str());
  if (in < 0) return std::unexpected(std::strerror(errno));
  UniqueFd in_guard(in);
  struct stat st;
  if (::fstat(in, &st) != 0) return std::unexpected(std::strerror(errno));
  const mode_t mode = entry.mode ? static_cast<mode_t>(*entry.mode & 0777) : 0644;
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) return std::unexpected(std::strerror(errno));
  UniqueFd out_guard(out);
  auto mismatch = [&] {
    return std::unexpected(fmt::format("文件块内容与校验值不符（{}…），U 盘可能损坏", entry.hash.substr(0, 12)));
  };
  std::uint8_t* buf = buffers.get(pool.slot_of_caller());
  std::uint64_t total = 0;
  if (static_cast<std::uint64_t>(st.st_size) < buffers.bytes()) {
    auto got = read_up_to(in, buf, buffers.bytes());
    KAVIO_TRY_CHECK(got);
    if (*got == buffers.bytes()) return mismatch();  // it was smaller a moment ago
    if (blake3_bytes(buf, *got) != hash) return mismatch();
    KAVIO_TRY(write_all(out, std::string_view(reinterpret_cast<const char*>(buf), *got)));
    total = *got;
  } else {
    // A large blob is checked on every thread before the kernel copies it.
    auto len = static_cast<std::uint64_t>(st.st_size);
    auto got = blake3_file(in, len, pool, buffers);
    KAVIO_TRY_CHECK(got);
    if (*got != hash) return mismatch();
    KAVIO_TRY(copy_file_bytes(in, out, len, buf, buffers.bytes()));
    total = len;
  }
  std::optional<timespec> mtime;
  if (entry.mtime > 0) mtime = timespec{entry.mtime / 1000, (entry.mtime % 1000) * 1000000};
  KAVIO_TRY(stamp_restored_file(out, mtime, entry.mode ? std::optional<mode_t>(mode) : std::nullopt));
  return total;
}

// ---- keeping what an incomplete snapshot lacks ----

// The entries an incomplete snapshot lacks of an app entry (the same source:
// name and root), whatever the reason; each stays in the live folder as it is:
// it is moved into the restored folder with the parts snapshots leave out.
std::vector<std::string> lacking_of(const ManifestV2& manifest, const AppManifest& app) {
  std::vector<std::string> out;
  for (const auto& lacks : manifest.lacking) {
    if (lacks.name == app.name && lacks.root == app.root) out.insert(out.end(), lacks.files.begin(), lacks.files.end());
  }
  return out;
}

struct KeptLive {
  std::uint64_t kept = 0;
  std::uint64_t absent = 0;  // lacking, and not on this machine either
};

// Which of the entries the snapshot lacks are in the live folder `target`
// (reached through real folders only: a link on the way leads out of the
// tool's folder), each one that the swap must be able to move: its folder
// must let it go and, for a folder, the folder itself must let its parent
// change. The error, before anything changes, when one cannot be moved.
std::expected<KeptLive, std::string> check_live_entries(const std::vector<std::string>& rels, const fs::path& target) {
  KeptLive out;
  for (const auto& rel : rels) {
    if (!safe_rel(rel)) return std::unexpected(fmt::format("还原文件失败 {}: 路径越出了还原目录", rel));
    const fs::path parts(rel);
    fs::path at = target;
    struct stat st {};
    bool there = true;
    for (auto it = parts.begin(); it != parts.end() && there; ++it) {
      at /= *it;
      there = ::lstat(at.c_str(), &st) == 0 && (std::next(it) == parts.end() || S_ISDIR(st.st_mode));
    }
    if (!there) {
      ++out.absent;
      continue;
    }
    auto blocked = [&](const fs::path& p) { return ::faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) != 0; };
    if (blocked(at.parent_path()) || (S_ISDIR(st.st_mode) && blocked(at))) {
      return std::unexpected(fmt::format("快照没有收入的 {} 无法留在原处（{}），请先修正它的权限或把它移开", rel,
                                         std::strerror(errno)));
    }
    ++out.kept;
  }
  return out;
}

// ---- keeping what the snapshot left out ----

void move_back(const std::vector<std::string>& rels, const fs::path& from, const fs::path& to) {
  for (auto it = rels.rbegin(); it != rels.rend(); ++it) {
    std::error_code ec;
    fs::create_directories((to / *it).parent_path(), ec);
    (void)std::rename((from / *it).c_str(), (to / *it).c_str());
  }
}

// ---- staging and swapping, shared by both snapshot formats ----

struct StagedItem {
  std::string name;
  std::string label;
  fs::path target;
  fs::path staging;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // What moves from the live folder into the restored one: the parts
  // snapshots leave out, and the entries this snapshot lacks.
  BackupSource rules = source_rules_for_item(name);
  std::vector<std::string> left_in_place;  // the entries it lacks
};

struct SwappedItem {
  fs::path target;
  std::optional<fs::path> aside;
  std::vector<std::string> kept;  // moved from the old data into the restored folder
};

// The error texts that differ between the two formats.
struct SwapTexts {
  bool report_line;  // "正在还原「{}」…" before each swap
  std::string (*move_aside_failed)(const StagedItem&, const std::string& error);
  std::string (*replace_failed)(const StagedItem&, const std::string& error);
};

// Written with no items before anything is staged, so that the staged copies
// of a restore killed while staging are known by the snapshot they came from;
// swap_items writes it again with the items.
std::expected<void, std::string> record_restore(const SwapRecord& record) {
  if (auto written = write_file_atomic(swap_record_path(), swap_record_text(record)); !written) {
    return std::unexpected(fmt::format("无法记下还原进度：{}（原数据未改动，可重试）", written.error()));
  }
  return {};
}

// The record goes whenever the restore ends; only a killed one leaves it.
struct RecordGoes {
  ~RecordGoes() { forget_swap_record(); }
};

// Whether a folder has the staging name that this restore has not made: a
// dead restore's copy the clean-up before could not take away, which is not
// this restore's to delete. (One it made already, for an earlier entry of the
// same folder, it makes anew.)
bool staging_taken(const std::vector<StagedItem>& staged, const fs::path& staging) {
  return lexists(staging) &&
         std::none_of(staged.begin(), staged.end(), [&](const StagedItem& s) { return s.staging == staging; });
}

// Makes the staged folder of `item` (anew when this restore made it already,
// for an earlier entry of the same folder) and adds it to `staged`; the error
// when it cannot.
std::optional<std::string> begin_staging(std::vector<StagedItem>& staged, const StagedItem& item) {
  if (staging_taken(staged, item.staging)) {
    return fmt::format("创建临时目录失败 {}: 已存在（原数据未改动，可重试）", item.staging.string());
  }
  remove_all_quiet(item.staging);
  staged.push_back(item);
  std::error_code ec;
  if (!fs::create_directory(item.staging, ec) || ec) {
    return fmt::format("创建临时目录失败 {}: {}（原数据未改动，可重试）", item.staging.string(),
                       ec ? ec.message() : "已存在");
  }
  return std::nullopt;
}

void remove_staging_from(const std::vector<StagedItem>& staged, std::size_t first) {
  for (std::size_t i = first; i < staged.size(); ++i) remove_all_quiet(staged[i].staging);
}

std::expected<void, std::string> swap_items(const std::string& snapshot, const std::vector<StagedItem>& staged,
                                            std::int64_t ts, const SwapTexts& texts, const BackupSink& sink,
                                            RestoreResult& result) {
  if (staged.empty()) return {};
  // Each item is named by what it is (the staged folder, the old one), and by
  // a moment after which nothing the restore wrote there changed: a later undo
  // takes back only that, whatever the user does in the folder meanwhile.
  std::vector<fs::path> folders;
  for (const auto& item : staged) folders.push_back(item.staging);
  const auto written_until = seal_staged(folders);
  SwapRecord record{snapshot, ts, {}};
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const StagedItem& item = staged[i];
    const auto old = entry_id(item.target);
    record.items.push_back(
        {item.name, item.label, item.target, old.has_value(), entry_id(item.staging), old, written_until[i]});
  }
  if (auto written = record_restore(record); !written) {
    remove_staging_from(staged, 0);
    return written;
  }
  std::vector<SwappedItem> swapped;
  auto fail = [&](std::size_t index, std::string error) -> std::expected<void, std::string> {
    // The items swapped in go back as a dead restore's would: what was made
    // or changed in them meanwhile (a tool still running writes there) stays.
    for (const auto& item : undo_own_swaps(record, swapped.size())) {
      if (!item.as_before()) report_backup_progress(sink, fmt::format("⚠️ 撤回时：{}", undone_item_text(item)));
    }
    remove_staging_from(staged, index);
    forget_swap_record();
    return std::unexpected(std::move(error));
  };
  for (std::size_t i = 0; i < staged.size(); ++i) {
    const StagedItem& item = staged[i];
    if (texts.report_line) report_backup_progress(sink, fmt::format("正在还原「{}」…", item.label));
    SwappedItem done{item.target, std::nullopt, {}};
    if (lexists(item.target)) {
      // What the snapshot left out on purpose (caches, plugins, .git, links)
      // moves into the restored folder instead of ending up aside.
      auto carried = carry_over(item.rules, item.target, item.staging);
      done.kept = std::move(carried.moved);
      // An entry the snapshot lacks that did not move would go aside with the
      // old data: nothing is swapped then.
      for (const auto& [rel, error] : carried.failed) {
        if (std::find(item.left_in_place.begin(), item.left_in_place.end(), rel) == item.left_in_place.end()) continue;
        move_back(done.kept, item.staging, item.target);
        return fail(i, fmt::format("快照没有收入的「{}」里的 {} 无法留在原处：{}。（已回滚，原数据未改动）", item.label,
                                   rel, error));
      }
      fs::path aside = sibling_path(item.target, fmt::format("kavio-bak-{}", ts));
      if (std::rename(item.target.c_str(), aside.c_str()) != 0) {
        std::string error = std::strerror(errno);
        move_back(done.kept, item.staging, item.target);
        return fail(i, texts.move_aside_failed(item, error));
      }
      done.aside = aside;
      result.archived.push_back(aside.string());
      pause_point(fmt::format("restore.aside-{}", i));
    }
    if (std::rename(item.staging.c_str(), item.target.c_str()) != 0) {
      std::string error = std::strerror(errno);
      if (done.aside) {
        (void)std::rename(done.aside->c_str(), item.target.c_str());
        move_back(done.kept, item.staging, item.target);
        result.archived.pop_back();
      }
      return fail(i, texts.replace_failed(item, error));
    }
    swapped.push_back(std::move(done));
    result.items.push_back(ItemStat{item.name, item.label, item.files, item.bytes, true});
    pause_point(fmt::format("restore.swapped-{}", i));
  }
  forget_swap_record();
  for (const auto& s : swapped) prune_restore_backups(s.target);
  return {};
}

const SwapTexts kCurrentTexts{
    true,
    [](const StagedItem& item, const std::string& error) {
      return fmt::format("无法移开旧的「{}」（{}）：{}。请先彻底退出对应应用再试。（已回滚，原数据未改动）", item.label,
                         item.target.string(), error);
    },
    [](const StagedItem& item, const std::string& error) {
      return fmt::format("还原「{}」替换失败：{}（已回滚，原数据未改动）", item.label, error);
    },
};

const SwapTexts kOlderTexts{
    false,
    [](const StagedItem& item, const std::string& error) {
      return fmt::format("无法移开旧「{}」：{}（原数据未改动）", item.label, error);
    },
    [](const StagedItem& item, const std::string& error) {
      return fmt::format("还原「{}」替换失败：{}（已回滚）", item.label, error);
    },
};

void settle_after_closing() {
  int ms = g_settle_delay_ms.load();
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The folder each item goes back into (restore_folder_of: a linked tool
// folder's own), none where the item is skipped; every one known before
// anything changes, so a link the restore will not follow stops it then.
std::expected<std::optional<fs::path>, std::string> folder_for(std::string_view name, std::string_view label,
                                                               std::string_view recorded_root) {
  auto target = restore_source_list(name, recorded_root);
  if (!target) return std::nullopt;
  auto folder = restore_folder_of(*target);
  if (!folder) {
    return std::unexpected(fmt::format("「{}」的文件夹 {} 是一个链接，{}，还原不会经由它改动文件。已中止还原，本机数据未改动。",
                                       label, target->string(), folder.error()));
  }
  return *folder;
}

std::expected<RestoreResult, std::string> restore_current(const fs::path& path, const BackupSink& sink) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) {
    return std::unexpected(fmt::format("快照不存在：{}", path.string()));
  }
  auto text = read_file(path);
  if (!text) return std::unexpected(fmt::format("读取快照清单失败: {}", text.error()));
  auto manifest = parse_manifest_v2(*text);
  if (!manifest) return std::unexpected(fmt::format("快照清单解析失败: {}", manifest.error()));
  fs::path machine_dir = path.parent_path().parent_path();
  if (path.parent_path().empty() || machine_dir.empty()) return std::unexpected("无法定位 blobs 目录");
  fs::path blobs = machine_dir / "blobs";
  std::optional<InterruptedRestore> swept;
  {
    // The targets this snapshot names, wherever they are (a vault's folder).
    std::vector<BackupSource> targets;
    for (const auto& app : manifest->apps) {
      if (auto target = restore_source_list(app.name, app.root)) {
        BackupSource rules = source_rules_for_item(app.name);
        rules.root = *target;
        targets.push_back(std::move(rules));
      }
    }
    if (auto undone = undo_dead_restores(targets)) {
      for (const auto& line : interrupted_restore_lines(*undone)) report_backup_progress(sink, line);
      swept = std::move(undone);
    }
  }

  report_backup_progress(sink, "校验快照完整性…");
  WorkPool pool(WorkPool::default_threads());
  {
    // Every blob is looked for (on all threads) before anything changes; the
    // first missing one in manifest order is the one named.
    std::vector<std::pair<const AppManifest*, const FileEntry*>> all;
    for (const auto& app : manifest->apps) {
      for (const auto& f : app.files) all.emplace_back(&app, &f);
    }
    std::vector<char> missing(all.size(), 0);
    pool.for_each(all.size(), [&](std::size_t i, unsigned) {
      const std::string& hash = all[i].second->hash;
      struct stat st;
      missing[i] = !parse_hash_hex(hash) || ::stat(blob_path(blobs, hash).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
    });
    if (auto it = std::find(missing.begin(), missing.end(), 1); it != missing.end()) {
      const auto& [app, f] = all[static_cast<std::size_t>(it - missing.begin())];
      return std::unexpected(fmt::format("快照不完整：缺少 {} 的文件块（{}…）。U 盘可能损坏，已中止还原，本机数据未改动。",
                                         app->label, f->hash.substr(0, 12)));
    }
  }

  std::vector<std::optional<fs::path>> folders;
  for (const auto& app : manifest->apps) folders.push_back(KAVIO_TRY(folder_for(app.name, app.label, app.root)));

  report_backup_progress(sink, "正在关闭 ClawX / Claude 桌面版 / Obsidian（如在运行）… 不会动你正在跑的 AI 命令行会话");
  // The wait lets closed apps let go of their files; with none closed there
  // is nothing to wait for.
  if (close_apps_for_restore()) settle_after_closing();

  RestoreResult result;
  result.interrupted_restore = std::move(swept);
  fs::path sync_dir = machine_dir.parent_path();
  if (sync_dir.filename() == kSyncFolderName && !sync_dir.parent_path().empty()) {
    report_backup_progress(sink, "还原前先自动备份当前状态（安全网）…");
    auto safety = create_snapshot(sync_dir.parent_path().string(), sink, Retention::Skip);
    if (safety) {
      result.pre_backup_dir = safety->dir;
    } else {
      report_backup_progress(
          sink, fmt::format("⚠️ 还原前自动备份失败：{}（继续，旧数据仍会改名留底以便手动回滚）", safety.error()));
    }
  }

  std::int64_t ts = wall_clock_ms();
  KAVIO_TRY(record_restore(SwapRecord{path.string(), ts, {}}));
  RecordGoes record_goes;
  std::vector<StagedItem> staged;
  auto abort_staging = [&](std::string error) -> std::expected<RestoreResult, std::string> {
    remove_staging_from(staged, 0);
    return std::unexpected(std::move(error));
  };
  SlotBuffers buffers(pool.size(), kSnapshotBufferBytes);
  for (std::size_t a = 0; a < manifest->apps.size(); ++a) {
    const AppManifest& app = manifest->apps[a];
    const auto& target = folders[a];
    if (!target) continue;
    report_backup_progress(sink, fmt::format("正在准备「{}」…", app.label));
    fs::create_directories(target->parent_path(), ec);
    StagedItem item{app.name, app.label, *target, sibling_path(*target, fmt::format("kavio-new-{}", ts)), 0, 0};
    item.left_in_place = lacking_of(*manifest, app);
    for (const auto& rel : item.left_in_place) item.rules.excluded_rel_paths.push_back(rel);
    auto failed = [&](const std::string& failure) {
      return abort_staging(fmt::format("还原「{}」时失败：{}（原数据未改动，可重试）", app.label, failure));
    };
    // The entries it lacks stay: first seen to be movable, before anything
    // is staged.
    auto kept = check_live_entries(item.left_in_place, item.target);
    if (!kept) return failed(kept.error());
    if (auto failed_staging = begin_staging(staged, item)) return abort_staging(std::move(*failed_staging));
    // The folders first, each once; then the files on every thread. A path
    // given twice is written once, with its last entry.
    std::vector<char> write(app.files.size(), 1);
    {
      std::unordered_map<std::string_view, std::size_t> last;
      std::set<std::string_view> folders;
      for (std::size_t i = 0; i < app.files.size(); ++i) {
        const std::string& rel = app.files[i].rel;
        if (!safe_rel(rel)) return failed(fmt::format("还原文件失败 {}: 路径越出了还原目录", rel));
        if (auto [it, fresh] = last.try_emplace(rel, i); !fresh) {
          write[it->second] = 0;
          it->second = i;
        }
        if (auto slash = rel.rfind('/'); slash != std::string::npos) folders.insert(std::string_view(rel).substr(0, slash));
      }
      for (std::string_view folder : folders) {
        fs::path dir = item.staging / folder;
        fs::create_directories(dir, ec);
        if (ec) return failed(fmt::format("建目录失败 {}: {}", dir.string(), ec.message()));
      }
    }
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> files{0}, bytes{0};
    std::mutex errors_mutex;
    std::map<std::size_t, std::string> errors;
    pool.for_each(app.files.size(), [&](std::size_t i, unsigned) {
      if (!write[i] || stop.load(std::memory_order_relaxed)) return;
      const FileEntry& f = app.files[i];
      auto copied = copy_verified_blob(blob_path(blobs, f.hash), *parse_hash_hex(f.hash), item.staging / f.rel, f, pool,
                                       buffers);
      if (!copied) {
        std::lock_guard lock(errors_mutex);
        errors.emplace(i, fmt::format("还原文件失败 {}: {}", f.rel, copied.error()));
        stop = true;
        return;
      }
      files.fetch_add(1);
      bytes.fetch_add(*copied);
    });
    if (!errors.empty()) return failed(errors.begin()->second);
    staged.back().files = files.load();
    staged.back().bytes = bytes.load();
    if (!item.left_in_place.empty()) {
      result.kept_live_files += kept->kept;
      report_backup_progress(sink, kept->absent == 0
                                       ? fmt::format("「{}」：快照缺少的 {} 个文件保留本机现有的版本", app.label, kept->kept)
                                       : fmt::format("「{}」：快照缺少的 {} 个文件保留本机现有的版本，另有 {} 个本机也没有",
                                                     app.label, kept->kept, kept->absent));
    }
  }
  std::set<std::pair<std::string_view, std::string_view>> told;
  for (const auto& lacks : manifest->lacking) {
    const bool held = std::any_of(manifest->apps.begin(), manifest->apps.end(), [&](const AppManifest& app) {
      return app.name == lacks.name && app.root == lacks.root;
    });
    if (!held && told.emplace(lacks.name, lacks.root).second) {
      report_backup_progress(sink, fmt::format("「{}」的文件都没能存入这份快照，本机的保持不变", lacks.label));
    }
  }

  KAVIO_TRY(swap_items(path.string(), staged, ts, kCurrentTexts, sink, result));
  report_backup_progress(sink, "还原完成");
  return result;
}

std::expected<RestoreResult, std::string> restore_older(const fs::path& folder, const BackupSink& sink) {
  // The manifest is what makes the folder a snapshot (the listing shows only
  // folders whose manifest reads). One that is damaged says the folder is not
  // the snapshot it claims to be: nothing is closed, staged or moved, rather
  // than a restore of nothing reported as done.
  auto text = read_file(folder / "manifest.json");
  if (!text) return std::unexpected(fmt::format("读取快照清单失败: {}", text.error()));
  if (auto manifest = parse_manifest_v1(*text); !manifest) {
    return std::unexpected(fmt::format("快照清单解析失败: {}", manifest.error()));
  }
  constexpr std::pair<const char*, const char*> kItems[] = {{"clawx", "ClawX 对话与设置"},
                                                           {"openclaw", "OpenClaw 龙虾工作区"}};
  std::vector<std::optional<fs::path>> folders;
  for (auto [name, label] : kItems) {
    std::error_code ec;
    folders.push_back(fs::is_directory(folder / name, ec) ? KAVIO_TRY(folder_for(name, label, "")) : std::nullopt);
  }
  report_backup_progress(sink, "检测到旧版(v1)快照，按兼容方式还原…");
  // The wait lets closed apps let go of their files; with none closed there
  // is nothing to wait for.
  if (close_apps_for_restore()) settle_after_closing();
  std::int64_t ts = wall_clock_ms();
  KAVIO_TRY(record_restore(SwapRecord{folder.string(), ts, {}}));
  RecordGoes record_goes;
  RestoreResult result;
  std::vector<StagedItem> staged;
  auto abort_staging = [&](std::string error) -> std::expected<RestoreResult, std::string> {
    remove_staging_from(staged, 0);
    return std::unexpected(std::move(error));
  };
  // Every item is staged before any is swapped in, so a failure half-way puts
  // back what was swapped already, as for the current format.
  for (std::size_t i = 0; i < std::size(kItems); ++i) {
    const auto [name, label] = kItems[i];
    const fs::path source = folder / name;
    const auto& target = folders[i];
    if (!target) continue;
    std::error_code ec;
    report_backup_progress(sink, fmt::format("正在还原「{}」…", label));
    fs::create_directories(target->parent_path(), ec);
    StagedItem item{name, label, *target, sibling_path(*target, fmt::format("kavio-new-{}", ts)), 0, 0};
    if (auto failed = begin_staging(staged, item)) return abort_staging(std::move(*failed));
    if (auto copied = copy_tree(source, item.staging, staged.back().files, staged.back().bytes); !copied) {
      return abort_staging(fmt::format("还原「{}」复制失败：{}（原数据未改动）", label, copied.error()));
    }
  }
  KAVIO_TRY(swap_items(folder.string(), staged, ts, kOlderTexts, sink, result));
  report_backup_progress(sink, "还原完成");
  return result;
}

}  // namespace

void set_restore_settle_delay_ms(int ms) { g_settle_delay_ms.store(ms); }

std::optional<InterruptedRestore> remove_stale_restore_staging() {
  auto running = lock_restore_running(std::chrono::milliseconds(0));
  if (!running) return std::nullopt;
  auto lock = lock_restores(false);
  if (!lock) return std::nullopt;
  return undo_dead_restores(known_restore_targets());
}

bool close_apps_for_restore() {
  if (auto test_home = env_var("KAVIO_TEST_HOME"); test_home && !test_home->empty()) return false;
  bool closed = false;
  for (const char* name : kDesktopAppProcesses) {
    Command pkill("pkill", {"-x", name});
    // pkill answers 0 when it found a process to end, 1 when there was none.
    auto ran = run_captured(child_command_env(pkill), std::chrono::seconds(10));
    closed |= ran && ran->exit_code == 0;
  }
  return closed;
}

std::expected<void, std::string> copy_tree(const fs::path& from, const fs::path& to, std::uint64_t& files,
                                           std::uint64_t& bytes) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(fmt::format("建目录失败 {}: {}", to.string(), ec.message()));
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(fmt::format("读目录失败 {}: {}", from.string(), ec.message()));
  for (const auto& entry : it) {
    std::error_code kind_ec;
    fs::path dest = to / entry.path().filename();
    if (entry.is_directory(kind_ec)) {
      if (auto r = copy_tree(entry.path(), dest, files, bytes); !r) return r;
    } else if (entry.is_regular_file(kind_ec)) {
      std::error_code copy_ec;
      fs::copy_file(entry.path(), dest, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec && !fs::exists(dest, kind_ec)) {
        return std::unexpected(fmt::format("拷贝 {} 失败: {}", entry.path().string(), copy_ec.message()));
      }
      files += 1;
      bytes += fs::file_size(dest, kind_ec);
    }
  }
  return {};
}

void prune_restore_backups(const fs::path& target) {
  fs::path parent = target.parent_path();
  std::string name = target.filename().string();
  if (parent.empty() || name.empty()) return;
  std::string prefix = name + ".kavio-bak-";
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return;
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  for (const auto& entry : it) {
    std::string entry_name = entry.path().filename().string();
    std::error_code kind_ec;
    if (!entry_name.starts_with(prefix) || !entry.is_directory(kind_ec)) continue;
    std::string rest = entry_name.substr(prefix.size());
    std::uint64_t key = 0;
    if (!rest.empty() && rest.size() <= 19 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      key = std::stoull(rest);
    }
    found.emplace_back(key, entry.path());
  }
  if (found.size() < 4) return;
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 3; i < found.size(); ++i) remove_all_quiet(found[i].second);
}

std::expected<RestoreResult, std::string> restore_snapshot(const std::string& path, const BackupSink& sink) {
  topic_log_section("backup", fmt::format("开始还原快照 {}", path));
  // One restore at a time, and none while a snapshot reads the folders; what
  // a killed one left goes first. The line says which of them it waits for.
  // (A snapshot that wonders who holds the restores' lock takes the first
  // lock for a moment: the first try waits that out.)
  auto running = [&]() -> std::expected<FileLock, std::string> {
    if (auto now = lock_restore_running(std::chrono::milliseconds(200))) return now;
    report_backup_progress(sink, "另一个还原正在进行，等它完成再还原…");
    return lock_restore_running(kLongLockWait);
  }();
  if (!running) return std::unexpected(fmt::format("无法锁定还原：{}", running.error()));
  auto lock = [&]() -> std::expected<RestoresLock, std::string> {
    if (auto now = lock_restores(false)) return now;
    report_backup_progress(sink, "另一个备份正在进行，等它完成再还原…");
    return lock_restores(true);
  }();
  if (!lock) return std::unexpected(fmt::format("无法锁定还原：{}", lock.error()));
  auto undone = undo_dead_restores(known_restore_targets());
  if (undone) {
    for (const auto& line : interrupted_restore_lines(*undone)) report_backup_progress(sink, line);
  }
  std::error_code ec;
  fs::path p(path);
  auto result = !path.empty() && fs::is_directory(p, ec) && fs::is_regular_file(p / "manifest.json", ec)
                    ? restore_older(p, sink)
                    : restore_current(p, sink);
  if (result && undone) {
    // What the snapshot's own folders held of it comes after.
    if (result->interrupted_restore) {
      for (auto& item : result->interrupted_restore->items) undone->items.push_back(std::move(item));
    }
    result->interrupted_restore = std::move(undone);
  }
  return result;
}

}  // namespace kavio
