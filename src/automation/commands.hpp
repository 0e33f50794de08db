#pragma once
// The automation module's page commands, catalog actions and start-up jobs.
namespace kavio {

void bind_automation_actions();
// Once per process: the commands, the actions, and the desktop's job-done
// notice and scheduler start.
void wire_automation();

}  // namespace kavio
