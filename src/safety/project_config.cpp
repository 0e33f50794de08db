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
//   reading command even without a terminal (fsmonitor, hooks, an external
//   diff, gpg), named as the user's own. A diff or filter driver of theirs
//   runs only for files whose attributes name it: it counts once the
//   repository's attributes do, named as the project handing files to the
//   user's program, and asks nothing otherwise (an lfs filter installed for
//   every repository). The user's own attributes file is theirs as well and
//   is not read. A pager runs only on a terminal, an editor only for
//   commands that write, credential and ssh helpers only for the network,
//   and an alias never stands for a git command of the same name;
// - hooks: core.hooksPath set anywhere, or an executable hook in the
//   repository (git status runs post-index-change);
// - submodules, whose configurations are their own: .gitmodules, folders
//   under .git/modules, or a repository recorded in the index (an
//   unabsorbed one keeps its own .git folder);
// - attributes that name a filter, diff or merge driver other than git's own
//   (see names_driver), in any .gitattributes of the work tree or the index,
//   or in the repository's info/attributes.
// A bare repository (the work folder itself may be one) is checked the same
// way, with no work tree to look into.
//
// For npm and pnpm, the settings files of the folder and those above it, by
// their real paths (folders_up_to_home), up to the home folder, whose files
// are the user's own: .npmrc (read as npm reads it, safety/npmrc_reading.hpp),
// and for pnpm also pnpm-workspace.yaml (read as YAML, as pnpm reads it,
// safety/workspace_yaml.hpp) and a pnpmfile. Counted: a setting that names a
// program or a shell (git, script-shell, shell, node-options, editor, …,
// anything ending in -command, -program or -shell), or brings in other
// settings or code (userconfig, globalconfig, pnpmfile, configDependencies,
// a node version of the project's choosing); a pnpmfile itself.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "safety/command_safety.hpp"
#include "safety/npmrc_reading.hpp"
#include "safety/project_config.hpp"
#include "safety/workspace_yaml.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Values from a project's files go into a question: one line, control
// characters dropped, kept short.
constexpr std::size_t kShownValue = 120;

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out += c;
  }
  if (out.size() > kShownValue) {
    std::size_t cut = kShownValue;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "…";
  }
  return out;
}

// A path as the kernel reaches it: the links of its existing part followed.
fs::path real_path(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : out;
}

// A file as a question names it: relative to the folder when inside it.
std::string shown_file(const fs::path& file, const fs::path& folder) {
  const fs::path base = real_path(folder);
  const fs::path f = file.lexically_normal();
  if (!base.empty()) {
    const fs::path rel = f.lexically_relative(base);
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return shown(rel.string());
  }
  return shown(f.string());
}

ProjectProgram named_by_setting(ProjectTool tool, std::string file, std::string_view key, std::string_view value) {
  ProjectProgram p{tool, std::move(file), shown(std::string(key) + "=" + std::string(value)), {}};
  p.warning = fmt::format("注意：这个项目的 {} 设置了 {} 要运行的程序（{}），在沙箱外运行会执行它。", p.file,
                          project_tool_name(tool), p.setting);
  p.parts = {"project_setting",
             {{"tool", std::string(project_tool_name(tool))}, {"file", p.file}, {"setting", p.setting}}};
  return p;
}

ProjectProgram program_file(ProjectTool tool, std::string file) {
  ProjectProgram p{tool, std::move(file), {}, {}};
  p.warning = fmt::format("注意：这个项目的 {} 是 {} 会运行的程序，在沙箱外运行会执行它。", p.file,
                          project_tool_name(tool));
  p.parts = {"project_program", {{"tool", std::string(project_tool_name(tool))}, {"file", p.file}}};
  return p;
}

// Something that may lead to a program which Kavio did not follow to its
// end; `detail` is a fixed phrase, or a setting shown as it stands.
ProjectProgram not_vouched_for(ProjectTool tool, std::string file, std::string detail, std::string setting = {}) {
  ProjectProgram p{tool, std::move(file), std::move(setting), {}};
  std::string where = p.file;
  if (!detail.empty()) where += where.empty() ? detail : "：" + detail;
  if (!p.setting.empty()) where += (where.empty() ? "" : " ") + p.setting;
  p.warning = fmt::format(
      "注意：Kavio 没能确认 {} 在这个项目里会不会运行别的程序（{}），在沙箱外运行可能会执行项目设置的程序。",
      project_tool_name(tool), where);
  p.parts = {"project_unconfirmed",
             {{"tool", std::string(project_tool_name(tool))}, {"file", p.file}, {"detail", detail},
              {"setting", p.setting}}};
  return p;
}

// A file of the user's own settings as a question names it: "~/.gitconfig".
std::string users_file(std::string_view path) {
  const fs::path f = fs::path(path).lexically_normal();
  for (const fs::path& home : {home_dir().lexically_normal(), real_path(home_dir())}) {
    if (home.empty()) continue;
    const fs::path rel = f.lexically_relative(home);
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return shown("~/" + rel.string());
  }
  return shown(path);
}

// A setting of the user's own (or the computer's) that names a program:
// theirs, not the project's.
ProjectProgram users_setting(ProjectTool tool, std::string file, std::string_view key, std::string_view value) {
  ProjectProgram p{tool, std::move(file), shown(std::string(key) + "=" + std::string(value)), {}};
  p.warning = fmt::format("注意：你自己的 {} 设置了 {} 要运行的程序（{}），在沙箱外运行会执行它。", p.file,
                          project_tool_name(tool), p.setting);
  p.parts = {"user_setting", {{"tool", std::string(project_tool_name(tool))}, {"file", p.file}, {"setting", p.setting}}};
  return p;
}

// A driver the user's own settings give a program.
struct UsersDriver {
  std::string file;     // as shown
  std::string setting;  // "key=value", as shown
};

// The project's attributes hand its files to a driver that the user's own
// settings give a program: the project decides that it runs.
ProjectProgram users_driver(ProjectTool tool, std::string attributes, std::string attribute, const UsersDriver& d) {
  ProjectProgram p{tool, std::move(attributes), d.setting, {}};
  p.warning = fmt::format("注意：这个项目的 {}（{}）让 {} 运行你自己的 {} 里设置的程序（{}），在沙箱外运行会执行它。",
                          p.file, attribute, project_tool_name(tool), d.file, d.setting);
  p.parts = {"user_driver",
             {{"tool", std::string(project_tool_name(tool))},
              {"file", p.file},
              {"attribute", attribute},
              {"settings_file", d.file},
              {"setting", d.setting}}};
  return p;
}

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

// The driver a setting gives a program ("filter.lfs" for filter.lfs.clean):
// git runs it only for files whose attributes name the driver.
std::optional<std::string> driver_of(const std::string& key) {
  const bool filter = key.starts_with("filter.") && (key.ends_with(".clean") || key.ends_with(".smudge") ||
                                                     key.ends_with(".process"));
  const bool diff = key.starts_with("diff.") && (key.ends_with(".textconv") || key.ends_with(".command"));
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (!(filter || diff) || first == last) return std::nullopt;
  return key.substr(0, last);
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

// Any executable hook other than git's own samples (the first found); a
// folder that cannot be listed is not vouched for (the folder itself).
std::optional<fs::path> first_hook(const fs::path& hooks) {
  std::error_code ec;
  if (!fs::exists(hooks, ec)) return ec.value() != 0 ? std::optional(hooks) : std::nullopt;
  fs::directory_iterator it(hooks, ec);
  if (ec) return hooks;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return hooks;
    const fs::path& p = it->path();
    if (p.filename().string().ends_with(".sample")) continue;
    const fs::file_status st = fs::status(p, ec);
    if (ec) return p;
    if (fs::is_directory(st)) continue;
    if ((st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
        fs::perms::none) {
      return p;
    }
  }
  return std::nullopt;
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
// The first such attribute ("filter=lfs"), nothing when none.
std::optional<std::string> named_driver(std::string_view text) {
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
      if (attr.starts_with("filter=")) return std::string(attr);
      if (attr.starts_with("diff=") && !builtin(attr.substr(5), kBuiltinDiffDrivers)) return std::string(attr);
      if (attr.starts_with("merge=") && !builtin(attr.substr(6), kBuiltinMergeDrivers)) return std::string(attr);
    }
  }
  return std::nullopt;
}

// A file of attributes, read as git reads it; one that cannot be read (a
// pipe, a folder, too large) is not vouched for. Missing: nothing named.
std::optional<ProjectProgram> attributes_driver(const fs::path& file, const fs::path& folder,
                                                const std::map<std::string, UsersDriver>& users_drivers) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  auto unreadable = [&] { return not_vouched_for(ProjectTool::Git, shown_file(file, folder), "读不了这个属性文件"); };
  if (ec || size > (1u << 20)) return unreadable();
  auto text = read_file(file);
  if (!text) return unreadable();
  if (auto driver = named_driver(*text)) {
    // "filter=lfs" names the driver "filter.lfs".
    const std::string name = ascii_lower(driver->substr(0, driver->find('='))) + "." +
                             ascii_lower(driver->substr(driver->find('=') + 1));
    if (auto users = users_drivers.find(name); users != users_drivers.end()) {
      return users_driver(ProjectTool::Git, shown_file(file, folder), shown(*driver), users->second);
    }
    return not_vouched_for(ProjectTool::Git, shown_file(file, folder), "属性里指定了驱动", *driver);
  }
  return std::nullopt;
}

std::optional<ProjectProgram> git_program(const fs::path& folder) {
  const ProjectTool tool = ProjectTool::Git;
  const auto git = SandboxedGit::open();
  if (!git) return not_vouched_for(tool, "", "这台电脑不能在沙箱里检查 git 的设置");
  auto unfinished = [&] { return not_vouched_for(tool, "", "检查 git 的设置没有完成"); };
  auto where = git->run(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir", "--show-toplevel"});
  if (!where || where->timed_out) return unfinished();
  fs::path common_dir, top;
  if (where->exit_code != 0) {
    // Not a repository: git reads no repository settings there.
    if (where->err.find("not a git repository") != std::string::npos) return std::nullopt;
    // A bare repository (the folder itself may be one) has no work tree to
    // show; any other failure (a configuration git cannot read, say) is not
    // vouched for.
    auto bare = git->run(folder, {"rev-parse", "--path-format=absolute", "--git-common-dir", "--is-bare-repository"});
    if (!bare || bare->timed_out || bare->exit_code != 0) return unfinished();
    const std::vector<std::string> lines = lines_of(bare->out);
    if (lines.size() < 2 || lines[1] != "true") return unfinished();
    common_dir = lines[0];
  } else {
    const std::vector<std::string> dirs = lines_of(where->out);
    if (dirs.size() < 2) return unfinished();
    common_dir = dirs[0];
    top = dirs[1];
  }
  auto file = [&](const fs::path& p) { return shown_file(p, folder); };

  std::error_code ec;
  if (fs::exists(common_dir / "modules", ec) || ec) {
    return not_vouched_for(tool, file(common_dir / "modules"), "仓库有子模块，子模块有自己的设置");
  }
  if (!top.empty() && (fs::exists(top / ".gitmodules", ec) || ec)) {
    return not_vouched_for(tool, file(top / ".gitmodules"), "仓库有子模块，子模块有自己的设置");
  }
  if (auto hook = first_hook(common_dir / "hooks")) return program_file(tool, file(*hook));

  auto listed = git->run(folder, {"config", "--list", "--show-scope", "--show-origin", "--includes", "-z"});
  if (!listed || listed->exit_code != 0 || listed->timed_out) return unfinished();
  // Entries: scope NUL origin NUL key LF value NUL (no LF and no value for a
  // bare key). The origin is "file:" and the file, relative to the top of
  // the work tree (git's own folder once it has found the repository; the
  // folder itself for a bare one there) when it lies in the repository.
  const fs::path origin_base = top.empty() ? real_path(folder) : top;
  // The drivers the user's own settings give programs, each by the first
  // setting found: they count once the repository's attributes name them.
  std::map<std::string, UsersDriver> users_drivers;
  std::string_view rest = listed->out;
  auto next_field = [&](std::string_view& field) {
    const auto end = rest.find('\0');
    if (end == std::string_view::npos) return false;
    field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
  };
  while (!rest.empty()) {
    std::string_view scope, origin;
    if (!next_field(scope) || !next_field(origin)) return unfinished();
    const auto entry_end = rest.find('\0');
    const std::string_view entry = rest.substr(0, entry_end);
    rest.remove_prefix(entry_end == std::string_view::npos ? rest.size() : entry_end + 1);
    const auto lf = entry.find('\n');
    // Section and variable names are listed in lower case, subsections as written.
    const std::string key = ascii_lower(entry.substr(0, lf));
    const std::string_view value = lf == std::string_view::npos ? std::string_view() : entry.substr(lf + 1);
    std::string from(origin.starts_with("file:") ? origin.substr(5) : origin);
    const bool relative = origin.starts_with("file:") && !from.empty() && fs::path(from).is_relative();
    const bool own = scope == "local" || scope == "worktree";
    if (!own) {
      // The user's, the computer's or the environment's settings: named as
      // theirs; a driver only when the repository hands it files.
      from = relative ? file(origin_base / from) : users_file(from);
      if (auto driver = driver_of(key)) {
        users_drivers.try_emplace(*driver, UsersDriver{from, shown(fmt::format("{}={}", key, value))});
        continue;
      }
      if (runs_when_reading(key, value)) return users_setting(tool, from, key, value);
      continue;
    }
    from = relative ? file(origin_base / from) : shown(from);
    if (names_program(key, value)) return named_by_setting(tool, from, key, value);
    if (key.starts_with("alias.")) return not_vouched_for(tool, from, "设置了别名", shown(fmt::format("{}={}", key, value)));
    if (reaches_out(key, value)) {
      return not_vouched_for(tool, from, "设置了连到别的仓库的方式", shown(fmt::format("{}={}", key, value)));
    }
    if (brings_in(key)) {
      return not_vouched_for(tool, from, "引入了别的设置文件", shown(fmt::format("{}={}", key, value)));
    }
  }
  if (auto driver = attributes_driver(common_dir / "info" / "attributes", folder, users_drivers)) return driver;
  if (top.empty()) return std::nullopt;  // bare: no index, no work tree

  // From the top of the work tree: the index and the attributes of the
  // whole repository, wherever in it the command starts.
  // A repository recorded in the index (mode 160000) is a submodule even
  // without .gitmodules; git status looks into it with its own settings.
  auto staged = git->run(top, {"ls-files", "--stage", "-z"});
  if (!staged || staged->exit_code != 0 || staged->timed_out) return unfinished();
  std::string_view entries = staged->out;
  while (!entries.empty()) {
    if (entries.starts_with("160000 ")) {
      const auto tab = entries.find('\t');
      const auto end = entries.find('\0');
      const std::string name(tab < end ? entries.substr(tab + 1, end - tab - 1) : std::string_view());
      return not_vouched_for(tool, file(top / name), "仓库有子模块，子模块有自己的设置");
    }
    const auto end = entries.find('\0');
    if (end == std::string_view::npos) break;
    entries.remove_prefix(end + 1);
  }

  // Attributes files in the work tree, tracked or not (git reads an
  // untracked one for the tracked files beside it), and those only the
  // index holds: git reads them from there, which is not followed here.
  auto attributes = git->run(top, {"ls-files", "-z", "--cached", "--others", "--exclude-standard", "--",
                                   ":(glob)**/.gitattributes"});
  if (!attributes || attributes->exit_code != 0 || attributes->timed_out) return unfinished();
  std::string_view names = attributes->out;
  while (!names.empty()) {
    const auto end = names.find('\0');
    const std::string_view name = names.substr(0, end);
    names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
    if (name.empty()) continue;
    const fs::path attributes_file = top / std::string(name);
    if (!fs::exists(fs::symlink_status(attributes_file, ec)) || ec) {
      return not_vouched_for(tool, file(attributes_file), "这个属性文件只在索引里");
    }
    if (auto driver = attributes_driver(attributes_file, folder, users_drivers)) return driver;
  }
  return std::nullopt;
}

// The folders a tool run in `folder` reads its settings from: the folder's
// real path and every folder above that, up to (not including) the home
// folder, whose files are the user's own settings; nothing when the folder
// cannot be made absolute. Real, because each tool takes its start from the
// kernel's current folder (getcwd), never from the path it was started with
// nor from PWD: with the work folder a symbolic link into a repository,
// cargo (its .cargo/config.toml), rustup (rust-toolchain.toml), yarn 1 and 4
// (.yarnrc, .yarnrc.yml), pnpm 10 and 12 (pnpm-workspace.yaml, a pnpmfile),
// npm (its prefix) and git (its repository) all read the real folder's
// parents, none the link's. The home folder is compared as real too.
std::optional<std::vector<fs::path>> folders_up_to_home(const fs::path& folder) {
  std::error_code ec;
  fs::path at = real_path(fs::absolute(folder, ec));
  if (ec || at.empty()) return std::nullopt;
  if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();  // a trailing "/"
  fs::path home = real_path(home_dir());
  if (home.empty()) home = home_dir().lexically_normal();
  std::vector<fs::path> folders;
  for (;;) {
    if (at == home || at == home / "") break;
    folders.push_back(at);
    if (!at.has_relative_path()) break;
    fs::path up = at.parent_path();
    if (up == at) break;
    at = std::move(up);
  }
  return folders;
}

// A marker file in the folder or any folder above it (folders_up_to_home): a
// settings file whose programs are not read item by item.
std::vector<ProjectProgram> marker_above(ProjectTool tool, const fs::path& folder,
                                         std::initializer_list<std::string_view> names) {
  const auto folders = folders_up_to_home(folder);
  if (!folders) return {not_vouched_for(tool, shown(folder.string()), "读不了这个文件夹")};
  std::error_code ec;
  for (const fs::path& at : *folders) {
    for (std::string_view name : names) {
      if (fs::exists(at / name, ec) || ec) {
        return {not_vouched_for(tool, shown_file(at / name, folder), "这个设置文件可以指定要运行的程序，Kavio 没有逐项检查")};
      }
    }
  }
  return {};
}

// npm and pnpm settings (kebab-case, lower case) that name a program or a
// shell, or bring in other settings or code.
constexpr std::string_view kNamedSettings[] = {
    "git",          "script-shell",  "shell",         "node-options",    "editor",           "browser",
    "viewer",       "onload-script", "init-module",   "node-gyp",        "call",             "userconfig",
    "globalconfig", "npm-path",      "pnpmfile",      "global-pnpmfile", "use-node-version", "execution-env",
    "config-dependencies"};
constexpr std::string_view kNamingEndings[] = {"-command", "-program", "-shell"};

bool npm_key_names_program(std::string_view key) {
  return std::find(std::begin(kNamedSettings), std::end(kNamedSettings), key) != std::end(kNamedSettings) ||
         std::ranges::any_of(kNamingEndings, [&](std::string_view end) { return key.ends_with(end); });
}

// A key with "${NAME}" references (`texts` around them): whether what the
// environment fills in could make it one of those names. Letters are
// compared without case, "-" and "_", which lets through more than npm
// would read, never less.
bool npm_key_may_name_program(const std::vector<std::string>& texts) {
  auto squeezed = [](std::string_view s) {
    std::string out;
    for (char c : ascii_lower(s)) {
      if (c != '-' && c != '_') out += c;
    }
    return out;
  };
  std::vector<std::string> parts;
  for (const std::string& t : texts) parts.push_back(squeezed(t));
  // The first text begins the name, the last ends it, the others come in
  // order between them.
  auto fits = [&](const std::string& name) {
    if (!name.starts_with(parts.front())) return false;
    std::size_t at = parts.front().size();
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
      const auto found = name.find(parts[i], at);
      if (found == std::string::npos) return false;
      at = found + parts[i].size();
    }
    return name.size() - at >= parts.back().size() && name.ends_with(parts.back());
  };
  for (std::string_view name : kNamedSettings) {
    if (fits(squeezed(name))) return true;
  }
  // What comes before the last text is the environment's: the name can end
  // in "-command" when the last text ends in it or is an ending of it.
  const std::string& last = parts.back();
  return std::ranges::any_of(kNamingEndings, [&](std::string_view end) {
    const std::string e = squeezed(end);
    return e.ends_with(last) || last.ends_with(e);
  });
}

// "scriptShell" and "script_shell" as "script-shell".
std::string kebab(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty() && out.back() != '-') out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c == '_' ? '-' : c;
    }
  }
  return out;
}

// A settings file read whole (they are small); a larger or unreadable one is
// not vouched for.
std::optional<std::string> settings_text(const fs::path& file, const fs::path& folder,
                                         std::vector<ProjectProgram>& found, ProjectTool tool) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  std::optional<std::string> text;
  if (!ec && size <= (1u << 20)) {
    if (auto read = read_file(file)) text = std::move(*read);
  }
  if (!text) found.push_back(not_vouched_for(tool, shown_file(file, folder), "读不了这个设置文件"));
  return text;
}

constexpr std::size_t kMostSettings = 4;

std::vector<ProjectProgram> package_manager_programs(ProjectTool tool, const fs::path& folder) {
  const auto folders = folders_up_to_home(folder);
  if (!folders) return {not_vouched_for(tool, shown(folder.string()), "读不了这个文件夹")};
  const bool pnpm = tool == ProjectTool::Pnpm;
  std::vector<ProjectProgram> found;
  auto take = [&](const fs::path& file, const std::vector<NpmrcSetting>& settings) {
    for (const NpmrcSetting& s : settings) {
      if (found.size() >= kMostSettings) return;
      if (s.boolean) continue;
      const std::string shown_file_name = shown_file(file, folder);
      switch (s.key_reading) {
        case NpmrcSetting::Key::Exact:
          if (npm_key_names_program(kebab(s.key))) found.push_back(named_by_setting(tool, shown_file_name, s.key, s.value));
          break;
        case NpmrcSetting::Key::Environment:
          // Which setting it is depends on the environment the command runs in.
          if (npm_key_may_name_program(npmrc_key_around_references(s.key))) {
            found.push_back(not_vouched_for(tool, shown_file_name, "", shown(s.key + "=" + s.value)));
          }
          break;
        case NpmrcSetting::Key::Unknown:
          found.push_back(not_vouched_for(tool, shown_file_name, "", shown(s.key + "=" + s.value)));
          break;
      }
    }
  };
  std::error_code ec;
  for (const fs::path& at : *folders) {
    if (auto text = settings_text(at / ".npmrc", folder, found, tool)) take(at / ".npmrc", npmrc_settings(*text));
    if (!pnpm) continue;
    // Only this name: pnpm refuses to start beside a "pnpm-workspace.yml".
    const fs::path workspace = at / "pnpm-workspace.yaml";
    if (auto text = settings_text(workspace, folder, found, tool)) {
      if (auto settings = workspace_yaml_settings(*text)) {
        take(workspace, *settings);
      } else {
        found.push_back(not_vouched_for(tool, shown_file(workspace, folder), "读不了这个设置文件"));
      }
    }
    for (const char* name : {".pnpmfile.cjs", ".pnpmfile.mjs", "pnpmfile.js"}) {
      if (fs::exists(at / name, ec) || ec) found.push_back(program_file(tool, shown_file(at / name, folder)));
    }
  }
  if (found.size() > kMostSettings) found.resize(kMostSettings);
  return found;
}

}  // namespace

std::string_view project_tool_name(ProjectTool tool) {
  switch (tool) {
    case ProjectTool::None:
      return "";
    case ProjectTool::Git:
      return "git";
    case ProjectTool::Cargo:
      return "cargo";
    case ProjectTool::Yarn:
      return "yarn";
    case ProjectTool::Npm:
      return "npm";
    case ProjectTool::Pnpm:
      return "pnpm";
  }
  return "";
}

std::vector<ProjectProgram> project_programs(ProjectTool tool, const fs::path& folder) {
  switch (tool) {
    case ProjectTool::None:
      return {};
    case ProjectTool::Git:
      if (auto found = git_program(folder)) return {std::move(*found)};
      return {};
    case ProjectTool::Cargo:
      // Cargo's configuration names rustc and its wrappers (build.rustc-wrapper,
      // target runners, …); cargo merges every .cargo/config(.toml) from its
      // folder up. A toolchain file, which rustup looks for from the folder
      // up, can name a toolchain of its own (a folder of programs).
      return marker_above(tool, folder,
                          {".cargo/config", ".cargo/config.toml", "rust-toolchain", "rust-toolchain.toml"});
    case ProjectTool::Yarn:
      // yarnPath in .yarnrc.yml (yarn 4, and yarn 1 defers to it too) and
      // yarn-path in .yarnrc (yarn 1) run the project's own copy of yarn;
      // both read every such file from the folder up.
      return marker_above(tool, folder, {".yarnrc.yml", ".yarnrc"});
    case ProjectTool::Npm:
    case ProjectTool::Pnpm:
      return package_manager_programs(tool, folder);
  }
  return {not_vouched_for(tool, "", "")};
}

bool project_runs_programs(ProjectTool tool, const fs::path& folder) { return !project_programs(tool, folder).empty(); }

}  // namespace kavio
