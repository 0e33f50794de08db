#pragma once
// The install module's page commands. wire_installer registers them all; each
// family of commands has a wiring function of its own in its own file.

namespace kavio {

// Registers this module's commands; once per process.
void wire_installer();

// The families, called by wire_installer (each once).
void wire_installer_stack();    // tool detection, the AI tool list, the setup state
void wire_installer_machine();  // hardware, desktop apps, the local model engine, the dock app
void wire_installer_toolbox();  // the capability toolbox and the built-in skills

}  // namespace kavio
