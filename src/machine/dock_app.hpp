#pragma once
// Dockapp, the maker's companion dock ("Dockapp AI 小程序"): its status for
// the page, with the latest published version from the release manifest
// (latest.json, published in three places). The system neither detects,
// installs nor launches it on this platform.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"

namespace kavio {

// Manifest sources, tried in this order.
const std::vector<std::string>& dockapp_manifest_sources();
inline constexpr std::string_view kDockappReleasesPage = "https://github.com/kavio-ai/dockapp/releases/latest";

inline constexpr std::string_view kDockappBlocker =
    "还没装Dockapp AI 小程序，且当前平台不支持一键装 —— 请到发布页自行下载";
inline constexpr std::string_view kInstallDockappHint = "当前平台请点「打开发布页」自行下载Dockapp AI 小程序";
inline constexpr std::string_view kDockappNotInstalled = "还没装Dockapp AI 小程序";

// The inspection's limit is 20 s; the manifest fetch, all sources together,
// ends within this.
inline constexpr std::chrono::milliseconds kDockappManifestBudget{17000};

struct DockappManifest {
  std::string version;
  std::string url;  // the Windows installer: not shown, but required
  std::string notes;
  std::string source;
};

struct DockappManifestFetch {
  std::optional<DockappManifest> manifest;
  // Why there is none when the time ran out before a source answered; nothing
  // otherwise (sources that answered with nothing usable are not an error).
  std::optional<std::string> error;
};

// A usable manifest from a source's reply: "version" and
// platforms → windows-x86_64 → url both non-empty texts.
std::optional<DockappManifest> parse_dockapp_manifest(std::string_view text, const std::string& source);

// Asks the sources in order until one gives a usable manifest, all of them
// within `budget`: each request's own limit is 25 s or an equal share of what
// is left of the budget among the sources still to ask, whichever is less.
DockappManifestFetch fetch_dockapp_manifest(const std::vector<std::string>& sources,
                                            std::chrono::milliseconds budget = kDockappManifestBudget);

// The status object (keys in ascending byte order).
json dockapp_status_json(const DockappManifestFetch& fetch);

// Binds runtime.dockapp.inspect, runtime.dockapp.install and runtime.dockapp.launch.
void bind_dockapp_actions();

}  // namespace kavio
