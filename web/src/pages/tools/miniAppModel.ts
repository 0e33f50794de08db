// The mini-apps page's records, addresses and the build prompt.

export interface MiniApp {
  id: string;
  name: string;
  version: string;
  summary?: string | null;
  icon?: string | null;
  accent?: string | null;
  pinned_home?: boolean;
  dev?: boolean;
  permissions?: string[];
  /** What this computer's kernel does not keep the app's headless runs from
   * ("signals", "tracing", "local_services", "network"); empty where it does. */
  unconfined?: string[];
}

export interface DockStatus {
  installed: boolean;
  version?: string | null;
  latest?: string | null;
  update_available?: boolean;
  can_auto_install?: boolean;
  releases_page?: string | null;
}

export const DOCKAPP_REPO = "https://github.com/kavio-ai/dockapp";
export const DOCKAPP_LATEST = `${DOCKAPP_REPO}/releases/latest`;
export const MINIAPP_REPO = "https://github.com/kavio-ai/kavio-miniapp";
export const MINIAPP_GUIDE = `${MINIAPP_REPO}/blob/main/docs/GETTING-STARTED.zh-CN.md`;
export const DEFAULT_ACCENT = "#7c5cff";

/** What the user hands to an AI to build a mini-app; "{repo}" is MINIAPP_REPO. */
export const BUILD_PROMPT =
  "帮我做一个 Kavio 小程序：__在这里说清楚要做什么，比如「批量给图片加水印」__\n" +
  "\n" +
  "开放规范、可直接抄的示例都在 {repo}\n" +
  "先读 skill/kavio-miniapp/SKILL.md，照它做（里面有起骨架的命令和四个能跑的例子）。\n" +
  "做完用 scripts/install-local.mjs 装到我本机，我在 Kavio 的「小程序」页就能看到。";

/** The address the mini-app host serves an app's icon at. */
export function iconUrl(id: string): string {
  return `kavio://localhost/app/${encodeURIComponent(id)}/__icon`;
}

/** Whether the dock app card offers its install (or update) button. */
export function offersDockInstall(s: DockStatus): boolean {
  return s.can_auto_install === true && (!s.installed || s.update_available === true);
}
