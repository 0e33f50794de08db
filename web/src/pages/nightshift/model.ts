// The night shift page's records and the grouping of its timeline.

export interface JournalEntry {
  /** Epoch milliseconds. */
  at: number;
  /** "human", "ai" or "system". */
  actor: string;
  name: string;
  target?: string | null;
  ok: boolean;
  err?: string | null;
  ms?: number | null;
}

export interface JournalSummary {
  human?: number;
  ai?: number;
  file_writes?: number;
  failed?: number;
  touched_files?: Array<{ name: string; count: number }>;
}

/** The reply of `journal_inspect`. */
export interface JournalReply {
  enabled: boolean;
  dir?: string;
  keep_days?: number;
  summary?: JournalSummary;
  recent?: JournalEntry[];
}

export type WindowDays = 1 | 7 | 30;
export const WINDOWS: readonly WindowDays[] = [1, 7, 30];

export interface DayGroup {
  day: string;
  entries: JournalEntry[];
}

const pad = (n: number) => String(n).padStart(2, "0");

/** The local date of an instant, year-month-day zero-padded. */
export function localDay(at: number): string {
  const d = new Date(at);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The local time of an instant, HH:MM:SS. */
export function localTime(at: number): string {
  const d = new Date(at);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** Newest first, consecutive entries of one local day in one group. */
export function groupByDay(recent: readonly JournalEntry[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (let i = recent.length - 1; i >= 0; i--) {
    const entry = recent[i]!;
    const day = localDay(entry.at);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.entries.push(entry);
    else groups.push({ day, entries: [entry] });
  }
  return groups;
}

/** The actor chip: its text and tone. */
export function actorChip(actor: string): { text: string; tone: "system" | "ai" | "human" } {
  if (actor === "system") return { text: "系统", tone: "system" };
  if (actor === "ai") return { text: "AI", tone: "ai" };
  return { text: "你", tone: "human" };
}

export interface PlannedCapability {
  key: string;
  title: string;
  what: string;
  why: string;
}

export const PLANNED: readonly PlannedCapability[] = [
  {
    key: "awake",
    title: "别让电脑睡",
    what: "夜班期间抑制系统休眠（屏幕照常黑，机器不睡），到点自动解除。",
    why: "这是夜班的头号前置：现在定时任务活在应用进程里，你合盖走人后 Windows 一睡，一整晚一条都不会跑，而且不会报错。",
  },
  {
    key: "fuse",
    title: "Token 保险丝",
    what: "给一整个夜班班次设一个预算池（今晚最多花多少），触线即停并留证；单轮异常暴涨当场掐断。",
    why: "花费口径要用「跑前跑后查余额取差值」才准 —— 委派给 Claude / Codex 那条路我们只拿到输出，本地算不出它烧了多少。这条要先落地。",
  },
  {
    key: "guard",
    title: "失控护栏",
    what: "拦住无人值守时不该发生的操作：git reset --hard / clean -fd / push --force、对外发布、超量删除。",
    why: "现有黑名单挡的是格盘、删系统这类一眼恶意的；真正会出事的是「合法命令 + 全授权 + 没人看着」，这批一条都没拦。",
  },
  {
    key: "snapshot",
    title: "夜班前快照 · 一键回滚",
    what: "开工前给工作区打个快照，早上一个按钮回到夜班前。",
    why: "监控只能告诉你「它删了」，救不回来。这才是「AI 乱删文件」的解药 —— 而且工作区是 git 仓库时成本几乎为零。",
  },
  {
    key: "handover",
    title: "交班报告",
    what: "早上一张纸：今晚跑了什么、花了多少、动了哪些文件、有几次被拦下等你定夺。",
    why: "上面那条时间轴就是它的原料。等执行类能力开放后，这份报告才有内容可交。",
  },
  {
    key: "screen",
    title: "夜间免打扰",
    what: "夜班期间不弹提示、不抢焦点、不亮屏，托盘换个配色表示在值班。",
    why: "半夜被自己的电脑吵醒一次，客户就再也不会开夜班了。",
  },
];
