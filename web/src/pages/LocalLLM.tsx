// "本地大模型": what size of model this computer can run, the Ollama engine,
// and pulling, importing and running local models in a terminal window.
import { AlertTriangle, Check, ChevronDown, Cpu, ExternalLink, HardDrive, MemoryStick, Monitor, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, dialogOpen, listen, openUrl } from "../bridge";
import { Sentence, useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { errorText } from "../shell/events";
import { PageHeader } from "../shell/PageHeader";
import type { PageProps } from "../shell/types";
import {
  FALLBACK_MODEL,
  OLLAMA_DOWNLOAD_URL,
  OLLAMA_LIBRARY_URL,
  formatGb,
  ggufModelName,
  progressPercent,
  validModelName,
  type EngineStatus,
  type Hardware,
} from "./tools/localModel";
import "./tools/tools.css";

export default function LocalLLM({ viewId, onToast }: PageProps) {
  const { t } = useI18n();
  const [hw, setHw] = useState<Hardware | null>(null);
  const [engine, setEngine] = useState<EngineStatus | null>(null);
  const [first, setFirst] = useState(true);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState("");
  const [chosen, setChosen] = useState<string | null>(null);
  const [other, setOther] = useState("");
  const [importing, setImporting] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const busy = useRef({ install: false, import: false });

  const refresh = useCallback(async () => {
    setRefreshing(true);
    const [h, s] = await Promise.all([
      cmd.detect_hardware<Hardware>().catch(() => null),
      cmd.ollama_status<EngineStatus>().catch(() => null),
    ]);
    setHw(h);
    setEngine(s);
    setFirst(false);
    setRefreshing(false);
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const model = chosen ?? hw?.recommend?.model ?? FALLBACK_MODEL;
  const models = Array.isArray(engine?.models) ? engine.models : [];
  const ready = engine?.installed === true;

  const openTerminal = async (line: string, toast: string) => {
    try {
      await cmd.term_open_external({ cmd: line });
      onToast(toast);
    } catch (e) {
      onToast(t("打开终端失败：{err}", { err: errorText(e) }));
    }
  };

  const installEngine = async () => {
    if (busy.current.install) return;
    busy.current.install = true;
    setInstalling(true);
    setProgress(t("准备下载 Ollama 引擎…"));
    const stop = await listen<string>("kavio:ollama_progress", (e) => setProgress(String(e.payload ?? "")));
    try {
      onToast(String(await cmd.install_ollama<string>()));
      await refresh();
    } catch (e) {
      onToast(t("安装失败：{err}", { err: errorText(e) }));
    } finally {
      stop();
      setProgress("");
      setInstalling(false);
      busy.current.install = false;
    }
  };

  const pullOther = () => {
    const name = other.trim();
    if (!name) return;
    if (!validModelName(name)) {
      onToast(t("模型名只能用字母、数字和 . _ : / -（照着模型库里的写法填）"));
      return;
    }
    void openTerminal(`ollama pull ${name}`, t("正在下载 {model}（在终端窗口看进度，下完回来点「刷新」）", { model: name }));
    setOther("");
  };

  const importGguf = async () => {
    if (busy.current.import) return;
    busy.current.import = true;
    setImporting(true);
    try {
      const picked = await dialogOpen({ multiple: false, filters: [{ name: t("GGUF 模型"), extensions: ["gguf"] }] });
      if (typeof picked !== "string") return;
      onToast(String(await cmd.import_gguf_model<string>({ path: picked, name: ggufModelName(picked) })));
      await refresh();
    } catch (e) {
      onToast(t("导入失败：{err}", { err: errorText(e) }));
    } finally {
      busy.current.import = false;
      setImporting(false);
    }
  };

  if (first) {
    return (
      <section data-page={viewId} className="row text-sm text-ink-3 tl-pad">
        <span className="spinner" />
        {t("正在体检你的电脑配置…")}
      </section>
    );
  }

  const rec = hw?.recommend;
  const gpuText = hw?.gpu_accelerated
    ? hw.gpu_vram_mb
      ? t("{v} 显存", { v: formatGb(hw.gpu_vram_mb) })
      : t("可加速")
    : t("无独显");

  return (
    <section data-page={viewId} className="col tl-page">
      <div className="card col tl-card">
        <PageHeader icon={<Monitor size={22} />} title="本地大模型 · 在自己电脑上跑 AI" />
        <div className="row tl-wrap">
          {["离线可用", "完全免费", "数据不出本机"].map((b) => (
            <span key={b} className="badge badge-neutral">{t(b)}</span>
          ))}
        </div>
        <p className="text-sm text-ink-2">
          <Sentence
            text="适合隐私敏感、断网、想白嫖的场景。效果受电脑配置限制 —— 要又快又聪明（满血 DeepSeek-V4），还是用「{cloud}」更划算。"
            vars={{ cloud: <strong>{t("zeplon云")}</strong> }}
          />
        </p>
      </div>

      {hw ? (
        <div className="card col tl-card" data-local="hardware">
          <div className="row">
            <h2 className="tl-title grow">{t("这台电脑能跑多大的模型")}</h2>
            <button type="button" className="btn btn-sm" onClick={() => void refresh()}>
              <RefreshCw size={12} />
              {t("重新检测")}
            </button>
          </div>
          <div className="row" style={{ alignItems: "stretch" }}>
            <div className="col tl-tile">
              <span className="row text-xs text-ink-3"><MemoryStick size={12} />{t("内存")}</span>
              <strong>{formatGb(hw.ram_total_mb)}</strong>
            </div>
            <div className="col tl-tile">
              <span className="row text-xs text-ink-3"><HardDrive size={12} />{t("显卡")}</span>
              <strong className={joinClasses(hw.gpu_accelerated && "text-success")}>{gpuText}</strong>
              {hw.gpu_name ? <span className="text-xs text-ink-3">{hw.gpu_name}</span> : null}
            </div>
            <div className="col tl-tile">
              <span className="row text-xs text-ink-3"><Cpu size={12} />CPU</span>
              <strong>{t("{n} 核", { n: hw.cpu_cores ?? "—" })}</strong>
            </div>
          </div>
          {rec ? (
            <div className={joinClasses("card col tl-card", rec.can_run_decent ? "tl-highlight" : "tl-warn")} data-local="recommend">
              <strong className="row">
                {rec.can_run_decent ? null : <AlertTriangle size={14} className="text-warning" />}
                {t("推荐：{model}", { model: t(rec.model_label) })}
              </strong>
              <span className="text-sm font-mono">
                {rec.model} · {t("约 {gb} GB", { gb: rec.size_gb })}
              </span>
              <span className="text-xs text-ink-3">{t(rec.note)}</span>
            </div>
          ) : null}
          {rec?.alternatives?.length ? (
            <details>
              <summary className="row text-sm" style={{ cursor: "pointer" }}>
                <ChevronDown size={12} />
                {t("想换个模型？展开全部 {n} 个", { n: rec.alternatives.length })}
              </summary>
              <div className="tl-grid" style={{ marginTop: 8 }}>
                {rec.alternatives.map((a) => (
                  <button
                    key={a.model}
                    type="button"
                    className={joinClasses("card col tl-big", a.model === model && "tl-highlight")}
                    data-alternative={a.model}
                    onClick={() => setChosen(a.model)}
                  >
                    <strong className="row tl-gap-6">
                      {t(a.label)}
                      {a.model === model ? <Check size={12} className="text-success" /> : null}
                    </strong>
                    <span className="text-xs text-ink-3">{a.size_gb} GB</span>
                    <span className="text-xs text-ink-3">{t(a.note)}</span>
                  </button>
                ))}
              </div>
            </details>
          ) : null}
        </div>
      ) : null}

      <div className="card col tl-card" data-local="engine" data-installed={ready ? "1" : "0"}>
        <div className="row">
          <h2 className="tl-title grow">{t("一键玩转本地大模型")}</h2>
          {ready ? (
            <span className="badge badge-success">
              {t("引擎已装")}
              {engine?.version ? ` · ${engine.version}` : ""}
            </span>
          ) : null}
        </div>
        {!ready ? (
          <div className="col" style={{ alignItems: "stretch" }}>
            <span className="row">
              <span className="tl-step">1</span>
              <strong>{t("先装 Ollama 引擎")}</strong>
              <span className="text-xs text-ink-3">{t("约 700 MB · 免管理员 · 装到本地盘")}</span>
            </span>
            <p className="text-sm text-ink-2">{t("Ollama 是跑本地模型的引擎，装一次即可。装完会自动在后台启动服务。")}</p>
            <div className="row">
              <button type="button" className="btn btn-primary btn-sm" disabled={installing} onClick={() => void installEngine()}>
                {installing ? <span className="spinner" /> : null}
                {t(installing ? "安装中…" : "一键安装 Ollama 引擎")}
              </button>
              <button type="button" className="btn btn-sm" onClick={() => void openUrl(OLLAMA_DOWNLOAD_URL).catch(() => {})}>
                {t("手动下载")}
              </button>
            </div>
            {installing ? (
              <div className="col" data-local="progress" style={{ alignItems: "stretch", gap: 4 }}>
                <span className="text-xs text-ink-3">{progress}</span>
                <div className="tl-bar">
                  <span style={{ width: `${progressPercent(progress)}%` }} />
                </div>
              </div>
            ) : null}
          </div>
        ) : (
          <div className="col" style={{ alignItems: "stretch" }}>
            <div className="row">
              <span className="tl-step">2</span>
              <strong>{t("下载模型")}</strong>
              <span className="font-mono text-sm grow" data-local="model">{model}</span>
              {models.includes(model) ? (
                <span className="badge badge-success">{t("已下载")}</span>
              ) : (
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  onClick={() => void openTerminal(`ollama pull ${model}`, t("正在下载模型 {model}（在终端窗口看进度）", { model }))}
                >
                  {t("下载这个模型")}
                </button>
              )}
            </div>
            <div className="row tl-wrap">
              <span className="tl-step">+</span>
              <strong>{t("用别的模型")}</strong>
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => void openUrl(OLLAMA_LIBRARY_URL).catch(() => {})}>
                {t("去模型库找名字 →")}
              </button>
              <input
                className="input grow"
                value={other}
                placeholder={t("模型名，例如 llama3.2:3b")}
                onChange={(e) => setOther(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") pullOther();
                }}
              />
              <button type="button" className="btn btn-sm" disabled={other.trim() === ""} onClick={pullOther}>
                {t("拉取")}
              </button>
              <button type="button" className="btn btn-sm" data-local="import" disabled={importing} onClick={() => void importGguf()}>
                {importing ? <span className="spinner" /> : null}
                {t("导入本地 .gguf 文件")}
              </button>
              <span className="text-xs text-ink-3">{t("已经下好的模型文件，直接挂进来用")}</span>
            </div>
            <div className="row">
              <span className="tl-step">3</span>
              <strong>{t("开始聊天")}</strong>
              <span className="text-xs text-ink-3 grow">{t("在终端里直接对话，输入 /bye 退出")}</span>
              <button
                type="button"
                className="btn btn-primary btn-sm"
                onClick={() => void openTerminal(`ollama run ${model}`, t("已为本地模型 {model} 打开终端", { model }))}
              >
                {t("运行 / 聊天")}
              </button>
            </div>
            <div className="row tl-wrap" data-local="models">
              <span className="text-sm text-ink-2">{t(models.length > 0 ? "已下载：" : "还没有已下载的模型")}</span>
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                title={t("在终端里下完模型后，点这里刷新列表")}
                disabled={refreshing}
                onClick={() => void refresh()}
              >
                {t(refreshing ? "刷新中…" : "刷新")}
              </button>
              {models.map((m) => (
                <button
                  key={m}
                  type="button"
                  className="tl-chip font-mono"
                  data-model={m}
                  title={t("运行 {m}", { m })}
                  onClick={() => void openTerminal(`ollama run ${m}`, t("已为 {m} 打开终端", { m }))}
                >
                  {m}
                </button>
              ))}
            </div>
          </div>
        )}
      </div>

      <button type="button" className="card row tl-card" onClick={() => void openUrl(OLLAMA_LIBRARY_URL).catch(() => {})}>
        <div className="grow col" style={{ alignItems: "flex-start", gap: 2 }}>
          <strong>{t("浏览模型库 · 官方文档")}</strong>
          <span className="text-xs text-ink-3">{t("更多模型选择 · 配置说明 · 常见问题（Ollama 官网）")}</span>
        </div>
        <span className="row text-sm text-accent">
          {t("打开官网 →")}
          <ExternalLink size={12} />
        </span>
      </button>
    </section>
  );
}
