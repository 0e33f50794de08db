// The footprint scan: every probe on a thread of its own, all joined before
// the items are built.
#include <fmt/format.h>

#include <array>
#include <exception>
#include <functional>

#include <nlohmann/json.hpp>

#include "cleanup/cleanup.hpp"
#include "identity/connectors.hpp"
#include "platform/fs_probe.hpp"
#include "skills/builtin_skills.hpp"
#include "skills/toolbox.hpp"
#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/shell_start.hpp"
#include "platform/atomic_file.hpp"
#include "platform/thread.hpp"
#include "providers/codex_config.hpp"
#include "providers/presets.hpp"
#include "providers/writers/hermes.hpp"
#include "lib/utf8.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

// Goes with the AI tool items pushed with safe=false: the scan sees only that a command or folder
// entry exists, not who installed it.
constexpr std::string_view kToolWarn =
    "Kavio 帮你装的；若你之前就自己装过，清除会真的卸载它——不确定就别勾";
constexpr std::string_view kKitWarn = "系统级工具，可能你其它软件也在用，慎删";

// The word every host name of the maker's cloud holds ("zeplon" of zeplon.cn).
std::string cloud_brand_word() {
  // "zeplon.cn" has its dot at index 6, so the first six characters stay. Without a dot, find
  // gives npos and the whole domain comes back. The word must not be empty, because file_contains
  // finds an empty needle in any valid text.
  std::string_view domain = maker_cloud_domain();
  return std::string(domain.substr(0, domain.find('.')));
}

// Uses the same line test as the removal in remove_path_block. A line counts only if it holds
// "export PATH" and the home folder spelled exactly as kavio_home_dir() gives it. No start file,
// an unreadable one or invalid UTF-8 all mean false.
bool shell_start_has_kavio_path() {
  auto file = shell_start_file();
  if (!file) return false;
  auto text = read_file(*file);
  if (!text || !is_valid_utf8(*text)) return false;
  return shell_text_has_kavio_path(*text, kavio_home_dir().string());
}

bool hermes_configured() {
  const std::string word = cloud_brand_word();
  const fs::path dir = hermes_home_dir();
  return file_contains(dir / ".env", word) || file_contains(dir / "auth.json", word);
}

// Matches by id but returns display names, in catalog order. Servers that are not in the catalog
// are the user's own and are left out.
std::vector<std::string> mcp_connectors_in_claude() {
  const auto servers = list_installed_mcp_servers(McpTool::claude);
  std::vector<std::string> names;
  for (const auto& connector : mcp_connector_catalog()) {
    if (std::find(servers.begin(), servers.end(), connector.id) != servers.end()) names.push_back(connector.name);
  }
  return names;
}

bool ollama_in_tool_folders() {
  for (const auto& dir : tool_search_dirs()) {
    if (entry_exists(dir / "ollama")) return true;
  }
  return false;
}

// Copies tools that are not installed as well; footprint_items drops those when it builds the
// list.
std::vector<FootprintProbes::Tool> capability_tools() {
  std::vector<FootprintProbes::Tool> out;
  for (const auto& t : list_toolbox_tools()) out.push_back({t.id, t.name, t.desc, t.installed});
  return out;
}

}  // namespace

// The key order set here lasts only as long as the value stays an ordered_json. inspect_footprint
// converts it to plain json, which sorts keys by name.
ordered_json footprint_item_json(const FootprintItem& item) {
  ordered_json o;
  o["id"] = item.id;
  o["group"] = item.group;
  o["name"] = item.name;
  o["detail"] = item.detail;
  o["safe"] = item.safe;
  o["warn"] = item.warn;
  return o;
}

// A case-sensitive search over the whole file. A file that can't be read or isn't valid UTF-8
// counts as not containing the needle, so callers need no error path.
bool file_contains(const fs::path& path, std::string_view needle) {
  auto text = read_file(path);
  return text && is_valid_utf8(*text) && text->find(needle) != std::string::npos;
}

std::vector<fs::path> list_skills_in_tools() {
  const fs::path home = profile_home_dir();
  // Where the skills are released into the tools (installer/builtin_skills).
  const std::array<fs::path, 3> roots = {home / ".claude" / "skills", home / ".openclaw" / "skills",
                                         home / ".agents" / "skills"};
  const auto names = builtin_skill_names();
  std::vector<fs::path> found;
  for (const auto& root : roots) {
    for (const auto& name : names) {
      std::error_code ec;
      const fs::path dir = root / name;
      // symlink_status does not follow a link at the last path component, so a skill folder that
      // is itself a symlink is not listed. A missing folder or an error lands in ec and counts as
      // absent.
      if (fs::is_directory(fs::symlink_status(dir, ec))) found.push_back(dir);
    }
  }
  return found;
}

FootprintProbes scan_footprint() {
  FootprintProbes p;
  // Worked out once before any thread starts and then only read, so the probes can share it by
  // reference without a lock.
  const std::string brand = cloud_brand_word();
  // Each probe writes only its own member; a probe that throws leaves it at
  // "nothing found".
  std::vector<std::function<void()>> probes = {
      [&] { p.skills_in_tools = list_skills_in_tools(); },
      [&] {
        auto link = desktop_link_path();
        p.desktop_link = link && entry_exists(*link);
      },
      [&] { p.path_block = shell_start_has_kavio_path(); },
      [&] {
        const fs::path settings = claude_settings_path();
        // The base URL key alone is not enough, since users may point it at another service. The
        // file must also hold the cloud word or "kavio", though not necessarily on the same line.
        p.config_claude = file_contains(settings, "ANTHROPIC_BASE_URL") &&
                          (file_contains(settings, brand) || file_contains(settings, "kavio"));
      },
      [&] { p.config_codex = file_contains(codex_config_path(), brand); },
      [&] { p.config_hermes = hermes_configured(); },
      [&] { p.mcp_connectors = mcp_connectors_in_claude(); },
      [&] {
        auto text = read_file(codex_config_path());
        // Reads the same file as the config_codex probe but looks for the proxy route, so either
        // flag can be set without the other.
        p.codex_proxy = text && mentions_codex_route(*text);
      },
      [&] { p.cmd_claude = command_exists("claude"); },
      [&] { p.cmd_codex = command_exists("codex"); },
      [&] { p.cmd_openclaw = command_exists("openclaw"); },
      [&] { p.cmd_hermes = command_exists("hermes"); },
      [&] { p.ollama = ollama_in_tool_folders(); },
      [&] { p.capability_tools = capability_tools(); },
  };
  {
    std::vector<JoinableThread> threads;
    // Room for every thread up front, so the vector never reallocates and moves handles of running
    // threads.
    threads.reserve(probes.size());
    for (auto& probe : probes) {
      // The capture refers to the element inside probes, not to a copy. That holds because probes
      // is declared outside this block and the threads are joined before it ends.
      threads.emplace_back("footprint-probe", [&probe] {
        try {
          probe();
        } catch (const std::exception&) {
          // Counts as nothing found; the other probes stand.
        }
      });
    }
    // Waits for the slowest probe. No member of p may be read before this loop is through, as
    // nothing else synchronises the writes.
    for (auto& t : threads) t.join();
  }
  return p;
}

// Turns the probe results into items in a fixed order: core, config, then aitool. Nearly
// everything comes from p; only the home folder is checked on disk here, so the result also
// depends on the moment of the call.
std::vector<FootprintItem> footprint_items(const FootprintProbes& p) {
  std::vector<FootprintItem> items;
  auto push = [&](std::string id, std::string group, std::string name, std::string detail, bool safe,
                  std::string_view warn) {
    items.push_back({std::move(id), std::move(group), std::move(name), std::move(detail), safe, std::string(warn)});
  };
  std::error_code ec;
  const fs::path home = kavio_home_dir();
  if (fs::is_directory(home, ec)) {
    push("kavio-home", "core", "Kavio 本体与便携运行时",
         fmt::format("{}（便携 Node/Git/Python、技能包源、作图/视频历史、设备 Key、shims）", home.string()), true,
         "清除会关闭 Kavio 来完成清理；之后不装到本地/不插 U 盘将无法使用");
  }
  // All copies share one item, so they are picked or left together. Two folders a and b give the
  // detail "2 个目录：a；b".
  if (!p.skills_in_tools.empty()) {
    std::vector<std::string> paths;
    for (const auto& s : p.skills_in_tools) paths.push_back(s.string());
    push("skills-in-tools", "core", "拷进各 AI 工具的技能包",
         fmt::format("{} 个目录：{}", paths.size(), fmt::join(paths, "；")), true, "");
  }
  // The launcher and the PATH entry also share one item. With only path_block set the detail is
  // "用户 PATH 项"; with both, the two labels are joined by " · "; with neither, no item appears.
  std::vector<std::string> parts;
  if (p.desktop_link) parts.emplace_back("桌面快捷方式");
  if (p.path_block) parts.emplace_back("用户 PATH 项");
  if (!parts.empty()) push("system-integration", "core", "系统集成", fmt::format("{}", fmt::join(parts, " · ")), true, "");
  if (p.config_claude) {
    push("config-claude", "config", "Claude Code 驱动配置",
         "~/.claude/settings.json 里 Kavio 写的端点/Key（清除=还原官方直连，其它设置不动）", true, "");
  }
  if (p.config_codex) {
    push("config-codex", "config", "Codex 驱动配置", "~/.codex/config.toml + auth.json（清除=回滚 *.kavio-bak 备份）",
         true, "");
  }
  if (p.config_hermes) {
    push("config-hermes", "config", "Hermes 驱动配置", "Hermes 里 Kavio 写的凭据（清除=回滚备份/移除注入）", true, "");
  }
  if (!p.mcp_connectors.empty()) {
    push("mcp", "config", "MCP 连接器（Claude Code）", fmt::format("{}", fmt::join(p.mcp_connectors, " · ")), true,
         "");
  }
  if (p.codex_proxy) {
    push("codex-proxy", "config", "Codex 省钱本地代理", "端口 15722（清除=停代理并还原 Codex 直连）", true, "");
  }
  // From here on the items have safe=false and carry a warning, because removing them takes away
  // programs the user may need apart from Kavio.
  if (p.cmd_claude) push("tool-claude", "aitool", "Claude Code（命令行）", "npm 全局包 @anthropic-ai/claude-code", false, kToolWarn);
  if (p.cmd_codex) push("tool-codex", "aitool", "Codex CLI（命令行）", "npm 全局包 @openai/codex", false, kToolWarn);
  if (p.cmd_openclaw) {
    push("tool-openclaw", "aitool", "OpenClaw CLI（原版）", "npm 全局包 openclaw（含 ~/.vantor 与 Kavio 残留）", false,
         kToolWarn);
  }
  if (p.cmd_hermes) {
    push("tool-hermes-cli", "aitool", "Hermes Agent（命令行）", "便携 Python 中的 hermes-agent 包与 Kavio 残留", false,
         kToolWarn);
  }
  if (p.ollama) {
    push("tool-ollama", "aitool", "Ollama（本地大模型引擎）", "含已下载的模型（数 GB，走官方卸载程序）", false, kToolWarn);
  }
  for (const auto& t : p.capability_tools) {
    // The "kit-" prefix keeps toolbox ids apart from the fixed "tool-" ids above: a tool with id
    // "x" becomes "kit-x".
    if (t.installed) push("kit-" + t.id, "aitool", "厨具：" + t.name, t.desc, false, kKitWarn);
  }
  return items;
}

json inspect_footprint() {
  const auto items = footprint_items(scan_footprint());
  json list = json::array();
  for (const auto& item : items) list.push_back(json(footprint_item_json(item)));
  // With nothing found this is count 0 and an empty array, never null, so a reader can loop over
  // items unchecked.
  return json{{"count", items.size()}, {"items", std::move(list)}};
}

}  // namespace kavio
