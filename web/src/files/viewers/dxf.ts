// Draws the entities of a parsed DXF drawing on an 800 × 600 canvas, centred
// and scaled to 90 % of the smaller side, y pointing up.
export interface DxfPoint {
  x: number;
  y: number;
}

export interface DxfEntity {
  type: string;
  vertices?: DxfPoint[];
  shape?: boolean;
  closed?: boolean;
  center?: DxfPoint;
  radius?: number;
  startAngle?: number;
  endAngle?: number;
  text?: string;
  startPoint?: DxfPoint;
  position?: DxfPoint;
  textHeight?: number;
  height?: number;
  halign?: number;
  rotation?: number;
}

export const CAD_W = 800;
export const CAD_H = 600;

function pointsOf(e: DxfEntity): DxfPoint[] {
  switch (e.type) {
    case "LINE":
    case "LWPOLYLINE":
    case "POLYLINE":
      return e.vertices ?? [];
    case "CIRCLE":
    case "ARC": {
      const c = e.center ?? { x: 0, y: 0 };
      const r = e.radius ?? 0;
      return [
        { x: c.x - r, y: c.y - r },
        { x: c.x + r, y: c.y + r },
      ];
    }
    case "TEXT":
    case "MTEXT": {
      const p = e.startPoint ?? e.position;
      return p ? [p] : [];
    }
    default:
      return [];
  }
}

/** The transform that fits every drawn point into the canvas. */
export function fitTransform(entities: DxfEntity[]): { cx: number; cy: number; scale: number } {
  const pts = entities.flatMap(pointsOf);
  if (pts.length === 0) return { cx: 0, cy: 0, scale: 1 };
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  const minX = Math.min(...xs), maxX = Math.max(...xs), minY = Math.min(...ys), maxY = Math.max(...ys);
  const w = maxX - minX || 1;
  const h = maxY - minY || 1;
  return { cx: (minX + maxX) / 2, cy: (minY + maxY) / 2, scale: (0.9 * Math.min(CAD_W, CAD_H)) / Math.max(w, h) };
}

export function cleanMText(text: string): string {
  return text
    .replace(/\\U\+([0-9a-fA-F]{4})/g, (_, h: string) => String.fromCharCode(parseInt(h, 16)))
    .replace(/\\[A-Za-z][^;]*;/g, "")
    .trim();
}

export function drawDxf(ctx: CanvasRenderingContext2D, entities: DxfEntity[]): void {
  const { cx, cy, scale } = fitTransform(entities);
  const X = (x: number) => CAD_W / 2 + (x - cx) * scale;
  const Y = (y: number) => CAD_H / 2 - (y - cy) * scale;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, CAD_W, CAD_H);
  ctx.strokeStyle = "#1a1a1a";
  ctx.fillStyle = "#1a1a1a";
  ctx.lineWidth = 1;
  for (const e of entities) {
    if (e.type === "LINE" || e.type === "LWPOLYLINE" || e.type === "POLYLINE") {
      const v = e.vertices ?? [];
      if (v.length < 2) continue;
      ctx.beginPath();
      ctx.moveTo(X(v[0]!.x), Y(v[0]!.y));
      for (const p of v.slice(1)) ctx.lineTo(X(p.x), Y(p.y));
      if (e.type !== "LINE" && (e.shape || e.closed)) ctx.closePath();
      ctx.stroke();
    } else if (e.type === "CIRCLE" && e.center) {
      ctx.beginPath();
      ctx.arc(X(e.center.x), Y(e.center.y), (e.radius ?? 0) * scale, 0, Math.PI * 2);
      ctx.stroke();
    } else if (e.type === "ARC" && e.center) {
      ctx.beginPath();
      ctx.arc(X(e.center.x), Y(e.center.y), (e.radius ?? 0) * scale, -(e.endAngle ?? 0), -(e.startAngle ?? 0));
      ctx.stroke();
    } else if (e.type === "TEXT" || e.type === "MTEXT") {
      const text = cleanMText(e.text ?? "");
      const at = e.startPoint ?? e.position;
      if (!text || !at) continue;
      const px = Math.min(40, Math.max(9, (e.textHeight ?? e.height ?? 2.5) * scale));
      ctx.save();
      ctx.translate(X(at.x), Y(at.y));
      ctx.rotate((-(e.rotation ?? 0) * Math.PI) / 180);
      ctx.font = `${px}px "Microsoft YaHei", SimSun, sans-serif`;
      ctx.textAlign = e.halign === 1 ? "center" : e.halign === 2 ? "right" : "left";
      ctx.fillText(text, 0, 0);
      ctx.restore();
    }
  }
}
