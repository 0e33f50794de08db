// The safe uninstall panel's records and the derived selection.

/** One item of `cleanup_scan`. */
export interface FootprintItem {
  id: string;
  /** "core", "config" or "aitool". */
  group: string;
  name: string;
  detail: string;
  /** Selected by default. */
  safe: boolean;
  warn?: string | null;
}

/** The id that stands for Kavio itself (its ~/.kavio folder). */
export const KAVIO_HOME_ID = "kavio-home";

/** The progress lines kept: the 120 before the newest, and the newest. */
export const MAX_PROGRESS_LINES = 121;

export interface GroupInfo {
  group: string;
  title: string;
  hint: string;
  tone: "accent" | "warning";
}

export const GROUPS: readonly GroupInfo[] = [
  { group: "core", title: "Kavio 自己装的", hint: "安全 · 默认清除", tone: "accent" },
  {
    group: "config",
    title: "Kavio 改过的配置（清除 = 还原到改动前）",
    hint: "安全 · 默认清除 · 不会清空你的 ~/.claude 等目录",
    tone: "accent",
  },
  {
    group: "aitool",
    title: "Kavio 帮你装的 AI 工具 / 厨具",
    hint: "可能你之前就有 · 默认不删，逐个确认",
    tone: "warning",
  },
];

export type Selection = Record<string, boolean>;

/** Exactly the items marked safe. */
export function defaultSelection(items: readonly FootprintItem[]): Selection {
  const out: Selection = {};
  for (const item of items) out[item.id] = item.safe === true;
  return out;
}

export interface SelectionInfo {
  ids: string[];
  aitools: number;
  removesKavio: boolean;
}

/** The selected ids in item order, how many of them are AI tools, and whether Kavio itself is one. */
export function selectionInfo(items: readonly FootprintItem[], selection: Selection): SelectionInfo {
  const chosen = items.filter((item) => selection[item.id]);
  return {
    ids: chosen.map((item) => item.id),
    aitools: chosen.filter((item) => item.group === "aitool").length,
    removesKavio: chosen.some((item) => item.id === KAVIO_HOME_ID),
  };
}

/** The lines with one more, keeping only the newest MAX_PROGRESS_LINES. */
export function appendLine(lines: readonly string[], line: string): string[] {
  const next = [...lines, line];
  return next.length > MAX_PROGRESS_LINES ? next.slice(next.length - MAX_PROGRESS_LINES) : next;
}
