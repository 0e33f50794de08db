#include "app/bindings.hpp"

#include "app/provider_commands.hpp"
#include "app/setup.hpp"
#include "app/shell_desktop_commands.hpp"
#include "codex_proxy/codex_route.hpp"
#include "crashlog/crashlog.hpp"
#include "journal/journal.hpp"
#include "providers/apply_everywhere.hpp"
#include "providers/clawx_apply.hpp"
#include "providers/driver_status.hpp"
#include "providers/driver_switch.hpp"
#include "providers/provider_actions.hpp"

namespace kavio {

void bind_all_actions() {
  bind_crashlog_actions();
  bind_journal_actions();
  bind_provider_actions();
  bind_driver_status_actions();
  bind_driver_switch_actions();
  bind_apply_everywhere_action();
  bind_clawx_actions();
  bind_shell_actions();
  // The route sits above the providers module, so the switch reaches it here.
  set_codex_route_starter(auto_enable_codex_route);
}

void wire_desktop_services() {
  wire_tray_drivers();
  StartupJobs jobs;
  jobs.clawx_app_installed = [] { return clawx_app_installed(); };
  jobs.migrate_codex_proxy = migrate_codex_route;
  set_startup_jobs(std::move(jobs));
}

}  // namespace kavio
