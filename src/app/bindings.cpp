#include "app/bindings.hpp"

#include "app/shell_desktop_commands.hpp"

#include "crashlog/crashlog.hpp"
#include "journal/journal.hpp"
#include "providers/driver_status.hpp"
#include "providers/provider_actions.hpp"

namespace kavio {

void bind_all_actions() {
  bind_crashlog_actions();
  bind_journal_actions();
  bind_provider_actions();
  bind_driver_status_actions();
  bind_shell_actions();
}

}  // namespace kavio
