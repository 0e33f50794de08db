#pragma once
// The page commands of what this computer has and runs beside the AI tools:
// the hardware profile, the desktop apps with their install hints, the local
// Ollama engine and the dock app.

namespace kavio {

// Registers this module's commands and binds its catalog actions; once per
// process, however often it is called.
void wire_machine();

// The commands themselves (machine_commands.cpp), called by wire_machine.
void wire_machine_commands();

}  // namespace kavio
