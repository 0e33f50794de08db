#pragma once
// Work that modules want done when the desktop application starts. The setup
// (app/setup.cpp) owns the order and the threads; a module only puts its job
// into one of the named slots below, so adding a module never means editing a
// struct that names every other module. An empty slot is skipped.
//
// Not promised: anything about headless modes (the command line and the MCP
// server never run these jobs), or that a job has finished before the window
// shows.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"

namespace kavio {

// The slots, in the order the setup runs them. Names, not numbers: the
// setup's own table says which run on a thread of their own and which inline.
namespace startup_slot {
inline constexpr std::string_view kRefreshAiManual = "refresh_ai_manual";
inline constexpr std::string_view kDetectTools = "detect_tools";
inline constexpr std::string_view kPrefetchDeviceKey = "prefetch_device_key";
inline constexpr std::string_view kEndOrphanedTurns = "end_orphaned_turns";
inline constexpr std::string_view kAutomationDoneNotifier = "automation_done_notifier";
inline constexpr std::string_view kAutomationScheduler = "automation_scheduler";
inline constexpr std::string_view kMigrateCodexRoute = "migrate_codex_route";
inline constexpr std::string_view kPruneMetrics = "prune_metrics";
inline constexpr std::string_view kInstallBuiltinMiniapps = "install_builtin_miniapps";
inline constexpr std::string_view kInstallBuiltinSkills = "install_builtin_skills";
inline constexpr std::string_view kReportToolboxInstalls = "report_toolbox_installs";
}  // namespace startup_slot

using StartupJob = std::function<void(const AppHandle& app)>;

// Puts `job` into a slot (replacing what was there). A name that is not one of
// the slots above is a programming error and panics.
void set_startup_job(std::string_view slot, StartupJob job);
// The slot's job; empty when no module filled it.
StartupJob startup_job(std::string_view slot);
// Empties every slot and the mini-app open check; for tests.
void clear_startup_jobs();

// What the mini-app open check (--miniapp-open) needs of the mini-app host.
struct MiniAppSummary {
  std::string id;
  std::string slug;
  std::string name;
};
struct MiniappOpenCheck {
  std::function<std::vector<MiniAppSummary>()> list_installed;
  std::function<void(const AppHandle& app, const std::string& id)> open;
};
void set_miniapp_open_check(MiniappOpenCheck check);
MiniappOpenCheck miniapp_open_check();

}  // namespace kavio
