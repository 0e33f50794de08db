#pragma once
// The one-click set-up of the AI tools' base components (the page's
// `optimize_env`): a usable Node.js (the portable one installed when needed)
// and Git. Progress lines go to the page as "kavio:optimize_env" events. Git
// is never installed here: when it is missing the reply says so, with the
// command that installs it on this distribution, and no package manager is
// run on the user's behalf.
//
// Also the repair of a stale "utils" package in the portable Python that hides
// Hermes' own module.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "host/app_handle.hpp"
#include "runtimes/manifest.hpp"
#include "runtimes/runtime_archive.hpp"

namespace kavio {

inline constexpr std::string_view OPTIMIZE_ENV_EVENT = "kavio:optimize_env";
inline constexpr std::string_view GIT_READY_LINE = "Git 已就绪";
// When the Node.js step is not connected in this build.
inline constexpr std::string_view NODE_STEP_MISSING_TEXT = "便携 Node.js 安装功能还没有装进当前版本";

// The reply of `optimize_env`; every value a text.
struct EnvToolsResult {
  std::string node;           // "ok" or "fail: <why>"
  std::string git;            // "ok" or "fail: <why, with how to install it>"
  std::string pwsh = "skip";  // PowerShell 7: not on this platform
  std::string command_guard = "ok";
};

// {"node", "git", "pwsh", "command_guard"} in that order.
ordered_json env_tools_result_to_json(const EnvToolsResult& result);

// Makes a usable Node.js of at least `min_version` (any when none) available,
// installing the portable one from the recipe when needed, with its progress
// lines on the sink; the error text when it could not.
using EnvNodeStep = std::function<std::expected<void, std::string>(
    const Skill& manifest, const std::optional<std::string>& min_version, const ArchiveSink& sink)>;
// The Node.js step `optimize_env` uses (the portable-runtime installer, set at
// wiring); returns the one it replaces. Unset, the step fails with
// NODE_STEP_MISSING_TEXT.
EnvNodeStep set_env_node_step(EnvNodeStep step);

// What install_env_components works with; tests give their own.
struct EnvComponentServices {
  // The install recipe; empty: load_install_manifest().
  std::function<std::expected<Skill, std::string>()> load_manifest;
  // Empty: the step set by set_env_node_step.
  EnvNodeStep ensure_node;
  // Where the distribution is named; empty: /etc/os-release, else
  // /usr/lib/os-release.
  std::filesystem::path os_release;
};

// The command a user runs to install Git on the distribution an os-release
// text describes (its ID, then each word of ID_LIKE): apt on the Debian family,
// dnf on the Fedora/Red Hat family, pacman on Arch, zypper on SUSE. Nothing for
// any other.
std::optional<std::string> git_install_command(std::string_view os_release_text);
// The sentence that tells how to install Git: "请在终端运行「<command>」安装"
// or, without a known command, "请用系统的包管理器安装 git".
std::string git_install_advice(std::string_view os_release_text);

// Emits one progress line as "kavio:optimize_env" (payload: the line as a
// JSON string) to the application's windows; the phase is not shown. Without
// an application (headless), to the running one if any.
void emit_optimize_env_line(const AppHandle& app, std::string_view phase, std::string_view line);

// The Node.js step, then the Git check. Blocking; never fails (each step's
// failure is in the result).
EnvToolsResult install_env_components(const AppHandle& app);
EnvToolsResult install_env_components(const AppHandle& app, const EnvComponentServices& services);

// The "utils" package folder beside Hermes' utils.py in the portable Python's
// Lib/site-packages is removed unless its __init__.py defines both
// fast_safe_load and atomic_replace. A warning only when the removal failed.
std::optional<std::string> patch_hermes_utils_shadow();
// The same for a given Python program (tests).
std::optional<std::string> patch_hermes_utils_shadow(const std::filesystem::path& python3_program);

}  // namespace kavio
