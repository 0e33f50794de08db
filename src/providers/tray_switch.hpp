#pragma once
// The tray's one-click driver switch: a section of the tray menu with the cloud
// preset, each user provider that holds a key and the official restore, and
// the switch itself (apply to Claude Code, Codex and Hermes, report through
// `kavio:tray_driver_result`, rebuild the menu so the check mark follows what
// the tools now say).
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/app_handle.hpp"
#include "host/tray_entries.hpp"
#include "providers/presets.hpp"

namespace kavio {

using json = nlohmann::json;

// What the switch needs of the model providers; tests put fakes here. While a
// member is empty the section does without it: no provider entries (only the
// official restore), nothing checked, and a switch fails with a clear text.
struct TrayDrivers {
  std::function<std::vector<ProviderPreset>()> list_providers;
  // The provider last applied to Claude Code ("" when none).
  std::function<std::string()> current_claude_driver;
  std::function<bool()> clawx_installed;
  std::function<std::expected<std::string, std::string>()> device_key;
  // (provider id, key, model, tools) -> the per-tool results as an object
  // (members "claude", "codex", … for each tool handled), or the error text.
  std::function<std::expected<json, std::string>(const std::string& provider_id, const std::string& key,
                                                 const std::optional<std::string>& model,
                                                 const std::vector<std::string>& tools)>
      apply_provider_to_tools;
  // A text when the Codex cheap route was switched on.
  std::function<std::optional<std::string>(const std::string& provider_id, const std::optional<std::string>& model)>
      auto_enable_codex_route;
};

// The real provider list, driver status, driver switch and Codex route.
// `device_key` is where the cloud key comes from; a cloud switch without a key
// fails with its error and writes nothing.
TrayDrivers make_tray_drivers(std::function<std::expected<std::string, std::string>()> device_key);

// The menu section over `drivers` (item ids "drv:<provider id>"); a switch runs
// on a thread of its own.
TrayEntry driver_tray_entry(TrayDrivers drivers);
// One driver switch, on the calling thread.
void apply_tray_driver(const AppHandle& app, const TrayDrivers& drivers, const std::string& provider_id);

}  // namespace kavio
