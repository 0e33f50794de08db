#pragma once
// Desktop programs made by others that the tool cards offer (the ClawX and
// Hermes desktop apps, the UU Remote client): whether each is installed, where
// to download it, and the fixed hints that answer an install request, since
// the system installs none of them itself. Also the system's own folder in the
// file manager.
#include <expected>
#include <string>
#include <string_view>

#include "installer/tool_list.hpp"  // kClawxDownloadPage, shared with the "clawx" card
#include "lib/json.hpp"

namespace kavio {

// Fixed addresses.
inline constexpr std::string_view kClawxReleaseInfoUrl = "https://clawx.app/latest/release-info.json";
// Where a user downloads ClawX when the release information names no build for
// this machine is kClawxDownloadPage, the page the "clawx" tool card links to:
// a page, never an installer of another operating system.
inline constexpr std::string_view kHermesSite = "https://hermes-agent.nousresearch.com/";

// The answers to install requests on this platform.
inline constexpr std::string_view kInstallClawxHint = "当前平台请到工具卡点「打开下载页」安装 ClawX";
inline constexpr std::string_view kInstallHermesAppHint = "当前平台请到官网下载 Hermes 桌面版安装包";
inline constexpr std::string_view kInstallUuRemoteHint = "当前平台请点「打开官网下载页」安装 UU远程";
inline constexpr std::string_view kUuRemoteMissingBlocker =
    "还没装 UU远程，且当前平台不支持一键装 —— 请到官网下载页自行安装";

// Whether a desktop application of this name is installed: its bundle in the
// applications folder (platform/apps.hpp, movable for tests) or in
// ~/Applications, else a desktop entry of that name (file name or Name=).
bool desktop_app_installed(const std::string& name);

// UU Remote under any of its names: "UURemote", "网易UU远程", "UU远程",
// "GameViewer", in this order.
bool detect_uu_remote();
// {"blockers","can_auto_install","download_page","installed","portable_available","ready"}
json uu_remote_status();

// The ClawX download for this machine from the vendor's release information
// (downloads → linux → x64 or arm64), else kClawxDownloadPage. Never fails.
std::string clawx_download_url();
// The same from curl's outcome: only an https address that is not an
// installer of another system (.exe, .msi, .dmg, .pkg) is taken.
std::string clawx_download_url_from(const std::expected<std::string, std::string>& release_info,
                                    std::string_view arch);

// Shows ~/.kavio in the file manager: "尚未安装到本地" when it does not exist,
// "打开目录失败: {}" when the opener cannot start.
std::expected<void, std::string> open_install_dir();

// Binds runtime.uu_remote.inspect and runtime.uu_remote.install.
void bind_desktop_app_actions();

}  // namespace kavio
