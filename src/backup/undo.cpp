// What restores whose process was killed left behind, and the next run that
// undoes it: staged copies beside the tool folders, old data moved aside, and
// a restore that had swapped some of its items in.
//
// Such an undo may come days later, after the user went on working in the
// restored folders or a tool made its folder anew. It takes back only what the
// restore wrote, puts the old data back in place, and leaves every file made
// or changed since where it is. A file is the restore's when its change time
// is not later than the moment the restore had staged it, in the folder the
// restore made, and its bytes are what the snapshot says the restore wrote
// there: the time alone proves nothing (a clock set back, a file system whose
// change times do not move), so a file the time takes for the restore's is
// read and checked against the snapshot, and kept when that cannot be done.
// Where both had a file of one name, the version that gives way is kept in
// <target>.kavio-undo-<ts>, and the user is told where.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "backup/blob_store.hpp"
#include "backup/restore_record.hpp"
#include "backup/work_pool.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/pause_point.hpp"
#include "lib/set_aside.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/json_reader.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

std::function<void(const fs::path&)>& undo_walked_hook() {
  static std::function<void(const fs::path&)> hook;
  return hook;
}

}  // namespace

void set_undo_walked_hook(std::function<void(const fs::path& folder)> hook) { undo_walked_hook() = std::move(hook); }

namespace restore_detail {

fs::path sibling_path(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / fmt::format("{}.{}", target.filename().string(), suffix);
}

bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_all_quiet(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

namespace {

thread_local int t_restores_held = 0;

}  // namespace

RestoresLock::RestoresLock(FileLock lock) : lock_(std::move(lock)) { ++t_restores_held; }

RestoresLock::RestoresLock(RestoresLock&& other) noexcept : lock_(std::move(other.lock_)) { other.lock_.reset(); }

RestoresLock::~RestoresLock() {
  if (lock_) --t_restores_held;
}

bool restores_locked_by_this_thread() { return t_restores_held > 0; }

std::expected<RestoresLock, std::string> lock_restores_within(std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(kavio_home_dir(), ec);
  fs::path path = kavio_home_dir() / "restore.lock";
  if (wait > std::chrono::milliseconds(0)) return RestoresLock(KAVIO_TRY(lock_file(path, wait)));
  auto got = try_lock_file(path);
  KAVIO_TRY_CHECK(got);
  if (!*got) return std::unexpected(std::string("a restore is under way"));
  return RestoresLock(std::move(**got));
}

std::expected<RestoresLock, std::string> lock_restores(bool wait) {
  // Held for a whole restore, or a whole snapshot.
  return lock_restores_within(wait ? kLongLockWait : std::chrono::milliseconds(0));
}

namespace {

fs::path restore_running_path() { return kavio_home_dir() / "restore-running.lock"; }

}  // namespace

std::expected<FileLock, std::string> lock_restore_running(std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(kavio_home_dir(), ec);
  return lock_file(restore_running_path(), wait);
}

bool restore_running() {
  std::error_code ec;
  if (!fs::exists(restore_running_path(), ec)) return false;
  auto got = try_lock_file(restore_running_path());
  // Taken for this look only, and let go at once.
  return !got || !got->has_value();
}

std::optional<EntryId> entry_id(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return EntryId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

ChangeTime change_time(const struct stat& st) { return ChangeTime{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}; }

namespace {

// Sets a folder's times to now: its change time is then the file system's now.
std::optional<ChangeTime> touch_now(int fd) {
  struct stat st;
  if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return change_time(st);
}

}  // namespace

std::vector<std::optional<ChangeTime>> seal_staged(const std::vector<fs::path>& staged) {
  std::vector<UniqueFd> fds;
  std::vector<std::optional<ChangeTime>> until;
  for (const auto& dir : staged) {
    fds.emplace_back(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    until.push_back(fds.back() ? touch_now(fds.back().get()) : std::nullopt);
  }
  // One tick of the file systems' clock, as a rule a few milliseconds; a file
  // system whose times are coarse (whole seconds) takes longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (std::size_t i = 0; i < staged.size(); ++i) {
    while (until[i]) {
      auto now = touch_now(fds[i].get());
      if (!now || std::chrono::steady_clock::now() > deadline) {
        until[i] = std::nullopt;
      } else if (*now > *until[i]) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  return until;
}

bool carried_over(const BackupSource& rules, mode_t mode, std::string_view name, std::string_view rel) {
  auto listed = [](const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  if (S_ISLNK(mode)) return true;
  if (S_ISDIR(mode)) return listed(rules.excluded_names, name) || listed(rules.excluded_rel_paths, rel);
  return listed(rules.excluded_rel_paths, rel);
}

namespace {

void collect_carried(const BackupSource& rules, const fs::path& dir, const std::string& rel_prefix,
                     std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string rel = rel_prefix.empty() ? std::string(name) : rel_prefix + "/" + std::string(name);
    if (carried_over(rules, st.st_mode, name, rel)) {
      out.push_back(rel);
    } else if (S_ISDIR(st.st_mode)) {
      collect_carried(rules, dir / name, rel, out);
    }
  }
}

}  // namespace

std::vector<std::string> carried_paths(const BackupSource& rules, const fs::path& dir) {
  std::vector<std::string> out;
  collect_carried(rules, dir, "", out);
  return out;
}

CarryOver carry_over(const BackupSource& rules, const fs::path& from, const fs::path& to) {
  CarryOver out;
  for (const auto& rel : carried_paths(rules, from)) {
    const fs::path dest = to / rel;
    if (lexists(dest)) continue;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) {
      out.failed.emplace_back(rel, ec.message());
    } else if (std::rename((from / rel).c_str(), dest.c_str()) == 0) {
      out.moved.push_back(rel);
    } else {
      out.failed.emplace_back(rel, std::strerror(errno));
    }
  }
  return out;
}

fs::path swap_record_path() { return kavio_home_dir() / "restore-swaps.json"; }

namespace {

ordered_json id_json(const std::optional<EntryId>& id) {
  if (!id) return nullptr;
  return ordered_json::array({id->dev, id->ino});
}

ordered_json time_json(const std::optional<ChangeTime>& t) {
  if (!t) return nullptr;
  return ordered_json::array({t->sec, t->nsec});
}

}  // namespace

std::string swap_record_text(const SwapRecord& record) {
  ordered_json items = ordered_json::array();
  for (const auto& item : record.items) {
    items.push_back(ordered_json{{"name", item.name},
                                 {"label", item.label},
                                 {"target", item.target.string()},
                                 {"moved_aside", item.moved_aside},
                                 {"staged", id_json(item.staged)},
                                 {"old", id_json(item.old)},
                                 {"written_until", time_json(item.written_until)}});
  }
  return json_pretty(ordered_json{{"snapshot", record.snapshot}, {"ts", record.ts}, {"items", std::move(items)}});
}

namespace {

// ---- reading the record ----

struct ParsedRecord {
  SwapRecord record;
  // Items that name no entry by its identity (a record of an older version,
  // or one written by hand): nothing of theirs can be told from the user's.
  bool unidentified = false;
};

std::optional<std::pair<std::uint64_t, std::uint64_t>> unsigned_pair(const json& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() || !v[1].is_number_unsigned()) return std::nullopt;
  return std::pair{v[0].get<std::uint64_t>(), v[1].get<std::uint64_t>()};
}

std::optional<ParsedRecord> parse_swap_record(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto snapshot = doc->find("snapshot");
  auto ts = doc->find("ts");
  auto items = doc->find("items");
  if (snapshot == doc->end() || !snapshot->is_string() || ts == doc->end() || !ts->is_number_integer() ||
      ts->get<std::int64_t>() <= 0 || items == doc->end() || !items->is_array()) {
    return std::nullopt;
  }
  ParsedRecord out{SwapRecord{snapshot->get<std::string>(), ts->get<std::int64_t>(), {}}, false};
  for (const auto& item : *items) {
    if (!item.is_object()) return std::nullopt;
    auto name = item.find("name");
    auto label = item.find("label");
    auto target = item.find("target");
    auto moved = item.find("moved_aside");
    if (name == item.end() || !name->is_string() || label == item.end() || !label->is_string() ||
        target == item.end() || !target->is_string() || moved == item.end() || !moved->is_boolean()) {
      return std::nullopt;
    }
    SwapRecord::Item parsed{name->get<std::string>(), label->get<std::string>(), target->get<std::string>(),
                            moved->get<bool>(), std::nullopt, std::nullopt, std::nullopt};
    // The identities: absent or null is "not known"; anything else malformed
    // makes the record unreadable.
    auto optional_pair = [&](const char* key, auto&& assign) {
      auto it = item.find(key);
      if (it == item.end() || it->is_null()) return true;
      auto pair = unsigned_pair(*it);
      if (!pair) return false;
      assign(*pair);
      return true;
    };
    if (!optional_pair("staged", [&](auto p) { parsed.staged = EntryId{p.first, p.second}; }) ||
        !optional_pair("old", [&](auto p) { parsed.old = EntryId{p.first, p.second}; })) {
      return std::nullopt;
    }
    if (auto until = item.find("written_until"); until != item.end() && !until->is_null()) {
      if (!until->is_array() || until->size() != 2 || !(*until)[0].is_number_integer() ||
          !(*until)[1].is_number_integer()) {
        return std::nullopt;
      }
      parsed.written_until = ChangeTime{(*until)[0].get<std::int64_t>(), (*until)[1].get<std::int64_t>()};
    }
    if (!parsed.staged || (parsed.moved_aside && !parsed.old)) out.unidentified = true;
    out.record.items.push_back(std::move(parsed));
  }
  return out;
}

// ---- what a record may name ----

// The path with the folders above it resolved (no link along the way), the
// last name itself not followed; none for a path that names no folder.
std::optional<fs::path> resolved_folder(const fs::path& p) {
  std::error_code ec;
  fs::path full = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  full = normal_folder_path(full.string());
  if (!full.has_filename() || full.filename() == "..") return std::nullopt;
  fs::path parent = fs::weakly_canonical(full.parent_path(), ec);
  if (ec) return std::nullopt;
  return parent / full.filename();
}

// The folder a restore of an item of this name can put back on this machine,
// the one `target` names: one of `candidates` (see restore_candidates), or a
// vault's from elsewhere, which is put into the Desktop folder. None for
// anything else.
std::optional<BackupSource> restorable_folder(std::string_view name, const fs::path& target,
                                              std::vector<BackupSource> candidates) {
  auto wanted = resolved_folder(target);
  if (!wanted) return std::nullopt;
  if (name.starts_with("vault:")) {
    if (auto elsewhere = restore_source_list(name, "")) {
      BackupSource rules = source_rules_for_item(name);
      rules.root = *elsewhere;
      candidates.push_back(std::move(rules));
    }
  }
  for (auto& candidate : candidates) {
    if (candidate.id != name) continue;
    if (resolved_folder(candidate.root) == wanted) return std::move(candidate);
    // A tool folder that is a link: restores put the item back into the
    // folder it leads to, when they follow it.
    auto folder = restore_folder_of(candidate.root);
    if (folder && resolved_folder(*folder) == wanted) {
      candidate.root = std::move(*folder);
      return std::move(candidate);
    }
  }
  return std::nullopt;
}

// The folders beside which restores of the tool folder `root` leave their
// names: the folder as named and, when it is a link restores follow, the
// folder it leads to.
std::vector<fs::path> folders_named_by(const fs::path& root) {
  std::vector<fs::path> out{normal_folder_path(root.string())};
  if (auto folder = restore_folder_of(root)) {
    fs::path followed = normal_folder_path(folder->string());
    if (followed != out.front()) out.push_back(std::move(followed));
  }
  return out;
}

// ---- what the restore wrote ----

bool is_real_dir(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder an undo puts things back into for `p`: `p` when it is a folder;
// when it is a link restores follow (restore_folder_of), the folder it leads
// to; none otherwise.
std::optional<fs::path> folder_behind(const fs::path& p) {
  if (is_real_dir(p)) return p;
  auto folder = restore_folder_of(p);
  if (folder && *folder != p && is_real_dir(*folder)) return *folder;
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool pread_all(int fd, char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Whether an open file has nothing after its first `len` bytes.
bool ends_at(int fd, std::uint64_t len) {
  char c;
  ssize_t r;
  do {
    r = ::pread(fd, &c, 1, static_cast<off_t>(len));
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

// Whether two open files begin with the same `len` bytes, read side by side a
// piece at a time.
bool same_bytes(int x, int y, std::uint64_t len) {
  std::vector<char> bx(1 << 16), by(1 << 16);
  for (std::uint64_t at = 0; at < len;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bx.size(), len - at));
    if (!pread_all(x, bx.data(), n, at) || !pread_all(y, by.data(), n, at)) return false;
    if (std::memcmp(bx.data(), by.data(), n) != 0) return false;
    at += n;
  }
  return true;
}

// Whether the open file `fd` begins with the first `len` bytes of the file
// at `path` (all of it when `whole`).
bool begins_like(int fd, const fs::path& path, std::uint64_t len, bool whole) {
  UniqueFd other(open_for_reading(path.c_str()));
  struct stat st;
  if (!other || ::fstat(other.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (whole ? size != len : size < len) return false;
  return same_bytes(fd, other.get(), len) && (!whole || (ends_at(fd, len) && ends_at(other.get(), len)));
}

// Two regular files with the same bytes.
bool same_content(const fs::path& a, const fs::path& b) {
  UniqueFd x(open_for_reading(a.c_str()));
  struct stat st;
  if (!x || ::fstat(x.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return begins_like(x.get(), b, static_cast<std::uint64_t>(st.st_size), true);
}

// The hashing of the files an undo checks (on every thread for a large one);
// its threads are made on first use.
class Hasher {
 public:
  // The hash of the first `len` bytes of an open file.
  std::optional<Hash32> of(int fd, std::uint64_t len) {
    if (!pool_) {
      pool_ = std::make_unique<WorkPool>(WorkPool::default_threads());
      buffers_ = std::make_unique<SlotBuffers>(pool_->size(), kSnapshotBufferBytes);
    }
    auto got = blake3_file(fd, len, *pool_, *buffers_);
    if (!got) return std::nullopt;
    return *got;
  }

 private:
  std::unique_ptr<WorkPool> pool_;
  std::unique_ptr<SlotBuffers> buffers_;
};

// What a restore of a snapshot wrote into one folder, by the snapshot's own
// record of it: each file's size and hash, or for a snapshot of the older
// format its plain copy there. Empty when the snapshot cannot be read (its
// drive is gone) or does not hold the folder.
class Written {
 public:
  struct File {
    std::uint64_t size = 0;
    std::optional<Hash32> hash;  // none for the older format
    fs::path copy;               // the blob, or the older format's copy
  };

  Written() = default;
  explicit Written(std::unordered_map<std::string, File> files) : files_(std::move(files)) {}
  explicit Written(fs::path copies) : copies_(std::move(copies)) {}

  std::optional<File> find(const std::string& rel) const {
    if (!copies_.empty()) {
      const fs::path copy = copies_ / rel;
      struct stat st;
      if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
      return File{static_cast<std::uint64_t>(st.st_size), std::nullopt, copy};
    }
    auto it = files_.find(rel);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::string, File> files_;
  fs::path copies_;
};

// The snapshot a restore was putting back, as the undo of it reads it: once,
// when the first folder asks for it.
class SnapshotAccount {
 public:
  explicit SnapshotAccount(std::string path) : path_(std::move(path)) {}

  // What a restore of it wrote into `target`, the folder of items of this name.
  Written of(std::string_view item, const fs::path& target) {
    load();
    if (!older_.empty()) return Written(older_ / std::string(item));
    if (!manifest_) return {};
    std::unordered_map<std::string, Written::File> files;
    for (const auto& app : manifest_->apps) {
      if (app.name != item || !restored_into(app.name, app.root, target)) continue;
      files.clear();  // of two entries for one folder, the restore stages the last
      for (const auto& f : app.files) {
        // A path given twice is written with its last entry.
        if (auto hash = parse_hash_hex(f.hash)) {
          files.insert_or_assign(f.rel, Written::File{f.size, *hash, blob_path(blobs_, f.hash)});
        }
      }
    }
    return Written(std::move(files));
  }

  // Where a restore of it puts its items back on this machine now, and where
  // each was backed up from (where a restore run with the settings of that
  // backup put it).
  std::vector<BackupSource> targets() {
    load();
    std::vector<BackupSource> out;
    if (!manifest_) return out;
    for (const auto& app : manifest_->apps) {
      BackupSource rules = source_rules_for_item(app.name);
      if (auto to = restore_source_list(app.name, app.root)) {
        rules.root = *to;
        out.push_back(rules);
      }
      if (!app.root.empty()) {
        rules.root = normal_folder_path(app.root);
        out.push_back(std::move(rules));
      }
    }
    return out;
  }

  // The entries it lacks of the item restored into `target`: a restore of it
  // moved those of the live folder into the folder it put in place.
  std::vector<std::string> lacking_in(std::string_view item, const fs::path& target) {
    load();
    std::vector<std::string> out;
    if (!manifest_) return out;
    for (const auto& lacks : manifest_->lacking) {
      if (lacks.name == item && restored_into(lacks.name, lacks.root, target)) {
        out.insert(out.end(), lacks.files.begin(), lacks.files.end());
      }
    }
    return out;
  }

  Hasher& hasher() { return hasher_; }

 private:
  // Whether a restore puts the item `name` backed up from `root` into
  // `target`: where a restore puts it now, or where it was backed up from (a
  // run with other settings restored it there); the folder itself, or the one
  // it leads to when restores follow it.
  static bool restored_into(const std::string& name, const std::string& root, const fs::path& target) {
    const fs::path wanted = normal_folder_path(target.string());
    auto names_it = [&](const fs::path& folder) {
      if (normal_folder_path(folder.string()) == wanted) return true;
      auto followed = restore_folder_of(folder);
      return followed && normal_folder_path(followed->string()) == wanted;
    };
    auto to = restore_source_list(name, root);
    return (to && names_it(*to)) || (!root.empty() && names_it(root));
  }

  void load() {
    if (loaded_) return;
    loaded_ = true;
    if (path_.empty()) return;
    const fs::path p(path_);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      if (fs::is_regular_file(p / "manifest.json", ec)) {
        older_ = p;
        return;
      }
    } else if (auto text = read_file(p)) {
      if (auto parsed = parse_manifest_v2(*text)) {
        manifest_ = std::move(*parsed);
        blobs_ = p.parent_path().parent_path() / "blobs";
        return;
      }
    }
    topic_log("backup", fmt::format("⚠️ 读不到快照 {}：无法核对哪些文件是那次还原写入的，按时间判断的也都保留", path_));
  }

  std::string path_;
  bool loaded_ = false;
  std::optional<ManifestV2> manifest_;
  fs::path blobs_;
  fs::path older_;
  Hasher hasher_;
};

// ---- one folder's names, and the account of what its undo kept ----

class UndoJournal;

struct Names {
  fs::path target;
  fs::path staged;
  fs::path aside;
  fs::path gave_way;
  fs::path kept_before;  // the data from before, when it could not go back
  std::string ts;        // of the restore being undone
  std::size_t item = 0;  // its place in that restore's record, for the tests' pause points
  UndoJournal* journal = nullptr;  // where what is kept is noted; none: not noted
};

Names names_of(const fs::path& target, const std::string& ts) {
  return Names{target,
               sibling_path(target, "kavio-new-" + ts),
               sibling_path(target, "kavio-bak-" + ts),
               sibling_path(target, "kavio-undo-" + ts),
               sibling_path(target, "kavio-undo-" + ts + "-before"),
               ts};
}

// What an undo keeps of a folder's files, as its reply counts them.
enum class Tally { KeptSince, GaveWay, Unverified };

fs::path undo_journal_path() { return kavio_home_dir() / "restore-swaps.undo"; }

// What undoes of a restore kept, noted beside its record as they go: each
// file or folder kept (as work since, as a version that gave way, as one whose
// bytes could not be checked) before it is moved, and each folder's outcome
// once it is done. A run killed half-way leaves its notes, so the next run's
// account of that folder holds what the killed one kept too: what it moved out
// of sight is no longer there to be counted again. They go with the record.
// One line each, written whole by one write; a line that does not read (cut
// short, or of a wrong shape) is passed over.
class UndoJournal {
 public:
  UndoJournal() { read(); }

  void note(const Names& n, Tally kind, std::string_view rel, std::uint64_t files) {
    std::string key = noted_key(kind, rel);
    append(ordered_json{{"ts", n.ts}, {"target", n.target.string()}, {"kind", static_cast<int>(kind)},
                        {"rel", std::string(rel)}, {"files", files}});
    now_[folder_key(n)].insert(std::move(key));
  }

  // The outcome of one folder: this run's, with what earlier runs kept there
  // that this one did not meet again; or, when this run found nothing left to
  // do, what an earlier one did. Noted as done.
  void settle(const Names& n, const std::string& label, std::optional<UndoneItem>& item) {
    const std::string key = folder_key(n);
    if (auto earlier = before_.find(key); earlier != before_.end()) {
      if (!item && earlier->second.done) {
        item = earlier->second.done;
      } else {
        std::uint64_t extra[3] = {0, 0, 0};
        const auto& mine = now_[key];
        for (const auto& [noted, files] : earlier->second.noted) {
          if (!mine.contains(noted)) extra[noted[0] - '0'] += files;
        }
        if (!item && (extra[0] > 0 || extra[1] > 0 || extra[2] > 0)) item = UndoneItem{label, n.target.string()};
        if (item) {
          item->kept_since += extra[0];
          if (extra[1] > 0 && item->gave_way.empty()) item->gave_way = n.gave_way.string();
          item->gave_way_files += extra[1];
          item->unverified += extra[2];
        }
      }
    }
    if (!item) return;
    append(ordered_json{{"ts", n.ts},
                        {"target", n.target.string()},
                        {"done", ordered_json{{"label", item->label},
                                              {"kept_since", item->kept_since},
                                              {"gave_way", item->gave_way},
                                              {"gave_way_files", item->gave_way_files},
                                              {"left_aside", item->left_aside},
                                              {"problem", item->problem},
                                              {"unverified", item->unverified}}}});
  }

 private:
  struct Folder {
    std::map<std::string, std::uint64_t> noted;  // noted_key -> files
    std::optional<UndoneItem> done;
  };

  static std::string folder_key(const Names& n) { return folder_key(n.ts, n.target.string()); }
  static std::string folder_key(std::string_view ts, std::string_view target) {
    return fmt::format("{}\n{}", ts, target);
  }
  static std::string noted_key(Tally kind, std::string_view rel) {
    return fmt::format("{}{}", static_cast<int>(kind), rel);
  }

  void read() {
    auto text = read_file(undo_journal_path());
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      if (end == std::string_view::npos) break;  // cut short
      read_line(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
  }

  void read_line(std::string_view line) {
    auto doc = parse_json_strict(line);
    if (!doc || !doc->is_object()) return;
    const json& d = *doc;
    auto text = [&](const json& o, const char* k) -> std::optional<std::string> {
      auto it = o.find(k);
      if (it == o.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto count = [&](const json& o, const char* k) -> std::optional<std::uint64_t> {
      auto it = o.find(k);
      if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
      return it->get<std::uint64_t>();
    };
    auto ts = text(d, "ts");
    auto target = text(d, "target");
    if (!ts || !target) return;
    Folder& folder = before_[folder_key(*ts, *target)];
    if (auto done = d.find("done"); done != d.end()) {
      if (!done->is_object()) return;
      auto label = text(*done, "label");
      auto kept = count(*done, "kept_since");
      auto gave_way = text(*done, "gave_way");
      auto gave = count(*done, "gave_way_files");
      auto left = text(*done, "left_aside");
      auto problem = text(*done, "problem");
      auto unverified = count(*done, "unverified");
      if (!label || !kept || !gave_way || !gave || !left || !problem || !unverified) return;
      UndoneItem item{*label, *target, *kept, *gave_way, *gave, *left, *problem};
      item.unverified = *unverified;
      folder.done = std::move(item);
      return;
    }
    auto kind = count(d, "kind");
    auto rel = text(d, "rel");
    auto files = count(d, "files");
    if (!kind || *kind > static_cast<std::uint64_t>(Tally::Unverified) || !rel || !files) return;
    folder.noted[noted_key(static_cast<Tally>(*kind), *rel)] = *files;
  }

  void append(const ordered_json& line) {
    if (failed_) return;
    if (!fd_) {
      fd_ = UniqueFd(::open(undo_journal_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd_) {
        failed_ = true;
        topic_log("backup", fmt::format("⚠️ 无法记下撤销的进度 {}：{}", undo_journal_path().string(), std::strerror(errno)));
        return;
      }
    }
    if (auto written = write_all(fd_.get(), line.dump() + "\n"); !written) {
      failed_ = true;
      topic_log("backup", fmt::format("⚠️ 无法记下撤销的进度 {}：{}", undo_journal_path().string(), written.error()));
    }
  }

  std::map<std::string, Folder> before_;
  std::map<std::string, std::set<std::string>> now_;  // noted by this run, by folder_key
  UniqueFd fd_;
  bool failed_ = false;
};

// How the files of one folder are shown to be what the restore wrote.
struct Proof {
  Written written;
  Hasher* hasher = nullptr;
  // A copy cut short counts too: in a staged copy, whose restore may have
  // been killed while it wrote.
  bool cut_short = false;
};

// ---- putting folders back ----

// Moving the entries of one folder into another: what a dead restore made
// stays behind, the rest moves; where the other folder has an entry of the
// same name, `winner` says which stays there and the other goes into
// `gave_way`, under the same relative path.
enum class Winner { Moving, Staying };

// How an entry (and all below it) is judged: as the restore's when its change
// time says so and its bytes prove it; as what the snapshot leaves out
// (links, excluded folders: never the restore's, always moved, not counted as
// new work, since as a rule they are the user's from before, carried over);
// or as new (all of it made since).
enum class Judged { ByTime, LeftOut, New };

struct Merge {
  const BackupSource& rules;
  // Files changed at or before this the time takes for the restore's; none:
  // the time cannot tell, and every file is checked.
  std::optional<ChangeTime> since;
  Winner winner = Winner::Moving;
  // The folder's names: what gives way goes into its gave_way; what is kept
  // is noted in its journal.
  const Names& at;
  const Proof* proof = nullptr;
  std::uint64_t moved = 0;       // files moved that count as kept work
  std::uint64_t gave = 0;        // entries that went into gave_way
  std::uint64_t unverified = 0;  // files kept that the time took for the restore's
  std::optional<std::string> error;
  // What stays behind on the side that moves because it is proven (the
  // restore's, or the same bytes as on the other side), each as it was found;
  // and the folders gone through there, each before those in it. Only these
  // are taken away after (take_behind), never a folder whole.
  struct Found {
    fs::path path;
    struct stat st;
  };
  std::vector<Found> proven;
  std::vector<Found> walked;

  bool by_restore_time(const struct stat& st) const { return !since || change_time(st) <= *since; }

  // Whether the regular file at `path` holds what the restore wrote at `rel`:
  // the size the snapshot gives, then its hash (for the older format, its
  // copy's bytes). `hash` gets what was read, so nothing reads it again.
  bool restores(const fs::path& path, const std::string& rel, std::optional<Hash32>& hash) const {
    if (!proof) return false;
    const auto file = proof->written.find(rel);
    if (!file) return false;
    UniqueFd fd(open_for_reading(path.c_str()));
    struct stat before;
    if (!fd || ::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
    const auto len = static_cast<std::uint64_t>(before.st_size);
    if (len == file->size && file->hash && proof->hasher) {
      hash = proof->hasher->of(fd.get(), len);
      struct stat after;
      return hash && *hash == *file->hash && ::fstat(fd.get(), &after) == 0 && after.st_size == before.st_size &&
             change_time(after) == change_time(before);
    }
    if (len == file->size || (proof->cut_short && len < file->size)) {
      return begins_like(fd.get(), file->copy, len, len == file->size);
    }
    return false;
  }

  // Whether the regular file `dest` has the bytes of `src` (of `src_size`
  // bytes, whose hash is `hash` when it was read for it).
  bool same_as(const fs::path& src, std::uint64_t src_size, const std::optional<Hash32>& hash,
               const fs::path& dest) const {
    if (!hash || !proof || !proof->hasher) return same_content(src, dest);
    UniqueFd fd(open_for_reading(dest.c_str()));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != src_size) {
      return false;
    }
    auto other = proof->hasher->of(fd.get(), src_size);
    return other && *other == *hash && ends_at(fd.get(), src_size);
  }

  void fail(const std::string& what) {
    if (!error) error = what;
  }

  bool move(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    fail(fmt::format("{} → {}: {}", from.string(), to.string(), std::strerror(errno)));
    return false;
  }

  void note(Tally kind, const std::string& rel, std::uint64_t files) {
    if (at.journal) at.journal->note(at, kind, rel, files);
  }

  // `path` (at `rel`) into gave_way, beside anything already there.
  bool give_way(const fs::path& path, const std::string& rel) {
    fs::path dest = at.gave_way / rel;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) {
      fail(fmt::format("{}: {}", dest.parent_path().string(), ec.message()));
      return false;
    }
    for (int n = 2; lexists(dest); ++n) dest = at.gave_way / fmt::format("{}~{}", rel, n);
    note(Tally::GaveWay, rel, 1);
    if (!move(path, dest)) return false;
    ++gave;
    return true;
  }

  // `from` (at `rel`, with `files` files) to `to`, kept as work since; also
  // counted as a file whose bytes could not be checked when `unchecked`.
  bool keep(const fs::path& from, const fs::path& to, const std::string& rel, std::uint64_t files, bool unchecked) {
    note(Tally::KeptSince, rel, files);
    if (unchecked) note(Tally::Unverified, rel, 1);
    if (!move(from, to)) return false;
    moved += files;
    if (unchecked) ++unverified;
    pause_point(fmt::format("undo.kept-{}", at.item));
    return true;
  }

  bool left_out(const struct stat& st, std::string_view name, const std::string& rel) const {
    return carried_over(rules, st.st_mode, name, rel);
  }
};

// The names in a folder, sorted; why it could not be listed, when it could
// not (a folder that is gone has none). Never taken for empty when unread:
// what an undo could not see, it must not delete.
std::expected<std::vector<std::string>, std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return out;
    return std::unexpected(fmt::format("无法读取 {}：{}", dir.string(), std::strerror(errno)));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return std::unexpected(fmt::format("无法读取 {}：{}", dir.string(), std::strerror(errno)));
      break;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// lstat of an entry just listed: false when it is gone since (nothing to do
// with it), `error` set when it is there but cannot be looked at.
bool look_at(const fs::path& path, struct stat& st, std::optional<std::string>& error) {
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) error = fmt::format("无法读取 {}：{}", path.string(), std::strerror(errno));
  return false;
}

std::uint64_t files_below(const fs::path& dir) {
  std::uint64_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) ++n;
  }
  return n;
}

// Whether anything below `dir` must be kept: a file the restore did not
// write (made or changed since, or not what it wrote), an entry the snapshot
// leaves out, a folder made or changed since or empty (the restore makes no
// empty folder).
bool holds_kept(Merge& m, const fs::path& dir, const std::string& rel) {
  const auto names = names_in(dir);
  if (!names || names->empty()) return true;  // unread: kept
  for (const auto& name : *names) {
    struct stat st;
    const fs::path path = dir / name;
    std::optional<std::string> unread;
    if (!look_at(path, st, unread)) {
      if (unread) return true;
      continue;
    }
    const std::string r = rel.empty() ? name : rel + "/" + name;
    if (m.left_out(st, name, r) || !m.by_restore_time(st) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return true;
    std::optional<Hash32> read;
    if (S_ISREG(st.st_mode)) {
      if (!m.restores(path, r, read)) return true;
      m.proven.push_back({path, st});
    } else {
      m.walked.push_back({path, st});
      if (holds_kept(m, path, r)) return true;
    }
  }
  return false;
}

// A folder of the side that moves with no counterpart on the other side yet:
// made there (with the mode of the one it stands for) only when something
// moves into it, so a folder of nothing but the restore's files stays behind.
// What is in its way there (a file, a link) gives way.
struct Pending {
  fs::path dir;
  std::string rel;
  mode_t mode = 0;
  Pending* parent = nullptr;
  bool made = false;
};

bool make(Merge& m, Pending* p) {
  if (!p || p->made) return true;
  if (!make(m, p->parent)) return false;
  struct stat st;
  if (::lstat(p->dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !m.give_way(p->dir, p->rel)) return false;
  if (::mkdir(p->dir.c_str(), p->mode) != 0 && errno != EEXIST) {
    m.fail(fmt::format("{}: {}", p->dir.string(), std::strerror(errno)));
    return false;
  }
  p->made = true;
  return true;
}

// Judged::ByTime is for the folder a restore swapped in, moving into the old
// data (Winner::Moving): what was made or changed there since wins.
void merge_dir(Merge& m, const fs::path& from, const fs::path& into, const std::string& rel, Judged judged,
               Pending* pending = nullptr) {
  const auto names = names_in(from);
  if (!names) {
    m.fail(names.error());
    return;
  }
  if (names->empty() && pending && !make(m, pending)) return;  // an empty folder: the restore makes none
  for (const auto& name : *names) {
    if (m.error) return;
    const fs::path src = from / name;
    const fs::path dest = into / name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (!look_at(src, st, m.error)) {
      if (m.error) return;
      continue;
    }
    Judged here = judged;
    if (here == Judged::ByTime && m.left_out(st, name, r)) here = Judged::LeftOut;
    struct stat dt;
    const bool dest_there = ::lstat(dest.c_str(), &dt) == 0;

    if (S_ISDIR(st.st_mode)) {
      if (dest_there && S_ISDIR(dt.st_mode)) {
        m.walked.push_back({src, st});
        merge_dir(m, src, dest, r, here);
        continue;
      }
      if (here == Judged::ByTime) {
        m.walked.push_back({src, st});
        Pending sub{dest, r, static_cast<mode_t>(st.st_mode & 07777), pending};
        merge_dir(m, src, dest, r, here, &sub);
        continue;
      }
      if (dest_there) {
        // A file or link has this name on the other side.
        if (m.winner == Winner::Staying) {
          m.give_way(src, r);
          continue;
        }
        if (!m.give_way(dest, r)) return;
      }
      if (!make(m, pending)) return;
      if (here == Judged::New) {
        m.keep(src, dest, r, files_below(src), false);
      } else {
        m.move(src, dest);
      }
      continue;
    }

    // A file, a link, anything else: the restore wrote only regular files.
    if (here == Judged::ByTime && S_ISREG(st.st_mode) && m.by_restore_time(st)) {
      std::optional<Hash32> read;
      if (m.restores(src, r, read)) {
        m.proven.push_back({src, st});  // the restore's: it stays behind
        continue;
      }
      // Not shown to be the restore's: kept, and where the old data has a
      // file of that name, that one stays in place.
      if (dest_there) {
        if (S_ISREG(dt.st_mode) && m.same_as(src, static_cast<std::uint64_t>(st.st_size), read, dest)) {
          m.proven.push_back({src, st});
          continue;
        }
        m.note(Tally::Unverified, r, 1);
        if (!m.give_way(src, r)) return;
        ++m.unverified;
        continue;
      }
      if (!make(m, pending)) return;
      if (!m.keep(src, dest, r, 1, true)) return;
      continue;
    }
    if (dest_there) {
      if (S_ISREG(st.st_mode) && S_ISREG(dt.st_mode) && same_content(src, dest)) {
        m.proven.push_back({src, st});
        continue;
      }
      if (m.winner == Winner::Staying) {
        m.give_way(src, r);
        continue;
      }
      if (!m.give_way(dest, r)) return;
    }
    if (!make(m, pending)) return;
    if (here == Judged::LeftOut) {
      m.move(src, dest);
    } else {
      m.keep(src, dest, r, 1, false);
    }
  }
}

// Whether the entry at `path` is still as `was` found it: the same entry, of
// the same size, not written or changed since.
bool unchanged(const fs::path& path, const struct stat& was) {
  struct stat now;
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino &&
         now.st_size == was.st_size && change_time(now) == change_time(was);
}

// Takes away from `dir` what a walk of it found proven, each only while it is
// as it was found (a file written since stays), then the folders it went
// through once they are empty, then `dir` itself when empty. Whether `dir`
// is gone.
bool take_behind(Merge& m, const fs::path& dir) {
  for (const auto& f : m.proven) {
    if (unchanged(f.path, f.st)) ::unlink(f.path.c_str());
  }
  for (auto it = m.walked.rbegin(); it != m.walked.rend(); ++it) ::rmdir(it->path.c_str());
  m.proven.clear();
  m.walked.clear();
  return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

// All of `from` into `into` (merge_dir), what stayed behind taken away; what
// was written into `from` meanwhile (a tool still running) is merged in a
// further round. Whether `from` is gone; an error in `m` when not.
bool merge_away(Merge& m, const fs::path& from, const fs::path& into, Judged judged) {
  for (int round = 0; round < 3; ++round) {
    merge_dir(m, from, into, "", judged);
    if (m.error) return false;
    if (undo_walked_hook()) undo_walked_hook()(from);
    if (take_behind(m, from)) {
      pause_point(fmt::format("undo.taken-back-{}", m.at.item));
      return true;
    }
  }
  m.fail(fmt::format("{} 里一直有新写入的文件", from.string()));
  return false;
}

// In place: the files the restore wrote (shown by their bytes) go, and so do
// the folders left empty; the number of files that stay. In a staged copy
// (`home` set: the folder it was to replace), a file with the bytes of the
// one at its place there goes too, and so does every folder left empty
// (staging makes the folders before their files). In a folder the restore
// swapped in, an empty folder is someone else's and stays.
std::uint64_t drop_restored(Merge& m, const fs::path& dir, const std::string& rel,
                            const std::optional<fs::path>& home) {
  std::uint64_t left = 0;
  const auto names = names_in(dir);
  if (!names) return 1;  // unread: all of it stays
  for (const auto& name : *names) {
    const fs::path path = dir / name;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    std::optional<std::string> unread;
    if (!look_at(path, st, unread)) {
      if (unread) ++left;
      continue;
    }
    if (m.left_out(st, name, r)) {
      left += S_ISDIR(st.st_mode) ? std::max<std::uint64_t>(files_below(path), 1) : 1;
    } else if (S_ISDIR(st.st_mode)) {
      const auto inner = names_in(path);
      const bool empty = !home && inner && inner->empty();
      const std::uint64_t inside = drop_restored(m, path, r, home ? std::optional(*home / name) : std::nullopt);
      left += inside;
      if (inside == 0 && !empty && m.by_restore_time(st)) ::rmdir(path.c_str());
    } else if (S_ISREG(st.st_mode) && m.by_restore_time(st)) {
      std::optional<Hash32> read;
      const bool restores = m.restores(path, r, read) ||
                            (home && m.same_as(path, static_cast<std::uint64_t>(st.st_size), read, *home / name));
      if (restores && unchanged(path, st) && ::unlink(path.c_str()) == 0) continue;
      ++left;
      if (!restores) ++m.unverified;
    } else {
      ++left;
    }
  }
  return left;
}

// ---- one folder ----

// The data from before that an undo could not put back leaves the moved-aside
// name, of which later restores keep only the newest few, for one of the
// undo's own that nothing takes away; the reply names where it is.
void keep_left_aside(std::optional<UndoneItem>& item, const Names& n) {
  if (!item || item->left_aside != n.aside.string() || lexists(n.kept_before)) return;
  if (std::rename(n.aside.c_str(), n.kept_before.c_str()) == 0) item->left_aside = n.kept_before.string();
}

UndoneItem outcome_of(const std::string& label, const Names& n, const Merge& m) {
  UndoneItem out{label, n.target.string(), m.moved, "", m.gave, "", ""};
  out.unverified = m.unverified;
  if (m.gave > 0) out.gave_way = n.gave_way.string();
  if (m.error) {
    out.left_aside = n.aside.string();
    out.problem = *m.error;
  }
  return out;
}

UndoneItem left_aside(const std::string& label, const Names& n, std::string problem) {
  return UndoneItem{label, n.target.string(), 0, "", 0, n.aside.string(), std::move(problem)};
}

// The old data lies aside and the target holds a folder made since (by the
// user or a tool that found none): everything in it is new; it joins the old
// data, which keeps its files where both have one (the other version goes to
// gave_way), and the whole goes back in place.
UndoneItem join_made_since(const BackupSource& rules, const std::string& label, const Names& n) {
  Merge m{rules, std::nullopt, Winner::Staying, n};
  if (merge_away(m, n.target, n.aside, Judged::New) && std::rename(n.aside.c_str(), n.target.c_str()) != 0) {
    m.fail(std::strerror(errno));
  }
  return outcome_of(label, n, m);
}

// What a restore carried from the live folder into its staged copy before
// the swap (the parts snapshots leave out) goes back to `home`, which keeps
// its own where both have one. Whether there was any; the error when some of
// it could not go (it then stays in the copy).
struct Carried {
  bool any = false;
  std::uint64_t gave = 0;
  std::optional<std::string> error;
};

Carried carry_back(const BackupSource& rules, const Names& n, const fs::path& home) {
  const std::vector<std::string> kept = carried_paths(rules, n.staged);
  if (kept.empty()) return {};
  Merge m{rules, std::nullopt, Winner::Staying, n};
  for (const auto& rel : kept) {
    const fs::path src = n.staged / rel;
    const fs::path dest = home / rel;
    struct stat st, dt;
    if (::lstat(src.c_str(), &st) != 0) continue;
    if (::lstat(dest.c_str(), &dt) == 0) {
      if (S_ISDIR(st.st_mode) && S_ISDIR(dt.st_mode)) {
        merge_dir(m, src, dest, rel, Judged::LeftOut);
      } else if (!(S_ISREG(st.st_mode) && S_ISREG(dt.st_mode) && same_content(src, dest))) {
        m.give_way(src, rel);
      }
    } else {
      std::error_code ec;
      fs::create_directories(dest.parent_path(), ec);
      m.move(src, dest);
    }
    if (m.error) break;
  }
  return Carried{true, m.gave, m.error};
}

// What a staged copy holds besides what the restore wrote there (shown by the
// snapshot's record, or by the same bytes at that place in `home`), moved
// into gave_way; the rest of the copy is the restore's own.
struct StagedRest {
  std::uint64_t kept = 0;
  std::uint64_t unverified = 0;
  std::optional<std::string> error;
};

StagedRest clear_staged(const BackupSource& rules, const Names& n, const fs::path& home, const Proof& proof,
                        const std::optional<ChangeTime>& written_until) {
  Merge m{rules, written_until, Winner::Staying, n, &proof};
  StagedRest out;
  out.kept = drop_restored(m, n.staged, "", home);
  out.unverified = m.unverified;
  if (out.kept == 0) return out;
  // What is left of the copy goes out of sight as a whole: noted first, under
  // a name no file in it has.
  m.note(Tally::GaveWay, "", out.kept);
  if (out.unverified > 0) m.note(Tally::Unverified, "", out.unverified);
  if (!lexists(n.gave_way)) {
    if (std::rename(n.staged.c_str(), n.gave_way.c_str()) != 0) {
      out.error = fmt::format("{} → {}: {}", n.staged.string(), n.gave_way.string(), std::strerror(errno));
    }
    return out;
  }
  Names unnoted = n;  // counted above
  unnoted.journal = nullptr;
  Merge into{rules, std::nullopt, Winner::Staying, unnoted};
  merge_dir(into, n.staged, n.gave_way, "", Judged::New);
  out.error = into.error;
  return out;
}

// How the moved-aside old data is known: by the identity a record gives (none
// when the target did not exist), or, without a record, by its name alone.
struct OldData {
  bool recorded = false;
  std::optional<EntryId> id;
};

// A restore that had staged this item and not swapped it in. The old data,
// if it was moved aside already, goes back in place: joined with a folder
// made there since, which gives way to it where both have a file, since such
// a folder was made by someone who found the old data gone. What the staged
// copy carries goes back first; then the copy goes, but for any file in it
// that cannot be shown to be the restore's, which is kept in gave_way.
// Something to tell only when the old data had been moved or carried, or a
// file of the copy was kept.
std::optional<UndoneItem> put_back_staged(const BackupSource& rules, const std::string& label, const Names& n,
                                          const OldData& old, const Proof& proof,
                                          const std::optional<ChangeTime>& written_until) {
  const bool aside = old.recorded ? old.id && entry_id(n.aside) == old.id : is_real_dir(n.aside);
  // The carried parts go where the old data is: aside still, or in place; in
  // the folder a link there leads to, when it is one.
  std::optional<fs::path> home = aside ? folder_behind(n.aside) : std::nullopt;
  if (!home) home = folder_behind(n.target);
  Carried carried;
  if (home) carried = carry_back(rules, n, *home);
  std::optional<UndoneItem> out;
  if (carried.error) {
    out = left_aside(label, n, *carried.error);
    if (!aside) out->left_aside = n.staged.string();  // what could not go back is in the copy
    if (carried.gave > 0) {
      out->gave_way = n.gave_way.string();
      out->gave_way_files = carried.gave;
    }
    return out;
  }
  if (aside && !lexists(n.target)) {
    out = std::rename(n.aside.c_str(), n.target.c_str()) == 0 ? UndoneItem{label, n.target.string()}
                                                                : left_aside(label, n, std::strerror(errno));
  } else if (aside && is_real_dir(n.target) && is_real_dir(n.aside)) {
    out = join_made_since(rules, label, n);
  } else if (aside) {
    out = left_aside(label, n, fmt::format("{} 现在不是文件夹", (is_real_dir(n.target) ? n.aside : n.target).string()));
  }
  // The copy's files are weighed against the old data wherever it now is.
  const StagedRest rest =
      clear_staged(rules, n, folder_behind(aside && lexists(n.aside) ? n.aside : n.target).value_or(n.target), proof,
                   written_until);
  if (!out && (carried.any || rest.kept > 0 || rest.error)) out = UndoneItem{label, n.target.string()};
  if (out) {
    const std::uint64_t gave = carried.gave + (rest.error ? 0 : rest.kept);
    if (gave > 0) {
      out->gave_way = n.gave_way.string();
      out->gave_way_files += gave;
    }
    out->unverified += rest.unverified;
    if (rest.error && out->left_aside.empty()) {
      out->left_aside = n.staged.string();
      out->problem = *rest.error;
    }
  }
  if (!rest.error) remove_all_quiet(n.staged);  // all that is left there is the restore's
  return out;
}

// A restore that had swapped this item in: the folder it made goes, except
// for what was made or changed there since and what cannot be shown to be
// what it wrote, which joins the old data put back in its place; where there
// was no folder before, only the restore's files go.
std::optional<UndoneItem> undo_swapped(const SwapRecord::Item& item, const BackupSource& rules, const Names& n,
                                       const Proof& proof) {
  const bool made_by_restore = is_real_dir(n.target) && entry_id(n.target) == item.staged;
  const bool old_there = item.old && entry_id(n.aside) == item.old;
  if (old_there) {
    if (!lexists(n.target)) {
      if (std::rename(n.aside.c_str(), n.target.c_str()) == 0) return UndoneItem{item.label, n.target.string()};
      return left_aside(item.label, n, std::strerror(errno));
    }
    if (!made_by_restore) {
      if (is_real_dir(n.target) && is_real_dir(n.aside)) return join_made_since(rules, item.label, n);
      return left_aside(item.label, n, fmt::format("{} 现在不是那次还原放进去的文件夹", n.target.string()));
    }
    Merge m{rules, item.written_until, Winner::Moving, n, &proof};
    if (auto behind = is_real_dir(n.aside) ? std::nullopt : folder_behind(n.aside)) {
      // The old one was a link to the tool's folder, which a restore of an
      // earlier version replaced: what the restored folder holds besides the
      // restore's own (what it carried over from there, work since) goes into
      // the folder the link leads to, and the link back in place.
      if (!merge_away(m, n.target, *behind, Judged::ByTime)) return outcome_of(item.label, n, m);
    } else if (!is_real_dir(n.aside)) {
      // The old one was no folder: it can take nothing in; it goes back only
      // when all here is the restore's.
      if (holds_kept(m, n.target, "") || !take_behind(m, n.target)) {
        return left_aside(item.label, n,
                          fmt::format("原来的 {} 不是文件夹，{} 里有不是那次还原写入的东西，放不回去", n.aside.string(),
                                      n.target.string()));
      }
    } else if (!merge_away(m, n.target, n.aside, Judged::ByTime)) {
      return outcome_of(item.label, n, m);
    }
    if (std::rename(n.aside.c_str(), n.target.c_str()) != 0) m.fail(std::strerror(errno));
    return outcome_of(item.label, n, m);
  }
  if (made_by_restore && !item.moved_aside) {
    Merge m{rules, item.written_until, Winner::Moving, n, &proof};
    const std::uint64_t left = drop_restored(m, n.target, "", std::nullopt);
    ::rmdir(n.target.c_str());  // only when nothing is left in it
    UndoneItem out{item.label, n.target.string()};
    out.kept_since = lexists(n.target) ? std::max<std::uint64_t>(left, 1) : 0;
    out.unverified = m.unverified;
    return out;
  }
  // The restore's folder is not there (or not as it made it), and neither is
  // any old data to put back: nothing of that restore is left to undo.
  topic_log("backup", fmt::format("上次中断的还原：{} 没有可撤销的（那次还原放进去的文件夹和移开的旧数据都已不在）",
                                  n.target.string()));
  return std::nullopt;
}

// The moved-aside folders (<target>.kavio-bak-<ts>: of the given ts, or of
// any) beside the folders restores put back, for a reply that leaves them
// where they are.
std::vector<std::string> asides_beside(const std::vector<BackupSource>& targets, std::optional<std::int64_t> ts) {
  std::set<fs::path> found;
  std::set<fs::path> seen;
  std::vector<fs::path> roots;
  for (const auto& t : targets) {
    for (auto& root : folders_named_by(t.root)) roots.push_back(std::move(root));
  }
  for (const auto& root : roots) {
    if (!root.has_filename() || !seen.insert(root).second) continue;
    const std::string prefix = root.filename().string() + ".kavio-bak-";
    std::error_code ec;
    for (fs::directory_iterator it(root.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(prefix) || !is_real_dir(it->path())) continue;
      const std::string_view rest = std::string_view(name).substr(prefix.size());
      if (ts ? rest == std::to_string(*ts) : all_digits(rest)) found.insert(it->path());
    }
  }
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(p.string());
  return out;
}

// What a record that could not be read leaves of the undo.
constexpr std::string_view kOnlyByStagedNames = "上次未完成的还原只能按留下的临时目录回滚";

// Sets a refused record aside for the user, with why, and tells of it in
// `refused`; one that could not be read is also a notice for the pages, with
// what that means for the user (`consequence`), as every store set aside is.
// A record that cannot be kept under another name is deleted (a later restore
// would write over it in place), and told of as such.
void set_record_aside(const fs::path& path, std::string_view why, std::string_view consequence,
                      InterruptedRestore& refused) {
  auto kept = move_aside(path, ".refused");
  refused.refused_record = kept ? kept->string() : path.string();
  if (!kept) {
    std::error_code ec;
    fs::remove(path, ec);
    refused.refused_record_error = kept.error();
    topic_log("backup", fmt::format("⚠️ {} 没有照做，也无法另存（{}），已删除：{}", path.string(), kept.error(), why));
    return;
  }
  topic_log("backup", fmt::format("⚠️ {} 没有照做，已另存为 {}：{}", path.string(), kept->string(), why));
  if (!consequence.empty()) report_set_aside("backup", path, *kept, consequence, why);
}

// The restore a record that was obeyed tells of: its time stamp, and its
// snapshot, by which the files of its staged copies are told; and the entries
// with its staged copies' names that are not what it staged.
struct DeadRestore {
  std::int64_t ts = 0;
  std::unique_ptr<SnapshotAccount> snapshot;
  std::set<fs::path> foreign_staged;
  UndoJournal journal;
};

// The folders a restore of `snapshot` may have put its items back into: where
// restores put items now, where a run with other settings put them, and where
// a restore of this snapshot puts each of its items.
std::vector<BackupSource> restore_candidates(SnapshotAccount* snapshot) {
  std::vector<BackupSource> out = known_restore_targets();
  for (auto& t : other_restore_targets()) out.push_back(std::move(t));
  if (snapshot) {
    for (auto& t : snapshot->targets()) out.push_back(std::move(t));
  }
  return out;
}

std::optional<InterruptedRestore> undo_recorded_restore(DeadRestore& dead) {
  const fs::path path = swap_record_path();
  if (!lexists(path)) return std::nullopt;
  auto text = read_file(path);
  auto parsed = text ? parse_swap_record(*text) : std::nullopt;
  if (!parsed) {
    // Written whole by a rename, so only a hand could have spoilt it: kept for
    // the user, and what staged copies there are still go back by their names.
    InterruptedRestore refused;
    set_record_aside(path, "无法读取", kOnlyByStagedNames, refused);
    refused.refused_asides = asides_beside(restore_candidates(nullptr), std::nullopt);
    return refused;
  }
  // Every folder it names must be one a restore of ours puts back, named as
  // the restore names it; otherwise none of it is obeyed.
  auto snapshot = std::make_unique<SnapshotAccount>(parsed->record.snapshot);
  const std::vector<BackupSource> candidates = restore_candidates(snapshot.get());
  std::vector<std::string> foreign;
  std::vector<BackupSource> folders;
  for (const auto& item : parsed->record.items) {
    auto folder = restorable_folder(item.name, item.target, candidates);
    if (!folder) {
      foreign.push_back(item.target.string());
      continue;
    }
    folder->root = normal_folder_path(folder->root.string());
    folders.push_back(std::move(*folder));
  }
  if (!foreign.empty() || parsed->unidentified) {
    // A record without the identities (written by hand, or by a version
    // before them) is told of as one that cannot be read.
    InterruptedRestore refused;
    refused.snapshot = parsed->record.snapshot;
    refused.refused_targets = foreign;
    set_record_aside(path,
                     foreign.empty() ? std::string("记录里没有那次还原动过的文件夹的标识")
                                     : fmt::format("记下的 {} 不是还原会动的文件夹", fmt::join(foreign, "、")),
                     // One naming other folders was read, so no notice says it could
                     // not be: the reply's own line names them and where it is kept.
                     foreign.empty() ? kOnlyByStagedNames : "", refused);
    refused.refused_asides = asides_beside(candidates, parsed->record.ts);
    return refused;
  }
  // What the snapshot lacks was carried over like the parts it leaves out.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (auto& rel : snapshot->lacking_in(parsed->record.items[i].name, folders[i].root)) {
      folders[i].excluded_rel_paths.push_back(std::move(rel));
    }
  }
  dead.ts = parsed->record.ts;
  dead.snapshot = std::move(snapshot);
  InterruptedRestore undone{parsed->record.snapshot, {}, "", {}};
  const std::string ts = std::to_string(parsed->record.ts);
  const auto& items = parsed->record.items;
  for (std::size_t i = items.size(); i-- > 0;) {
    Names n = names_of(folders[i].root, ts);
    n.item = i;
    n.journal = &dead.journal;
    Proof proof{dead.snapshot->of(items[i].name, folders[i].root), &dead.snapshot->hasher(), false};
    std::optional<UndoneItem> item;
    if (is_real_dir(n.staged) && entry_id(n.staged) == items[i].staged) {
      proof.cut_short = true;
      item = put_back_staged(folders[i], items[i].label, n, OldData{true, items[i].old}, proof,
                             items[i].written_until);
    } else {
      if (lexists(n.staged)) {
        // Something else under its staged copy's name: not the restore's, so
        // neither followed nor taken for it.
        topic_log("backup", fmt::format("⚠️ {} 不是那次还原建的临时目录，没有动它", n.staged.string()));
        dead.foreign_staged.insert(n.staged);
      }
      item = undo_swapped(items[i], folders[i], n, proof);
    }
    keep_left_aside(item, n);
    dead.journal.settle(n, items[i].label, item);
    pause_point(fmt::format("undo.item-done-{}", i));
    if (item) undone.items.insert(undone.items.begin(), std::move(*item));
  }
  if (undone.items.empty()) {
    topic_log("backup", fmt::format("上次从 {} 的还原中断时还没有改动任何文件夹", undone.snapshot));
    return std::nullopt;
  }
  return undone;
}

// Under the restores' lock: every <target>.kavio-new-<ts> folder of the given
// targets is a dead restore's. Only the record of the restore that made it
// tells which of its files are the restore's; without one, all are kept.
std::vector<UndoneItem> sweep_staging(const std::vector<BackupSource>& targets, DeadRestore& dead) {
  std::vector<UndoneItem> out;
  std::set<fs::path> seen;
  std::vector<BackupSource> folders;
  for (const auto& t : targets) {
    for (auto& root : folders_named_by(t.root)) {
      folders.push_back(t);
      folders.back().root = std::move(root);
    }
  }
  for (const BackupSource& t : folders) {
    if (!seen.insert(t.root).second) continue;
    const fs::path parent = t.root.parent_path();
    const std::string prefix = t.root.filename().string() + ".kavio-new-";
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code kind_ec;
      if (name.starts_with(prefix) && all_digits(std::string_view(name).substr(prefix.size())) &&
          it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) {
        stale.push_back(it->path());
      }
    }
    for (const auto& staging : stale) {
      if (dead.foreign_staged.contains(staging)) continue;
      const std::string ts = staging.filename().string().substr(prefix.size());
      Names n = names_of(t.root, ts);
      n.journal = &dead.journal;
      Proof proof;
      proof.cut_short = true;
      BackupSource rules = t;
      if (dead.snapshot && ts == std::to_string(dead.ts)) {
        proof.written = dead.snapshot->of(t.id, t.root);
        proof.hasher = &dead.snapshot->hasher();
        for (auto& rel : dead.snapshot->lacking_in(t.id, t.root)) rules.excluded_rel_paths.push_back(std::move(rel));
      }
      const std::string label = t.label.empty() ? t.id : t.label;
      auto item = put_back_staged(rules, label, n, OldData{}, proof, std::nullopt);
      keep_left_aside(item, n);
      dead.journal.settle(n, label, item);
      if (item) out.push_back(std::move(*item));
    }
  }
  return out;
}

}  // namespace

std::optional<InterruptedRestore> undo_dead_restores(const std::vector<BackupSource>& targets) {
  DeadRestore dead;
  auto undone = undo_recorded_restore(dead);
  auto swept = sweep_staging(targets, dead);
  // Only now: a run killed before this finds the record again, and with it
  // what the staged copies hold and what it kept.
  if (dead.snapshot) {
    forget_swap_record();
  } else {
    std::error_code ec;
    fs::remove(undo_journal_path(), ec);
  }
  if (swept.empty()) return undone;
  if (!undone) undone.emplace();
  for (auto& item : swept) undone->items.push_back(std::move(item));
  return undone;
}

std::vector<UndoneItem> undo_own_swaps(const SwapRecord& record, std::size_t swapped) {
  SnapshotAccount snapshot(record.snapshot);
  UndoJournal journal;
  const std::string ts = std::to_string(record.ts);
  std::vector<UndoneItem> out;
  for (std::size_t i = std::min(swapped, record.items.size()); i-- > 0;) {
    const auto& item = record.items[i];
    BackupSource rules = source_rules_for_item(item.name);
    rules.root = item.target;
    for (auto& rel : snapshot.lacking_in(item.name, item.target)) rules.excluded_rel_paths.push_back(std::move(rel));
    const Proof proof{snapshot.of(item.name, item.target), &snapshot.hasher(), false};
    Names n = names_of(item.target, ts);
    n.item = i;
    n.journal = &journal;
    auto done = undo_swapped(item, rules, n, proof);
    keep_left_aside(done, n);
    journal.settle(n, item.label, done);
    if (done) out.insert(out.begin(), std::move(*done));
  }
  return out;
}

std::optional<SwapRecord> read_swap_record() {
  auto text = read_file(swap_record_path());
  auto parsed = text ? parse_swap_record(*text) : std::nullopt;
  if (!parsed) return std::nullopt;
  return std::move(parsed->record);
}

void forget_swap_record() {
  std::error_code ec;
  fs::remove(swap_record_path(), ec);
  fs::remove(undo_journal_path(), ec);
}

std::string undone_item_text(const UndoneItem& item) {
  if (!item.left_aside.empty()) {
    return fmt::format("「{}」那次还原之前的数据还在 {}，没能放回 {}（{}）", item.label, item.left_aside, item.target,
                       item.problem);
  }
  std::string part = fmt::format("「{}」已恢复到那次还原之前的状态", item.label);
  if (item.kept_since > 0) part += fmt::format("，之后新建或改动的 {} 个文件留在原处", item.kept_since);
  if (!item.gave_way.empty()) {
    part += fmt::format("，{} 个同名文件的另一个版本放在 {}", item.gave_way_files, item.gave_way);
  }
  if (item.unverified > 0) {
    part += fmt::format("（其中 {} 个文件无法确认是那次还原写入的，没有删除）", item.unverified);
  }
  return part;
}

}  // namespace restore_detail

std::vector<std::string> InterruptedRestore::labels() const {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.label);
  return out;
}

bool InterruptedRestore::whole() const {
  return refused_record.empty() &&
         std::all_of(items.begin(), items.end(), [](const UndoneItem& item) { return item.as_before(); });
}

std::vector<std::string> interrupted_restore_lines(const InterruptedRestore& undone) {
  std::vector<std::string> lines;
  if (!undone.items.empty()) {
    std::string head = undone.snapshot.empty()
                           ? std::string("⚠️ 上次有一次还原在替换途中中断")
                           : fmt::format("⚠️ 上次从 {} 的还原在替换途中中断", undone.snapshot);
    if (std::all_of(undone.items.begin(), undone.items.end(), [](const UndoneItem& i) { return i.as_before(); })) {
      lines.push_back(fmt::format("{}，已整份撤销：「{}」都已恢复到那次还原之前的状态。", head,
                                  fmt::join(undone.labels(), "」「")));
    } else {
      std::vector<std::string> parts;
      for (const auto& item : undone.items) parts.push_back(restore_detail::undone_item_text(item));
      lines.push_back(fmt::format("{}，已撤销：{}。", head, fmt::join(parts, "；")));
    }
  }
  if (!undone.refused_record.empty()) {
    std::string line;
    if (!undone.refused_record_error.empty()) {
      line = undone.refused_targets.empty()
                 ? fmt::format("⚠️ 还原记录无法读取，没有照它改动任何文件夹；这份记录无法另存（{}），已删除",
                               undone.refused_record_error)
                 : fmt::format("⚠️ 还原记录指向的 {} 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录无法另存（{}），已删除",
                               fmt::join(undone.refused_targets, "、"), undone.refused_record_error);
    } else {
      line = undone.refused_targets.empty()
                 ? fmt::format("⚠️ 还原记录无法读取，没有照它改动任何文件夹，已另存为 {}", undone.refused_record)
                 : fmt::format("⚠️ 还原记录指向的 {} 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录已另存为 {}",
                               fmt::join(undone.refused_targets, "、"), undone.refused_record);
    }
    if (!undone.refused_asides.empty()) {
      line += fmt::format("。那次还原移开的旧数据可能还在 {}，请自行检查", fmt::join(undone.refused_asides, "、"));
    }
    // Each line is whole sentences, ended, so that whatever tells it after
    // another (a reply, a toast) reads apart.
    lines.push_back(line + "。");
  }
  return lines;
}

}  // namespace kavio
