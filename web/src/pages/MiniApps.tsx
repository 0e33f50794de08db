// "小程序 · Dockapp": installs, opens, pins and removes mini-apps (.kvapp
// packages run by the mini-app host), and installs or opens the dock app.
import { Check, Copy, ExternalLink, Package, Pin, PinOff, Play, RefreshCw, Trash2, Upload } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, listen, openUrl } from "../bridge";
import { useCopied } from "../components/useCopied";
import { Sentence, useI18n } from "../i18n";
import { confirmDialog } from "../lib/ui";
import { errorText } from "../shell/events";
import type { PageProps } from "../shell/types";
import {
  BUILD_PROMPT,
  DEFAULT_ACCENT,
  DOCKAPP_LATEST,
  DOCKAPP_REPO,
  MINIAPP_GUIDE,
  MINIAPP_REPO,
  iconUrl,
  offersDockInstall,
  type DockStatus,
  type MiniApp,
} from "./tools/miniAppModel";
import "./tools/tools.css";

function AppIcon({ app, size = 40 }: { app: MiniApp; size?: number }) {
  const [failed, setFailed] = useState(false);
  const icon = app.icon ?? "";
  if (failed || icon === "" || icon.startsWith("lucide:")) {
    return (
      <span
        className="tl-app-icon"
        data-icon="letter"
        style={{ width: size, height: size, background: app.accent || DEFAULT_ACCENT, fontSize: Math.round(size * 0.42) }}
      >
        {Array.from(app.name)[0] ?? "?"}
      </span>
    );
  }
  return (
    <img
      className="tl-app-icon"
      data-icon="image"
      src={iconUrl(app.id)}
      alt=""
      width={size}
      height={size}
      onError={() => setFailed(true)}
    />
  );
}

const openLink = (url: string) => void openUrl(url).catch(() => {});

export default function MiniApps({ viewId, onToast }: PageProps) {
  const { t } = useI18n();
  // What the kernel here may not keep an app's headless run from, by the host's code.
  const unconfinedLabel: Record<string, string> = {
    signals: t("向你的其他程序发信号"),
    tracing: t("调试你的其他程序"),
    local_services: t("连本机其他程序的服务"),
    network: t("没申请也能联网"),
    network_hosts: t("连声明端口上的任何主机（只能限制端口，不能限制主机）"),
    network_ports: t("连声明之外的端口（这台电脑的内核连端口也限制不了）"),
    network_udp: t("发 UDP 等其他网络数据"),
    files: t("改你的文件"),
    truncate: t("清空它读得到的文件（内核挡不住截断）"),
    metadata: t("改你的文件的权限、属主和时间"),
    devices: t("向设备发控制命令"),
  };
  const [apps, setApps] = useState<MiniApp[]>([]);
  const [installing, setInstalling] = useState(false);
  const [dock, setDock] = useState<DockStatus | null>(null);
  const [dockBusy, setDockBusy] = useState(false);
  const [dockLine, setDockLine] = useState("");
  const prompt = useCopied(2000);
  const toast = useRef(onToast);
  toast.current = onToast;

  // Lists may answer out of order (one from mount, one after an install): only the latest request counts.
  const loads = useRef(0);
  const load = useCallback(async () => {
    const ticket = ++loads.current;
    try {
      const list = await cmd.list_miniapps<MiniApp[]>();
      if (ticket === loads.current) setApps(Array.isArray(list) ? list : []);
    } catch (e) {
      if (ticket === loads.current) toast.current(errorText(e));
    }
  }, []);

  const loadDock = useCallback(async () => {
    try {
      setDock(await cmd.dockapp_status<DockStatus>());
    } catch {
      // The card then shows no state buttons.
    }
  }, []);

  useEffect(() => {
    void load();
    void loadDock();
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<unknown>("kavio:dockapp_progress", (e) => setDockLine(String(e.payload ?? ""))).then((fn) => {
      if (gone) fn();
      else stop = fn;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [load, loadDock]);

  const installDock = async () => {
    if (dockBusy) return;
    setDockBusy(true);
    setDockLine("");
    try {
      onToast(String(await cmd.install_dockapp<string>()));
    } catch (e) {
      onToast(errorText(e));
    } finally {
      setDockBusy(false);
      await loadDock();
    }
  };

  const launchDock = async () => {
    try {
      onToast(String(await cmd.launch_dockapp<string>()));
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const installFromFile = async () => {
    if (installing) return;
    setInstalling(true);
    try {
      const app = await cmd.install_miniapp_dialog<MiniApp | null>();
      if (app) {
        onToast(t("已安装：{name} {version}", { name: app.name, version: app.version }));
        await load();
      }
    } catch (e) {
      onToast(errorText(e));
    } finally {
      setInstalling(false);
    }
  };

  const uninstall = async (app: MiniApp) => {
    if (!(await confirmDialog(t("卸载「{name}」？\n\n它产出的文件会保留在产出箱里。", { name: app.name })))) return;
    try {
      await cmd.uninstall_miniapp({ id: app.id, purgeData: false });
      onToast(t("已卸载 {name}", { name: app.name }));
      await load();
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const togglePin = async (app: MiniApp) => {
    try {
      await cmd.set_miniapp_pinned({ id: app.id, on: !app.pinned_home });
      await load();
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const open = async (app: MiniApp) => {
    try {
      await cmd.open_miniapp({ id: app.id });
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const copyPrompt = async () => {
    try {
      if (!(await prompt.copy(t(BUILD_PROMPT, { repo: MINIAPP_REPO })))) throw new Error(t("复制失败"));
      onToast(t("已复制，粘给你的 AI 就行"));
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const isUpdate = dock?.installed === true && dock.update_available === true;

  return (
    <section data-page={viewId} className="col tl-page">
      <div className="card col tl-card" data-miniapps="dock">
        <div className="row tl-wrap">
          <h2 className="tl-title">{t("Dockapp AI 小程序")}</h2>
          {dock?.installed ? <span className="badge badge-success">{t("已装 {version}", { version: dock.version || "?" })}</span> : null}
          {dock?.update_available ? <span className="badge badge-warning">{t("有新版 {version}", { version: dock.latest })}</span> : null}
          <span className="badge badge-neutral">{t("独立应用")}</span>
        </div>
        <p className="text-sm text-ink-2">
          {t("贴在屏幕边上的一条窄条：把 AI 生成的东西拖进去，选一个确定的动作，看预览、确认、拿结果。")}{" "}
          {t("内置九宫格切图、图片标注、AI 海报二维码、对话导出、备忘贴；装一个")} <code className="font-mono">.dock</code>{" "}
          {t("它就自动成为 AI 能调的工具。")}
        </p>
        <p className="text-xs text-ink-3">{t("它自己检查更新、和 Kavio 各发各的版 —— 这里只负责帮你装上和打开。")}</p>
        <div className="row tl-wrap">
          {dock?.installed ? (
            <button type="button" className="btn btn-primary btn-sm" onClick={() => void launchDock()}>
              <Play size={12} />
              {t("打开")}
            </button>
          ) : null}
          {dock && offersDockInstall(dock) ? (
            <button
              type="button"
              className="btn btn-sm"
              data-miniapps="dock-install"
              style={isUpdate ? { borderColor: "rgb(var(--warning-400))" } : undefined}
              disabled={dockBusy}
              onClick={() => void installDock()}
            >
              {dockBusy ? <span className="spinner" /> : null}
              {dockBusy ? t("处理中…") : isUpdate ? t("更新到 {version}", { version: dock.latest }) : t("装到本机")}
            </button>
          ) : null}
          <button type="button" className="btn btn-sm" onClick={() => openLink(dock?.releases_page || DOCKAPP_LATEST)}>
            <ExternalLink size={12} />
            {t("发布页")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => openLink(DOCKAPP_REPO)}>
            {t("源码与说明")}
          </button>
        </div>
        {dockLine ? <span className="text-xs text-ink-3">{dockLine}</span> : null}
        {dock && dock.latest == null ? (
          <span className="text-xs text-ink-3">{t("暂时查不到最新版本（离线或更新源不可达），装没装、能不能打开不受影响。")}</span>
        ) : null}
      </div>

      <div className="card col tl-card" data-miniapps="list">
        <div className="row">
          <h2 className="tl-title grow">{t("Kavio 内置小程序")}</h2>
          <button type="button" className="btn btn-ghost btn-sm" title={t("刷新")} aria-label={t("刷新")} onClick={() => void load()}>
            <RefreshCw size={12} />
          </button>
          <button type="button" className="btn btn-primary btn-sm" disabled={installing} onClick={() => void installFromFile()}>
            {installing ? <span className="spinner" /> : <Upload size={12} />}
            {t("从文件安装")}
          </button>
        </div>
        <p className="text-sm text-ink-2">
          {t("装好即用的小工具 —— 去水印、改图上的字、把证件抠出来摆正。 你点图标用，AI 也能直接调同一个能力。")}
        </p>
        {apps.length === 0 ? (
          <div className="col tl-center">
            <Package size={28} className="text-ink-3" />
            <strong>{t("还没装小程序")}</strong>
            <span className="text-sm text-ink-3">{t("点右上角「从文件安装」选一个 .kvapp 包")}</span>
          </div>
        ) : (
          <div className="tl-grid">
            {apps.map((app) => (
              <div key={app.id} className="card col tl-card" data-miniapp={app.id} data-pinned={app.pinned_home ? "1" : "0"}>
                <div className="row">
                  <AppIcon app={app} />
                  <div className="grow col" style={{ alignItems: "flex-start", gap: 2 }}>
                    <span className="row tl-gap-6">
                      <strong>{app.name}</strong>
                      <span className="text-xs text-ink-3">v{app.version}</span>
                      {app.dev ? <span className="badge badge-warning">{t("开发中")}</span> : null}
                    </span>
                    {app.summary ? <span className="text-sm text-ink-2">{app.summary}</span> : null}
                  </div>
                </div>
                <span className="text-xs text-ink-3">
                  {app.permissions?.length
                    ? app.permissions.join(" · ")
                    : app.unconfined?.length
                      ? t("无特殊权限")
                      : t("无特殊权限（完全沙箱）")}
                </span>
                {app.unconfined?.length ? (
                  <span className="text-xs text-warning" data-unconfined>
                    {t("这台电脑的内核挡不住它：{what}", {
                      what: app.unconfined.map((code) => unconfinedLabel[code] ?? code).join(" · "),
                    })}
                  </span>
                ) : null}
                <div className="row">
                  <button type="button" className="btn btn-primary btn-sm grow" data-act="open" onClick={() => void open(app)}>
                    {t("打开")}
                  </button>
                  <button
                    type="button"
                    className="btn btn-sm"
                    data-act="pin"
                    title={app.pinned_home ? t("从首页移除") : t("钉到首页")}
                    onClick={() => void togglePin(app)}
                  >
                    {app.pinned_home ? <PinOff size={12} /> : <Pin size={12} />}
                  </button>
                  <button type="button" className="btn btn-sm" data-act="uninstall" title={t("卸载")} onClick={() => void uninstall(app)}>
                    <Trash2 size={12} />
                  </button>
                </div>
              </div>
            ))}
          </div>
        )}
      </div>

      <div className="card col tl-card">
        <h2 className="tl-title">{t("做一个自己的小程序")}</h2>
        <p className="text-sm text-ink-2">
          <Sentence
            text="小程序是{open}（Apache-2.0）—— 谁都能做、能改、能打包成 .kvapp 发给别人，不用问我们。"
            vars={{ open: <strong>{t("开放格式")}</strong> }}
          />{" "}
          {t("写一次，三个面自动都有：你点图标、AI 直接调、命令行也能调。")}
        </p>
        <div className="col" style={{ alignItems: "stretch" }}>
          <span className="text-sm">{t("最省事的做法：把下面这段话丢给你自己的 AI（Claude Code / Codex 都行），它会照着做完并装好。")}</span>
          <pre className="tl-code select-text" style={{ whiteSpace: "pre-wrap" }}>
            {t(BUILD_PROMPT, { repo: MINIAPP_REPO })}
          </pre>
        </div>
        <div className="row tl-wrap">
          <button type="button" className="btn btn-primary btn-sm" onClick={() => void copyPrompt()}>
            {prompt.copied ? <Check size={12} /> : <Copy size={12} />}
            {prompt.copied ? t("已复制") : t("复制这段话给 AI")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => openLink(MINIAPP_GUIDE)}>
            {t("上手教程")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => openLink(MINIAPP_REPO)}>
            {t("开放规范 · 示例")}
          </button>
        </div>
        <p className="text-xs text-ink-3">
          {t("小程序跑在沙箱里：读不到你的用户目录、起不了别的程序。 做好的动作会自动出现在命令行和 MCP 里，AI 用的和你点的是同一份实现。")}
        </p>
      </div>
    </section>
  );
}
