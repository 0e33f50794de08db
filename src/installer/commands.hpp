#pragma once
// The install module's page commands (load_skill, optimize_env).

namespace kavio {

// Registers this module's commands; once per process.
void wire_installer();

}  // namespace kavio
