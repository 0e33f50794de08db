// "厨具工具箱": the capability tools the AI agents can use (ffmpeg, Chrome,
// Python, LibreOffice …), installed one by one or as a bundle by use case.
import { Check, RefreshCw, Wrench } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, listen } from "../bridge";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { PageHeader } from "../shell/PageHeader";
import { errorText } from "../shell/events";
import type { PageProps } from "../shell/types";
import {
  BUNDLES,
  bundleLacking,
  bundleTools,
  bundleToInstall,
  categoryEmoji,
  groupByCategory,
  type CapabilityTool,
} from "./tools/toolboxModel";
import "./tools/tools.css";

export default function Toolbox({ viewId, onToast }: PageProps) {
  const { t } = useI18n();
  const [tools, setTools] = useState<CapabilityTool[]>([]);
  const [loading, setLoading] = useState(true);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [progress, setProgress] = useState("");
  const [bundleId, setBundleId] = useState<string | null>(null);
  const busy = useRef(false);
  const latest = useRef({ t, onToast });
  latest.current = { t, onToast };

  // Lists may answer out of order (a refresh during an install): only the latest request counts.
  const loads = useRef(0);
  const load = useCallback(async () => {
    const ticket = ++loads.current;
    setLoading(true);
    try {
      const list = await cmd.list_capability_tools<CapabilityTool[]>();
      if (ticket === loads.current) setTools(Array.isArray(list) ? list : []);
    } catch (e) {
      if (ticket === loads.current) latest.current.onToast(latest.current.t("读取工具箱失败：") + errorText(e));
    } finally {
      if (ticket === loads.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<string>("kavio:toolbox_progress", (e) => {
      if (busy.current) setProgress(String(e.payload ?? ""));
    }).then((fn) => {
      if (gone) fn();
      else stop = fn;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [load]);

  const installOne = async (tool: CapabilityTool) => {
    if (busy.current) return;
    busy.current = true;
    setBusyId(tool.id);
    setProgress(t("准备安装 {name}…", { name: tool.name }));
    try {
      onToast(String(await cmd.install_capability_tool<string>({ id: tool.id })));
      await load();
    } catch (e) {
      onToast(t("安装失败：{err}", { err: errorText(e) }));
    } finally {
      busy.current = false;
      setBusyId(null);
      setProgress("");
    }
  };

  const installBundle = async (id: string) => {
    const bundle = BUNDLES.find((b) => b.id === id);
    if (!bundle || busy.current) return;
    const missing = bundleToInstall(bundle, tools);
    if (missing.length === 0) {
      onToast(t("「{name}」需要的厨具都装好了 ✓", { name: t(bundle.name) }));
      return;
    }
    busy.current = true;
    try {
      for (const tool of missing) {
        setBusyId(tool.id);
        setProgress(t("装齐「{bundle}」：{name}…", { bundle: t(bundle.name), name: tool.name }));
        try {
          onToast(String(await cmd.install_capability_tool<string>({ id: tool.id })));
        } catch (e) {
          onToast(t("安装失败：{err}", { err: errorText(e) }));
          break;
        }
      }
    } finally {
      busy.current = false;
      setBusyId(null);
      setProgress("");
    }
    await load();
  };

  const installing = busyId !== null;
  const installed = tools.filter((x) => x.installed).length;
  const bundle = BUNDLES.find((b) => b.id === bundleId) ?? null;
  const lacking = bundle ? bundleLacking(bundle, tools) : [];
  const highlighted = new Set(bundle ? bundleTools(bundle, tools).map((x) => x.id) : []);

  return (
    <section data-page={viewId} className="col tl-page">
      <PageHeader
        icon={<Wrench size={22} />}
        title="厨具工具箱"
        subtitle="给本机 AI 备齐「能力工具」—— 让它能剪视频、控浏览器、做 PPT、跑脚本"
      >
        {!loading ? (
          <span className="text-sm text-ink-3" data-toolbox="count">
            {t("已装 {installed}/{total}", { installed, total: tools.length })}
          </span>
        ) : null}
        <button type="button" className="btn btn-sm" onClick={() => void load()}>
          <RefreshCw size={12} className={joinClasses(loading && "animate-spin")} />
          {t("刷新")}
        </button>
      </PageHeader>
      <p className="text-sm text-ink-2">
        {t("AI 是「厨师」，ffmpeg、Chrome、Python/LibreOffice 这些就是它的「厨具」：厨具齐了，它才能自己剪视频、上网找素材、做 PPT 和文档。")}
      </p>

      <div className="card col tl-card">
        <span className="text-sm text-ink-2">{t("按用途装齐一组厨具（选一个，高亮该装的）：")}</span>
        <div className="row tl-wrap">
          {BUNDLES.map((b) => (
            <button
              key={b.id}
              type="button"
              className="tl-chip"
              data-bundle={b.id}
              aria-pressed={b.id === bundleId}
              onClick={() => setBundleId((cur) => (cur === b.id ? null : b.id))}
            >
              {b.emoji} {t(b.name)}
            </button>
          ))}
        </div>
        {bundle ? (
          <div className="col" data-bundle-detail={bundle.id} style={{ alignItems: "flex-start" }}>
            <span className="text-sm">
              {bundle.emoji} <strong>{t(bundle.name)}</strong>
              {" · "}
              {t(bundle.desc)}{" "}
              {lacking.length > 0
                ? t("—— 还差：{names}", { names: lacking.map((x) => x.name).join("、") })
                : t("—— 都装好了 ✓")}
            </span>
            <span className="text-xs text-ink-3">
              {t(
                lacking.length > 0
                  ? "装齐后不用做别的：回工作台直接叫 AI 干活，它自己会用这些工具。"
                  : "直接回工作台叫 AI 干活就行，它自己会用这些工具，不用你再配置。",
              )}
            </span>
            {lacking.length > 0 ? (
              <button type="button" className="btn btn-primary btn-sm" disabled={installing} onClick={() => void installBundle(bundle.id)}>
                {t("一键装齐缺的")}
              </button>
            ) : null}
          </div>
        ) : null}
      </div>

      {installing ? (
        <div className="row text-sm text-ink-2" data-toolbox="progress">
          <span className="spinner" />
          {progress || t("安装中…")}
        </div>
      ) : null}

      {loading && tools.length === 0 ? (
        <div className="row text-sm text-ink-3 tl-pad">
          <span className="spinner" />
          {t("正在读取工具箱…")}
        </div>
      ) : (
        groupByCategory(tools).map((group) => (
          <div key={group.category} className="col" data-category={group.category} style={{ alignItems: "stretch" }}>
            <h3 className="tl-title">
              {categoryEmoji(group.category)} {t(group.category)}
            </h3>
            <div className="tl-grid">
              {group.tools.map((tool) => (
                <div
                  key={tool.id}
                  className={joinClasses("card row tl-card", highlighted.has(tool.id) && "tl-highlight")}
                  data-capability={tool.id}
                  data-installed={tool.installed ? "1" : "0"}
                >
                  <div className="grow col" style={{ alignItems: "flex-start", gap: 4 }}>
                    <span className="row tl-gap-6">
                      <strong>{t(tool.name)}</strong>
                      {tool.installed ? <span className="badge badge-success">{t("已装")}</span> : null}
                    </span>
                    <span className="text-sm text-ink-2">{t(tool.desc)}</span>
                    <span className="text-xs text-ink-3">{t(tool.uses)}</span>
                    {!tool.installed && !tool.can_install ? (
                      <span className="text-xs font-mono select-text">
                        {t("手动：{hint}", { hint: t(tool.manual_hint) })}
                      </span>
                    ) : null}
                  </div>
                  {tool.installed ? (
                    <Check size={18} className="text-success" />
                  ) : (
                    <button
                      type="button"
                      className="btn btn-sm"
                      disabled={installing || !tool.can_install}
                      title={tool.can_install ? t("一键安装 {name}", { name: tool.name }) : t("本平台需手动安装（见左侧命令）")}
                      onClick={() => void installOne(tool)}
                    >
                      {busyId === tool.id ? <span className="spinner" /> : null}
                      {t(busyId === tool.id ? "装中" : "一键装")}
                    </button>
                  )}
                </div>
              ))}
            </div>
          </div>
        ))
      )}
      <p className="text-xs text-ink-3">
        {t("安装走系统包管理器（Windows=winget · macOS=brew）。部分工具（如 Chrome/LibreOffice）安装时可能弹一次 UAC 授权，点「是」即可。装不上的用卡片里的手动命令，或到官网下载。")}
      </p>
    </section>
  );
}
