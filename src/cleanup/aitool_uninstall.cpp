// Uninstalling one command-line AI tool with everything that makes it look
// installed: its npm or pip package, the official installer's launcher and
// folder, the system's copies and shims, its data folder and stray launchers.
// Afterwards the tool's command must be gone from where the footprint scan
// looks for it; when it is not, the uninstall says where it still is instead
// of claiming success. The footprint removal's tool items go the same way.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/try.hpp"
#include "lib/utf8.hpp"
#include "platform/fs_probe.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

void remove_tree_quietly(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(folder, ec))) fs::remove_all(folder, ec);
}

// A file or link of that name; a folder stays.
void remove_file_quietly(const fs::path& file) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (fs::exists(status) && !fs::is_directory(status)) fs::remove(file, ec);
}

// npm as the installer runs it: the tool folders first, then PATH.
std::optional<fs::path> find_npm() {
  if (auto found = find_in_node_dirs("npm")) return found;
  if (auto found = find_in_path("npm", env_var("PATH").value_or(""))) return fs::path(*found);
  return std::nullopt;
}

// The user's home for the tools' own folders.
std::optional<fs::path> tool_home() { return find_home_dir(); }

// Whether `path` names something inside `folder`, as written or once links are resolved.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto inside = [](const fs::path& p, const fs::path& f) {
    const fs::path rel = p.lexically_relative(f);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
  };
  if (inside(path.lexically_normal(), folder.lexically_normal())) return true;
  std::error_code ec1, ec2;
  const fs::path real_path = fs::weakly_canonical(path, ec1);
  const fs::path real_folder = fs::weakly_canonical(folder, ec2);
  return !ec1 && !ec2 && inside(real_path, real_folder);
}

// The npm prefixes this system knows that hold the package: the installer's
// (~/.local), ~/.npm-global, and the prefix of every tool folder (its "bin"),
// the portable Node's among them.
std::vector<fs::path> npm_prefixes_holding(const std::string& package) {
  std::vector<fs::path> candidates;
  if (auto home = env_var("HOME"); home && !home->empty()) {
    candidates.push_back(fs::path(*home) / ".local");
    candidates.push_back(fs::path(*home) / ".npm-global");
  }
  for (const auto& dir : tool_search_dirs(portable_node_bin())) candidates.push_back(dir.parent_path());
  std::vector<fs::path> found;
  for (const auto& prefix : candidates) {
    if (!entry_exists(prefix / "lib" / "node_modules" / package)) continue;
    if (std::find(found.begin(), found.end(), prefix) == found.end()) found.push_back(prefix);
  }
  return found;
}

struct NpmRemoval {
  std::expected<std::string, std::string> result;
  bool took_package = false;  // a known prefix held the package, and it is gone
};

NpmRemoval npm_remove(const std::string& package, const ProgressSink& sink) {
  auto npm = find_npm();
  if (!npm) return {std::unexpected(std::string("未找到 npm —— 若该工具不是用 npm 装的，请手动卸载"))};
  if (sink) sink(fmt::format("正在卸载 {}（npm uninstall -g）…", package));
  auto uninstall = [&](const std::optional<fs::path>& prefix) -> std::expected<void, std::string> {
    Command cmd(npm->string(), {"uninstall", "-g", package});
    if (prefix) cmd.args({"--prefix", prefix->string()});
    child_command_env(cmd, portable_node_bin());
    auto ran = run_captured(cmd);
    if (!ran) return std::unexpected(fmt::format("起 npm 失败: {}", ran.error()));
    if (ran->exit_code != 0) {
      return std::unexpected(fmt::format("卸载失败：{}", trim_unicode(utf8_lossy(ran->err))));
    }
    const fs::path dir = prefix ? *prefix / "lib" / "node_modules" / package : fs::path();
    if (prefix && entry_exists(dir)) {
      return std::unexpected(fmt::format("卸载失败：npm 结束后 {} 仍在", dir.string()));
    }
    return {};
  };
  // npm ends with 0 for a package it does not have: where the package is, it
  // is taken from there; only when no known prefix holds it does npm's own
  // global prefix decide.
  const auto prefixes = npm_prefixes_holding(package);
  if (prefixes.empty()) {
    if (auto done = uninstall(std::nullopt); !done) return {std::unexpected(done.error())};
    return {fmt::format("已卸载 {}", package)};
  }
  for (const auto& prefix : prefixes) {
    if (auto done = uninstall(prefix); !done) return {std::unexpected(done.error())};
  }
  return {fmt::format("已卸载 {}", package), true};
}

// A command-line AI tool as this system knows it to be installed.
struct CliTool {
  std::string_view command;      // "claude"
  std::string_view display;      // "Claude Code"
  std::string_view npm_package;  // "@anthropic-ai/claude-code"
  // The official installer's own folder under the home, into which its
  // launcher ~/.local/bin/<command> links; empty when there is none.
  std::string_view native_folder;
  // Single-file launchers under the home that only the tool's own routes put
  // there (the Codex fall-back's ~/.local/bin/codex).
  std::array<std::string_view, 2> stray_files;
};
constexpr CliTool kClaudeCode{"claude", "Claude Code", "@anthropic-ai/claude-code", ".local/share/claude", {}};
constexpr CliTool kCodexCli{"codex", "Codex CLI", "@openai/codex", "", {"bin/codex", ".local/bin/codex"}};

// The official installer's launcher and folder, when the launcher is a link
// into that folder: nothing when the tool was not installed that way.
std::optional<std::expected<std::string, std::string>> remove_native_install(const CliTool& tool,
                                                                            const ProgressSink& sink) {
  auto home = env_var("HOME");
  if (tool.native_folder.empty() || !home || home->empty()) return std::nullopt;
  const fs::path launcher = fs::path(*home) / ".local" / "bin" / tool.command;
  const fs::path folder = fs::path(*home) / tool.native_folder;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(launcher, ec))) return std::nullopt;
  fs::path target = fs::read_symlink(launcher, ec);
  if (ec) return std::nullopt;
  if (target.is_relative()) target = launcher.parent_path() / target;
  if (!lies_inside(target, folder)) return std::nullopt;
  if (sink) sink(fmt::format("正在删除 {} 官方安装程序装的版本（{}）…", tool.display, folder.string()));
  fs::remove(launcher, ec);
  if (ec) return std::unexpected(fmt::format("删除 {} 失败: {}", launcher.string(), ec.message()));
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected(fmt::format("删除 {} 失败: {}", folder.string(), ec.message()));
  return fmt::format("已删除 {} 官方安装（{} 与 {}）", tool.display, launcher.string(), folder.string());
}

struct CliRemoval {
  NpmRemoval npm;
  std::optional<std::expected<std::string, std::string>> native;  // when it was installed that way
};

// Everything that makes the tool look installed, by every route this system
// knows: npm, the official installer, stray single files and the shims.
CliRemoval remove_cli_tool(const CliTool& tool, const ProgressSink& sink) {
  CliRemoval removal{npm_remove(std::string(tool.npm_package), sink), std::nullopt};
  if (const auto home = tool_home()) {
    for (std::string_view stray : tool.stray_files) {
      if (!stray.empty()) remove_file_quietly(*home / stray);
    }
  }
  removal.native = remove_native_install(tool, sink);
  remove_tool_shims(tool.command);
  return removal;
}

// Why the tool is still there: the failure of a step, else another route.
std::string why_still_there(const CliRemoval& removal) {
  if (removal.native && !*removal.native) return removal.native->error();
  if (!removal.npm.result) return removal.npm.result.error();
  return "可能是另外装的，请手动卸载";
}

// The success once the command is gone; how it is still there otherwise.
std::expected<std::string, std::string> verified(const CliTool& tool, const CliRemoval& removal, std::string success) {
  return command_gone(tool.command, tool.display, std::move(success), why_still_there(removal));
}

}  // namespace

std::expected<std::string, std::string> command_gone(std::string_view command, std::string_view display,
                                                     std::string success, std::string_view why) {
  auto still = find_command(std::string(command));
  if (!still) return success;
  return std::unexpected(fmt::format("{} 仍在 {}：{}", display, still->string(), why));
}

std::optional<fs::path> find_in_node_dirs(std::string_view program) {
  for (const auto& dir : tool_search_dirs(portable_node_bin())) {
    std::error_code ec;
    const fs::path candidate = dir / program;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> npm_uninstall_global(const std::string& package, const ProgressSink& sink) {
  return npm_remove(package, sink).result;
}

void remove_tool_shims(std::string_view name) {
  for (std::string_view ending : {"", ".cmd", ".exe", ".bat", ".ps1"}) {
    remove_file_quietly(kavio_home_dir() / "shims" / fmt::format("{}{}", name, ending));
  }
}

std::string ollama_uninstall_hint() {
  return "请用 `brew uninstall ollama` 或删除 /Applications/Ollama.app 手动卸载";
}

std::expected<std::string, std::string> remove_ai_tool(const std::string& id, const ProgressSink& sink) {
  if (id == "claude-code" || id == "claude" || id == "codex") {
    const CliTool& tool = id == "codex" ? kCodexCli : kClaudeCode;
    const auto removal = remove_cli_tool(tool, sink);
    const bool uninstalled = removal.npm.result.has_value() || (removal.native && *removal.native);
    return verified(tool, removal,
                    uninstalled ? fmt::format("已卸载 {}（含残留清理）", tool.display)
                                : fmt::format("已清理 {} 残留（npm 未装或已移除）", tool.display));
  }
  if (id == "openclaw") {
    auto npm = npm_uninstall_global("openclaw", sink);
    if (const auto home = tool_home()) remove_tree_quietly(*home / ".vantor");
    remove_tree_quietly(kavio_home_dir() / "tools" / "openclaw");
    remove_tool_shims("openclaw");
    return command_gone("openclaw", "OpenClaw CLI", "已卸载 OpenClaw CLI（含 ~/.vantor、技能目录、shim 残留清理）",
                        npm ? std::string("可能是另外装的，请手动卸载") : npm.error());
  }
  if (id == "hermes") {
    if (auto pip = find_in_node_dirs("pip")) {
      if (sink) sink(fmt::format("正在卸载 {}（pip uninstall）…", "hermes-agent"));
      Command cmd(pip->string(), {"uninstall", "-y", "hermes-agent"});
      child_command_env(cmd, portable_node_bin());
      (void)run_captured(cmd);
    }
    remove_tree_quietly(kavio_home_dir() / "tools" / "hermes");
    remove_tool_shims("hermes");
    return command_gone("hermes", "Hermes", "已卸载 Hermes（含残留清理）", "可能是另外装的，请手动卸载");
  }
  if (id == "ollama") return std::unexpected(ollama_uninstall_hint());
  return std::unexpected(fmt::format("暂不支持一键卸载：{}（请到 Windows 设置→应用 手动卸载）", id));
}

std::expected<std::string, std::string> remove_tool_footprint(const std::string& id, const ProgressSink& sink) {
  const CliTool& tool = id == "tool-codex" ? kCodexCli : kClaudeCode;
  const auto removal = remove_cli_tool(tool, sink);
  // What each route took away; npm's own word when nothing else was there.
  std::vector<std::string> taken;
  if (removal.npm.took_package) taken.push_back(*removal.npm.result);
  if (removal.native && *removal.native) taken.push_back(**removal.native);
  std::expected<std::string, std::string> outcome = removal.npm.result;
  if (removal.native && !*removal.native) outcome = std::unexpected(removal.native->error());
  else if (!taken.empty()) outcome = fmt::format("{}", fmt::join(taken, "；"));
  if (!outcome) {
    // A failed step with the tool gone all the same (another route took it)
    // is still the step's failure; with the tool still there it says where.
    auto gone = command_gone(tool.command, tool.display, std::string(), why_still_there(removal));
    KAVIO_TRY_CHECK(gone);
    return outcome;
  }
  return command_gone(tool.command, tool.display, *outcome, why_still_there(removal));
}

ActionResult aitool_uninstall_action(const json& input, const ProgressSink& sink) {
  std::string tool_id;
  if (input.is_object()) {
    if (auto it = input.find("tool_id"); it != input.end() && it->is_string()) tool_id = it->get<std::string>();
  }
  auto done = remove_ai_tool(tool_id, sink);
  KAVIO_TRY_CHECK(done);
  return json{{"message", *done}};
}

}  // namespace kavio
