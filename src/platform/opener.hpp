#pragma once
// Handing things over to the desktop: a file, folder or web address to the
// user's default application, an item to the file manager, a desktop
// application by its name, a program by its name, a script to a terminal
// window. Every call returns as soon as the helper program has started; none
// waits for it or reads its exit status, so a helper that starts and then
// fails (no application for a file type, say) is not seen here. Helpers are
// found on this process's PATH and get this process's own environment and
// standard output and error, not the shared child environment.
//
// The helpers are the freedesktop ones: xdg-open, the FileManager1 D-Bus
// interface (through dbus-send), gtk-launch or gio for desktop entries, and the
// first terminal emulator found.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kavio {

// Errors are the system's description of why the helper could not start.
std::expected<void, std::string> open_with_default_app(const std::string& target);

// Shows the item selected in the file manager; without a file manager on the
// session bus, opens the folder that holds it.
std::expected<void, std::string> reveal_in_file_manager(const std::string& path);

// Starts the desktop application whose desktop entry has this name (file name
// or Name=, letter case ignored). Fails when no entry has it.
std::expected<void, std::string> launch_application(const std::string& name);

// Starts a program by name with arguments.
std::expected<void, std::string> start_program(const std::string& program,
                                               const std::vector<std::string>& args);

// Opens a new terminal window that runs the script (an executable file).
std::expected<void, std::string> open_terminal_running(const std::filesystem::path& script);

// The desktop entry for an application name, searched in the user's data
// folder first, then the system's (XDG_DATA_HOME, XDG_DATA_DIRS).
std::optional<std::filesystem::path> find_desktop_entry(const std::string& name);

// "file://" and the absolute path, every byte outside the unreserved set and
// "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace kavio
