#pragma once
// The provider page's commands (driver switch, apply everywhere, managed ClawX,
// the provider store and list, the driver and Codex inspections) and the
// tray's link to the driver switch.
#include <expected>
#include <functional>
#include <string>

#include "app/tray.hpp"

namespace kavio {

// Registers the bodies of the provider commands; once per process.
void register_provider_commands();

// What the tray's quick switch runs: the real provider list, driver status,
// driver switch and Codex route. `device_key` is where the cloud key comes
// from; a cloud switch without a key fails with its error and writes nothing.
TrayDrivers make_tray_drivers(std::function<std::expected<std::string, std::string>()> device_key);
// make_tray_drivers(device_key) handed to set_tray_drivers.
void wire_tray_drivers();

}  // namespace kavio
