// The application root: the window's layout, the active view, the data many
// pages share, the events the back end broadcasts to the whole application,
// the single toast and the status banner.
import { Minimize2 } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { cmd, invoke, listen, openUrl } from "./bridge";
import { SITE_URL } from "./config";
import { installDropRouting } from "./dropZones";
import { installCutTextTitles } from "./lib/cutText";
import { useI18n } from "./i18n";
import {
  AUTOMATION_DONE_EVENT,
  INSTALL_PROGRESS_EVENT,
  TRAY_ACTION_EVENT,
  TRAY_DRIVER_RESULT_EVENT,
  UNINSTALL_PROGRESS_EVENT,
  automationToast,
  errorText,
  payloadText,
} from "./shell/events";
import { UpdateBlock, UpdateIcon } from "./shell/dialogs/UpdateOffer";
import { FlowDialogs, ProgressOverlay } from "./shell/FlowDialogs";
import { useCloudFlows } from "./shell/flows/useCloudFlows";
import { useToolFlows } from "./shell/flows/useToolFlows";
import { useUpdateFlow } from "./shell/flows/useUpdateFlow";
import { MainArea } from "./shell/MainArea";
import { Sidebar } from "./shell/Sidebar";
import { StatusBanner } from "./shell/StatusBanner";
import { loadDeviceKey, loadSetupState, startUpdateCheck } from "./shell/startupFlows";
import {
  AIGC_NUDGE_DONE_KEY,
  SEEN_GUIDE_KEY,
  SIDEBAR_COLLAPSED_KEY,
  THEME_KEY,
  readTheme,
} from "./shell/settings";
import { readFlag, writeFlag, writeText } from "./storage";
import { NoticeBand, NoticeBandContext, TOAST_MS, Toast, useToast } from "./shell/Toast";
import { staysUntilClosed, type ToastFn } from "./components/Outcome";
import { StoreNotices } from "./shell/StoreNotices";
import { createAppFacts } from "./shell/appFacts";
import type { AppEnv, DriverStatus, ExpertRecord, SetupRun, Theme, ToolRecord } from "./shell/types";
import { useStore } from "./store";
import { APP_VERSION } from "./shell/version";
import { isToolView, resolveView } from "./shell/views";
import "./shell/shell.css";

/** Whether a visible tool can be started right away (the start view depends on it). */
function isLaunchable(tool: ToolRecord): boolean {
  return tool.installed && Boolean(tool.launch_cmd || tool.launch_app) && tool.id !== "omnidesk";
}

export default function App() {
  const { t } = useI18n();

  const [facts] = useState(createAppFacts);
  const { setDeviceKey, setSetupState, setUpdateInfo } = facts;
  const { env, tools, openclawInstalled, driver, deviceKey, setupState, updateInfo } = useStore(facts.store);
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [view, setView] = useState("setup");
  const [setupRun, setSetupRun] = useState<SetupRun | null>(null);
  const [pendingExpert, setPendingExpert] = useState<ExpertRecord | null>(null);
  const [visitedToolViews, setVisitedToolViews] = useState<ReadonlySet<string>>(() => new Set());
  const [terminalMounted, setTerminalMounted] = useState(false);
  const [pendingTerminalCommand, setPendingTerminalCommand] = useState<string | null>(null);
  const { toast, show: showToast, close: closeToast } = useToast();
  const [progressText, setProgressText] = useState<string | null>(null);
  const [noticeBand, setNoticeBand] = useState<HTMLDivElement | null>(null);
  const [providerEditor, setProviderEditor] = useState<{ editId: string | null } | null>(null);
  // Counts the edits made in the provider editor, so that provider panels read their list again.
  const [providersRevision, setProvidersRevision] = useState(0);
  const [driverDialogOpen, setDriverDialogOpen] = useState(false);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [clawxBannerDismissed, setClawxBannerDismissed] = useState(false);
  const [aigcNudgeDone, setAigcNudgeDone] = useState(() => readFlag(AIGC_NUDGE_DONE_KEY));
  const [collapsed, setCollapsed] = useState(() => readFlag(SIDEBAR_COLLAPSED_KEY));

  const onToast: ToastFn = useCallback(
    (text, tone) => showToast(text, staysUntilClosed(tone) ? undefined : TOAST_MS, tone),
    [showToast],
  );
  // Set once a start view is chosen, by the first tool list or by the user:
  // a list that arrives after the user has gone somewhere never moves them.
  const startViewChosen = useRef(false);
  const goto = useCallback((next: string) => {
    startViewChosen.current = true;
    setView(next);
  }, []);

  // ---------------------------------------------------------------- tools

  const refreshTools = useCallback(async (): Promise<ToolRecord[]> => {
    const [nextEnv, list, nextDriver] = await Promise.all([
      cmd.get_env<AppEnv>().catch(() => null),
      cmd.list_tools<ToolRecord[]>().catch(() => []),
      cmd.get_driver_status<DriverStatus>().catch(() => null),
    ]);
    const all = Array.isArray(list) ? list : [];
    const visible = all.filter((tool) => !tool.hidden);
    facts.store.set({
      env: nextEnv ?? null,
      openclawInstalled: all.some((tool) => tool.id === "openclaw" && tool.installed),
      tools: visible,
      driver: nextDriver ?? null,
    });

    if (!startViewChosen.current) {
      startViewChosen.current = true;
      // A program started for a folder opens it in the workbench; the guide
      // waits for a start without one.
      if (nextEnv?.opened_dir) {
        setView("workbench");
      } else if (!readFlag(SEEN_GUIDE_KEY)) {
        writeFlag(SEEN_GUIDE_KEY, true);
        setView("myai");
      } else {
        setView(visible.some(isLaunchable) ? "myai" : "setup");
      }
    }
    return all;
  }, [facts]);

  // ---------------------------------------------------------------- flows

  const setupRunCount = useRef(0);
  const startSetup = useCallback((preselect: string | null) => {
    setupRunCount.current += 1;
    setSetupRun({ runId: setupRunCount.current, preselect });
    startViewChosen.current = true;
    setView("setup");
    loadDeviceKey(setDeviceKey);
    loadSetupState(setSetupState);
  }, [setDeviceKey, setSetupState]);

  const cloud = useCloudFlows({ deviceKey, driver, setDeviceKey, setSetupState, onToast, onRefreshTools: refreshTools });
  const cloudRecharge = cloud.recharge;
  const recharge = useCallback(() => cloudRecharge(null), [cloudRecharge]);
  const toolFlows = useToolFlows({
    tools,
    refreshTools,
    goto,
    startSetup,
    onToast,
    setProgressText,
    setPendingTerminalCommand,
    showClawxBanner: () => setClawxBannerDismissed(false),
  });
  const openChangelog = useCallback(() => setChangelogOpen(true), []);
  const update = useUpdateFlow({ env, updateInfo, setUpdateInfo, onToast, openChangelog });
  const updateOffer = updateInfo?.has_update
    ? {
        info: updateInfo,
        updating: update.updating,
        percent: update.percent,
        onUpgrade: update.upgrade,
        onReinstall: update.reinstall,
        onOpenChangelog: openChangelog,
      }
    : null;

  // The provider editor, at a provider when one is named, else at its list.
  const manageProviders = useCallback((providerId?: string) => {
    setProviderEditor({ editId: typeof providerId === "string" && providerId !== "" ? providerId : null });
  }, []);
  const providersEdited = useCallback(() => {
    setProvidersRevision((n) => n + 1);
    return refreshTools();
  }, [refreshTools]);

  const pickExpert = useCallback((expert: ExpertRecord) => {
    if (expert.route === "draw" || expert.route === "video") {
      setView(expert.route);
      return;
    }
    setPendingExpert(expert);
    setView("chat");
  }, []);

  const localInstallRunning = useRef(false);
  const installLocal = useCallback(async () => {
    if (localInstallRunning.current) return;
    localInstallRunning.current = true;
    try {
      const result = await cmd.install_local<{ was_update?: boolean } | null>();
      onToast(result?.was_update ? t("已更新到本地最新版") : t("安装完成！桌面已生成快捷方式"));
      void refreshTools();
    } catch (e) {
      onToast(t("安装失败：{err}", { err: errorText(e) }));
    } finally {
      localInstallRunning.current = false;
    }
  }, [onToast, refreshTools, t]);

  // ---------------------------------------------------------------- events

  // The subscriptions live for the page life; they reach the current handlers through this ref.
  const handlers = useRef({
    trayAction: (_payload: unknown) => {},
    textToast: (_payload: unknown) => {},
    automationDone: (_payload: unknown) => {},
  });
  useLayoutEffect(() => {
    handlers.current = {
      trayAction: (payload) => {
        if (payload === "install") void installLocal();
        else if (payload === "manage") goto("manage");
        else if (payload === "about") showToast(t("Kavio · AI 管家 · v{v}", { v: APP_VERSION }));
      },
      textToast: (payload) => {
        const text = payloadText(payload);
        if (text) showToast(text);
      },
      automationDone: (payload) => {
        const { text, ms } = automationToast(payload, t);
        showToast(text, ms);
      },
    };
  });

  useEffect(() => {
    installDropRouting();
    void refreshTools();
    const subscriptions = [
      listen(TRAY_ACTION_EVENT, (e) => handlers.current.trayAction(e.payload)),
      listen(TRAY_DRIVER_RESULT_EVENT, (e) => handlers.current.textToast(e.payload)),
      listen(AUTOMATION_DONE_EVENT, (e) => handlers.current.automationDone(e.payload)),
      // The install flows read their command's own result; the progress lines are not shown here.
      listen(INSTALL_PROGRESS_EVENT, () => {}),
      listen(UNINSTALL_PROGRESS_EVENT, (e) => handlers.current.textToast(e.payload)),
    ].map((subscription) => subscription.catch(() => () => {}));
    const stopUpdateCheck = startUpdateCheck(setUpdateInfo);
    loadDeviceKey(setDeviceKey);
    loadSetupState(setSetupState);
    return () => {
      stopUpdateCheck();
      for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten());
    };
  }, [refreshTools, setDeviceKey, setSetupState, setUpdateInfo]);

  // A text cut to its box is told whole on hover (lib/cutText).
  useEffect(() => installCutTextTitles(), []);

  // ---------------------------------------------------------------- view and theme

  useEffect(() => {
    if (view === "terminal") setTerminalMounted(true);
    if (isToolView(view)) setVisitedToolViews((seen) => (seen.has(view) ? seen : new Set(seen).add(view)));
  }, [view]);

  useEffect(() => {
    document.documentElement.classList.toggle("dark", theme === "dark");
    writeText(THEME_KEY, theme);
  }, [theme]);

  const changeCollapsed = useCallback((next: boolean) => {
    setCollapsed(next);
    writeFlag(SIDEBAR_COLLAPSED_KEY, next);
  }, []);

  // Taken or dismissed, the nudge is not shown again.
  const closeNudge = () => {
    writeFlag(AIGC_NUDGE_DONE_KEY, true);
    setAigcNudgeDone(true);
  };

  const dragWindow = (e: MouseEvent<HTMLElement>) => {
    // Only the bare header moves the window; its button keeps its click.
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    void invoke("plugin:window|start_dragging").catch(() => {});
  };

  const shownView = resolveView(view);

  return (
    <div className="shell-root">
      <header className="shell-header" data-drag-region onMouseDown={dragWindow}>
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          title={t("隐藏到右下角托盘")}
          onClick={() => void cmd.hide_to_tray().catch(() => {})}
        >
          <Minimize2 size={12} />
          {t("缩到托盘")}
        </button>
      </header>
      <div className="shell-body">
        <Sidebar
          view={shownView}
          env={env}
          collapsed={collapsed}
          onCollapsedChange={changeCollapsed}
          onGoto={goto}
          theme={theme}
          onToggleTheme={() => setTheme((now) => (now === "dark" ? "light" : "dark"))}
          version={APP_VERSION}
          onOpenChangelog={() => setChangelogOpen(true)}
          onOpenSite={() => void openUrl(SITE_URL).catch(() => {})}
          updateBlock={updateOffer ? <UpdateBlock {...updateOffer} /> : null}
          updateIcon={updateOffer ? <UpdateIcon {...updateOffer} /> : null}
        />
        <div className="shell-work">
        <NoticeBandContext.Provider value={noticeBand}>
        <MainArea
          view={view}
          env={env}
          tools={tools}
          openclawInstalled={openclawInstalled}
          driver={driver}
          deviceKey={deviceKey}
          setupState={setupState}
          setupRun={setupRun}
          pendingExpert={pendingExpert}
          terminalMounted={terminalMounted}
          visitedToolViews={visitedToolViews}
          pendingTerminalCommand={pendingTerminalCommand}
          banner={
            <StatusBanner
              view={shownView}
              setupState={setupState}
              driver={driver}
              env={env}
              clawxBannerDismissed={clawxBannerDismissed}
              aigcNudgeDone={aigcNudgeDone}
              onStartSetup={() => startSetup(null)}
              onGoto={goto}
              onRecharge={recharge}
              onConnectClawx={() => {
                setClawxBannerDismissed(true);
                setDriverDialogOpen(true);
              }}
              onDismissClawx={() => setClawxBannerDismissed(true)}
              onTakeNudge={() => {
                closeNudge();
                goto("skillpack");
              }}
              onDismissNudge={closeNudge}
            />
          }
          onToast={onToast}
          onGoto={goto}
          onRecharge={recharge}
          onDeviceKeyChange={setDeviceKey}
          onRefreshBalance={() => void cloud.refreshBalance(true)}
          balanceRefreshing={cloud.balanceRefreshing}
          onStartSetup={startSetup}
          onRefreshTools={refreshTools}
          onOpenDriverDialog={() => setDriverDialogOpen(true)}
          onManageProviders={manageProviders}
          providersRevision={providersRevision}
          homeFlows={toolFlows}
          onLaunch={toolFlows.onLaunch}
          onPickExpert={pickExpert}
          onExpertTaken={() => setPendingExpert(null)}
          onTerminalCommandTaken={() => setPendingTerminalCommand(null)}
        />
        </NoticeBandContext.Provider>
        <NoticeBand bandRef={setNoticeBand}>
          <StoreNotices />
          {progressText ? <ProgressOverlay text={progressText} /> : null}
          <Toast toast={toast} onClose={closeToast} />
        </NoticeBand>
        </div>
      </div>
      <FlowDialogs
        updateInfo={updateInfo}
        providerEditor={providerEditor}
        driverDialogOpen={driverDialogOpen}
        changelogOpen={changelogOpen}
        onCloseProviderEditor={() => setProviderEditor(null)}
        onCloseDriverDialog={() => setDriverDialogOpen(false)}
        onCloseChangelog={() => setChangelogOpen(false)}
        driver={driver}
        onApplyZeplon={(targets) => void cloud.applyZeplon(targets)}
        onToast={onToast}
        onRefreshTools={providersEdited}
        clawxHint={
          toolFlows.clawxHintTool
            ? { onConfirm: toolFlows.confirmClawxHint, onCancel: toolFlows.cancelClawxHint }
            : null
        }
      />
    </div>
  );
}
