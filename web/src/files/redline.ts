// Markup notes over a previewed document: their storage key, ids and the text
// sent to a terminal agent.
import type { PreviewUnit } from "./viewers/contract";

export type AnnotationKind = "rect" | "arrow" | "freehand" | "note";

export interface Point {
  x: number;
  y: number;
}

export interface Annotation {
  id: string;
  unitId: string;
  kind: AnnotationKind;
  bbox?: { x: number; y: number; width: number; height: number };
  points?: Point[];
  note: string;
  createdAt: number;
}

/** The local-storage key of a document's notes: a 31-multiplier hash of its path in base 36. */
export function annotationKey(sourcePath: string): string {
  let h = 0;
  for (let i = 0; i < sourcePath.length; i++) h = (Math.imul(h, 31) + sourcePath.charCodeAt(i)) | 0;
  return "redline:annot:" + (h >>> 0).toString(36);
}

let counter = 0;
export function newAnnotationId(now = Date.now()): string {
  return "a" + now.toString(36) + (counter++).toString(36);
}

export function parseAnnotations(text: string | null): Annotation[] {
  if (!text) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value as Annotation[]).filter((a) => a && typeof a.id === "string") : [];
  } catch {
    return [];
  }
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
export const clampPoint = (p: Point): Point => ({ x: clamp01(p.x), y: clamp01(p.y) });

/** The box between two points, or null when it is too small to be meant. */
export function boxFrom(a: Point, b: Point): Annotation["bbox"] | null {
  const box = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
  return box.width < 0.005 || box.height < 0.005 ? null : box;
}

const MAX_CONTEXT = 200;

/** The text handed to an agent: a header line, then one line per note with where it is and, when known, what is there. */
export function exportText(path: string, format: string, units: PreviewUnit[], notes: Annotation[]): string {
  const lines = [`[Redline 标注] ${path}（${format}）`];
  notes.forEach((a, i) => {
    const unit = units.find((u) => u.id === a.unitId);
    const label = unit?.label ?? a.unitId;
    let where: string;
    if (a.bbox) {
      const size = unit?.renderSize;
      const { x, y, width, height } = a.bbox;
      where = size
        ? `约位于(${Math.round(x * size.width)},${Math.round(y * size.height)}) 大小${Math.round(width * size.width)}x${Math.round(height * size.height)}px`
        : `相对位置(${x.toFixed(2)},${y.toFixed(2)}) 大小${width.toFixed(2)}x${height.toFixed(2)}`;
    } else {
      where = `画笔轨迹(${a.points?.length ?? 0}点)`;
    }
    lines.push(`${i + 1}. [${label}] ${where} —— ${a.note}`);
    if (unit?.text) {
      const text = unit.text.length > MAX_CONTEXT ? unit.text.slice(0, MAX_CONTEXT) + "…" : unit.text;
      lines.push(`   该处内容：${text}`);
    }
  });
  return lines.join("\n");
}
