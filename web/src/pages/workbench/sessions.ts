// The workbench's sessions (one per project folder) and the right-hand panel
// layout of each.
export type RightKind = "terminal" | "files" | "browser";

export interface WbSession {
  id: string;
  name: string;
  folder: string;
  tool: string | null;
  startCmd: string | null;
}

export interface WbLayout {
  rightKind: RightKind;
  rightOpen: boolean;
  rightRatio: number;
}

export const DEFAULT_LAYOUT: WbLayout = { rightKind: "terminal", rightOpen: false, rightRatio: 0.5 };

export interface WbState {
  sessions: WbSession[];
  activeId: string | null;
  panels: Record<string, WbLayout>;
}

let counter = 0;

function baseName(folder: string): string {
  const parts = folder.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? folder;
}

/** Adds a session for the folder (or, with reuse, activates the one it has). */
export function addTask(state: WbState, folder: string, reuse: boolean): WbState {
  const found = reuse ? state.sessions.find((s) => s.folder === folder && !s.tool) : undefined;
  if (found) return { ...state, activeId: found.id };
  const session: WbSession = { id: `wb-${Date.now().toString(36)}-${counter++}`, name: baseName(folder), folder, tool: null, startCmd: null };
  return { ...state, sessions: [...state.sessions, session], activeId: session.id };
}

export function addSession(state: WbState, s: Omit<WbSession, "id">): WbState {
  const session = { ...s, id: `wb-${Date.now().toString(36)}-${counter++}` };
  return { ...state, sessions: [...state.sessions, session], activeId: session.id };
}

export function layoutOf(state: WbState, id: string): WbLayout {
  return state.panels[id] ?? DEFAULT_LAYOUT;
}

/** The right panel button: the open kind closes it, any other opens that kind. */
export function pressRight(state: WbState, id: string, kind: RightKind): WbState {
  const cur = layoutOf(state, id);
  const next = cur.rightOpen && cur.rightKind === kind ? { ...cur, rightOpen: false } : { ...cur, rightKind: kind, rightOpen: true };
  return { ...state, panels: { ...state.panels, [id]: next } };
}

export function setChatRatio(state: WbState, id: string, ratio: number): WbState {
  const cur = layoutOf(state, id);
  return { ...state, panels: { ...state.panels, [id]: { ...cur, rightRatio: Math.min(0.85, Math.max(0.15, ratio)) } } };
}
