#pragma once
// The capability toolbox (厨具): nine helper programs that AI tools and the
// built-in skills rely on (FFmpeg, Chrome, PowerShell 7, Windows Terminal,
// Python 3, LibreOffice, MarkItDown, Pandoc, Git). Detection only asks whether
// a command of the tool's names is in the tool folders or on PATH; nothing is
// started and nothing is stored.
//
// Installing: MarkItDown with pip into the portable Python (never the system
// one, which Debian-family systems keep externally managed); every other tool
// with Homebrew where the user has it, else with the distribution's package
// manager when this process may run it (it runs as root), run to its end
// (see install_toolbox_tool). Otherwise the
// failure names the exact command for the user to run; sudo is never run on
// the user's behalf. Progress lines go to the "toolbox" topic log and to the
// page as "kavio:toolbox_progress".
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/json.hpp"

namespace kavio {

inline constexpr std::string_view TOOLBOX_PROGRESS_EVENT = "kavio:toolbox_progress";

struct CapabilityTool {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view category;
  std::string_view uses;
  std::string_view winget_id;     // Windows only; not read here
  std::string_view brew_formula;  // empty when none
  std::vector<std::string_view> command_names;
  std::vector<std::string_view> windows_paths;  // with %NAME% placeholders
  std::string_view pip_package;                 // empty when none
  // The package of the Debian family's archive; other distributions' names
  // come from distro_package_name. Empty when the distributions carry none.
  std::string_view distro_package;
};

// The fixed table, in display order.
const std::vector<CapabilityTool>& CAPABILITY_TOOLS();
const CapabilityTool* find_capability_tool(std::string_view id);

struct ToolStatus {
  std::string id;
  std::string name;
  std::string desc;
  std::string category;
  std::string uses;
  bool installed = false;
  bool can_install = false;
  std::string manual_hint;
};
// {"id","name","desc","category","uses","installed","can_install","manual_hint"}
ordered_json tool_status_to_json(const ToolStatus& status);

// What the toolbox asks of the machine beyond the file system; tests set their own.
struct ToolboxHost {
  // Whether this process may run the distribution's package manager itself.
  // Default: it runs as root.
  std::function<bool()> may_run_system_installer;
  // The os-release text that names the distribution. Default: /etc/os-release,
  // else /usr/lib/os-release.
  std::function<std::string()> os_release;
  // The install wait: at most `cycles` waits of `poll` each for the
  // installer's end (a progress line after every third).
  std::chrono::milliseconds poll = std::chrono::seconds(2);
  int cycles = 300;
};
// Replaces the host (empty functions take their defaults); returns the previous one.
ToolboxHost set_toolbox_host(ToolboxHost host);

// Whether one of the row's command names is an entry (of any kind) in a tool
// folder or a PATH folder, or one of its Windows paths exists.
bool locate_system_tool(const CapabilityTool& tool);
// Homebrew: /opt/homebrew/bin/brew, /usr/local/bin/brew,
// /home/linuxbrew/.linuxbrew/bin/brew, then brew in a tool folder. PATH itself
// is not searched.
std::optional<std::filesystem::path> find_brew();
// The portable Python (~/.kavio/runtime/python/bin/python3), the one pip
// installs go into; nothing when it is not installed.
std::optional<std::filesystem::path> find_python3();

// The distribution's package manager named by an os-release text (ID, then
// each word of ID_LIKE): "apt-get", "dnf", "pacman" or "zypper".
std::optional<std::string> distro_package_manager(std::string_view os_release_text);
// The row's package for that manager; empty when it has none.
std::string distro_package_name(const CapabilityTool& tool, std::string_view manager);
// The manager's arguments that install one package without asking.
std::vector<std::string> distro_install_args(std::string_view manager, std::string_view package);
// The command line a user runs to install the row with that manager ("sudo "
// in front unless `as_admin`).
std::string distro_install_command(std::string_view manager, std::string_view package, bool as_admin);

// The command the user can run by hand for the row on this machine.
std::string toolbox_manual_hint(const CapabilityTool& tool);
// The command line that removes the row's package with this machine's
// distribution manager ("sudo " in front unless this process runs as root);
// nothing when the distribution is unknown or carries no package for it.
std::optional<std::string> distro_removal_command(const CapabilityTool& tool);

// One status per row, in table order.
std::vector<ToolStatus> list_toolbox_tools();
// The read action runtime.toolbox.inspect: {"count", "items"}.
json inspect_toolbox();

// Installs one tool; the success text or the failure text. Progress lines
// go to `progress` (see emit_toolbox_progress). An install through Homebrew
// or the distribution's manager answers once the installer has ended: success
// when it exited with 0 and the tool is there, else its exit code and its own
// last lines. That installer is never ended by Kavio: it runs on by itself
// when the app ends (or the wait times out), and its outcome is kept for
// report_left_toolbox_installs. pip runs end with the app.
using ToolboxProgress = std::function<void(const std::string& line)>;
std::expected<std::string, std::string> install_toolbox_tool(std::string_view id, const ToolboxProgress& progress);

// ---- a run of Homebrew or the distribution's package manager, kept to its end
//
// Such a run cut off half-way can leave the system's packages broken, so it is
// never Kavio's to end: it runs in a process group of its own and lives on by
// itself when the app ends (or the wait runs out), its output and exit code
// kept in a record in Kavio's folder, made before the run starts (so a run
// Kavio started is on disk from its first moment); report_left_toolbox_installs
// tells its end at the next start.
enum class PackageChange { install, removal };
struct PackageManagerCall {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};
struct PackageManagerEnd {
  int exit_code = 0;       // -1 when a signal ended it
  std::string last_lines;  // its own last three lines, the last first; empty when it said nothing
};
// Runs `call` for the row and waits for its end (the host's wait;
// `still_waiting` after every look that did not see it). Nothing when the wait
// ran out and it goes on by itself; the failure text when it could not start.
std::expected<std::optional<PackageManagerEnd>, std::string> run_package_manager(
    const CapabilityTool& tool, PackageChange change, const PackageManagerCall& call,
    const std::function<void(int look)>& still_waiting);
// What a removal through Homebrew that ended with `end` did: "{} 已卸载。" when
// it exited with 0 and the tool is gone, else the failure with its exit code
// and its own last lines, or, when the run's record had been replaced and
// Homebrew did not run, that.
std::expected<std::string, std::string> toolbox_removal_outcome(const CapabilityTool& tool,
                                                                const PackageManagerEnd& end);

// The installs and removals that an earlier run of the app left to go on by
// themselves and that have ended since: one line each, telling their outcome,
// put among the notices the pages get (lib/set_aside.hpp: report_start_notice)
// and into the "toolbox" log. A record stays until its notice has gone to the
// pages (a start without a page tells it again at the next one); one whose
// notice still waits is not told again, nor is one still running.
std::vector<std::string> report_left_toolbox_installs();

}  // namespace kavio
