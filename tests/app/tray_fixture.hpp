#pragma once
// Puts a driver section over given (fake or real) providers into the tray, as
// the providers module does at start-up, and runs one switch over the same.
#include <string>
#include <utility>

#include "host/tray_entries.hpp"
#include "providers/tray_switch.hpp"

namespace kavio::testkit {

inline TrayDrivers& tray_drivers_in_use() {
  static TrayDrivers drivers;
  return drivers;
}

inline void use_tray_drivers(TrayDrivers drivers) {
  tray_drivers_in_use() = drivers;
  set_tray_entry(driver_tray_entry(std::move(drivers)));
}

inline void switch_tray_driver(const AppHandle& app, const std::string& provider_id) {
  apply_tray_driver(app, tray_drivers_in_use(), provider_id);
}

}  // namespace kavio::testkit
