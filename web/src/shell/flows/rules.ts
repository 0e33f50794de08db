// Small rules of the root's flows: version order, the reading of a progress
// text as a bar width, and the upgrade flag.
import { cmd } from "../../bridge";

/**
 * Version order: dotted parts read as decimal integers (a part that is not a
 * number counts as 0), a missing part counting as 0. Negative when `a` is
 * older, 0 when equal, positive when newer.
 */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.trim().split(".").map((p) => (/^\d+$/.test(p.trim()) ? Number(p.trim()) : 0));
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

/** The width in percent of the ClawX install bar for one progress text. */
export function progressPercent(text: string): number {
  const m = /约\s*(\d+(?:\.\d+)?)\s*%/.exec(text);
  if (m) return Math.min(99, Math.max(3, Number(m[1])));
  if (text.includes("放行") || text.includes("接入")) return 98;
  if (text.includes("安装")) return 95;
  if (text.includes("下载完成")) return 90;
  return 5;
}

/** Whether the upgrade greeting is due (true exactly once after an upgrade); failures count as no. */
export function takeUpdateFlag(): Promise<boolean> {
  return cmd
    .take_update_flag<boolean>()
    .then((flag) => flag === true)
    .catch(() => false);
}
