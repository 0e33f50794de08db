#include "lib/child_env.hpp"

#include "lib/home.hpp"
#include "lib/text.hpp"
#include "platform/environment.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {
bool exists_any(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Where a tool folder lies: in the system's home folder (~/.kavio), in the
// user's home folder (HOME), or at a fixed place.
enum class Under { Kavio, Home, Root };
struct ToolFolder {
  Under under;
  std::string_view path;
};

// The portable Node.js's programs (node, npm and what npm installed globally).
constexpr ToolFolder kPortableNodeBin{Under::Kavio, "runtime/node/bin"};
constexpr ToolFolder kPortablePythonBin{Under::Kavio, "runtime/python/bin"};
// The tool folders after the caller's own, in lookup order.
constexpr ToolFolder kToolFolders[] = {
    kPortablePythonBin,
    {Under::Root, "/opt/homebrew/bin"},
    {Under::Root, "/usr/local/bin"},
    {Under::Home, ".npm-global/bin"},
    {Under::Home, ".local/bin"},
};

// The folder on this machine; nothing when it is under HOME and HOME is not set.
std::optional<fs::path> resolve(const ToolFolder& folder) {
  switch (folder.under) {
    case Under::Kavio:
      return kavio_home_dir() / folder.path;
    case Under::Root:
      return fs::path(folder.path);
    case Under::Home:
      if (auto home = env_var("HOME")) return fs::path(*home) / folder.path;
      return std::nullopt;
  }
  return std::nullopt;
}

// The folder as a shell start file spells it, for whoever reads the file later.
std::string shell_spelling(const ToolFolder& folder) {
  switch (folder.under) {
    case Under::Kavio:
      return "$HOME/.kavio/" + std::string(folder.path);
    case Under::Home:
      return "$HOME/" + std::string(folder.path);
    case Under::Root:
      return std::string(folder.path);
  }
  return std::string(folder.path);
}
}  // namespace

fs::path pip_cache_dir() { return kavio_home_dir() / "cache" / "pip"; }

std::optional<fs::path> portable_node_bin() {
  auto dir = *resolve(kPortableNodeBin);
  if (exists_any(dir / "node")) return dir;
  return std::nullopt;
}

std::optional<fs::path> portable_python_bin_dir() {
  auto dir = *resolve(kPortablePythonBin);
  if (exists_any(dir)) return dir;
  return std::nullopt;
}

std::optional<fs::path> portable_python3_bin() {
  auto file = *resolve(kPortablePythonBin) / "python3";
  if (exists_any(file)) return file;
  return std::nullopt;
}

std::string node_executable() {
  if (auto bin = portable_node_bin()) return (*bin / "node").string();
  return "node";
}

std::vector<fs::path> tool_search_dirs(const std::optional<fs::path>& extra) {
  std::vector<fs::path> dirs;
  if (extra) dirs.push_back(*extra);
  for (const ToolFolder& folder : kToolFolders) {
    auto dir = resolve(folder);
    if (dir && exists_any(*dir)) dirs.push_back(*dir);
  }
  return dirs;
}

std::string shell_tool_path_line() {
  std::string line = "export PATH=\"" + shell_spelling(kPortableNodeBin);
  for (const ToolFolder& folder : kToolFolders) line += ":" + shell_spelling(folder);
  return line + ":$PATH\"";
}

std::optional<std::string> path_with_tools(const std::optional<fs::path>& extra) {
  auto dirs = tool_search_dirs(extra);
  if (dirs.empty()) return std::nullopt;
  std::string path;
  for (const auto& d : dirs) {
    path += utf8_lossy(d.string());
    path += ':';
  }
  path += env_var("PATH").value_or("");
  return path;
}

std::string child_path_value(const std::optional<fs::path>& extra) {
  if (auto path = path_with_tools(extra)) return *path;
  return env_raw("PATH").value_or("");
}

Command& child_command_env(Command& command, const std::optional<fs::path>& extra) {
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy",
                           "https_proxy", "all_proxy", "no_proxy"}) {
    command.remove_env(name);
  }
  command.set_env("PIP_CACHE_DIR", pip_cache_dir().string());
  if (auto path = path_with_tools(extra)) command.set_env("PATH", *path);
  return command;
}

std::optional<fs::path> find_tool_program(const std::string& name) {
  if (auto found = find_in_path(name, child_path_value(portable_node_bin()))) return fs::path(*found);
  return std::nullopt;
}

std::optional<fs::path> find_node_program() {
  auto portable = portable_node_bin();
  std::error_code ec;
  if (portable && fs::exists(*portable / "node", ec)) return *portable / "node";
  if (auto found = find_tool_program("node")) return found;
  if (auto found = find_in_path("node", "/usr/bin")) return fs::path(*found);
  return std::nullopt;
}

void set_command_path(Command& command, const std::string& value) {
  command.set_env("PATH", value);
}

std::expected<CommandOutput, std::string> run_command_output(Command command,
                                                             const std::string& display_name) {
  command.stdin_mode(Stdio::Null);
  auto captured = run_captured(std::move(command));
  if (!captured) return std::unexpected("启动 " + display_name + " 失败: " + captured.error());
  return CommandOutput{captured->exit_code, utf8_lossy(captured->out) + utf8_lossy(captured->err)};
}

std::expected<CommandOutput, std::string> run_with_child_env(const std::string& program,
                                                             const std::vector<std::string>& args) {
  Command cmd(program, args);
  child_command_env(cmd);
  return run_command_output(std::move(cmd), program);
}

Command sh_command(const std::string& command_line) { return Command("sh", {"-c", command_line}); }

std::expected<CommandOutput, std::string> run_shell_with_env(const std::string& command_line,
                                                             const std::optional<fs::path>& extra) {
  Command cmd = sh_command(command_line);
  child_command_env(cmd, extra);
  return run_command_output(std::move(cmd), command_line);
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::optional<std::string> command_version(const std::string& name) {
  // The name is quoted: it must never be read as shell syntax. The tool runs
  // in a group of its own, which the time limit ends whole.
  Command cmd = sh_command(shell_quote(name) + " --version");
  child_command_env(cmd, portable_node_bin());
  cmd.stdin_mode(Stdio::Null).group(ProcessGroup::Own);
  auto out = run_captured(std::move(cmd), kVersionAnswerLimit);
  if (!out || out->timed_out || out->exit_code != 0) return std::nullopt;
  const std::string both = utf8_lossy(out->out) + utf8_lossy(out->err);
  std::string_view text = both;
  auto first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return std::string(trim_unicode(first));
}

namespace {
// An entry of that name in the tool folders; a link counts, even a dangling one.
std::optional<fs::path> in_tool_folders(const std::string& name) {
  for (const auto& dir : tool_search_dirs(portable_node_bin())) {
    if (exists_any(dir / name)) return dir / name;
  }
  return std::nullopt;
}
}  // namespace

bool command_exists(const std::string& name) {
  return in_tool_folders(name).has_value() || command_version(name).has_value();
}

std::optional<fs::path> find_command(const std::string& name) {
  if (auto found = in_tool_folders(name)) return found;
  if (auto found = find_in_path(name, child_path_value(portable_node_bin()))) return fs::path(*found);
  return std::nullopt;
}

void prepend_process_path(const fs::path& folder) {
  std::string dir = utf8_lossy(folder.string());
  env_update("PATH", [&](const std::optional<std::string>& old) {
    // A value that is not valid UTF-8 counts as empty, like an unset one.
    if (!old || old->empty() || !is_valid_utf8(*old)) return dir;
    return dir + ":" + *old;
  });
}

void set_path_env(const std::string& value) { env_set("PATH", value); }

}  // namespace kavio
