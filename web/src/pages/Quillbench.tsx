// The project workbench: one session per folder, with a right-hand panel of
// split terminals, the file panel or the in-app browser.
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { FolderOpen, Globe, PanelRightClose, Plus, SquareTerminal } from "lucide-react";
import { BrowserPanel } from "../browser/BrowserPanel";
import { dialogOpen } from "../bridge";
import type { ToastFn } from "../components/Outcome";
import { FilePanel } from "../files/FilePanel";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { ProviderSwitch } from "./ProviderSwitch";
import { PaneView } from "./workbench/PaneView";
import { addSession, addTask, layoutOf, pressRight, setChatRatio, type RightKind, type WbSession, type WbState } from "./workbench/sessions";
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

export default function Quillbench({ openedDir, homeDir, onToast, onGoManage }: QuillbenchProps) {
  const { t } = useI18n();
  const [state, setState] = useState<WbState>({ sessions: [], activeId: null, panels: {} });
  const handledDir = useRef<string | null>(null);
  const homeDone = useRef(false);

  useEffect(() => {
    if (openedDir && openedDir !== handledDir.current) {
      handledDir.current = openedDir;
      setState((s) => addTask(s, openedDir, true));
    }
  }, [openedDir]);
  useEffect(() => {
    if (homeDone.current || !homeDir) return;
    homeDone.current = true;
    setState((s) => (s.sessions.length === 0 ? addTask(s, homeDir, true) : s));
  }, [homeDir]);

  const newProject = async () => {
    const picked = await dialogOpen({ directory: true, multiple: false, title: t("选择项目文件夹") }).catch(() => null);
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (folder) setState((s) => addTask(s, folder, false));
  };

  return (
    <section data-page="workbench" className="wb">
      <aside className="wb-sidebar">
        <button type="button" className="btn btn-primary btn-sm" onClick={() => void newProject()}>
          <Plus size={14} /> {t("新建项目（选文件夹）")}
        </button>
        {state.sessions.map((s) => (
          <button key={s.id} type="button" className={joinClasses("wb-session", s.id === state.activeId && "active")} title={s.folder} onClick={() => setState((st) => ({ ...st, activeId: s.id }))}>
            {s.name}
          </button>
        ))}
      </aside>
      <div className="wb-main">
        {state.sessions.length === 0 ? (
          <div className="wb-empty">
            <h2>{t("新建一个项目，开始干活")}</h2>
            <p>{t("选一个文件夹作为项目，和 Claude / Codex 对话。需要时从对话顶部开终端、看文件、开浏览器。")}</p>
            <button type="button" className="btn btn-primary" onClick={() => void newProject()}>
              {t("新建项目（选文件夹）")}
            </button>
          </div>
        ) : (
          state.sessions.map((s) => (
            <SessionBody key={s.id} session={s} state={state} setState={setState} visible={s.id === state.activeId} onToast={onToast} onGoManage={onGoManage} />
          ))
        )}
      </div>
    </section>
  );
}

interface SessionBodyProps {
  session: WbSession;
  state: WbState;
  setState: (fn: (s: WbState) => WbState) => void;
  visible: boolean;
  onToast: ToastFn;
  onGoManage: () => void;
}

function SessionBody({ session, state, setState, visible, onToast, onGoManage }: SessionBodyProps) {
  const { t } = useI18n();
  const layout = layoutOf(state, session.id);
  const [models, setModels] = useState(false);
  const [terminalSeen, setTerminalSeen] = useState(false);
  const area = useRef<HTMLDivElement | null>(null);
  const showTerminal = layout.rightOpen && layout.rightKind === "terminal";
  useEffect(() => {
    if (showTerminal) setTerminalSeen(true);
  }, [showTerminal]);

  const drag = (e: PointerEvent<HTMLDivElement>) => {
    const el = area.current;
    if (!el) return;
    e.preventDefault();
    document.body.style.cursor = "col-resize";
    document.body.style.userSelect = "none";
    const move = (ev: globalThis.PointerEvent) => {
      const r = el.getBoundingClientRect();
      setState((s) => setChatRatio(s, session.id, (ev.clientX - r.left) / (r.width || 1)));
    };
    const up = () => {
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const kindLabel = KINDS.find((k) => k.kind === layout.rightKind)!.label;
  return (
    <div className="wb-session-body" data-session={session.id} style={visible ? undefined : { display: "none" }}>
      <header className="wb-header">
        <strong>{session.name}</strong>
        {session.tool ? <span className="text-xs">{session.tool}</span> : null}
        <span className="text-xs wb-folder" title={session.folder}>
          {session.folder}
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
            onClick={() => setState((s) => pressRight(s, session.id, kind))}
          >
            <Icon size={13} /> {t(label)}
          </button>
        ))}
      </header>
      <div ref={area} className="wb-content">
        <div className="wb-chat" style={{ flex: layout.rightOpen ? `${layout.rightRatio} 1 0` : "1 1 0" }}>
          <div className="wb-chat-empty text-sm">{t("在右侧打开终端，和 Claude / Codex 一起干活。")}</div>
        </div>
        {layout.rightOpen ? <div className="wb-divider-v" onPointerDown={drag} /> : null}
        <div className="wb-right" style={layout.rightOpen ? { flex: `${1 - layout.rightRatio} 1 0` } : { display: "none" }}>
          <div className="wb-right-head">
            <strong className="text-sm">{t(kindLabel)}</strong>
            <span style={{ flex: 1 }} />
            {layout.rightKind === "terminal" ? (
              <button
                type="button"
                className="btn btn-ghost btn-xs"
                title={t("在新终端打开 OpenClaw CLI")}
                onClick={() => setState((s) => addSession(s, { folder: session.folder, tool: "openclaw", name: "OpenClaw CLI", startCmd: "openclaw" }))}
              >
                OpenClaw CLI
              </button>
            ) : null}
            <button type="button" className="btn btn-ghost btn-xs" title={t("收起")} onClick={() => setState((s) => ({ ...s, panels: { ...s.panels, [session.id]: { ...layout, rightOpen: false } } }))}>
              <PanelRightClose size={13} />
            </button>
          </div>
          <div className="wb-right-body">
            {terminalSeen ? (
              <div style={{ height: "100%", display: showTerminal ? "block" : "none" }}>
                <PaneView folder={session.folder} tool={session.tool} startCmd={session.startCmd} active={showTerminal && visible} />
              </div>
            ) : null}
            {layout.rightOpen && layout.rightKind === "files" ? <FilePanel root={session.folder} active={visible} onToast={onToast} /> : null}
            {layout.rightOpen && layout.rightKind === "browser" ? <BrowserPanel panelKey={session.id} /> : null}
          </div>
        </div>
      </div>
    </div>
  );
}
