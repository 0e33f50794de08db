// The meter reading as the back end computes it from the AI tools' own
// session logs, and the small pure rules the page shows it by.
import type { Lang } from "../../i18n";

export interface MeterTotals {
  tokens: number;
  cny: number;
  calls: number;
}

export interface MeterDay extends MeterTotals {
  /** Year-month-day. */
  date: string;
}

export interface MeterGroupRow {
  name: string;
  detail?: string | null;
  cny: number;
  tokens: number;
  calls: number;
  /** 0..1 of the window's cost. */
  share: number;
}

export interface MeterModelRow {
  tool: string;
  model: string;
  cny: number;
  count: number;
  input_tokens: number;
  output_tokens: number;
}

export interface MeterPace {
  daily_avg_cny: number;
  month_projection_cny: number;
  today_vs_avg: number;
  days_left: number | null;
  balance_cny: number | null;
}

export interface MeterTip {
  id: string;
  title: string;
  detail: string;
  saving_cny: number;
}

export interface MeterSource {
  tool: string;
  label: string;
  dir: string;
  exists: boolean;
  covered: boolean;
  files: number;
  note: string;
}

export interface MeterReply {
  ready: boolean;
  blockers?: string[];
  days: number;
  today: MeterTotals;
  yesterday: MeterTotals;
  last7: MeterTotals;
  window: MeterTotals;
  pace: MeterPace;
  daily: MeterDay[];
  by_project: MeterGroupRow[];
  by_tool: MeterGroupRow[];
  by_model: MeterModelRow[];
  cache: { hit_rate: number; saved_cny: number };
  tips: MeterTip[];
  sources: MeterSource[];
  /** The read wrapper's failure form: only this member is set. */
  error?: string;
}

export type WindowDays = 7 | 30 | 90;
export const WINDOWS: readonly WindowDays[] = [7, 30, 90];

export type ChartMode = "tokens" | "cny";
export type Grouping = "project" | "tool" | "model";

/** How many rows of a breakdown are listed. */
export const ROW_LIMIT = 12;

function num(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/**
 * Tokens: "亿" from 100,000,000 (two decimals), "万" from 10,000 (one decimal),
 * else the number; in English "M" from 1,000,000 (two decimals), "k" from
 * 10,000 (one decimal).
 */
export function formatTokens(value: unknown, lang: Lang = "zh"): string {
  const n = num(value);
  if (lang === "en") {
    if (n >= 1_000_000) return (n / 1_000_000).toFixed(2) + "M";
    if (n >= 10_000) return (n / 1_000).toFixed(1) + "k";
    return String(Math.round(n));
  }
  if (n >= 100_000_000) return (n / 100_000_000).toFixed(2) + "亿";
  if (n >= 10_000) return (n / 10_000).toFixed(1) + "万";
  return String(Math.round(n));
}

/** Money: "¥" with two decimals, or from ¥10,000 in "万" with two decimals (in English "k", one decimal). */
export function formatCny(value: unknown, lang: Lang = "zh"): string {
  const n = num(value);
  if (n >= 10_000) return lang === "en" ? "¥" + (n / 1_000).toFixed(1) + "k" : "¥" + (n / 10_000).toFixed(2) + "万";
  return "¥" + n.toFixed(2);
}

/** A date's month and day (from its sixth character), "-" without a date. */
export function shortDate(date: string | null | undefined): string {
  return date ? date.slice(5) : "-";
}

/** Whether the day at `index` of `count` days carries a date label under its bar. */
export function showsDateLabel(index: number, count: number): boolean {
  if (index === count - 1) return true;
  if (count <= 10) return true;
  if (count <= 20) return index % 2 === 0;
  return index % 5 === 0;
}

export interface ChartBar {
  day: MeterDay;
  value: number;
  /** A CSS height: a percentage for a value above 0, else a 2 px stub. */
  height: string;
  label: string | null;
}

export interface ChartModel {
  bars: ChartBar[];
  /** The first day that holds the highest value, or null for an empty series. */
  peak: MeterDay | null;
  peakValue: number;
}

export function chartModel(daily: readonly MeterDay[], mode: ChartMode): ChartModel {
  const values = daily.map((d) => num(mode === "tokens" ? d.tokens : d.cny));
  let peakIndex = -1;
  values.forEach((v, i) => {
    if (peakIndex < 0 || v > values[peakIndex]!) peakIndex = i;
  });
  const max = Math.max(1, ...values);
  const bars = daily.map((day, i) => {
    const value = values[i]!;
    return {
      day,
      value,
      height: value > 0 ? `${Math.max(4, (value / max) * 100)}%` : "2px",
      label: showsDateLabel(i, daily.length) ? shortDate(day.date) : null,
    };
  });
  return {
    bars,
    peak: peakIndex >= 0 ? daily[peakIndex]! : null,
    peakValue: peakIndex >= 0 ? values[peakIndex]! : 0,
  };
}

/** One line of "花在哪了", whatever the grouping. */
export interface SpendRow {
  key: string;
  name: string;
  sub: string | null;
  cny: number;
  tokens: number;
  calls: number;
  share: number;
}

export function spendRows(reply: MeterReply, grouping: Grouping): SpendRow[] {
  if (grouping === "model") {
    const windowCost = num(reply.window?.cny);
    return (reply.by_model ?? []).map((m, i) => ({
      key: `${m.tool}/${m.model}/${i}`,
      name: m.model,
      sub: m.tool === "claude" ? "Claude Code" : "Codex CLI",
      cny: num(m.cny),
      tokens: num(m.input_tokens) + num(m.output_tokens),
      calls: num(m.count),
      share: windowCost === 0 ? 1 : num(m.cny) / windowCost,
    }));
  }
  const rows = grouping === "project" ? reply.by_project : reply.by_tool;
  return (rows ?? []).map((r, i) => ({
    key: `${r.name}/${i}`,
    name: r.name,
    sub: grouping === "project" && r.detail ? r.detail : null,
    cny: num(r.cny),
    tokens: num(r.tokens),
    calls: num(r.calls),
    share: num(r.share),
  }));
}

/** The width of a share bar: at least 1 %. */
export function shareWidth(share: number): string {
  return `${Math.max(1, num(share) * 100)}%`;
}

export type Tone = "good" | "neutral" | "warn";

export function hitRateTone(rate: number): Tone {
  if (rate >= 0.6) return "good";
  if (rate >= 0.35) return "neutral";
  return "warn";
}

/** Whether a reply can be drawn as a reading; an error-only reply cannot. */
export function isReady(reply: MeterReply | null): boolean {
  return Boolean(reply && reply.ready && !reply.error);
}

/** Days the balance lasts, or null when the reply has no balance or no pace. */
export function daysLeft(pace: MeterPace | undefined): number | null {
  if (!pace || typeof pace.days_left !== "number" || typeof pace.balance_cny !== "number") return null;
  return Math.max(0, Math.round(pace.days_left));
}
