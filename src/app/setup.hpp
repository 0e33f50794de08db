#pragma once
// The setup step of the desktop application, run once on the UI thread when
// the event loop is ready. It picks the mode (the mini-app spike check, the
// mini-app open check, or the normal application) and prepares it: the tray,
// the unclean-exit check with the session file and heartbeat, and the
// background work of the other modules.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "crashlog/crashlog.hpp"

namespace kavio {

struct MiniAppSummary {
  std::string id;
  std::string slug;
  std::string name;
};

// Start-up work of other modules, attached by them before the loop runs. An
// empty member is work whose module is not part of this build: it is skipped.
struct StartupJobs {
  std::function<void()> refresh_ai_manual;
  std::function<bool()> clawx_app_installed;
  std::function<void()> prefetch_device_key;  // device key, top-up link and balance; result dropped
  // Puts the automation-done notifier, bound to the app, into its one-time cell.
  std::function<void(const AppHandle& app)> set_automation_done_notifier;
  std::function<void()> start_automation_scheduler;
  std::function<void()> migrate_codex_proxy;
  std::function<void()> prune_metrics_event_files;
  std::function<std::size_t(const std::function<void(const std::string& line)>& line_sink)>
      install_builtin_miniapps;
  std::function<void()> install_builtin_skills;
  // The mini-app open check.
  std::function<std::vector<MiniAppSummary>()> list_installed_miniapps;
  std::function<void(const AppHandle& app, const std::string& id)> miniapp_open_task;
};
void set_startup_jobs(StartupJobs jobs);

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
