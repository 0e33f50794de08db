// Small helpers every page shares: class names, key display, clipboard,
// confirmation and the top-up page.
import { dialogMessage, invoke, openUrl, shellOpen } from "../bridge";
import { RECHARGE_URL } from "../config";

/** Joins the class names that are set; empty, false, null and undefined are dropped. */
export function joinClasses(...names: Array<string | false | null | undefined | 0>): string {
  return names.filter((n): n is string => typeof n === "string" && n !== "").join(" ");
}

/** A key for display: longer than 16 characters becomes first 10 + "…" + last 4. */
export function shortKey(key: string): string {
  const chars = Array.from(key);
  if (chars.length <= 16) return key;
  return chars.slice(0, 10).join("") + "…" + chars.slice(-4).join("");
}

function copyWithTextArea(text: string): boolean {
  let area: HTMLTextAreaElement | null = null;
  try {
    area = document.createElement("textarea");
    area.value = text;
    area.readOnly = true;
    area.style.position = "fixed";
    area.style.left = "-9999px";
    area.style.top = "0";
    document.body.appendChild(area);
    area.select();
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area?.remove();
  }
}

/** Copies a text to the clipboard; false when neither the clipboard nor the fallback worked. */
export async function copyText(text: string): Promise<boolean> {
  try {
    const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (clipboard && typeof clipboard.writeText === "function") {
      await clipboard.writeText(text);
      return true;
    }
  } catch {
    // The web view may refuse the clipboard interface; the text area still works there.
  }
  return copyWithTextArea(text);
}

/** The native OK / Cancel box; true only for OK. A box that cannot be shown counts as "no". */
export async function confirmDialog(message: string, title = "Kavio"): Promise<boolean> {
  try {
    return await dialogMessage(message, { title, buttons: "OkCancel" });
  } catch (e) {
    console.error("[confirm] 确认框弹不出来，按「未确认」处理：", e);
    return false;
  }
}

/**
 * Opens the cloud top-up page: the system browser first, then the shell, then
 * the back end's own top-up window. Never fails.
 */
export async function openRechargePage(url?: string | null): Promise<void> {
  const address = typeof url === "string" && url.trim() !== "" ? url.trim() : RECHARGE_URL;
  try {
    await openUrl(address);
    return;
  } catch (e) {
    console.warn("[recharge] opener 打开失败，改试 shell", e);
  }
  try {
    await shellOpen(address);
    return;
  } catch (e) {
    console.warn("[recharge] shell 打开失败，改试 webview 兜底", e);
  }
  try {
    await invoke("open_recharge", { url: address });
  } catch (e) {
    console.error("[recharge] 三条路都失败，充值页打不开：", address, e);
  }
}
