#pragma once
// How a terminal's shell is prepared: the user's login shell, the tool folders
// in front of PATH, the OpenClaw home, the package mirrors and the loopback
// hosts that must bypass a proxy. The in-app sessions, the external terminal
// and the agent turns all prepare their shells through these functions, so a
// tool found in one is found in the others.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace kavio {

// ~/.kavio/openclaw of the user's real home (home_dir; the test home does not apply).
std::string openclaw_home();

// The PATH a terminal gets: the tool folders (portable Node.js first when it
// is installed) joined with ":", then ":" and the inherited PATH; only the
// inherited PATH (or "") when there are no tool folders.
std::string augmented_path();

// The user's shell: SHELL when set, else the account database's login shell,
// else /bin/sh.
std::string login_shell_path();

// How a terminal starts the user's shell so that, once the shell's own start
// files have run (/etc/profile sets PATH anew on many systems), the tool
// folders stand in front of PATH, each once, and the user's own start files
// still run once each, in the order their shell runs them, with $0 as
// before. A start file of Kavio's (under ~/.kavio/term) runs them and then
// puts the folders in front:
// - bash: a login shell begun in POSIX mode ("--posix -l"), whose one start
//   file is then ENV's; it leaves POSIX mode first and stays a login shell;
// - sh, dash, ash: an interactive shell with ENV naming the start file, which
//   runs what a login sh runs (/etc/profile, ~/.profile, the user's ENV);
// - zsh: a login shell with ZDOTDIR naming Kavio's stand-ins, which run the
//   user's files from the user's folder;
// - any other shell, or when the start files cannot be written: a plain
//   login shell, with the tool folders only in the PATH it inherits.
struct LoginShellStart {
  std::vector<std::string> args;  // after the program
  std::vector<std::pair<std::string, std::string>> env;  // set for the shell
};
// Forced: the shell is told it is interactive ("-i"), as a window's start
// script tells the shell it ends in; else its terminal tells it.
enum class ShellInteractive { ByTerminal, Forced };
LoginShellStart login_shell_start(const std::string& shell, ShellInteractive interactive);

// The user's shell started that way; SHELL is set for the child when this
// process has none.
Command login_shell_command();

// The pieces of a terminal's environment, each on its own.
void set_pty_path_env(Command& command);
void openclaw_env(Command& command);        // creates the OpenClaw home when missing
void package_mirror_env(Command& command);  // pip and uv indexes
void no_proxy_env(Command& command);        // NO_PROXY and no_proxy with the loopback hosts
// All of them in order, with TERM=xterm-256color after PATH.
void apply_terminal_env(Command& command);

// The working folder of a terminal: `cwd` trimmed when it names an existing
// folder, else the home folder.
std::string terminal_cwd(const std::optional<std::string>& cwd);

// Whether a start command may be typed into a terminal: a first word from the
// tools' list, then plain words only (letters, digits, "-_=./:", no "..").
bool check_initial_command(std::string_view text);

// "t1", "t2", …: the ids of in-app sessions and external terminal scripts,
// never repeated within one process.
std::string next_terminal_id();

}  // namespace kavio
