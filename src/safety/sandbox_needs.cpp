#include "safety/sandbox_needs.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/utf8.hpp"
#include "platform/fs_probe.hpp"
#include "safety/command_safety.hpp"
#include "safety/project_config.hpp"
#include "safety/shell_reader.hpp"

namespace kavio {
namespace {
namespace fs = std::filesystem;

// Package-manager subcommands that ask the registry (the read-only ones
// among them; view's aliases too, so that the list need not follow the
// classifier's table word by word).
constexpr std::string_view kRegistrySubcommands[] = {"view", "info", "show", "outdated", "search"};

bool asks_registry(std::string_view sub) {
  return std::find(std::begin(kRegistrySubcommands), std::end(kRegistrySubcommands), sub) !=
         std::end(kRegistrySubcommands);
}

// The manifest cargo reads: the one named by --manifest-path, else the
// nearest Cargo.toml from the folder up. Empty when there is none (cargo then
// stops before writing anything).
fs::path cargo_manifest(const std::vector<std::string>& args, const fs::path& folder) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    std::string named;
    if (a.starts_with("--manifest-path=")) named = a.substr(std::string_view("--manifest-path=").size());
    else if (a == "--manifest-path" && i + 1 < args.size()) named = args[i + 1];
    else continue;
    const fs::path p = fs::path(named).is_absolute() ? fs::path(named) : folder / named;
    return exists_quietly(p) ? p : fs::path();
  }
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(folder, ec);
  if (ec) dir = folder;
  while (true) {
    if (exists_quietly(dir / "Cargo.toml")) return dir / "Cargo.toml";
    if (!dir.has_relative_path()) return {};
    dir = dir.parent_path();
  }
}

// cargo tree resolves the project's dependencies first and, without a lock
// file, writes the one it made: a write the sandbox refuses (cargo has ended
// in a panic there). --locked and --frozen forbid that write, so cargo stops
// with its own message instead.
std::optional<SandboxNeed> cargo_need(const std::vector<std::string>& args, const fs::path& folder) {
  for (const auto& a : args) {
    if (a == "--locked" || a == "--frozen") return std::nullopt;
  }
  const fs::path manifest = cargo_manifest(args, folder);
  if (manifest.empty()) return std::nullopt;
  // The lock lives at the workspace's root, which is the manifest's folder or
  // one above it.
  for (fs::path dir = manifest.parent_path();; dir = dir.parent_path()) {
    if (exists_quietly(dir / "Cargo.lock")) return std::nullopt;
    if (!dir.has_relative_path()) break;
  }
  return SandboxNeed::write_to(manifest.parent_path() / "Cargo.lock");
}

// The program a line's one command starts, without its folder, and the
// words after it; nothing for a line of several commands.
std::optional<std::pair<std::string, std::vector<std::string>>> program_and_args(std::string_view line) {
  const shell::Script script = shell::read_script(line);
  if (script.commands.size() != 1 || script.commands[0].words.empty()) return std::nullopt;
  const auto& words = script.commands[0].words;
  std::string tool = words[0].text;
  if (auto slash = tool.rfind('/'); slash != std::string::npos) tool.erase(0, slash + 1);
  std::vector<std::string> args;
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(words[i].text);
  return std::pair{std::move(tool), std::move(args)};
}

// A word of the line as a question shows it: one line, kept short.
std::string shown_word(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  }
  if (out.size() <= 120) return out;
  std::size_t cut = 120;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + "…";
}

// Hosts whose web addresses npm takes for git repositories.
constexpr std::string_view kGitHosts[] = {"github.com", "gitlab.com", "bitbucket.org", "gist.github.com"};

bool spec_is_git(std::string_view spec) {
  const std::string lower = ascii_lower(spec);
  std::string_view s = lower;
  for (std::string_view prefix : {"git+", "git:", "github:", "gitlab:", "bitbucket:", "gist:", "git@"}) {
    if (s.starts_with(prefix)) return true;
  }
  if (s.starts_with("http://") || s.starts_with("https://")) {
    std::string_view rest = s.substr(s.find("//") + 2);
    const std::string_view host = rest.substr(0, rest.find_first_of("/:"));
    const std::string_view path = rest.substr(host.size());
    for (std::string_view h : kGitHosts) {
      if (host == h || (host.size() > h.size() && host.ends_with(h) && host[host.size() - h.size() - 1] == '.')) {
        return true;
      }
    }
    return path.substr(0, path.find('#')).ends_with(".git");
  }
  if (s.find("://") != std::string_view::npos) return false;  // another kind of address
  // "user/repo" (and "user/repo#ref"): GitHub's shorthand. A scope's name
  // ("@scope/name"), a path ("./x", "../x", "/x", "~/x") and "file:" are not.
  if (s.empty() || s.front() == '.' || s.front() == '/' || s.front() == '~' || s.front() == '@') return false;
  if (s.find(':') != std::string_view::npos) return false;
  const std::string_view name = s.substr(0, s.find('#'));
  const auto slash = name.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < name.size() &&
         name.find('/', slash + 1) == std::string_view::npos;
}

}  // namespace

bool package_spec_is_git(std::string_view word) {
  if (word.empty() || word.front() == '-') return false;
  if (spec_is_git(word)) return true;
  // An alias: "name@<spec>" (and "@scope/name@<spec>").
  const auto at = word.find('@', 1);
  return at != std::string_view::npos && spec_is_git(word.substr(at + 1));
}

OutsideRun judge_outside_run(std::string_view line, const fs::path& folder) {
  OutsideRun out;
  const CommandVerdict verdict = classify_command(line, CommandSite::Chat);
  out.read_only = verdict.kind == CommandClass::ReadOnly;
  std::vector<ProjectTool> tools;
  if (verdict.project != ProjectTool::None) tools.push_back(verdict.project);
  const bool package_manager = verdict.project == ProjectTool::Npm || verdict.project == ProjectTool::Pnpm ||
                               verdict.project == ProjectTool::Yarn;
  if (auto command = program_and_args(line); command && package_manager) {
    for (const std::string& word : command->second) {
      if (!package_spec_is_git(word)) continue;
      out.warnings.push_back(fmt::format(
          "注意：这条命令里的 {} 是一个 git 仓库，{} 会用 git 去取它，Kavio 没法检查那个仓库会让 git 运行什么。",
          shown_word(word), command->first));
      out.warning_parts.push_back({"git_package", {{"word", shown_word(word)}, {"program", command->first}}});
      if (std::find(tools.begin(), tools.end(), ProjectTool::Git) == tools.end()) tools.push_back(ProjectTool::Git);
    }
  }
  for (ProjectTool tool : tools) {
    for (const ProjectProgram& p : project_programs(tool, folder)) {
      out.warnings.push_back(p.warning);
      out.warning_parts.push_back(p.parts);
    }
  }
  return out;
}

std::optional<SandboxNeed> sandbox_need_before_run(std::string_view line, const fs::path& folder) {
  const shell::Script script = shell::read_script(line);
  if (script.commands.size() != 1 || script.commands[0].words.size() < 2) return std::nullopt;
  const auto& words = script.commands[0].words;
  std::string tool = words[0].text;
  if (auto slash = tool.rfind('/'); slash != std::string::npos) tool.erase(0, slash + 1);
  const std::string& sub = words[1].text;
  std::vector<std::string> args;
  for (std::size_t i = 2; i < words.size(); ++i) args.push_back(words[i].text);

  if ((tool == "npm" || tool == "pnpm" || tool == "yarn") && asks_registry(sub)) {
    return SandboxNeed{SandboxNeedKind::Network, {}};
  }
  if (tool == "cargo" && (sub == "tree" || sub == "metadata")) return cargo_need(args, folder);
  return std::nullopt;
}

}  // namespace kavio
