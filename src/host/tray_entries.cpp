/*
 * Holds the tray sections that modules add, in a list guarded by a mutex, and the function that
 * rebuilds the menu. A section set again under its id keeps its place in the list.
 */
#include "host/tray_entries.hpp"

#include <mutex>

#include "platform/hook_cell.hpp"

namespace kavio {
namespace {

struct Entries {
  std::mutex mutex;
  std::vector<TrayEntry> sections;
};

HookCell<std::function<void(const AppHandle&)>> g_refresher;

Entries& entries() {
  static Entries e;
  return e;
}

}  // namespace

void set_tray_entry(TrayEntry entry) {
  auto& e = entries();
  std::lock_guard lock(e.mutex);
  for (auto& s : e.sections) {
    if (s.id == entry.id) {
      s = std::move(entry);
      return;
    }
  }
  e.sections.push_back(std::move(entry));
}

std::vector<TrayEntry> tray_entries() {
  auto& e = entries();
  std::lock_guard lock(e.mutex);
  // A copy, so the caller can run the sections' callbacks without holding the mutex.
  return e.sections;
}

void clear_tray_entries() {
  auto& e = entries();
  std::lock_guard lock(e.mutex);
  e.sections.clear();
}

void refresh_tray_menu(const AppHandle& app) {
  // Empty until a refresher has been set.
  if (auto refresher = g_refresher.get()) refresher(app);
}

void set_tray_menu_refresher(std::function<void(const AppHandle& app)> refresher) {
  g_refresher.set(std::move(refresher));
}

}  // namespace kavio
