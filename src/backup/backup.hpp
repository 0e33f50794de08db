#pragma once
// Snapshots of the AI tools' data folders into a folder the user picks (as a
// rule a USB drive): a content-addressed store under <root>/Kavio-Sync/<machine>/
// with one blob per distinct content (BLAKE3), one JSON manifest per snapshot
// and a hash cache that keeps unchanged files from being read again.
//
// Layout of a machine folder M:
//   M/blobs/<h>/<hash>           one file per content, <h> = first two hex digits
//   M/snapshots/<created_at>.json the current manifest format
//   M/files-cache.jsonl           a line per file: [path, size, mtime, hash, device,
//                                 inode, change time]
//   M/<folder>/manifest.json      the older format: plain copies, read only
//   M/snapshot.lock               serialises snapshot runs on this machine folder
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backup/blake3_tree.hpp"

struct stat;

namespace kavio {

class WorkPool;
using BackupSink = std::function<void(const std::string& line)>;

inline constexpr std::string_view kSyncFolderName = "Kavio-Sync";

// ---- store and formats ----

struct FileEntry {
  std::string rel;
  std::string hash;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  // The file's permission bits; none in manifests written before they were
  // recorded (such files are restored with the default mode).
  std::optional<std::uint32_t> mode;
};

struct AppManifest {
  std::string name;
  std::string label;
  std::string root;
  std::uint64_t bytes = 0;
  std::vector<FileEntry> files;
};

// What a snapshot could not take of one source, for one reason: entries it
// could not read (a folder or file it may not open, a socket, a named pipe, a
// file that kept changing while it was read) or files the store could not
// take (the drive ran out of room, a write failed). A source may have several,
// one per reason; with the source's root unreadable, one that names no entry.
// A snapshot with any is incomplete; the listing says so, and a restore keeps
// these entries of the live folder in place rather than moving them aside
// with the rest.
struct LackingApp {
  std::string name;
  std::string label;
  std::string root;
  std::uint64_t bytes = 0;
  std::string error;               // why: for the store, its first failure
  std::vector<std::string> files;  // rel of each entry (a folder counts as one)
  // Files the drive had no room even to list (none of the source is stored
  // then): counted, not named.
  std::uint64_t unlisted = 0;
};

struct ManifestV2 {
  std::uint32_t format = 2;
  std::string machine;
  std::string user;
  std::int64_t created_at = 0;
  std::string app_version;
  std::vector<AppManifest> apps;
  // Empty for a complete snapshot (and in manifests written before this was
  // recorded); written only when there is something to say.
  std::vector<LackingApp> lacking;
};

struct ManifestItem {
  std::string name;
  std::string label;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

struct ManifestV1 {
  std::string machine;
  std::string user;
  std::int64_t created_at = 0;
  std::string app_version;
  std::vector<ManifestItem> items;
};

// COMPUTERNAME, HOSTNAME, NAME (the first one set), else the system's host
// name, else "this-pc"; every character outside [A-Za-z0-9-] becomes "_".
std::string machine_name();
// USERNAME, else USER, else "".
std::string user_name();
// What machine_name makes of a raw name ("" stays "").
std::string sanitize_machine_name(std::string_view raw);

// Modification time in epoch milliseconds; 0 when unknown or before 1970.
std::int64_t mtime_ms(const std::filesystem::path& path);

// A regular file's state as the file system tells it (its own, no link
// followed). A hash made from a file's bytes holds for the file while all of
// it is unchanged: the change time moves with every write, with a rename onto
// its name (a new identity anyway) and with a change of its mode or times,
// and nobody can set it back.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // milliseconds, as FileEntry keeps it
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp_of(const struct stat& st);

struct CachedHash {
  FileStamp state;  // of the file whose bytes gave the hash, while they were read
  Hash32 hash{};
};

// The hash cache: full path -> (size, mtime, hash, device, inode, change
// time). Kept compact (the keys in one block, the digests as bytes), since it
// holds every file of every source. Lookups may run on several threads at
// once while nothing is set.
class FilesCache {
 public:
  const CachedHash* find(std::string_view path) const;
  // The cached hash when the file is in the very state its hash was made in.
  const CachedHash* find_unchanged(std::string_view path, const FileStamp& state) const;
  void set(std::string_view path, const CachedHash& value);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Whether set() changed anything since loading.
  bool changed() const { return changed_; }
  template <class F>
  void for_each(F&& f) const {
    for (const auto& e : entries_) f(std::string_view(keys_).substr(e.key_offset, e.key_size), e.value);
  }
  // Room for `n` entries whose paths take `key_bytes` in all.
  void reserve(std::size_t n, std::size_t key_bytes = 0);

 private:
  struct Entry {
    std::uint32_t key_offset = 0;
    std::uint32_t key_size = 0;
    CachedHash value;
  };
  std::size_t slot_of(std::string_view path) const;  // where it is, or the empty slot it would go to
  void grow();
  void rehash(std::size_t at_least);  // at least this many slots, every entry placed anew
  std::string keys_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // index + 1 into entries_, 0 when empty
  bool changed_ = false;
  friend FilesCache load_files_cache(const std::filesystem::path& machine_dir);
};

// A missing or malformed cache (one bad line included) is an empty cache; so
// is the older one, which holds no file's identity and cannot be trusted.
FilesCache load_files_cache(const std::filesystem::path& machine_dir);
// Failures are ignored: the next run hashes everything again.
void save_files_cache(const std::filesystem::path& machine_dir, const FilesCache& cache);

// The BLAKE3 hash of a file as 64 lower-case hex digits, trusting the cache
// when the file (as opened now) is in the state the cached hash was made in.
// Otherwise the file is read, and its state taken again after the read: a
// file that changed meanwhile is read again (and after three tries is an
// error). The cache learns the hash with the state it was read in, once the
// file system's clock has moved past that state's change time (so that a
// later change in the same tick cannot look like no change).
std::expected<std::string, std::string> hash_file_blake3(const std::filesystem::path& path, FilesCache& cache);
// BLAKE3 of a byte string, as hex.
std::string blake3_hex(std::string_view bytes);

std::filesystem::path blob_path(const std::filesystem::path& blobs_dir, std::string_view hash);
// Copies `source` into the store under `hash` unless a blob of that name
// exists; true when this call wrote it.
std::expected<bool, std::string> store_blob(const std::filesystem::path& blobs_dir, std::string_view hash,
                                            const std::filesystem::path& source);

std::string write_snapshot_manifest(const ManifestV2& manifest);
// The same text from fields a caller hands over one file at a time, so a run
// with tens of thousands of files need not build a ManifestV2 first.
struct ManifestHead {
  std::uint32_t format = 2;
  std::string_view machine;
  std::string_view user;
  std::int64_t created_at = 0;
  std::string_view app_version;
};
struct ManifestFileFields {
  std::string_view rel;
  std::string_view hash;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::uint32_t> mode;
};
struct ManifestAppFields {
  std::string_view name;
  std::string_view label;
  std::string_view root;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  // The i-th file; its views need only last until the next call.
  std::function<ManifestFileFields(std::size_t i)> file;
};
// `size_hint`: the text's size at most, when known (the manifest's room),
// so that the text is never copied to grow.
std::string manifest_text(const ManifestHead& head, const std::vector<ManifestAppFields>& apps,
                          const std::vector<LackingApp>& lacking = {}, std::size_t size_hint = 0);
std::expected<ManifestV2, std::string> parse_manifest_v2(std::string_view text);
std::expected<ManifestV1, std::string> parse_manifest_v1(std::string_view text);

// ---- sources ----

struct BackupSource {
  std::string id;
  std::string label;
  std::filesystem::path root;
  std::vector<std::string> excluded_names;
  std::vector<std::string> excluded_rel_paths;
};

struct FoundFile {
  std::string rel;
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t mode = 0;  // permission bits
  FileStamp state;
};

// An entry of a source that a snapshot cannot take: a folder that cannot be
// listed, an entry that cannot be looked at, anything that is neither a
// folder, a regular file nor a link (a socket, a named pipe, a device). `why`
// is said in the user's words, without the path.
struct UnreadableEntry {
  std::string rel;
  std::uint64_t size = 0;
  std::string why;
};

struct SourceWalk {
  std::vector<FoundFile> files;
  std::vector<UnreadableEntry> unreadable;
};

std::optional<std::filesystem::path> backup_home_dir();
// Where the desktop apps keep their data on this system: XDG_CONFIG_HOME when
// it is an absolute path, else <backup home>/.config; none without a home.
std::optional<std::filesystem::path> appdata_dir();

std::vector<BackupSource> backup_sources();
// The source's files, and what of it cannot be taken; an error only when its
// root cannot be listed. One folder that cannot be listed costs only itself.
std::expected<SourceWalk, std::string> walk_source_files(const BackupSource& source);
// The same walk, each regular file (rel, state, permission bits) and each
// entry it cannot take handed over as it is found instead of collected.
struct WalkVisitor {
  std::function<void(std::string_view rel, const FileStamp& state, std::uint32_t mode)> file;
  std::function<void(std::string_view rel, std::uint64_t size, std::string why)> unreadable;
};
std::expected<void, std::string> walk_source(const BackupSource& source, const WalkVisitor& visit);
// The same walk with the folders of each level listed on the pool's threads;
// `visit` still sees every file in the one-thread walk's order, on the
// calling thread, once the listing is done.
std::expected<void, std::string> walk_source_parallel(const BackupSource& source, WorkPool& pool,
                                                      const WalkVisitor& visit);
std::optional<std::filesystem::path> restore_source_list(std::string_view item_name, std::string_view recorded_root);
// The folder a restore puts an item back into, and an undo of it works in,
// for the tool folder `folder` (as restore_source_list names it): the folder
// itself, or, when it is a symbolic link, the folder the link leads to (there
// or not yet), so that the link stays where it was and leads to the restored
// data. A link is followed only into a folder of the user's own: inside the
// home, apart from Kavio's own folder and from every other folder restores put
// back; any other link is refused, with why.
std::expected<std::filesystem::path, std::string> restore_folder_of(const std::filesystem::path& folder);
// The exclusions that applied when an item of this name was backed up (so a
// restore can keep what the snapshot left out); the root is left empty.
BackupSource source_rules_for_item(std::string_view item_name);
// Where restores put items back on this machine whatever the snapshot (the
// fixed sources' folders, whether they exist or not, and the vaults found
// now), each as a source whose root is that folder.
std::vector<BackupSource> known_restore_targets();
// Where a restore run with other settings may have put items back: the fixed
// sources' folders with neither CODEX_HOME nor XDG_CONFIG_HOME set, and every
// vault obsidian.json lists (under either config folder), there now or not.
std::vector<BackupSource> other_restore_targets();

// ---- creation and retention ----

struct ItemStat {
  std::string name;
  std::string label;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool present = false;
};

// One source's entries that a snapshot lacks for one reason, as replies and
// the listing tell it: how many, and the first kLackingItemNames of them by
// name (the manifest names them all).
struct LackingItem {
  std::string name;
  std::string label;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string error;
  std::vector<std::string> entries;
};
inline constexpr std::size_t kLackingItemNames = 50;
std::vector<LackingItem> lacking_items(const std::vector<LackingApp>& lacking);

// One folder of a restore whose process ended half-way, as a later run left
// it. What the dead restore had put there is taken back and the data from
// before it put back in place; files made or changed since the restore stay
// where they are. Where both had a file of the same name, the one that gave
// way is kept in `gave_way`; nothing is removed that the restore did not write
// (a file is the restore's only when its bytes are what the snapshot holds).
struct UndoneItem {
  std::string label;
  std::string target;
  std::uint64_t kept_since = 0;      // files made or changed since that stayed in place
  std::string gave_way;              // folder of the versions that gave way ("" for none)
  std::uint64_t gave_way_files = 0;
  std::string left_aside;            // where the data from before still lies, when it could not go back
  std::string problem;               // why it could not
  // Of the files above, those the time took for the restore's that were kept
  // since their bytes could not be shown to be what it wrote (the snapshot
  // gone, or they differ).
  std::uint64_t unverified = 0;
  bool as_before() const { return kept_since == 0 && gave_way.empty() && left_aside.empty(); }
};

// What a run found of a restore whose process ended while it swapped its
// items in, and what it did about it.
struct InterruptedRestore {
  std::string snapshot;           // the manifest or folder it was restoring ("" when unknown)
  std::vector<UndoneItem> items;  // the folders it had changed, in the order it swapped them
  // A record of swaps naming folders no restore of ours touches (outside the
  // known ones, or through a symbolic link) is never acted on: it is kept
  // here, and those are the folders it named.
  std::string refused_record;
  std::vector<std::string> refused_targets;
  // Why the refused record could not be kept (it was then deleted; the
  // path above is where it was); empty when it was kept.
  std::string refused_record_error;
  // The folders of data moved aside by restores (of that restore, when its
  // record told which) that the refusal leaves where they are.
  std::vector<std::string> refused_asides;
  std::vector<std::string> labels() const;
  // Every folder is exactly as before that restore, nothing lies aside.
  bool whole() const;
};
// The warning lines that tell of it.
std::vector<std::string> interrupted_restore_lines(const InterruptedRestore& undone);

struct BackupResult {
  std::string dir;
  std::string machine;
  std::int64_t created_at = 0;
  std::vector<ItemStat> items;
  std::uint64_t total_bytes = 0;
  // Files found by the walk that were gone by the time they were opened, so
  // are not in this snapshot (nor on the machine).
  std::uint64_t skipped_files = 0;
  // What the snapshot could not take (unreadable, not a regular file, kept
  // changing, or not stored): the snapshot is incomplete.
  std::vector<LackingItem> lacking;
  // What this run's clean-up of a dead restore undid, if anything.
  std::optional<InterruptedRestore> interrupted_restore;
};

enum class Retention { Run, Skip };

// The topic log "backup", then the sink (when there is one).
void report_backup_progress(const BackupSink& sink, const std::string& line);
// A restore under way holds the folders it swaps: the run waits for it
// (set_snapshot_restore_wait_ms), and when it is still going then, the
// folders it is swapping are not taken but named lacking (the snapshot is
// incomplete), whether they are in place or moved aside.
std::expected<BackupResult, std::string> create_snapshot(const std::string& root, const BackupSink& sink,
                                                         Retention retention);
// KAVIO_KEEP_SNAPSHOTS ("+7", "7"), else 20.
std::size_t snapshot_retention_limit();
// Deletes the snapshots beyond the limit and the blobs no kept snapshot needs.
// Returns a warning when blobs were left alone because a kept manifest could
// not be read.
std::optional<std::string> prune_snapshots(const std::filesystem::path& machine_dir);

// ---- restore ----

struct RestoreResult {
  std::vector<ItemStat> items;
  std::optional<std::string> pre_backup_dir;
  std::vector<std::string> archived;
  // Entries an incomplete snapshot lacks that stayed as they were on this
  // machine.
  std::uint64_t kept_live_files = 0;
  std::optional<InterruptedRestore> interrupted_restore;
};

std::expected<RestoreResult, std::string> restore_snapshot(const std::string& path, const BackupSink& sink);
// Asks the desktop apps that hold the tools' folders to end; whether any was
// running (never under a test home).
bool close_apps_for_restore();
std::expected<void, std::string> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
                                           std::uint64_t& files, std::uint64_t& bytes);
void prune_restore_backups(const std::filesystem::path& target);
// What restores whose process was killed left, unless a restore is under way
// in some process now. One that died while swapping its items in is undone as
// a whole from its record of them, and only for the folders a restore puts
// back (a record naming any other is set aside and reported, never obeyed):
// every folder it had replaced gets its old data back in place, with the
// files made or changed there since the restore kept, and a folder it made
// where there was none loses only the files it wrote. Then the staged copies
// (<target>.kavio-new-<ts>) beside the known restore targets are taken away:
// what such a restore had moved from the live folder into its copy (the parts
// a snapshot leaves out) goes back first, and a target it had moved aside and
// not yet replaced is put back, joined with a folder made in its place since,
// so no tool's folder stays missing or holds less. A file counts as the
// restore's only when its bytes are what the snapshot holds for it; any other
// (the snapshot unreadable, its drive gone) is kept, in place or in
// <target>.kavio-undo-<ts>. The return value tells of it (none when nothing
// was changed).
std::optional<InterruptedRestore> remove_stale_restore_staging();
// How long a restore waits after closing apps that were running (800 ms;
// tests shorten it).
void set_restore_settle_delay_ms(int ms);
// How long a snapshot waits for a restore under way before it goes on
// without the folders that restore is swapping, naming them lacking (2
// minutes; tests shorten it).
void set_snapshot_restore_wait_ms(int ms);
// Runs each time an undo of a killed restore has gone through a folder and
// before it takes away what it found to be the restore's there (tests write
// into the folder then); none unless set.
void set_undo_walked_hook(std::function<void(const std::filesystem::path& folder)> hook);

// ---- listing ----

struct BackupEntry {
  std::string dir;
  std::string machine;
  std::string user;
  std::int64_t created_at = 0;
  std::string app_version;
  std::vector<ManifestItem> items;
  std::uint64_t total_bytes = 0;
  bool is_this_machine = false;
  std::vector<LackingItem> lacking;  // empty unless the snapshot is incomplete
};

std::vector<BackupEntry> list_snapshots(const std::filesystem::path& root);

// ---- JSON of the replies (declared member order) ----
nlohmann::ordered_json backup_result_json(const BackupResult& result);
nlohmann::ordered_json restore_result_json(const RestoreResult& result);
nlohmann::ordered_json backup_entries_json(const std::vector<BackupEntry>& entries);

// ---- self-test ----
// `--backup-test [root] [report]`: one snapshot, the listing, a JSON report;
// the process status (0 success, 1 failure).
int run_backup_test(const std::vector<std::string>& args);

}  // namespace kavio
