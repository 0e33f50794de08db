// A terminal panel's pane tree. Panes are laid out side by side in one flat,
// keyed list, so splitting or closing one never restarts the others'
// terminals; dividers drag the split ratio.
import { useRef, useState, type PointerEvent } from "react";
import { Columns2, Rows2, X } from "lucide-react";
import { useI18n } from "../../i18n";
import { TerminalPanel } from "../../terminal/TerminalPanel";
import { closePane, layoutTree, newTree, setRatio, splitPane, type PaneTree, type Rect } from "./paneTree";

export interface PaneViewProps {
  folder: string;
  tool: string | null;
  startCmd: string | null;
  active: boolean;
}

const pct = (r: Rect) => ({ left: `${r.left * 100}%`, top: `${r.top * 100}%`, width: `${r.width * 100}%`, height: `${r.height * 100}%` });
const DIVIDER = 5;

export function PaneView(props: PaneViewProps) {
  const { t } = useI18n();
  const [tree, setTree] = useState<PaneTree>(newTree);
  const box = useRef<HTMLDivElement | null>(null);
  const layout = layoutTree(tree.root);

  const drag = (e: PointerEvent<HTMLDivElement>, id: number, dir: "row" | "col", rect: Rect) => {
    const el = box.current;
    if (!el) return;
    e.preventDefault();
    document.body.style.cursor = dir === "row" ? "col-resize" : "row-resize";
    const move = (ev: globalThis.PointerEvent) => {
      const r = el.getBoundingClientRect();
      const x = (ev.clientX - r.left) / (r.width || 1);
      const y = (ev.clientY - r.top) / (r.height || 1);
      const ratio = dir === "row" ? (x - rect.left) / (rect.width || 1) : (y - rect.top) / (rect.height || 1);
      setTree((tr) => setRatio(tr, id, ratio));
    };
    const up = () => {
      document.body.style.cursor = "";
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div ref={box} style={{ position: "relative", width: "100%", height: "100%" }}>
      {layout.panes.map(({ id, rect, inSplit }) => (
        <div key={id} className="wb-pane" data-pane={id} style={{ position: "absolute", ...pct(rect), padding: inSplit ? DIVIDER / 2 : 0, boxSizing: "border-box" }}>
          <div className="wb-pane-bar">
            <button type="button" className="btn btn-ghost btn-xs" title={t("左右分屏")} aria-label={t("左右分屏")} onClick={() => setTree((tr) => splitPane(tr, id, "row"))}>
              <Columns2 size={12} />
            </button>
            <button type="button" className="btn btn-ghost btn-xs" title={t("上下分屏")} aria-label={t("上下分屏")} onClick={() => setTree((tr) => splitPane(tr, id, "col"))}>
              <Rows2 size={12} />
            </button>
            {inSplit ? (
              <button type="button" className="btn btn-ghost btn-xs" title={t("关闭此格")} aria-label={t("关闭此格")} onClick={() => setTree((tr) => closePane(tr, id))}>
                <X size={12} />
              </button>
            ) : null}
          </div>
          <div style={{ flex: 1, minHeight: 0 }}>
            <TerminalPanel folder={props.folder} active={props.active} tool={props.tool} initialCmd={id === tree.firstPane ? props.startCmd : null} />
          </div>
        </div>
      ))}
      {layout.splits.map(({ id, dir, rect, ratio }) => {
        const at =
          dir === "row"
            ? { left: `calc(${(rect.left + rect.width * ratio) * 100}% - ${DIVIDER / 2}px)`, top: `${rect.top * 100}%`, width: DIVIDER, height: `${rect.height * 100}%` }
            : { top: `calc(${(rect.top + rect.height * ratio) * 100}% - ${DIVIDER / 2}px)`, left: `${rect.left * 100}%`, height: DIVIDER, width: `${rect.width * 100}%` };
        return (
          <div
            key={`split-${id}`}
            className={dir === "row" ? "wb-divider-v" : "wb-divider-h"}
            style={{ position: "absolute", ...at }}
            onPointerDown={(e) => drag(e, id, dir, rect)}
          />
        );
      })}
    </div>
  );
}
