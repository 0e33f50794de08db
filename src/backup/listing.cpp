// The snapshots found under a root, and the JSON of the replies.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "backup/backup.hpp"
#include "lib/json.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

std::vector<BackupEntry> list_snapshots(const fs::path& root) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator machines(root / kSyncFolderName, ec);
  if (ec) return out;
  const std::string this_machine = machine_name();
  for (const auto& machine : machines) {
    std::error_code kind_ec;
    if (!machine.is_directory(kind_ec)) continue;
    fs::directory_iterator snapshots(machine.path() / "snapshots", kind_ec);
    if (!kind_ec) {
      for (const auto& file : snapshots) {
        if (file.path().extension() != ".json") continue;
        auto text = read_file(file.path());
        if (!text) continue;
        auto m = parse_manifest_v2(*text);
        if (!m) continue;
        BackupEntry e{file.path().string(), m->machine, m->user, m->created_at, m->app_version, {}, 0, false};
        for (const auto& app : m->apps) {
          e.items.push_back(ManifestItem{app.name, app.label, app.files.size(), app.bytes});
          e.total_bytes += app.bytes;
        }
        e.is_this_machine = e.machine == this_machine;
        out.push_back(std::move(e));
      }
    }
    fs::directory_iterator folders(machine.path(), kind_ec);
    if (kind_ec) continue;
    for (const auto& folder : folders) {
      std::error_code folder_ec;
      if (!folder.is_directory(folder_ec)) continue;
      auto text = read_file(folder.path() / "manifest.json");
      if (!text) continue;
      auto m = parse_manifest_v1(*text);
      if (!m) continue;
      BackupEntry e{folder.path().string(), m->machine, m->user, m->created_at, m->app_version, m->items, 0, false};
      for (const auto& item : m->items) e.total_bytes += item.bytes;
      e.is_this_machine = e.machine == this_machine;
      out.push_back(std::move(e));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  return out;
}

namespace {

ordered_json item_stats_json(const std::vector<ItemStat>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& i : items) {
    out.push_back(ordered_json{
        {"name", i.name}, {"label", i.label}, {"files", i.files}, {"bytes", i.bytes}, {"present", i.present}});
  }
  return out;
}

}  // namespace

ordered_json backup_result_json(const BackupResult& r) {
  return ordered_json{{"dir", r.dir},
                      {"machine", r.machine},
                      {"created_at", r.created_at},
                      {"items", item_stats_json(r.items)},
                      {"total_bytes", r.total_bytes},
                      {"skipped_files", r.skipped_files}};
}

ordered_json restore_result_json(const RestoreResult& r) {
  return ordered_json{{"items", item_stats_json(r.items)},
                      {"pre_backup_dir", r.pre_backup_dir ? ordered_json(*r.pre_backup_dir) : ordered_json(nullptr)},
                      {"archived", r.archived}};
}

ordered_json backup_entries_json(const std::vector<BackupEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) {
    ordered_json items = ordered_json::array();
    for (const auto& i : e.items) {
      items.push_back(ordered_json{{"name", i.name}, {"label", i.label}, {"files", i.files}, {"bytes", i.bytes}});
    }
    out.push_back(ordered_json{{"dir", e.dir},
                               {"machine", e.machine},
                               {"user", e.user},
                               {"created_at", e.created_at},
                               {"app_version", e.app_version},
                               {"items", std::move(items)},
                               {"total_bytes", e.total_bytes},
                               {"is_this_machine", e.is_this_machine}});
  }
  return out;
}

}  // namespace kavio
