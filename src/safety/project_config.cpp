// Whether the folder a read-only command runs in configures its tool to start
// a program. A repository or project that came from elsewhere (or that the AI
// itself just wrote) could otherwise turn "git status" into running anything.
//
// For git the answer is asked of git itself, with the same discovery of the
// repository (a ".git" file pointing elsewhere included) and the same
// configuration files and includes as the command will see. Counted:
// - in the repository's own settings, every program setting and any alias;
// - in the user's and the system's settings, the programs git starts for a
//   reading command even without a terminal (fsmonitor, hooks, diff and
//   filter drivers, gpg). A pager runs only on a terminal, an editor only
//   for commands that write, credential and ssh helpers only for the
//   network, and an alias never stands for a git command of the same name;
// - hooks: core.hooksPath set anywhere, or an executable hook in the
//   repository (git status runs post-index-change);
// - submodules, whose configurations are their own: .gitmodules, folders
//   under .git/modules, or a repository recorded in the index (an
//   unabsorbed one keeps its own .git folder).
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

// Settings whose value git runs as a program for a command that only reads,
// with no terminal and no network (most through the shell).
bool runs_when_reading(const std::string& key, std::string_view value) {
  auto ends = [&](std::string_view s) { return key.ends_with(s); };
  auto starts = [&](std::string_view s) { return key.starts_with(s); };
  if (key == "core.fsmonitor") return !is_boolean(value);  // true: git's own daemon
  if (key == "core.hookspath" || key == "diff.external" || key == "gpg.program" || key == "gpg.ssh.defaultkeycommand") {
    return true;
  }
  if (starts("diff.") && (ends(".textconv") || ends(".command"))) return true;
  if (starts("filter.") && (ends(".clean") || ends(".smudge") || ends(".process"))) return true;
  if (starts("gpg.") && ends(".program")) return true;
  return false;
}

// Settings whose value git runs as a program at all.
bool names_program(const std::string& key, std::string_view value) {
  auto ends = [&](std::string_view s) { return key.ends_with(s); };
  auto starts = [&](std::string_view s) { return key.starts_with(s); };
  if (runs_when_reading(key, value)) return true;
  if (starts("pager.") || key == "core.pager") return !is_boolean(value);
  if (key == "core.editor" || key == "sequence.editor" || key == "core.sshcommand" || key == "core.askpass" ||
      key == "core.gitproxy" || key == "core.alternaterefscommand" || key == "interactive.difffilter" ||
      key == "uploadpack.packobjectshook") {
    return true;
  }
  if (starts("merge.") && ends(".driver")) return true;
  if (starts("credential.") && ends(".helper")) return true;
  if (key == "credential.helper") return true;
  return false;
}

Command git_command(const fs::path& folder, std::vector<std::string> args) {
  // Asking must not start what is asked about: no fsmonitor, no lock.
  args.insert(args.begin(), {"--no-pager", "-c", "core.fsmonitor=false"});
  Command cmd("git", std::move(args));
  child_command_env(cmd, portable_node_bin());
  cmd.cwd(folder).set_env("LC_ALL", "C").set_env("GIT_PAGER", "cat").set_env("GIT_TERMINAL_PROMPT", "0");
  cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
  cmd.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
  return cmd;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// Any executable hook other than git's own samples; a folder that cannot be
// listed is not vouched for.
bool has_hooks(const fs::path& hooks) {
  std::error_code ec;
  if (!fs::exists(hooks, ec)) return ec.value() != 0;
  fs::directory_iterator it(hooks, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    const fs::path& p = it->path();
    if (p.filename().string().ends_with(".sample")) continue;
    const fs::file_status st = fs::status(p, ec);
    if (ec) return true;
    if (fs::is_directory(st)) continue;
    if ((st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
        fs::perms::none) {
      return true;
    }
  }
  return false;
}

bool git_runs_programs(const fs::path& folder) {
  auto where = run_captured(
      git_command(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir", "--show-toplevel"}),
      15s);
  if (!where || where->timed_out) return true;
  // Not a repository: git reads no repository settings there. Any other
  // failure (a configuration git cannot read, say) is not vouched for.
  if (where->exit_code != 0) return where->err.find("not a git repository") == std::string::npos;
  const std::vector<std::string> dirs = lines_of(where->out);
  if (dirs.size() < 2) return true;
  const fs::path common_dir = dirs[0], top = dirs[1];

  std::error_code ec;
  if (fs::exists(common_dir / "modules", ec) || ec) return true;
  if (fs::exists(top / ".gitmodules", ec) || ec) return true;
  if (has_hooks(common_dir / "hooks")) return true;

  auto listed = run_captured(git_command(folder, {"config", "--list", "--show-scope", "--includes", "-z"}), 15s);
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
    const auto lf = entry.find('\n');
    // Section and variable names are listed in lower case, subsections as written.
    const std::string key = ascii_lower(entry.substr(0, lf));
    const std::string_view value = lf == std::string_view::npos ? std::string_view() : entry.substr(lf + 1);
    const bool own = scope == "local" || scope == "worktree";
    if (own ? names_program(key, value) || key.starts_with("alias.") : runs_when_reading(key, value)) return true;
  }

  // A repository recorded in the index (mode 160000) is a submodule even
  // without .gitmodules; git status looks into it with its own settings.
  auto staged = run_captured(git_command(folder, {"ls-files", "--stage", "-z"}), 15s);
  if (!staged || staged->exit_code != 0 || staged->timed_out) return true;
  std::string_view entries = staged->out;
  while (!entries.empty()) {
    if (entries.starts_with("160000 ")) return true;
    const auto end = entries.find('\0');
    if (end == std::string_view::npos) break;
    entries.remove_prefix(end + 1);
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
