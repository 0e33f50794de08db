#pragma once
// The install module's page commands. wire_installer registers them all; each
// family of commands has a wiring function of its own in its own file.

namespace kavio {

// Registers this module's commands; once per process.
void wire_installer();

// The families, called by wire_installer (each once).
void wire_installer_stack();  // tool detection, the AI tool list, the setup state

}  // namespace kavio
