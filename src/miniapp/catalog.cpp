// The installed mini-apps' declared actions as entries of the action catalog.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "miniapp/miniapp.hpp"
#include "platform/folder_watch.hpp"

namespace kavio {
namespace {

const json* at_pointer(const json& object, const char* pointer) {
  try {
    const json& v = object.at(json::json_pointer(pointer));
    return &v;
  } catch (const json::exception&) {
    return nullptr;
  }
}

std::string text_at(const json& object, const char* pointer, std::string fallback) {
  const json* v = at_pointer(object, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

bool flag_or_false(const json& object, const char* pointer) {
  const json* v = at_pointer(object, pointer);
  return v && v->is_boolean() && v->get<bool>();
}

ActionSpec spec_of(const json& action) {
  ActionSpec spec;
  spec.id = action["id"].get<std::string>();
  spec.title = text_at(action, "/title", "");
  spec.description = text_at(action, "/description", "");
  spec.effect = text_at(action, "/effects/class", "external");
  spec.confirmation = text_at(action, "/effects/confirmation", "never");
  spec.idempotent = flag_or_false(action, "/execution/idempotent");
  spec.progress_events = flag_or_false(action, "/execution/progress_events");
  // Held to its range: the runtime and its probes add it to a clock.
  spec.timeout_ms = declared_action_timeout_ms(action);
  if (auto it = action.find("input_schema"); it != action.end()) spec.input_schema = *it;
  if (auto it = action.find("output_schema"); it != action.end()) spec.output_schema = *it;
  if (auto it = action.find("bindings"); it != action.end()) spec.bindings = *it;
  return spec;
}

// The declared action with that id, from the enabled app that answers for it.
std::optional<json> declared_action(const std::string& id) {
  for (const auto& info : list_installed_miniapps()) {
    if (!info.enabled || !info.answers_actions) continue;
    if (std::find(info.actions.begin(), info.actions.end(), id) == info.actions.end()) continue;
    auto dir = read_miniapp_manifest_file(info.id);
    if (!dir) continue;
    auto loaded = load_miniapp_manifest(*dir);
    if (!loaded) continue;
    for (const auto& action : loaded->parity["actions"]) {
      if (action.is_object() && action.contains("id") && action["id"] == id) return action;
    }
  }
  return std::nullopt;
}

// A file changed this close to the moment it was looked at may change again
// without its times showing it (file systems keep times in ticks, FAT in two
// seconds): no stamp is trusted until its files are older than this.
constexpr std::int64_t kSettleNs = 2'000'000'000;
// An app with more entries than this is not stamped (its catalog is read afresh).
constexpr std::size_t kMaxStampEntries = 4096;

std::int64_t timespec_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The stamp's text, made while the folders it reads are put under watch.
class Stamp {
 public:
  Stamp(std::string root, FolderWatch& watch) : text_(std::move(root)), watch_(watch) {
    settled_before_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() -
                      kSettleNs;
  }

  // One file or folder, by name under the open folder at `dir_path` (-1 and
  // an empty path for a path of its own); whether it is a folder. A folder is
  // put under watch, so that a change of its entries shows.
  bool add(int dir_fd, const std::string& dir_path, const char* name) {
    struct stat st {};
    text_ += '\n';
    text_ += name;
    if (::fstatat(dir_fd < 0 ? AT_FDCWD : dir_fd, name, &st, 0) != 0) {
      text_ += " -";
      return false;
    }
    const std::int64_t mtime = timespec_ns(st.st_mtim);
    const std::int64_t ctime = timespec_ns(st.st_ctim);
    if (mtime >= settled_before_ || ctime >= settled_before_) settled_ = false;
    text_ += fmt::format(" {:o} {} {} {} {} {}", st.st_mode, st.st_dev, st.st_ino, st.st_size, mtime, ctime);
    ++entries_;
    if (!S_ISDIR(st.st_mode)) return false;
    watch_.add(dir_path.empty() ? std::string(name) : dir_path + "/" + name);
    return true;
  }

  // Every entry of the folder, in name order; for a folder, with `depth` more
  // levels below it. Dot entries are left out where `skip_dot_names`.
  void add_entries(int parent_fd, const std::string& parent_path, const char* name, int depth,
                   bool skip_dot_names) {
    int fd = ::openat(parent_fd < 0 ? AT_FDCWD : parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    const std::string path = parent_path.empty() ? std::string(name) : parent_path + "/" + name;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      std::string_view entry = e->d_name;
      if (entry == "." || entry == "..") continue;
      if (skip_dot_names && entry.starts_with('.')) continue;
      names.emplace_back(entry);
    }
    std::sort(names.begin(), names.end());
    text_ += fmt::format("\n[{}", name);
    for (const auto& entry : names) {
      if (entries_ > kMaxStampEntries) break;
      if (add(::dirfd(dir), path, entry.c_str()) && depth > 0) {
        add_entries(::dirfd(dir), path, entry.c_str(), depth - 1, false);
      }
    }
    text_ += "\n]";
    ::closedir(dir);
  }

  std::optional<std::string> take() {
    if (!settled_ || entries_ > kMaxStampEntries) return std::nullopt;
    return std::move(text_);
  }

 private:
  std::string text_;
  FolderWatch& watch_;
  std::int64_t settled_before_ = 0;
  bool settled_ = true;
  std::size_t entries_ = 0;
};

// The last stamp, and a watch of the folders its walk read: while nothing
// changed in them, the stamp is the same without another walk. The walk is
// made anyway once the stamp is a second old, for the changes a watch does not
// see (see folder_watch.hpp).
struct StampCache {
  std::mutex mutex;
  FolderWatch watch;
  std::string root;
  std::optional<std::string> text;
  std::chrono::steady_clock::time_point walked;
};
constexpr auto kWalkAgainAfter = std::chrono::seconds(1);

}  // namespace

// What the apps' entries are read from: the apps root with registry.json and
// its app folders, and the app folders of its ".dev" folder, each with what lies in it two levels
// deep (the manifest, the action document, the icon, the entry files), by
// their file states. Adding, removing or renaming an entry changes its folder's
// times; rewriting a file changes its own. The root's other dot folders (the
// apps' data, the trash) are left out: they change without changing the catalog.
std::optional<std::string> miniapp_catalog_stamp() {
  static auto* cache = new StampCache;  // never destroyed: a call may come while the process ends
  const std::string root = apps_root_dir().string();
  std::lock_guard lock(cache->mutex);
  const auto now = std::chrono::steady_clock::now();
  if (cache->text && cache->root == root && now - cache->walked < kWalkAgainAfter && !cache->watch.changed()) {
    return cache->text;
  }
  // Watched before anything is read: a change from here on shows next time.
  cache->watch.clear();
  // The root's parent tells of the root's coming and going.
  cache->watch.add(std::filesystem::path(root).parent_path().string(), FolderWatch::Watching::names);
  Stamp stamp(root, cache->watch);
  stamp.add(-1, "", root.c_str());
  stamp.add_entries(-1, "", root.c_str(), 2, true);
  const std::string dev = root + "/.dev";
  stamp.add(-1, "", dev.c_str());
  stamp.add_entries(-1, "", dev.c_str(), 2, false);
  cache->root = root;
  cache->text = stamp.take();
  cache->walked = now;
  return cache->text;
}

std::vector<ActionSpec> miniapp_action_specs() {
  std::vector<ActionSpec> specs;
  for (const auto& info : list_installed_miniapps()) {
    // An app that shares its slug with the one that answers for it (left by
    // older versions) adds nothing: every id has one entry, its owner's.
    if (!info.enabled || !info.answers_actions) continue;
    auto dir = read_miniapp_manifest_file(info.id);
    if (!dir) continue;
    auto loaded = load_miniapp_manifest(*dir);
    if (!loaded) continue;
    auto actions = loaded->parity.find("actions");
    if (actions == loaded->parity.end() || !actions->is_array()) continue;
    for (const auto& action : *actions) {
      if (!action.is_object() || !action.contains("id") || !action["id"].is_string()) continue;
      specs.push_back(spec_of(action));
    }
  }
  return specs;
}

ActionResult run_miniapp_action_entry(const std::string& id, json input, const ProgressSink&) {
  // Only the enabled apps' actions are in the catalog; a disabled app's id
  // named on the command line is unknown here.
  if (!declared_action(id)) return std::unexpected(fmt::format("unknown_action: {}", id));
  return run_miniapp_action_headless(id, input);
}

}  // namespace kavio
