// A terminal panel's pane tree: each pane a TerminalPanel with split and close
// buttons; dividers drag the split ratio.
import { useRef, useState, type PointerEvent } from "react";
import { Columns2, Rows2, X } from "lucide-react";
import { useI18n } from "../../i18n";
import { TerminalPanel } from "../../terminal/TerminalPanel";
import { closePane, newTree, setRatio, splitPane, type PaneNode, type PaneTree } from "./paneTree";

export interface PaneViewProps {
  folder: string;
  tool: string | null;
  startCmd: string | null;
  active: boolean;
}

export function PaneView(props: PaneViewProps) {
  const [tree, setTree] = useState<PaneTree>(newTree);
  return <Node node={tree.root} tree={tree} setTree={setTree} inSplit={false} {...props} />;
}

interface NodeProps extends PaneViewProps {
  node: PaneNode;
  tree: PaneTree;
  setTree: (fn: (t: PaneTree) => PaneTree) => void;
  inSplit: boolean;
}

function Node(props: NodeProps) {
  const { t } = useI18n();
  const { node, setTree } = props;
  const box = useRef<HTMLDivElement | null>(null);
  if (node.kind === "pane") {
    return (
      <div className="wb-pane" data-pane={node.id}>
        <div className="wb-pane-bar">
          <button type="button" className="btn btn-ghost btn-xs" title={t("左右分屏")} aria-label={t("左右分屏")} onClick={() => setTree((tr) => splitPane(tr, node.id, "row"))}>
            <Columns2 size={12} />
          </button>
          <button type="button" className="btn btn-ghost btn-xs" title={t("上下分屏")} aria-label={t("上下分屏")} onClick={() => setTree((tr) => splitPane(tr, node.id, "col"))}>
            <Rows2 size={12} />
          </button>
          {props.inSplit ? (
            <button type="button" className="btn btn-ghost btn-xs" title={t("关闭此格")} aria-label={t("关闭此格")} onClick={() => setTree((tr) => closePane(tr, node.id))}>
              <X size={12} />
            </button>
          ) : null}
        </div>
        <div style={{ flex: 1, minHeight: 0 }}>
          <TerminalPanel folder={props.folder} active={props.active} tool={props.tool} initialCmd={node.id === props.tree.firstPane ? props.startCmd : null} />
        </div>
      </div>
    );
  }
  const row = node.dir === "row";
  const drag = (e: PointerEvent<HTMLDivElement>) => {
    const el = box.current;
    if (!el) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.body.style.cursor = row ? "col-resize" : "row-resize";
    const move = (ev: globalThis.PointerEvent) => {
      const r = el.getBoundingClientRect();
      const ratio = row ? (ev.clientX - r.left) / (r.width || 1) : (ev.clientY - r.top) / (r.height || 1);
      setTree((tr) => setRatio(tr, node.id, ratio));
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
    <div ref={box} className="wb-split" style={{ display: "flex", flexDirection: row ? "row" : "column", height: "100%", width: "100%" }}>
      <div style={{ flex: `${node.ratio} 1 0`, minWidth: 0, minHeight: 0 }}>
        <Node {...props} node={node.a} inSplit />
      </div>
      <div className={row ? "wb-divider-v" : "wb-divider-h"} onPointerDown={drag} />
      <div style={{ flex: `${1 - node.ratio} 1 0`, minWidth: 0, minHeight: 0 }}>
        <Node {...props} node={node.b} inSplit />
      </div>
    </div>
  );
}
