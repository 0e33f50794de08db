#pragma once
// ravo-switch, the maker's separate provider-switcher app: where to download
// it, and handing it the maker cloud's entries plus the user's current Claude
// Code and Codex configurations through its config.json (~/.cc-switch), which
// it reads when it next starts.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kavio {

inline constexpr std::string_view kRavoswitchInstallHint = "当前平台请到工具卡点「打开下载页」安装 ravo-switch";

// The address of the switcher's installer on the maker's site.
std::string ravoswitch_download_url();
// ~/.cc-switch/config.json (the real home: the switcher does not follow a test home).
std::filesystem::path ravoswitch_config_path();

// The Codex config.toml of the cloud entry: the cloud Codex model over the
// Responses API with this device's key.
std::string ravoswitch_cloud_codex_toml(const std::string& device_key);

using DeviceKeySource = std::function<std::expected<std::string, std::string>()>;
// Merges the entries into the switcher's file and returns the message for the
// user. The file and its backup config.json.kavio-bak (the previous content)
// are each replaced in one step (a crash leaves the old or the new file, never
// a part) with mode 0600, since both hold keys; every member the import does
// not write is kept as it was. A file that is not a JSON object is never
// overwritten. Imports of one process run one at a time.
std::expected<std::string, std::string> import_to_ravoswitch(const DeviceKeySource& device_key);
// The same with this device's key.
std::expected<std::string, std::string> import_to_ravoswitch();

// Registers get_ravoswitch_download_url, install_ravoswitch and
// import_to_ravoswitch; later calls do nothing.
void wire_ravoswitch();

}  // namespace kavio
