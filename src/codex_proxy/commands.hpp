#pragma once
// The Codex zone's commands (codex_proxy_start, codex_proxy_stop,
// codex_proxy_status), the driver switch's hook into the route, and the
// route's migration at start-up.

namespace kavio {

// Registers this module's commands, hooks and start-up job; once per process.
void wire_codex_proxy();

}  // namespace kavio
