// The GEO page's pure parts: score labels, optional form values, check errors.
import { RECHARGE_URL } from "../../config";

export const GEO_TOOL_DIR = "~/.kavio/skills/pxa-geo";
export const GEO_WECHAT_ID = "kavio-geo";
export const GEO_TOPUP_URL = `${RECHARGE_URL}?amount=199`;

/** The Chinese label of an AI visibility score (0-100). */
export function scoreLabel(score: number): string {
  if (score <= 20) return "AI 几乎不认识你";
  if (score <= 50) return "少数 AI 模糊知道你";
  if (score <= 75) return "部分 AI 认识你，但不全面";
  return "多数 AI 认识并会推荐你";
}

/** A trimmed form value, or null when nothing is left. */
export function optional(value: string): string | null {
  const v = value.trim();
  return v === "" ? null : v;
}

/** A check's error as the user sees it: the back end's text, else the check's own fallback. */
export function checkError(error: unknown, fallback: string): string {
  return typeof error === "string" && error !== "" ? error : fallback;
}
