#pragma once
// The tool cards of the front end: twelve AI tools and companion apps, each
// with its texts, how its card acts (install through the install engine, or
// open a download page), what launches it, whether the card is hidden by
// default, and whether the tool is installed on this computer now.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kavio {

struct ToolInfo {
  std::string id;
  std::string name;
  std::string summary;
  std::string kind;    // "standalone" or "deep"
  bool installed = false;
  std::string action;  // "install" or "url"
  std::string target;  // the download address of a "url" card, else ""
  std::string launch_cmd;
  std::string launch_app;
  bool hidden = false;
};
// The members in declared order.
nlohmann::ordered_json tool_info_json(const ToolInfo& tool);

// The ClawX card's download address: the vendor's download page. The vendor's
// fixed installer is a Windows program, which this platform never offers.
inline constexpr std::string_view kClawxDownloadPage = "https://clawx.app/download/";
// The UU Remote client's download page: the "uu-remote" card and the install hint.
inline constexpr std::string_view kUuRemoteDownloadPage = "https://uuyc.163.com/download/";

// Whether the UU Remote client is installed. The desktop-apps code of this
// module puts its detection here when it is wired; until then the client
// counts as not installed.
using InstalledProbe = std::function<bool()>;
void set_uu_remote_probe(InstalledProbe probe);

// The twelve cards in their fixed order. Blocks: the installed checks may
// start child processes. Never fails.
std::vector<ToolInfo> list_tools_catalog();

}  // namespace kavio
