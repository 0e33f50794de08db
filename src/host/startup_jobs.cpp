/*
 * Keeps one replaceable job per start-up slot, plus the mini-app open check. A slot name is turned
 * into its position in a fixed list, and that position picks the cell that holds the job; a module
 * sets the job and the setup reads it back later.
 */
#include "host/startup_jobs.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/hook_cell.hpp"
#include "platform/thread.hpp"

namespace kavio {
namespace {

constexpr std::array kSlots = {
    startup_slot::kRefreshAiManual,     startup_slot::kDetectTools,
    startup_slot::kPrefetchDeviceKey,   startup_slot::kEndOrphanedTurns,
    startup_slot::kAutomationDoneNotifier,
    startup_slot::kAutomationScheduler, startup_slot::kMigrateCodexRoute,
    startup_slot::kPruneMetrics,        startup_slot::kInstallBuiltinMiniapps,
    startup_slot::kInstallBuiltinSkills, startup_slot::kReportToolboxInstalls,
};

// Sized from kSlots and matched to it by position, so a new slot needs its name in that list
// before it can hold a job.
std::array<HookCell<StartupJob>, kSlots.size()> g_jobs;
HookCell<MiniappOpenCheck> g_open_check;

// Compares texts: "detect_tools" gives 1, the second entry.
std::size_t slot_index(std::string_view slot) {
  auto it = std::find(kSlots.begin(), kSlots.end(), slot);
  if (it == kSlots.end()) panic(fmt::format("`{}` is not a start-up slot", slot));
  return static_cast<std::size_t>(it - kSlots.begin());
}

}  // namespace

void set_startup_job(std::string_view slot, StartupJob job) { g_jobs[slot_index(slot)].set(std::move(job)); }

StartupJob startup_job(std::string_view slot) { return g_jobs[slot_index(slot)].get(); }

void clear_startup_jobs() {
  for (auto& cell : g_jobs) cell.set({});
  g_open_check.set({});
}

void set_miniapp_open_check(MiniappOpenCheck check) { g_open_check.set(std::move(check)); }

MiniappOpenCheck miniapp_open_check() { return g_open_check.get(); }

}  // namespace kavio
