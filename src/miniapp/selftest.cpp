// The mini-app switches of the command line: the end-to-end self-test in a
// throw-away root, the foreground install of the built-in apps, and the
// listing of what is installed and what reaches the catalog.
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "miniapp/commands.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/environment.hpp"

namespace kavio {
namespace fs = std::filesystem;

// Defined outside this source file; write_fixture writes its text out as the fixture's
// web/actions.mjs.
std::string_view miniapp_selftest_actions_mjs();  // embedded resources/miniapp/selftest/actions.mjs

namespace {

// The manifest, the parity document, every lookup below and the final uninstall all use this one
// id. The inbox check also expects it as the source of an artifact record.
constexpr std::string_view kFixtureId = "org.kavio.selftest";
// The same text is written out again in both binding targets of fixture_parity, so a rename has to
// change those strings too.
constexpr std::string_view kFixtureAction = "app.selftest.echo.run";

// Prints one line per check and counts the failures, and that count decides the exit code of the
// self-test. A failed check does not stop the run. Each line is flushed at once, so the results so
// far stay visible if a later step hangs or crashes.
struct Checker {
  int failures = 0;
  void check(bool pass, std::string_view label, const std::string& detail = {}) {
    std::string line = fmt::format("{} {}", pass ? "PASS" : "FAIL", label);
    if (!detail.empty()) line += fmt::format("  ({})", detail);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!pass) ++failures;
  }
};

json fixture_manifest() {
  return json{{"profile", "action-parity/miniapp@0.1"},
              {"app",
               {{"id", kFixtureId},
                {"slug", "selftest"},
                {"name", "自检"},
                {"version", "0.1.0"},
                {"min_host_version", kAppVersion}}},
              {"action_parity", "./action-parity.json"},
              {"package", {{"kind", "web"}, {"web", {{"root", "web"}, {"entry", "index.html"}, {"actions", "actions.mjs"}}}}},
              {"ui", {{"icon", "lucide:check"}, {"home_dock", false}}},
              {"permissions", json::object()}};
}

// The input schema is what the two refusal checks rest on. `n` is required and at least 0, which
// rules out {"n": -1}. Members other than `n` are forbidden, which rules out {"bad": 1}.
json fixture_parity() {
  json surfaces = json::array({{{"id", "miniapp"}, {"kind", "gui"}, {"required_for_parity", true}},
                               {{"id", "cli"}, {"kind", "cli"}, {"required_for_parity", true}}});
  json action = {
      {"id", kFixtureAction},
      {"title", "Echo"},
      {"description", "Return the input doubled. Pure computation, no side effects."},
      {"input_schema",
       {{"type", "object"},
        {"required", {"n"}},
        {"properties", {{"n", {{"type", "integer"}, {"minimum", 0}}}}},
        {"additionalProperties", false}}},
      {"output_schema", {{"type", "object"}}},
      {"effects",
       {{"class", "read"}, {"risk", "low"}, {"reversible", true}, {"confirmation", "never"}, {"audit_required", false}}},
      {"execution", {{"headless", true}, {"idempotent", true}, {"cancellable", false}, {"timeout_ms", 5000}}},
      {"bindings",
       json::array({{{"surface", "miniapp"}, {"target", "kavio-rpc:action/app.selftest.echo.run"}},
                    {{"surface", "cli"}, {"target", "cli:action run app.selftest.echo.run --json"}}})}};
  return json{{"spec_version", "0.5.0"},
              {"application", {{"id", kFixtureId}, {"name", "自检"}, {"version", "0.1.0"}}},
              {"surfaces", surfaces},
              {"actions", json::array({action})}};
}

// `dir` and its `web` folder must exist beforehand, because an ofstream creates files but no
// folders.
bool write_fixture(const fs::path& dir) {
  const std::pair<const char*, std::string> files[] = {
      {"kavio-app.json", fixture_manifest().dump(2)},
      {"action-parity.json", fixture_parity().dump(2)},
      {"web/index.html", "<!doctype html><meta charset=utf-8><body>selftest"},
      {"web/actions.mjs", std::string(miniapp_selftest_actions_mjs())},
  };
  for (const auto& [name, text] : files) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, because buffered text may reach the disk only here; a full disk then
    // shows up as a failed stream.
    out.close();
    if (!out) return false;
  }
  return true;
}

// Takes a fresh listing at each call, so the same question gives the right answer both after the
// install and after the uninstall.
bool listed(std::string_view id) {
  for (const auto& info : list_installed_miniapps()) {
    if (info.id == id) return true;
  }
  return false;
}

// Items are put between quotes as they are, without escaping: a and b give ["a", "b"], and no
// items give [].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". `needle` must not be
// empty, or the search would stay at one position and never end.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Why a listed app's actions are not in the catalog: another app answers for its slug.
std::string slug_note(const MiniAppInfo& app, const std::vector<MiniAppInfo>& apps) {
  std::string owner;
  for (const auto& other : apps) {
    if (other.slug == app.slug && other.answers_actions) owner = other.id;
  }
  // A built-in app owns its slug whatever the installed list says, so this overrides the owner
  // found above.
  if (const BuiltinApp* builtin = builtin_app_of_slug(app.slug)) owner = builtin->id;
  // The owner has this app's own id although this entry answers no actions, so the entry is a
  // second copy of one app and not a rival for the slug.
  if (owner == app.id) return fmt::format("  !! [{}] 同一个 id 还有另一份在用，这一份不会被运行", app.id);
  return fmt::format("  !! [{}] 的 slug {} 归 {} 所有，它的动作不并入动作表，也不会被运行", app.id, app.slug,
                     owner.empty() ? std::string("别的小程序") : owner);
}

}  // namespace

// Walks one app through its whole life: write, install, list, run, refuse bad input, serve pages,
// uninstall. The steps depend on that order, since everything after the install works on the
// installed fixture. Returns 0 when every check passed, else 1.
int miniapp_selftest() {
  Checker c;
  std::error_code ec;
  // The time in milliseconds gives each run a folder of its own, so leftovers of an earlier run
  // are not mistaken for this one's.
  const fs::path base = fs::temp_directory_path(ec) / fmt::format("kavio-miniapp-selftest-{}", wall_clock_ms());
  // Both variables are set before the first mini-app call, so that apps and artifacts go below
  // `base` and not into the user's real folders.
  env_set("KAVIO_APPS_ROOT", base.string());
  env_set("KAVIO_ARTIFACTS_ROOT", (base / ".home").string());

  // Lies inside `base`, so the single remove_all at the end clears it as well.
  const fs::path fixture = base / ".fixture";
  fs::create_directories(fixture / "web", ec);
  // When the folders could not be made, the `&&` skips the writing and the check fails at once.
  c.check(!ec && write_fixture(fixture), "生成夹具");

  auto installed = install_miniapp_package(fixture, "selftest");
  c.check(installed.has_value(), "安装",
          installed ? fmt::format("{} v{}", installed->id, installed->version) : installed.error());

  const auto apps = list_installed_miniapps();
  c.check(listed(kFixtureId), "列表可见", fmt::format("{} 个", apps.size()));

  bool merged = false;
  for (const auto& spec : miniapp_action_specs()) merged = merged || spec.id == kFixtureAction;
  c.check(merged, "动作已并入 actions::list()");

  // The fixture's action doubles its input, so 21 has to come back as 42.
  auto run = run_miniapp_action_headless(std::string(kFixtureAction), json{{"n", 21}});
  if (!run) {
    c.check(false, "无头执行", run.error());
  } else {
    const json& r = *run;
    // operator[] on a const json requires the key to exist, hence the contains test. A missing
    // member becomes null, which fails the check and prints as "null" instead of ending the run.
    const json doubled = r.is_object() && r.contains("doubled") ? r["doubled"] : json();
    c.check(doubled.is_number_integer() && doubled.get<std::int64_t>() == 42, "无头执行",
            fmt::format("doubled={}", doubled.dump()));
    const json artifact = r.is_object() && r.contains("artifact") ? r["artifact"] : json();
    const std::string artifact_text = artifact.dump();
    // A reference is an object with a string `id` and a string `path`. The text search runs over
    // the whole dump, so it does not matter which member the unwanted data would sit in.
    const bool reference = artifact.is_object() && artifact.contains("id") && artifact["id"].is_string() &&
                           artifact.contains("path") && artifact["path"].is_string() &&
                           artifact_text.find("iVBORw0") == std::string::npos;
    c.check(reference, "产物返回引用而非像素", artifact_text);
    const auto records = list_artifact_records();
    bool ours = false, unseen = false;
    for (const auto& a : records) {
      ours = ours || a.source == kFixtureId;
      unseen = unseen || !a.seen;
    }
    c.check(ours, "产物进了收件箱", fmt::format("{} 件", records.size()));
    c.check(unseen, "未读计数可用（角标靠它）");
    // Gives "?" for a member that is absent or not a string. That does not begin with "BLOCKED",
    // so a script that reports nothing fails the sandbox checks.
    auto member_text = [&r](const char* name) {
      return r.is_object() && r.contains(name) && r[name].is_string() ? r[name].get<std::string>() : std::string("?");
    };
    const std::string escape = member_text("escape"), spawn = member_text("spawn");
    c.check(escape.starts_with("BLOCKED"), "沙箱挡住读用户目录", escape);
    c.check(spawn.starts_with("BLOCKED"), "沙箱挡住起子进程", spawn);
  }

  // Here an error is the pass: the value -1 is below the schema's minimum of 0.
  c.check(!run_miniapp_action_headless(std::string(kFixtureAction), json{{"n", -1}}), "非法入参被拒");
  c.check(!run_miniapp_action_headless(std::string(kFixtureAction), json{{"bad", 1}}), "未知字段被拒");

  // The manifest is a real file of the package but lies outside its `web` folder, so it must not
  // be served. Any status other than 200 passes.
  const MiniAppResponse escaped = serve_miniapp_static(kFixtureId, "../../../kavio-app.json");
  c.check(escaped.status != 200, "路径穿越被挡", fmt::format("status={}", escaped.status));
  // An empty path asks for the entry page, which the manifest names as index.html.
  const MiniAppResponse entry = serve_miniapp_static(kFixtureId, "");
  c.check(entry.status == 200 && entry.content_type.starts_with("text/html"), "入口页可服务",
          fmt::format("status={} mime={}", entry.status, entry.content_type));
  const std::string injected = inject_bridge_script(entry.body, kFixtureId);
  // Zero occurrences would leave the page without its bridge and two would load it twice, so
  // exactly one passes.
  const std::size_t times = count_of(injected, "/__kavio/bridge.js");
  c.check(times == 1 && injected.find(fmt::format("data-app=\"{}\"", kFixtureId)) != std::string::npos,
          "桥注入入口页且只注一次", fmt::format("{} 次", times));
  const std::string_view bridge = miniapp_bridge_script();
  c.check(bridge.find("window.kavio") != std::string_view::npos && bridge.find("artifact") != std::string_view::npos &&
              bridge.find("/rpc/") != std::string_view::npos,
          "桥脚本内容完整");
  auto perms = load_miniapp_permissions(kFixtureId);
  // Permissions that fail to load leave the policy empty; neither directive is then found and the
  // check fails.
  const std::string csp = perms ? miniapp_csp(perms->net.allow) : std::string();
  c.check(csp.find("connect-src 'self'") != std::string::npos && csp.find("object-src 'none'") != std::string::npos,
          "CSP 含 connect-src 'self'", csp);

  // One of the two branches reports under the same label: an error from the uninstall, or whether
  // the app is really gone from a fresh listing.
  if (auto removed = uninstall_miniapp_folder(kFixtureId, true); !removed) {
    c.check(false, "卸载", removed.error());
  } else {
    c.check(!listed(kFixtureId), "卸载");
  }
  // With `ec` given, a folder that cannot be removed neither throws nor changes the result.
  fs::remove_all(base, ec);

  if (c.failures == 0) {
    std::printf("\n全部通过\n");
  } else {
    std::printf("\n%d 项失败\n", c.failures);
  }
  std::fflush(stdout);
  return c.failures == 0 ? 0 : 1;
}

// Passes each progress line of the installer to stdout, then counts with a new listing, so apps
// installed earlier are included. The exit code is 0 whatever the installer printed.
int miniapp_ensure_switch() {
  install_builtin_miniapps([](const std::string& line) { std::printf("%s\n", line.c_str()); });
  std::printf("[miniapp-ensure] 完成，现有 %zu 个小程序\n", list_installed_miniapps().size());
  std::fflush(stdout);
  return 0;
}

// Shows the installed apps from three sides: the listing, the app folders whose manifest does not
// load, and the action ids that reached the catalog. It changes nothing and returns 0 even when it
// prints warnings.
int miniapp_list_switch() {
  const fs::path root = apps_root_dir();
  std::printf("apps_root = %s\n", root.string().c_str());
  std::printf("随 exe 内置 %zu 个（首启自动装）\n", builtin_miniapps().size());
  const auto apps = list_installed_miniapps();
  std::printf("已装 %zu 个：\n", apps.size());
  for (const auto& a : apps) {
    std::printf("%s\n", fmt::format("  [{}] {} v{} slug={} enabled={} dev={} 动作={}", a.id, a.name, a.version, a.slug,
                                    a.enabled, a.dev, quoted_list(a.actions))
                            .c_str());
    if (!a.answers_actions) std::printf("%s\n", slug_note(a, apps).c_str());
  }
  std::error_code ec;
  // The error-code forms keep a missing or unreadable root from throwing; the loop then simply has
  // no entries. A successful increment clears `ec`, so an error from is_directory on one entry
  // does not end the walk.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".") || !it->is_directory(ec)) continue;
    // Loaded only for its error: a folder with a broken manifest is named here along with the
    // reason.
    if (auto loaded = load_miniapp_manifest(it->path()); !loaded) {
      std::printf("  !! %s 加载失败：%s\n", it->path().string().c_str(), loaded.error().c_str());
    }
  }
  std::vector<std::string> ids;
  for (const auto& spec : miniapp_action_specs()) ids.push_back(spec.id);
  std::printf("并入动作表的小程序动作 %zu 个：%s\n", ids.size(), quoted_list(ids).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace kavio
