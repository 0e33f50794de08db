#pragma once
// Mini-apps: the manifest `kavio-app.json` and the action declaration beside it,
// the safe join of a package's relative paths, the input checks of declared
// actions, the apps root with its registry, package installs, uninstall and
// pinning, and the catalog entries the installed apps contribute.
//
// Layout under the apps root (KAVIO_APPS_ROOT, else ~/.kavio/apps):
//   <id>/            an installed app (plus .install.json)
//   .dev/<id>/       a developer app, listed but never written except by uninstall
//   .data/<id>/      the app's own stored data; survives reinstalls
//   .staging/        unpack area of installs
//   .trash/          folders moved aside, named <id>-<milliseconds>
//   registry.json    the installed apps and the user's choices about them
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"

namespace kavio {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---------------------------------------------------------------- manifest

inline constexpr std::string_view kMiniappProfile = "action-parity/miniapp@0.1";
// The host version apps compare their min_host_version with.
inline constexpr std::string_view kMiniappHostVersion = "0.9.90";

struct AppIdent {
  std::string id;
  std::string slug;
  std::string name;
  std::string version;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> homepage;
  std::optional<std::string> min_host_version;
};

struct WebPkg {
  std::string root = "web";
  std::string entry = "index.html";
  std::optional<std::string> actions;
};

struct ScriptPkg {
  std::string skill_dir;
  std::string runtime;
  std::optional<std::string> entry;
};

struct NativePkg {
  std::string exe;
  std::optional<std::string> action_cli;
  std::optional<std::string> sha256;
};

struct Package {
  std::string kind;  // "web", "script", "native"
  std::optional<WebPkg> web;
  std::optional<ScriptPkg> script;
  std::optional<NativePkg> native;
};

struct QuickAction {
  std::string action;
  std::string label;
  std::optional<std::string> icon;
};

struct Ui {
  std::string icon;
  std::optional<std::string> accent;
  std::string container = "embed";
  std::optional<json> window;
  bool home_dock = true;
  std::vector<QuickAction> quick_actions;
};

struct AiPerms {
  bool image_generate = false;
  bool image_edit = false;
  bool chat = false;
  bool video_generate = false;
  // 4 when an `ai` object omits it, 0 when the manifest has no `ai` at all.
  std::uint32_t max_calls_per_run = 0;
};

struct FsPerms {
  bool app_data = true;
  bool save_dialog = false;
  bool open_dialog = false;
};

struct NetPerms {
  std::vector<std::string> allow;
};

struct Perms {
  AiPerms ai;
  FsPerms fs;
  NetPerms net;
  std::vector<std::string> host_actions;
};

struct Manifest {
  std::string profile;
  AppIdent app;
  std::optional<std::string> action_parity;  // kept absent when the file omits it
  Package package;
  Ui ui;
  Perms permissions;
};

struct LoadedMiniApp {
  Manifest manifest;
  json parity;  // the action declaration, kept whole
};

// Reads and checks `kavio-app.json` and the action declaration of one app
// folder. Reads afresh on every call; writes nothing.
std::expected<LoadedMiniApp, std::string> load_miniapp_manifest(const std::filesystem::path& app_dir);
// 1-128 bytes of ASCII letters, digits, ".", "-", "_"; not starting with ".".
bool is_valid_app_id(std::string_view id);
// At most three numbers from a version text split at ".", "-" and "+" (the
// rule of min_host_version; update checks read versions their own way).
std::vector<std::uint32_t> parse_app_version_parts(std::string_view text);

struct ActionParity {
  json document;
  bool headless = false;  // some action says /execution/headless true
};
std::expected<ActionParity, std::string> check_action_parity(const std::filesystem::path& app_dir,
                                                             std::string_view declared_path,
                                                             std::string_view app_id,
                                                             std::string_view app_slug,
                                                             std::string_view app_version);

// The one join of a package's relative path under `base`: nothing when the path
// would leave the folder (.., drive letters and streams, device names, a link
// pointing outside) or when `base` does not exist.
std::optional<std::filesystem::path> check_package_path(const std::filesystem::path& base,
                                                        std::string_view relative);

// Checks a value against the JSON Schema subset mini-app actions declare; the
// error is "invalid_input: " and the first problem, naming `path`.
std::optional<std::string> check_action_input(const json& schema, const json& value,
                                              const std::string& path);

// ---------------------------------------------------------------- apps root and registry

std::filesystem::path apps_root_dir();
std::filesystem::path app_data_dir(std::string_view id);
std::filesystem::path trash_dir();
// The folder of an installed app (preferred) or developer app with that id.
std::optional<std::filesystem::path> read_miniapp_manifest_file(std::string_view id);

struct RegEntry {
  std::string id;
  bool enabled = true;
  bool pinned_home = true;
  std::int64_t installed_at = 0;
  std::string source;
};

struct Registry {
  std::uint32_t version = 0;
  std::vector<RegEntry> apps;
};

// A missing or unreadable file reads as the empty registry.
Registry load_miniapp_registry();
// Replaces registry.json in one step; an existing file that does not read as a
// registry is first kept aside as registry.json.unreadable (-2, -3, …). Failures
// are not reported.
void save_miniapp_registry(const Registry& registry);
std::string registry_text(const Registry& registry);
// Load, change, save as one step against the other writers of this process
// (installs, uninstalls, pinning, the listing's adoption); saved only when
// `change` returns true.
void update_miniapp_registry(const std::function<bool(Registry& registry)>& change);

struct QuickActionInfo {
  std::string action;
  std::string label;
  std::optional<std::string> icon;
};

struct MiniAppInfo {
  std::string id;
  std::string slug;
  std::string name;
  std::string version;
  std::optional<std::string> summary;
  std::string kind;
  std::string icon;
  std::optional<std::string> accent;
  std::string container;
  bool home_dock = true;
  bool pinned_home = true;
  bool enabled = true;
  std::vector<std::string> actions;
  std::vector<QuickActionInfo> quick_actions;
  std::vector<std::string> permissions;
  bool dev = false;
};
ordered_json miniapp_info_json(const MiniAppInfo& info);

// Installed and developer apps, sorted by name; prunes registry entries of apps
// that no longer load and adopts folders without an entry.
std::vector<MiniAppInfo> list_installed_miniapps();
std::optional<MiniAppInfo> build_miniapp_info(const std::filesystem::path& app_dir,
                                              const std::vector<RegEntry>& entries, bool dev);
std::expected<MiniAppInfo, std::string> miniapp_info_by_id(std::string_view id);
std::vector<std::string> permission_labels(const Perms& perms);
std::string permission_denied_message(std::string_view permission);

// ---------------------------------------------------------------- install and management

// Installs a `.kvapp` (gzip tar) or an unpacked folder; `source` is "file",
// "bundled" or "selftest". Blocks; call it on a worker thread.
std::expected<MiniAppInfo, std::string> install_miniapp_package(const std::filesystem::path& package,
                                                                std::string_view source);

struct TreeCounters {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
// Copies a package folder, enforcing the folder rules; files copied before a
// failure stay in `dest`.
std::expected<void, std::string> check_package_tree(const std::filesystem::path& source,
                                                    const std::filesystem::path& dest,
                                                    std::string_view kind, TreeCounters& counters);

inline constexpr std::uint64_t kPackageMaxEntries = 2000;
inline constexpr std::uint64_t kPackageMaxFileBytes = 8ULL * 1024 * 1024;
inline constexpr std::uint64_t kPackageMaxTotalBytes = 64ULL * 1024 * 1024;

// Moves the app's folder to the trash, drops its registry entry and, when
// asked, its data folder.
std::expected<void, std::string> uninstall_miniapp_folder(std::string_view id, bool purge_data);
std::expected<void, std::string> set_miniapp_pinned(std::string_view id, bool on);

// ---------------------------------------------------------------- catalog

// The catalog entries of every enabled installed app, apps in listing order,
// actions in declaration order. Never fails: unreadable apps contribute nothing.
std::vector<ActionSpec> miniapp_action_specs();
// The run function shared by every mini-app catalog entry.
ActionResult run_miniapp_action_entry(const std::string& id, json input, const ProgressSink& progress);

}  // namespace kavio
