// The apps root, registry.json and the listing of installed apps.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/set_aside.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRegistryName = "registry.json";

fs::path registry_path() { return apps_root_dir() / std::string(kRegistryName); }

// Writers take turns, in this process and across processes (the desktop, a
// command line, an MCP server), so two changes made at the same moment (an
// install while the page lists, two pins) both survive.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// The registry record read strictly: anything else in its place reads as nothing.
std::optional<Registry> parse_registry(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& root = *parsed;
  Registry registry;
  if (auto v = root.find("version"); v != root.end()) {
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    registry.version = v->get<std::uint32_t>();
  }
  if (auto apps = root.find("apps"); apps != root.end()) {
    if (!apps->is_array()) return std::nullopt;
    for (const auto& item : *apps) {
      if (!item.is_object()) return std::nullopt;
      RegEntry entry;
      auto id = item.find("id");
      if (id == item.end() || !id->is_string()) return std::nullopt;
      entry.id = id->get<std::string>();
      for (auto [name, field] : {std::pair{"enabled", &entry.enabled}, std::pair{"pinned_home", &entry.pinned_home}}) {
        if (auto v = item.find(name); v != item.end()) {
          if (!v->is_boolean()) return std::nullopt;
          *field = v->get<bool>();
        }
      }
      if (auto v = item.find("installed_at"); v != item.end()) {
        if (!v->is_number_integer()) return std::nullopt;
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
          return std::nullopt;
        }
        entry.installed_at = v->get<std::int64_t>();
      }
      if (auto v = item.find("source"); v != item.end()) {
        if (!v->is_string()) return std::nullopt;
        entry.source = v->get<std::string>();
      }
      registry.apps.push_back(std::move(entry));
    }
  }
  return registry;
}

const RegEntry* entry_of(const std::vector<RegEntry>& entries, std::string_view id) {
  for (const auto& entry : entries) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Sub-folders of `dir` (links followed), in the order the platform gives them.
std::vector<fs::path> folders_in(const fs::path& dir, bool skip_dot_names) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8_lossy(it->path().filename().string());
    if (skip_dot_names && name.starts_with('.')) continue;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    out.push_back(it->path());
  }
  return out;
}

// Moves an app folder that an older version put where the apps root keeps a
// name for itself to the trash; whether it went.
bool move_app_out_of(const fs::path& place) {
  std::error_code ec;
  fs::create_directories(trash_dir(), ec);
  fs::rename(place, fresh_trash_path(place.filename().string()), ec);
  if (ec) return false;
  topic_log("miniapp", fmt::format("[registry] {} 是个文件夹（旧版本装进来的小程序），已挪进 .trash", place.string()));
  return true;
}

// Older versions let an app whose id named the registry or its lock take
// that place: the app's folder stands where the file belongs (the registry
// itself lies in the trash, where the install moved it), and no change of the
// registry works until it goes. Such a folder is moved to the trash, and the
// registry it displaced comes back: nothing could be written to the registry
// since, so the newest one in the trash is the user's last state.
void reclaim_lock_place() {
  std::error_code ec;
  const fs::path lock = lock_path_for(registry_path());
  if (fs::is_directory(fs::symlink_status(lock, ec))) (void)move_app_out_of(lock);
}

void bring_back_registry() {
  const fs::path path = registry_path();
  std::error_code ec;
  std::optional<std::pair<std::int64_t, fs::path>> newest;
  const std::string prefix = std::string(kRegistryName) + "-";
  for (fs::directory_iterator it(trash_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::int64_t at = 0;
    if (!name.starts_with(prefix)) continue;
    const std::string_view stamp = std::string_view(name).substr(prefix.size());
    auto [stop, err] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), at);
    if (err != std::errc() || stop != stamp.data() + stamp.size()) continue;
    std::error_code kind_ec;
    if (!fs::is_regular_file(fs::symlink_status(it->path(), kind_ec))) continue;
    auto text = read_file(it->path());
    if (!text || !parse_registry(*text)) continue;
    if (!newest || at > newest->first) newest = std::pair{at, it->path()};
  }
  if (!newest) return;
  fs::rename(newest->second, path, ec);
  if (!ec) topic_log("miniapp", fmt::format("[registry] 从 {} 找回了登记表", newest->second.string()));
}

// Under the registry's lock. The same older versions also let in ids that
// only begin with the registry's name or spell it in other letters: no
// listing shows such an app and no uninstall finds it, so its folder (one that
// holds an app; a folder of the user's under such a name stays) goes to the
// trash too. The registry stays where it is.
void reclaim_registry_place() {
  std::error_code ec;
  const fs::path path = registry_path();
  if (fs::is_directory(fs::symlink_status(path, ec)) && move_app_out_of(path)) bring_back_registry();
  std::vector<fs::path> apps;
  for (fs::directory_iterator it(apps_root_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path() == path || name.starts_with('.') || !is_apps_root_own_name(name)) continue;
    std::error_code kind_ec;
    if (fs::is_directory(fs::symlink_status(it->path(), kind_ec)) &&
        fs::exists(it->path() / "kavio-app.json", kind_ec)) {
      apps.push_back(it->path());
    }
  }
  for (const fs::path& app : apps) (void)move_app_out_of(app);
}

// Marks, for each slug, the one listed app that answers for it (see
// MiniAppInfo::answers_actions). `infos` in the order the folders were found
// (installed apps before developer apps, so an installed app wins over a
// developer copy of the same id).
void settle_slug_owners(std::vector<MiniAppInfo>& infos, const std::vector<RegEntry>& entries) {
  auto registered_at = [&](const std::string& id) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id == id) return i;
    }
    return entries.size();  // unregistered (a developer app) after every registered one
  };
  for (std::size_t i = 0; i < infos.size(); ++i) {
    MiniAppInfo& info = infos[i];
    info.answers_actions = false;
    if (const BuiltinApp* builtin = builtin_app_of_slug(info.slug)) {
      if (info.id != builtin->id) continue;
    } else {
      const std::size_t rank = registered_at(info.id);
      bool earlier = false;
      for (std::size_t j = 0; j < infos.size() && !earlier; ++j) {
        if (j == i || infos[j].slug != info.slug) continue;
        const std::size_t other = registered_at(infos[j].id);
        earlier = other < rank || (other == rank && j < i);
      }
      if (earlier) continue;
    }
    // The first listed copy of that id: an installed folder before a developer one.
    bool copy = false;
    for (std::size_t j = 0; j < i && !copy; ++j) copy = infos[j].id == info.id;
    info.answers_actions = !copy;
  }
}

}  // namespace

bool is_apps_root_own_name(std::string_view name) {
  return name.starts_with('.') || ascii_lower(name).starts_with(kRegistryName);
}

fs::path apps_root_dir() {
  if (auto root = env_var("KAVIO_APPS_ROOT")) return fs::path(*root);
  return kavio_home_dir() / "apps";
}

fs::path app_data_dir(std::string_view id) { return apps_root_dir() / ".data" / std::string(id); }

fs::path trash_dir() { return apps_root_dir() / ".trash"; }

std::expected<StoreChange, std::string> begin_registry_change() {
  std::error_code ec;
  fs::create_directories(apps_root_dir(), ec);
  reclaim_lock_place();
  auto held = begin_store_change(registry_mutex(), registry_path());
  if (held) reclaim_registry_place();
  return held;
}

std::optional<fs::path> read_miniapp_manifest_file(std::string_view id) {
  if (!is_valid_app_id(id)) return std::nullopt;
  std::error_code ec;
  for (const fs::path& dir : {apps_root_dir() / std::string(id), apps_root_dir() / ".dev" / std::string(id)}) {
    if (fs::exists(dir / "kavio-app.json", ec)) return dir;
  }
  return std::nullopt;
}

Registry load_miniapp_registry() {
  auto text = read_file(registry_path());
  if (!text) return {};
  return parse_registry(*text).value_or(Registry{});
}

std::string registry_text(const Registry& registry) {
  ordered_json apps = ordered_json::array();
  for (const auto& entry : registry.apps) {
    ordered_json item;
    item["id"] = entry.id;
    item["enabled"] = entry.enabled;
    item["pinned_home"] = entry.pinned_home;
    item["installed_at"] = entry.installed_at;
    item["source"] = entry.source;
    apps.push_back(std::move(item));
  }
  ordered_json root;
  root["version"] = registry.version;
  root["apps"] = std::move(apps);
  return json_pretty(root);
}

void save_miniapp_registry(const Registry& registry) {
  std::error_code ec;
  fs::create_directories(apps_root_dir(), ec);
  const fs::path path = registry_path();
  // A file that no longer reads (a hand edit gone wrong) is kept for the user
  // instead of being overwritten with what this writer had in memory.
  if (auto text = read_file(path); text && !parse_registry(*text)) {
    auto aside = move_aside(path, ".unreadable");
    if (!aside) return;
    report_set_aside("miniapp", path, *aside, "");
  }
  (void)write_file_atomic(path, registry_text(registry));
}

std::expected<void, std::string> update_miniapp_registry(const std::function<bool(Registry& registry)>& change) {
  // Without the lock a change could undo another process's: it is not made.
  auto held = begin_registry_change();
  KAVIO_TRY_CHECK(held);
  Registry registry = load_miniapp_registry();
  if (change(registry)) save_miniapp_registry(registry);
  return {};
}

ordered_json miniapp_info_json(const MiniAppInfo& info) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); };
  ordered_json quick = ordered_json::array();
  for (const auto& q : info.quick_actions) {
    ordered_json item;
    item["action"] = q.action;
    item["label"] = q.label;
    item["icon"] = text_or_null(q.icon);
    quick.push_back(std::move(item));
  }
  ordered_json out;
  out["id"] = info.id;
  out["slug"] = info.slug;
  out["name"] = info.name;
  out["version"] = info.version;
  out["summary"] = text_or_null(info.summary);
  out["kind"] = info.kind;
  out["icon"] = info.icon;
  out["accent"] = text_or_null(info.accent);
  out["container"] = info.container;
  out["home_dock"] = info.home_dock;
  out["pinned_home"] = info.pinned_home;
  out["enabled"] = info.enabled;
  out["actions"] = info.actions;
  out["quick_actions"] = std::move(quick);
  out["permissions"] = info.permissions;
  out["dev"] = info.dev;
  out["unconfined"] = info.unconfined;
  return out;
}

std::vector<std::string> permission_labels(const Perms& perms) {
  std::vector<std::string> labels;
  const std::pair<bool, const char*> switches[] = {
      {perms.ai.image_edit, "修改图片（消耗额度）"},     {perms.ai.image_generate, "生成图片（消耗额度）"},
      {perms.ai.chat, "调用对话模型（消耗额度）"},       {perms.ai.video_generate, "生成视频（消耗额度）"},
      {perms.fs.save_dialog, "保存文件到你选的位置"}, {perms.fs.open_dialog, "打开你选的文件"},
  };
  for (const auto& [on, label] : switches) {
    if (on) labels.emplace_back(label);
  }
  for (const auto& entry : perms.net.allow) labels.push_back(net_allow_label(entry));
  for (const auto& action : perms.host_actions) labels.push_back("调用宿主动作 " + action);
  return labels;
}

std::string permission_denied_message(std::string_view permission) {
  return fmt::format("permission_denied: 这个小程序没有申请 {} 权限", permission);
}

std::optional<MiniAppInfo> build_miniapp_info(const fs::path& app_dir, const std::vector<RegEntry>& entries,
                                              bool dev) {
  auto loaded = load_miniapp_manifest(app_dir);
  if (!loaded) return std::nullopt;
  const Manifest& m = loaded->manifest;
  const RegEntry* entry = entry_of(entries, m.app.id);
  MiniAppInfo info;
  info.id = m.app.id;
  info.slug = m.app.slug;
  info.name = m.app.name;
  info.version = m.app.version;
  info.summary = m.app.summary;
  info.kind = m.package.kind;
  info.icon = m.ui.icon;
  info.accent = m.ui.accent;
  info.container = m.ui.container;
  info.home_dock = m.ui.home_dock;
  info.pinned_home = entry ? entry->pinned_home : m.ui.home_dock;
  info.enabled = entry ? entry->enabled : true;
  if (auto actions = loaded->parity.find("actions"); actions != loaded->parity.end() && actions->is_array()) {
    for (const auto& action : *actions) {
      auto id = action.is_object() ? action.find("id") : action.end();
      if (id != action.end() && id->is_string()) info.actions.push_back(id->get<std::string>());
    }
  }
  for (const auto& q : m.ui.quick_actions) info.quick_actions.push_back({q.action, q.label, q.icon});
  info.permissions = permission_labels(m.permissions);
  info.dev = dev;
  info.unconfined = headless_unconfined(*loaded);
  return info;
}

namespace {

// The apps in the installed folders, then those in .dev, in the order found
// (so an installed app wins over a developer copy of the same id).
std::vector<MiniAppInfo> miniapps_in_folders(const std::vector<RegEntry>& entries) {
  const fs::path root = apps_root_dir();
  std::vector<MiniAppInfo> infos;
  for (const auto& dir : folders_in(root, true)) {
    if (auto info = build_miniapp_info(dir, entries, false)) infos.push_back(std::move(*info));
  }
  for (const auto& dir : folders_in(root / ".dev", false)) {
    if (auto info = build_miniapp_info(dir, entries, true)) {
      info->pinned_home = false;
      infos.push_back(std::move(*info));
    }
  }
  return infos;
}

}  // namespace

std::vector<MiniAppInfo> list_installed_miniapps() {
  const fs::path root = apps_root_dir();
  std::error_code root_ec;
  if (!fs::is_directory(root, root_ec)) return {};  // nothing installed, nothing to write
  // An install swaps folders and writes its entry under the registry's lock,
  // so what is read under it is whole, unless an install died half-way: then
  // that one is settled first and the listing looks again.
  settle_interrupted_install();
  auto held = begin_registry_change();
  if (held && install_intent_left()) {
    // Died while this listing waited for the lock.
    held = std::unexpected(std::string());
    settle_interrupted_install();
    held = begin_registry_change();
  }
  Registry registry = load_miniapp_registry();
  std::vector<std::string> loaded_ids;
  for (const auto& entry : registry.apps) loaded_ids.push_back(entry.id);
  std::vector<MiniAppInfo> infos = miniapps_in_folders(registry.apps);
  std::erase_if(registry.apps, [&](const RegEntry& entry) {
    return std::ranges::find(infos, entry.id, &MiniAppInfo::id) == infos.end();
  });
  for (const auto& info : infos) {
    if (info.dev || entry_of(registry.apps, info.id)) continue;
    registry.apps.push_back(RegEntry{info.id, true, info.home_dock, wall_clock_ms(), "adopted"});
  }
  // Saved whenever an entry went or came, also when as many went as came.
  std::vector<std::string> ids;
  for (const auto& entry : registry.apps) ids.push_back(entry.id);
  if (ids != loaded_ids && held) save_miniapp_registry(registry);
  settle_slug_owners(infos, registry.apps);

  std::stable_sort(infos.begin(), infos.end(),
                   [](const MiniAppInfo& a, const MiniAppInfo& b) { return a.name < b.name; });
  return infos;
}

std::vector<MiniAppInfo> miniapps_as_they_stand() {
  const Registry registry = load_miniapp_registry();
  std::vector<MiniAppInfo> infos = miniapps_in_folders(registry.apps);
  // The owners come out as the listing's: the entries it would drop rank no
  // app, and those it would add go after every registered one, in the order
  // found, as an app without an entry ranks here.
  settle_slug_owners(infos, registry.apps);
  return infos;
}

std::expected<MiniAppInfo, std::string> miniapp_info_by_id(std::string_view id) {
  settle_interrupted_install();
  auto dir = read_miniapp_manifest_file(id);
  if (!dir) return std::unexpected(fmt::format("没装这个小程序: {}", id));
  const bool dev = dir->parent_path().filename() == ".dev";
  auto info = build_miniapp_info(*dir, load_miniapp_registry().apps, dev);
  if (!info) return std::unexpected(fmt::format("清单读不出来: {}", id));
  return std::move(*info);
}

}  // namespace kavio
