// The feedback page's saved form, the e-mail it writes and the reduced copy of
// a pasted screenshot.
import { readJson, removeKey, writeJson } from "../../storage";

export const DRAFT_KEY = "kavio.feedback.draft";
/** Longer side of a screenshot's upload copy. */
export const UPLOAD_MAX_SIDE = 1280;
export const UPLOAD_JPEG_QUALITY = 0.7;
/** Diagnostics in an e-mail body are cut to this many characters. */
export const MAIL_DIAG_CHARS = 1500;
export const ASSIST_POLL_MS = 30_000;
/** Remote assistance ends by itself after this many hours (the back end enforces it). */
export const ASSIST_HOURS = 2;
export const DIAG_FAILED_TEXT = "（诊断采集失败）";

export interface Draft {
  message: string;
  shots: string[];
  includeDiag: boolean;
  uploadShots: boolean;
}

export interface Shot {
  /** The file the back end saved. */
  path: string;
  /** A data URL, only for shots pasted in this mount. */
  preview?: string;
  /** Base64 JPEG of the reduced copy, only for shots pasted in this mount. */
  upload?: string;
}

/** The saved form; anything missing or unreadable gives the empty form. */
export function readDraft(): Draft {
  const empty: Draft = { message: "", shots: [], includeDiag: true, uploadShots: false };
  const value = readJson(DRAFT_KEY);
  if (!value || typeof value !== "object") return empty;
  const v = value as Record<string, unknown>;
  return {
    message: typeof v.message === "string" ? v.message : "",
    shots: Array.isArray(v.shots) ? v.shots.filter((s): s is string => typeof s === "string") : [],
    includeDiag: v.includeDiag !== false,
    uploadShots: v.uploadShots === true,
  };
}

/** Saves the form, or removes it when there is neither a message nor a screenshot. */
export function writeDraft(draft: Draft): void {
  // Without storage the form lasts for this page only.
  if (draft.message === "" && draft.shots.length === 0) removeKey(DRAFT_KEY);
  else writeJson(DRAFT_KEY, draft);
}

export function clearDraft(): void {
  removeKey(DRAFT_KEY);
}

/** The file name after the last "/" or "\". */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

/** The size of the upload copy: scaled to at most UPLOAD_MAX_SIDE, each side at least 1 px. */
export function uploadSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, UPLOAD_MAX_SIDE / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export interface MailInput {
  email: string;
  version: string;
  message: string;
  shots: readonly string[];
  /** The collected diagnostics, or null when they are not attached. */
  diagnostics: string | null;
}

/** The "mailto:" address of a feedback e-mail. */
export function mailtoUrl({ email, version, message, shots, diagnostics }: MailInput): string {
  const subject = `Kavio 反馈 v${version}`;
  let body = "";
  const text = message.trim();
  if (text !== "") body += text + "\n";
  if (shots.length > 0) {
    body += `（附了 ${shots.length} 张截图，在本机：）\n` + shots.map((p) => "  " + p + "\n").join("") + "\n";
  }
  if (diagnostics !== null) body += "----\n" + Array.from(diagnostics).slice(0, MAIL_DIAG_CHARS).join("");
  body += "\n（如需附日志，请点页面「打开日志文件夹」把日志文件拖进邮件附件）";
  return `mailto:${email}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

/** The message sent: the text, plus the assistance number while assistance runs. */
export function submittedMessage(message: string, assistId: string | null): string {
  return assistId ? `${message}\n【远程协助已开启，编号 ${assistId}】` : message;
}
