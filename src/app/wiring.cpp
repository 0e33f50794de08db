#include "app/wiring.hpp"

#include <mutex>

#include "agent/commands.hpp"
#include "chat/commands.hpp"
#include "cleanup/cleanup.hpp"
#include "codex_proxy/commands.hpp"
#include "crashlog/crashlog.hpp"
#include "doc/doc.hpp"
#include "host/action_bridge.hpp"
#include "identity/commands.hpp"
#include "installer/commands.hpp"
#include "installer/env_components.hpp"
#include "journal/commands.hpp"
#include "metrics/commands.hpp"
#include "miniapp/commands.hpp"
#include "providers/commands.hpp"
#include "providers/post_install.hpp"
#include "usage/commands.hpp"
#include "update/commands.hpp"
#include "shell/shell.hpp"
#include "term/commands.hpp"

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
    wire_update();
    wire_term();
    wire_agent();
    wire_chat();
    wire_cleanup();
    wire_doc();
    wire_miniapp();
    wire_metrics();
    // The Hermes repair after a provider is applied is the installer's Python
    // clean-up; the providers module cannot reach the installer itself.
    set_hermes_patch([]() -> std::expected<void, std::string> {
      if (auto warning = patch_hermes_utils_shadow()) return std::unexpected(*warning);
      return {};
    });
  });
}

}  // namespace kavio
