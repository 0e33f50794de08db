// The records the setup assistant reads from the back end, the fixed names it
// shows, and the small pure rules of the setup view (what the driver box says,
// which tools a provider is written into, how a key is echoed).
import type { TranslateFn } from "../../i18n";
import { balanceState } from "../../lib/balance";

/** One command asked for its version (`detect_stack`). */
export interface CmdProbe {
  found: boolean;
  version?: string | null;
}

/** Reply of `detect_stack`. */
export interface StackDetect {
  node: CmdProbe;
  npm: CmdProbe;
  claude: CmdProbe;
  codex: CmdProbe;
  git: CmdProbe;
  claude_desktop: boolean;
  codex_app: boolean;
  portable_node: boolean;
  system_proxy?: string | null;
}

/** Reply of `install_tool`; a failed install is a reply with `ok` false. */
export interface InstallResult {
  ok: boolean;
  tool?: string;
  version: string | null;
  attempts: number;
  error: string | null;
}

/** Reply of `env_precheck`. */
export interface PrecheckResult {
  ok: boolean;
  issues: string[];
  fixed: string[];
  warnings: string[];
}

/** Reply of `ai_diagnose`. */
export interface Diagnosis {
  diagnosis: string;
  commands: string[];
}

export interface Balance {
  tokens?: number | null;
  cny?: number | null;
  text?: string | null;
}

/** Reply of `get_device_key`. */
export interface DeviceKeyRecord {
  key: string;
  recharge_url: string;
  balance?: Balance | null;
  charged: boolean;
}

/** One item of `list_providers`, the members read here. */
export interface ProviderEntry {
  id: string;
  name: string;
  recommended?: boolean;
  builtin_recharge?: boolean;
  key_hint?: string | null;
  key_url?: string | null;
}

/** Reply of `test_provider`. */
export interface TestReply {
  ok: boolean;
  api?: string;
  latency_ms?: number | null;
  reply?: string | null;
  error?: string | null;
}

/** The wizard progress event of tool installs. */
export const WIZARD_EVENT = "kavio:wizard";

export interface WizardLine {
  tool?: string;
  phase?: string;
  line?: string;
}

/** Display names of the AI tools the assistant installs. */
export const TOOL_NAMES: Readonly<Record<string, string>> = {
  "claude-code": "Claude Code CLI",
  pi: "pi",
  hermes: "Hermes Agent",
  codex: "Codex CLI",
  "codex-app": "Codex 桌面版",
  openclaw: "OpenClaw CLI（原版）",
  "qwen-code": "Qwen Code",
  crush: "Crush",
  opencode: "OpenCode",
};

/** Environment tools queued on Windows as "env:" + id (installed with the capability toolbox). */
export const ENV_TOOL_NAMES: Readonly<Record<string, string>> = {
  "windows-terminal": "Windows Terminal（治终端乱码）",
  pwsh: "PowerShell 7",
  git: "Git",
  ffmpeg: "ffmpeg（视频拼接/成片要它）",
  libreoffice: "LibreOffice（导出 PDF、看老 .doc 要它，包较大请耐心）",
  markitdown: "MarkItDown（读客户拿来的 Word/Excel/PDF）",
};

/** The environment items of a one-click install on Windows, in order. */
export const WINDOWS_ENV_QUEUE = ["env:windows-terminal", "env:pwsh", "env:git", "env:ffmpeg", "env:markitdown"];

export const ENV_PREFIX = "env:";

/** The Codex desktop app on Windows: the store's own link, its web page and a mirror of the installer. */
export const CODEX_STORE_PRODUCT = "9PLM9XGG6VKS";
export const CODEX_STORE_LINK = `ms-windows-store://pdp/?ProductId=${CODEX_STORE_PRODUCT}`;
export const CODEX_STORE_WEB = `https://apps.microsoft.com/detail/${CODEX_STORE_PRODUCT}`;
export const CODEX_MSIX_MIRROR = "https://zeplon.cn/downloads/codex/Codex.msix";

/** The cloud's own domain: a Claude Code base address on it is the built-in cloud. */
export const CLOUD_DOMAIN = "zeplon.cn";

/** Tools whose install failure offers the guide page. */
export const GUIDE_TOOLS: ReadonlySet<string> = new Set(["claude-code", "openclaw", "hermes"]);

/** How many AI repair passes a tool gets in one run. */
export const MAX_AI_PASSES = 3;
/** Progress lines kept for the diagnosis context, and how many are dropped when over. */
export const CONTEXT_LINES_MAX = 300;
export const CONTEXT_LINES_DROP = 100;
/** Lines of the context that go to the diagnosis. */
export const CONTEXT_LINES_SENT = 60;
/** Lines a log card keeps. */
export const LOG_CARD_MAX = 400;

/** Whether the page runs on Windows (the web view's user agent says so). */
export function isWindowsAgent(agent = typeof navigator === "undefined" ? "" : navigator.userAgent): boolean {
  return agent.includes("Windows");
}

export function toolName(id: string, t: TranslateFn): string {
  const name = TOOL_NAMES[id];
  return name ? t(name) : id;
}

export function envToolName(id: string, t: TranslateFn): string {
  const name = ENV_TOOL_NAMES[id];
  return name ? t(name) : id;
}

/** A progress line as the log card shows it: a mark for the step, verify and repair phases. */
export function logLine(phase: string | undefined, line: string): string {
  if (phase === "step") return "▶ " + line;
  if (phase === "verify") return "✦ " + line;
  if (phase === "repair") return "🔧 " + line;
  return line;
}

/** The last-lines buffer: over 300 lines, the oldest 100 go. */
export function keepContextLines(lines: string[]): string[] {
  return lines.length > CONTEXT_LINES_MAX ? lines.slice(CONTEXT_LINES_DROP) : lines;
}

/** A log card's lines: the last 400. */
export function keepLogLines(lines: string[]): string[] {
  return lines.length > LOG_CARD_MAX ? lines.slice(lines.length - LOG_CARD_MAX) : lines;
}

/** The tool targets a provider is written into, from the tools installed in this run. */
export function driverTargets(installed: ReadonlySet<string>): string[] {
  const targets: string[] = [];
  if (installed.has("claude-code")) targets.push("claude");
  if (installed.has("codex") || installed.has("codex-app")) targets.push("codex");
  if (installed.has("openclaw") || installed.has("clawx")) targets.push("clawx");
  if (installed.has("hermes")) targets.push("hermes");
  return targets.length ? targets : ["claude"];
}

const TARGET_NAMES: Readonly<Record<string, string>> = {
  claude: "Claude Code",
  codex: "Codex",
  clawx: "ClawX / OpenClaw",
  hermes: "Hermes",
};

/** "Claude Code + Codex" for the targets. */
export function targetList(targets: readonly string[]): string {
  return targets.map((id) => TARGET_NAMES[id] ?? id).join(" + ");
}

/** A pasted key as it is echoed: longer than 12 characters, first 8 + "…" + last 4. */
export function echoKey(key: string): string {
  const chars = Array.from(key);
  return chars.length > 12 ? chars.slice(0, 8).join("") + "…" + chars.slice(-4).join("") : key;
}

/** A key typed again after a failed link: its first 8 characters and "…". */
export function echoKeyShort(key: string): string {
  return Array.from(key).slice(0, 8).join("") + "…";
}

/** The first n characters (not UTF-16 units) of a text. */
export function cutChars(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n).join("") : text;
}

/** What the driver box names for a Claude Code base address. */
export function driverLabel(base: string | null | undefined, t: TranslateFn): string {
  const b = typeof base === "string" ? base.trim() : "";
  if (!b) return t("官方默认 / 未配置");
  const lower = b.toLowerCase();
  if (lower.includes(CLOUD_DOMAIN)) return t("zeplon云（内置）");
  if (lower.includes("deepseek")) return "DeepSeek";
  if (lower.includes("bigmodel")) return t("智谱 GLM");
  if (lower.includes("moonshot")) return "Kimi";
  return b.replace(/^https?:\/\//, "");
}

/** The key status line of the hero card. */
export function keyStatus(key: { charged?: boolean; balance?: Balance | null } | null, t: TranslateFn): string {
  if (!key) return t("内置 Key 检测中…");
  const state = balanceState(key);
  if (state === "charged") {
    const cny = key.balance?.cny;
    if (typeof cny === "number" && cny < 0.5) return t("余额偏低，Codex 可能不够一次请求");
    return t("zeplon云已开通");
  }
  if (state === "unread") return t("连不上zeplon云，余额暂时查不到");
  return t("余额不足，请充值");
}

/** The balance a message names: the record's text, else "可用". */
export function balanceText(key: { balance?: Balance | null }, t: TranslateFn): string {
  const text = key.balance?.text;
  return typeof text === "string" && text !== "" ? text : t("可用");
}
