// Whether the folder a read-only command runs in configures its tool to start
// a program. A repository or project that came from elsewhere (or that the AI
// itself just wrote) could otherwise turn "git status" into running anything.
//
// For git the answer is asked of git itself, with the same discovery of the
// repository (a ".git" file pointing elsewhere included) and the same
// configuration files and includes as the command will see. That git runs
// in the kernel sandbox the command will run in, with every transport refused
// and lazy fetching off: a repository can make even "git ls-files" start a
// program (a promisor remote's upload-pack, through the shell, to fetch a
// tree its index names but its object store lacks). Where the kernel cannot
// sandbox, git is not started and the answer is yes. Counted:
// - in the repository's own settings, every program setting and any alias;
//   what makes git reach another repository (a promisor remote, a partial
//   clone, upload-pack and receive-pack commands, remote helpers such as
//   ext:: and fd:: in URLs and in url.*.insteadOf, protocol permissions); a
//   file of attributes of its own choosing; and any include, whose file may
//   change under the check;
// - in the user's and the system's settings, the programs git starts for a
//   reading command even without a terminal (fsmonitor, hooks, diff and
//   filter drivers, gpg). A pager runs only on a terminal, an editor only
//   for commands that write, credential and ssh helpers only for the
//   network, and an alias never stands for a git command of the same name;
// - hooks: core.hooksPath set anywhere, or an executable hook in the
//   repository (git status runs post-index-change);
// - submodules, whose configurations are their own: .gitmodules, folders
//   under .git/modules, or a repository recorded in the index (an
//   unabsorbed one keeps its own .git folder);
// - attributes that name a filter, diff or merge driver other than git's own
//   (see names_driver), in any .gitattributes of the work tree or the index,
//   or in the repository's info/attributes.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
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

// Settings of the repository's own by which a reading git reaches another
// repository, and with it a program: a lazy fetch for a missing object runs
// the promisor remote's upload-pack through the shell, a remote helper
// ("ext::sh -c …", "fd::") is a program, and the protocol permissions decide
// which of those git allows.
bool reaches_out(const std::string& key, std::string_view value) {
  auto ends = [&](std::string_view s) { return key.ends_with(s); };
  if (key == "extensions.partialclone" || key == "protocol.allow") return true;
  if (key.starts_with("protocol.") && ends(".allow")) return true;
  if (key.starts_with("remote.")) {
    if (ends(".uploadpack") || ends(".receivepack") || ends(".promisor") || ends(".partialclonefilter") ||
        ends(".vcs")) {
      return true;
    }
    if (ends(".url") || ends(".pushurl")) return value.find("::") != std::string_view::npos;
  }
  // url.<base>.insteadOf rewrites addresses into <base>.
  if (key.starts_with("url.") && (ends(".insteadof") || ends(".pushinsteadof"))) {
    return key.find("::") != std::string::npos;
  }
  return false;
}

// Settings of the repository's own that bring in more settings or
// attributes from a file: the check reads them now, the command later.
bool brings_in(const std::string& key) {
  return key == "include.path" || (key.starts_with("includeif.") && key.ends_with(".path")) ||
         key == "core.attributesfile";
}

// Every transport git knows by name. A protocol.<name>.allow of the
// repository's own would win over protocol.allow alone.
constexpr std::string_view kTransports[] = {"file", "git", "ssh", "http", "https", "ftp", "ftps", "ext", "fd"};

// A git started by the check: inside the sandbox, in a scratch folder of
// its own, unable to reach any repository but the one it is asked about.
class SandboxedGit {
 public:
  // Nothing when the kernel cannot sandbox: then no git is started at all.
  static std::optional<SandboxedGit> open() {
    if (!sandbox_usable(sandbox_support())) return std::nullopt;
    auto scratch = SandboxScratch::create();
    if (!scratch) return std::nullopt;
    return SandboxedGit(std::move(*scratch));
  }

  std::expected<Captured, std::string> run(const fs::path& folder, std::vector<std::string> args) const {
    // Asking must not start what is asked about: no fsmonitor, no lock, no
    // transport (the settings reach the gits it starts as well).
    std::vector<std::string> front = {"--no-pager", "-c", "core.fsmonitor=false", "-c", "protocol.allow=never"};
    for (std::string_view t : kTransports) {
      front.push_back("-c");
      front.push_back("protocol." + std::string(t) + ".allow=never");
    }
    args.insert(args.begin(), front.begin(), front.end());
    Command cmd("git", std::move(args));
    child_command_env(cmd, portable_node_bin());
    cmd.cwd(folder).set_env("LC_ALL", "C").set_env("GIT_PAGER", "cat").set_env("GIT_TERMINAL_PROMPT", "0");
    cmd.set_env("GIT_OPTIONAL_LOCKS", "0");
    // Newer gits fetch nothing lazily with this; set, an empty list of
    // allowed protocols refuses every one whatever any setting says.
    cmd.set_env("GIT_NO_LAZY_FETCH", "1").set_env("GIT_ALLOW_PROTOCOL", "");
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) cmd.set_env(name, scratch_.path().string());
    cmd.sandbox({{scratch_.path()}});
    cmd.stdin_mode(Stdio::Null).stdout_mode(Stdio::Pipe).stderr_mode(Stdio::Pipe);
    return run_captured(std::move(cmd), 15s);
  }

 private:
  explicit SandboxedGit(SandboxScratch scratch) : scratch_(std::move(scratch)) {}
  SandboxScratch scratch_;
};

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

// git's own diff and merge drivers, which start nothing.
constexpr std::string_view kBuiltinDiffDrivers[] = {
    "ada", "bash", "bibtex", "cpp", "csharp", "css", "dts", "elixir", "fortran", "fountain", "golang", "html", "java",
    "kotlin", "markdown", "matlab", "objc", "pascal", "perl", "php", "python", "ruby", "rust", "scheme", "tex"};
constexpr std::string_view kBuiltinMergeDrivers[] = {"text", "binary", "union"};

// Whether lines of attributes name a filter, diff or merge driver. A driver
// starts a program only when configuration gives it one, and every such
// setting is counted where it stands; but which settings git sees for a
// driver depends on all of its scopes, includes and conditions at the time
// the command runs, and a user's driver (an lfs filter, say) may be handed
// files by a repository that was never meant to. So the name alone counts,
// configured or not, unless it is one of git's built-ins, which run nothing.
// A repository that names drivers is asked for; one that names none is not.
bool names_driver(std::string_view text) {
  auto builtin = [](std::string_view name, const auto& list) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
  };
  for (const std::string& line : lines_of(text)) {
    std::string_view rest = line;
    // The pattern (quoted, C-style, or up to the first blank; a macro's
    // "[attr]name" the same), then the attributes.
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '#') continue;
    std::size_t end = 0;
    if (rest.front() == '"') {
      end = 1;
      while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
      ++end;
    }
    end = std::min(rest.find_first_of(" \t", std::min(end, rest.size())), rest.size());
    rest.remove_prefix(end);
    while (!rest.empty()) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      const std::string_view attr = rest.substr(0, rest.find_first_of(" \t"));
      rest.remove_prefix(attr.size());
      if (attr.starts_with("filter=")) return true;
      if (attr.starts_with("diff=") && !builtin(attr.substr(5), kBuiltinDiffDrivers)) return true;
      if (attr.starts_with("merge=") && !builtin(attr.substr(6), kBuiltinMergeDrivers)) return true;
    }
  }
  return false;
}

// A file of attributes, read as git reads it; one that cannot be read (a
// pipe, a folder, too large) is not vouched for. Missing: nothing named.
bool attributes_name_driver(const fs::path& file) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return false;
  const auto size = fs::file_size(file, ec);
  if (ec || size > (1u << 20)) return true;
  auto text = read_file(file);
  return !text || names_driver(*text);
}

bool git_runs_programs(const fs::path& folder) {
  const auto git = SandboxedGit::open();
  if (!git) return true;
  auto where = git->run(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir", "--show-toplevel"});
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
  if (attributes_name_driver(common_dir / "info" / "attributes")) return true;

  auto listed = git->run(folder, {"config", "--list", "--show-scope", "--includes", "-z"});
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
    if (own ? names_program(key, value) || key.starts_with("alias.") || reaches_out(key, value) || brings_in(key)
            : runs_when_reading(key, value)) {
      return true;
    }
  }

  // From the top of the work tree: the index and the attributes of the
  // whole repository, wherever in it the command starts.
  // A repository recorded in the index (mode 160000) is a submodule even
  // without .gitmodules; git status looks into it with its own settings.
  auto staged = git->run(top, {"ls-files", "--stage", "-z"});
  if (!staged || staged->exit_code != 0 || staged->timed_out) return true;
  std::string_view entries = staged->out;
  while (!entries.empty()) {
    if (entries.starts_with("160000 ")) return true;
    const auto end = entries.find('\0');
    if (end == std::string_view::npos) break;
    entries.remove_prefix(end + 1);
  }

  // Attributes files in the work tree, tracked or not (git reads an
  // untracked one for the tracked files beside it), and those only the
  // index holds: git reads them from there, which is not followed here.
  auto attributes = git->run(top, {"ls-files", "-z", "--cached", "--others", "--exclude-standard", "--",
                                   ":(glob)**/.gitattributes"});
  if (!attributes || attributes->exit_code != 0 || attributes->timed_out) return true;
  std::string_view names = attributes->out;
  while (!names.empty()) {
    const auto end = names.find('\0');
    const std::string_view name = names.substr(0, end);
    names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
    if (name.empty()) continue;
    const fs::path file = top / std::string(name);
    if (!fs::exists(fs::symlink_status(file, ec)) || ec) return true;
    if (attributes_name_driver(file)) return true;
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
