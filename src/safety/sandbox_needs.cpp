#include "safety/sandbox_needs.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs_probe.hpp"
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
  return SandboxNeed{SandboxNeedKind::Write, manifest.parent_path() / "Cargo.lock"};
}

}  // namespace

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
