// The row of terminal tabs: a status dot, the title, restart for an ended tab,
// close, and "+" for a new one.
import type { ReactNode } from "react";
import { Plus, RotateCcw, X } from "lucide-react";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import type { TerminalTabsApi } from "./TerminalTabs";

/** A button inside a tab: pressing it does not also select the tab. */
function TabButton({ title, onPress, children }: { title: string; onPress: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="term-tab-btn"
      title={title}
      onClick={(e) => {
        e.stopPropagation();
        onPress();
      }}
    >
      {children}
    </button>
  );
}

export function TabStrip({ host, trailing }: { host: TerminalTabsApi; trailing?: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="term-tabs" role="tablist">
      {host.tabs.map((tab) => (
        <div
          key={tab.key}
          role="tab"
          aria-selected={tab.key === host.activeKey}
          className={joinClasses("term-tab", tab.key === host.activeKey && "active", tab.dead && "dead")}
          onClick={() => host.setActiveKey(tab.key)}
        >
          <span className={joinClasses("term-dot", !tab.dead && "alive")} />
          <span className="term-title">{t("终端 {n}", { n: tab.key })}</span>
          {tab.dead ? (
            <TabButton title={t("进程已退出，点这里重开")} onPress={() => host.restartTerm(tab.key)}>
              <RotateCcw size={11} />
            </TabButton>
          ) : null}
          <TabButton title={t("关闭此终端")} onPress={() => host.closeTerm(tab.key)}>
            <X size={11} />
          </TabButton>
        </div>
      ))}
      <button type="button" className="term-tab-btn" title={t("新建终端")} onClick={() => void host.newTerm()}>
        <Plus size={13} />
      </button>
      {trailing ? <span className="term-tabs-hint">{trailing}</span> : null}
    </div>
  );
}
