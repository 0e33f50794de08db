// The command-line AI tools that have a view of their own, with their start
// prompts and the provider targets they are configured through.
import type { QuickCommand } from "../terminal/quickCommands";

export interface ToolAppSpec {
  id: string;
  toolId: string;
  name: string;
  tool: string;
  prompts: QuickCommand[];
  configTargets: string[];
  launchLabel?: string;
  external: boolean;
}

const p = (label: string, cmd: string): QuickCommand => ({ label, cmd });

export const OPENCLAW_PORT = 18789;
export const OPENCLAW_START = "openclaw gateway run --allow-unconfigured --port 18789";
export const OPENCLAW_FALLBACK_URL = "http://127.0.0.1:18789/#token=qorvi";
export const OPENCLAW_LABEL = "browser-openclaw";

export const TOOL_APP_SPECS: readonly ToolAppSpec[] = [
  { id: "claude", toolId: "claude-code", name: "Claude Code CLI", tool: "claude", prompts: [p("启动", "claude"), p("继续上次", "claude --resume")], configTargets: ["claude"], external: false },
  { id: "codex-cli", toolId: "codex", name: "Codex CLI", tool: "codex", prompts: [p("启动", "codex")], configTargets: ["codex"], external: false },
  { id: "openclaw", toolId: "openclaw", name: "OpenClaw CLI", tool: "openclaw", prompts: [p("启动网页版", OPENCLAW_START), p("命令行版", "openclaw")], configTargets: ["clawx"], external: false },
  {
    id: "hermes", toolId: "hermes", name: "Hermes Agent", tool: "hermes",
    prompts: [p("启动", "hermes"), p("网页版聊天", "hermes dashboard"), p("重新初始化", "hermes setup")],
    configTargets: ["hermes"], launchLabel: "启动 Hermes 终端（推荐）", external: true,
  },
  { id: "qwen", toolId: "qwen-code", name: "Qwen Code", tool: "qwen", prompts: [p("启动", "qwen"), p("继续上次", "qwen --continue")], configTargets: ["qwen"], external: false },
  { id: "crush", toolId: "crush", name: "Crush", tool: "crush", prompts: [p("启动", "crush"), p("继续上次", "crush --continue")], configTargets: ["crush"], external: false },
  { id: "opencode", toolId: "opencode", name: "OpenCode", tool: "opencode", prompts: [p("启动", "opencode"), p("继续上次", "opencode --continue")], configTargets: ["opencode"], external: false },
  { id: "pi", toolId: "pi", name: "pi", tool: "pi", prompts: [p("启动", "pi"), p("继续上次", "pi --continue"), p("只读模式", "pi --tools read")], configTargets: ["pi"], external: false },
];

export const TOOL_DESCRIPTIONS: Record<string, string> = {
  claude: "全球最强的编程 AI 助手，能写代码、改 bug、跑命令。点下面的按钮就开始对话。",
  codex: "OpenAI 的编程助手，会读你的代码、自动改文件。点下面的按钮就开始。",
  openclaw: "开源 AI 智能体（龙虾）。一键启动后会打开网页版控制台，能聊天、自动办事。",
  hermes: "Hermes 适合聊天、写方案和轻量工具任务。点启动会弹出独立终端窗口进入对话（默认已接好zeplon云），显示区域更大；浏览器接管需要单独体检。",
};

export interface DriverLike {
  active?: Record<string, unknown> | null;
  claude_base?: unknown;
  codex_provider?: unknown;
  clawx_model?: unknown;
}

/** Whether the app's first config target already has a provider in this driver status. */
export function isConfigured(status: DriverLike | null, app: ToolAppSpec): boolean {
  const target = app.configTargets[0];
  if (!status || !target) return false;
  if (status.active && status.active[target]) return true;
  if (target === "claude") return !!status.claude_base;
  if (target === "codex") return !!status.codex_provider;
  if (target === "clawx") return !!status.clawx_model;
  return false;
}
