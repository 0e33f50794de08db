// The workstation's rules that do not draw anything: what counts as
// installed and connected, how far the user is, the install log, and which
// message a failed connection gets.
import type { TranslateFn } from "../../i18n";
import type { DriverStatus, ToolRecord } from "../../shell/types";
import { DIRECT_MODEL_ID } from "./models";

/** The last live test of Codex's link to the cloud, as the host keeps it. */
export interface KeptLinkTest {
  ok?: boolean;
  error?: string | null;
}

/** Reply of `codex_proxy_status`. */
export interface RouteStatus {
  on_proxy?: boolean;
  running?: boolean;
  direct?: boolean;
  port?: number;
  model?: string | null;
  /** "zeplon" or "custom"; absent means "zeplon". */
  kind?: string | null;
  label?: string | null;
  /** Null when no live test was made with this device's key and the cloud as it is now. */
  link_test?: KeptLinkTest | null;
}

/** Reply of `codex_proxy_start`: the route now in effect. */
export interface RouteStarted {
  direct?: boolean;
  model?: string | null;
  kind?: string | null;
  label?: string | null;
}

/** Reply of `codex_status`. */
export interface CodexStatus {
  app_installed: boolean;
  app_version: string | null;
  driver_managed: boolean;
}

/** The driver status members this page reads. */
export type CodexDriverStatus = DriverStatus & {
  codex_provider?: string | null;
  codex_model?: string | null;
};

/** A `list_tools` entry with the members this page shows. */
export type CodexToolEntry = ToolRecord & {
  name?: string | null;
  summary?: string | null;
};

export const CODEX_APP_ID = "codex-app";

export function routeKind(status: RouteStatus | null): string {
  return status?.kind || "zeplon";
}

/** What the route chips show: the label, else the model. */
export function routeName(status: RouteStatus | null): string {
  return status?.label || status?.model || "";
}

export function routeOn(status: RouteStatus | null): boolean {
  return status?.on_proxy === true;
}

/**
 * Whether a cloud model of the route list is the one in effect: the direct
 * route is the cloud's default model (its status names the cloud's Codex
 * model); any other goes through the proxy under its own id.
 */
export function isCurrentCloudModel(status: RouteStatus | null, modelId: string): boolean {
  if (!routeOn(status) || routeKind(status) !== "zeplon") return false;
  return status?.direct === true ? modelId === DIRECT_MODEL_ID : status?.model === modelId;
}

/**
 * Whether the reply of a start puts the picked cloud model in effect: the
 * default model goes direct, any other through the proxy under its own id. A
 * reply that names another model means the pick did not happen.
 */
export function pickTookEffect(reply: RouteStarted | null | undefined, modelId: string): boolean {
  if (!reply || typeof reply !== "object") return false;
  if (modelId === DIRECT_MODEL_ID) return reply.direct === true || reply.model === modelId;
  return reply.direct === false && reply.model === modelId;
}

/** What a start's reply says is in effect: its label, else its model. */
export function startedName(reply: RouteStarted | null | undefined): string {
  return (reply && (reply.label || reply.model)) || "";
}

export function isCustomRouteOn(status: RouteStatus | null): boolean {
  return routeOn(status) && routeKind(status) === "custom";
}

/** Takes a `codex_status` reply; a read that failed (an `error` member, a wrong shape) gives null. */
export function readCodexStatus(reply: unknown): CodexStatus | null {
  if (!reply || typeof reply !== "object") return null;
  const r = reply as Record<string, unknown>;
  if (typeof r.error === "string" && r.error !== "") return null;
  return {
    app_installed: r.app_installed === true,
    app_version: typeof r.app_version === "string" && r.app_version !== "" ? r.app_version : null,
    driver_managed: r.driver_managed === true,
  };
}

export function isConnected(status: CodexStatus | null, driver: CodexDriverStatus | null): boolean {
  if (status?.driver_managed) return true;
  const provider = driver?.codex_provider;
  return typeof provider === "string" && provider.toLowerCase().includes("zeplon");
}

/**
 * What the page knows of the cloud link's last live test in this visit: none
 * yet (the configuration alone says nothing about whether requests get
 * through), passed (during the connection or on its own), or failed with the
 * test's error.
 */
export type LinkTest =
  | { state: "untested" }
  | { state: "passed"; duringConnect: boolean }
  | { state: "failed"; error: string };

export const UNTESTED: LinkTest = { state: "untested" };

/**
 * The link test the host kept from an earlier visit (or run of the app), read
 * from a `codex_proxy_status` reply; untested when it kept none.
 */
export function keptLinkTest(status: RouteStatus | null): LinkTest {
  const kept = status?.link_test;
  if (!kept || typeof kept !== "object" || typeof kept.ok !== "boolean") return UNTESTED;
  if (kept.ok) return { state: "passed", duringConnect: false };
  return { state: "failed", error: typeof kept.error === "string" ? kept.error : "" };
}

/**
 * How the driver tile and dot show the link: only a passed test is green, a
 * failed one is an error, and a link only written is neutral (nothing says yet
 * that requests get through).
 */
export type LinkLook = { text: string; tone: "on" | "off" | "neutral" | "error" };

export function linkLook(connected: boolean, test: LinkTest): LinkLook {
  if (!connected) return { text: "待接入", tone: "off" };
  if (test.state === "failed") return { text: "连通测试失败", tone: "error" };
  if (test.state === "passed") return { text: "连通已验证", tone: "on" };
  return { text: "已接入", tone: "neutral" };
}

/** Installed and connected count toward readiness; a link whose live test failed is not ready. */
export function readinessOf(installed: boolean, connected: boolean, test: LinkTest): number {
  return (installed ? 1 : 0) + (connected && test.state !== "failed" ? 1 : 0);
}

export function readinessText(readiness: number, checking: boolean): string {
  if (readiness >= 2) return "已就绪";
  if (readiness === 1) return "还差一步";
  return checking ? "检测中" : "待配置";
}

export const INSTALL_LOG_LIMIT = 8;

/** The log line of a `kavio:wizard` event about Codex, or null for another tool's. */
export function wizardLine(payload: unknown, t: TranslateFn): string | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (p.tool !== CODEX_APP_ID && p.tool !== "codex") return null;
  const prefix = p.phase === "repair" ? "修复" : p.phase === "verify" ? "验证" : "安装";
  const line = typeof p.line === "string" ? p.line : String(p.line ?? "");
  return t("{prefix}：{line}", { prefix: t(prefix), line });
}

export function appendLog(log: readonly string[], line: string): string[] {
  return [...log, line].slice(-INSTALL_LOG_LIMIT);
}

/** A rejection's text as the back end wrote it. */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  return String(e);
}

const CONNECT_FAILURES: ReadonlyArray<{ words: readonly string[]; text: string }> = [
  {
    words: ["quota", "not enough", "insufficient", "余额不足", "billing", "403"],
    text: "接入失败：zeplon云余额不足，请去「② zeplon云·充值」补充余额后再试",
  },
  {
    words: ["401", "invalid", "unauthorized", "key"],
    text: "接入失败：Key 暂时不可用，请先充值后刷新；仍不行再重新接入zeplon云驱动",
  },
  { words: ["timeout", "timed out", "超时"], text: "接入失败：连接超时，检查下网络再试一次" },
  { words: ["network", "连接", "resolve", "curl"], text: "接入失败：网络连不上，检查下网络再试一次" },
];

/** The message for a failed connection to the cloud (Chinese source; first rule that matches wins). */
export function connectFailureText(error: string): string {
  const lower = error.toLowerCase();
  for (const rule of CONNECT_FAILURES) {
    if (rule.words.some((w) => lower.includes(w))) return rule.text;
  }
  return "接入失败，可去「AI 设置」页手动配置 Codex";
}

/** Whether the page runs on Windows (there the desktop app installs itself). */
export function onWindows(): boolean {
  return typeof navigator !== "undefined" && /Windows/.test(navigator.userAgent);
}
