// The workspace's session list and layout for one view; the list itself is
// the back end's task records, so it survives restarts.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from "react";
import { cmd } from "../bridge";
import { useLocalStore } from "../store";
import {
  INITIAL_STATE,
  folderName,
  newTaskId,
  normaliseTask,
  projectKey,
  reducer,
  type Action,
  type RightKind,
  type Task,
  type WorkbenchState,
} from "./model";

export interface Workbench {
  state: WorkbenchState;
  addTask: (dir: string, source?: string, reuse?: boolean) => Promise<void>;
  addExpertTask: (expert: { id: string; name: string }, dir: string) => Promise<void>;
  addSession: (dir: string, tool: string, name: string, cmd: string) => void;
  addToolSession: (tool: string, name: string, cmd: string, dir?: string) => void;
  removeTask: (id: string) => void;
  removeProject: (ids: string[]) => void;
  reorderTasks: (ids: string[]) => void;
  renameTask: (id: string, name: string) => void;
  setTaskStatus: (id: string, status: string) => void;
  activate: (id: string | null) => void;
  setRight: (id: string, kind: RightKind) => void;
  toggleRight: (id: string, open?: boolean) => void;
  setRatio: (id: string, ratio: number) => void;
}

const WorkbenchContext = createContext<Workbench | null>(null);

export function useWorkbench(): Workbench {
  const value = useContext(WorkbenchContext);
  if (!value) throw new Error("useWorkbench 必须在 WorkbenchProvider 内使用");
  return value;
}

export function WorkbenchProvider({ children }: { children?: ReactNode }) {
  // The handlers read the latest state at once, so it is kept in a store.
  const [{ state }, store] = useLocalStore<{ state: WorkbenchState }>(() => ({ state: INITIAL_STATE }));
  const dispatch = useCallback((action: Action) => store.set((s) => ({ state: reducer(s.state, action) })), [store]);
  const counter = useRef({ n: 0 });

  useEffect(() => {
    let live = true;
    cmd.list_tasks<Task[]>()
      .then((list) => (Array.isArray(list) ? list.map(normaliseTask) : []))
      .catch(() => [] as Task[])
      .then((tasks) => {
        if (live) dispatch({ type: "load", tasks });
      });
    return () => {
      live = false;
    };
  }, []);

  const insertConversation = useCallback(async (dir: string, source: string, name: string, expert?: string) => {
    const now = Date.now();
    const local: Task = {
      id: newTaskId(dir, counter.current, store.get().state.tasks),
      name,
      dir,
      status: "idle",
      source,
      assignee: null,
      external_ref: null,
      last_opened_at: now,
      created_at: now,
      kind: "task",
      project: projectKey(dir),
      ...(expert ? { expert } : {}),
    };
    let record = local;
    try {
      const saved = await cmd.upsert_task<Task>({ task: local });
      if (saved && typeof saved === "object" && typeof saved.id === "string") {
        record = { ...saved, kind: "task", project: projectKey(saved.dir ?? dir), ...(expert ? { expert } : {}) };
      }
    } catch {
      // the local record is kept
    }
    dispatch({ type: "upsert", task: record });
  }, []);

  const addTask = useCallback(
    async (dir: string, source = "manual", reuse = false) => {
      if (reuse) {
        const key = projectKey(dir);
        const found = store.get().state.tasks.find((t) => t.kind !== "tool" && projectKey(t.dir) === key);
        if (found) {
          dispatch({ type: "activate", id: found.id });
          return;
        }
      }
      await insertConversation(dir, source, folderName(dir));
    },
    [insertConversation],
  );

  const addExpertTask = useCallback(
    (expert: { id: string; name: string }, dir: string) => insertConversation(dir, "manual", expert.name, expert.id),
    [insertConversation],
  );

  const addSession = useCallback((dir: string, tool: string, name: string, cmd: string) => {
    counter.current.n += 1;
    dispatch({
      type: "upsert",
      task: {
        id: `sess-tool-${tool}-${counter.current.n}`,
        name,
        dir,
        status: "running",
        source: "manual",
        assignee: null,
        external_ref: null,
        tool,
        startup_cmd: cmd,
        kind: "tool",
        project: dir ? projectKey(dir) : null,
      },
    });
  }, []);

  const value = useMemo<Workbench>(
    () => ({
      state,
      addTask,
      addExpertTask,
      addSession,
      addToolSession: (tool, name, cmd, dir) => addSession(dir ?? "", tool, name, cmd),
      removeTask: (id) => {
        dispatch({ type: "remove", id });
        cmd.remove_task({ id }).catch(() => {});
      },
      removeProject: (ids) => {
        dispatch({ type: "removeMany", ids });
        void (async () => {
          for (const id of ids) await cmd.remove_task({ id }).catch(() => {});
        })();
      },
      reorderTasks: (ids) => {
        dispatch({ type: "reorder", ids });
        cmd.reorder_tasks({ ids }).catch(() => {});
      },
      renameTask: (id, name) => {
        const trimmed = name.trim();
        const task = store.get().state.tasks.find((t) => t.id === id);
        if (!trimmed || !task || task.name === trimmed) return;
        const renamed = { ...task, name: trimmed };
        dispatch({ type: "upsert", task: renamed });
        cmd.upsert_task({ task: renamed }).catch(() => {});
      },
      setTaskStatus: (id, status) => dispatch({ type: "status", id, status }),
      activate: (id) => dispatch({ type: "activate", id }),
      setRight: (id, kind) => dispatch({ type: "setRight", id, kind }),
      toggleRight: (id, open) => dispatch({ type: "toggleRight", id, open }),
      setRatio: (id, ratio) => dispatch({ type: "setRatio", id, ratio }),
    }),
    [state, addTask, addExpertTask, addSession],
  );

  return <WorkbenchContext.Provider value={value}>{children}</WorkbenchContext.Provider>;
}
