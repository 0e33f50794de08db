// The root's few settings in local storage (read and written through
// ../storage, so a storage that fails leaves the defaults in effect).
import { readText } from "../storage";
import type { Theme } from "./types";

export const SIDEBAR_COLLAPSED_KEY = "kavio.sidebar.collapsed";
export const THEME_KEY = "kavio.theme";
export const SEEN_GUIDE_KEY = "kavio.seenGuide";
export const AIGC_NUDGE_DONE_KEY = "kavio.aigcNudgeDone";

/** Only a stored "dark" gives the dark theme. */
export function readTheme(): Theme {
  return readText(THEME_KEY) === "dark" ? "dark" : "light";
}
