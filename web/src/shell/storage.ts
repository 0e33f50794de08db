// The root's few settings in local storage. Storage that cannot be read or
// written leaves the defaults in effect for this page life.
import type { Theme } from "./types";

export const SIDEBAR_COLLAPSED_KEY = "kavio.sidebar.collapsed";
export const THEME_KEY = "kavio.theme";
export const SEEN_GUIDE_KEY = "kavio.seenGuide";
export const AIGC_NUDGE_DONE_KEY = "kavio.aigcNudgeDone";

export function readText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A setting that cannot be stored lasts for this page life only.
  }
}

/** Flags are stored as "1" and "0"; only "1" counts as set. */
export function readFlag(key: string): boolean {
  return readText(key) === "1";
}

export function writeFlag(key: string, on: boolean): void {
  writeText(key, on ? "1" : "0");
}

/** Only a stored "dark" gives the dark theme. */
export function readTheme(): Theme {
  return readText(THEME_KEY) === "dark" ? "dark" : "light";
}
