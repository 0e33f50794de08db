// The kavio:// pages of mini-apps: the bridge script, artifacts, the RPC route
// of the bridge and the apps' own files with the bridge tag and page policy.
#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "miniapp/call_args.hpp"
#include "miniapp/miniapp.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace fs = std::filesystem;

std::string_view miniapp_bridge_script_text();  // embedded resources/miniapp/bridge.js

namespace {

// The path of a kavio://localhost/… address without its leading slashes,
// query and fragment.
std::string request_path(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  if (auto end = url.find_first_of("?#"); end != std::string_view::npos) url = url.substr(0, end);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return std::string(url);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::pair<std::string, std::string> split_first(std::string_view rest) {
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {std::string(rest), {}};
  return {std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

SchemeResponse json_reply(int status, const json& value) {
  SchemeResponse r;
  r.status = status;
  r.content_type = "application/json; charset=utf-8";
  r.headers.emplace_back("cache-control", "no-store");
  r.body = json_compact(value);
  return r;
}

SchemeResponse failure_reply(int status, std::string_view error) {
  return json_reply(status, json{{"error", error}, {"ok", false}});
}

// An artifact goes only to the window of the app that made it; to any other
// page it does not exist.
SchemeResponse serve_artifact(std::string_view id, std::string_view label) {
  auto record = find_artifact_record(id);
  if (!record || label != miniapp_window_label(record->source)) return failure_reply(404, "artifact not found");
  auto bytes = read_file(artifacts_root() / record->file);
  if (!bytes) return failure_reply(404, "artifact not found");
  SchemeResponse r;
  r.status = 200;
  r.content_type = "image/png";
  r.headers.emplace_back("cache-control", "no-store");
  r.body = std::move(*bytes);
  return r;
}

ActionResult rpc_call(const AppHandle& app, const SchemeRequest& request, const std::string& app_id,
                      const std::string& verb) {
  // A body that is not JSON (an empty one included) is no arguments.
  json body = KAVIO_TRY(miniapp_args::call_value(request.body, json::object()));
  if (!read_miniapp_manifest_file(app_id)) return std::unexpected("unknown_app: " + app_id);
  WebviewHost host(app, request.label);
  if (verb == "action") {
    const std::string id = miniapp_args::text_or(body, "id");
    const json input = miniapp_args::member_or(body, "input", json::object());
    auto owner = find_action_app(id);
    if (owner && *owner != app_id) return std::unexpected(std::string("permission_denied: 不能调用别的小程序的动作"));
    if (owner) return run_miniapp_headless(id, input, host);
  }
  return miniapp_bridge_call(app_id, verb, body, host);
}

std::optional<std::string_view> header_value(const SchemeRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (ascii_lower(key) == name) return value;
  }
  return std::nullopt;
}

// Whether a call comes from the app's own page. The address names an app but
// proves nothing, and neither do the headers alone: the engine sends no
// Origin with a page's calls to its own origin, so a call without one may
// come from the app's page or from a page elsewhere posting with mode
// 'no-cors'. The engine's word decides: the window the request came from is
// the app's (its label), and the page that window shows now is one of the
// app's (every app's page has the one origin kavio://localhost, so only the
// page's address tells one app's page from another's). What the request says
// of itself must not disagree: an Origin, when it names one, is the pages'
// own, and a Referer, when it has one, names a page of the app.
bool from_own_page(const SchemeRequest& request, std::string_view app_id) {
  if (!is_valid_app_id(app_id) || request.label != miniapp_window_label(app_id)) return false;
  const std::string pages = miniapp_page_address(app_id);
  if (!is_under_address(pages, request.page_url)) return false;
  if (auto origin = header_value(request, "origin"); origin && *origin != kMiniappOrigin) return false;
  auto referer = header_value(request, "referer");
  return !referer || is_under_address(pages, *referer);
}

SchemeResponse serve_rpc(const AppHandle& app, const SchemeRequest& request, std::string_view rest) {
  if (request.method != "POST") return failure_reply(405, "method_not_allowed");
  auto [app_id, verb] = split_first(rest);
  // A page of one app, or a page elsewhere that got into an app's window, must
  // not act with the app's permissions, storage or keys.
  if (!from_own_page(request, app_id)) return failure_reply(403, "forbidden: 只有这个小程序自己的页面能调用它的桥");
  auto outcome = rpc_call(app, request, app_id, verb);
  if (!outcome) return failure_reply(200, outcome.error());
  return json_reply(200, json{{"data", *outcome}, {"ok", true}});
}

// An app's files go to its own window only, never to another app's page (nor
// to an outside page); the application's front end may show the app's icon.
bool may_read_app_file(std::string_view label, const std::string& app_id, const std::string& file) {
  if (is_valid_app_id(app_id) && label == miniapp_window_label(app_id)) return true;
  return file == "__icon" && is_capability_window(label);
}

SchemeResponse serve_app_file(std::string_view rest, std::string_view label) {
  auto [app_id, raw_file] = split_first(rest);
  const std::string file = percent_decode(raw_file);
  MiniAppResponse page = may_read_app_file(label, app_id, file)
                             ? serve_miniapp_static(app_id, file)
                             : miniapp_error_page(403, "只有这个小程序自己的窗口能打开它的文件");
  SchemeResponse r;
  r.status = page.status;
  r.content_type = page.content_type;
  r.headers.emplace_back("cache-control", page.no_store ? "no-store" : "max-age=60");
  r.body = page.content_type.starts_with("text/html") ? inject_bridge_script(page.body, app_id) : std::move(page.body);
  // Every file of the app under its policy, whatever its type: a picture,
  // an XML or XHTML document, or one an XSL sheet turns into a page, runs
  // script as a page does when a frame shows it.
  auto perms = load_miniapp_permissions(app_id);
  r.headers.emplace_back("content-security-policy",
                         perms ? miniapp_csp(perms->net.allow) : "default-src 'self'; form-action 'self'");
  return r;
}

}  // namespace

std::string_view miniapp_bridge_script() { return miniapp_bridge_script_text(); }

std::string miniapp_page_address(std::string_view app_id) {
  return fmt::format("{}/app/{}/", kMiniappOrigin, app_id);
}

std::string mime_for_extension(std::string_view name) {
  auto dot = name.rfind('.');
  const std::string ext = ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},        {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},    {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},          {"json", "application/json; charset=utf-8"},
      {"png", "image/png"},                        {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                      {"webp", "image/webp"},
      {"gif", "image/gif"},                        {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},                     {"ttf", "font/ttf"},
      {"md", "text/plain; charset=utf-8"},         {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

MiniAppResponse miniapp_error_page(std::uint16_t status, std::string_view message) {
  std::string escaped;
  for (char c : message) {
    if (c == '<') {
      escaped += "&lt;";
    } else {
      escaped.push_back(c);
    }
  }
  MiniAppResponse r;
  r.body =
      "<!doctype html><meta charset=utf-8><body style=\"font:14px/1.6 system-ui;background:#14161a;color:#fca5a5;"
      "padding:32px\"><h2 style=\"margin:0 0 8px\">小程序打不开</h2><pre style=\"white-space:pre-wrap;"
      "color:#e6e8ec\">" +
      escaped + "</pre></body>";
  r.content_type = "text/html; charset=utf-8";
  r.status = status;
  r.no_store = true;
  return r;
}

// A form posts only to the pages' own origin (form-action, which the engine
// honours and which default-src does not cover); where else a page may go the
// policy cannot say (the engine has no directive for navigations), so the
// app's window itself refuses every address but the app's own.
std::string miniapp_csp(const std::vector<std::string>& net_allow) {
  // Only entries that are origins: any other text would be read by the
  // engine as more sources, or as directives of its own.
  std::string connect = "'self'";
  for (const auto& entry : net_allow) {
    auto origin = parse_net_origin(entry);
    if (!origin || origin->scheme != "https") continue;
    connect += " ";
    connect += origin->text;
  }
  return fmt::format(
      "default-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:; style-src 'self' "
      "'unsafe-inline'; script-src 'self' 'unsafe-inline'; connect-src {}; object-src 'none'; base-uri 'none'; "
      "frame-ancestors 'self'; form-action 'self'",
      connect);
}

std::string inject_bridge_script(std::string_view html, std::string_view app_id) {
  std::string id(app_id);
  std::erase(id, '"');
  const std::string tag = fmt::format("<script src=\"/__kavio/bridge.js\" data-app=\"{}\"></script>", id);
  std::string text = utf8_lossy(html);
  const std::string folded = ascii_lower(text);
  if (auto head = folded.find("<head>"); head != std::string::npos) return text.insert(head + 6, tag);
  if (auto open = folded.find("<html"); open != std::string::npos) {
    auto close = folded.find('>', open);
    return text.insert(close == std::string::npos ? 0 : close + 1, tag);
  }
  return tag + text;
}

MiniAppResponse serve_miniapp_static(std::string_view app_id, std::string_view file_path) {
  auto dir = read_miniapp_manifest_file(app_id);
  if (!dir) return miniapp_error_page(404, fmt::format("没装这个小程序: {}", app_id));
  auto loaded = load_miniapp_manifest(*dir);
  if (!loaded) return miniapp_error_page(500, loaded.error());
  const Manifest& m = loaded->manifest;
  const bool no_store = dir->parent_path().filename() == ".dev";
  auto file_response = [&](std::string body, std::string_view name) {
    MiniAppResponse r;
    r.body = std::move(body);
    r.content_type = mime_for_extension(name);
    r.status = 200;
    r.no_store = no_store;
    return r;
  };
  if (file_path == "__icon") {
    if (m.ui.icon.starts_with("lucide:")) return miniapp_error_page(404, "该小程序使用内置图标");
    auto icon = check_package_path(*dir, m.ui.icon);
    auto bytes = icon ? read_file(*icon) : std::unexpected(std::string());
    if (!bytes) return miniapp_error_page(404, "图标读不到");
    return file_response(std::move(*bytes), m.ui.icon);
  }
  if (m.package.kind != "web" || !m.package.web) {
    return miniapp_error_page(400, "这个小程序不是 web 形态，没有可服务的页面");
  }
  auto root = check_package_path(*dir, m.package.web->root);
  if (!root) return miniapp_error_page(403, "路径非法");
  const std::string wanted = file_path.empty() ? m.package.web->entry : std::string(file_path);
  if (wanted.find('\0') != std::string::npos) return miniapp_error_page(403, "路径非法");
  auto file = check_package_path(*root, wanted);
  if (!file) return miniapp_error_page(403, "路径非法");
  auto bytes = read_file(*file);
  if (!bytes) return miniapp_error_page(404, fmt::format("找不到 {}", wanted));
  return file_response(std::move(*bytes), wanted);
}

SchemeResponse serve_miniapp_request(const AppHandle& app, const SchemeRequest& request) {
  const std::string path = request_path(request.url);
  SchemeResponse r;
  if (path == "__kavio/bridge.js") {
    r.status = 200;
    r.content_type = "text/javascript; charset=utf-8";
    r.headers.emplace_back("cache-control", "no-store");
    r.body = std::string(miniapp_bridge_script());
  } else if (path.starts_with("artifact/")) {
    r = serve_artifact(std::string_view(path).substr(9), request.label);
  } else if (path.starts_with("rpc/")) {
    r = serve_rpc(app, request, std::string_view(path).substr(4));
  } else if (path.starts_with("app/")) {
    r = serve_app_file(std::string_view(path).substr(4), request.label);
  } else {
    r = failure_reply(404, "not_found");
  }
  // What no app's policy covers (the bridge script, artifacts, the RPC
  // route's answers, errors) is shown by a frame as a page that may do
  // nothing at all.
  const bool has_policy = std::ranges::any_of(r.headers, [](const auto& h) { return h.first == "content-security-policy"; });
  if (!has_policy) r.headers.emplace_back("content-security-policy", std::string(kMiniappLockedPolicy));
  // The application's own front end may read pages, icons and artifacts; the
  // RPC route answers mini-app windows only.
  if (!path.starts_with("rpc/")) r.headers.emplace_back("access-control-allow-origin", std::string(kFrontendOrigin));
  std::fprintf(stderr, "[kavio://] %s /%s → %d (%zuB)\n", request.method == "POST" ? "POST" : "GET", path.c_str(),
               r.status, r.body.size());
  return r;
}

}  // namespace kavio
