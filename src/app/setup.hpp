#pragma once
// The setup step of the desktop application, run once on the UI thread when
// the event loop is ready. It picks the mode (the mini-app spike check, the
// mini-app open check, or the normal application) and prepares it: the tray,
// the unclean-exit check with the session file and heartbeat, and the
// background work the modules put into the start-up slots
// (host/startup_jobs.hpp), in the order of this module's slot table.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "host/startup_jobs.hpp"
#include "crashlog/crashlog.hpp"

namespace kavio {

struct SetupOptions {
  // Starts one setup thread; by default an unnamed-in-spirit detached thread.
  std::function<void(const std::string& name, std::function<void()> body)> spawn;
  SessionOptions session;
};

std::expected<void, std::string> app_setup(const AppHandle& app, const SetupOptions& options = {});

// Shows and focuses the main window and prints its state to standard error.
void log_main_window_state(const AppHandle& app);

// Watchdogs of the two mini-app checks; each ends the process.
void spike_watchdog();
void miniapp_open_watchdog();

}  // namespace kavio
