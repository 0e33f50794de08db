#pragma once
// The provider page's commands (driver switch, apply everywhere, managed ClawX,
// the provider store and list, the driver and Codex inspections, the OpenClaw
// gateway home), the module's catalog actions, its tray section and its
// start-up job.

namespace kavio {

// Registers all of the above; once per process (the composition root calls it).
void wire_providers();

}  // namespace kavio
