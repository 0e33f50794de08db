// The capability calls of mini-apps: permission checks, the app's own storage,
// the artifact inbox, host actions, image operations; AI calls and file
// dialogs go to the host context the call started in.
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "miniapp/call_args.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/atomic_file.hpp"
#include "platform/hook_cell.hpp"

namespace kavio {
namespace fs = std::filesystem;
namespace {

using miniapp_args::member_or;
using miniapp_args::text_or;

// May hold no engine: the image calls test run and release_image_scope tests release before use.
HookCell<MiniappImageEngine> g_image_engine;

// Files each image scope may read besides its app's folders.
struct Grants {
  // Guards files, since grants, checks and releases can come from different threads.
  std::mutex mutex;
  // Maps a scope to resolved paths. Both grant_image_read and check_image_read resolve with
  // weakly_canonical, so plain string comparison is enough.
  std::map<std::string, std::set<std::string>> files;
};
Grants g_grants;

// Compares whole path components, so /a/bc is not inside /a/b although the text begins alike. Both
// paths must be resolved beforehand, because ".." is compared as an ordinary name here.
bool inside(const fs::path& root, const fs::path& file) {
  // An empty root has no components to compare, so without this test every non-empty path would
  // count as inside it.
  if (root.empty()) return false;
  auto r = root.begin(), f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (f == file.end() || *r != *f) return false;
  }
  // Something must remain after the root's components, so the root folder itself does not count as
  // inside.
  return f != file.end();
}

// The path image.decode would read, or nothing for data URLs and other arguments.
std::optional<fs::path> decode_path(std::string_view op, const json& args) {
  if (op != "decode" || !args.is_array() || args.empty() || !args[0].is_string()) return std::nullopt;
  const std::string& text = args[0].get_ref<const std::string&>();
  // Inline image data names no file, so there is no path to check for it.
  if (text.find(";base64,") != std::string::npos || text.starts_with("data:")) return std::nullopt;
  return fs::path(text);
}

bool valid_storage_key(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  // The key becomes a file name, and banning separators and dots keeps it from naming another
  // folder. The explicit length 4 is needed because the set contains a NUL, at which a plain
  // literal would end.
  return key.find_first_of(std::string_view("/\\.\0", 4)) == std::string_view::npos;
}

ActionResult storage_call(std::string_view app_id, std::string_view verb, const json& args) {
  const std::string key = text_or(args, "key");
  if (!valid_storage_key(key)) return std::unexpected(std::string("invalid_input: 非法的 storage key"));
  const fs::path dir = app_data_dir(app_id) / "kv";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path file = dir / (key + ".json");
  if (verb == "storage.get") {
    auto text = read_file(file);
    // A key that was never set and a file that does not parse both read as null, which an app
    // cannot tell from a stored null.
    if (!text) return json();
    auto value = parse_json(*text);
    return value ? *value : json();
  }
  // Reached for storage.set, the one other verb miniapp_bridge_call passes in. A call without a
  // value stores null.
  KAVIO_TRY(write_file_atomic(file, json_compact(member_or(args, "value", json()))));
  return json{{"ok", true}};
}

ActionResult emit_artifact(std::string_view app_id, const json& args) {
  const std::string data = text_or(args, "data");
  if (data.empty()) return std::unexpected(std::string("invalid_input: artifact.emit 缺少 data"));
  const std::string kind = text_or(args, "kind", "image");
  std::string_view payload = data;
  // Accepts a data URL as well as bare base64: 8 is the length of ";base64,", so
  // "data:image/png;base64,iVBO" leaves "iVBO".
  if (auto at = payload.find(";base64,"); at != std::string_view::npos) payload = payload.substr(at + 8);
  while (!payload.empty() && std::isspace(static_cast<unsigned char>(payload.front()))) payload.remove_prefix(1);
  while (!payload.empty() && std::isspace(static_cast<unsigned char>(payload.back()))) payload.remove_suffix(1);
  auto bytes = decode_base64_lenient(payload);
  if (!bytes) return std::unexpected(std::string("非法的 base64 字符"));
  AddedArtifact added =
      KAVIO_TRY(add_artifact(*bytes, kind, app_id, miniapp_args::text(args, "action"), miniapp_args::text(args, "message")));
  // Looks the new item up again by id, which reads the index once more. If it is no longer listed,
  // the call still succeeds and path is null.
  auto path = find_artifact(added.id);
  auto opt = [](const std::optional<std::uint32_t>& v) { return v ? json(*v) : json(); };
  return json{{"bytes", bytes->size()}, {"h", opt(added.h)},  {"id", added.id},
              {"kind", kind},           {"path", path ? json(path->string()) : json()}, {"w", opt(added.w)}};
}

ActionResult host_action_call(std::string_view app_id, const json& args, MiniAppHost& host) {
  const std::string id = text_or(args, "id");
  const json input = member_or(args, "input", json::object());
  // Ids of other mini-apps are turned away before permissions are read, so listing one in the
  // manifest does not enable it.
  if (id.starts_with("app.")) return std::unexpected(std::string("not_implemented: 小程序之间互相调用尚未支持"));
  auto perms = load_miniapp_permissions(app_id);
  // The id must equal a listed one exactly; there are no wildcards. When the permissions cannot be
  // loaded, the call ends in the same refusal as an unlisted action.
  if (perms && std::find(perms->host_actions.begin(), perms->host_actions.end(), id) != perms->host_actions.end()) {
    return host.run_host_action(id, input);
  }
  return std::unexpected(fmt::format("permission_denied: 这个小程序没有申请调用宿主动作 {}", id));
}

}  // namespace

// release_miniapp_window_images takes this prefix off again to find the app, so the two must
// change together.
std::string miniapp_window_label(std::string_view app_id) { return "miniapp-" + std::string(app_id); }

void set_miniapp_image_engine(MiniappImageEngine engine) { g_image_engine.set(std::move(engine)); }

std::string window_image_scope(std::string_view app_id) { return "window:" + std::string(app_id); }

void release_image_scope(const std::string& scope) {
  MiniappImageEngine engine = g_image_engine.get();
  // Called before the grants mutex is taken, so the engine's own code does not run while other
  // threads wait for the grants.
  if (engine.release) engine.release(scope);
  std::lock_guard lock(g_grants.mutex);
  g_grants.files.erase(scope);
}

void release_miniapp_window_images(std::string_view window_label) {
  constexpr std::string_view kPrefix = "miniapp-";
  // The label "miniapp-notes" releases the scope "window:notes"; labels of other windows are
  // ignored.
  if (window_label.starts_with(kPrefix)) release_image_scope(window_image_scope(window_label.substr(kPrefix.size())));
}

void grant_image_read(const std::string& scope, const fs::path& file) {
  std::error_code ec;
  // Resolves links and ".." as far as the path exists, so a file that does not exist yet can be
  // granted too. A path that cannot be resolved gets no grant.
  fs::path resolved = fs::weakly_canonical(file, ec);
  if (ec) return;
  std::lock_guard lock(g_grants.mutex);
  g_grants.files[scope].insert(resolved.string());
}

// Gives nothing when the read is allowed and the refusal text otherwise. A file passes if it was
// granted to this scope or lies inside the app's data folder, the artifact folder or the app's own
// folder.
std::optional<std::string> check_image_read(std::string_view app_id, const std::string& scope, const fs::path& file) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(file, ec);
  // A path that cannot be resolved skips the checks and ends in the refusal below.
  if (!ec) {
    {
      // The inner block lets go of the mutex before the folders are resolved, which needs the file
      // system.
      std::lock_guard lock(g_grants.mutex);
      auto it = g_grants.files.find(scope);
      if (it != g_grants.files.end() && it->second.contains(resolved.string())) return std::nullopt;
    }
    std::vector<fs::path> roots = {app_data_dir(app_id), artifacts_root()};
    if (auto dir = read_miniapp_manifest_file(app_id)) roots.push_back(*dir);
    for (const fs::path& root : roots) {
      // The root is resolved like the file, since otherwise a home folder reached through a link
      // would match nothing. On an error weakly_canonical returns an empty path, which inside
      // refuses.
      if (inside(fs::weakly_canonical(root, ec), resolved)) return std::nullopt;
    }
  }
  return fmt::format("permission_denied: 小程序只能读自己的文件夹、产物收件箱和你选过的文件，不能读 {}", file.string());
}

// Loads the manifest on each call and keeps no copy here, so the answer follows the manifest as it
// is loaded at that moment.
std::expected<Perms, std::string> load_miniapp_permissions(std::string_view app_id) {
  auto dir = read_miniapp_manifest_file(app_id);
  if (!dir) return std::unexpected(fmt::format("没装这个小程序: {}", app_id));
  LoadedMiniApp loaded = KAVIO_TRY(load_miniapp_manifest(*dir));
  return loaded.manifest.permissions;
}

// Routes one call by its verb. The ai, file and storage branches test their permission first and
// return before the host or the disk is touched; action and the image operations do their checks
// further on.
ActionResult miniapp_bridge_call(std::string_view app_id, std::string_view verb, const json& args,
                                 MiniAppHost& host, std::string_view image_scope) {
  auto perms = load_miniapp_permissions(app_id);
  // The result reads the other way round: a value is the refusal, nothing means allowed. When the
  // manifest could not be loaded, perms holds an error and each permission tested here counts as
  // missing.
  auto denied = [&](auto pick, std::string_view name) -> std::optional<std::string> {
    if (perms && pick(*perms)) return std::nullopt;
    return permission_denied_message(name);
  };
  if (verb == "ai.image_edit") {
    if (auto d = denied([](const Perms& p) { return p.ai.image_edit; }, "ai.image_edit")) return std::unexpected(*d);
    return host.image_edit(args);
  }
  if (verb == "ai.image_generate") {
    if (auto d = denied([](const Perms& p) { return p.ai.image_generate; }, "ai.image_generate")) {
      return std::unexpected(*d);
    }
    return host.image_generate(args);
  }
  if (verb == "ai.chat") {
    if (auto d = denied([](const Perms& p) { return p.ai.chat; }, "ai.chat")) return std::unexpected(*d);
    return host.chat(args);
  }
  if (verb == "file.save") {
    // The name passed for the message is that of the permission in the manifest, which differs
    // from the verb: file.save needs fs.save_dialog.
    if (auto d = denied([](const Perms& p) { return p.fs.save_dialog; }, "fs.save_dialog")) return std::unexpected(*d);
    return host.save_file(text_or(args, "name", "output"), text_or(args, "dataUrl"));
  }
  if (verb == "file.open") {
    if (auto d = denied([](const Perms& p) { return p.fs.open_dialog; }, "fs.open_dialog")) return std::unexpected(*d);
    std::vector<std::string> filters;
    json list = member_or(args, "filters", json());
    // Filters that are not an array count as none, and entries that are not strings are skipped
    // rather than failing the call.
    if (list.is_array()) {
      for (const auto& f : list) {
        if (f.is_string()) filters.push_back(f.get<std::string>());
      }
    }
    return host.open_file(filters);
  }
  if (verb == "storage.get" || verb == "storage.set") {
    if (auto d = denied([](const Perms& p) { return p.fs.app_data; }, "fs.app_data")) return std::unexpected(*d);
    return storage_call(app_id, verb, args);
  }
  if (verb == "artifact.emit") return emit_artifact(app_id, args);
  if (verb == "action") return host_action_call(app_id, args, host);
  if (verb.starts_with("image.")) {
    // Works on its own copy, so replacing the engine during a call does not affect the one already
    // running.
    MiniappImageEngine engine = g_image_engine.get();
    if (!engine.run) return std::unexpected(fmt::format("unavailable: 当前版本还没有图像操作引擎（{}）", verb));
    // A caller without a scope of its own shares the app window's scope, and with it the files
    // granted to that window.
    const std::string scope = image_scope.empty() ? window_image_scope(app_id) : std::string(image_scope);
    // 6 is the length of "image.", so "image.decode" reaches the engine as "decode", the form
    // decode_path compares with.
    const std::string op(verb.substr(6));
    if (auto path = decode_path(op, args)) {
      // Must come before the engine runs, because the engine receives the arguments unchanged and
      // would open the path itself.
      if (auto refused = check_image_read(app_id, scope, *path)) return std::unexpected(*refused);
    }
    return engine.run(scope, op, args);
  }
  return std::unexpected(fmt::format("unknown_capability: {}", verb));
}

}  // namespace kavio
