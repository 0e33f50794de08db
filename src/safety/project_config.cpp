// Whether the folder a read-only command runs in configures its tool to start
// a program. A repository or project that came from elsewhere (or that the AI
// itself just wrote) could otherwise turn "git status" into running anything.
//
// For git the answer is asked of git itself, with the same discovery of the
// repository and the same includes as the command will see. Only the
// repository's own settings count: the user's global and system settings
// (a pager, git-lfs's filters) are the user's own choice.
#include <chrono>
#include <string_view>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "safety/command_safety.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool is_boolean(std::string_view value) {
  const std::string v = ascii_lower(value);
  return v.empty() || v == "true" || v == "false" || v == "yes" || v == "no" || v == "on" || v == "off" ||
         v == "1" || v == "0";
}

// Settings whose value git runs as a program (most through the shell).
bool names_program(const std::string& key_as_listed, std::string_view value) {
  // Section and variable names are listed in lower case, subsections as written.
  const std::string key = ascii_lower(key_as_listed);
  auto ends = [&](std::string_view s) { return key.ends_with(s); };
  auto starts = [&](std::string_view s) { return key.starts_with(s); };
  if (key == "core.fsmonitor") return !is_boolean(value);  // true: git's own daemon
  if (starts("pager.") || key == "core.pager") return !is_boolean(value);
  if (key == "core.editor" || key == "sequence.editor" || key == "core.sshcommand" || key == "core.askpass" ||
      key == "core.gitproxy" || key == "core.alternaterefscommand" || key == "diff.external" ||
      key == "interactive.difffilter" || key == "uploadpack.packobjectshook" || key == "gpg.program" ||
      key == "gpg.ssh.defaultkeycommand") {
    return true;
  }
  if (starts("diff.") && (ends(".textconv") || ends(".command"))) return true;
  if (starts("filter.") && (ends(".clean") || ends(".smudge") || ends(".process"))) return true;
  if (starts("merge.") && ends(".driver")) return true;
  if (starts("gpg.") && ends(".program")) return true;
  if (starts("credential.") && ends(".helper")) return true;
  if (key == "credential.helper") return true;
  if (starts("alias.") && value.starts_with("!")) return true;
  return false;
}

Command git_command(const fs::path& folder, std::vector<std::string> args) {
  Command cmd("git", std::move(args));
  child_command_env(cmd, portable_node_bin());
  cmd.cwd(folder).set_env("LC_ALL", "C").set_env("GIT_PAGER", "cat").set_env("GIT_TERMINAL_PROMPT", "0");
  cmd.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
  return cmd;
}

bool git_runs_programs(const fs::path& folder) {
  auto dir = run_captured(git_command(folder, {"--no-pager", "rev-parse", "--absolute-git-dir"}), 15s);
  if (!dir || dir->timed_out) return true;
  // Not a repository: git reads no repository settings there. Any other
  // failure (a configuration git cannot read, say) is not vouched for.
  if (dir->exit_code != 0) return dir->err.find("not a git repository") == std::string::npos;
  std::string git_dir = dir->out;
  while (!git_dir.empty() && (git_dir.back() == '\n' || git_dir.back() == '\r')) git_dir.pop_back();
  // Submodules keep configurations of their own, which "git status" and
  // "git diff" start git in.
  std::error_code ec;
  if (!git_dir.empty() && fs::exists(fs::path(git_dir) / "modules", ec)) return true;

  auto listed = run_captured(git_command(folder, {"--no-pager", "config", "--list", "--show-scope", "--includes", "-z"}),
                             15s);
  if (!listed || listed->exit_code != 0 || listed->timed_out) return true;
  // Entries: scope NUL key LF value NUL (no LF and no value for a bare key).
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    const auto scope_end = rest.find('\0');
    if (scope_end == std::string_view::npos) return true;
    const std::string_view scope = rest.substr(0, scope_end);
    rest.remove_prefix(scope_end + 1);
    const auto entry_end = rest.find('\0');
    const std::string_view entry = rest.substr(0, entry_end);
    rest.remove_prefix(entry_end == std::string_view::npos ? rest.size() : entry_end + 1);
    if (scope != "local" && scope != "worktree") continue;
    const auto lf = entry.find('\n');
    const std::string key(entry.substr(0, lf));
    const std::string_view value = lf == std::string_view::npos ? std::string_view() : entry.substr(lf + 1);
    if (names_program(key, value)) return true;
  }
  return false;
}

// A marker file in the folder or any folder above it, up to (not including)
// the home folder, whose files are the user's own settings.
bool marker_above(const fs::path& folder, std::initializer_list<std::string_view> names) {
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec).lexically_normal();
  if (ec) return true;
  const fs::path home = home_dir().lexically_normal();
  for (;;) {
    if (at == home || at == home / "") return false;
    for (std::string_view name : names) {
      if (fs::exists(at / name, ec) || ec) return true;
    }
    if (!at.has_relative_path()) return false;
    fs::path up = at.parent_path();
    if (up == at) return false;
    at = std::move(up);
  }
}

}  // namespace

bool project_runs_programs(ProjectTool tool, const fs::path& folder) {
  switch (tool) {
    case ProjectTool::None:
      return false;
    case ProjectTool::Git:
      return git_runs_programs(folder);
    case ProjectTool::Cargo:
      // Cargo's configuration names rustc and its wrappers; a toolchain file
      // can name a toolchain of its own (a folder of programs).
      return marker_above(folder, {".cargo/config", ".cargo/config.toml", "rust-toolchain", "rust-toolchain.toml"});
    case ProjectTool::Yarn:
      // yarnPath in .yarnrc.yml runs the project's own copy of yarn.
      return marker_above(folder, {".yarnrc.yml", ".yarnrc"});
  }
  return true;
}

}  // namespace kavio
