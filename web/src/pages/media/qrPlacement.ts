// Where the real QR code sits on a poster, in the background's own pixels,
// and the rules that move, resize and keep it.

export interface Size {
  w: number;
  h: number;
}

export interface Placement {
  cx: number;
  cy: number;
  w: number;
  h: number;
  rotation: number;
}

export const WHITE_MARGIN = 0.1;
export const MIN_SHARE = 0.08;
export const MAX_SHARE = 0.9;
export const DEFAULT_SHARE = 0.2;
export const NUDGE_SHARE = 0.01;
export const SCAN_LONG_SIDE = 1200;

const shorter = (bg: Size) => Math.min(bg.w, bg.h);

/** A fifth of the shorter side wide, the code's aspect kept, centred, upright. */
export function defaultPlacement(bg: Size, qr: Size): Placement {
  const w = shorter(bg) * DEFAULT_SHARE;
  return { cx: bg.w / 2, cy: bg.h / 2, w, h: (w * qr.h) / qr.w, rotation: 0 };
}

/** A new code keeps centre, width and rotation; its height follows its aspect. */
export function placementForNewQr(bg: Size, qr: Size, old: Placement | null): Placement {
  if (!old) return defaultPlacement(bg, qr);
  return { ...old, h: (old.w * qr.h) / qr.w };
}

/** A size after a corner drag: at least 1 px, and the width held within 8 % … 90 % of the shorter side. */
export function clampTransformed(bg: Size, w: number, h: number): Size {
  let width = Math.max(1, w);
  let height = Math.max(1, h);
  const min = shorter(bg) * MIN_SHARE;
  const max = shorter(bg) * MAX_SHARE;
  const bound = width < min ? min : width > max ? max : null;
  if (bound !== null) {
    height = (height * bound) / width;
    width = bound;
  }
  return { w: width, h: height };
}

/** The size slider's value: the width as a percentage of the shorter side (20 without a placement). */
export const sliderValue = (bg: Size, p: Placement | null): number => (p ? Math.round((p.w / shorter(bg)) * 100) : 20);

export function resizeToPercent(bg: Size, qr: Size, p: Placement, percent: number): Placement {
  const w = (shorter(bg) * percent) / 100;
  return { ...p, w, h: (w * qr.h) / qr.w };
}

/** One arrow press: 1 % of the shorter side, kept on the background. */
export function nudge(bg: Size, p: Placement, dx: number, dy: number): Placement {
  const step = shorter(bg) * NUDGE_SHARE;
  return {
    ...p,
    cx: Math.min(bg.w, Math.max(0, p.cx + dx * step)),
    cy: Math.min(bg.h, Math.max(0, p.cy + dy * step)),
  };
}

/** The stage scale: fit the area, never enlarge. */
export const stageScale = (bg: Size, area: Size): number =>
  area.w > 0 && area.h > 0 ? Math.min(1, area.w / bg.w, area.h / bg.h) : 1;
