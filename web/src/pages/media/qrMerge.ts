// The QR poster page's pictures: a loaded image with its natural size, the
// merge of the background and code layers into one canvas, and the local scan
// check of a merged picture.
import jsQR from "jsqr";
import type Konva from "konva";
import { decodeImage } from "./shared";

export interface Loaded {
  dataUrl: string;
  img: HTMLImageElement;
  naturalW: number;
  naturalH: number;
}

export type ScanState = "unknown" | "checking" | "ok" | "fail";

/** The colour of the code's frame and handles on the stage. */
export const ACCENT = "#6d5efc";

export async function load(dataUrl: string): Promise<Loaded> {
  const img = await decodeImage(dataUrl);
  return { dataUrl, img, naturalW: img.naturalWidth, naturalH: img.naturalHeight };
}

export const sizeOf = (l: Loaded) => ({ w: l.naturalW, h: l.naturalH });

/**
 * Draws the background layer and the code layer onto one canvas at the
 * background's own size (`target` caps the longer side); `scale` is the
 * stage's scale on screen.
 */
export function composeLayers(
  bg: Loaded,
  back: Konva.Layer,
  front: Konva.Layer,
  scale: number,
  target?: number,
): HTMLCanvasElement | null {
  const ratio = (target ? Math.min(1, target / Math.max(bg.naturalW, bg.naturalH)) : 1) / scale;
  const backCanvas = back.toCanvas({ pixelRatio: ratio });
  const frontCanvas = front.toCanvas({ pixelRatio: ratio });
  const out = document.createElement("canvas");
  out.width = backCanvas.width;
  out.height = backCanvas.height;
  const ctx = out.getContext("2d");
  if (!ctx) return null;
  ctx.drawImage(backCanvas, 0, 0);
  ctx.drawImage(frontCanvas, 0, 0);
  return out;
}

/** Whether a QR code can be read from the canvas ("unknown" when it cannot be looked at). */
export function scanCanvas(canvas: HTMLCanvasElement | null): ScanState {
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx) return "unknown";
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
  const found = jsQR(data.data, data.width, data.height, { inversionAttempts: "attemptBoth" });
  return found ? "ok" : "fail";
}
