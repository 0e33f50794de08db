#pragma once
#include <string>
#include <vector>

namespace kavio {

// Starts the desktop application (window, tray, setup, event loop) and returns
// the process's exit status when the loop ends.
int run_desktop_app(const std::vector<std::string>& args);

}  // namespace kavio
