// How a turn's events of Claude Code or Codex become the agent chat's items,
// and the texts of its progress, silence and failure lines.
import { translate, type TranslateFn } from "../i18n";
import { cutForHistory } from "./files";

export type AgentItem =
  | { kind: "text"; role: "user" | "assistant"; text: string }
  | { kind: "tool"; id: string; name: string; input?: Record<string, unknown>; output?: string; isError?: boolean; done: boolean }
  | { kind: "usage"; inTok: number; outTok: number; costUsd: number; ms: number };

export type Phase = "startup" | "tool" | "await" | "stream";

export interface CommandCard {
  display: string;
  teach: string;
  program: string;
  prompt_inlined: boolean;
}

export interface TurnState {
  items: AgentItem[];
  growing: number | null;
  phase: Phase;
  toolName: string | null;
  command: CommandCard | null;
  notice: string | null;
  // The back end could not reach the model service: where, and after how long.
  unreachable: { endpoint: string; secs: number } | null;
  busy: boolean;
  lastEventAt: number;
}

export type TurnEvent = Record<string, unknown> & { kind?: string };

/** A panel's state with these items and no turn running. */
export function freshTurnState(items: AgentItem[]): TurnState {
  return {
    items,
    growing: null,
    phase: "startup",
    toolName: null,
    command: null,
    notice: null,
    unreachable: null,
    busy: false,
    lastEventAt: 0,
  };
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** The outcome of one event: the new state and, for `done`, the status to report. */
export function applyAgentEvent(
  s: TurnState,
  e: TurnEvent,
  agent: string,
  now: number,
): { state: TurnState; status?: "idle" | "error"; recheck?: boolean } {
  let phase = s.phase;
  let toolName = s.toolName;
  switch (e.kind) {
    case "tool_start":
    case "tool_input":
      phase = "tool";
      if (typeof e.name === "string") toolName = e.name;
      break;
    case "tool_end":
      phase = "await";
      toolName = null;
      break;
    case "text":
    case "text_done":
      phase = "stream";
      break;
    case "session":
      phase = "await";
      break;
  }
  let next: TurnState = { ...s, phase, toolName, lastEventAt: now };
  // Anything the model says shows the service was reached after all.
  if (e.kind === "text" || e.kind === "text_done" || e.kind === "tool_start" || e.kind === "tool_input" || e.kind === "usage") {
    next.unreachable = null;
  }
  const items = [...s.items];
  switch (e.kind) {
    case "command":
      next.command = {
        display: str(e.display),
        teach: str(e.teach),
        program: str(e.program) || agent,
        prompt_inlined: e.prompt_inlined !== false,
      };
      return { state: next };
    case "notice":
      next.notice = str(e.text);
      return { state: next };
    case "endpoint_unreachable":
      next.unreachable = { endpoint: str(e.endpoint), secs: num(e.waited_secs) };
      return { state: next };
    case "text": {
      const text = str(e.text);
      const g = s.growing;
      const item = g !== null ? items[g] : undefined;
      if (item && item.kind === "text") {
        items[g as number] = { ...item, text: item.text + text };
        next = { ...next, items };
      } else {
        items.push({ kind: "text", role: "assistant", text });
        next = { ...next, items, growing: items.length - 1 };
      }
      return { state: next };
    }
    case "text_done": {
      const text = str(e.text);
      if (s.growing === null && text !== "") items.push({ kind: "text", role: "assistant", text });
      return { state: { ...next, items, growing: null } };
    }
    case "tool_start":
      items.push({ kind: "tool", id: str(e.id), name: str(e.name), done: false });
      return { state: { ...next, items, growing: null } };
    case "tool_input": {
      const id = str(e.id);
      const input = (e.input && typeof e.input === "object" ? e.input : {}) as Record<string, unknown>;
      const at = items.findIndex((x) => x.kind === "tool" && x.id === id);
      if (at >= 0) items[at] = { ...(items[at] as Extract<AgentItem, { kind: "tool" }>), input };
      else items.push({ kind: "tool", id, name: str(e.name), input, done: false });
      return { state: { ...next, items } };
    }
    case "tool_end": {
      const id = str(e.id);
      const at = items.findIndex((x) => x.kind === "tool" && x.id === id);
      if (at >= 0) {
        items[at] = {
          ...(items[at] as Extract<AgentItem, { kind: "tool" }>),
          output: str(e.output),
          isError: e.is_error === true,
          done: true,
        };
      }
      return { state: { ...next, items } };
    }
    case "usage":
      items.push({
        kind: "usage",
        inTok: num(e.input_tokens),
        outTok: num(e.output_tokens),
        costUsd: num(e.cost_usd),
        ms: num(e.duration_ms),
      });
      return { state: { ...next, items, growing: null } };
    case "done": {
      next = { ...next, growing: null, busy: false, notice: null, unreachable: null };
      const status = str(e.status);
      if (status === "timeout") {
        items.push({ kind: "text", role: "assistant", text: timeoutText(e.stall_secs) });
        return { state: { ...next, items }, status: "error" };
      }
      if (status === "error") {
        const message = str(e.message).trim() || `${agent} 退出码 ${e.code ?? "?"}`;
        items.push({ kind: "text", role: "assistant", text: failureText(message, agent) });
        return { state: { ...next, items }, status: "error", recheck: true };
      }
      return { state: next, status: "idle" };
    }
  }
  return { state: next };
}

export function timeoutText(stallSecs: unknown): string {
  const secs = typeof stallSecs === "number" && Number.isFinite(stallSecs) ? stallSecs : 300;
  const mins = Math.max(1, Math.round(secs / 60));
  return [
    `⏱️ 这一轮卡住了：整整 ${mins} 分钟没有任何动静，已经自动帮你停下（它在后台起的命令也一并收掉了，不会继续占着你的电脑）。`,
    "",
    "**最常见的原因**：它跑了一个不会自己结束的命令，比如启动一个服务器、或者一直在等你输入什么。",
    "",
    "**接下来可以试**：",
    "1. 把要做的事说得更具体一点，再发一次；",
    "2. 或者点上面「看命令」把这条命令复制到终端里自己跑一遍 —— 终端里能看到完整过程，也能随时按 Ctrl+C 停。",
  ].join("\n");
}

const ADVICE: Array<{ patterns: string[]; what: string; how: string }> = [
  {
    patterns: ["credit balance", "insufficient_quota", "insufficient balance", "余额不足", "quota exceeded"],
    what: "账户余额用完了",
    how: "去「zeplon云」页充值，充完这条消息重发一次就行。",
  },
  {
    patterns: ["invalid api key", "authentication_error", "invalid_api_key", "unauthorized", "401"],
    what: "密钥没对上",
    how: "多半是驱动没配好或配到了别家。去「AI 设置」重新一键配zeplon云。",
  },
  {
    patterns: ["rate limit", "429", "too many requests"],
    what: "请求太频繁，被上游限流了",
    how: "等一两分钟再发。反复出现就换个模型试试。",
  },
  {
    patterns: ["enotfound", "econnrefused", "etimedout", "connection error", "network", "getaddrinfo", "timed out"],
    what: "连不上服务器",
    how: "先看看这台电脑能不能上网；开了代理/VPN 的话先关掉再试。",
  },
  {
    patterns: ["model not found", "does not exist", "unknown model", "no such model"],
    what: "这个模型现在用不了",
    how: "在顶栏「换模型」里换一个（推荐 DeepSeek Flash），或去「AI 设置」重配驱动。",
  },
  {
    patterns: ["command not found", "不是内部或外部命令", "enoent", "is not recognized"],
    what: "找不到这个程序",
    how: "多半是它没装好。去「装 AI」页重装一次，装完会自动验证。",
  },
  {
    patterns: ["context", "too long", "maximum context", "token limit"],
    what: "这一轮聊太长了，超出了模型能记住的上限",
    how: "点输入框旁边的「清空对话」开个新会话，把关键信息重说一遍。",
  },
];

/** The advice shown for a failed turn, with the message in a fenced block. */
export function failureText(message: string, agent: string): string {
  const lower = message.toLowerCase();
  const row = ADVICE.find((r) => r.patterns.some((p) => lower.includes(p)));
  const head = row
    ? `⚠️ ${row.what}\n\n**怎么办**：${row.how}`
    : `⚠️ 这一轮没跑成，而且我没认出这是哪种问题。\n\n常见的两个方向：${agent} 没装好，或者驱动没配对 —— 可以点上方「去配驱动」一键修。还不行就用「意见反馈」把下面这段发给我们。`;
  const shown = message.length > 600 ? "…" + message.slice(-600) : message;
  return `${head}\n\n\`\`\`\n${shown}\n\`\`\``;
}

const chinese: TranslateFn = (source, vars) => translate("zh", source, vars);

/** A duration: "{s} 秒" under a minute, else "{m} 分 {s} 秒", or "{m} 分钟" on a whole minute. */
export function durationText(ms: number, t: TranslateFn = chinese): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  if (total < 60) return t("{s} 秒", { s: total });
  const m = Math.floor(total / 60);
  const s = total % 60;
  return s === 0 ? t("{m} 分钟", { m }) : t("{m} 分 {s} 秒", { m, s });
}

export const SILENCE_MS = 90_000;

/** The progress line while busy: elapsed time, and after 90 s of silence what it waits on. */
export function progressLine(
  startedAt: number,
  lastEventAt: number,
  now: number,
  phase: Phase,
  toolName: string | null,
  t: TranslateFn = chinese,
): { text: string; silent: boolean } {
  const base = t("正在干活 · 已用 {d}", { d: durationText(now - startedAt, t) });
  const quiet = now - lastEventAt;
  if (quiet < SILENCE_MS) return { text: base, silent: false };
  const what =
    phase === "tool"
      ? toolName
        ? t("还在跑「{name}」这一步", { name: toolName })
        : t("还在跑一条命令")
      : phase === "await"
        ? t("上一步已经做完了，正在等 AI 回话")
        : phase === "stream"
          ? t("AI 回了一半停住了")
          : t("还没开始跑，卡在启动这一步");
  const text = t("{base} · 已经 {quiet} 没有新动静，{what}。等不及就点右边红色按钮停下。", {
    base,
    quiet: durationText(quiet, t),
    what,
  });
  return { text, silent: true };
}

/** The notice line: reconnects read as such, anything else as it is. */
export function noticeLine(notice: string, t: TranslateFn = chinese): string {
  if (!/reconnect/i.test(notice)) return notice;
  const m = /(\d+)\s*\/\s*(\d+)/.exec(notice);
  return m
    ? t("网络不稳，正在重连（第 {n}/{of} 次）—— 还在跑，先别关", { n: m[1], of: m[2] })
    : t("网络不稳，正在重连 —— 还在跑，先别关");
}

/** The line shown while the model service cannot be reached (a text of the English table). */
export const UNREACHABLE_LINE =
  "连不上模型服务 {endpoint}：等了 {secs} 秒没有任何回应。它还在重试，先别关；一直连不上的话，检查网络和代理，或去「AI 设置」换个服务商。";

export function usageLine(u: Extract<AgentItem, { kind: "usage" }>): string {
  let s = `↑${u.inTok} ↓${u.outTok} tokens`;
  if (u.costUsd > 0) s += ` · $${u.costUsd.toFixed(4)}`;
  if (u.ms > 0) s += ` · ${(u.ms / 1000).toFixed(1)}s`;
  return s;
}

export const TOOL_LABELS: Readonly<Record<string, { label: string; icon: "terminal" | "wrench" | "eye" | "pen" | "globe"; summary?: string[] }>> = {
  Bash: { label: "运行命令", icon: "terminal", summary: ["command"] },
  BashOutput: { label: "看后台输出", icon: "wrench" },
  KillShell: { label: "停掉后台命令", icon: "wrench" },
  Read: { label: "查看文件", icon: "eye", summary: ["file_path", "path"] },
  Write: { label: "新建文件", icon: "pen", summary: ["file_path", "path"] },
  Edit: { label: "修改文件", icon: "pen", summary: ["file_path", "path"] },
  NotebookEdit: { label: "改笔记本", icon: "pen" },
  Glob: { label: "查找文件", icon: "eye", summary: ["pattern"] },
  Grep: { label: "搜索内容", icon: "eye", summary: ["pattern"] },
  WebFetch: { label: "打开网页", icon: "globe", summary: ["url"] },
  WebSearch: { label: "上网搜索", icon: "globe" },
  Task: { label: "派了个小助手", icon: "wrench" },
  TodoWrite: { label: "列执行计划", icon: "wrench" },
  ExitPlanMode: { label: "确认方案", icon: "wrench" },
  SlashCommand: { label: "执行指令", icon: "wrench" },
  Wrench: { label: "调用外部工具", icon: "wrench" },
};

/** A history as stored: long tool outputs cut. */
export function agentHistoryText(items: readonly AgentItem[]): string {
  return JSON.stringify(items.map((it) => (it.kind === "tool" ? { ...it, output: cutForHistory(it.output) } : it)));
}
