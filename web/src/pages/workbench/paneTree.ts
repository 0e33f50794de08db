// The split panes of a workbench terminal panel: a tree of panes and splits.
export type PaneNode =
  | { id: number; kind: "pane" }
  | { id: number; kind: "split"; dir: "row" | "col"; ratio: number; a: PaneNode; b: PaneNode };

export interface PaneTree {
  root: PaneNode;
  next: number;
  firstPane: number;
}

export function newTree(): PaneTree {
  return { root: { id: 1, kind: "pane" }, next: 2, firstPane: 1 };
}

function map(node: PaneNode, fn: (n: PaneNode) => PaneNode | null): PaneNode {
  const hit = fn(node);
  if (hit) return hit;
  if (node.kind === "pane") return node;
  return { ...node, a: map(node.a, fn), b: map(node.b, fn) };
}

/** The pane replaced by a split of it and a new pane. */
export function splitPane(tree: PaneTree, paneId: number, dir: "row" | "col"): PaneTree {
  let next = tree.next;
  const root = map(tree.root, (n) => {
    if (n.kind !== "pane" || n.id !== paneId) return null;
    const split: PaneNode = { id: next, kind: "split", dir, ratio: 0.5, a: n, b: { id: next + 1, kind: "pane" } };
    next += 2;
    return split;
  });
  return { ...tree, root, next };
}

/** The split holding the pane replaced by its other child; a lone root pane stays. */
export function closePane(tree: PaneTree, paneId: number): PaneTree {
  const root = map(tree.root, (n) => {
    if (n.kind !== "split") return null;
    if (n.a.kind === "pane" && n.a.id === paneId) return n.b;
    if (n.b.kind === "pane" && n.b.id === paneId) return n.a;
    return null;
  });
  return { ...tree, root };
}

export function setRatio(tree: PaneTree, splitId: number, ratio: number): PaneTree {
  const r = Math.min(0.85, Math.max(0.15, ratio));
  return { ...tree, root: map(tree.root, (n) => (n.kind === "split" && n.id === splitId ? { ...n, ratio: r } : null)) };
}

export function paneIds(node: PaneNode): number[] {
  return node.kind === "pane" ? [node.id] : [...paneIds(node.a), ...paneIds(node.b)];
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PaneLayout {
  panes: Array<{ id: number; rect: Rect; inSplit: boolean }>;
  splits: Array<{ id: number; dir: "row" | "col"; rect: Rect; ratio: number }>;
}

/** Where every pane and split sits, in fractions of the whole panel. */
export function layoutTree(root: PaneNode): PaneLayout {
  const out: PaneLayout = { panes: [], splits: [] };
  const walk = (node: PaneNode, rect: Rect, inSplit: boolean) => {
    if (node.kind === "pane") {
      out.panes.push({ id: node.id, rect, inSplit });
      return;
    }
    out.splits.push({ id: node.id, dir: node.dir, rect, ratio: node.ratio });
    if (node.dir === "row") {
      const w = rect.width * node.ratio;
      walk(node.a, { ...rect, width: w }, true);
      walk(node.b, { ...rect, left: rect.left + w, width: rect.width - w }, true);
    } else {
      const h = rect.height * node.ratio;
      walk(node.a, { ...rect, height: h }, true);
      walk(node.b, { ...rect, top: rect.top + h, height: rect.height - h }, true);
    }
  };
  walk(root, { left: 0, top: 0, width: 1, height: 1 }, false);
  return out;
}
