// One view per command-line AI tool: launches it in an embedded terminal (or
// a system terminal window), configures the cloud provider on first launch,
// runs the OpenClaw gateway and opens its console, and switches the driver.
import { useCallback, useEffect, useRef, useState } from "react";
import { CheckCircle2, ChevronRight, RefreshCw, XCircle } from "lucide-react";
import { cmd } from "../bridge";
import type { ToastFn } from "../components/Outcome";
import { ToolIcon } from "../components/ToolIcon";
import { useI18n } from "../i18n";
import { switchMessage, toolAnswers } from "../lib/switchAnswers";
import type { DeviceKey } from "../shell/types";
import { TerminalPanel, type TerminalPanelHandle } from "../terminal/TerminalPanel";
import { ProviderSwitch } from "./ProviderSwitch";
import {
  isConfigured,
  OPENCLAW_FALLBACK_URL,
  OPENCLAW_LABEL,
  OPENCLAW_PORT,
  OPENCLAW_START,
  TOOL_APP_SPECS,
  TOOL_DESCRIPTIONS,
  type DriverLike,
  type ToolAppSpec,
} from "./toolApps";

export interface ToolAppViewProps {
  /** The tool app's id, which is also its view id. */
  appId: string;
  /** The tool app's display name. */
  name: string;
  /** Whether the view is shown (the page stays mounted while hidden). */
  active: boolean;
  deviceKey?: (DeviceKey & { key?: string | null }) | null;
  onToast: ToastFn;
  onGoManage?: () => void;
  onManageProviders?: (providerId?: string) => void;
  /** Changes whenever the provider list was edited elsewhere. */
  providersRevision?: number;
  onRefreshDriver?: () => void;
}

interface HermesStatus {
  browser_ready?: boolean;
  message?: string;
  suggestions?: string[];
}

function specFor(appId: string, name: string): ToolAppSpec {
  return TOOL_APP_SPECS.find((a) => a.id === appId) ?? { id: appId, toolId: appId, name, tool: appId, prompts: [], configTargets: [], external: false };
}

export default function ToolAppView(props: ToolAppViewProps) {
  const { t } = useI18n();
  const app = specFor(props.appId, props.name);
  const { onToast } = props;
  const [driverOpen, setDriverOpen] = useState(true);
  const [launched, setLaunched] = useState(false);
  const [hermes, setHermes] = useState<HermesStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const terminal = useRef<TerminalPanelHandle | null>(null);
  const onReady = useCallback((h: TerminalPanelHandle) => {
    terminal.current = h;
  }, []);
  const key = props.deviceKey?.key ?? "";

  const autoConfigure = async () => {
    if ((app.id !== "openclaw" && app.id !== "hermes") || !key) return;
    try {
      const status = await cmd.get_driver_status<DriverLike>().catch(() => null);
      if (isConfigured(status, app)) return;
      const reply = await cmd.apply_provider({ providerId: "zeplon", apiKey: key, model: null, targets: app.configTargets });
      props.onRefreshDriver?.();
      // All done as asked: the short line; anything else as the host said it.
      const message = switchMessage(toolAnswers(reply, app.configTargets), t);
      if (message.tone !== "done") return onToast(message.text, message.tone);
      onToast(
        app.id === "openclaw" ? t("{name} 已配好zeplon云（ClawX 需重启）", { name: app.name }) : t("{name} 已配好zeplon云", { name: app.name }),
        "done",
      );
    } catch {
      // Configuring is a convenience; the user can still switch by hand.
    }
  };

  const clawxTakesOver = async (): Promise<boolean> => {
    const running = await cmd.clawx_running<boolean>().catch(() => false);
    if (running !== true) return false;
    onToast(t("检测到 ClawX 桌面版正在运行 —— 它就是完整的 OpenClaw，已为你打开，无需在这里重复启动"));
    await cmd.launch_app({ app: "clawx" }).catch(() => {});
    return true;
  };

  const showConsole = async () => {
    const url = await cmd.openclaw_webui_url<string>().catch(() => OPENCLAW_FALLBACK_URL);
    await cmd.open_browser({ url: url || OPENCLAW_FALLBACK_URL, label: OPENCLAW_LABEL }).catch((e) => onToast(String(e)));
  };

  const openConsole = async () => {
    const term = terminal.current;
    if (!term) return onToast(t("终端还没就绪，请稍候再试"));
    const up = await cmd.wait_port<boolean>({ port: OPENCLAW_PORT, timeoutMs: 0 }).catch(() => false);
    if (up === true) {
      if (await clawxTakesOver()) return;
      return showConsole();
    }
    await cmd.prepare_openclaw_home().catch(() => {});
    term.runCmd(OPENCLAW_START);
    onToast(t("正在启动 OpenClaw 网页版，就绪后自动打开控制台…"));
    const ready = await cmd.wait_port<boolean>({ port: OPENCLAW_PORT, timeoutMs: 30000 }).catch(() => false);
    if (ready !== true) return onToast(t("网页版启动较慢或失败，请看下方终端日志，或稍后点右上角「打开网页版」重试"));
    return showConsole();
  };

  const runExternal = (command: string) => {
    cmd.term_open_external({ cmd: command }).then(
      () => onToast(t("{name} 已在独立终端窗口打开（显示区域更大）", { name: app.name })),
      (e) => onToast(t("打开独立终端失败：{e}", { e: String(e) })),
    );
  };

  const launch = async () => {
    const first = app.prompts[0]?.cmd ?? app.tool;
    if (app.external) {
      setLaunched(true);
      await autoConfigure();
      return runExternal(first);
    }
    const term = terminal.current;
    if (!term) return onToast(t("终端还没就绪，请稍候再试"));
    setLaunched(true);
    if (app.id === "openclaw" && (await clawxTakesOver())) return;
    await autoConfigure();
    if (app.id === "openclaw") return openConsole();
    term.runCmd(first);
  };

  const checkHermes = useCallback(() => {
    setChecking(true);
    cmd
      .hermes_browser_status<HermesStatus>()
      .catch(() => null)
      .then((s) => setHermes(s))
      .finally(() => setChecking(false));
  }, []);
  useEffect(() => {
    if (props.active && app.id === "hermes") checkHermes();
  }, [props.active, app.id, checkHermes]);

  return (
    <section data-page={app.id} style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <header className="row" style={{ gap: 8, padding: "8px 12px", alignItems: "center" }}>
        <strong>{app.name}</strong>
        <span className="text-xs" style={{ opacity: 0.6 }}>
          {app.id}
        </span>
        <span className="text-xs" style={{ opacity: 0.7 }}>
          {app.external ? t("— 在独立终端窗口运行，显示区域更大；关那个窗口才停") : t("— 点上方提示词启动；启动后常驻，关终端才停")}
        </span>
        <span style={{ flex: 1 }} />
        {app.id === "openclaw" ? (
          <button type="button" className="btn btn-ghost btn-xs" title={t("起 gateway 并自动打开网页控制台")} onClick={() => void openConsole()}>
            {t("打开网页版")}
          </button>
        ) : null}
        {!driverOpen ? (
          <button type="button" className="btn btn-ghost btn-xs" title={t("展开驱动配置")} onClick={() => setDriverOpen(true)}>
            {t("驱动配置")}
          </button>
        ) : null}
      </header>
      <div style={{ display: "flex", flex: 1, minHeight: 0 }}>
        <div style={{ position: "relative", flex: 1, minWidth: 0 }}>
          {app.external ? (
            <div className="card col" style={{ margin: 16, padding: 16, gap: 10, alignItems: "center" }}>
              <ToolIcon tool={app.tool} size={48} />
              <div>{t("{name} 运行在独立终端窗口", { name: app.name })}</div>
              <div className="text-sm" style={{ opacity: 0.75 }}>
                {t("为了给 {name} 更大的显示区域，它在一个独立的系统终端窗口里运行，不挤在 Kavio 界面里。关掉那个终端窗口即停止；下面按钮可再次打开。", { name: app.name })}
              </div>
              <div className="row" style={{ gap: 6 }}>
                {app.prompts.map((p) => (
                  <button key={p.label} type="button" className="btn btn-ghost btn-sm" onClick={() => runExternal(p.cmd)}>
                    {t(p.label)}
                  </button>
                ))}
              </div>
            </div>
          ) : (
            <TerminalPanel folder="" active={props.active} tool={app.tool} extraPrompts={app.prompts.map((p) => ({ label: t(p.label), cmd: p.cmd }))} onReady={onReady} />
          )}
          {!launched ? (
            <div data-launch-overlay="" style={{ position: "absolute", inset: 0, display: "flex", alignItems: "center", justifyContent: "center", background: "rgb(var(--bg-1))" }}>
              <div className="col" style={{ gap: 10, alignItems: "center", maxWidth: 520, textAlign: "center" }}>
                <ToolIcon tool={app.tool} size={56} />
                <h2>{app.name}</h2>
                <p className="text-sm">{t(TOOL_DESCRIPTIONS[app.tool] ?? "点下面的按钮开始使用。")}</p>
                {app.id === "hermes" ? (
                  <div className="card col text-xs" style={{ padding: 10, gap: 4, textAlign: "left" }}>
                    <div className="row" style={{ gap: 6, alignItems: "center" }}>
                      {hermes?.browser_ready ? <CheckCircle2 size={14} color="#22c55e" /> : <XCircle size={14} color="#f59e0b" />}
                      <span>{checking ? t("正在体检 Hermes 浏览器能力...") : hermes?.browser_ready ? t("浏览器接管已就绪") : t("浏览器接管未配置")}</span>
                      <button type="button" className="btn btn-ghost btn-xs" title={t("重新体检 Hermes 浏览器能力")} onClick={checkHermes}>
                        <RefreshCw size={12} />
                      </button>
                    </div>
                    <div>{hermes?.message || t("正在读取 Hermes 配置和浏览器工具状态。")}</div>
                    <div>{t("启动：直接进终端对话界面（和 Claude Code 一样），输入任务即可。")}</div>
                    <div>{t("网页版聊天：备选入口，喜欢网页界面的可以用它。")}</div>
                    <div>{t("浏览器任务：未就绪时优先用 Codex 专区或 ClawX 做网页接管。")}</div>
                    {(hermes?.suggestions ?? []).slice(0, 2).map((s) => (
                      <div key={s}>- {s}</div>
                    ))}
                  </div>
                ) : null}
                <button type="button" className="btn btn-primary" data-launch="" onClick={() => void launch()}>
                  {app.id === "openclaw" ? t("一键启动并打开网页版") : app.launchLabel ? t(app.launchLabel) : t("启动 {name}", { name: app.name })}
                </button>
                <div className="text-xs" style={{ opacity: 0.6 }}>
                  {app.external ? t("启动后在独立终端窗口运行，关掉那个窗口才会停止") : t("启动后会常驻运行，关掉终端标签才会停止")}
                </div>
              </div>
            </div>
          ) : null}
        </div>
        {driverOpen ? (
          <aside style={{ width: 300, borderLeft: "1px solid rgb(var(--ink-5))", padding: 10, overflow: "auto" }}>
            <div className="row" style={{ justifyContent: "space-between", alignItems: "center" }}>
              <strong>{t("驱动配置")}</strong>
              <button type="button" className="btn btn-ghost btn-xs" title={t("收起")} onClick={() => setDriverOpen(false)}>
                <ChevronRight size={14} />
              </button>
            </div>
            <div className="text-xs" style={{ opacity: 0.7, margin: "4px 0 8px" }}>
              {t("只切换 {name} 的驱动", { name: app.name })}
            </div>
            <ProviderSwitch
              targets={app.configTargets}
              deviceKey={props.deviceKey}
              compact
              onToast={onToast}
              onGoManage={props.onGoManage ?? (() => {})}
              onManageProviders={props.onManageProviders}
              revision={props.providersRevision}
              onSwitched={props.onRefreshDriver}
            />
          </aside>
        ) : null}
      </div>
    </section>
  );
}
