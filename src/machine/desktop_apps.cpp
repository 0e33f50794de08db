/*
 * Tells whether certain desktop programs are installed and where to get them. Detection accepts
 * either an app bundle or a desktop entry. The ClawX address is worked out from curl's outcome in
 * a function that does no network work itself, and whatever goes wrong there ends at the download
 * page. The bound install action only answers with a hint.
 */
#include "machine/desktop_apps.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/actions.hpp"
#include "lib/curl.hpp"
#include "lib/home.hpp"
#include "lib/utf8.hpp"
#include "platform/apps.hpp"
#include "platform/host_platform.hpp"
#include "platform/opener.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Installers made for other systems: a link to one is no use to this user.
bool foreign_installer(std::string_view url) {
  // The query and fragment are cut off and the case folded first, so "App.DMG?v=1" is still
  // recognised by its ending.
  std::string path = ascii_lower(url.substr(0, url.find_first_of("?#")));
  for (std::string_view ext : {".exe", ".msi", ".dmg", ".pkg"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

}  // namespace

bool desktop_app_installed(const std::string& name) {
  return find_app_bundle(name).has_value() || find_desktop_entry(name).has_value();
}

bool detect_uu_remote() {
  for (const char* name : {"UURemote", "网易UU远程", "UU远程", "GameViewer"}) {
    if (desktop_app_installed(name)) return true;
  }
  return false;
}

json uu_remote_status() {
  const bool installed = detect_uu_remote();
  json blockers = json::array();
  if (!installed) blockers.push_back(kUuRemoteMissingBlocker);
  // Both flags carry the same answer; the blockers list is empty, not absent, when the client is
  // found.
  return json{{"installed", installed},
              {"ready", installed},
              {"blockers", std::move(blockers)},
              {"portable_available", false},
              {"can_auto_install", false},
              {"download_page", kUuRemoteDownloadPage}};
}

std::string clawx_download_url_from(const std::expected<std::string, std::string>& release_info,
                                    std::string_view arch) {
  const std::string fallback(kClawxDownloadPage);
  if (!release_info) return fallback;
  auto doc = parse_json(*release_info);
  if (!doc || !doc->is_object()) return fallback;
  // Descends by pointer inside the parsed document, checking before each step that the value is an
  // object. With arch "arm64" it reads downloads, then linux, then arm64; a missing key or a value
  // of another type gives the fallback.
  const json* at = &*doc;
  for (std::string_view key : {std::string_view("downloads"), std::string_view("linux"), arch}) {
    if (!at->is_object()) return fallback;
    auto it = at->find(std::string(key));
    if (it == at->end()) return fallback;
    at = &*it;
  }
  if (!at->is_string()) return fallback;
  std::string url = at->get<std::string>();
  if (!url.starts_with("https://") || foreign_installer(url)) return fallback;
  return url;
}

std::string clawx_download_url() {
  // The request may take 20 seconds at most. A failed reply is handed on unchecked because the
  // next call turns it into the fallback page.
  auto reply = run_curl({"-sS", "-m", "20", "-A", "Kavio/1.0", std::string(kClawxReleaseInfoUrl)});
  return clawx_download_url_from(reply, host_arch_name(running_platform().arch));
}

std::expected<void, std::string> open_install_dir() {
  fs::path dir = kavio_home_dir();
  std::error_code ec;
  // With the error code overload, a file system error counts as "not a directory" instead of
  // throwing.
  if (!fs::is_directory(dir, ec)) return std::unexpected(std::string("尚未安装到本地"));
  auto opened = open_with_default_app(dir.string());
  if (!opened) return std::unexpected(fmt::format("打开目录失败: {}", opened.error()));
  return {};
}

void bind_desktop_app_actions() {
  bind_action("runtime.uu_remote.inspect",
              [](const std::string&, json, const ProgressSink&) -> ActionResult { return uu_remote_status(); });
  bind_action("runtime.uu_remote.install", [](const std::string&, json, const ProgressSink&) -> ActionResult {
    return std::unexpected(std::string(kInstallUuRemoteHint));
  });
}

}  // namespace kavio
