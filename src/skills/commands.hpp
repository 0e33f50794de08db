#pragma once
// The page commands and catalog actions of the built-in skills and the
// capability toolbox, and the start-up release of the skills.

namespace kavio {

// Registers this module's commands, binds its catalog actions and fills its
// start-up slot; once per process, however often it is called.
void wire_skills();

// The commands themselves (toolbox_commands.cpp), called by wire_skills.
void wire_toolbox_commands();

}  // namespace kavio
