// The session sidebar of the workspace: projects and their sessions, new
// chats and projects, the expert and automation entries, closing with a
// question when history would be lost, and dragging to reorder.
import { useEffect, useMemo, useRef, useState } from "react";
import { Bot, Clock, FolderPlus, GripVertical, MessageSquarePlus, PanelLeftClose, PanelLeftOpen, Plus, X } from "lucide-react";
import { dialogOpen } from "../bridge";
import { Sentence, useI18n } from "../i18n";
import { confirmDialog, joinClasses } from "../lib/ui";
import { APP_VERSION } from "../shell/version";
import { readFlag, readText, writeFlag, writeText } from "../storage";
import { useWorkbench } from "./WorkbenchProvider";
import { clearHistory, folderName, groupTasks, hasHistory, historyCount, moveGroup, moveSession, type Task } from "./model";

export const SIDEBAR_WIDTH_KEY = "kavioworkspace.sidebar.width";
export const SIDEBAR_FOLDED_KEY = "kavioworkspace.sidebar.collapsed";

/** The stored width when it is an integer within 180 … 460, else 230. */
export function readSidebarWidth(): number {
  const raw = readText(SIDEBAR_WIDTH_KEY);
  if (raw !== null && /^-?\d+$/.test(raw.trim())) {
    const n = Number.parseInt(raw, 10);
    if (n >= 180 && n <= 460) return n;
  }
  return 230;
}

export type WorkspaceMode = "chat" | "experts" | "automation";

export interface WorkspaceSidebarProps {
  view: WorkspaceMode;
  onView?: (view: WorkspaceMode) => void;
  badges?: Partial<Record<WorkspaceMode, number>>;
}

const TOOLS = [
  { tool: "claude", name: "Claude Code", cmd: "claude" },
  { tool: "codex", name: "Codex", cmd: "codex" },
  { tool: "openclaw", name: "OpenClaw", cmd: "openclaw" },
  { tool: "hermes", name: "Hermes", cmd: "hermes" },
];

type DragItem = { kind: "group"; key: string } | { kind: "task"; id: string; key: string };

export function WorkspaceSidebar({ view, onView, badges = {} }: WorkspaceSidebarProps) {
  const { t } = useI18n();
  const wb = useWorkbench();
  const { tasks, activeId } = wb.state;
  const groups = useMemo(() => groupTasks(tasks), [tasks]);
  const [width, setWidth] = useState(readSidebarWidth);
  const [folded, setFolded] = useState(() => readFlag(SIDEBAR_FOLDED_KEY));
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [withHistory, setWithHistory] = useState<Set<string>>(new Set());

  useEffect(() => {
    setWithHistory(new Set(tasks.filter((x) => hasHistory(x.id)).map((x) => x.id)));
  }, [tasks, activeId]);

  const setFold = (on: boolean) => {
    setFolded(on);
    writeFlag(SIDEBAR_FOLDED_KEY, on);
  };

  const go = (v: WorkspaceMode) => onView?.(v);

  const newProject = async () => {
    let picked: string | string[] | null = null;
    try {
      picked = await dialogOpen({ title: t("选择项目文件夹"), directory: true, multiple: false });
    } catch {
      return;
    }
    const dir = Array.isArray(picked) ? picked[0] : picked;
    if (!dir) return;
    go("chat");
    await wb.addTask(dir, "manual", false);
  };

  const newChat = () => {
    const active = tasks.find((x) => x.id === activeId);
    if (active?.dir) {
      go("chat");
      wb.addSession(active.dir, "claude", "新对话", "claude");
    } else {
      void newProject();
    }
  };

  const closeTask = async (task: Task) => {
    const n = historyCount(task.id);
    if (n > 0) {
      const ok = await confirmDialog(
        t("关闭这个会话？它有 {n} 条对话记录，关掉就找不回来了。\n（磁盘上的文件夹不动，只是这个会话和它的聊天记录没了）", { n }),
      );
      if (!ok) return;
    }
    clearHistory(task.id);
    wb.removeTask(task.id);
  };

  const closeProject = async (ids: string[]) => {
    const n = ids.reduce((sum, id) => sum + historyCount(id), 0);
    const c = ids.length;
    const text =
      n > 0
        ? t("关闭这个项目下的 {c} 个会话？其中共有 {n} 条对话记录，关掉就找不回来了。\n（磁盘上的文件夹不动）", { c, n })
        : t("关闭这个项目下的 {c} 个会话？（都还没聊过；磁盘上的文件夹不动）", { c });
    if (!(await confirmDialog(text))) return;
    for (const id of ids) clearHistory(id);
    wb.removeProject(ids);
  };

  // Drag to reorder: tracking starts on a press, dragging after 5 pixels.
  const drag = useRef<{ item: DragItem; x: number; y: number; moving: boolean } | null>(null);
  const suppressClick = useRef(false);
  const targetAt = (x: number, y: number, item: DragItem): string | null => {
    const el = document.elementFromPoint?.(x, y)?.closest<HTMLElement>("[data-drop]");
    if (!el) return null;
    const target = el.dataset.drop ?? "";
    if (target.startsWith("g:")) return target;
    if (item.kind === "task" && el.dataset.project === item.key) return target;
    return null;
  };
  useEffect(() => {
    const move = (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.moving && Math.abs(e.clientX - d.x) + Math.abs(e.clientY - d.y) >= 5) d.moving = true;
      if (d.moving) setDropTarget(targetAt(e.clientX, e.clientY, d.item));
    };
    const up = (e: PointerEvent) => {
      const d = drag.current;
      drag.current = null;
      setDropTarget(null);
      if (!d || !d.moving) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      const target = targetAt(e.clientX, e.clientY, d.item);
      if (!target) return;
      let ids: string[] | null = null;
      if (d.item.kind === "group" && target.startsWith("g:")) ids = moveGroup(groups, d.item.key, target.slice(2));
      else if (d.item.kind === "task" && target.startsWith("s:")) ids = moveSession(groups, d.item.id, target.slice(2));
      if (ids) wb.reorderTasks(ids);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
  }, [groups, wb]);
  const press = (item: DragItem) => (e: React.PointerEvent) => {
    drag.current = { item, x: e.clientX, y: e.clientY, moving: false };
  };

  const startResize = (e: React.PointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startW = width;
    let now = startW;
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    const move = (ev: PointerEvent) => {
      now = Math.min(460, Math.max(180, startW + ev.clientX - startX));
      setWidth(now);
    };
    const up = () => {
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      writeText(SIDEBAR_WIDTH_KEY, String(Math.round(now)));
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const viewEntries: Array<{ id: WorkspaceMode; label: string; hint: string; icon: typeof Bot }> = [
    { id: "experts", label: "AI 专家", hint: "挑个专家，当场在这里开会话干活", icon: Bot },
    { id: "automation", label: "自动化", hint: "定时任务：到点了让 AI 自己把活干了", icon: Clock },
  ];

  if (folded) {
    return (
      <div className="ws-side ws-side-folded" data-workspace-sidebar="folded">
        <button type="button" className="ws-icon-btn" title={t("展开会话栏")} onClick={() => setFold(false)}>
          <PanelLeftOpen size={16} />
        </button>
        <button type="button" className="ws-icon-btn" title={t("新建对话")} onClick={newChat}>
          <MessageSquarePlus size={16} />
        </button>
        <button type="button" className="ws-icon-btn" title={t("新建项目（选文件夹）")} onClick={() => void newProject()}>
          <FolderPlus size={16} />
        </button>
        {onView
          ? viewEntries.map((v) => (
              <button key={v.id} type="button" className="ws-icon-btn" title={t(v.label)} onClick={() => go(v.id)}>
                <v.icon size={16} />
                {(badges[v.id] ?? 0) > 0 ? <span className="ws-red-dot" /> : null}
              </button>
            ))
          : null}
      </div>
    );
  }

  return (
    <div className="ws-side" style={{ width }} data-workspace-sidebar="">
      <div className="ws-side-head">
        <strong>{t("会话")}</strong>
        <button type="button" className="ws-icon-btn" title={t("收起会话栏（把地方让给终端）")} onClick={() => setFold(true)}>
          <PanelLeftClose size={14} />
        </button>
      </div>
      <button type="button" className="btn btn-sm ws-side-btn" onClick={newChat}>
        <MessageSquarePlus size={14} /> {t("新建对话")}
      </button>
      <button type="button" className="btn btn-sm ws-side-btn" onClick={() => void newProject()}>
        <FolderPlus size={14} /> {t("新建项目（选文件夹）")}
      </button>
      {onView
        ? viewEntries.map((v) => {
            const n = badges[v.id] ?? 0;
            return (
              <button
                key={v.id}
                type="button"
                data-ws-view={v.id}
                className={joinClasses("ws-view-entry", view === v.id && "ws-view-on")}
                onClick={() => go(view === v.id ? "chat" : v.id)}
              >
                <v.icon size={14} />
                <span className="col">
                  <span>{t(v.label)}</span>
                  <small className="ws-muted">{t(v.hint)}</small>
                </span>
                {n > 0 ? (
                  <span className="ws-badge" title={t("有 {n} 个上次没跑成", { n })}>
                    {n}
                  </span>
                ) : null}
              </button>
            );
          })
        : null}
      <div className="ws-caption">{t("已打开的项目")}</div>
      <div className="ws-groups">
        {groups.length === 0 ? (
          <p className="ws-muted ws-empty-side">
            <Sentence text="还没有项目。{br}点「新建」选一个文件夹，{br}在里面让多个 AI 一起干活。" vars={{ br: <br /> }} />
          </p>
        ) : null}
        {groups.map((g) => (
          <div key={g.key} data-group={g.key}>
            <div
              className={joinClasses("ws-group-head", dropTarget === "g:" + g.key && "ws-drop-top")}
              data-drop={"g:" + g.key}
              title={g.dir}
              onPointerDown={press({ kind: "group", key: g.key })}
            >
              <GripVertical size={12} className="ws-grip" />
              <span className="ws-group-label">{g.key === "" ? t(g.label) : g.label}</span>
              <button
                type="button"
                className="ws-icon-btn"
                title={t("关闭整个项目下的会话（会先问你，不动磁盘文件夹）")}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => void closeProject(g.tasks.map((x) => x.id))}
              >
                <X size={12} />
              </button>
              <button
                type="button"
                className="ws-icon-btn"
                title={t("在此项目新开一个 AI 会话")}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => setMenuFor(menuFor === g.key ? null : g.key)}
              >
                <Plus size={12} />
              </button>
            </div>
            {menuFor === g.key ? (
              <div className="ws-menu" role="menu">
                {TOOLS.map((tool) => (
                  <button
                    key={tool.tool}
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenuFor(null);
                      wb.addSession(g.dir, tool.tool, tool.name, tool.cmd);
                    }}
                  >
                    {tool.name}
                  </button>
                ))}
              </div>
            ) : null}
            {g.tasks.map((task) => {
              const [dot, tip] =
                task.status === "running"
                  ? ["ws-dot-on", "在线 · 正在跑"]
                  : task.status === "error"
                    ? ["ws-dot-err", "上一轮出错"]
                    : withHistory.has(task.id)
                      ? ["ws-dot-standby", "Standby · 聊过，点进去接着聊"]
                      : ["ws-dot-off", "离线 · 还没开始"];
              const label = task.kind === "tool" ? task.name : task.name || folderName(task.dir);
              return (
                <div
                  key={task.id}
                  className={joinClasses(
                    "ws-row",
                    task.id === activeId && "ws-row-on",
                    dropTarget === "s:" + task.id && "ws-drop-top",
                  )}
                  data-drop={"s:" + task.id}
                  data-project={g.key}
                  data-session={task.id}
                  onPointerDown={press({ kind: "task", id: task.id, key: g.key })}
                  onClick={() => {
                    if (suppressClick.current) return;
                    go("chat");
                    wb.activate(task.id);
                  }}
                >
                  <span className={joinClasses("ws-dot", dot)} title={t(tip)} data-dot={dot} />
                  {editing?.id === task.id ? (
                    <input
                      className="ws-rename"
                      autoFocus
                      value={editing.text}
                      onChange={(e) => setEditing({ id: task.id, text: e.target.value })}
                      onClick={(e) => e.stopPropagation()}
                      onKeyDown={(e) => {
                        if (e.key === "Enter") {
                          wb.renameTask(task.id, editing.text);
                          setEditing(null);
                        } else if (e.key === "Escape") setEditing(null);
                      }}
                      onBlur={() => {
                        wb.renameTask(task.id, editing.text);
                        setEditing(null);
                      }}
                    />
                  ) : (
                    <span
                      className="ws-row-label"
                      title={t("双击可重命名")}
                      onDoubleClick={() => setEditing({ id: task.id, text: label })}
                    >
                      {label}
                    </span>
                  )}
                  <button
                    type="button"
                    className="ws-icon-btn ws-row-close"
                    title={t("关闭会话（聊过的会先问你，不会删除磁盘文件夹）")}
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      void closeTask(task);
                    }}
                  >
                    <X size={12} />
                  </button>
                </div>
              );
            })}
          </div>
        ))}
      </div>
      <div className="ws-side-foot">
        <span>Kavio-Workspace</span>
        <span className="ws-muted" title={t("Quillbench 版本")}>
          v{APP_VERSION}
        </span>
      </div>
      <div
        className="ws-resize"
        title={t("拖动调整会话栏宽度 · 双击收起")}
        onPointerDown={startResize}
        onDoubleClick={() => setFold(true)}
      />
    </div>
  );
}
