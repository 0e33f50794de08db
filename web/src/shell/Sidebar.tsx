// The navigation on the left: expanded with labels and groups, or collapsed
// to a strip of icons that leaves the room to the workspace.
import {
  ChevronDown,
  ChevronRight,
  Ellipsis,
  Languages,
  MessageCircleMore,
  Moon,
  PanelLeftClose,
  Sun,
} from "lucide-react";
import { useState, type ReactNode } from "react";
import { AppMark } from "../components/AppMark";
import { StatusBadge } from "../components/StatusBadge";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { groupOfView, navItemsFor, type NavGroup, type NavItem } from "./views";
import type { AppEnv, Theme } from "./types";

export interface SidebarProps {
  /** The view shown in the main area. */
  view: string;
  env: AppEnv | null;
  collapsed: boolean;
  onCollapsedChange: (collapsed: boolean) => void;
  onGoto: (view: string) => void;
  theme: Theme;
  onToggleTheme: () => void;
  /** The running version, shown as "v…" in the footer. */
  version: string;
  onOpenChangelog: () => void;
  onOpenSite: () => void;
  /** The update offer, present only while an update exists. */
  updateBlock?: ReactNode;
  updateIcon?: ReactNode;
}

export function Sidebar(props: SidebarProps) {
  // The user's own opening of a group lasts for the page life only.
  const [userOpen, setUserOpen] = useState<Record<Exclude<NavGroup, "top">, boolean>>({ more: false, lab: false });
  const items = navItemsFor(props.env);
  if (props.collapsed) return <CollapsedSidebar {...props} items={items} />;

  const activeGroup = groupOfView(props.view);
  const isOpen = (group: "more" | "lab") => userOpen[group] || activeGroup === group;
  const toggle = (group: "more" | "lab") => setUserOpen((open) => ({ ...open, [group]: !open[group] }));
  return (
    <ExpandedSidebar
      {...props}
      items={items}
      moreOpen={isOpen("more")}
      labOpen={isOpen("lab")}
      onToggleMore={() => toggle("more")}
      onToggleLab={() => toggle("lab")}
    />
  );
}

interface ExpandedProps extends SidebarProps {
  items: NavItem[];
  moreOpen: boolean;
  labOpen: boolean;
  onToggleMore: () => void;
  onToggleLab: () => void;
}

function ExpandedSidebar(props: ExpandedProps) {
  const { t, lang, setLang } = useI18n();
  const inGroup = (group: NavGroup) => props.items.filter((item) => item.group === group);
  const navButton = (item: NavItem, compact: boolean) => {
    const Icon = item.icon;
    const active = props.view === item.view;
    return (
      <button
        key={item.view}
        type="button"
        data-view={item.view}
        aria-current={active ? "page" : undefined}
        className={joinClasses("shell-nav-item", compact && "shell-nav-compact", active && "shell-nav-active")}
        onClick={() => props.onGoto(item.view)}
      >
        <Icon size={compact ? 14 : 16} />
        <span className="grow">
          <span className="shell-nav-label" style={{ display: "block" }}>{t(item.label)}</span>
          {compact ? null : <span className="shell-nav-line" style={{ display: "block" }}>{t(item.line)}</span>}
        </span>
      </button>
    );
  };

  return (
    <aside className="shell-sidebar shell-sidebar-expanded" data-sidebar="expanded">
      <div className="shell-brand">
        <AppMark size={28} />
        <div className="grow shell-brand-text">
          <div className="shell-brand-name">Kavio</div>
          <div className="text-xs text-ink-3">{t("一键装好你的全部 AI")}</div>
        </div>
        <button
          type="button"
          className="shell-icon-btn"
          title={t("收起侧栏（腾出空间给右侧终端/工作区）")}
          onClick={() => props.onCollapsedChange(true)}
        >
          <PanelLeftClose size={16} />
        </button>
      </div>

      <nav className="shell-nav-scroll">
        {inGroup("top").map((item) => navButton(item, false))}
        <hr className="divider" />
        <button type="button" className="shell-group-header" aria-expanded={props.moreOpen} onClick={props.onToggleMore}>
          <span className="grow" style={{ textAlign: "left" }}>{t("更多")}</span>
          <Chevron open={props.moreOpen} />
        </button>
        {props.moreOpen ? inGroup("more").map((item) => navButton(item, true)) : null}
        <hr className="divider" />
        <button type="button" className="shell-group-header" aria-expanded={props.labOpen} onClick={props.onToggleLab}>
          <span style={{ textAlign: "left" }}>{t("实验室")}</span>
          <StatusBadge tone="warning" label="测试中" />
          <span className="grow" />
          <Chevron open={props.labOpen} />
        </button>
        {props.labOpen ? (
          <>
            <p className="shell-lab-note">{t("这些还没做完，可能不稳定、可能随时改。能用，但别当主力。")}</p>
            {inGroup("lab").map((item) => navButton(item, true))}
          </>
        ) : null}
      </nav>

      <div className="shell-sidebar-bottom">
        {props.updateBlock}
        <button
          type="button"
          data-view="feedback"
          className={joinClasses("shell-nav-item shell-nav-compact", props.view === "feedback" && "shell-nav-active")}
          title={t("意见反馈 · 报告问题 · 联系作者")}
          onClick={() => props.onGoto("feedback")}
        >
          <MessageCircleMore size={14} />
          <span className="shell-nav-label grow">{t("意见反馈")}</span>
        </button>
        <div className="row" style={{ padding: "2px 8px", gap: 6 }} title={t("语言")}>
          <Languages size={14} className="text-ink-3" />
          {(["zh", "en"] as const).map((code) => (
            <button
              key={code}
              type="button"
              title={t("语言")}
              aria-pressed={lang === code}
              className={joinClasses("shell-lang-btn", lang === code && "shell-lang-btn-active")}
              onClick={() => setLang(code)}
            >
              {code === "zh" ? "中" : "EN"}
            </button>
          ))}
        </div>
        <button
          type="button"
          className="shell-nav-item shell-nav-compact"
          title={props.theme === "dark" ? t("浅色模式") : t("深色模式")}
          onClick={props.onToggleTheme}
        >
          {props.theme === "dark" ? <Moon size={14} /> : <Sun size={14} />}
          <span className="shell-nav-label grow">{props.theme === "dark" ? t("夜间开") : t("白天")}</span>
        </button>
        <div className="shell-footer">
          <button type="button" className="shell-link font-mono" title={t("查看更新日志")} onClick={props.onOpenChangelog}>
            v{props.version}
          </button>
          <button type="button" className="shell-link" title={t("打开官网")} onClick={props.onOpenSite}>
            {t("官网")}
          </button>
        </div>
      </div>
    </aside>
  );
}

function Chevron({ open }: { open: boolean }) {
  return open ? <ChevronDown size={12} /> : <ChevronRight size={12} />;
}

function CollapsedSidebar(props: SidebarProps & { items: NavItem[] }) {
  const { t, lang, setLang } = useI18n();
  const expand = () => props.onCollapsedChange(false);
  return (
    <aside className="shell-sidebar shell-sidebar-collapsed" data-sidebar="collapsed">
      <button type="button" className="shell-icon-btn shell-icon-btn-lg" title={t("展开侧栏")} onClick={expand}>
        <AppMark size={28} />
      </button>
      {props.items
        .filter((item) => item.group === "top")
        .map((item) => {
          const Icon = item.icon;
          const active = props.view === item.view;
          return (
            <button
              key={item.view}
              type="button"
              data-view={item.view}
              aria-current={active ? "page" : undefined}
              className={joinClasses("shell-icon-btn shell-icon-btn-lg", active && "shell-icon-btn-active")}
              title={t("{label} · {line}", { label: t(item.label), line: t(item.line) })}
              onClick={() => props.onGoto(item.view)}
            >
              <Icon size={18} />
            </button>
          );
        })}
      <button type="button" className="shell-icon-btn shell-icon-btn-lg" title={t("展开侧栏，查看「更多」")} onClick={expand}>
        <Ellipsis size={18} />
      </button>

      <div className="shell-sidebar-bottom">
        {props.updateIcon}
        <button
          type="button"
          data-view="feedback"
          className={joinClasses("shell-icon-btn shell-icon-btn-lg", props.view === "feedback" && "shell-icon-btn-active")}
          title={t("意见反馈 · 报告问题 · 联系作者")}
          onClick={() => props.onGoto("feedback")}
        >
          <MessageCircleMore size={18} />
        </button>
        <button
          type="button"
          className="shell-icon-btn shell-icon-btn-lg text-xs font-bold"
          title={t("语言: {name}", { name: lang === "en" ? "English" : "中文" })}
          onClick={() => setLang(lang === "en" ? "zh" : "en")}
        >
          {lang === "en" ? "EN" : "中"}
        </button>
        <button
          type="button"
          className="shell-icon-btn shell-icon-btn-lg"
          title={props.theme === "dark" ? t("浅色模式") : t("深色模式")}
          onClick={props.onToggleTheme}
        >
          {props.theme === "dark" ? <Sun size={18} /> : <Moon size={18} />}
        </button>
      </div>
    </aside>
  );
}
