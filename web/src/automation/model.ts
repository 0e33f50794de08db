// Scheduled automations as the page shows them: jobs, templates and the
// schedule and time texts.
import { listText, type Lang, type TranslateFn } from "../i18n";

export type ScheduleKind = "daily" | "weekly" | "interval";

export interface Schedule {
  kind: ScheduleKind;
  minutes: number;
  at: string;
  weekdays: number[];
}

export interface Job {
  id: string;
  name: string;
  prompt: string;
  engine: string;
  dir: string;
  schedule: Schedule;
  enabled: boolean;
  created_at: number;
  next_run_at: number;
  last_run_at: number;
  last_ok: boolean | null;
  last_message: string;
  last_run_file: string;
  runs: number;
}

export interface AutomationList {
  jobs: Job[];
  max?: number;
  count?: number;
  enabled?: number;
  ready?: boolean;
  blockers?: string[];
  runs_only_while_app_open?: boolean;
  running_id?: string | null;
  error?: string;
}

export function newJob(): Job {
  return {
    id: "",
    name: "",
    prompt: "",
    engine: "kavio",
    dir: "",
    schedule: { kind: "daily", minutes: 60, at: "09:00", weekdays: [1] },
    enabled: true,
    created_at: 0,
    next_run_at: 0,
    last_run_at: 0,
    last_ok: null,
    last_message: "",
    last_run_file: "",
    runs: 0,
  };
}

export const ENGINES = [
  { id: "kavio", label: "Kavio 助手", hint: "自家大脑，直连zeplon云，装了就能用（推荐）" },
  { id: "claude", label: "Claude Code", hint: "跑 claude -p，需要这台机器已装 Claude Code" },
  { id: "codex", label: "Codex", hint: "跑 codex exec，需要这台机器已装 Codex CLI" },
];

export function engineLabel(id: string): string {
  return ENGINES.find((e) => e.id === id)?.label ?? id;
}

export const TEMPLATES: ReadonlyArray<{ button: string; name: string; schedule: Pick<Schedule, "kind" | "at" | "weekdays">; prompt: string }> = [
  {
    button: "💡 每天学一招",
    name: "每天学一招",
    schedule: { kind: "daily", at: "09:00", weekdays: [] },
    prompt: "教我一个今天就能用上的 AI 提效小技巧：先一句话说清适用场景，再给一段可以直接复制去用的提示词，最后说一句为什么这样写比随口问更好。",
  },
  {
    button: "✍️ 每天一条文案",
    name: "每天一条小红书文案",
    schedule: { kind: "daily", at: "10:00", weekdays: [] },
    prompt: "帮我写一条今天可以发的小红书笔记：主题围绕「用 AI 提升工作效率」，要有吸睛标题、分点正文、话题标签和 emoji。",
  },
  {
    button: "📊 每周周报",
    name: "每周周报提纲",
    schedule: { kind: "weekly", at: "18:00", weekdays: [5] },
    prompt: "帮我生成一份本周工作周报的提纲：分「本周完成 / 下周计划 / 需要支持」三段，每段给 3 条可以直接往里填内容的要点。",
  },
  {
    button: "🖼️ 每天出一张图",
    name: "每天出一张配图",
    schedule: { kind: "daily", at: "08:30", weekdays: [] },
    prompt: "画一张今天可以当公众号封面的图：科技感、明亮、留出放标题的空白区域。",
  },
];

export function fromTemplate(tpl: (typeof TEMPLATES)[number]): Job {
  return { ...newJob(), name: tpl.name, prompt: tpl.prompt, schedule: { ...tpl.schedule, minutes: 0 } };
}

const DAYS = ["日", "一", "二", "三", "四", "五", "六"];

export function dayName(d: number): string {
  return DAYS[d] ?? "?";
}

/** "每 {h} 小时", "每 {m} 分钟", "每天 {at}" or "每周…" as source texts with their values. */
export function scheduleText(s: Schedule, t: TranslateFn, lang: Lang): string {
  if (s.kind === "interval")
    return s.minutes > 0 && s.minutes % 60 === 0 ? t("每 {h} 小时", { h: s.minutes / 60 }) : t("每 {m} 分钟", { m: s.minutes });
  if (s.kind === "daily") return t("每天 {at}", { at: s.at });
  return t("每周{days} {at}", { days: listText(lang, s.weekdays.map((d) => t(dayName(d)))), at: s.at });
}

const two = (n: number) => String(n).padStart(2, "0");

/** "—" for none; "今天 HH:MM" for today; else "M/D HH:MM". */
export function timeText(ms: number | null | undefined, now: Date, t: TranslateFn): string {
  if (!ms) return "—";
  const d = new Date(ms);
  const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? t("今天 {time}", { time: hm }) : `${d.getMonth() + 1}/${d.getDate()} ${hm}`;
}

/** Jobs switched on whose last run failed. */
export function failedCount(list: AutomationList | null | undefined): number {
  return (list?.jobs ?? []).filter((j) => j.enabled && j.last_ok === false).length;
}
