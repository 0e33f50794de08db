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
// - a shell command the command classifier judges dangerous, or cannot judge,
//   is refused;
// - a shell command written for Windows (PowerShell, cmd) is skipped here with
//   a line saying so: sh would give it a different meaning or fail, and the
//   steps that do the real work on this system are the package steps;
// - before npm starts, its registries must answer a quick request by the way
//   npm will take (its own proxy setting, the desktop's proxy, or none): when
//   none answers, the step ends within seconds with one line saying so
//   instead of npm's minutes of retries.
//
// Every command of a step (npm, pip, a recipe's shell line) runs in a new empty
// folder of its own, never in the folder the application was started in.
#include <chrono>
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

// Why the command classifier refuses a recipe, verify or fix command line
// (safety/command_safety.hpp, the install site's list and its rules).
struct CommandRefusal {
  // The line is past what the classifier can read (too long, too deeply
  // nested, code it cannot see): there is no pattern to name.
  bool unjudged = false;
  std::string pattern;  // what was matched
  std::string reason;   // why it could not be judged; may be empty
};
std::optional<CommandRefusal> refused_command(std::string_view command);

// Where a refused line came from; each says it in its own words.
enum class RefusedLine { RecipeStep, VerifyLine, FixCommand };
// The refusal as the user reads it, or nothing when the line may run.
std::optional<std::string> command_refusal(std::string_view command, RefusedLine line);

// A folder of one command's own to start in: new and empty (mode 0700, an
// unguessable name) under ~/.kavio/run, removed with whatever the command left
// in it when the object goes. A recipe or fix line thus never starts in the
// folder the application happened to start in (from a desktop launcher: the
// home), where a relative path or a "*" would reach the user's files; and not
// under the shared temporary folder either, where another account could plant
// a repository or project file that git, npm or pip would read from a folder
// above.
class CommandFolder {
 public:
  // The error reads "建临时目录失败: {}" with the system's message.
  static std::expected<CommandFolder, std::string> create();
  CommandFolder(CommandFolder&& other) noexcept;
  CommandFolder& operator=(CommandFolder&&) = delete;
  CommandFolder(const CommandFolder&) = delete;
  CommandFolder& operator=(const CommandFolder&) = delete;
  ~CommandFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit CommandFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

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

// How long a running command may stay silent before the sink hears that it
// is still at work, and the line it then hears (the seconds since it started).
inline constexpr std::chrono::seconds STILL_RUNNING_AFTER{10};
inline constexpr std::string_view STILL_RUNNING_LINE = "仍在安装…（已用 {} 秒）";

// Runs a prepared command to its end (standard input empty), sending each
// non-blank line of standard output and of standard error as ("out", line)
// as it is written, both read on the calling thread (so neither pipe can fill
// up and stall the child, and the sink is only called there), and
// STILL_RUNNING_LINE whenever `quiet_limit` passes without a line. A command
// without a working folder of its own starts in a CommandFolder. Exit code 0
// is success; otherwise "命令退出码 {}：{}" with the code (-1 for a signal) and
// the last 300 bytes of standard error, or `display` when it printed none.
std::expected<void, std::string> run_streaming(Command command, const std::string& display,
                                               const InstallSink& sink,
                                               std::chrono::milliseconds quiet_limit = STILL_RUNNING_AFTER);
// The same for a shell command line ("sh -c"), in the child environment with
// `extra` first on PATH.
std::expected<void, std::string> run_shell_streaming(const std::string& command_line,
                                                     const std::optional<std::filesystem::path>& extra,
                                                     const InstallSink& sink,
                                                     std::chrono::milliseconds quiet_limit = STILL_RUNNING_AFTER);

// A HEAD request through run_curl (6 s to connect, 10 s in all): whether the
// address answered at all (any HTTP status).
bool probe_url_reachable(const std::string& url);

// How a package source answered a quick HEAD request (5 s to connect, 8 s in
// all), through `proxy` ("http://host:port") when one is given.
struct SourceAnswer {
  // Any HTTP status counts, and so does a proxy that asks for a password; a
  // name that does not resolve, a refused or silent connection, or a proxy
  // that says the source is out of its reach does not.
  bool answered = false;
  std::string detail;  // curl's own words, for the install log
};
SourceAnswer probe_source(const std::string& url, const std::optional<std::string>& proxy);
struct SourceAsk {
  std::string url;
  std::optional<std::string> proxy;
};
// All at once, one thread each: the answers in the order asked.
using SourceProbe = std::function<SourceAnswer(const std::string& url, const std::optional<std::string>& proxy)>;
std::vector<SourceAnswer> probe_sources(const std::vector<SourceAsk>& asks, const SourceProbe& probe = {});

// The one line an install ends with when no npm registry answered: the
// network, or the way to the registries, is down. Repeating the install at
// once (a repair pass, another registry) cannot help; what curl said is in the
// install log.
inline constexpr std::string_view SOURCES_UNREACHABLE = "连不上网络或 npm 软件源：请检查网络连接或代理设置后重试。";

// Whether a ".whl" file (any letter case) lies in the folder tree, looking at
// most 7 levels deep (depth counts from the given value).
bool has_cached_wheel(const std::filesystem::path& folder, unsigned depth = 0);

// What this machine's npm is set up with, as far as it tells.
struct NpmSetup {
  std::optional<std::string> registry;  // nothing when npm cannot tell
  std::optional<std::string> proxy;     // its https-proxy, else its proxy
  // npm has a proxy it will not show (one with a password in it).
  bool proxy_hidden = false;
};
// "npm config get registry https-proxy proxy", read in a CommandFolder.
NpmSetup read_npm_setup();

// What the steps reach outside themselves; tests replace members. Empty
// members use the real thing.
struct InstallStepServices {
  // Default read_npm_setup.
  std::function<NpmSetup()> npm_setup;
  // "host:port" of the desktop's HTTPS proxy; default system_https_proxy.
  std::function<std::optional<std::string>()> system_proxy;
  // Default probe_source.
  SourceProbe probe_source;
  // Lines for install.log alone (what the registry check heard); default: none.
  std::function<void(std::string_view line)> log_detail;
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
  std::optional<std::string> registry;  // the address asked; nothing: npm's own, unknown
};
std::expected<std::vector<NpmAttempt>, std::string> npm_install_attempts(
    const Skill& manifest, const NpmInstallStep& step, const std::optional<std::string>& configured_registry);

// How npm goes to its registries, chosen before it starts. The ways, in this
// order: npm's own proxy setting when it has one; the desktop's proxy when
// there is one; no proxy. The first by which some registry answers wins, and
// npm is told only what it would not do by itself: the desktop's proxy (npm
// never sees it otherwise: children get no proxy variables), or, when its own
// proxy failed and the straight way answered, to leave that proxy aside for
// this install (npm_config_proxy=false, npm_config_https_proxy=null, values
// npm accepts; an empty value is refused by npm with a warning and the
// setting stays). The settings go in npm's environment, not on its command
// line, where a password in a proxy address would be readable by anyone.
struct NpmRoute {
  std::vector<NpmAttempt> attempts;  // those whose registry answered, in order
  std::vector<std::pair<std::string, std::string>> env;  // for npm's environment
  std::vector<std::string> notes;  // lines for the page: the way taken, registries left out
};
// The route, or SOURCES_UNREACHABLE when no registry answered by any way (each
// answer goes to `log`). npm's own proxy hidden, or a registry npm cannot
// name, cannot be checked: npm then runs as it would by itself.
std::expected<NpmRoute, std::string> choose_npm_route(std::vector<NpmAttempt> attempts, const NpmSetup& npm,
                                                      const std::optional<std::string>& system_proxy,
                                                      const SourceProbe& probe,
                                                      const std::function<void(std::string_view)>& log);

// The arguments after the Python program of a pip_install step.
std::vector<std::string> pip_install_args(const Skill& manifest, const PipInstallStep& step);

// The result of the environment check before an install: {"ok", "issues",
// "fixed", "warnings"}. On this system there is nothing to check or repair:
// always ok with three empty lists.
ordered_json install_precheck();

}  // namespace kavio
