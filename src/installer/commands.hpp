#pragma once
// The install module's page commands (load_skill).

namespace kavio {

// Registers this module's commands; once per process.
void wire_installer();

}  // namespace kavio
