#include "app/wiring.hpp"

#include <mutex>

#include "codex_proxy/commands.hpp"
#include "crashlog/crashlog.hpp"
#include "host/action_bridge.hpp"
#include "identity/commands.hpp"
#include "installer/commands.hpp"
#include "journal/commands.hpp"
#include "providers/commands.hpp"
#include "usage/commands.hpp"
#include "shell/shell.hpp"

namespace kavio {

void wire_modules() {
  static std::once_flag once;
  std::call_once(once, [] {
    bind_crashlog_actions();
    register_action_bridge_commands();
    wire_journal();
    wire_shell();
    wire_providers();
    wire_codex_proxy();
    wire_identity();
    wire_usage();
    wire_installer();
  });
}

}  // namespace kavio
