// The Codex workstation: the Codex model route, the desktop app's install
// state, one-click connection of Codex to the cloud with a live test, the
// delivery checklist, guides, and task templates to copy into Codex.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, listen } from "../bridge";
import { useI18n } from "../i18n";
import { copyText } from "../lib/ui";
import { useLocalStore } from "../store";
import type { PageProps, ToolRecord } from "../shell/types";
import { AdvancedButton, ComputerUse, InstallCard, ManualInstall, SafetyRules } from "./codex/Guides";
import { launchCodexEntry } from "./codex/launch";
import {
  CODEX_APP_ID,
  appendLog,
  connectFailureText,
  errorText,
  isConnected,
  keptLinkTest,
  onWindows,
  readCodexStatus,
  readinessOf,
  UNTESTED,
  wizardLine,
  type LinkTest,
  type CodexDriverStatus,
  type CodexStatus,
  type CodexToolEntry,
  type RouteStatus,
} from "./codex/logic";
import { RoutePanel } from "./codex/RoutePanel";
import { DeliveryFlow, StationHeader, StatusCard, type StationModel } from "./codex/Station";
import { COMPOSER_ANCHOR, LIBRARY_ANCHOR, TaskComposer, TemplateLibrary } from "./codex/Tasks";
import { ALL_CATEGORIES, TASK_TEMPLATES, allTemplatesText } from "./codex/templates";
import "./codex/codex.css";

export const WIZARD_EVENT = "kavio:wizard";

export interface CodexZoneProps extends PageProps {
  /** The AI tool list of `list_tools`. */
  tools?: readonly CodexToolEntry[];
  driver?: CodexDriverStatus | null;
  /** Starts a tool entry; without it the page starts the desktop app itself. */
  onLaunch?: (tool: ToolRecord) => void;
  /** Opens the provider manager; without it the page goes to the "manage" view. */
  onGoManage?: () => void;
  /** Asks the shell to read the driver status again (its model line follows a connect). */
  onDriverChanged?: () => void;
}

interface DeviceKeyReply {
  key?: string;
}

interface TestReply {
  ok?: boolean;
  error?: string | null;
}

function scrollToAnchor(id: string) {
  const el = document.getElementById(id);
  if (el && typeof el.scrollIntoView === "function") el.scrollIntoView({ behavior: "smooth", block: "start" });
}

export default function CodexZone(props: CodexZoneProps) {
  const { viewId, onToast, onGoto } = props;
  const { t } = useI18n();
  const tools = props.tools ?? [];
  const driver = props.driver ?? null;
  const entry = tools.find((tool) => tool.id === CODEX_APP_ID) ?? null;

  const [status, setStatus] = useState<CodexStatus | null>(null);
  // The first read starts at mount, so the page opens as checking.
  const [checking, setChecking] = useState(true);
  // Read at once by connect, so a second click finds the first one running.
  const [{ connecting }, connectingStore] = useLocalStore(() => ({ connecting: false }));
  // The last live test of the cloud link, and whether one runs: one of this
  // visit, else the one the host kept from before (a reload, a restart).
  const [linkTest, setLinkTest] = useState<LinkTest>(UNTESTED);
  const showKeptTest = useCallback((route: RouteStatus) => {
    const kept = keptLinkTest(route);
    if (kept.state !== "untested") setLinkTest((now) => (now.state === "untested" ? kept : now));
  }, []);
  const [{ testing }, testingStore] = useLocalStore(() => ({ testing: false }));
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installLog, setInstallLog] = useState<string[]>([]);
  const [selectedId, setSelectedId] = useState(TASK_TEMPLATES[0]!.id);
  const [fill, setFill] = useState("");
  const [category, setCategory] = useState(ALL_CATEGORIES);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refresh = useCallback(async () => {
    setChecking(true);
    let next: CodexStatus | null = null;
    try {
      next = readCodexStatus(await cmd.codex_status());
    } catch {
      next = null;
    }
    if (!mounted.current) return;
    setStatus(next);
    setChecking(false);
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // Install progress of the desktop app, from whichever page started it.
  const tRef = useRef(t);
  tRef.current = t;
  useEffect(() => {
    const subscription = listen(WIZARD_EVENT, (e) => {
      const line = wizardLine(e.payload, tRef.current);
      if (line !== null) setInstallLog((log) => appendLog(log, line));
    }).catch(() => () => {});
    return () => {
      void subscription.then((unlisten) => unlisten());
    };
  }, []);

  const installed = status?.app_installed === true;
  const connected = isConnected(status, driver);
  const readiness = readinessOf(installed, connected, linkTest);

  const openGuide = useCallback(() => {
    void cmd.open_codex_guide().catch(() => {});
  }, []);

  const install = useCallback(async () => {
    if (!onWindows()) {
      onToast(t("Mac 版 Codex 请下载官方 DMG，拖到 Applications 后回 Kavio 重新检测"));
      openGuide();
      return;
    }
    // On Windows the installer puts the desktop app in itself; its lines arrive as wizard events.
    if (installing) return;
    setInstalling(true);
    setInstallError(null);
    try {
      const result = await cmd.install_tool<{ ok?: boolean; error?: string | null }>({ toolId: CODEX_APP_ID });
      if (!result?.ok) {
        if (mounted.current) setInstallError(result?.error || t("未知错误"));
      }
    } catch (e) {
      if (mounted.current) setInstallError(errorText(e));
    } finally {
      if (mounted.current) setInstalling(false);
      void refresh();
    }
  }, [installing, onToast, openGuide, refresh, t]);

  const launch = useCallback(
    (tool: CodexToolEntry) => {
      if (props.onLaunch) props.onLaunch(tool);
      else void launchCodexEntry(tool, t, onToast);
    },
    [props.onLaunch, onToast, t],
  );

  const goManage = props.onGoManage ?? (() => onGoto("manage"));

  const connect = useCallback(async () => {
    if (connectingStore.get().connecting) return;
    connectingStore.set({ connecting: true });
    let written = false;
    try {
      const device = await cmd.get_device_key<DeviceKeyReply>();
      const apiKey = typeof device?.key === "string" ? device.key : "";
      await cmd.apply_provider({ providerId: "zeplon", apiKey, model: null, targets: ["codex"] });
      written = true;
      const test = await cmd.test_provider<TestReply>({ providerId: "zeplon", apiKey, model: null, api: "openai" });
      if (test?.ok) {
        setLinkTest({ state: "passed", duringConnect: true });
        onToast(t("已把 Codex 接到zeplon云，并通过 responses 实测"));
      } else {
        const err = test?.error || t("请检查余额/网络");
        setLinkTest({ state: "failed", error: err });
        onToast(t("配置已写入，但连通测试失败：{err}", { err }));
      }
    } catch (e) {
      // A test that could not even run once the link was written is a failed test.
      if (written) setLinkTest({ state: "failed", error: errorText(e) });
      onToast(t(connectFailureText(errorText(e))));
    } finally {
      connectingStore.set({ connecting: false });
      // Whatever step failed, the status shows what was really written.
      void refresh();
      props.onDriverChanged?.();
    }
  }, [onToast, refresh, t, props.onDriverChanged]);

  // The live test alone, for a link written earlier or one whose test failed.
  const retest = useCallback(async () => {
    if (testingStore.get().testing || connectingStore.get().connecting) return;
    testingStore.set({ testing: true });
    try {
      const device = await cmd.get_device_key<DeviceKeyReply>();
      const apiKey = typeof device?.key === "string" ? device.key : "";
      const test = await cmd.test_provider<TestReply>({ providerId: "zeplon", apiKey, model: null, api: "openai" });
      if (test?.ok) {
        setLinkTest({ state: "passed", duringConnect: false });
        onToast(t("连通测试通过：Codex 能经zeplon云正常应答"));
      } else {
        const err = test?.error || t("请检查余额/网络");
        setLinkTest({ state: "failed", error: err });
        onToast(t("连通测试失败：{err}", { err }));
      }
    } catch (e) {
      const err = errorText(e);
      setLinkTest({ state: "failed", error: err });
      onToast(t("连通测试失败：{err}", { err }));
    } finally {
      testingStore.set({ testing: false });
    }
  }, [onToast, t]);

  const copy = useCallback(
    async (text: string) => {
      onToast((await copyText(text)) ? t("已复制到剪贴板") : t("复制失败，请手动选中文本复制"));
    },
    [onToast, t],
  );

  const selectTemplate = (id: string) => {
    setSelectedId(id);
    setFill("");
  };

  const composeFrom = (id: string) => {
    selectTemplate(id);
    scrollToAnchor(COMPOSER_ANCHOR);
  };

  const model: StationModel = {
    entry,
    installed,
    connected,
    linkTest,
    readiness,
    version: status?.app_version ?? null,
    codexModel: typeof driver?.codex_model === "string" && driver.codex_model !== "" ? driver.codex_model : null,
    checking,
    connecting,
    testing,
    installing,
    installError,
    installLog,
    onInstallStep: () => {
      if (installed && entry) launch(entry);
      else void install();
    },
    onInstall: () => void install(),
    onLaunch: launch,
    onConnect: () => void connect(),
    onGoManage: goManage,
    onRefresh: () => void refresh(),
    onTest: () => void retest(),
    onOpenGuide: openGuide,
    onShowLibrary: () => scrollToAnchor(LIBRARY_ANCHOR),
  };

  const selected = TASK_TEMPLATES.find((tpl) => tpl.id === selectedId) ?? TASK_TEMPLATES[0]!;

  return (
    <div data-page={viewId} className="col cx-page">
      <RoutePanel onToast={onToast} onStatus={showKeptTest} />
      <StationHeader m={model} />
      <StatusCard m={model} />
      <DeliveryFlow m={model} />
      <SafetyRules />
      <ManualInstall onOpenGuide={openGuide} />
      <ComputerUse onOpenGuide={openGuide} />
      <TaskComposer selected={selected} fill={fill} onSelect={selectTemplate} onFill={setFill} onCopy={(text) => void copy(text)} />
      <TemplateLibrary
        category={category}
        onCategory={setCategory}
        onUse={composeFrom}
        onCopy={(text) => void copy(text)}
        onCopyAll={() => void copy(allTemplatesText(t))}
      />
      <InstallCard entry={entry} installed={installed} onOpenGuide={openGuide} onInstall={() => void install()} onLaunch={launch} />
      <AdvancedButton onOpen={() => void cmd.open_codex_local_guide().catch(() => {})} />
    </div>
  );
}
