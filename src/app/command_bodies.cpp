#include <mutex>

#include "app/action_bridge.hpp"
#include "app/codex_route_commands.hpp"
#include "app/commands.hpp"
#include "app/provider_commands.hpp"
#include "app/shell_commands.hpp"
#include "app/shell_desktop_commands.hpp"

namespace kavio {

// Each module that owns command bodies adds its registration call here, e.g.
// register_provider_commands(), which calls register_command("apply_provider",
// cmd_apply_provider) and so on. A name without a registered body answers with
// command_unavailable_text until its module is part of the build.
void register_all_commands() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_shell_commands();
    register_action_bridge_commands();
    register_desktop_shell_commands();
    register_provider_commands();
    register_codex_route_commands();
  });
}

}  // namespace kavio
