#include "safety/git_control.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/atomic_file.hpp"

namespace kavio {
namespace {

namespace fs = std::filesystem;

// Settings files and pointers are small; a larger one is read no further than this.
constexpr std::uintmax_t kControlFileLimit = 1 << 20;

std::optional<std::string> small_file_text(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kControlFileLimit) return std::nullopt;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// A path as the kernel will reach it: links of the existing part followed.
fs::path settled(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

bool lies_in(const fs::path& target, const fs::path& folder) {
  auto t = target.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++t) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing "/"
    if (t == target.end() || *t != *f) return false;
  }
  return true;
}

// A repository around the work folder: its folder of settings, and the
// folder hooks run in (the top of its work tree, or the repository itself
// when it is bare).
struct FoundRepository {
  std::vector<fs::path> control;
  fs::path hooks_base;
};

// The folder a ".git" file's "gitdir:" line names, relative to the file's folder.
std::optional<fs::path> gitdir_of_file(const fs::path& dot_git) {
  const auto text = small_file_text(dot_git);
  if (!text) return std::nullopt;
  std::string_view line = trim_unicode(first_line(*text));
  if (!line.starts_with("gitdir:")) return std::nullopt;
  line = trim_unicode(line.substr(7));
  if (line.empty()) return std::nullopt;
  const fs::path named(std::string{line});
  return named.is_absolute() ? named : dot_git.parent_path() / named;
}

// What git would take for a repository found at `at`: HEAD, objects and refs.
bool looks_like_git_dir(const fs::path& at) {
  std::error_code ec;
  return fs::is_regular_file(at / "HEAD", ec) && fs::is_directory(at / "objects", ec) &&
         fs::is_directory(at / "refs", ec);
}

void add_gitdir(FoundRepository& repo, const fs::path& gitdir) {
  repo.control.push_back(settled(gitdir));
  // A linked work tree keeps most of its settings in the main repository.
  if (const auto common = small_file_text(gitdir / "commondir")) {
    const std::string_view line = trim_unicode(first_line(*common));
    if (!line.empty()) {
      const fs::path named(std::string{line});
      repo.control.push_back(settled(named.is_absolute() ? named : gitdir / named));
    }
  }
}

// Every repository git could find from `folder` upwards. Git stops at the
// first valid one; all of them are taken here, as an invalid-looking one may
// be completed by the very next write.
std::vector<FoundRepository> repositories_around(const fs::path& folder) {
  std::vector<FoundRepository> found;
  std::error_code ec;
  for (fs::path at = settled(folder);; at = at.parent_path()) {
    const fs::path dot_git = at / ".git";
    const fs::file_status st = fs::status(dot_git, ec);
    FoundRepository repo;
    repo.hooks_base = at;
    if (fs::is_directory(st)) {
      add_gitdir(repo, dot_git);
    } else if (fs::is_regular_file(st)) {
      if (auto gitdir = gitdir_of_file(dot_git)) add_gitdir(repo, *gitdir);
    } else if (looks_like_git_dir(at)) {
      add_gitdir(repo, at);
    }
    if (!repo.control.empty()) found.push_back(std::move(repo));
    if (!at.has_relative_path() || at.parent_path() == at) break;
  }
  return found;
}

// The values of every line that sets hooksPath, in whichever section: the
// reading needs no parser to stay on the safe side.
std::vector<std::string> hooks_paths_in(std::string_view text) {
  std::vector<std::string> values;
  while (!text.empty()) {
    const std::string_view line = first_line(text);
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const std::string lower = ascii_lower(line);
    const auto at = lower.find("hookspath");
    if (at == std::string::npos) continue;
    std::string_view rest = trim_unicode(std::string_view(line).substr(at + 9));
    if (!rest.starts_with('=')) continue;
    rest = trim_unicode(rest.substr(1));
    std::string value;
    bool quoted = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == '#' || c == ';')) {
        break;
      } else if (c == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else {
        value += c;
      }
    }
    value = std::string(trim_unicode(value));
    if (!value.empty()) values.push_back(std::move(value));
  }
  return values;
}

// The user's own settings files, where a hooks folder may be named for every repository.
std::vector<fs::path> user_settings_files() {
  std::vector<fs::path> files;
  const fs::path home = home_dir();
  files.push_back(home / ".gitconfig");
  const auto xdg = env_var("XDG_CONFIG_HOME");
  files.push_back((xdg && !xdg->empty() ? fs::path(*xdg) : home / ".config") / "git" / "config");
  return files;
}

fs::path hooks_folder(const std::string& value, const fs::path& base) {
  if (value == "~") return settled(home_dir());
  if (value.starts_with("~/")) return settled(home_dir() / value.substr(2));
  const fs::path named(value);
  return settled(named.is_absolute() ? named : base / named);
}

// The names of hooks git runs (a hook is found by its name alone).
constexpr std::string_view kHookNames[] = {
    "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit",
    "prepare-commit-msg", "commit-msg", "post-commit", "pre-rebase", "post-checkout", "post-merge", "pre-push",
    "pre-receive", "update", "proc-receive", "post-receive", "post-update", "reference-transaction",
    "push-to-checkout", "pre-auto-gc", "post-rewrite", "sendemail-validate", "fsmonitor-watchman",
    "p4-changelist", "p4-prepare-changelist", "p4-post-changelist", "p4-pre-submit", "post-index-change"};

// Whether `target` is a file of a repository made in place at the root of
// `folder` (see the header for which).
bool in_root_repository(const fs::path& folder, const fs::path& target) {
  const fs::path root = settled(folder);
  const fs::path rel = target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return false;
  const std::string first = rel.begin()->string();
  const bool at_top = std::next(rel.begin()) == rel.end();
  static constexpr std::string_view kFiles[] = {"HEAD", "config", "config.worktree", "packed-refs", "commondir",
                                                "shallow"};
  if (at_top && std::find(std::begin(kFiles), std::end(kFiles), first) != std::end(kFiles)) return true;
  if (first == "objects" || first == "refs") return true;
  const bool two_deep = !at_top && std::next(std::next(rel.begin())) == rel.end();
  if (two_deep) {
    const std::string second = std::next(rel.begin())->string();
    if (first == "hooks" && std::find(std::begin(kHookNames), std::end(kHookNames), second) != std::end(kHookNames)) {
      return true;
    }
    if (first == "info" && (second == "attributes" || second == "alternates")) return true;
  }
  std::error_code ec;
  const bool repository_begun = fs::is_regular_file(root / "HEAD", ec) ||
                                (fs::is_directory(root / "objects", ec) && fs::is_directory(root / "refs", ec));
  if (!repository_begun) return false;
  static constexpr std::string_view kMore[] = {"hooks", "info", "index", "logs", "modules", "worktrees",
                                               "branches", "remotes"};
  return std::find(std::begin(kMore), std::end(kMore), first) != std::end(kMore);
}

}  // namespace

bool in_git_control_folder(const fs::path& folder, const fs::path& target) {
  const fs::path where = settled(target);
  for (const fs::path& part : where) {
    if (ascii_lower(part.string()) == ".git") return true;
  }
  if (in_root_repository(folder, where)) return true;
  const std::vector<FoundRepository> repos = repositories_around(folder);
  std::vector<std::string> user_texts;
  for (const fs::path& file : user_settings_files()) {
    if (auto text = small_file_text(file)) user_texts.push_back(std::move(*text));
  }
  for (const FoundRepository& repo : repos) {
    std::vector<std::string> texts = user_texts;
    for (const fs::path& control : repo.control) {
      if (lies_in(where, control)) return true;
      for (const char* name : {"config", "config.worktree"}) {
        if (auto text = small_file_text(control / name)) texts.push_back(std::move(*text));
      }
    }
    for (const std::string& text : texts) {
      for (const std::string& value : hooks_paths_in(text)) {
        if (lies_in(where, hooks_folder(value, repo.hooks_base))) return true;
      }
    }
  }
  return false;
}

}  // namespace kavio
