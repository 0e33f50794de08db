// Uncaught errors of the page reach the back end once each per page life.
import { cmd } from "../bridge";

const sent = new Set<string>();

export type ReportKind = "ui_crash" | "ui_error" | "ui_rejection";

function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) : text;
}

function userAgent(): string {
  try {
    return navigator.userAgent;
  } catch {
    return "";
  }
}

/**
 * Sends one report unless the same kind and summary (first 200 characters of
 * the key) was already sent. Fire and forget: a failed report is ignored.
 */
export function reportOnce(kind: string, summary: string, detail: string): void {
  const key = cut(kind + ":" + summary, 200);
  if (sent.has(key)) return;
  sent.add(key);
  try {
    cmd.report_bug({ kind, summary: cut(summary, 150), detail: cut(detail, 4000) }).catch(() => {});
  } catch {
    // The report must never raise a further error.
  }
}

function asText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return "[unprintable]";
  }
}

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (value && typeof value === "object" && "message" in value && typeof value.message === "string") {
    return value.message;
  }
  return asText(value);
}

function stackOf(value: unknown): string {
  if (value && typeof value === "object" && "stack" in value && typeof value.stack === "string") {
    return value.stack;
  }
  return "";
}

export function reportWindowError(event: ErrorEvent): void {
  const message = event.message || "";
  const detail = stackOf(event.error) || message || asText(event);
  reportOnce("ui_error", "未捕获错误: " + message.slice(0, 120), "UA=" + userAgent() + "\n" + detail);
}

export function reportRejection(event: PromiseRejectionEvent): void {
  const reason: unknown = event.reason;
  const text = messageOf(reason);
  reportOnce(
    "ui_rejection",
    "未处理的 Promise: " + text.slice(0, 120),
    "UA=" + userAgent() + "\n" + (stackOf(reason) || asText(reason)),
  );
}

export function reportCrash(error: unknown, info: string): void {
  reportOnce("ui_crash", "UI 渲染崩溃: " + messageOf(error).slice(0, 140), "UA=" + userAgent() + "\n" + info);
}

let installed = false;

/** Installs the two window listeners; later calls do nothing. */
export function installErrorReports(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", reportWindowError);
  window.addEventListener("unhandledrejection", reportRejection);
}

/** Forgets the sent keys (a reload does the same). For tests. */
export function resetReportsForTest(): void {
  sent.clear();
}
