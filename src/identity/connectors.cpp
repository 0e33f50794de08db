/*
 * Attaches MCP connectors to the supported AI tools, and detaches and lists them, by running each
 * tool's own `mcp` sub-command as a child process. An add request is checked against a fixed
 * catalog, turned into the argument form its tool expects, and run with a PATH that puts the tool
 * search folders first. Removal takes the same road without the catalog, and listing parses what
 * the tool prints. The tools keep the record of what is attached; no copy of it is held here.
 */
#include "identity/connectors.hpp"

#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "lib/topic_log.hpp"
#include "lib/try.hpp"
#include "platform/environment.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTopic = "mcp";

void log_mcp(std::string_view text) { topic_log(kTopic, text); }

std::string tool_str(McpTool tool) { return std::string(mcp_tool_name(tool)); }

// A member that is a text, else nothing.
std::optional<std::string> text_member(const json& input, const char* key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// `tool` as both actions read it: a missing or non-text member means Claude
// Code; a text that names no tool is refused, the refusal naming what the
// action does (`verb`: 挂 attaches, 摘 detaches).
std::expected<McpTool, std::string> input_tool(const json& input, std::string_view verb) {
  auto name = text_member(input, "tool");
  if (!name) return McpTool::claude;
  if (auto tool = mcp_tool_index(*name)) return *tool;
  // The tool names in this text are written by hand and have to follow kMcpTools.
  return std::unexpected("不支持给「" + *name + "」" + std::string(verb) +
                         "连接器（当前只支持 claude / codex / openclaw）");
}

// Splits at each newline and keeps empty pieces: "a\nb\n" gives "a", "b" and "". The `<=` yields
// that last empty piece, and also one empty line for an empty text; the loop ends once start is
// one past the size.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The tool search folders, the portable Node folder first when it is there.
std::vector<fs::path> connector_search_dirs() { return tool_search_dirs(portable_node_bin()); }

std::optional<fs::path> tool_in_search_dirs(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // The first folder that holds the name wins, so the order of the search folders decides between
  // two installs of one tool.
  for (const auto& dir : connector_search_dirs()) {
    fs::path candidate = dir / std::string(name);
    // With an error code, a folder that is absent or cannot be read counts as no match instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- tools and catalog

std::string_view mcp_tool_name(McpTool tool) {
  switch (tool) {
    case McpTool::claude: return "claude";
    case McpTool::codex: return "codex";
    case McpTool::openclaw: return "openclaw";
  }
  // Reached only by a value outside the enum, since the switch returns for each named tool.
  return "claude";
}

std::string_view mcp_tool_display_name(McpTool tool) {
  switch (tool) {
    case McpTool::claude: return "Claude Code";
    case McpTool::codex: return "Codex";
    case McpTool::openclaw: return "OpenClaw";
  }
  return "Claude Code";
}

std::optional<McpTool> mcp_tool_index(std::string_view name) {
  for (auto tool : kMcpTools) {
    if (mcp_tool_name(tool) == name) return tool;
  }
  return std::nullopt;
}

const std::vector<McpConnector>& mcp_connector_catalog() {
  // Built once and never changed, so references to it stay valid while the program runs. The last
  // member marks a connector that takes a folder as its final argument.
  static const std::vector<McpConnector> catalog = {
      {"filesystem", "文件系统", "让 AI 在指定文件夹内读写文件（限定安全范围）", "基础", "npx",
       {"-y", "@modelcontextprotocol/server-filesystem"}, true},
      {"sequential-thinking", "深度思考", "把复杂问题拆成多步推理，想得更细更稳", "增强", "npx",
       {"-y", "@modelcontextprotocol/server-sequential-thinking"}, false},
      {"memory", "长期记忆", "知识图谱式记忆，跨对话记住你的偏好和事实", "增强", "npx",
       {"-y", "@modelcontextprotocol/server-memory"}, false},
      {"playwright", "浏览器操控", "让 AI 打开网页、点击、填表、抓取（自动化操作浏览器）", "进阶", "npx",
       {"-y", "@playwright/mcp@latest"}, false},
  };
  return catalog;
}

std::optional<McpConnector> find_mcp_connector(std::string_view id) {
  for (const auto& c : mcp_connector_catalog()) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

std::string connector_dir_or_home(const std::optional<std::string>& dir) {
  if (dir) return *dir;
  return profile_home_dir().string();
}

std::vector<std::string> mcp_cli_args(McpTool tool, const McpConnector& connector,
                                      const std::optional<std::string>& dir, std::string_view scope) {
  std::vector<std::string> server_args = connector.args;
  // The folder goes after the catalog's own arguments. For `filesystem` with "/data" they become
  // -y, the package name, /data; a connector without the flag ignores `dir`.
  if (connector.needs_dir) server_args.push_back(connector_dir_or_home(dir));

  std::vector<std::string> argv;
  switch (tool) {
    case McpTool::claude:
      // The `--` ends the tool's own options, so the `-y` meant for npx is not read as one of
      // them. Codex gets the same form without a scope.
      argv = {"mcp", "add", connector.id, "--scope", std::string(scope), "--", connector.command};
      argv.insert(argv.end(), server_args.begin(), server_args.end());
      break;
    case McpTool::codex:
      argv = {"mcp", "add", connector.id, "--", connector.command};
      argv.insert(argv.end(), server_args.begin(), server_args.end());
      break;
    case McpTool::openclaw: {
      // One argument, keys in this order (json keeps them sorted: args, command).
      json spec = {{"args", server_args}, {"command", connector.command}};
      argv = {"mcp", "set", connector.id, json_compact(spec)};
      break;
    }
  }
  return argv;
}

// ---------------------------------------------------------------- finding the tools

std::string find_tool_executable(std::string_view name) {
  // A tool found in no search folder keeps its bare name, so a missing tool shows up as a failed
  // start and not as an error here.
  if (auto found = tool_in_search_dirs(name)) return found->string();
  return std::string(name);
}

// The child gets the search folders ahead of the inherited PATH, so programs that the tool starts
// by name are looked for there first. Folders /a and /b with an inherited /usr/bin give
// "/a:/b:/usr/bin".
Command tool_cli_command(std::string_view name) {
  Command command(find_tool_executable(name));
  std::string path;
  for (const auto& dir : connector_search_dirs()) {
    if (!path.empty()) path += ':';
    path += dir.string();
  }
  // An empty PATH is left out because a trailing colon would add an empty entry, which POSIX
  // systems read as the current folder.
  if (auto inherited = env_raw("PATH"); inherited && !inherited->empty()) {
    if (!path.empty()) path += ':';
    path += *inherited;
  }
  set_command_path(command, path);
  return command;
}

// The bare-name fallback of find_tool_executable does not count as available.
bool mcp_tool_available(McpTool tool) { return tool_in_search_dirs(mcp_tool_name(tool)).has_value(); }

// ---------------------------------------------------------------- reading the tools' lists

std::vector<std::string> mcp_names_from_json(const json& value) {
  // Anything but an array gives no names, and an item without a text "name" is passed over:
  // [{"name":"memory"},{"id":1}] gives just "memory".
  std::vector<std::string> names;
  if (!value.is_array()) return names;
  for (const auto& item : value) {
    if (!item.is_object()) continue;
    auto it = item.find("name");
    if (it != item.end() && it->is_string()) names.push_back(it->get<std::string>());
  }
  return names;
}

std::vector<std::string> mcp_names_from_lines(std::string_view text) {
  std::vector<std::string> names;
  for (const auto& line : split_lines(text)) {
    auto trimmed = trim_unicode(line);
    // Headings and other lines without the dash are passed over; "- memory" gives "memory".
    if (!trimmed.starts_with("- ")) continue;
    auto name = trim_unicode(trimmed.substr(2));
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> mcp_names_from_claude_lines(std::string_view text) {
  std::vector<std::string> names;
  for (const auto& line : split_lines(text)) {
    auto trimmed = trim_unicode(line);
    if (trimmed.empty() || trimmed.starts_with("Checking") || trimmed.starts_with("No MCP")) continue;
    // The name ends at the first colon followed by a space, so "memory: npx -y pkg" gives
    // "memory", while a colon inside a name, as in "a:b: npx", stays part of it.
    auto colon = trimmed.find(": ");
    if (colon == std::string_view::npos) continue;
    names.emplace_back(trim_unicode(trimmed.substr(0, colon)));
  }
  return names;
}

std::vector<std::string> list_installed_mcp_servers(McpTool tool) {
  Command command = tool_cli_command(mcp_tool_name(tool));
  command.args({"mcp", "list"});
  if (tool == McpTool::codex) command.arg("--json");
  auto run = run_captured(std::move(command));
  // A tool that cannot be started gives an empty list, as does Codex output that is not JSON, so a
  // caller cannot tell these cases from a tool with no servers.
  if (!run) return {};
  std::string out = utf8_lossy(run->out);
  switch (tool) {
    case McpTool::codex: {
      auto parsed = parse_json(out);
      if (!parsed) return {};
      return mcp_names_from_json(*parsed);
    }
    case McpTool::openclaw: return mcp_names_from_lines(out);
    case McpTool::claude: return mcp_names_from_claude_lines(out);
  }
  return {};
}

// ---------------------------------------------------------------- attaching and detaching

std::expected<std::string, std::string> remove_mcp_connectors(McpTool tool, std::string_view id) {
  const std::string name = tool_str(tool);
  // The id becomes an argument of its own, and a tool could take one with a leading dash for an
  // option. It is refused before anything is logged or started.
  if (id.starts_with("-")) {
    return std::unexpected("连接器 id 不能以 - 开头: " + std::string(id));
  }
  std::vector<std::string> argv;
  switch (tool) {
    // The scope is the one connector_add_action attaches with, so both work on the same set of
    // servers.
    case McpTool::claude: argv = {"mcp", "remove", std::string(id), "--scope", "user"}; break;
    case McpTool::codex: argv = {"mcp", "remove", std::string(id)}; break;
    case McpTool::openclaw: argv = {"mcp", "unset", std::string(id)}; break;
  }
  log_mcp("[" + name + "] 停用连接器 id=" + std::string(id));
  Command command = tool_cli_command(name);
  command.args(argv);
  auto run = run_captured(std::move(command));
  if (!run) return std::unexpected("起 " + name + " 失败: " + run.error());
  if (run->exit_code != 0) {
    // Trimmed first, so that error output of nothing but blanks counts as empty and gets the fixed
    // text below.
    std::string err(trim_unicode(utf8_lossy(run->err)));
    log_mcp("[" + name + "] 停用 id=" + std::string(id) + " 失败：" + err);
    return std::unexpected(err.empty() ? std::string("停用失败") : err);
  }
  return std::string("已停用");
}

ActionResult connector_add_action(const json& input) {
  // A missing or non-text id becomes "", which matches no catalog entry and is refused as unknown.
  // The tool is checked before the id, so when both are wrong the tool's error is the one
  // returned.
  std::string id = text_member(input, "id").value_or("");
  std::optional<std::string> dir = text_member(input, "dir");
  auto tool = input_tool(input, "挂");
  KAVIO_TRY_CHECK(tool);
  auto connector = find_mcp_connector(id);
  if (!connector) return std::unexpected("未知连接器: " + id);

  const std::string name = tool_str(*tool);
  // From the request, only the folder enters these arguments as free text; the id has matched a
  // catalog entry, and the program and its arguments come from that entry.
  auto argv = mcp_cli_args(*tool, *connector, dir, "user");
  log_mcp("[" + name + "] 启用连接器「" + connector->name + "」(id=" + id + ")");
  Command command = tool_cli_command(name);
  command.args(argv);
  auto run = run_captured(std::move(command));
  if (!run) {
    log_mcp("[" + name + "] 起进程失败：" + run.error());
    return std::unexpected("起 " + name + " 失败: " + run.error());
  }
  // A tool that started but exited with a nonzero code is a failure too; its own error output
  // becomes the reply when there is some.
  if (run->exit_code != 0) {
    std::string err(trim_unicode(utf8_lossy(run->err)));
    log_mcp("[" + name + "] 启用「" + connector->name + "」失败：" + err);
    // OpenClaw's command is `mcp set`; the text names `mcp add` for every tool.
    return std::unexpected(err.empty() ? "启用失败（" + name + " mcp add 未成功）" : err);
  }
  log_mcp("[" + name + "]「" + connector->name + "」已启用");
  return json{{"message", "已启用「" + connector->name + "」"}};
}

ActionResult connector_remove_action(const json& input) {
  std::string id = text_member(input, "id").value_or("");
  auto tool = input_tool(input, "摘");
  KAVIO_TRY_CHECK(tool);
  // Not looked up in the catalog: any server the tool lists can be detached.
  auto message = remove_mcp_connectors(*tool, id);
  KAVIO_TRY_CHECK(message);
  // Wraps the plain text in the same "message" member that the add action answers with, so one
  // reader serves both replies.
  return json{{"message", *message}};
}

}  // namespace kavio
