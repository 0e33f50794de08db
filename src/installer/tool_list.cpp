#include "installer/tool_list.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "lib/child_env.hpp"
#include "lib/home.hpp"
#include "lib/json.hpp"
#include "platform/apps.hpp"
#include "platform/fs_probe.hpp"
#include "platform/hook_cell.hpp"
#include "platform/opener.hpp"
#include "providers/driver_status.hpp"

namespace kavio {
namespace fs = std::filesystem;

namespace {

HookCell<InstalledProbe> g_uu_remote_probe;

// OpenClaw's command, else the copy the ClawX app keeps in its own folder,
// else the one this system installs under ~/.kavio/tools.
bool openclaw_installed() {
  if (command_exists("openclaw")) return true;
  if (exists_quietly(home_dir() / ".vantor" / "core" / "node_modules" / "openclaw")) return true;
  return exists_quietly(kavio_home_dir() / "tools" / "openclaw");
}

bool hermes_installed() {
  if (command_exists("hermes")) return true;
  return exists_quietly(kavio_home_dir() / "tools" / "hermes");
}

// An Obsidian bundle in the applications folder, or its desktop entry.
bool obsidian_installed() {
  if (exists_quietly(applications_root() / "Obsidian.app")) return true;
  return find_desktop_entry("obsidian").has_value();
}

bool uu_remote_installed() {
  auto probe = g_uu_remote_probe.get();
  return probe && probe();
}

struct Card {
  const char* id;
  const char* name;
  const char* summary;
  const char* kind;
  const char* action;
  std::string_view target;
  const char* launch_cmd;
  const char* launch_app;
  bool hidden;
};

// clang-format off
const Card kCards[] = {
    {"claude-code", "Claude Code CLI",
     "Anthropic 官方命令行编程助手。一键安装 + 国内驱动直连。",
     "standalone", "install", "", "claude", "", false},
    {"codex", "Codex CLI",
     "OpenAI 的本地编程 agent（命令行）。一键安装 + 国内驱动直连；Kavio-Workspace 可委派调用。",
     "standalone", "install", "", "codex", "", false},
    {"codex-app", "Codex 桌面版",
     "OpenAI Codex 图形界面版，与 CLI 共用驱动。Windows 可一键装；Mac 走官方 DMG 手动安装。中文需在 Settings → Language 设，部分账号暂只能英文。",
     "standalone", "url", "https://openai.com/codex/app", "", "codex-app", false},
    {"openclaw", "OpenClaw CLI（龙虾）",
     "原版 OpenClaw 命令行（龙虾）。终端里直接对话干活，也能起网页版网关；切驱动与 ClawX 共用同一份配置，不会打架。",
     "deep", "install", "", "openclaw", "", true},
    {"qwen-code", "Qwen Code",
     "阿里通义开源的终端编程 agent（fork 自 Gemini CLI）。中文强、装得轻，一键接zeplon云；支持 `qwen -p` 非交互塞任务。",
     "standalone", "install", "", "qwen", "", true},
    {"pi", "pi",
     "轻量开源终端 agent。同样的模型，它塞进去的上下文只有别家的 1/5，所以更快更省；工具白名单可控。适合搭 deepseek-v4-flash 跑量。",
     "standalone", "install", "", "pi", "", false},
    {"opencode", "OpenCode",
     "社区最大的开源终端编程 agent（★19 万）。交互式界面成熟、生态插件多，一键接zeplon云。注：它的非交互模式在 Windows 上跑不起来，只当终端界面用。",
     "standalone", "install", "", "opencode", "", true},
    {"crush", "Crush",
     "Charm 出品的终端 AI 助手，界面精致、启动快，支持管道（cat 文件 | crush run \"…\"）。一键接zeplon云。",
     "standalone", "install", "", "crush", "", true},
    {"clawx", "OpenClaw 桌面版（ClawX）",
     "OpenClaw 的官方图形版。**备选**：日常干活主推 Claude Code / Hermes（命令行更快更稳），ClawX 的独有价值是图形界面 + 微信等 IM 接入 —— 要用手机上的聊天软件指挥 AI 才装它。点开下载官方国内直链，一键接zeplon云。",
     "deep", "url", kClawxDownloadPage, "", "clawx", true},
    {"hermes", "Hermes Agent（Nous 官方）",
     "Nous Research 自进化 AI 智能体，打开就是终端对话界面（默认已接zeplon云）。官网安装器在国内 git 必败，Kavio 用 pip 国内源直装。",
     "deep", "install", "", "hermes", "", false},
    {"obsidian", "Obsidian 知识库",
     "本地 markdown 笔记库（进阶）。把资料/笔记存进它的文件夹，再让 ClawX/Hermes 指向该文件夹，就成了「AI 能查能答」的个人知识库。点开下载官网安装包。",
     "standalone", "url", "https://obsidian.md/download", "", "", false},
    {"uu-remote", "UU远程（手机控电脑）",
     "网易官方远控：手机/平板/另一台电脑随时连回这台机器。出门在外也能看 AI 在电脑上干活、随时接管操作。两端登同一账号即连，点开下载官网客户端。",
     "standalone", "url", kUuRemoteDownloadPage, "", "", false},
};
// clang-format on

bool installed_now(std::string_view id) {
  if (id == "claude-code") return command_exists("claude");
  if (id == "codex") return command_exists("codex");
  if (id == "codex-app") return codex_app_installed();
  if (id == "openclaw") return openclaw_installed();
  if (id == "qwen-code") return command_exists("qwen");
  if (id == "pi") return command_exists("pi");
  if (id == "opencode") return command_exists("opencode");
  if (id == "crush") return command_exists("crush");
  if (id == "clawx") return clawx_app_installed();
  if (id == "hermes") return hermes_installed();
  if (id == "obsidian") return obsidian_installed();
  if (id == "uu-remote") return uu_remote_installed();
  return false;
}

}  // namespace

ordered_json tool_info_json(const ToolInfo& t) {
  ordered_json o;
  o["id"] = t.id;
  o["name"] = t.name;
  o["summary"] = t.summary;
  o["kind"] = t.kind;
  o["installed"] = t.installed;
  o["action"] = t.action;
  o["target"] = t.target;
  o["launch_cmd"] = t.launch_cmd;
  o["launch_app"] = t.launch_app;
  o["hidden"] = t.hidden;
  return o;
}

void set_uu_remote_probe(InstalledProbe probe) { g_uu_remote_probe.set(std::move(probe)); }

std::vector<ToolInfo> list_tools_catalog() {
  std::vector<ToolInfo> tools;
  tools.reserve(std::size(kCards));
  for (const Card& c : kCards) {
    ToolInfo t;
    t.id = c.id;
    t.name = c.name;
    t.summary = c.summary;
    t.kind = c.kind;
    t.installed = installed_now(c.id);
    t.action = c.action;
    t.target = std::string(c.target);
    t.launch_cmd = c.launch_cmd;
    t.launch_app = c.launch_app;
    t.hidden = c.hidden;
    tools.push_back(std::move(t));
  }
  return tools;
}

}  // namespace kavio
