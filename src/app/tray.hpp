#pragma once
// The tray icon `kavio-tray` and its flat menu: show or hide the main window,
// switch the AI driver of Claude Code, Codex and Hermes in one click, hand
// "install", "manage" and "about" over to the page, quit.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app_handle.hpp"
#include "platform/desktop.hpp"
#include "providers/presets.hpp"

namespace kavio {

inline constexpr const char* kTrayId = "kavio-tray";
inline constexpr const char* kTrayTooltip = "Kavio · 个人 AI 操作系统";

// What the tray needs of the model providers, attached at start-up by the
// providers module. While a member is empty the tray does without it: no
// provider entries (only the official restore), nothing checked, and a switch
// fails with a clear text.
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
void set_tray_drivers(TrayDrivers drivers);

// A handle on the tray icon, for those who change it later (tooltips).
struct TrayIconRef {
  AppHandle app;
  std::string id;
  std::expected<void, std::string> set_tooltip(const std::string& text) const;
  std::expected<void, std::string> set_menu(const Menu& menu) const;
};
std::optional<TrayIconRef> find_tray_icon(const AppHandle& app);

std::expected<Menu, std::string> build_tray_menu(const AppHandle& app);
// The icon with its menu, built once at setup.
std::expected<void, std::string> create_tray_icon(const AppHandle& app);

void handle_tray_menu_event(const AppHandle& app, const std::string& item_id);
void handle_tray_icon_event(const AppHandle& app, const TrayIconEvent& event);
// Shows, restores and focuses the window "main"; nothing when it is not there.
void show_main_window(const AppHandle& app);
void emit_tray_action(const AppHandle& app, const std::string& item_id);
// Body of the thread of one driver switch.
void tray_driver_worker(const AppHandle& app, const std::string& provider_id);
// One driver switch: apply, report through `kavio:tray_driver_result`, rebuild
// the menu.
void apply_tray_driver(const AppHandle& app, const std::string& provider_id);

}  // namespace kavio
