#pragma once
// Running the steps of an install recipe: the portable runtimes, npm and pip
// packages, and shell commands, with every output line streamed to a progress
// sink as it comes.
//
// What is checked before anything runs:
// - package names and index addresses are validated, and npm and pip get them
//   as separate arguments: no recipe text is ever pasted into a shell line;
// - an index is accepted only as a whole https address (an npm registry also
//   when it is the one this machine's npm is configured with);
// - a shell command the command classifier judges dangerous is refused;
// - a shell command written for Windows (PowerShell, cmd) is skipped here with
//   a line saying so: sh would give it a different meaning or fail, and the
//   steps that do the real work on this system are the package steps.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtimes/manifest.hpp"
#include "runtimes/runtime_archive.hpp"
#include "platform/process.hpp"

namespace kavio {

// Progress of an install: a phase ("step", "out", "verify", "repair", "done",
// "error", "err") and a line.
using InstallSink = ArchiveSink;

// Whether the command classifier refuses a recipe or fix command line
// (safety/command_safety.hpp, the install site's list and its rules); the
// reason names what was matched.
std::optional<std::string> refused_command(std::string_view command);

// Whether a command line is written for Windows' command interpreters, by any
// of these marks (outside quotes where quoting matters):
// - a %NAME% variable reference (cmd's syntax);
// - a first word that names a Windows program: a path with "\" or a drive
//   letter, a name ending in .exe, .cmd, .bat or .ps1, or powershell, pwsh,
//   cmd, call, winget, setx;
// - cmd's "exit /b";
// - a single "&" between two commands (cmd's "then"; sh would send the first
//   command to the background and run the rest at once).
bool is_windows_command_line(std::string_view command);

// The name and address checks; the error is the user-facing refusal text.
std::expected<void, std::string> check_npm_package(std::string_view package);
std::expected<void, std::string> check_pip_package(std::string_view package);
// "https://" + host (letters, digits, "." and "-") + optional ":port" +
// optional path and query of URL characters; no user part, fragment, blank,
// quote or shell character.
bool is_whole_https_url(std::string_view url);

// Runs a prepared command to its end (standard input empty), sending each
// non-blank line of standard output and of standard error as ("out", line)
// as it is written, both read on the calling thread (so neither pipe can fill
// up and stall the child, and the sink is only called there). Exit code 0
// is success; otherwise "命令退出码 {}：{}" with the code (-1 for a signal) and
// the last 300 bytes of standard error, or `display` when it printed none.
std::expected<void, std::string> run_streaming(Command command, const std::string& display,
                                               const InstallSink& sink);
// The same for a shell command line ("sh -c"), in the child environment with
// `extra` first on PATH.
std::expected<void, std::string> run_shell_streaming(const std::string& command_line,
                                                     const std::optional<std::filesystem::path>& extra,
                                                     const InstallSink& sink);

// A HEAD request through run_curl (6 s to connect, 10 s in all): whether the
// address answered at all (any HTTP status).
bool probe_url_reachable(const std::string& url);

// Whether a ".whl" file (any letter case) lies in the folder tree, looking at
// most 7 levels deep (depth counts from the given value).
bool has_cached_wheel(const std::filesystem::path& folder, unsigned depth = 0);

// What the steps reach outside themselves; tests replace members. Empty
// members use the real thing.
struct InstallStepServices {
  // The registry this machine's npm uses ("npm config get registry"); nothing
  // when npm cannot tell.
  std::function<std::optional<std::string>()> configured_npm_registry;
  std::function<bool(const std::string& url)> probe_url;
  std::function<std::expected<void, std::string>(const Skill&, const std::optional<std::string>& min,
                                                 const InstallSink&)>
      ensure_node;
  std::function<std::expected<void, std::string>(const Skill&, const InstallSink&)> ensure_python;
  // Adds a folder to the user's shell PATH; default add_dir_to_shell_path.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> add_to_shell_path;
};

// Runs the steps in order, each announced as ("step", label); stops at the
// first failure with its error text.
std::expected<void, std::string> run_install_steps(const Skill& manifest, const std::vector<Step>& steps,
                                                   const InstallSink& sink);
std::expected<void, std::string> run_install_steps(const Skill& manifest, const std::vector<Step>& steps,
                                                   const InstallSink& sink,
                                                   const InstallStepServices& services);

// The npm command of an npm_install step, as argument lists: one per registry
// to try, in order (the recipe's, then the machine's own unless they are the
// same). Exposed so that tests can check exactly what npm receives.
struct NpmAttempt {
  std::string registry_label;  // shown in the switch-over line and errors
  std::vector<std::string> args;  // after "npm"
};
std::expected<std::vector<NpmAttempt>, std::string> npm_install_attempts(
    const Skill& manifest, const NpmInstallStep& step, const std::optional<std::string>& configured_registry);

// The arguments after the Python program of a pip_install step.
std::vector<std::string> pip_install_args(const Skill& manifest, const PipInstallStep& step);

// The result of the environment check before an install: {"ok", "issues",
// "fixed", "warnings"}. On this system there is nothing to check or repair:
// always ok with three empty lists.
ordered_json install_precheck();

}  // namespace kavio
