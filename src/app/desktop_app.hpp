#pragma once
// The desktop application: start-up, the window listener, the exit event and
// the crash-test check.
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "host/app_handle.hpp"
#include "platform/desktop.hpp"

namespace kavio {

// Starts the desktop application (window, tray, setup, event loop) and returns
// the process's exit status when the loop ends. On a home where the
// application already runs it hands over to that one instead
// (app/single_instance.hpp) and returns at once.
int run_desktop_app(const std::vector<std::string>& args);

// The same with a given desktop layer (tests pass the fake) and setup options
// (a test passes a spawner whose threads it joins when the loop has ended).
int run_desktop_app_with(std::shared_ptr<Desktop> desktop, const std::vector<std::string>& args,
                         SetupOptions options = {});

// Closing the main window hides it; every other window closes.
void hide_main_on_close(const AppHandle& app, WindowEvent& event);
// The exit event: marks the clean exit, then gives the crash-test verdict.
void handle_run_event(const AppHandle& app, int exit_code);
// Body of the crash-test thread: 3 s after setup the session file must exist.
void crash_test_check(const AppHandle& app);
bool session_marker_exists();

// Ends the application through the event loop with status 0, so that the exit
// event records the clean exit; when no loop takes the request, exits at once.
void exit_app(const AppHandle& app);

}  // namespace kavio
