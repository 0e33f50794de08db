// The token squeezer page's records and formats.

export interface GainCmd {
  command: string;
  count: number;
  saved: number;
  pct: number;
}

export interface GainDay {
  date: string;
  saved: number;
  pct: number;
}

/** The reply of `rtk_status`, missing lists taken as empty. */
export interface RtkStatus {
  installed: boolean;
  enabled: boolean;
  ready: boolean;
  blockers: string[];
  version: string | null;
  saved_tokens: number | null;
  saved_pct: number | null;
  commands: number | null;
  before_tokens: number | null;
  after_tokens: number | null;
  top_commands: GainCmd[];
  daily: GainDay[];
}

export interface DemoCase {
  id: string;
  title: string;
  note: string;
  before: string;
  after: string;
  before_chars: number;
  after_chars: number;
  before_tokens: number;
  after_tokens: number;
  saved_pct: number;
}

export interface DemoReply {
  ready: boolean;
  blockers?: string[];
  cases?: DemoCase[];
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** A status as the page keeps it; a reply that is no status (an error object) is the not-installed one. */
export function normaliseStatus(raw: unknown): RtkStatus {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  return {
    installed: r.installed === true,
    enabled: r.enabled === true,
    ready: r.ready === true,
    blockers: list<string>(r.blockers),
    version: typeof r.version === "string" ? r.version : null,
    saved_tokens: num(r.saved_tokens),
    saved_pct: num(r.saved_pct),
    commands: num(r.commands),
    before_tokens: num(r.before_tokens),
    after_tokens: num(r.after_tokens),
    top_commands: list<GainCmd>(r.top_commands),
    daily: list<GainDay>(r.daily),
  };
}

/** 1.2M, 3.4K or the number. */
export function formatCount(n: number): string {
  if (n >= 1_000_000) return (n / 1_000_000).toFixed(1) + "M";
  if (n >= 1_000) return (n / 1_000).toFixed(1) + "K";
  return String(n);
}

/** Yuan saved: the cloud sells about 500,000 tokens for ¥1. */
export function yuanSaved(saved: number): string {
  return (saved / 500_000).toFixed(2);
}

/** The version without a leading "rtk" and blanks. */
export function bareVersion(version: string | null): string {
  return (version ?? "").replace(/^rtk\s*/, "");
}

/** The width of the "after" bar in percent of "before", kept within 4..100. */
export function afterBarWidth(before: number, after: number): number {
  return Math.min(100, Math.max(4, (after / before) * 100));
}
