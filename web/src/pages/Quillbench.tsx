// The project workbench: the session sidebar, and for each session the agent
// chat on the left with, on demand, split terminals, the file panel or the
// in-app browser on the right. Its sessions are the workspace's task records;
// its active session and panel layout are its own.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { FolderOpen, Globe, PanelRightClose, SquareTerminal } from "lucide-react";
import { BrowserPanel } from "../browser/BrowserPanel";
import { dialogOpen } from "../bridge";
import { AgentChatPanel } from "../chat/AgentChatPanel";
import { chatShareStyle, dragChatShare } from "../chat/chatSplit";
import type { ToastFn } from "../components/Outcome";
import { FilePanel } from "../files/FilePanel";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { WorkbenchProvider, useWorkbench } from "../workspace/WorkbenchProvider";
import { WorkspaceSidebar } from "../workspace/WorkspaceSidebar";
import type { RightKind, Task } from "../workspace/model";
import "../workspace/workspace.css";
import { ProviderSwitch } from "./ProviderSwitch";
import { PaneView } from "./workbench/PaneView";
import "./workbench/workbench.css";

export interface QuillbenchProps {
  openedDir: string | null;
  homeDir: string | null;
  onToast: ToastFn;
  onGoManage: () => void;
}

const KINDS: Array<{ kind: RightKind; label: string; icon: typeof SquareTerminal }> = [
  { kind: "terminal", label: "终端", icon: SquareTerminal },
  { kind: "files", label: "文件", icon: FolderOpen },
  { kind: "browser", label: "浏览器", icon: Globe },
];

// A session without a layout of its own.
const NO_LAYOUT = { rightKind: "terminal" as RightKind, rightOpen: false, rightRatio: 0.5 };

export default function Quillbench(props: QuillbenchProps) {
  return (
    <WorkbenchProvider>
      <Bench {...props} />
    </WorkbenchProvider>
  );
}

function Bench({ openedDir, homeDir, onToast, onGoManage }: QuillbenchProps) {
  const { t } = useI18n();
  const wb = useWorkbench();
  const { tasks, activeId, loaded } = wb.state;
  const handledDir = useRef<string | null>(null);
  const homeDone = useRef(false);

  // The folder the program was asked to open gets (or re-activates) its session once.
  useEffect(() => {
    if (!loaded || !openedDir || openedDir === handledDir.current) return;
    handledDir.current = openedDir;
    void wb.addTask(openedDir, "context_menu", true);
  }, [loaded, openedDir, wb]);

  // An empty list starts with the home folder, once; a folder to open is enough.
  useEffect(() => {
    if (!loaded || homeDone.current || tasks.length > 0 || !homeDir || openedDir) return;
    homeDone.current = true;
    void wb.addTask(homeDir, "manual", true);
  }, [loaded, tasks.length, homeDir, openedDir, wb]);

  const newProject = async () => {
    const picked = await dialogOpen({ directory: true, multiple: false, title: t("选择项目文件夹") }).catch(() => null);
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (folder) await wb.addTask(folder, "manual", false);
  };

  return (
    <section data-page="workbench" className="wb">
      <WorkspaceSidebar view="chat" />
      <div className="wb-main">
        {tasks.length === 0 ? (
          <div className="wb-empty">
            <h2>{t("新建一个项目，开始干活")}</h2>
            <p>{t("选一个文件夹作为项目，和 Claude / Codex 对话。需要时从对话顶部开终端、看文件、开浏览器。")}</p>
            <button type="button" className="btn btn-primary" onClick={() => void newProject()}>
              {t("新建项目（选文件夹）")}
            </button>
          </div>
        ) : (
          tasks.map((task) => (
            <SessionBody key={task.id} task={task} visible={task.id === activeId} onToast={onToast} onGoManage={onGoManage} />
          ))
        )}
      </div>
    </section>
  );
}

interface SessionBodyProps {
  task: Task;
  visible: boolean;
  onToast: ToastFn;
  onGoManage: () => void;
}

function SessionBody({ task, visible, onToast, onGoManage }: SessionBodyProps) {
  const { t } = useI18n();
  const wb = useWorkbench();
  const layout = wb.state.panels[task.id] ?? NO_LAYOUT;
  const [models, setModels] = useState(false);
  const [terminalSeen, setTerminalSeen] = useState(false);
  const area = useRef<HTMLDivElement | null>(null);
  const showTerminal = layout.rightOpen && layout.rightKind === "terminal";
  useEffect(() => {
    if (showTerminal) setTerminalSeen(true);
  }, [showTerminal]);

  const drag = (e: PointerEvent<HTMLDivElement>) => dragChatShare(e, area.current, (share) => wb.setRatio(task.id, share));

  const press = (kind: RightKind) => {
    if (layout.rightOpen && layout.rightKind === kind) wb.toggleRight(task.id, false);
    else wb.setRight(task.id, kind);
  };

  const kindLabel = KINDS.find((k) => k.kind === layout.rightKind)!.label;
  return (
    <div className="wb-session-body chat-split-host" data-session={task.id} style={visible ? undefined : { display: "none" }}>
      <header className="wb-header">
        <strong className="wb-name">{task.name}</strong>
        {task.tool ? <span className="text-xs">{task.tool}</span> : null}
        <span className="text-xs wb-folder" title={task.dir}>
          {task.dir}
        </span>
        <span style={{ flex: 1 }} />
        <span style={{ position: "relative" }}>
          <button type="button" className="btn btn-ghost btn-xs" title={t("切换模型")} onClick={() => setModels((v) => !v)}>
            {t("模型")}
          </button>
          {models ? (
            <div className="wb-popover card">
              <ProviderSwitch
                targets={["claude", "codex"]}
                compact
                onToast={onToast}
                onGoManage={() => {
                  setModels(false);
                  onGoManage();
                }}
                onSwitched={() => setModels(false)}
              />
            </div>
          ) : null}
        </span>
        {KINDS.map(({ kind, label, icon: Icon }) => (
          <button
            key={kind}
            type="button"
            data-right-kind={kind}
            className={joinClasses("btn btn-xs", layout.rightOpen && layout.rightKind === kind ? "btn-primary" : "btn-ghost")}
            onClick={() => press(kind)}
          >
            <Icon size={13} /> {t(label)}
          </button>
        ))}
      </header>
      <div ref={area} className="wb-content chat-split">
        <div className={joinClasses("wb-chat", layout.rightOpen && "chat-split-main")} data-chat-column="" style={layout.rightOpen ? chatShareStyle(layout.rightRatio) : undefined}>
          <AgentChatPanel
            taskId={task.id}
            cwd={task.dir}
            active={visible}
            onGoManage={onGoManage}
            onStatus={(s) => wb.setTaskStatus(task.id, s)}
          />
        </div>
        {layout.rightOpen ? <div className="wb-divider-v chat-split-bar" onPointerDown={drag} /> : null}
        <div className="wb-right chat-split-side" data-right-panel={layout.rightOpen ? layout.rightKind : undefined} style={layout.rightOpen ? undefined : { display: "none" }}>
          <div className="wb-right-head">
            <strong className="text-sm">{t(kindLabel)}</strong>
            <span style={{ flex: 1 }} />
            {layout.rightKind === "terminal" ? (
              <button
                type="button"
                className="btn btn-ghost btn-xs"
                title={t("在新终端打开 OpenClaw CLI")}
                onClick={() => wb.addSession(task.dir, "openclaw", "OpenClaw CLI", "openclaw")}
              >
                OpenClaw CLI
              </button>
            ) : null}
            <button type="button" className="btn btn-ghost btn-xs" title={t("收起")} aria-label={t("收起")} onClick={() => wb.toggleRight(task.id, false)}>
              <PanelRightClose size={13} />
            </button>
          </div>
          <div className="wb-right-body">
            {terminalSeen ? (
              <div style={{ height: "100%", display: showTerminal ? "block" : "none" }}>
                <PaneView folder={task.dir} tool={task.tool ?? null} startCmd={task.startup_cmd ?? null} active={showTerminal && visible} />
              </div>
            ) : null}
            {layout.rightOpen && layout.rightKind === "files" ? <FilePanel root={task.dir} active={visible} onToast={onToast} /> : null}
            {layout.rightOpen && layout.rightKind === "browser" ? <BrowserPanel panelKey={task.id} /> : null}
          </div>
        </div>
      </div>
    </div>
  );
}
