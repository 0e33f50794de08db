#pragma once
// Where the modules are put together: each module registers its page
// commands, binds its catalog actions and fills its start-up slots and tray
// sections through src/host; this calls each module once, lowest first. The
// application (every mode) and the command harness both call it.

namespace kavio {

// Once per process; later calls do nothing.
void wire_modules();

}  // namespace kavio
