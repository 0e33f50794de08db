#pragma once
// Binds the run functions of the catalog's actions to the subsystems that
// perform them. Called once per process, before any action can run.

namespace kavio {

void bind_all_actions();

}  // namespace kavio
