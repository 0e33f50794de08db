// The snapshots found under a root, and the JSON of the replies.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

// Collects the snapshots of each machine folder under the sync folder, and builds the JSON replies
// for listings, backups and restores. Two layouts are read: v2 manifests as .json files in a
// machine's "snapshots" folder, and v1 folders that hold their own manifest.json. Both become
// BackupEntry records, sorted by created_at in descending order; a manifest that cannot be read or
// parsed is left out without an error. The JSON functions only convert finished records, through
// shared helpers that keep lists, lacking entries and interrupted restores in the same shape in
// every reply.
std::vector<BackupEntry> list_snapshots(const fs::path& root) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator machines(root / kSyncFolderName, ec);
  if (ec) return out;
  const std::string this_machine = machine_name();
  for (const auto& machine : machines) {
    std::error_code kind_ec;
    if (!machine.is_directory(kind_ec)) continue;
    // A machine without this folder still goes on to the v1 scan below, which is why the error is
    // tested by an if and not by a continue.
    fs::directory_iterator snapshots(machine.path() / "snapshots", kind_ec);
    if (!kind_ec) {
      for (const auto& file : snapshots) {
        // This also passes over temporaries of manifests being written: "a.json.tmp-12-0" has the
        // extension ".tmp-12-0".
        if (file.path().extension() != ".json") continue;
        auto text = read_file(file.path());
        if (!text) continue;
        auto m = parse_manifest_v2(*text);
        if (!m) continue;
        // The total and the machine flag start at 0 and false and are filled in below. The dir of
        // a v2 entry is the manifest file itself, that of a v1 entry its folder; restore_snapshot
        // tells the formats apart by that.
        BackupEntry e{file.path().string(), m->machine, m->user, m->created_at, m->app_version, {}, 0, false};
        for (const auto& app : m->apps) {
          e.items.push_back(ManifestItem{app.name, app.label, app.files.size(), app.bytes});
          e.total_bytes += app.bytes;
        }
        e.is_this_machine = e.machine == this_machine;
        e.lacking = lacking_items(m->lacking);
        out.push_back(std::move(e));
      }
    }
    // The "snapshots" folder comes by here as well and drops out like other folders unless it
    // holds a manifest.json that parses as v1.
    fs::directory_iterator folders(machine.path(), kind_ec);
    if (kind_ec) continue;
    for (const auto& folder : folders) {
      std::error_code folder_ec;
      if (!folder.is_directory(folder_ec)) continue;
      auto text = read_file(folder.path() / "manifest.json");
      if (!text) continue;
      auto m = parse_manifest_v1(*text);
      if (!m) continue;
      // A v1 entry gets no lacking list, so backup_entries_json reports it as not incomplete.
      BackupEntry e{folder.path().string(), m->machine, m->user, m->created_at, m->app_version, m->items, 0, false};
      for (const auto& item : m->items) e.total_bytes += item.bytes;
      e.is_this_machine = e.machine == this_machine;
      out.push_back(std::move(e));
    }
  }
  // Entries with equal times keep the order they were found in, so for one machine v2 comes before
  // v1.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return out;
}

// Shortens the manifest's lacking records for display: the count stays whole while the names are
// capped. With 5 names in files and 40 unlisted, the count is 45 and at most 5 names are given.
std::vector<LackingItem> lacking_items(const std::vector<LackingApp>& lacking) {
  std::vector<LackingItem> out;
  for (const auto& app : lacking) {
    // Taking the smaller number keeps begin() + named within the list when there are fewer names
    // than the cap.
    const std::size_t named = std::min(app.files.size(), kLackingItemNames);
    out.push_back(LackingItem{app.name, app.label, app.files.size() + app.unlisted, app.bytes, app.error,
                              std::vector<std::string>(app.files.begin(), app.files.begin() + named)});
  }
  return out;
}

namespace {

// A JSON array with one object per record.
template <class T, class F>
ordered_json records_json(const std::vector<T>& records, F&& one) {
  // Starting from array() makes an empty list come out as [], where a default-made value would be
  // null.
  ordered_json out = ordered_json::array();
  for (const auto& r : records) out.push_back(one(r));
  return out;
}

ordered_json lacking_json(const std::vector<LackingItem>& lacking) {
  return records_json(lacking, [](const LackingItem& l) {
    // The braces become an object only because each element is a pair with a string first; one
    // element of another form would turn the whole into an array. The "files" count may exceed the
    // length of "entries", which holds just the capped names.
    return ordered_json{{"name", l.name},   {"label", l.label}, {"files", l.files},
                        {"bytes", l.bytes}, {"error", l.error}, {"entries", l.entries}};
  });
}

// Gives null when no restore was interrupted, so the key is present in the reply either way.
// Inside the object, the optional texts that are empty become null too, while "problem" is passed
// on as it is, even when empty.
ordered_json interrupted_restore_json(const std::optional<InterruptedRestore>& undone) {
  if (!undone) return nullptr;
  return ordered_json{
      {"dir", undone->snapshot},
      {"items", undone->labels()},
      {"whole", undone->whole()},
      {"details", records_json(undone->items,
                               [](const UndoneItem& i) {
                                 return ordered_json{{"label", i.label},
                                                     {"target", i.target},
                                                     {"kept_since", i.kept_since},
                                                     {"gave_way", i.gave_way.empty() ? ordered_json(nullptr)
                                                                                     : ordered_json(i.gave_way)},
                                                     {"gave_way_files", i.gave_way_files},
                                                     {"unverified", i.unverified},
                                                     {"left_aside", i.left_aside.empty() ? ordered_json(nullptr)
                                                                                         : ordered_json(i.left_aside)},
                                                     {"problem", i.problem}};
                               })},
      {"refused_record", undone->refused_record.empty() ? ordered_json(nullptr) : ordered_json(undone->refused_record)},
      {"refused_targets", undone->refused_targets},
      {"refused_record_error",
       undone->refused_record_error.empty() ? ordered_json(nullptr) : ordered_json(undone->refused_record_error)},
      {"refused_asides", undone->refused_asides}};
}

ordered_json item_stats_json(const std::vector<ItemStat>& items) {
  return records_json(items, [](const ItemStat& i) {
    return ordered_json{{"name", i.name}, {"label", i.label}, {"files", i.files}, {"bytes", i.bytes}, {"present", i.present}};
  });
}

}  // namespace

// "incomplete" is derived from the lacking list here and not stored, so the two cannot disagree.
ordered_json backup_result_json(const BackupResult& r) {
  return ordered_json{{"dir", r.dir},
                      {"machine", r.machine},
                      {"created_at", r.created_at},
                      {"items", item_stats_json(r.items)},
                      {"total_bytes", r.total_bytes},
                      {"skipped_files", r.skipped_files},
                      {"incomplete", !r.lacking.empty()},
                      {"lacking", lacking_json(r.lacking)},
                      {"interrupted_restore", interrupted_restore_json(r.interrupted_restore)}};
}

// "pre_backup_dir" is null when the restore has no safety snapshot: a v1 restore takes none, and a
// current one goes on when taking it fails. "archived" names the old folders that were moved
// aside.
ordered_json restore_result_json(const RestoreResult& r) {
  return ordered_json{{"items", item_stats_json(r.items)},
                      {"pre_backup_dir", r.pre_backup_dir ? ordered_json(*r.pre_backup_dir) : ordered_json(nullptr)},
                      {"archived", r.archived},
                      {"kept_live_files", r.kept_live_files},
                      {"interrupted_restore", interrupted_restore_json(r.interrupted_restore)}};
}

ordered_json backup_entries_json(const std::vector<BackupEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) {
    ordered_json items = ordered_json::array();
    for (const auto& i : e.items) {
      // These items have no "present" key, unlike those of item_stats_json: a listed item comes
      // from the manifest, with no look at the live folder.
      items.push_back(ordered_json{{"name", i.name}, {"label", i.label}, {"files", i.files}, {"bytes", i.bytes}});
    }
    out.push_back(ordered_json{{"dir", e.dir},
                               {"machine", e.machine},
                               {"user", e.user},
                               {"created_at", e.created_at},
                               {"app_version", e.app_version},
                               {"items", std::move(items)},
                               {"total_bytes", e.total_bytes},
                               {"is_this_machine", e.is_this_machine},
                               {"incomplete", !e.lacking.empty()},
                               {"lacking", lacking_json(e.lacking)}});
  }
  return out;
}

}  // namespace kavio
