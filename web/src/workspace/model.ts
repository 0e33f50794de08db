// The workspace's sessions and projects as pure data: keys, ids, the state
// reducer, grouping and drag reordering, and the chat history a session owns.
import { readJson, readText, removeKey, storedKeys } from "../storage";

export type TaskStatus = "idle" | "running" | "error";

export interface Task {
  id: string;
  name: string;
  dir: string;
  status: TaskStatus | string;
  source: string;
  assignee: null;
  external_ref: null;
  last_opened_at?: number;
  created_at?: number;
  kind?: "task" | "tool";
  tool?: string;
  startup_cmd?: string;
  expert?: string;
  project?: string | null;
}

export type RightKind = "terminal" | "files" | "browser";

export interface PanelLayout {
  rightKind: RightKind;
  rightOpen: boolean;
  rightRatio: number;
}

export const DEFAULT_PANEL: PanelLayout = { rightKind: "files", rightOpen: false, rightRatio: 0.5 };

export interface WorkbenchState {
  tasks: Task[];
  activeId: string | null;
  panels: Record<string, PanelLayout>;
  loaded: boolean;
}

export const INITIAL_STATE: WorkbenchState = { tasks: [], activeId: null, panels: {}, loaded: false };

function trimSeparators(path: string): string {
  return path.replace(/[/\\]+$/, "");
}

/** The project a folder belongs to: the path without trailing separators, lower-cased. */
export function projectKey(dir: string | null | undefined): string {
  return trimSeparators(dir ?? "").toLowerCase();
}

/** The last component of a folder path, or the whole text when that is empty. */
export function folderName(dir: string): string {
  const parts = trimSeparators(dir).split(/[/\\]/);
  const last = parts[parts.length - 1] ?? "";
  return last === "" ? dir : last;
}

/** "t" + the unsigned base-36 value of a 31-multiplier hash over the project key. */
export function pathHash(dir: string): string {
  const key = projectKey(dir);
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) | 0;
  return "t" + (h >>> 0).toString(36);
}

/** A record as the page holds it: a conversation unless it says otherwise, with its project. */
export function normaliseTask(task: Task): Task {
  return {
    ...task,
    kind: task.kind ?? "task",
    project: task.project ?? (task.kind === "tool" && !task.dir ? null : projectKey(task.dir)),
  };
}

export function clampRatio(ratio: number): number {
  return Math.min(0.85, Math.max(0.35, ratio));
}

export type Action =
  | { type: "load"; tasks: Task[] }
  | { type: "upsert"; task: Task }
  | { type: "status"; id: string; status: string }
  | { type: "remove"; id: string }
  | { type: "removeMany"; ids: string[] }
  | { type: "reorder"; ids: string[] }
  | { type: "activate"; id: string | null }
  | { type: "setRight"; id: string; kind: RightKind }
  | { type: "toggleRight"; id: string; open?: boolean }
  | { type: "setRatio"; id: string; ratio: number };

function withPanels(panels: Record<string, PanelLayout>, ids: string[]): Record<string, PanelLayout> {
  const out = { ...panels };
  for (const id of ids) if (!out[id]) out[id] = { ...DEFAULT_PANEL };
  return out;
}

function dropIds(state: WorkbenchState, ids: Set<string>): WorkbenchState {
  const tasks = state.tasks.filter((t) => !ids.has(t.id));
  const panels = { ...state.panels };
  for (const id of ids) delete panels[id];
  const activeId = state.activeId !== null && ids.has(state.activeId) ? (tasks[0]?.id ?? null) : state.activeId;
  return { ...state, tasks, panels, activeId };
}

function panelOf(state: WorkbenchState, id: string): PanelLayout {
  return state.panels[id] ?? DEFAULT_PANEL;
}

export function reducer(state: WorkbenchState, action: Action): WorkbenchState {
  switch (action.type) {
    case "load": {
      const ids = action.tasks.map((t) => t.id);
      const activeId =
        state.activeId !== null && ids.includes(state.activeId) ? state.activeId : (action.tasks[0]?.id ?? null);
      return { tasks: action.tasks, panels: withPanels(state.panels, ids), loaded: true, activeId };
    }
    case "upsert": {
      const at = state.tasks.findIndex((t) => t.id === action.task.id);
      const tasks = at >= 0 ? state.tasks.map((t, i) => (i === at ? action.task : t)) : [action.task, ...state.tasks];
      return { ...state, tasks, activeId: action.task.id, panels: withPanels(state.panels, [action.task.id]) };
    }
    case "status": {
      const task = state.tasks.find((t) => t.id === action.id);
      if (!task || task.status === action.status) return state;
      return { ...state, tasks: state.tasks.map((t) => (t.id === action.id ? { ...t, status: action.status } : t)) };
    }
    case "remove":
      return dropIds(state, new Set([action.id]));
    case "removeMany":
      return dropIds(state, new Set(action.ids));
    case "reorder": {
      const byId = new Map(state.tasks.map((t) => [t.id, t]));
      const named: Task[] = [];
      for (const id of action.ids) {
        const t = byId.get(id);
        if (t && !named.includes(t)) named.push(t);
      }
      return { ...state, tasks: [...named, ...state.tasks.filter((t) => !named.includes(t))] };
    }
    case "activate":
      return { ...state, activeId: action.id };
    case "setRight":
      return {
        ...state,
        panels: { ...state.panels, [action.id]: { ...panelOf(state, action.id), rightKind: action.kind, rightOpen: true } },
      };
    case "toggleRight": {
      const p = panelOf(state, action.id);
      return { ...state, panels: { ...state.panels, [action.id]: { ...p, rightOpen: action.open ?? !p.rightOpen } } };
    }
    case "setRatio":
      return {
        ...state,
        panels: { ...state.panels, [action.id]: { ...panelOf(state, action.id), rightRatio: clampRatio(action.ratio) } },
      };
  }
}

/** A conversation id for a folder that is not yet in use; `counter` is advanced past ids in use. */
export function newTaskId(dir: string, counter: { n: number }, tasks: readonly Task[]): string {
  const used = new Set(tasks.map((t) => t.id));
  const base = "sess-" + pathHash(dir) + "-";
  let id: string;
  do {
    counter.n += 1;
    id = base + counter.n;
  } while (used.has(id));
  return id;
}

export interface ProjectGroup {
  key: string;
  dir: string;
  label: string;
  tasks: Task[];
}

/** Sessions grouped by project, in the order each project first occurs. */
export function groupTasks(tasks: readonly Task[]): ProjectGroup[] {
  const groups = new Map<string, ProjectGroup>();
  for (const task of tasks) {
    const key = task.project ?? projectKey(task.dir);
    let g = groups.get(key);
    if (!g) {
      g = { key, dir: task.dir, label: key === "" ? "未绑定文件夹" : folderName(task.dir), tasks: [] };
      groups.set(key, g);
    }
    g.tasks.push(task);
  }
  return [...groups.values()];
}

/** The id order after dropping group `moved` onto group `target`. */
export function moveGroup(groups: readonly ProjectGroup[], moved: string, target: string): string[] | null {
  if (moved === target) return null;
  const keys = groups.map((g) => g.key).filter((k) => k !== moved);
  const at = keys.indexOf(target);
  if (at < 0) return null;
  keys.splice(at, 0, moved);
  const byKey = new Map(groups.map((g) => [g.key, g]));
  return keys.flatMap((k) => byKey.get(k)?.tasks.map((t) => t.id) ?? []);
}

/** The id order after dropping session `moved` onto session `target` of the same group. */
export function moveSession(groups: readonly ProjectGroup[], moved: string, target: string): string[] | null {
  if (moved === target) return null;
  return groups.flatMap((g) => {
    const ids = g.tasks.map((t) => t.id);
    if (!ids.includes(moved) || !ids.includes(target)) return ids;
    const rest = ids.filter((id) => id !== moved);
    const at = rest.indexOf(target);
    rest.splice(at < 0 ? rest.length : at, 0, moved);
    return rest;
  });
}

// ---- chat history a session owns

const HISTORY_PREFIXES = ["kavio.chat.", "kavio.chatpanel."];

/** The local-storage keys holding this session's chat history. */
export function historyKeys(id: string): string[] {
  return storedKeys().filter((k) =>
    HISTORY_PREFIXES.some((p) => k === p + id || k.startsWith(p + id + "-")),
  );
}

/** How many history records a session has (0 when it has none). */
export function historyCount(id: string): number {
  let n = 0;
  for (const k of historyKeys(id)) {
    // An unreadable value counts 0.
    const parsed = (readText(k) ?? "").length >= 3 ? readJson(k) : null;
    if (Array.isArray(parsed)) n += parsed.length;
  }
  return n;
}

/** Whether a session has history at all (a value of 3 characters or more). */
export function hasHistory(id: string): boolean {
  return historyKeys(id).some((k) => (readText(k) ?? "").length >= 3);
}

export function clearHistory(id: string): void {
  for (const k of historyKeys(id)) removeKey(k);
}
