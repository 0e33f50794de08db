// The full-page terminal view: login shells in tabs, kept mounted while other
// views are shown so their sessions survive.
import { useI18n } from "../i18n";
import { TabStrip } from "../terminal/TabStrip";
import { useTerminalTabs } from "../terminal/TerminalTabs";
import "../terminal/terminal.css";

export interface TerminalPageProps {
  /** Whether the view is shown (the page stays mounted while hidden). */
  active: boolean;
  /** A command line to run once, or null. */
  pendingCmd: string | null;
  /** Called once the page has taken the pending command. */
  onConsumedCmd: () => void;
}

export default function TerminalPage({ active, pendingCmd, onConsumedCmd }: TerminalPageProps) {
  const { t } = useI18n();
  const host = useTerminalTabs({ open: active, pendingCmd, onConsumedCmd });
  return (
    <section data-page="terminal" className="term-panel" style={{ height: "100%" }}>
      <TabStrip host={host} trailing={t("已注入工具路径，openclaw / hermes / claude / codex 可直接运行")} />
      <div className="term-host" ref={host.hostRef} data-terminal-host="" />
      {host.dragOver ? <div className="term-drop">{t("松手把文件路径贴进终端")}</div> : null}
    </section>
  );
}
