// The conversation column beside (or, in a narrow session, above) a panel:
// the drag of the handle between them. The layout itself is chat.css's
// `.chat-split` rules.
import type { CSSProperties, PointerEvent as ReactPointerEvent } from "react";

/** The column's style for its share of the area (0 … 1). */
export function chatShareStyle(share: number): CSSProperties {
  return { "--chat-share": `${share * 100}%` } as CSSProperties;
}

/**
 * Follows a drag of the handle inside `area` until the pointer is released,
 * handing over the column's share of the area's width, or of its height
 * while the panel sits under the column. The cursor shows the direction and
 * text is not selected meanwhile.
 */
export function dragChatShare(e: ReactPointerEvent<HTMLElement>, area: HTMLElement | null, onShare: (share: number) => void): void {
  if (!area) return;
  e.preventDefault();
  const stacked = getComputedStyle(area).flexDirection === "column";
  document.body.style.cursor = stacked ? "row-resize" : "col-resize";
  document.body.style.userSelect = "none";
  const move = (ev: PointerEvent) => {
    const r = area.getBoundingClientRect();
    onShare(stacked ? (ev.clientY - r.top) / (r.height || 1) : (ev.clientX - r.left) / (r.width || 1));
  };
  const up = () => {
    document.body.style.cursor = "";
    document.body.style.userSelect = "";
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}
