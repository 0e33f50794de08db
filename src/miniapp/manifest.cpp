// Reading and checking `kavio-app.json` and the action declaration beside it.
// Both are read afresh on every call: a change on disk shows at the next load.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

#include "lib/json.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs_probe.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

using Fail = std::unexpected<std::string>;

// Typed reading of one object of the manifest. `where` is the object's dotted
// path ("app.", "package.web."), so every message names the member exactly.
class Members {
 public:
  // Keeps a reference to the object, not a copy, so the JSON document must outlive this reader.
  // The second argument ends in its own dot, because path() joins it and the member name with
  // nothing between.
  Members(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // Returns nullptr only when the member is missing. An explicit null comes back as a pointer to a
  // null value, and each reader below decides for itself whether that counts as absent.
  const json* find(std::string_view name) const {
    auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }

  // Required text: a missing member and one of the wrong type give different messages, and null
  // counts as the wrong type. An empty string passes.
  std::expected<std::string, std::string> text(std::string_view name) const {
    const json* v = find(name);
    if (!v) return Fail(missing(name));
    if (!v->is_string()) return Fail(wrong(name, "字符串"));
    return v->get<std::string>();
  }

  // Optional text: absent or null is nothing.
  std::expected<std::optional<std::string>, std::string> opt_text(std::string_view name) const {
    const json* v = find(name);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return Fail(wrong(name, "字符串"));
    return std::optional<std::string>(v->get<std::string>());
  }

  // The fallback stands in for an absent or null member. An empty string in the manifest is kept
  // as it is and does not bring the fallback back.
  std::expected<std::string, std::string> text_or(std::string_view name, std::string fallback) const {
    auto v = opt_text(name);
    if (!v) return Fail(v.error());
    return v->value_or(std::move(fallback));
  }

  // Stricter than opt_text(): the fallback applies only when the member is absent, so an explicit
  // null is refused as a wrong type.
  std::expected<bool, std::string> flag(std::string_view name, bool fallback) const {
    const json* v = find(name);
    if (!v) return fallback;
    if (!v->is_boolean()) return Fail(wrong(name, "true/false"));
    return v->get<bool>();
  }

  // An absent list reads as an empty one, but null or a single non-string item fails the whole
  // list; no partial result is returned.
  std::expected<std::vector<std::string>, std::string> texts(std::string_view name) const {
    std::vector<std::string> out;
    const json* v = find(name);
    if (!v) return out;
    if (!v->is_array()) return Fail(wrong(name, "字符串数组"));
    for (const auto& item : *v) {
      if (!item.is_string()) return Fail(wrong(name, "字符串数组"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  // A nested record: nothing when absent (or null, where `null_is_absent`).
  std::expected<const json*, std::string> record(std::string_view name, bool required,
                                                 bool null_is_absent = true) const {
    const json* v = find(name);
    // Treating null as absent here lets an optional record be switched off with null. With
    // null_is_absent false, null goes on to the object check and is reported as a wrong type
    // instead of a missing field.
    if (v && v->is_null() && null_is_absent) v = nullptr;
    if (!v) {
      if (required) return Fail(missing(name));
      return nullptr;
    }
    if (!v->is_object()) return Fail(wrong(name, "对象"));
    return v;
  }

  std::string path(std::string_view name) const { return where_ + std::string(name); }
  std::string missing(std::string_view name) const { return "缺少必填字段 " + path(name); }
  std::string wrong(std::string_view name, std::string_view type) const {
    return fmt::format("字段 {} 类型不对，应为{}", path(name), type);
  }

 private:
  const json& object_;
  std::string where_;
};

// Checks presence and type only. The form of the id and slug, and whether the version agrees with
// the action declaration, are judged later in load_miniapp_manifest().
std::expected<AppIdent, std::string> read_app(const json& object) {
  Members m(object, "app.");
  AppIdent app;
  app.id = KAVIO_TRY(m.text("id"));
  app.slug = KAVIO_TRY(m.text("slug"));
  app.name = KAVIO_TRY(m.text("name"));
  app.version = KAVIO_TRY(m.text("version"));
  app.summary = KAVIO_TRY(m.opt_text("summary"));
  app.description = KAVIO_TRY(m.opt_text("description"));
  app.author = KAVIO_TRY(m.opt_text("author"));
  app.homepage = KAVIO_TRY(m.opt_text("homepage"));
  app.min_host_version = KAVIO_TRY(m.opt_text("min_host_version"));
  return app;
}

// Reads whichever of the three blocks are present, whatever kind says. Matching kind to its block
// is left to check_package(), so a manifest with kind "web" and no web block still gets through
// here.
std::expected<Package, std::string> read_package(const json& object) {
  Members m(object, "package.");
  Package pkg;
  pkg.kind = KAVIO_TRY(m.text("kind"));
  if (const json* web = KAVIO_TRY(m.record("web", false))) {
    Members w(*web, "package.web.");
    WebPkg rec;
    rec.root = KAVIO_TRY(w.text_or("root", "web"));
    rec.entry = KAVIO_TRY(w.text_or("entry", "index.html"));
    rec.actions = KAVIO_TRY(w.opt_text("actions"));
    pkg.web = std::move(rec);
  }
  if (const json* script = KAVIO_TRY(m.record("script", false))) {
    Members s(*script, "package.script.");
    ScriptPkg rec;
    rec.skill_dir = KAVIO_TRY(s.text_or("skill_dir", ""));
    rec.runtime = KAVIO_TRY(s.text_or("runtime", ""));
    rec.entry = KAVIO_TRY(s.opt_text("entry"));
    pkg.script = std::move(rec);
  }
  if (const json* native = KAVIO_TRY(m.record("native", false))) {
    Members n(*native, "package.native.");
    NativePkg rec;
    rec.exe = KAVIO_TRY(n.text_or("exe", ""));
    rec.action_cli = KAVIO_TRY(n.opt_text("action_cli"));
    rec.sha256 = KAVIO_TRY(n.opt_text("sha256"));
    pkg.native = std::move(rec);
  }
  return pkg;
}

// Turns the ui object into a Ui, filling in defaults for the container and the home dock. Whether
// the icon file exists and the quick actions are declared is checked by load_miniapp_manifest(),
// which has the folder and the declaration at hand.
std::expected<Ui, std::string> read_ui(const json& object) {
  Members m(object, "ui.");
  Ui ui;
  ui.icon = KAVIO_TRY(m.text("icon"));
  ui.accent = KAVIO_TRY(m.opt_text("accent"));
  ui.container = KAVIO_TRY(m.text_or("container", "embed"));
  // The window value is copied as raw JSON of any type except null. Its width and height are
  // looked at later, in manifest_number_problem().
  if (const json* window = m.find("window"); window && !window->is_null()) ui.window = *window;
  ui.home_dock = KAVIO_TRY(m.flag("home_dock", true));
  if (const json* quick = m.find("quick_actions")) {
    if (!quick->is_array()) return Fail(m.wrong("quick_actions", "数组"));
    for (std::size_t i = 0; i < quick->size(); ++i) {
      const json& item = (*quick)[i];
      // The index becomes part of the path, so a missing label in the second item is reported as
      // ui.quick_actions[1].label.
      const std::string where = fmt::format("ui.quick_actions[{}]", i);
      if (!item.is_object()) return Fail(fmt::format("字段 {} 类型不对，应为对象", where));
      Members q(item, where + ".");
      QuickAction action;
      action.action = KAVIO_TRY(q.text("action"));
      action.label = KAVIO_TRY(q.text("label"));
      action.icon = KAVIO_TRY(q.opt_text("icon"));
      ui.quick_actions.push_back(std::move(action));
    }
  }
  return ui;
}

// A null pointer means the manifest has no permissions member, and the result is then a
// default-constructed Perms. The nested records are read with null_is_absent off, so "ai": null is
// an error and not a way to leave the block out.
std::expected<Perms, std::string> read_permissions(const json* object) {
  Perms perms;
  if (!object) return perms;
  Members m(*object, "permissions.");
  if (const json* ai = KAVIO_TRY(m.record("ai", false, false))) {
    Members a(*ai, "permissions.ai.");
    perms.ai.image_generate = KAVIO_TRY(a.flag("image_generate", false));
    perms.ai.image_edit = KAVIO_TRY(a.flag("image_edit", false));
    perms.ai.chat = KAVIO_TRY(a.flag("chat", false));
    perms.ai.video_generate = KAVIO_TRY(a.flag("video_generate", false));
    // This default belongs to an ai block that is present but names no limit. Without an ai block
    // the value from Perms itself stays.
    perms.ai.max_calls_per_run = 4;
    if (const json* calls = a.find("max_calls_per_run")) {
      // The type test has to come first: a string or a fraction leaves fits false, and the short
      // circuit below then skips get(), which throws on a non-number. Signed values are accepted
      // too if they are not negative.
      const bool fits = calls->is_number_unsigned() ||
                        (calls->is_number_integer() && calls->get<std::int64_t>() >= 0);
      // Compared as 64 bits before narrowing. 4294967296 would otherwise turn into 0 when read as
      // a 32-bit number.
      if (!fits || calls->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return Fail(a.wrong("max_calls_per_run", "0 到 4294967295 的整数"));
      }
      perms.ai.max_calls_per_run = calls->get<std::uint32_t>();
    }
  }
  if (const json* fs_perms = KAVIO_TRY(m.record("fs", false, false))) {
    Members f(*fs_perms, "permissions.fs.");
    // Of the three file permissions this one is granted by default once an fs block exists; the
    // two dialogs must be asked for.
    perms.fs.app_data = KAVIO_TRY(f.flag("app_data", true));
    perms.fs.save_dialog = KAVIO_TRY(f.flag("save_dialog", false));
    perms.fs.open_dialog = KAVIO_TRY(f.flag("open_dialog", false));
  }
  if (const json* net = KAVIO_TRY(m.record("net", false, false))) {
    perms.net.allow = KAVIO_TRY(Members(*net, "permissions.net.").texts("allow"));
  }
  perms.host_actions = KAVIO_TRY(m.texts("host_actions"));
  return perms;
}

// Converts the text into a Manifest and stops at the first member that fails. The record pointers
// point into root, so root has to stay alive until the read functions have copied out what they
// need.
std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  json root = KAVIO_TRY(parse_json_strict(text));
  if (!root.is_object()) return Fail(std::string("顶层应为对象"));
  Members m(root, "");
  Manifest manifest;
  manifest.profile = KAVIO_TRY(m.text("profile"));
  // Required, and null is not taken as absent, so a successful result is never a null pointer and
  // can be dereferenced on the next line.
  const json* app = KAVIO_TRY(m.record("app", true, false));
  manifest.app = KAVIO_TRY(read_app(*app));
  manifest.action_parity = KAVIO_TRY(m.opt_text("action_parity"));
  const json* package = KAVIO_TRY(m.record("package", true, false));
  manifest.package = KAVIO_TRY(read_package(*package));
  const json* ui = KAVIO_TRY(m.record("ui", true, false));
  manifest.ui = KAVIO_TRY(read_ui(*ui));
  const json* permissions = KAVIO_TRY(m.record("permissions", false, false));
  manifest.permissions = KAVIO_TRY(read_permissions(permissions));
  return manifest;
}

// The slug becomes one segment of every action id (app.<slug>.), so a dot must stay out of it. It
// starts with a letter; "a1" and "my-app" pass, while "a", "1a" and "my_app" do not.
bool is_valid_slug(std::string_view slug) {
  if (slug.size() < 2 || slug.size() > 24) return false;
  if (slug[0] < 'a' || slug[0] > 'z') return false;
  for (char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// An unsigned 32-bit decimal, an optional leading "+" allowed.
std::optional<std::uint32_t> read_u32(std::string_view piece) {
  // Removes one sign at most. from_chars accepts no plus sign itself, so "+7" gives 7 and "++7"
  // gives nothing.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Both tests are needed: the error code catches overflow such as 4294967296 and text without
  // digits, the end pointer catches trailing characters as in "7x".
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The member at a JSON pointer, or nothing.
const json* json_at(const json& document, const char* pointer) {
  // at() throws when a step of the pointer is missing or runs into a value that has no members.
  // Both simply mean "not there" to the callers.
  try {
    return &document.at(json::json_pointer(pointer));
  } catch (const json::exception&) {
    return nullptr;
  }
}

// Folds a missing member and one that is not a string into an empty string, so callers that must
// tell these apart need json_at().
std::string text_at(const json& document, const char* pointer) {
  const json* v = json_at(document, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Checks that the files named by the block matching kind are present in the app's folder. Other
// blocks are ignored even if they were filled in, and headless affects the web kind alone.
std::expected<void, std::string> check_package(const fs::path& app_dir, const Package& pkg, bool headless) {
  if (pkg.kind == "web") {
    if (!pkg.web) return Fail(std::string("package.kind=web 但缺 package.web"));
    const WebPkg& web = *pkg.web;
    auto root = check_package_path(app_dir, web.root);
    if (!root) return Fail(std::string("package.web.root 路径非法"));
    // The entry is resolved against the already resolved root, not the app folder: root "web" with
    // entry "index.html" means web/index.html.
    auto entry = check_package_path(*root, web.entry);
    // The path result is tested before it is dereferenced; a refused path and a missing file share
    // one message.
    if (!entry || !exists_quietly(*entry)) return Fail(fmt::format("入口文件不存在: {}/{}", web.root, web.entry));
    if (headless) {
      if (!web.actions) {
        return Fail(std::string(
            "有动作声明 headless=true，但 package.web.actions 没填 —— 无头调用时没有实现可跑"));
      }
      auto module = check_package_path(*root, *web.actions);
      if (!module || !exists_quietly(*module)) {
        return Fail(fmt::format("动作模块不存在: {}/{}", web.root, *web.actions));
      }
    }
    return {};
  }
  if (pkg.kind == "script") {
    if (!pkg.script) return Fail(std::string("package.kind=script 但缺 package.script"));
    auto dir = check_package_path(app_dir, pkg.script->skill_dir);
    if (!dir || !exists_quietly(*dir)) return Fail(fmt::format("skill 目录不存在: {}", pkg.script->skill_dir));
    return {};
  }
  if (pkg.kind == "native") {
    if (!pkg.native) return Fail(std::string("package.kind=native 但缺 package.native"));
    auto exe = check_package_path(app_dir, pkg.native->exe);
    if (!exe || !exists_quietly(*exe)) return Fail(fmt::format("可执行文件不存在: {}", pkg.native->exe));
    return {};
  }
  return Fail(fmt::format("不认识的 package.kind: {}", pkg.kind));
}

}  // namespace

namespace {

// Keeps an id usable as a single folder name: no separators can occur, and refusing a leading dot
// rules out "." and ".." as well as hidden names. Both letter cases are allowed, so two ids may
// differ in case alone.
bool has_app_id_form(std::string_view id) {
  if (id.empty() || id.size() > 128 || id[0] == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// An app's folder is <apps root>/<id>: an id that names one of the root's own
// files would put the app in the registry's (or its lock's) place.
bool is_valid_app_id(std::string_view id) { return has_app_id_form(id) && !is_apps_root_own_name(id); }

// Returns one to three numbers and never fails. "1.2.3-beta" gives 1, 2, 3; "1.2" gives 1, 2; an
// empty text gives a single 0. Callers have to treat missing parts as 0.
std::vector<std::uint32_t> parse_app_version_parts(std::string_view text) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (parts.size() < 3) {
    const std::size_t end = text.find_first_of(".-+", start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A piece that is not a number counts as 0 and still takes up a place, so "1-rc.2" gives 1, 0,
    // 2.
    parts.push_back(read_u32(piece).value_or(0));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Always yields a usable timeout: a missing, negative or fractional value becomes the default, and
// a whole number is pulled into the allowed range. manifest_number_problem() is the place that
// reports such a value instead of adjusting it.
std::uint64_t declared_action_timeout_ms(const json& action) {
  const json* timeout = action.is_object() ? json_at(action, "/execution/timeout_ms") : nullptr;
  if (!timeout || !timeout->is_number_unsigned()) return kActionTimeoutDefaultMs;
  return std::clamp(timeout->get<std::uint64_t>(), kActionTimeoutMinMs, kActionTimeoutMaxMs);
}

// The cap is applied here because loading accepts a larger number: read_permissions() refuses only
// what does not fit 32 bits.
std::uint32_t ai_calls_per_run(const Perms& perms) { return std::min(perms.ai.max_calls_per_run, kMaxAiCallsPerRun); }

// Returns a message for the first number out of range, or nothing. load_miniapp_manifest() does
// not call it, so an app with such a number still loads; the calls limit and timeouts are then
// bounded by ai_calls_per_run() and declared_action_timeout_ms().
std::optional<std::string> manifest_number_problem(const LoadedMiniApp& app) {
  // A whole number within [low, high], as the JSON gives it (1e3 and 5.0 are
  // not whole numbers to the readers of these members).
  auto in_range = [](const json& value, std::uint64_t low, std::uint64_t high) {
    return value.is_number_unsigned() && value.get<std::uint64_t>() >= low && value.get<std::uint64_t>() <= high;
  };
  // Only the upper bound needs a test, since the type is unsigned and 0 is a permitted value.
  const std::uint32_t calls = app.manifest.permissions.ai.max_calls_per_run;
  if (calls > kMaxAiCallsPerRun) {
    return fmt::format("permissions.ai.max_calls_per_run 超出范围：{}（应为 0 到 {} 的整数）", calls, kMaxAiCallsPerRun);
  }
  if (const auto& window = app.manifest.ui.window; window && window->is_object()) {
    for (const char* side : {"width", "height"}) {
      auto it = window->find(side);
      // A side that is absent or null is left alone; one given as 0, a string or a fraction is
      // reported.
      if (it == window->end() || it->is_null() || in_range(*it, 1, kMaxWindowSide)) continue;
      return fmt::format("ui.window.{} 超出范围：{}（应为 1 到 {} 的整数）", side, json_compact(*it), kMaxWindowSide);
    }
  }
  auto actions = app.parity.find("actions");
  if (actions == app.parity.end() || !actions->is_array()) return std::nullopt;
  for (const auto& action : *actions) {
    const json* timeout = action.is_object() ? json_at(action, "/execution/timeout_ms") : nullptr;
    if (!timeout || timeout->is_null() || in_range(*timeout, kActionTimeoutMinMs, kActionTimeoutMaxMs)) continue;
    return fmt::format("动作 {} 的 execution.timeout_ms 超出范围：{}（应为 {} 到 {} 的整数毫秒，最长一天）",
                       text_at(action, "/id"), json_compact(*timeout), kActionTimeoutMinMs, kActionTimeoutMaxMs);
  }
  return std::nullopt;
}

// Reads the action declaration and makes sure it belongs to this manifest: supported spec version,
// same id, same version, at least one action, and each action id inside the app's namespace. On
// success it hands back the document and whether any action runs headless.
std::expected<ActionParity, std::string> check_action_parity(const fs::path& app_dir,
                                                             std::string_view declared_path,
                                                             std::string_view app_id,
                                                             std::string_view app_slug,
                                                             std::string_view app_version) {
  std::string_view relative = declared_path;
  while (relative.starts_with("./")) relative.remove_prefix(2);
  auto file = check_package_path(app_dir, relative);
  if (!file) return Fail(std::string("action_parity 路径非法"));
  auto text = read_file(*file);
  if (!text) return Fail(fmt::format("读不到 {}: {}", declared_path, text.error()));
  auto document = parse_json(*text);
  if (!document) return Fail(fmt::format("{} 解析失败: {}", declared_path, document.error()));

  // A document that is not an object gets an empty version and is turned away by the next check,
  // so the lookups further down deal with an object. The version comes before identity so that an
  // unsupported format is reported as such.
  const std::string spec_version = document->is_object() ? text_at(*document, "/spec_version") : std::string();
  {
    const auto dot = spec_version.find('.');
    const auto major = read_u32(std::string_view(spec_version).substr(0, dot));
    // The dot is required as well as a major of 0: "0.3" passes, while "1.0", "0" and an empty
    // text are refused.
    if (dot == std::string::npos || !major || *major != 0) {
      return Fail(fmt::format("这个小程序用的是 ActionParity {}，当前 Kavio 只吃 0.x —— 升级 Kavio 试试",
                              spec_version));
    }
  }
  const std::string doc_id = text_at(*document, "/application/id");
  if (doc_id != app_id) {
    return Fail(fmt::format("身份不一致: kavio-app.json={} action-parity.json={}", app_id, doc_id));
  }
  const std::string doc_version = text_at(*document, "/application/version");
  // Compared as text, not as version numbers, so "1.0" and "1.0.0" count as different.
  if (doc_version != app_version) {
    return Fail(fmt::format("版本不一致: kavio-app.json={} action-parity.json={}", app_version, doc_version));
  }
  const json* actions = nullptr;
  if (auto it = document->find("actions"); it != document->end() && it->is_array() && !it->empty()) {
    actions = &*it;
  }
  if (!actions) return Fail(std::string("action-parity.json 里一个动作都没有"));

  ActionParity out;
  const std::string prefix = fmt::format("app.{}.", app_slug);
  for (const auto& action : *actions) {
    // An action that is not an object or has no text id gets an empty id, which fails the prefix
    // test and ends in the namespace error below.
    const std::string id = action.is_object() ? text_at(action, "/id") : std::string();
    bool ok = id.starts_with(prefix);
    std::size_t names = 0;
    if (ok) {
      std::string_view rest = std::string_view(id).substr(prefix.size());
      std::size_t start = 0;
      // Walks the dot-separated names after the prefix. The last name sets start to one past the
      // size, which ends the loop. With slug "notes", app.notes.list.open leaves "list" and
      // "open", so names becomes 2.
      while (ok && start <= rest.size()) {
        std::size_t end = rest.find('.', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view piece = rest.substr(start, end - start);
        start = end + 1;
        // Empty pieces are passed over without being counted, so they cannot help an id reach the
        // two names it needs.
        if (piece.empty()) continue;
        ++names;
        ok = piece[0] >= 'a' && piece[0] <= 'z';
        for (char c : piece) {
          if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) ok = false;
        }
      }
    }
    // At least two names must follow the slug: app.notes.open lies under the right prefix but has
    // one name and is refused.
    if (!ok || names < 2) {
      return Fail(fmt::format("动作 \"{}\" 不在命名空间 app.{}. 内", id, app_slug));
    }
    if (action.is_object()) {
      auto execution = action.find("execution");
      if (execution != action.end() && execution->is_object()) {
        auto headless = execution->find("headless");
        // One headless action is enough to set the flag for the whole app. The member must be a
        // real boolean; the string "true" does not count.
        if (headless != execution->end() && headless->is_boolean() && headless->get<bool>()) out.headless = true;
      }
    }
  }
  // Moved last, because the loop above reads through a pointer into this document.
  out.document = std::move(*document);
  return out;
}

// Loads an app's manifest and checks it against the files in its folder, returning the first
// problem as text. The steps build on each other: the id and slug are checked before the
// declaration is compared with them, and the declaration is read before the package check needs
// its headless flag.
std::expected<LoadedMiniApp, std::string> load_miniapp_manifest(const fs::path& app_dir) {
  auto text = read_file(app_dir / "kavio-app.json");
  if (!text) return Fail(fmt::format("读不到 kavio-app.json: {}", text.error()));
  if (!is_valid_utf8(*text)) return Fail(std::string("读不到 kavio-app.json: 不是 UTF-8 文本"));
  auto parsed = read_manifest(*text);
  if (!parsed) return Fail(fmt::format("kavio-app.json 解析失败: {}", parsed.error()));
  Manifest& manifest = *parsed;

  if (manifest.profile != kMiniappProfile) {
    return Fail(fmt::format("profile 应为 {}，实际 {}", kMiniappProfile, manifest.profile));
  }
  // These two tests together equal is_valid_app_id(). They are kept apart here so that a reserved
  // name gets its own explanation.
  if (!has_app_id_form(manifest.app.id)) return Fail(fmt::format("非法 app.id: {}", manifest.app.id));
  if (is_apps_root_own_name(manifest.app.id)) {
    return Fail(fmt::format("非法 app.id: {}（这是小程序目录留给自己文件的名字，不能用作 app.id）", manifest.app.id));
  }
  if (!is_valid_slug(manifest.app.slug)) {
    return Fail(fmt::format("非法 app.slug: {}（只允许小写字母/数字/连字符，2-24 字符，禁下划线）",
                            manifest.app.slug));
  }
  ActionParity parity = KAVIO_TRY(check_action_parity(app_dir, manifest.action_parity.value_or("./action-parity.json"),
                                                      manifest.app.id, manifest.app.slug, manifest.app.version));
  KAVIO_TRY(check_package(app_dir, manifest.package, parity.headless));

  const std::string& icon = manifest.ui.icon;
  // An icon with the "lucide:" prefix is a name, not a path, so no file is looked for.
  if (!icon.starts_with("lucide:")) {
    auto file = check_package_path(app_dir, icon);
    if (!file || !exists_quietly(*file)) return Fail(fmt::format("图标文件不存在: {}", icon));
  }
  // Each quick action must match a declared action id exactly. The actions member is known to be a
  // non-empty array by now; check_action_parity() has refused anything else.
  for (const auto& quick : manifest.ui.quick_actions) {
    bool declared = false;
    for (const auto& action : parity.document["actions"]) {
      auto id = action.is_object() ? action.find("id") : action.end();
      if (id != action.end() && id->is_string() && id->get_ref<const std::string&>() == quick.action) declared = true;
    }
    if (!declared) return Fail(fmt::format("ui.quick_actions 引用了不存在的动作 {}", quick.action));
  }
  for (const auto& host_action : manifest.permissions.host_actions) {
    // The "app." prefix is what check_action_parity() demands of mini-app actions, so a name
    // starting with it cannot be a host action.
    if (host_action.starts_with("app.")) {
      return Fail(fmt::format("permissions.host_actions 里的 {} 是小程序动作，这里只填宿主动作", host_action));
    }
  }
  if (manifest.app.min_host_version) {
    auto wanted = parse_app_version_parts(*manifest.app.min_host_version);
    auto ours = parse_app_version_parts(kMiniappHostVersion);
    for (std::size_t i = 0; i < 3; ++i) {
      // Padding with 0 makes "1.2" and "1.2.0" equal. Text after the third number is not compared,
      // so a wanted "1.2.0-beta" equals a host at 1.2.0.
      const std::uint32_t w = i < wanted.size() ? wanted[i] : 0;
      const std::uint32_t o = i < ours.size() ? ours[i] : 0;
      if (w == o) continue;
      if (o < w) {
        return Fail(fmt::format("这个小程序需要 Kavio {} 或更新，当前是 {}", *manifest.app.min_host_version,
                                kMiniappHostVersion));
      }
      // The first differing part decides. With 1.9 wanted and a host at 2.0, going on to the next
      // part would compare 0 with 9 and refuse a newer host.
      break;
    }
  }
  return LoadedMiniApp{std::move(manifest), std::move(parity.document), parity.headless};
}

}  // namespace kavio
