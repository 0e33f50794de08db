#pragma once
// What the AI tools cost: token and yuan totals from Claude Code's and Codex's
// own session logs, the usage meter, the cloud key's balance and usage history,
// and the provider-switcher app's import.

namespace kavio {

// Registers the module's page commands and binds its catalog actions.
void wire_usage();

}  // namespace kavio
