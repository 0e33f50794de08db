// A terminal host with its tab strip and a bar of quick commands; used by the
// workbench panes and the tool views.
import { useEffect, useState, type KeyboardEvent } from "react";
import { Plus, X } from "lucide-react";
import { useI18n } from "../i18n";
import { addQuick, loadQuick, MAX_CMD, MAX_LABEL, QUICK_CHANGED_EVENT, saveQuick, type QuickCommand } from "./quickCommands";
import { TabStrip } from "./TabStrip";
import { useTerminalTabs } from "./TerminalTabs";
import "./terminal.css";

export interface TerminalPanelHandle {
  runCmd: (command: string) => void;
  paste: (text: string) => void;
}

export interface TerminalPanelProps {
  folder?: string | null;
  active: boolean;
  tool?: string | null;
  initialCmd?: string | null;
  extraPrompts?: QuickCommand[];
  onReady?: (handle: TerminalPanelHandle) => void;
}

/** The shared quick-command list, reloaded whenever any panel changes it. */
export function useQuickCommands(): [QuickCommand[], (list: QuickCommand[]) => void] {
  const [list, setList] = useState<QuickCommand[]>(() => loadQuick());
  useEffect(() => {
    const reload = () => setList(loadQuick());
    window.addEventListener(QUICK_CHANGED_EVENT, reload);
    return () => window.removeEventListener(QUICK_CHANGED_EVENT, reload);
  }, []);
  return [list, saveQuick];
}

export function TerminalPanel(props: TerminalPanelProps) {
  const { t } = useI18n();
  const host = useTerminalTabs({ open: props.active, folder: props.folder, tool: props.tool, initialCmd: props.initialCmd });
  const [quick, store] = useQuickCommands();
  const [adding, setAdding] = useState(false);
  const [label, setLabel] = useState("");
  const [command, setCommand] = useState("");
  const { onReady } = props;
  const { runInActive, writeToActive } = host;

  useEffect(() => {
    onReady?.({ runCmd: runInActive, paste: writeToActive });
  }, [onReady, runInActive, writeToActive]);

  const add = () => {
    if (!label.trim()) return;
    store(addQuick(quick, label, command));
    setAdding(false);
    setLabel("");
    setCommand("");
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") add();
  };

  return (
    <div className="term-panel">
      <TabStrip host={host} />
      <div className="term-quick">
        {[...(props.extraPrompts ?? []), ...quick].map((q, i) => {
          const own = i >= (props.extraPrompts?.length ?? 0);
          return (
            <span key={`${i}-${q.label}`} className="term-quick-item">
              <button type="button" className="btn btn-ghost btn-xs" title={t("在终端运行：{cmd}", { cmd: q.cmd })} onClick={() => runInActive(q.cmd)}>
                {q.label}
              </button>
              {own ? (
                <button
                  type="button"
                  className="term-quick-del"
                  title={t("删除此快捷词")}
                  aria-label={t("删除此快捷词")}
                  onClick={() => store(quick.filter((x) => x !== q))}
                >
                  <X size={10} />
                </button>
              ) : null}
            </span>
          );
        })}
        <button type="button" className="btn btn-ghost btn-xs" title={t("添加自定义快捷词")} onClick={() => setAdding((v) => !v)}>
          <Plus size={12} /> {t("自定义")}
        </button>
      </div>
      {adding ? (
        <div className="term-quick-form">
          <div className="text-xs">{t("添加快捷词（点按钮即发进终端执行）")}</div>
          <input className="input" maxLength={MAX_LABEL} placeholder={t("按钮文字（如 /model）")} value={label} onChange={(e) => setLabel(e.target.value)} onKeyDown={onKey} />
          <input className="input" maxLength={MAX_CMD} placeholder={t("发送的命令（留空=同按钮文字）")} value={command} onChange={(e) => setCommand(e.target.value)} onKeyDown={onKey} />
          <button type="button" className="btn btn-primary btn-xs" disabled={!label.trim()} onClick={add}>
            {t("添加")}
          </button>
          <button type="button" className="btn btn-ghost btn-xs" onClick={() => setAdding(false)}>
            {t("取消")}
          </button>
        </div>
      ) : null}
      <div className="term-host" ref={host.hostRef} data-terminal-host="" />
      {host.dragOver ? <div className="term-drop">{t("松手把文件路径贴进终端")}</div> : null}
    </div>
  );
}

