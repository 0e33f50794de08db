// Uninstalling one command-line AI tool with everything that makes it look
// installed: its npm or pip package, the system's copies and shims, its data
// folder and stray launchers. Afterwards the tool's command must be gone from
// the tool folders; when it is not, the uninstall says so instead of
// claiming success.
#include <fmt/format.h>

#include <array>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// The prefix the installer gives npm (install_steps: --prefix ~/.local).
std::optional<fs::path> installer_npm_prefix() {
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".local";
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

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

// The user's home for the tools' own folders: USERPROFILE, else HOME.
std::optional<fs::path> tool_home() {
  if (auto v = env_var("USERPROFILE")) return fs::path(*v);
  if (auto v = env_var("HOME")) return fs::path(*v);
  return std::nullopt;
}

// The outcome once every step ran: the tool's command still in a tool folder
// means it is still installed.
std::expected<std::string, std::string> verified(std::string_view command, std::string_view display,
                                                 std::string success,
                                                 const std::expected<std::string, std::string>& npm) {
  auto still = find_in_node_dirs(command);
  if (!still) return success;
  std::string why = npm ? std::string("可能是另外装的，请手动卸载") : npm.error();
  return std::unexpected(fmt::format("{} 仍在 {}：{}", display, still->string(), why));
}

}  // namespace

std::optional<fs::path> find_in_node_dirs(std::string_view program) {
  for (const auto& dir : tool_search_dirs(portable_node_bin())) {
    std::error_code ec;
    const fs::path candidate = dir / program;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> npm_uninstall_global(const std::string& package, const ProgressSink& sink) {
  auto npm = find_npm();
  if (!npm) return std::unexpected(std::string("未找到 npm —— 若该工具不是用 npm 装的，请手动卸载"));
  if (sink) sink(fmt::format("正在卸载 {}（npm uninstall -g）…", package));
  Command cmd(npm->string(), {"uninstall", "-g", package});
  // Where the installer put it, it is taken from there.
  std::optional<fs::path> package_dir;
  if (auto prefix = installer_npm_prefix()) {
    fs::path dir = *prefix / "lib" / "node_modules" / package;
    if (entry_exists(dir)) {
      cmd.args({"--prefix", prefix->string()});
      package_dir = dir;
    }
  }
  child_command_env(cmd, portable_node_bin());
  auto ran = run_captured(cmd);
  if (!ran) return std::unexpected(fmt::format("起 npm 失败: {}", ran.error()));
  if (ran->exit_code != 0) {
    return std::unexpected(fmt::format("卸载失败：{}", trim_unicode(utf8_lossy(ran->err))));
  }
  if (package_dir && entry_exists(*package_dir)) {
    return std::unexpected(fmt::format("卸载失败：npm 结束后 {} 仍在", package_dir->string()));
  }
  return fmt::format("已卸载 {}", package);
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
  const auto home = tool_home();
  if (id == "claude-code" || id == "claude") {
    auto npm = npm_uninstall_global("@anthropic-ai/claude-code", sink);
    remove_tool_shims("claude");
    return verified("claude", "Claude Code",
                    npm ? "已卸载 Claude Code（含残留清理）" : "已清理 Claude Code 残留（npm 未装或已移除）", npm);
  }
  if (id == "codex") {
    auto npm = npm_uninstall_global("@openai/codex", sink);
    if (home) {
      remove_file_quietly(*home / "bin" / "codex");
      remove_file_quietly(*home / ".local" / "bin" / "codex");
    }
    remove_tool_shims("codex");
    return verified("codex", "Codex CLI",
                    npm ? "已卸载 Codex CLI（含残留清理）" : "已清理 Codex CLI 残留（npm 未装或已移除）", npm);
  }
  if (id == "openclaw") {
    auto npm = npm_uninstall_global("openclaw", sink);
    if (home) remove_tree_quietly(*home / ".vantor");
    remove_tree_quietly(kavio_home_dir() / "tools" / "openclaw");
    remove_tool_shims("openclaw");
    return verified("openclaw", "OpenClaw CLI", "已卸载 OpenClaw CLI（含 ~/.vantor、技能目录、shim 残留清理）", npm);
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
    return verified("hermes", "Hermes", "已卸载 Hermes（含残留清理）", std::string());
  }
  if (id == "ollama") return std::unexpected(ollama_uninstall_hint());
  return std::unexpected(fmt::format("暂不支持一键卸载：{}（请到 Windows 设置→应用 手动卸载）", id));
}

ActionResult aitool_uninstall_action(const json& input, const ProgressSink& sink) {
  std::string tool_id;
  if (input.is_object()) {
    if (auto it = input.find("tool_id"); it != input.end() && it->is_string()) tool_id = it->get<std::string>();
  }
  auto done = remove_ai_tool(tool_id, sink);
  if (!done) return std::unexpected(done.error());
  return json{{"message", *done}};
}

}  // namespace kavio
