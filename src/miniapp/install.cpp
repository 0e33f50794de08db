// Installing a mini-app package: a `.kvapp` (gzip tar) or an unpacked folder is
// unpacked into a fresh folder of .staging under the package limits, checked by
// the manifest loader, and swapped in for the previous version, which goes to
// the trash. The app's data folder is never touched, so upgrades keep it. The
// swap and its registry entry are one step that survives a kill (see below).

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/clock.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/pause_point.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/archive_lib.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_lock.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

using Fail = std::unexpected<std::string>;

constexpr std::int64_t kTrashKeepMs = 7LL * 24 * 60 * 60 * 1000;

bool allowed_file_type(std::string_view name, std::string_view kind) {
  if (name == "kavio-app.json" || name == "action-parity.json") return true;
  const auto dot = name.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static constexpr std::string_view kCommon[] = {"html", "htm", "js",   "mjs",  "css",   "json", "png", "jpg",
                                                 "jpeg", "webp", "gif", "svg", "woff2", "ttf",  "md",  "txt"};
  static constexpr std::string_view kScript[] = {"py", "sh", "mjs", "cjs"};
  static constexpr std::string_view kNative[] = {"exe", "dll", "so", "dylib"};
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), ext) != std::end(list); };
  if (in(kCommon)) return true;
  if (kind == "script") return in(kScript);
  if (kind == "native") return in(kNative);
  return false;
}

// Only ever given what the loaded library made.
struct ArchiveCloser {
  void operator()(archive* a) const { (*archive_lib())->archive_read_free(a); }
};

std::string archive_message(const ArchiveLib& lib, archive* a) {
  const char* text = lib.archive_error_string(a);
  return text ? text : "未知错误";
}

std::expected<void, std::string> write_entry_file(const fs::path& target, const std::string& data, mode_t perm) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(fmt::format("写入 {} 失败: {}", target.string(), std::strerror(errno)));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return Fail(fmt::format("写入 {} 失败: {}", target.string(), std::strerror(errno)));
  std::error_code ec;
  // Executables of native packages keep their execute bits; nothing gets more.
  fs::permissions(target, static_cast<fs::perms>((perm & 0755) | 0600), ec);
  return {};
}

std::expected<void, std::string> unpack_kvapp(const std::string& bytes, const fs::path& dest) {
  // Only a gzip stream is a package; a bare tar would otherwise be read as one.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b) {
    return Fail(std::string("归档条目损坏: 不是 gzip 压缩的数据"));
  }
  auto loaded = archive_lib();
  if (!loaded) return Fail(fmt::format("归档读取失败: {}", loaded.error()));
  const ArchiveLib& lib = **loaded;
  std::unique_ptr<archive, ArchiveCloser> a(lib.archive_read_new());
  if (!a) return Fail(std::string("归档读取失败: 无法建立归档读取器"));
  lib.archive_read_support_filter_gzip(a.get());
  lib.archive_read_support_format_tar(a.get());
  // Opening already reads the first entry's header (to tell the format): a
  // cut-off package or gzip data that holds no tar fails here, and that is
  // damage in the package's entries, not a reader that could not be set up.
  if (lib.archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Fail(fmt::format("归档条目损坏: {}", archive_message(lib, a.get())));
  }
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Fail(ec.message());

  std::uint64_t accepted = 0;
  std::uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = lib.archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning (a name the locale cannot show) still gives a whole entry.
    if (r < ARCHIVE_WARN) return Fail(fmt::format("归档条目损坏: {}", archive_message(lib, a.get())));
    if (accepted >= kPackageMaxEntries) return Fail(fmt::format("条目过多（上限 {}）", kPackageMaxEntries));

    const auto type = lib.archive_entry_filetype(entry);
    if (type == AE_IFLNK || lib.archive_entry_hardlink(entry) != nullptr || lib.archive_entry_symlink(entry) != nullptr) {
      return Fail(std::string("包里含符号/硬链接，拒绝安装"));
    }
    const char* raw = lib.archive_entry_pathname(entry);
    std::string path = utf8_lossy(raw ? std::string_view(raw) : std::string_view());
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.starts_with('/') || path.find("..") != std::string::npos || path.find(':') != std::string::npos) {
      return Fail(fmt::format("条目路径越界: {}", path));
    }
    auto target = check_package_path(dest, path);
    if (!target) return Fail(fmt::format("条目路径非法: {}", path));
    ++accepted;

    if (type == AE_IFDIR) {
      fs::create_directories(*target, ec);
      if (ec) return Fail(ec.message());
      continue;
    }
    if (type != AE_IFREG) continue;  // devices, FIFOs and the like are not unpacked

    const la_int64_t recorded = lib.archive_entry_size_is_set(entry) ? lib.archive_entry_size(entry) : 0;
    const std::uint64_t size = recorded > 0 ? static_cast<std::uint64_t>(recorded) : 0;
    if (size > kPackageMaxFileBytes) return Fail(fmt::format("单个文件过大: {}", path));
    total += size;
    if (total > kPackageMaxTotalBytes) return Fail(std::string("解压总量超限（上限 64MB）"));
    fs::create_directories(target->parent_path(), ec);
    if (ec) return Fail(ec.message());
    std::string data;
    data.reserve(size);
    char buffer[64 * 1024];
    for (;;) {
      const la_ssize_t n = lib.archive_read_data(a.get(), buffer, sizeof buffer);
      // The package's data ends early or does not inflate: its entry is damaged.
      if (n < 0) return Fail(fmt::format("归档条目损坏: {}", archive_message(lib, a.get())));
      if (n == 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
      // The data never outgrows its recorded size; refuse rather than trust it.
      if (data.size() > size) return Fail(fmt::format("单个文件过大: {}", path));
    }
    KAVIO_TRY(write_entry_file(*target, data, lib.archive_entry_perm(entry)));
  }
  return {};
}

std::string package_kind_of(const std::string& manifest_text) {
  auto parsed = parse_json(manifest_text);
  if (!parsed || !parsed->is_object()) return "web";
  auto package = parsed->find("package");
  if (package == parsed->end() || !package->is_object()) return "web";
  auto kind = package->find("kind");
  if (kind == package->end() || !kind->is_string()) return "web";
  return kind->get<std::string>();
}

// Leftovers of replaced and uninstalled versions older than a week go.
void empty_old_trash() {
  std::error_code ec;
  fs::directory_iterator it(trash_dir(), ec);
  if (ec) return;
  const std::int64_t now = wall_clock_ms();
  std::vector<fs::path> old;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8_lossy(it->path().filename().string());
    const auto dash = name.rfind('-');
    const std::string_view stamp = dash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dash + 1);
    std::int64_t at = 0;
    auto [end, err] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), at);
    if (err != std::errc() || end != stamp.data() + stamp.size() || stamp.empty()) continue;
    if (now - at > kTrashKeepMs) old.push_back(it->path());
  }
  for (const auto& path : old) fs::remove_all(path, ec);
}

// ---- one install as one step

// An install that is killed half-way must leave nothing that a later reader
// takes for something else: a previous version moved to the trash with no new
// one in place, or a new folder without its registry entry (which the listing
// would adopt as a folder put there by hand, and which a later install of the
// same package would then refuse to replace). So before the first folder moves,
// the install writes what it is about to do to .install-intent.json in the apps
// root; it removes the record once the registry names the new version. The
// moves and the registry write happen under the registry's lock, so a reader
// holding that lock sees either the state before or the state after, or the
// record of an install that died, which it settles first:
//   - the unpacked folder is still in .staging: the new version never reached
//     its place; the previous one comes back from the trash and the unpacked
//     folder goes (rolled back);
//   - it is gone and the app's folder is there: the new version is in place;
//     its registry entry is written (finished).

struct InstallIntent {
  std::string id;
  std::string source;
  std::string unpack;                // name of the unpack folder inside .staging
  std::optional<std::string> aside;  // name inside .trash the previous version moves to
  std::int64_t installed_at = 0;
  bool pinned_home = true;
};

fs::path intent_path() { return apps_root_dir() / ".install-intent.json"; }

std::string intent_text(const InstallIntent& intent) {
  ordered_json doc;
  doc["id"] = intent.id;
  doc["source"] = intent.source;
  doc["unpack"] = intent.unpack;
  doc["aside"] = intent.aside ? ordered_json(*intent.aside) : ordered_json();
  doc["installed_at"] = intent.installed_at;
  doc["pinned_home"] = intent.pinned_home;
  return json_compact(doc);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The record read strictly; nothing when it is not one this code wrote. The
// names it gives are checked to stay inside .staging and .trash, so a damaged
// or planted record can never make a rename reach anywhere else.
std::optional<InstallIntent> parse_intent(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& doc = *parsed;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  InstallIntent intent;
  auto id = text_of("id");
  auto source = text_of("source");
  auto unpack = text_of("unpack");
  auto at = doc.find("installed_at");
  auto pinned = doc.find("pinned_home");
  auto aside = doc.find("aside");
  if (!id || !source || !unpack || at == doc.end() || !at->is_number_integer() || pinned == doc.end() ||
      !pinned->is_boolean() || aside == doc.end() || !(aside->is_null() || aside->is_string())) {
    return std::nullopt;
  }
  if (!is_valid_app_id(*id) || !unpack->starts_with('s') || !all_digits(std::string_view(*unpack).substr(1))) {
    return std::nullopt;
  }
  intent.id = *id;
  intent.source = *source;
  intent.unpack = *unpack;
  intent.installed_at = at->get<std::int64_t>();
  intent.pinned_home = pinned->get<bool>();
  if (aside->is_string()) {
    const std::string name = aside->get<std::string>();
    const std::string prefix = intent.id + "-";
    if (!name.starts_with(prefix) || !all_digits(std::string_view(name).substr(prefix.size()))) return std::nullopt;
    intent.aside = name;
  }
  return intent;
}

// A new app's entry goes at the end; an update's takes the place of the
// app's earlier one, since the place decides which of two apps of one slug
// (left by older versions) answers for it, and an update must not hand that
// to the other.
void record_entry(const InstallIntent& intent) {
  Registry registry = load_miniapp_registry();
  registry.version = 1;
  const RegEntry entry{intent.id, true, intent.pinned_home, intent.installed_at, intent.source};
  auto same = [&](const RegEntry& e) { return e.id == intent.id; };
  auto place = std::find_if(registry.apps.begin(), registry.apps.end(), same);
  if (place == registry.apps.end()) {
    registry.apps.push_back(entry);
  } else {
    *place = entry;
    registry.apps.erase(std::remove_if(std::next(place), registry.apps.end(), same), registry.apps.end());
  }
  save_miniapp_registry(registry);
}

// Under the apps lock: the previous install's record, if one was left, settled.
void settle_under_apps_lock() {
  const fs::path record = intent_path();
  auto text = read_file(record);
  if (!text) return;  // none left (or none readable: nothing to go by)
  auto registry_held = begin_registry_change();
  if (!registry_held) return;  // without the lock a reader could see it half done; try again next time
  auto intent = parse_intent(*text);
  std::error_code ec;
  if (!intent) {
    topic_log("miniapp", "[install] .install-intent.json 读不懂，已丢弃");
    fs::remove(record, ec);
    return;
  }
  const fs::path target = apps_root_dir() / intent->id;
  const fs::path unpack = apps_root_dir() / ".staging" / intent->unpack;
  if (!fs::exists(fs::symlink_status(unpack, ec)) && fs::exists(target / "kavio-app.json", ec)) {
    record_entry(*intent);
    topic_log("miniapp", fmt::format("[install] {} 上次安装在换入后中断，已补上登记", intent->id));
  } else {
    if (intent->aside && !fs::exists(fs::symlink_status(target, ec))) {
      const fs::path aside = trash_dir() / *intent->aside;
      if (fs::is_directory(fs::symlink_status(aside, ec))) fs::rename(aside, target, ec);
    }
    fs::remove_all(unpack, ec);
    topic_log("miniapp", fmt::format("[install] {} 上次安装在换入前中断，已撤回，保留原来的状态", intent->id));
  }
  fs::remove(record, ec);
}

// Puts the checked folder in place of the app's folder and records it, as one
// step (see above). The previous version goes to the trash first; when the new
// folder cannot be moved in, the previous version is put back, so an app is
// never left missing.
std::expected<void, std::string> swap_in(const fs::path& unpacked, const fs::path& target, InstallIntent intent) {
  auto registry_held = begin_registry_change();
  if (!registry_held) return Fail(registry_held.error());
  std::error_code ec;
  std::optional<fs::path> previous;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::create_directories(trash_dir(), ec);
    if (ec) return Fail(ec.message());
    previous = fresh_trash_path(intent.id);
    intent.aside = previous->filename().string();
  }
  const fs::path record = intent_path();
  if (auto written = write_file_atomic(record, intent_text(intent)); !written) {
    return Fail(fmt::format("写不了安装记录: {}", written.error()));
  }
  auto give_up = [&](std::string message) {
    std::error_code removing;
    fs::remove(record, removing);
    return Fail(std::move(message));
  };
  pause_point("install.staged");
  if (previous) {
    fs::rename(target, *previous, ec);
    if (ec) return give_up(fmt::format("旧版本挪不开: {}", ec.message()));
    pause_point("install.old-aside");
  }
  fs::rename(unpacked, target, ec);
  if (ec) {
    std::string message = fmt::format("换入失败: {}", ec.message());
    if (previous) {
      std::error_code back;
      fs::rename(*previous, target, back);
      if (back) message += fmt::format("；旧版本留在 {}（放回原处失败: {}）", previous->string(), back.message());
    }
    return give_up(std::move(message));
  }
  pause_point("install.swapped");
  record_entry(intent);
  pause_point("install.recorded");
  fs::remove(record, ec);
  return {};
}

// Who may take an app id. The start-up install of the built-in apps owns their
// ids and replaces whatever holds them; any other package may replace only an
// app that came the same way (a newer package over an older one), never a
// built-in app, one the self-test or the user put in place another way, or a
// developer's unpacked app.
std::expected<void, std::string> check_may_replace(const std::string& id, std::string_view source) {
  if (source == "bundled") return {};
  for (const BuiltinApp& builtin : builtin_miniapps()) {
    if (builtin.id == id) {
      return Fail(fmt::format("安装被拒绝：{} 是 Kavio 内置小程序的 id，外来的安装包不能替换它", id));
    }
  }
  auto dir = read_miniapp_manifest_file(id);
  if (!dir) return {};
  auto came_from = [](std::string_view how) -> std::string {
    if (how == "bundled") return "Kavio 内置";
    if (how == "selftest") return "自检";
    if (how == "file") return "安装包";
    if (how == "dev") return "开发中的文件夹（.dev）";
    return "直接放进小程序目录的文件夹";
  };
  std::string installed_from = "adopted";
  if (dir->parent_path().filename() == ".dev") {
    installed_from = "dev";
  } else {
    for (const RegEntry& entry : load_miniapp_registry().apps) {
      if (entry.id == id) {
        installed_from = entry.source;
        break;
      }
    }
  }
  if (installed_from == source) return {};
  return Fail(fmt::format("安装被拒绝：已装的 {} 来自{}，这个安装包不能替换它；确要换成这个包，请先卸载已装的那个",
                          id, came_from(installed_from)));
}

// A slug has one owner, and so has every action id, which the action
// declaration's check keeps under its app's slug ("app.<slug>."); an app id
// has one spelling on disk. A package may not take a built-in app's slug
// (installed or not: the start-up install brings it back), nor a slug another
// listed app answers for, nor an id that differs from another app's only in
// case (a disk that ignores case holds both in one folder). An update of the
// same app is no clash with itself. The start-up install of the built-in apps
// is not held back: their names are theirs, and an app that took one before
// installs were checked answers for nothing (see MiniAppInfo::answers_actions).
std::expected<void, std::string> check_names_free(const AppIdent& app, std::string_view source) {
  if (source == "bundled") return {};
  const std::string folded_id = ascii_lower(app.id);
  auto builtin_owner = [](const BuiltinApp& b) { return fmt::format("Kavio 内置小程序「{}」（{}）", b.name, b.id); };
  auto listed_owner = [](const MiniAppInfo& i) { return fmt::format("已装的小程序「{}」（{}）", i.name, i.id); };
  auto same_folder = [&](std::string_view id, const std::string& owner) -> std::expected<void, std::string> {
    if (id == app.id || ascii_lower(id) != folded_id) return {};
    return Fail(fmt::format("安装被拒绝：app.id {} 和 {}只差大小写，在不分大小写的磁盘上是同一个文件夹", app.id, owner));
  };
  auto slug_taken = [&](const std::string& owner) {
    return Fail(fmt::format("安装被拒绝：slug {} 已归 {}所有，一个 slug 只能属于一个小程序，请换一个 slug 重新打包",
                            app.slug, owner));
  };
  for (const BuiltinApp& builtin : builtin_miniapps()) KAVIO_TRY(same_folder(builtin.id, builtin_owner(builtin)));
  if (const BuiltinApp* builtin = builtin_app_of_slug(app.slug); builtin && builtin->id != app.id) {
    return slug_taken(builtin_owner(*builtin));
  }
  // Under the apps lock: the listing as it stands (see miniapps_as_they_stand).
  for (const MiniAppInfo& other : miniapps_as_they_stand()) {
    KAVIO_TRY(same_folder(other.id, listed_owner(other)));
    if (other.id != app.id && other.answers_actions && other.slug == app.slug) return slug_taken(listed_owner(other));
  }
  return {};
}

std::expected<LoadedMiniApp, std::string> unpack_and_check(const fs::path& package, const fs::path& unpack) {
  std::error_code ec;
  if (fs::is_directory(package, ec)) {
    auto text = read_file(package / "kavio-app.json");
    if (!text) return Fail(fmt::format("读不到 kavio-app.json: {}", text.error()));
    TreeCounters counters;
    KAVIO_TRY(check_package_tree(package, unpack, package_kind_of(*text), counters));
  } else {
    auto bytes = read_file(package);
    if (!bytes) return Fail(fmt::format("读不到包文件: {}", bytes.error()));
    if (bytes->size() >= 2 && (*bytes)[0] == 'P' && (*bytes)[1] == 'K') {
      return Fail(std::string(
          "这是 zip 包。当前版本只支持 .kvapp（tar.gz），请用 `kavio-app pack` 重新打包"));
    }
    KAVIO_TRY(unpack_kvapp(*bytes, unpack));
  }
  LoadedMiniApp loaded = KAVIO_TRY(load_miniapp_manifest(unpack));
  if (auto problem = manifest_number_problem(loaded)) return Fail(*problem);
  if (auto problem = net_allow_problem(loaded.manifest.permissions)) return Fail(*problem);
  return loaded;
}

}  // namespace

std::expected<void, std::string> check_package_tree(const fs::path& source, const fs::path& dest,
                                                    std::string_view kind, TreeCounters& counters) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return Fail(ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return Fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(ec.message());
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') || name == "node_modules") continue;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return Fail(ec.message());
    if (fs::is_symlink(status)) return Fail(fmt::format("拒绝符号链接: {}", name));
    if (fs::is_directory(status)) {
      KAVIO_TRY(check_package_tree(it->path(), dest / name, kind, counters));
      continue;
    }
    if (++counters.files > kPackageMaxEntries) return Fail(std::string("文件过多"));
    std::error_code size_ec;
    std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(it->path(), size_ec) : 0;
    if (size_ec) size = 0;
    if (size > kPackageMaxFileBytes) return Fail(fmt::format("文件过大: {}", name));
    counters.bytes += size;
    if (counters.bytes > kPackageMaxTotalBytes) return Fail(std::string("总量超限"));
    if (!allowed_file_type(name, kind)) return Fail(fmt::format("不允许的文件类型: {}", name));
    fs::copy_file(it->path(), dest / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail(ec.message());
  }
  return {};
}

std::expected<StoreChange, std::string> begin_apps_change() {
  static std::mutex in_process;
  const fs::path root = apps_root_dir();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return Fail(ec.message());
  auto held = begin_store_change(in_process, root / ".staging");
  // Every change starts from folders and a registry that agree.
  if (held) settle_under_apps_lock();
  return held;
}

bool install_intent_left() {
  std::error_code ec;
  return fs::exists(fs::symlink_status(intent_path(), ec));
}

void settle_interrupted_install() {
  // One look at a path while nothing was interrupted; the locks only when
  // there is something to settle (taking them settles it).
  if (install_intent_left()) (void)begin_apps_change();
}

fs::path fresh_trash_path(std::string_view id) {
  const auto stamp = fresh_stamp_id(0, [&](std::int64_t candidate) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(trash_dir() / fmt::format("{}-{}", id, candidate), ec));
  });
  return trash_dir() / fmt::format("{}-{}", id, stamp);
}

std::expected<MiniAppInfo, std::string> install_miniapp_package(const fs::path& package, std::string_view source) {
  // One install at a time, also across processes: two would share the unpack
  // area and the trash, and each would swap the other's folder out.
  auto held = begin_apps_change();
  if (!held) return Fail(held.error());
  const fs::path root = apps_root_dir();
  const fs::path staging = root / ".staging";
  std::error_code ec;
  // Whatever is in the unpack area now was left by an install that was killed
  // (no other install runs while the lock is held).
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code removing;
    fs::remove_all(it->path(), removing);
  }
  ec.clear();
  fs::create_directories(staging, ec);
  if (ec) return Fail(ec.message());
  const fs::path unpack = staging / fmt::format("s{}", wall_clock_ms());

  auto loaded = unpack_and_check(package, unpack);
  if (!loaded) {
    fs::remove_all(unpack, ec);
    return Fail(loaded.error());
  }
  const Manifest& manifest = loaded->manifest;
  // The spelling first: a disk that ignores case would find another app's
  // folder under a spelling of its id.
  auto allowed = check_names_free(manifest.app, source);
  if (allowed) allowed = check_may_replace(manifest.app.id, source);
  if (!allowed) {
    fs::remove_all(unpack, ec);
    return Fail(allowed.error());
  }
  const fs::path target = root / manifest.app.id;
  // Written into the new folder before it moves, so it arrives with it.
  InstallIntent intent{manifest.app.id, std::string(source), unpack.filename().string(), std::nullopt,
                       wall_clock_ms(), manifest.ui.home_dock};
  ordered_json stamp;
  stamp["installed_at"] = intent.installed_at;
  stamp["source"] = intent.source;
  stamp["version"] = manifest.app.version;
  (void)write_file_atomic(unpack / ".install.json", json_compact(stamp));
  if (auto swapped = swap_in(unpack, target, intent); !swapped) {
    fs::remove_all(unpack, ec);
    return Fail(swapped.error());
  }
  empty_old_trash();
  const std::string id = manifest.app.id;
  // The info is read with the locks let go: a reader settles first and must
  // never wait on a lock its own thread holds.
  held = Fail(std::string());
  return miniapp_info_by_id(id);
}

}  // namespace kavio
