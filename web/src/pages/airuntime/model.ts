// The AI optimiser page's records and the rules it applies to them: the check
// notes, the local percentile estimate, the metrics formats and the repair
// panel's lines.

export type CheckStatus = "pass" | "warn" | "fail" | "info";

export interface DoctorCheck {
  id: string;
  category?: string;
  name: string;
  status: CheckStatus | string;
  points?: number;
  earned?: number;
  bonus?: number;
  detail?: string;
  fix_hint?: string;
}

/** The parsed JSON text of `airuntime_doctor`. */
export interface DoctorReport {
  tool?: string;
  version?: string;
  score: number;
  earned?: number;
  total?: number;
  checks: DoctorCheck[];
}

export type Tag = "省Token" | "防翻车" | "提速" | "基础";

export interface CheckNote {
  tag: Tag;
  measured: boolean;
  note: string;
}

export const CHECK_NOTES: Readonly<Record<string, CheckNote>> = {
  npmrc: { tag: "省Token", measured: true, note: "实测：含 deprecated 依赖的 npm install 少喂 AI ~145 token/次（581 字节），大项目更多" },
  "git-quotepath": { tag: "省Token", measured: true, note: "实测：中文目录的 git status 转义多喂 ~70 token/次，且转义码 AI 读不懂→易重读" },
  "claude-perms": { tag: "省Token", measured: false, note: "每拦 1 次权限确认 ≈ 多耗 1 轮 API 往返（数千 token · 估算）" },
  "claude-md": { tag: "省Token", measured: false, note: "AI 免重复摸索环境，每个会话省数千 token（估算）" },
  home: { tag: "防翻车", measured: false, note: "中文/空格用户目录是大量工具的翻车根源" },
  git: { tag: "基础", measured: false, note: "Claude Code 必需组件" },
  node: { tag: "基础", measured: false, note: "AI CLI 工具运行时" },
  claude: { tag: "基础", measured: false, note: "用装机向导一键安装" },
  codex: { tag: "基础", measured: false, note: "用装机向导一键安装" },
};

export const TAG_TONE: Readonly<Record<Tag, string>> = {
  省Token: "green",
  防翻车: "red",
  提速: "accent",
  基础: "grey",
};

export function isIssue(check: DoctorCheck): boolean {
  return check.status === "warn" || check.status === "fail";
}

/** The issues, largest bonus first (stable among equals). */
export function sortedIssues(report: DoctorReport | null): DoctorCheck[] {
  if (!report) return [];
  return report.checks
    .map((c, i) => ({ c, i }))
    .filter(({ c }) => isIssue(c))
    .sort((a, b) => (b.c.bonus ?? 0) - (a.c.bonus ?? 0) || a.i - b.i)
    .map(({ c }) => c);
}

const PERCENTILE_POINTS: ReadonlyArray<readonly [number, number]> = [
  [0, 0],
  [10, 8],
  [30, 30],
  [50, 55],
  [65, 72],
  [76, 85],
  [90, 96],
  [100, 99],
];

/** The local estimate of the national percentile of a score. */
export function estimatePercentile(score: number): number {
  if (!Number.isFinite(score) || score <= 0) return 0;
  if (score > 100) return 99;
  for (let i = 1; i < PERCENTILE_POINTS.length; i++) {
    const [x1, y1] = PERCENTILE_POINTS[i]!;
    if (score <= x1) {
      const [x0, y0] = PERCENTILE_POINTS[i - 1]!;
      return Math.round(y0 + ((score - x0) * (y1 - y0)) / (x1 - x0));
    }
  }
  return 99;
}

/** The score ring's arc colour. */
export function ringColour(score: number): string {
  if (score >= 80) return "#27a644";
  if (score >= 50) return "rgb(var(--accent))";
  return "#eb5757";
}

/** One component's outcome of `optimize_env` for the change log. */
export function componentText(value: unknown): string {
  const text = typeof value === "string" ? value : "?";
  if (text === "ok") return "✔ 就绪";
  if (text === "skip") return "— 跳过";
  return text.replace(/^fail:\s*/, "✖ ");
}

export interface EnvOutcome {
  node?: unknown;
  git?: unknown;
  pwsh?: unknown;
  command_guard?: unknown;
}

// ---- metrics report

export interface MetricsAdvice {
  id: string;
  severity: string;
  title: string;
  detail?: string;
  evidence?: string;
  action?: string | null;
}

export interface CompareRow {
  tool: string;
  errors_delta_pct: number | null;
  tokens_delta_pct: number | null;
}

export interface MetricsReport {
  events?: number;
  advice?: MetricsAdvice[];
  compare?: { before_days: number; after_days: number; sufficient: boolean; rows: CompareRow[] } | null;
  models?: Array<{ tool: string; model: string; calls: number; input: number; output: number; cache_read: number; cache_write: number }>;
  daily?: Array<{ day: string; tokens: number; calls: number; errors: number }>;
  errors?: Array<{ sig: string; kind: string; count: number; last_msg?: string }>;
  notes?: string[];
  upload_consent?: boolean;
}

/** 1.2B, 3.4M, 5.6k or the number. */
export function formatMetricTokens(n: number): string {
  if (n >= 1e9) return (n / 1e9).toFixed(1) + "B";
  if (n >= 1e6) return (n / 1e6).toFixed(1) + "M";
  if (n >= 1e3) return (n / 1e3).toFixed(1) + "k";
  return String(n);
}

/** A before/after delta: its text and tone. */
export function deltaCell(value: number | null | undefined): { text: string; tone: "grey" | "good" | "bad" } {
  if (typeof value !== "number" || !Number.isFinite(value)) return { text: "—", tone: "grey" };
  const rounded = Math.round(value);
  const text = (rounded > 0 ? "+" : "") + rounded + "%";
  if (Math.abs(value) < 1) return { text, tone: "grey" };
  return { text, tone: value < 0 ? "good" : "bad" };
}

/** The cache hit rate of a model row, or null when nothing was read. */
export function cacheHit(row: { cache_read: number; cache_write: number; input: number }): number | null {
  const sum = (row.cache_read ?? 0) + (row.cache_write ?? 0) + (row.input ?? 0);
  return sum > 0 ? (row.cache_read ?? 0) / sum : null;
}

/** Bar heights of a series, in percent, never below 4. */
export function barHeights(values: readonly number[]): number[] {
  const max = Math.max(1, ...values);
  return values.map((v) => Math.max(4, (v / max) * 100));
}

// ---- repair panel

export type LineState = "ok" | "warn" | "bad";

export interface RepairLine {
  state: LineState;
  title: string;
  /** Plain text, or a template with {…} filled from `vars`. */
  detail: string;
  vars?: Record<string, string>;
  fix?: string;
}

export interface ProbeRow {
  program: string;
  found?: boolean;
  via?: string;
  resolved?: string;
  multiline_ok?: boolean;
  error?: string | null;
}

export interface StackEntry {
  found?: boolean;
  version?: string | null;
}

export interface RepairTarget {
  id: "claude" | "codex";
  name: string;
  role: string;
  driverKey: "claude_base" | "codex_provider";
}

export const REPAIR_TARGETS: readonly RepairTarget[] = [
  { id: "claude", name: "Claude Code", role: "Kavio-Workspace 的默认大脑", driverKey: "claude_base" },
  { id: "codex", name: "Codex CLI", role: "OpenAI 的编程 agent", driverKey: "codex_provider" },
];

/** Up to three lines for one program: installed, starts, driver configured. */
export function repairLines(
  target: RepairTarget,
  probe: ProbeRow | undefined,
  stack: Record<string, StackEntry | unknown>,
  driver: Record<string, unknown>,
): RepairLine[] {
  const entry = (stack[target.id] ?? {}) as StackEntry;
  const found = entry.found === true || probe?.found === true;
  if (!found) return [{ state: "bad", title: "没装", detail: "这台机器上找不到它", fix: "去装机向导装一下" }];
  const lines: RepairLine[] = [
    entry.version
      ? { state: "ok", title: "已安装", detail: "版本 {v}", vars: { v: entry.version } }
      : { state: "ok", title: "已安装", detail: "在这台机器上找得到" },
  ];
  if (probe) {
    const p = probe.resolved ?? "";
    if (probe.via === "shim") {
      lines.push({
        state: "bad",
        title: "起得来，但多行提问会失败",
        detail:
          "命令被解析成了批处理壳（{p}）——Windows 不允许给批处理传带换行的参数，于是「多行提问」和所有「AI 专家」都会报「启动失败」。",
        vars: { p },
        fix: "升级到 0.9.83 以上即可（本版已修）；若仍出现，多半是 PATH 上另有一份旧的壳在抢",
      });
    } else if (probe.multiline_ok) {
      lines.push({
        state: "ok",
        title: "能正常启动",
        detail: "走的是 {via} · {p}",
        vars: { via: probe.via === "node" ? "node 脚本" : "原生程序", p },
      });
    } else {
      lines.push({
        state: "bad",
        title: "起不来",
        detail: probe.error || "进程无法启动",
        fix: "多半是被杀软拦了或文件损坏，去装机向导重装一次",
      });
    }
  }
  const configured = driver[target.driverKey];
  if (typeof configured === "string" && configured !== "") {
    lines.push({ state: "ok", title: "驱动已配", detail: configured });
  } else {
    lines.push({
      state: "warn",
      title: "还没配驱动",
      detail: "能启动，但一提问就会报鉴权错误——它还不知道该连哪。",
      fix: "去「AI 设置」一键配好",
    });
  }
  return lines;
}
