#pragma once
// Sections that modules add to the tray menu. The tray itself (app/tray.cpp)
// owns the fixed items (show, hide, install, about, quit) and places each
// section, in the order added, between "hide" and "install", each followed by
// a separator. A menu event whose item id begins with a section's prefix goes
// to that section; every other id is the tray's own.
//
// Not promised: a section's items are read each time the menu is built, so a
// section that wants its items to change (a check mark) asks for a rebuild.
#include <functional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "platform/desktop.hpp"

namespace kavio {

struct TrayEntry {
  std::string id;           // one section per id; setting it again replaces it
  std::string item_prefix;  // e.g. "drv:"
  std::function<std::vector<MenuItem>(const AppHandle& app)> items;
  // Called on the UI thread: long work belongs on a thread of its own.
  std::function<void(const AppHandle& app, const std::string& item_id)> select;
};

void set_tray_entry(TrayEntry entry);
std::vector<TrayEntry> tray_entries();
// Removes every section; for tests.
void clear_tray_entries();

// Builds the menu again and puts it on the tray icon; nothing while no tray
// is up. The tray installs how (set_tray_menu_refresher).
void refresh_tray_menu(const AppHandle& app);
void set_tray_menu_refresher(std::function<void(const AppHandle& app)> refresher);

}  // namespace kavio
