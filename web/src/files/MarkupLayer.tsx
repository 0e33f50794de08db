// The drawing surface over one page, sheet or slide: boxes, arrows, strokes
// and notes in fractions of the unit's size.
import { useRef, useState, type PointerEvent } from "react";
import { useI18n } from "../i18n";
import { boxFrom, clampPoint, newAnnotationId, type Annotation, type AnnotationKind, type Point } from "./redline";

export type MarkupMode = "view" | Exclude<AnnotationKind, never>;

export const MODES: Array<{ mode: MarkupMode; label: string }> = [
  { mode: "view", label: "浏览" },
  { mode: "rect", label: "框" },
  { mode: "arrow", label: "箭头" },
  { mode: "freehand", label: "画笔" },
  { mode: "note", label: "批注" },
];

const RED = "#ef4444";

interface Draft {
  kind: AnnotationKind;
  points: Point[];
}

function anchorOf(a: Pick<Annotation, "kind" | "bbox" | "points">): Point {
  if (a.bbox) return { x: a.bbox.x, y: a.bbox.y };
  const pts = a.points ?? [{ x: 0, y: 0 }];
  return a.kind === "arrow" ? pts[pts.length - 1]! : pts[0]!;
}

function Mark({ a, dashed, onClick }: { a: Pick<Annotation, "kind" | "bbox" | "points">; dashed?: boolean; onClick?: () => void }) {
  const dash = dashed ? "2 1" : undefined;
  const common = { stroke: RED, strokeWidth: 0.4, strokeDasharray: dash, vectorEffect: "non-scaling-stroke" as const, onClick, style: { cursor: onClick ? "pointer" : undefined, pointerEvents: onClick ? ("auto" as const) : ("none" as const) } };
  if (a.kind === "rect" && a.bbox) {
    return <rect x={a.bbox.x * 100} y={a.bbox.y * 100} width={a.bbox.width * 100} height={a.bbox.height * 100} fill="rgba(239,68,68,0.12)" {...common} strokeWidth={2} />;
  }
  const pts = a.points ?? [];
  if (a.kind === "note") {
    const p = pts[0] ?? { x: 0, y: 0 };
    return <circle cx={p.x * 100} cy={p.y * 100} r={1.2} fill={RED} {...common} stroke="#fff" strokeWidth={2} />;
  }
  const line = pts.map((p) => `${p.x * 100},${p.y * 100}`).join(" ");
  return (
    <polyline points={line} fill="none" strokeLinecap="round" strokeLinejoin="round" markerEnd={a.kind === "arrow" ? "url(#rl-arrow)" : undefined} {...common} strokeWidth={2} />
  );
}

export interface MarkupLayerProps {
  unitId: string;
  notes: Annotation[];
  mode: MarkupMode;
  onAdd: (a: Annotation) => void;
  onDelete: (id: string) => void;
}

export function MarkupLayer({ unitId, notes, mode, onAdd, onDelete }: MarkupLayerProps) {
  const { t } = useI18n();
  const svg = useRef<SVGSVGElement | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [editing, setEditing] = useState<Omit<Annotation, "note" | "id" | "createdAt"> | null>(null);
  const [text, setText] = useState("");
  const [shown, setShown] = useState<string | null>(null);

  const at = (e: PointerEvent): Point => {
    const box = svg.current!.getBoundingClientRect();
    return clampPoint({ x: (e.clientX - box.left) / (box.width || 1), y: (e.clientY - box.top) / (box.height || 1) });
  };

  const finish = (d: Draft) => {
    const [first, last] = [d.points[0]!, d.points[d.points.length - 1]!];
    if (d.kind === "rect") {
      const bbox = boxFrom(first, last);
      if (bbox) setEditing({ unitId, kind: "rect", bbox });
    } else if (d.kind === "arrow") {
      setEditing({ unitId, kind: "arrow", points: [first, last] });
    } else if (d.kind === "freehand" && d.points.length >= 2) {
      setEditing({ unitId, kind: "freehand", points: d.points });
    }
  };

  const down = (e: PointerEvent<SVGSVGElement>) => {
    if (mode === "view" || editing) return;
    const p = at(e);
    if (mode === "note") {
      setEditing({ unitId, kind: "note", points: [p], bbox: undefined });
      return;
    }
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDraft({ kind: mode, points: [p] });
  };
  const move = (e: PointerEvent) => {
    if (!draft) return;
    const p = at(e);
    setDraft((d) => (d ? { ...d, points: d.kind === "freehand" ? [...d.points, p] : [d.points[0]!, p] } : d));
  };
  const up = () => {
    if (!draft) return;
    finish(draft);
    setDraft(null);
  };

  const save = () => {
    if (!editing) return;
    onAdd({ ...editing, id: newAnnotationId(), note: text.trim() || "（无说明）", createdAt: Date.now() });
    setEditing(null);
    setText("");
  };
  const cancel = () => {
    setEditing(null);
    setText("");
  };

  const draftShape = draft
    ? draft.kind === "rect"
      ? { kind: "rect" as const, bbox: boxFrom(draft.points[0]!, draft.points[draft.points.length - 1]!) ?? undefined }
      : { kind: draft.kind, points: draft.points }
    : null;
  const anchor = editing ? anchorOf(editing) : null;
  const open = notes.find((n) => n.id === shown);

  return (
    <div data-markup-unit={unitId} style={{ position: "absolute", inset: 0, pointerEvents: mode === "view" ? "none" : "auto" }}>
      <svg
        ref={svg}
        viewBox="0 0 100 100"
        preserveAspectRatio="none"
        width="100%"
        height="100%"
        style={{ position: "absolute", inset: 0, touchAction: "none" }}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
      >
        <defs>
          <marker id="rl-arrow" viewBox="0 0 10 10" refX="8" refY="5" markerWidth="6" markerHeight="6" orient="auto-start-reverse">
            <path d="M 0 0 L 10 5 L 0 10 z" fill={RED} />
          </marker>
        </defs>
        {notes.map((a) => (
          <Mark key={a.id} a={a} onClick={mode === "view" ? () => setShown(a.id) : undefined} />
        ))}
        {draftShape && (draftShape.kind !== "rect" || draftShape.bbox) ? <Mark a={draftShape} dashed /> : null}
        {editing ? <Mark a={editing} dashed /> : null}
      </svg>
      {editing && anchor ? (
        <div className="rl-editor" style={{ left: `${anchor.x * 100}%`, top: `${anchor.y * 100}%`, pointerEvents: "auto" }}>
          <textarea
            autoFocus
            placeholder={t("这里有什么问题？")}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) save();
              if (e.key === "Escape") cancel();
            }}
          />
          <div className="row" style={{ gap: 4 }}>
            <button type="button" className="btn btn-primary btn-xs" onClick={save}>
              {t("确定 ⌘⏎")}
            </button>
            <button type="button" className="btn btn-ghost btn-xs" onClick={cancel}>
              {t("取消")}
            </button>
          </div>
        </div>
      ) : null}
      {open ? (
        <div className="rl-editor" style={{ left: `${anchorOf(open).x * 100}%`, top: `${anchorOf(open).y * 100}%`, pointerEvents: "auto" }}>
          <div className="text-sm">{open.note}</div>
          <div className="row" style={{ gap: 4 }}>
            <button type="button" className="btn btn-ghost btn-xs" onClick={() => setShown(null)}>
              {t("关闭")}
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-xs"
              onClick={() => {
                onDelete(open.id);
                setShown(null);
              }}
            >
              {t("删除")}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
