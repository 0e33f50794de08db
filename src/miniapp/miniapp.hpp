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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "actions/actions.hpp"
#include "host/app_handle.hpp"
#include "lib/embedded_files.hpp"
#include "lib/version.hpp"
#include "platform/file_lock.hpp"

namespace kavio {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---------------------------------------------------------------- manifest

inline constexpr std::string_view kMiniappProfile = "action-parity/miniapp@0.1";
// The host version apps compare their min_host_version with.
inline constexpr std::string_view kMiniappHostVersion = kAppVersion;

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
  bool headless = false;  // some action runs headless
};

// Reads and checks `kavio-app.json` and the action declaration of one app
// folder. Reads afresh on every call; writes nothing.
std::expected<LoadedMiniApp, std::string> load_miniapp_manifest(const std::filesystem::path& app_dir);
// 1-128 bytes of ASCII letters, digits, ".", "-", "_"; not starting with ".";
// never one of the apps root's own names (is_apps_root_own_name).
bool is_valid_app_id(std::string_view id);
// At most three numbers from a version text split at ".", "-" and "+" (the
// rule of min_host_version; update checks read versions their own way).
std::vector<std::uint32_t> parse_app_version_parts(std::string_view text);

// The ranges of the numbers an app's two documents give. A package with a
// number outside its range is refused at install; an app already on disk (put
// there by an older version, or a developer's folder) has each number held to
// its range where it is used, so no arithmetic on one can overflow.
inline constexpr std::uint64_t kActionTimeoutDefaultMs = 600000;
inline constexpr std::uint64_t kActionTimeoutMinMs = 1;
inline constexpr std::uint64_t kActionTimeoutMaxMs = 24ULL * 60 * 60 * 1000;  // a day
// Every AI call spends the device key's balance: a thousand in one run is far
// past what any action needs.
inline constexpr std::uint32_t kMaxAiCallsPerRun = 1000;
// Logical pixels of ui.window's width and height (carried for the page).
inline constexpr std::uint64_t kMaxWindowSide = 16384;
// The time limit an action declares in /execution/timeout_ms, held to its
// range; the default when it gives none, or a negative or fractional one.
std::uint64_t declared_action_timeout_ms(const json& action);
// The AI calls one headless run may make, held to its range.
std::uint32_t ai_calls_per_run(const Perms& perms);
// The first number of the app's documents that lies outside its range, as the
// install's error naming the member; nothing when every number is in range.
std::optional<std::string> manifest_number_problem(const LoadedMiniApp& app);

// One entry of permissions.net.allow read as the origin it must be:
// scheme://host or scheme://host:port, the scheme https, http, wss or ws (in
// lower case), the host a DNS name, an IPv4 address or an IPv6 address in
// brackets, the port 1 to 65535 (else the scheme's own, 443 or 80), trailing
// "/" allowed and nothing else: no user or password, path, query, blank,
// control or non-ASCII character, no wildcard.
struct NetOrigin {
  std::string scheme;
  std::string host;  // in lower case; an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string text;  // the entry without its trailing "/"
};
// The origin, or why the entry is none (a Chinese phrase).
std::expected<NetOrigin, std::string> parse_net_origin(std::string_view entry);
// The entries that are origins, in order. An entry that is none opens
// nothing: a package with one is refused at install, but an app already on
// disk (an older version's install, a developer's folder) still loads.
std::vector<NetOrigin> declared_net_origins(const Perms& perms);
// The install's error naming the first entry that is no origin, or nothing.
std::optional<std::string> net_allow_problem(const Perms& perms);
// What the app's card says of one entry: the origin and the port it opens,
// or that it opens nothing and why.
std::string net_allow_label(std::string_view entry);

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
// Whether a name at the top of the apps root is one the root keeps for itself
// rather than an app's folder: every name beginning with "." and the registry
// with every name made from it (its lock, its writes' temporaries, copies set
// aside when it did not read), in any case: a disk that ignores case (the
// Mac's default) takes Registry.JSON for registry.json.
bool is_apps_root_own_name(std::string_view name);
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
// Load, change, save as one step against the other writers of this and every
// other process (installs, uninstalls, pinning, the listing's adoption), under
// registry.json.lock; saved only when `change` returns true. When the lock
// cannot be had (the apps root cannot be made) nothing changes: the error says why.
std::expected<void, std::string> update_miniapp_registry(const std::function<bool(Registry& registry)>& change);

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
  // What this kernel does not keep its headless runs from (headless_unconfined).
  std::vector<std::string> unconfined;
  // Whether this app answers for its slug, and so for the action ids under
  // it; set by the listing, not part of the page's record. A slug has one
  // owner: a built-in app's slug is the built-in's alone (installed or not),
  // any other belongs to the app registered first (a developer app after every
  // registered one); a second app with a taken slug (put there before installs
  // checked, or by hand) is listed but runs nothing.
  bool answers_actions = true;
};
ordered_json miniapp_info_json(const MiniAppInfo& info);

// Installed and developer apps, sorted by name; prunes registry entries of apps
// that no longer load and adopts folders without an entry.
std::vector<MiniAppInfo> list_installed_miniapps();
// The same apps (in the order their folders were found) with the same slug
// owners, as the folders and the registry stand now: settles nothing, takes no
// lock and writes nothing, so it serves under begin_apps_change, where the
// listing's settling would wait on the lock its own thread holds.
std::vector<MiniAppInfo> miniapps_as_they_stand();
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

// One change of the app folders at a time (installs and uninstalls), in this
// process and across processes: .staging.lock in the apps root, taken before
// the registry's lock. Creates the apps root, and settles an install that was
// killed half-way before it returns.
std::expected<StoreChange, std::string> begin_apps_change();
// registry.json.lock alone, for what must happen together with a registry
// write (an install's folder swap). Creates the apps root. Taken after
// begin_apps_change when both are needed.
std::expected<StoreChange, std::string> begin_registry_change();
// An install moves folders and writes the registry as one step: a record of
// what it is about to do (.install-intent.json) stands while it does, so one
// that was killed half-way is finished (the new folder had reached its place:
// its registry entry is written) or undone (the previous version comes back
// from the trash) by the next reader. begin_apps_change settles it under its
// lock; readers of the registry (the listing, miniapp_info_by_id) call
// settle_interrupted_install first, which costs one look at a path when
// nothing was interrupted. Never call it while holding either lock.
bool install_intent_left();
void settle_interrupted_install();
// Where the folder of `id` goes when it is moved to the trash now:
// .trash/<id>-<milliseconds>, a name nothing has yet. Call it under
// begin_apps_change.
std::filesystem::path fresh_trash_path(std::string_view id);

// Moves the app's folder to the trash, drops its registry entry and, when
// asked, its data folder.
std::expected<void, std::string> uninstall_miniapp_folder(std::string_view id, bool purge_data);
std::expected<void, std::string> set_miniapp_pinned(std::string_view id, bool on);

// ---------------------------------------------------------------- built-in apps

struct BuiltinFile {
  std::string_view path;  // relative to the app folder
  std::string_view contents;
};
struct BuiltinApp {
  std::string_view id;
  std::string_view version;
  std::vector<BuiltinFile> files;  // written in this order
  // As its carried manifest says. The slug, and every action id under it,
  // belongs to this app whether it is installed or not.
  std::string slug;
  std::string name;
};
// Every file of resources/miniapp/builtin, as "<app folder>/<path inside it>", sorted.
std::span<const EmbeddedFile> builtin_miniapp_files();
// idcard, imagefix, resize, in this order.
const std::vector<BuiltinApp>& builtin_miniapps();
// The built-in app the slug belongs to, or null.
const BuiltinApp* builtin_app_of_slug(std::string_view slug);
// A version split at "."; a piece that is not a plain number counts as 0.
std::vector<std::uint32_t> builtin_version_parts(std::string_view version);
// -1, 0 or 1; a missing position counts as 0.
int compare_builtin_versions(std::string_view a, std::string_view b);
// Installs the built-in apps that are missing or older than ours; every line
// also goes to the topic log "miniapp". Blocks; never fails as a whole.
void install_builtin_miniapps(const std::function<void(const std::string&)>& sink);
void stderr_line_sink(const std::string& line);

// ---------------------------------------------------------------- catalog

// The catalog entries of every enabled installed app, apps in listing order,
// actions in declaration order. Never fails: unreadable apps contribute nothing.
std::vector<ActionSpec> miniapp_action_specs();
// Changes whenever what miniapp_action_specs reads may have changed (see
// catalog.cpp); nothing when that cannot be told.
std::optional<std::string> miniapp_catalog_stamp();
// The run function shared by every mini-app catalog entry.
ActionResult run_miniapp_action_entry(const std::string& id, json input, const ProgressSink& progress);

// ---------------------------------------------------------------- artifact inbox

// One item of the inbox shared by every app ($KAVIO_ARTIFACTS_ROOT/artifacts,
// else ~/.kavio/artifacts).
struct Artifact {
  std::string id;
  std::string kind;
  std::string source;
  std::optional<std::string> action;
  std::string file;  // name inside the artifacts root
  std::optional<std::uint32_t> w;
  std::optional<std::uint32_t> h;
  std::uint64_t bytes = 0;
  std::optional<std::string> message;
  std::int64_t ts = 0;
  bool seen = false;
};

struct ArtifactIndex {
  std::uint32_t version = 0;
  std::vector<Artifact> items;  // newest first
};

inline constexpr std::size_t kMaxArtifacts = 60;
inline constexpr std::uint64_t kMaxArtifactBytes = 64ULL * 1024 * 1024;

std::filesystem::path artifacts_root();
// A missing or damaged index reads as empty.
ArtifactIndex load_artifact_index();
// Failures are not reported.
void save_artifact_index(const ArtifactIndex& index);
ordered_json artifact_json(const Artifact& item);
bool artifact_file_exists(std::string_view file);
// The items whose file still exists; the index is rewritten without the others.
std::vector<Artifact> list_artifact_records();
std::optional<std::filesystem::path> find_artifact(std::string_view id);
// The listed item of that id.
std::optional<Artifact> find_artifact_record(std::string_view id);

struct AddedArtifact {
  std::string id;
  std::optional<std::uint32_t> w;
  std::optional<std::uint32_t> h;
};
std::expected<AddedArtifact, std::string> add_artifact(std::string_view bytes, std::string_view kind,
                                                       std::string_view source,
                                                       const std::optional<std::string>& action,
                                                       const std::optional<std::string>& message);
// Every item whose id is listed, or every item when `ids` is empty.
void mark_artifacts_seen(const std::vector<std::string>& ids);

// ---------------------------------------------------------------- host contexts and bridge

// What a mini-app call may do depends on where it started: in a window of the
// app (a person is there to answer dialogs) or in a headless run.
class MiniAppHost {
 public:
  virtual ~MiniAppHost() = default;
  virtual ActionResult image_edit(const json& args) = 0;
  virtual ActionResult image_generate(const json& args) = 0;
  virtual ActionResult chat(const json& args) = 0;
  virtual ActionResult save_file(const std::string& name, const std::string& data_url) = 0;
  virtual ActionResult open_file(const std::vector<std::string>& extensions) = 0;
  // A host action the app listed. Writes and destructive actions never run on
  // the app's own say-so: the host asks the user, or refuses when it cannot.
  virtual ActionResult run_host_action(const std::string& id, const json& input) = 0;
};

// Calls that started in the app's window `miniapp-<id>`.
class WebviewHost final : public MiniAppHost {
 public:
  WebviewHost(AppHandle app, std::string window_label);
  ActionResult image_edit(const json& args) override;
  ActionResult image_generate(const json& args) override;
  ActionResult chat(const json& args) override;
  ActionResult save_file(const std::string& name, const std::string& data_url) override;
  ActionResult open_file(const std::vector<std::string>& extensions) override;
  ActionResult run_host_action(const std::string& id, const json& input) override;

 private:
  AppHandle app_;
  std::string label_;
};

// Runs from the catalog, the command line and MCP: nobody can answer.
class HeadlessHost final : public MiniAppHost {
 public:
  ActionResult image_edit(const json& args) override;
  ActionResult image_generate(const json& args) override;
  ActionResult chat(const json& args) override;
  ActionResult save_file(const std::string& name, const std::string& data_url) override;
  ActionResult open_file(const std::vector<std::string>& extensions) override;
  ActionResult run_host_action(const std::string& id, const json& input) override;
};

// The window label of an app's pages.
std::string miniapp_window_label(std::string_view app_id);
// The origin every app's page has.
inline constexpr std::string_view kMiniappOrigin = "kavio://localhost";
// The address of the app's pages, "kavio://localhost/app/<id>/": its window
// opens there and never leaves it.
std::string miniapp_page_address(std::string_view app_id);

std::expected<Perms, std::string> load_miniapp_permissions(std::string_view app_id);
// The one dispatcher of capability calls, for pages and headless runs alike.
// `image_scope` names the table of image handles the call works on: one per
// app window ("window:<id>"), one per headless run ("run:<n>").
ActionResult miniapp_bridge_call(std::string_view app_id, std::string_view verb, const json& args,
                                 MiniAppHost& host, std::string_view image_scope = {});
// The image-operation engine behind the "image.<op>" verbs. `release` drops
// every handle of one scope; a headless run releases its own when it ends, so
// one run never takes the pictures of another run or of a window.
struct MiniappImageEngine {
  std::function<ActionResult(const std::string& scope, const std::string& op, const json& args)> run;
  std::function<void(const std::string& scope)> release;
};
void set_miniapp_image_engine(MiniappImageEngine engine);
std::string window_image_scope(std::string_view app_id);
// Drops the scope's pictures and the files it was allowed to read.
void release_image_scope(const std::string& scope);
// image.decode reads a path only inside the app's own folders and the
// artifact inbox, or a file granted to the scope (one the user named).
void grant_image_read(const std::string& scope, const std::filesystem::path& file);
std::optional<std::string> check_image_read(std::string_view app_id, const std::string& scope,
                                            const std::filesystem::path& file);

// ---------------------------------------------------------------- headless runs

// The installed app that answers for the slug the action id ("app.<slug>.…")
// carries (MiniAppInfo::answers_actions), enabled or not.
std::optional<std::string> find_action_app(std::string_view action_id);
// Runs the app's action module under node with the line protocol; blocks until
// the child has ended or the action's time limit ended it.
// Where an input came from: paths in an input the caller gave (command line,
// MCP, catalog) are files the user named, which the run may read.
enum class InputFrom { App, Caller };
ActionResult run_miniapp_headless(const std::string& action_id, const json& input, MiniAppHost& host,
                                  InputFrom from = InputFrom::App);
ActionResult run_miniapp_action_headless(const std::string& action_id, const json& input);
// The largest output.json a run's result is read from; a larger one is
// refused unread.
inline constexpr std::uint64_t kActionResultMaxBytes = 64ULL << 20;
// What the kernel here does not keep the app's headless runs from, as codes
// for the page ("signals", "tracing", "local_services", "network"): empty
// where it keeps them to their own run, and for an app with no headless
// action.
std::vector<std::string> headless_unconfined(const LoadedMiniApp& app);

// ---------------------------------------------------------------- kavio:// pages

struct MiniAppResponse {
  std::string body;
  std::string content_type;
  std::uint16_t status = 200;
  bool no_store = true;
};

MiniAppResponse serve_miniapp_static(std::string_view app_id, std::string_view file_path);
MiniAppResponse miniapp_error_page(std::uint16_t status, std::string_view message);
std::string miniapp_csp(const std::vector<std::string>& net_allow);
// The policy of every kavio:// answer that no app's policy covers: a frame
// that shows one runs no script, loads nothing and goes nowhere.
inline constexpr std::string_view kMiniappLockedPolicy = "default-src 'none'; base-uri 'none'; form-action 'none'; sandbox";
std::string inject_bridge_script(std::string_view html, std::string_view app_id);
std::string mime_for_extension(std::string_view name);
// One kavio:// request: routes it and builds the answer (also writes the
// request's log line to standard error).
SchemeResponse serve_miniapp_request(const AppHandle& app, const SchemeRequest& request);
std::string_view miniapp_bridge_script();

// ---------------------------------------------------------------- windows

// Opens the app's window, or brings the open one forward.
std::expected<void, std::string> open_miniapp_window(const AppHandle& app, std::string_view id);

}  // namespace kavio
