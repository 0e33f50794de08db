// The workstation's upper half: the header with the readiness, the live
// status of the desktop app and the cloud driver, and the four delivery steps.
import { Bot, Check, LibraryBig, LoaderCircle, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { Sentence, useI18n, type TranslateFn } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { linkLook, readinessText, type CodexToolEntry, type LinkLook, type LinkTest } from "./logic";

/** Everything the station shows and every action it offers, worked out by the page. */
export interface StationModel {
  entry: CodexToolEntry | null;
  installed: boolean;
  connected: boolean;
  /** The cloud link's last live test in this visit. */
  linkTest: LinkTest;
  readiness: number;
  version: string | null;
  codexModel: string | null;
  checking: boolean;
  connecting: boolean;
  testing: boolean;
  installing: boolean;
  installError: string | null;
  installLog: readonly string[];
  /** The install step's action: launches an installed app, else the install action. */
  onInstallStep: () => void;
  onInstall: () => void;
  onLaunch: (entry: CodexToolEntry) => void;
  onConnect: () => void;
  onGoManage: () => void;
  onRefresh: () => void;
  /** Runs the live test of the cloud link on its own. */
  onTest: () => void;
  onOpenGuide: () => void;
  onShowLibrary: () => void;
}

function Spin() {
  return <LoaderCircle size={13} className="animate-spin" aria-hidden="true" />;
}

export function StationHeader({ m }: { m: StationModel }) {
  const { t } = useI18n();
  const ready = m.readiness >= 2;
  return (
    <section className="card cx-card" data-section="station">
      <div className="row cx-head">
        <Bot size={18} className="text-accent" aria-hidden="true" />
        <h2 className="cx-title">{t("Codex 工作站")}</h2>
        <span className={joinClasses("cx-chip", ready ? "cx-chip-on" : "cx-chip-off")} data-readiness={m.readiness}>
          {t(readinessText(m.readiness, m.checking))}
        </span>
      </div>
      <p className="cx-text-muted">
        {t("给客户用的一站式 Codex 入口：安装桌面版、接入zeplon云、复制任务模板、查看 computer use 教程。")}
      </p>
      <div className="row cx-wrap">
        {m.installed && m.entry ? (
          <button type="button" className="btn btn-primary" onClick={() => m.entry && m.onLaunch(m.entry)}>
            {t("打开 Codex")}
          </button>
        ) : (
          <button type="button" className="btn btn-primary" onClick={m.onInstall}>
            {m.installing ? <Spin /> : null}
            {t("安装教程")}
          </button>
        )}
        {m.connected ? (
          <button type="button" className="btn" onClick={m.onGoManage}>
            {t("管理模型")}
          </button>
        ) : (
          <button type="button" className="btn" onClick={m.onConnect} disabled={m.connecting}>
            {m.connecting ? <Spin /> : null}
            {t("一键接zeplon云")}
          </button>
        )}
        <button type="button" className="btn btn-ghost" onClick={m.onShowLibrary}>
          <LibraryBig size={13} aria-hidden="true" />
          {t("任务模板库")}
        </button>
      </div>
      <div className="cx-tiles">
        <Tile title="Codex" look={{ text: m.installed ? "已安装" : "待安装", tone: m.installed ? "on" : "off" }} />
        <Tile title="驱动" look={linkLook(m.connected, m.linkTest)} />
      </div>
    </section>
  );
}

const TILE_DOT = { on: "dot-on", off: "dot-warn", neutral: "dot-off", error: "dot-error" } as const;

function Tile({ title, look }: { title: string; look: LinkLook }) {
  const { t } = useI18n();
  return (
    <div className={joinClasses("cx-tile", look.tone === "on" && "cx-tile-on", look.tone === "error" && "cx-tile-error")} data-tone={look.tone}>
      <span className="cx-tile-title">{t(title)}</span>
      <span className="row cx-tile-text">
        <span className={joinClasses("dot", TILE_DOT[look.tone])} />
        {t(look.text)}
      </span>
    </div>
  );
}

/** The driver row's dot: green only once a live test passed, red when it failed. */
function driverDot(m: StationModel): string {
  if (!m.connected) return "dot-off";
  if (m.linkTest.state === "failed") return "dot-error";
  return m.linkTest.state === "passed" ? "dot-on" : "dot-off";
}

export function StatusCard({ m }: { m: StationModel }) {
  const { t } = useI18n();
  const showBox = Boolean(m.installError) || m.installLog.length > 1;
  return (
    <section className="card cx-card" data-section="status">
      <div className="row cx-head">
        <h2 className="cx-title grow">{t("Codex 状态")}</h2>
        <button type="button" className="btn btn-sm" onClick={m.onRefresh} disabled={m.checking}>
          <RefreshCw size={12} className={m.checking ? "animate-spin" : undefined} aria-hidden="true" />
          {m.checking ? t("检测中") : t("刷新")}
        </button>
      </div>

      <div className="col cx-status-row" data-status-row="app">
        <div className="row">
          <span className={joinClasses("dot", m.installed ? "dot-on" : "dot-off")} />
          <span className="cx-status-name">{t("Codex 桌面版")}</span>
          <span className="grow cx-text-muted">{m.installed ? m.version || t("已装") : t("未装")}</span>
          {m.installed && m.entry ? (
            <button type="button" className="btn btn-sm btn-primary" onClick={() => m.entry && m.onLaunch(m.entry)}>
              {t("打开 Codex")}
            </button>
          ) : null}
          {!m.installed ? (
            <button type="button" className="btn btn-sm" onClick={m.onInstall}>
              {m.installing ? <Spin /> : null}
              {t("打开 Mac 安装教程")}
            </button>
          ) : null}
        </div>
        {!m.installed ? (
          <>
            <p className="cx-text-muted cx-indent">
              <Sentence text="DMG 拖进 Applications 后，装好后{restart}，这里就会变「已装」。" vars={{ restart: <b>{t("关掉 Kavio 再打开")}</b> }} />
            </p>
            <button type="button" className="cx-link cx-indent" onClick={m.onOpenGuide}>
              {t("自动装不上？点这里手动安装")}
            </button>
            {showBox ? (
              <div className="cx-logbox" data-install-box>
                {m.installError ? (
                  <>
                    <div className="cx-label text-danger">{t("自动安装没完成")}</div>
                    <div className="cx-text-muted select-text">{m.installError}</div>
                    <div>
                      <button type="button" className="btn btn-sm" onClick={m.onOpenGuide}>
                        {t("打开手动安装教程")}
                      </button>
                    </div>
                  </>
                ) : (
                  m.installLog.map((line, i) => (
                    <div key={i} className="font-mono cx-logline">
                      {line}
                    </div>
                  ))
                )}
              </div>
            ) : null}
          </>
        ) : null}
      </div>

      <div className="row cx-status-row" data-status-row="driver">
        <span className={joinClasses("dot", driverDot(m))} />
        <span className="cx-status-name">{t("zeplon云驱动")}</span>
        <span className="grow cx-text-muted">{m.connected ? m.codexModel || t("已接管") : t("未接管")}</span>
        {m.connected ? (
          <button type="button" className="btn btn-sm" onClick={m.onGoManage}>
            {t("换模型 / 换驱动")}
          </button>
        ) : (
          <button type="button" className="btn btn-sm btn-primary" onClick={m.onConnect} disabled={m.connecting}>
            {m.connecting ? <Spin /> : null}
            {m.connecting ? t("接入中…") : t("一键接zeplon云")}
          </button>
        )}
      </div>
    </section>
  );
}

interface Step {
  title: string;
  description: ReactNode;
  done: boolean;
  action: string;
  running: boolean;
  run: () => void;
}

/** What the verify step says: only a test that ran in this visit counts as verified. */
function verifyText(m: StationModel, t: TranslateFn): string {
  if (!m.connected) return t("接入后会自动实测一次");
  switch (m.linkTest.state) {
    case "passed":
      return m.linkTest.duringConnect ? t("接入时已做 responses 连通测试") : t("responses 连通测试已通过");
    case "failed":
      return t("连通测试失败：{err}", { err: m.linkTest.error || t("请检查余额/网络") });
    default:
      return t("配置已写入，还没实测连通");
  }
}

export function DeliveryFlow({ m }: { m: StationModel }) {
  const { t } = useI18n();
  const steps: Step[] = [
    {
      title: "安装 Codex",
      description: m.version
        ? t("已安装 {ver}", { ver: m.version })
        : m.installed
          ? t("已检测到桌面版")
          : t("一键安装或打开教程"),
      done: m.installed,
      action: m.installed ? "打开 Codex" : "安装教程",
      running: m.installing,
      run: m.onInstallStep,
    },
    {
      title: "接zeplon云",
      description: m.connected ? m.codexModel || t("已写入 Kavio 管理配置") : t("写入 Base URL、模型和设备 Key"),
      done: m.connected,
      action: m.connected ? "换模型" : "一键接入",
      running: m.connecting,
      run: m.connected ? m.onGoManage : m.onConnect,
    },
    {
      title: "验证能用",
      description: verifyText(m, t),
      done: m.connected && m.linkTest.state === "passed",
      // Once the link is written, verifying means testing it live.
      action: m.connected ? "实测一次" : "刷新状态",
      running: m.connected ? m.testing : m.checking,
      run: m.connected ? m.onTest : m.onRefresh,
    },
    {
      title: "复制模板开工",
      description: t("修 bug、做网页、多 Agent、交付自检"),
      done: m.installed && m.connected,
      action: "看模板",
      running: false,
      run: m.onShowLibrary,
    },
  ];
  return (
    <section className="card cx-card" data-section="delivery">
      <div className="row cx-head">
        <h2 className="cx-title grow">{t("Codex 交付流程")}</h2>
        <span className="cx-chip cx-chip-muted font-mono">
          {m.readiness}
          {t("/2 ready")}
        </span>
      </div>
      <p className="cx-text-muted">{t("装机、接驱动、验证、开工都在这一页完成，原 Kavio 其他入口继续保留。")}</p>
      <div className="cx-step-grid">
        {steps.map((step, i) => (
          <div key={step.title} className={joinClasses("col cx-step", step.done && "cx-step-done")} data-step={i + 1}>
            <div className="row">
              <span className={joinClasses("cx-step-num", step.done && "cx-step-num-done")}>
                {step.done ? <Check size={12} aria-hidden="true" /> : i + 1}
              </span>
              <span className={joinClasses("cx-chip", step.done ? "cx-chip-on" : "cx-chip-muted")}>
                {step.done ? t("完成") : t("待处理")}
              </span>
            </div>
            <div className="cx-template-title">{t(step.title)}</div>
            <div className="cx-text-muted grow">{step.description}</div>
            <div>
              <button type="button" className="btn btn-sm" onClick={step.run} disabled={step.running}>
                {step.running ? <Spin /> : null}
                {t(step.action)}
              </button>
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}
