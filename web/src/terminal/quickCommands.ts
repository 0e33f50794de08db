// The quick-command buttons of the terminal panels: one list in local storage
// shared by every panel, which reloads it on the page event below.
import { readText, writeJson } from "../storage";
export interface QuickCommand {
  label: string;
  cmd: string;
}

export const QUICK_KEY = "kavio:term-quick-v2";
export const OLD_QUICK_KEY = "kavio:term-quick-custom";
export const QUICK_CHANGED_EVENT = "kavio:term-quick-changed";
export const MAX_QUICK = 24;
export const MAX_LABEL = 24;
export const MAX_CMD = 200;

const DEFAULTS: readonly QuickCommand[] = ["claude", "codex", "hermes"].map((c) => ({ label: c, cmd: c }));

/** Keeps the valid entries, cut to their limits; at most 24. */
export function cleanQuick(value: unknown): QuickCommand[] {
  if (!Array.isArray(value)) return [];
  const out: QuickCommand[] = [];
  for (const item of value) {
    if (!item || typeof item !== "object") continue;
    const { label, cmd } = item as Record<string, unknown>;
    if (typeof label !== "string" || typeof cmd !== "string") continue;
    const l = label.slice(0, MAX_LABEL);
    if (!l.trim()) continue;
    out.push({ label: l, cmd: cmd.slice(0, MAX_CMD) });
    if (out.length >= MAX_QUICK) break;
  }
  return out;
}

function parse(text: string | null): unknown {
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** The stored list; built once from the defaults and the older list when the key is missing. */
export function loadQuick(): QuickCommand[] {
  const stored = readText(QUICK_KEY);
  if (stored != null) {
    const value = parse(stored);
    return Array.isArray(value) ? cleanQuick(value) : DEFAULTS.map((d) => ({ ...d }));
  }
  const merged: QuickCommand[] = [];
  const seen = new Set<string>();
  for (const entry of [...DEFAULTS, ...cleanQuick(parse(readText(OLD_QUICK_KEY)))]) {
    const key = entry.label.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    merged.push(entry);
  }
  const list = merged.slice(0, MAX_QUICK);
  writeJson(QUICK_KEY, list);
  return list;
}

/** Stores the list and tells every panel. */
export function saveQuick(list: QuickCommand[]): void {
  // Storage that refuses leaves the panels showing what they had.
  writeJson(QUICK_KEY, cleanQuick(list));
  window.dispatchEvent(new Event(QUICK_CHANGED_EVENT));
}

/** The list with one entry added (label trimmed, command trimmed or else the label); a full list stays as it is. */
export function addQuick(list: QuickCommand[], label: string, cmd: string): QuickCommand[] {
  const l = label.trim().slice(0, MAX_LABEL);
  if (!l || list.length >= MAX_QUICK) return list;
  return [...list, { label: l, cmd: (cmd.trim() || l).slice(0, MAX_CMD) }];
}
