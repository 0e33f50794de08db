// Broadcast events the root follows for the whole page life, and how their
// payloads become toasts.
import type { TranslateFn } from "../i18n";

export const TRAY_ACTION_EVENT = "kavio:tray_action";
export const TRAY_DRIVER_RESULT_EVENT = "kavio:tray_driver_result";
export const AUTOMATION_DONE_EVENT = "kavio:automation_done";
export const INSTALL_PROGRESS_EVENT = "kavio:install_progress";
export const UNINSTALL_PROGRESS_EVENT = "kavio:uninstall_progress";

/** How long the toast of a finished automation stays. */
export const AUTOMATION_OK_MS = 6000;
export const AUTOMATION_FAILED_MS = 10000;

const SUMMARY_MAX_CHARS = 40;

/** A summary cut to 40 characters (not UTF-16 units, so no emoji is split) plus "…". */
export function cutSummary(summary: string): string {
  const chars = Array.from(summary);
  return chars.length > SUMMARY_MAX_CHARS ? chars.slice(0, SUMMARY_MAX_CHARS).join("") + "…" : summary;
}

/** The toast text and lifetime of a `kavio:automation_done` payload. */
export function automationToast(payload: unknown, t: TranslateFn): { text: string; ms: number } {
  const record = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const name = typeof record.name === "string" ? record.name : "";
  const ok = record.ok === true;
  const s = cutSummary(typeof record.summary === "string" ? record.summary : "");
  return ok
    ? { text: t("自动化「{name}」跑完了：{s}", { name, s }), ms: AUTOMATION_OK_MS }
    : { text: t("自动化「{name}」没跑成：{s}", { name, s }), ms: AUTOMATION_FAILED_MS };
}

/** The text of a one-line event payload; anything that is not text shows nothing. */
export function payloadText(payload: unknown): string | null {
  return typeof payload === "string" && payload !== "" ? payload : null;
}

/** A command failure as the text the back end wrote. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
