#pragma once

namespace kavio {

// Registers the bodies of check_update, take_update_flag, reinstall_latest,
// self_update and install_local; once per process (the composition root
// calls it).
void wire_update();

}  // namespace kavio
