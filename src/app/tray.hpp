#pragma once
// The tray icon `kavio-tray` and its flat menu: show or hide the main window,
// the sections modules add (host/tray_entries.hpp; the providers' one-click
// driver switch), hand "install", "manage" and "about" over to the page, quit.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/app_handle.hpp"
#include "platform/desktop.hpp"

namespace kavio {

inline constexpr const char* kTrayId = "kavio-tray";
inline constexpr const char* kTrayTooltip = "Kavio · 个人 AI 操作系统";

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
}  // namespace kavio
