/*
 * Builds the tray menu, creates the icon and turns clicks into window changes, page events or the
 * application's exit. The fixed entries and those of the tray_entries() sections are told apart by
 * item id alone: build_tray_menu collects them, and handle_tray_menu_event later routes a chosen
 * id back to its section or to a fixed branch. No menu is kept here; a refresh builds a new one
 * and replaces the old.
 */
#include "app/tray.hpp"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "app/desktop_app.hpp"
#include "host/tray_entries.hpp"
#include "lib/try.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

MenuItem item(std::string id, std::string text, bool enabled = true) {
  return MenuItem{MenuItemKind::Item, std::move(id), std::move(text), enabled, false};
}

MenuItem separator() { return MenuItem{MenuItemKind::Separator, "", "", true, false}; }

}  // namespace

std::expected<void, std::string> TrayIconRef::set_tooltip(const std::string& text) const {
  return app.desktop().set_tray_tooltip(id, text);
}

std::expected<void, std::string> TrayIconRef::set_menu(const Menu& menu) const {
  return app.desktop().set_tray_menu(id, menu);
}

std::optional<TrayIconRef> find_tray_icon(const AppHandle& app) {
  if (!app.desktop().has_tray(kTrayId)) return std::nullopt;
  return TrayIconRef{app, kTrayId};
}

std::expected<Menu, std::string> build_tray_menu(const AppHandle& app) {
  Menu menu;
  menu.push_back(item("show", "打开管理界面"));
  menu.push_back(item("hide", "隐藏到托盘"));
  menu.push_back(separator());
  for (const auto& section : tray_entries()) {
    // A section without an items function adds nothing, not even a separator; one whose function
    // returns no entries still adds its separator.
    if (!section.items) continue;
    for (auto& entry : section.items(app)) menu.push_back(std::move(entry));
    menu.push_back(separator());
  }
  menu.push_back(item("install", "一键装到本地"));
  menu.push_back(separator());
  menu.push_back(item("about", "关于 Kavio"));
  menu.push_back(item("quit", "退出"));
  return menu;
}

std::expected<void, std::string> create_tray_icon(const AppHandle& app) {
  // Registered before the icon exists, so the refresher looks the icon up on each call and does
  // nothing when there is none. A failed refresh leaves no error behind.
  set_tray_menu_refresher([](const AppHandle& app) {
    if (auto icon = find_tray_icon(app)) {
      if (auto menu = build_tray_menu(app)) (void)icon->set_menu(*menu);
    }
  });
  auto menu = build_tray_menu(app);
  KAVIO_TRY_CHECK(menu);
  TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTrayTooltip;
  spec.icon = build_app_context().icon;
  // Without an application icon, a single fully transparent pixel stands in, so the image is not
  // empty.
  if (spec.icon.pixels.empty()) spec.icon = RgbaImage{1, 1, {0, 0, 0, 0}};
  spec.menu = std::move(*menu);
  // The left click is kept for handle_tray_icon_event, which shows the main window.
  spec.menu_on_left_click = false;
  return app.desktop().create_tray(spec);
}

void show_main_window(const AppHandle& app) {
  Desktop& d = app.desktop();
  if (!d.has_window("main")) return;
  (void)d.show_window("main");
  (void)d.unminimize_window("main");
  (void)d.focus_window("main");
}

void emit_tray_action(const AppHandle& app, const std::string& item_id) {
  app.desktop().emit_event("kavio:tray_action", json(item_id));
}

void handle_tray_menu_event(const AppHandle& app, const std::string& item_id) {
  for (const auto& section : tray_entries()) {
    // Sections come before the fixed ids, so a prefix that matched "show" would take that entry
    // over. An empty prefix has to be skipped because every string starts with it. A matching
    // section ends the search even when it has no select function.
    if (!section.item_prefix.empty() && item_id.starts_with(section.item_prefix)) {
      if (section.select) section.select(app, item_id);
      return;
    }
  }
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "hide") {
    if (app.desktop().has_window("main")) (void)app.desktop().hide_window("main");
  } else if (item_id == "install" || item_id == "manage" || item_id == "about") {
    show_main_window(app);
    emit_tray_action(app, item_id);
  } else if (item_id == "quit") {
    exit_app(app);
  }
}

void handle_tray_icon_event(const AppHandle& app, const TrayIconEvent& event) {
  // A click can report both press and release; acting on the release alone shows the window once.
  if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == MouseButtonState::Up) {
    show_main_window(app);
  }
}

}  // namespace kavio
