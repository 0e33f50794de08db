// --mcp-test: the whole connector mechanism against the tools installed on this
// machine, each in a throw-away folder under the temporary folder, so that no
// real configuration is touched: Claude Code in project scope (the sandbox is
// its project), Codex with CODEX_HOME and OpenClaw with its three OPENCLAW_*
// variables pointing into the sandbox. Everything is reported on standard
// output; nothing here fails the process.
#include <fmt/format.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "lib/json.hpp"
#include "lib/text.hpp"
#include "platform/atomic_file.hpp"
#include "providers/codex_config.hpp"
#include "identity/connectors.hpp"
#include "providers/text_escape.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

void say(const std::string& line) {
  std::fputs(("[mcp-test] " + line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string yes_no(bool value) { return value ? "true" : "false"; }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// ["a", "b"]: each name quoted and escaped as messages show values.
std::string bracketed(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back(quote_for_message(n));
  return "[" + joined(quoted, ", ") + "]";
}

std::string trimmed_text(const std::string& bytes) { return std::string(trim_unicode(utf8_lossy(bytes))); }

// A fresh, empty folder; failures are ignored (the runs then report them).
fs::path fresh_sandbox(std::string_view name) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / std::string(name);
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

void drop_sandbox(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

using Env = std::vector<std::pair<std::string, std::string>>;

std::expected<Captured, std::string> run_tool(McpTool tool, const std::vector<std::string>& argv,
                                              const fs::path& cwd, const Env& env) {
  Command command = tool_cli_command(mcp_tool_name(tool));
  command.args(argv).cwd(cwd);
  for (const auto& [name, value] : env) command.set_env(name, value);
  return run_captured(std::move(command));
}

// The attach step every tool reports the same way: `label` is what the lines
// call the step ("add", "codex add", "openclaw set").
void attach(McpTool tool, const std::string& label, std::string_view scope, const fs::path& sandbox,
            const Env& env) {
  auto connector = find_mcp_connector("filesystem");
  if (!connector) return;
  auto argv = mcp_cli_args(tool, *connector, sandbox.string(), scope);
  say(fmt::format("{} argv: {} {}", label, mcp_tool_name(tool), joined(argv, " ")));
  auto run = run_tool(tool, argv, sandbox, env);
  if (!run) {
    say(fmt::format("{} 起进程失败: {}", label, run.error()));
    return;
  }
  say(fmt::format("{} exit={} out={}", label, yes_no(run->exit_code == 0), trimmed_text(run->out)));
}

bool names_filesystem(const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), "filesystem") != names.end();
}

void claude_part() {
  const fs::path sandbox = fresh_sandbox("kavio-mcp-test");
  attach(McpTool::claude, "add", "project", sandbox, {});
  if (auto list = run_tool(McpTool::claude, {"mcp", "list"}, sandbox, {})) {
    std::string out = trimmed_text(list->out);
    say("list: " + out);
    say("列表含 filesystem: " + yes_no(out.find("filesystem") != std::string::npos));
  }
  if (auto removed = run_tool(McpTool::claude, {"mcp", "remove", "filesystem", "--scope", "project"}, sandbox, {})) {
    say("remove exit=" + yes_no(removed->exit_code == 0));
  }
  drop_sandbox(sandbox);
}

void codex_part() {
  const fs::path sandbox = fresh_sandbox("kavio-mcp-test-codex");
  const Env env = {{"CODEX_HOME", sandbox.string()}};
  attach(McpTool::codex, "codex add", "user", sandbox, env);
  if (auto list = run_tool(McpTool::codex, {"mcp", "list", "--json"}, sandbox, env)) {
    auto parsed = parse_json(utf8_lossy(list->out));
    auto names = parsed ? mcp_names_from_json(*parsed) : std::vector<std::string>{};
    say("codex list --json 解析出: " + bracketed(names));
    say("列表含 filesystem: " + yes_no(names_filesystem(names)));
  }
  // A driver switch rewrites config.toml; the servers just added must survive it.
  std::string config;
  if (auto text = read_file(sandbox / "config.toml")) config = *text;
  std::string carried = extract_mcp_server_sections(config);
  say(fmt::format("切驱动保留检查: config.toml 含 mcp 段={} / 能捞回={}",
                  yes_no(config.find("[mcp_servers.") != std::string::npos),
                  yes_no(carried.find("[mcp_servers.") != std::string::npos)));
  if (auto removed = run_tool(McpTool::codex, {"mcp", "remove", "filesystem"}, sandbox, env)) {
    say("codex remove exit=" + yes_no(removed->exit_code == 0));
  }
  drop_sandbox(sandbox);
}

void openclaw_part() {
  std::error_code ec;
  const fs::path sandbox = fs::temp_directory_path(ec) / "kavio-mcp-test-openclaw";
  fs::remove_all(sandbox, ec);
  const fs::path state = sandbox / ".openclaw";
  fs::create_directories(state, ec);
  const fs::path config = state / "openclaw.json";
  const Env env = {{"OPENCLAW_HOME", sandbox.string()},
                   {"OPENCLAW_STATE_DIR", state.string()},
                   {"OPENCLAW_CONFIG_PATH", config.string()}};
  attach(McpTool::openclaw, "openclaw set", "user", sandbox, env);
  if (auto list = run_tool(McpTool::openclaw, {"mcp", "list"}, sandbox, env)) {
    auto names = mcp_names_from_lines(utf8_lossy(list->out));
    say("openclaw list 解析出: " + bracketed(names));
    say("列表含 filesystem: " + yes_no(names_filesystem(names)));
  }
  say("配置落在沙箱: " + yes_no(fs::exists(config, ec)));
  if (auto removed = run_tool(McpTool::openclaw, {"mcp", "unset", "filesystem"}, sandbox, env)) {
    say("openclaw unset exit=" + yes_no(removed->exit_code == 0));
  }
  drop_sandbox(sandbox);
}

}  // namespace

int run_mcp_self_test() {
  std::vector<std::string> ids;
  for (const auto& c : mcp_connector_catalog()) ids.push_back(c.id);
  say("精选连接器: " + joined(ids, ", "));

  bool claude = mcp_tool_available(McpTool::claude);
  say("claude 可用: " + yes_no(claude));
  if (!claude) {
    say("未找到 claude，跳过 CLI 机制验证");
    return 0;
  }
  claude_part();

  bool codex = mcp_tool_available(McpTool::codex);
  say("codex 可用: " + yes_no(codex));
  if (codex) codex_part();

  bool openclaw = mcp_tool_available(McpTool::openclaw);
  say("openclaw 可用: " + yes_no(openclaw));
  if (openclaw) openclaw_part();

  say("完成（Claude=project scope / Codex=临时 CODEX_HOME / OpenClaw=临时 OPENCLAW_*，均未碰真实配置）");
  return 0;
}

}  // namespace kavio
