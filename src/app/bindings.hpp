#pragma once
// Where the subsystems are tied together: the run functions of the catalog's
// actions, the hooks one module offers another without depending on it, and
// the desktop's start-up jobs.

namespace kavio {

// Called once per process, before any action can run.
void bind_all_actions();
// The tray's drivers and the setup's background jobs; desktop mode only,
// before the application is set up.
void wire_desktop_services();

}  // namespace kavio
