#pragma once
// The local install: the running application copied into ~/.kavio, with a
// launcher on the user's desktop.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace kavio {

inline constexpr std::string_view kInstallProgressEvent = "kavio:install_progress";
inline constexpr std::string_view kLauncherName = "Kavio.desktop";
inline constexpr std::string_view kInstalledIconName = "kavio.svg";

struct InstallResult {
  std::string install_dir;
  std::optional<std::string> shortcut;
  std::uint64_t files_copied = 0;
  std::uint64_t bytes = 0;
  bool was_update = false;
};
ordered_json install_result_to_json(const InstallResult& result);

struct LocalInstallRun {
  std::filesystem::path executable;    // the running program
  std::filesystem::path install_dir;   // ~/.kavio
  std::optional<std::filesystem::path> desktop_dir;  // nothing: no launcher
  // Each copied file: its path relative to the copied root and the count so far.
  std::function<void(const std::string& rel, std::uint64_t count)> progress;
};
// The running program's install: /proc/self/exe, ~/.kavio, the XDG desktop
// folder, progress to every window.
std::expected<LocalInstallRun, std::string> running_local_install();

// Copies the application and makes the launcher. A program inside a folder
// named *.app is copied with that whole folder (build-tool folders left out);
// a program without one is copied alone, never the folder around it. A file
// that cannot be copied ends the install with its error, also when an older
// copy is in the way.
std::expected<InstallResult, std::string> install_local_run(const LocalInstallRun& run);

// The user's desktop folder as xdg-user-dir names it: XDG_DESKTOP_DIR of
// user-dirs.dirs in the configuration folder ($XDG_CONFIG_HOME, else
// ~/.config), else ~/Desktop. Nothing without a home folder.
std::optional<std::filesystem::path> xdg_desktop_dir(const std::filesystem::path& home,
                                                     const std::optional<std::filesystem::path>& config_home);

// xdg_desktop_dir for HOME and XDG_CONFIG_HOME: where the launcher goes (and
// where the cleanup looks for it). Nothing without HOME.
std::optional<std::filesystem::path> user_desktop_dir();

// The launcher's text for a program and an icon.
std::string desktop_entry_text(const std::filesystem::path& program, const std::filesystem::path& icon);

// The application's icon (a round badge in the brand's blue), as SVG.
std::string_view kavio_icon_svg();

}  // namespace kavio
