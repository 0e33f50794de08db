#pragma once
// Desktop applications of the machine: where their bundles are installed, the
// program that reads a bundle's property list, and whether a process of a given
// name runs. The applications folder can be moved, so that tests install
// bundles into a folder of their own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kavio {

// "/Applications" unless set_applications_root moved it.
std::filesystem::path applications_root();
// Nothing restores the default.
void set_applications_root(std::optional<std::filesystem::path> root);

// `<root>/<name>.app`, else `$HOME/Applications/<name>.app`; nothing when
// neither exists.
std::optional<std::filesystem::path> find_app_bundle(const std::string& name);

// The property-list tool: "/usr/libexec/PlistBuddy" where it exists, else the
// bare name, looked up on the child's PATH.
std::string plist_buddy_program();

// `pgrep -x <name>`: true when it printed a process id, false when it found
// none, nothing when pgrep could not be run (then the process may be running).
std::optional<bool> process_running_exact(const std::string& name);
// Tests answer the process check themselves (a real process of a shared name
// would be seen by every test running at the time); an empty function puts
// pgrep back.
void set_process_probe(std::function<std::optional<bool>(const std::string& name)> probe);

}  // namespace kavio
