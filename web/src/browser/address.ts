// Addresses typed into the browser panel, and its list of recent ones.
import { readArray, writeJson } from "../storage";
export const RECENT_KEY = "kavio.browser.recent";
export const MAX_RECENT = 8;
export const DEV_PORTS = [3000, 5173, 8080, 4200] as const;

/** The address with "http://" put in front when it has no scheme; null for an empty text. */
export function withScheme(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  return /^https?:\/\//i.test(trimmed) ? trimmed : "http://" + trimmed;
}

/** The port to check for a loopback address (explicit, else 443/80), or null for any other host. */
export function loopbackPort(url: URL): number | null {
  const host = url.hostname.toLowerCase();
  const local = host === "localhost" || host === "127.0.0.1" || host === "[::1]" || host === "::1";
  if (!local) return null;
  if (url.port) return Number(url.port);
  return url.protocol === "https:" ? 443 : 80;
}

export function readRecent(): string[] {
  return readArray<unknown>(RECENT_KEY)
    .filter((v): v is string => typeof v === "string")
    .slice(0, MAX_RECENT);
}

/** The list with the address at the front, once, at most eight long; stored. */
export function pushRecent(list: string[], url: string): string[] {
  const next = [url, ...list.filter((u) => u !== url)].slice(0, MAX_RECENT);
  writeJson(RECENT_KEY, next);
  return next;
}
