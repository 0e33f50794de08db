// The reel desk: a storyboard (one shot a line, "picture::motion") becomes
// one clip per shot, joined into one film on the desktop by the back end's
// reel script. A running job and its log outlive a visit to the page; the
// finished reels are remembered in local storage.
import { Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { cmd } from "../bridge";
import { useI18n } from "../i18n";
import { errorText } from "../shell/events";
import { parseStoryboard } from "./media/catalog";
import { createStore, useStore } from "../store";
import { readArray, removeKey, writeJson } from "../storage";
import "./media/media.css";

export const REEL_HISTORY_KEY = "kavio.clipora.history";
const HISTORY_MAX = 30;
const LOG_BYTES = 4096;
const LOG_POLL_MS = 2000;

export interface ReelResult {
  ok?: boolean;
  file?: string;
  shots?: number;
  clips?: number;
  elapsed?: string;
  error?: string;
}

export interface ReelEntry {
  ts: number;
  file: string;
  shots: number;
  clips: number;
  elapsed: string;
}

interface Catalogue {
  video?: string[];
  image?: string[];
  tts?: string[];
}

export const reelRun = createStore<{ running: boolean; result: ReelResult | null; log: string }>({
  running: false,
  result: null,
  log: "",
});

export function readReelHistory(): ReelEntry[] {
  return readArray<ReelEntry>(REEL_HISTORY_KEY);
}

/** The end of the reel log into the run state; failures keep the last text. */
function readLog(): Promise<void> {
  return cmd
    .clipora_progress_tail<string>({ bytes: LOG_BYTES })
    .then((text) => reelRun.set({ log: String(text ?? "") }))
    .catch(() => {});
}

const DEFAULT_BOARD =
  "赛博朋克未来城市夜景，霓虹，飞行汽车::镜头缓慢推进，霓虹闪烁\n" + "发光的AI核心，蓝紫光，数据流环绕::核心旋转发光";

export default function Clipora({ onToast = () => {}, viewId = "clipora" }: { onToast?: (text: string) => void; viewId?: string }) {
  const { t } = useI18n();
  const run = useStore(reelRun);
  const [models, setModels] = useState<Catalogue | null>(null);
  const [modelsError, setModelsError] = useState("");
  const [board, setBoard] = useState(() => t(DEFAULT_BOARD));
  const [style, setStyle] = useState(() => t("电影感，超清8k"));
  const [resolution, setResolution] = useState("720p");
  const [seconds, setSeconds] = useState("5");
  const [i2v, setI2v] = useState(false);
  const [history, setHistory] = useState<ReelEntry[]>(readReelHistory);
  const shots = parseStoryboard(board);

  const loadModels = () => {
    setModels(null);
    setModelsError("");
    cmd
      .clipora_models<{ models?: Catalogue }>()
      .then((reply) => setModels(reply?.models ?? {}))
      .catch((e) => {
        const text = errorText(e);
        setModelsError(text);
        onToast(t("拉模型目录失败：{err}", { err: text }));
      });
  };
  useEffect(loadModels, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!run.running) return;
    const poll = () => void readLog();
    poll();
    const timer = setInterval(poll, LOG_POLL_MS);
    return () => clearInterval(timer);
  }, [run.running]);

  const start = async () => {
    if (shots.length === 0) return onToast(t("请至少写一个镜头（每行「画面::怎么动」）"));
    const duration = Number(seconds) || 5;
    reelRun.set({ running: true, result: null });
    try {
      const result = (await cmd.clipora_reel<ReelResult>({
        spec: { shots, style, resolution, duration, i2v, out: "" },
      })) ?? { ok: false };
      reelRun.set({ result });
      if (result.ok && result.file) {
        const entry: ReelEntry = {
          ts: Date.now(),
          file: result.file,
          shots: result.shots ?? 0,
          clips: result.clips ?? 0,
          elapsed: result.elapsed ?? "",
        };
        const list = [entry, ...readReelHistory()].slice(0, HISTORY_MAX);
        writeJson(REEL_HISTORY_KEY, list);
        setHistory(list);
      }
      onToast(
        result.ok
          ? t("成片完成：{clips}/{shots} 镜", { clips: result.clips ?? 0, shots: result.shots ?? 0 })
          : t("成片失败：{err}", { err: result.error ?? "" }),
      );
    } catch (e) {
      onToast(t("成片失败：{err}", { err: errorText(e) }));
    } finally {
      // The last lines were written after the last poll.
      await readLog();
      reelRun.set({ running: false });
    }
  };

  const result = run.result;
  return (
    <section data-page={viewId} className="col media-page">
      <header className="col">
        <h1 className="shell-page-title">
          {t("CinovaClipora · 视频量产台")} <span className="badge">{t("测试")}</span>
        </h1>
        <p className="shell-page-subtitle">
          {t("用全球最强模型一键出成片（分镜 → 出视频 → 拼接）。默认文生视频（快·稳）；勾「图生视频」更可控。成片落桌面。")}
        </p>
      </header>

      <div className="card col" data-models style={{ gap: 6, padding: 12 }}>
        <strong> {t("当前可用模型")}</strong>
        {modelsError ? (
          <div className="row" style={{ gap: 6 }}>
            <span>{t("拉取失败")}</span>
            <span className="muted small" title={modelsError}>
              {modelsError}
            </span>
            <button type="button" className="btn btn-sm" onClick={loadModels}>
              {t("重试")}
            </button>
          </div>
        ) : models ? (
          (
            [
              ["视频", models.video],
              ["作图", models.image],
              ["语音", models.tts],
            ] as const
          ).map(([label, list]) => (
            <div key={label} className="row media-preset-row">
              <span className="small">{t(label)}</span>
              {(list ?? []).map((name) => (
                <span key={name} className="badge media-chip">
                  {name}
                </span>
              ))}
            </div>
          ))
        ) : (
          <span className="row muted small">
            <Loader2 size={14} className="spin" /> {t("加载中…")}
          </span>
        )}
      </div>

      <div className="card col" style={{ gap: 8, padding: 12 }}>
        <label className="col">
          {t("分镜（每行一镜：画面::怎么动）")}
          <textarea className="input" rows={5} value={board} onChange={(e) => setBoard(e.target.value)} data-board />
        </label>
        <div className="row" style={{ gap: 12, flexWrap: "wrap" }}>
          <label className="col">
            {t("画风")}
            <input className="input" value={style} onChange={(e) => setStyle(e.target.value)} />
          </label>
          <label className="col">
            {t("分辨率")}
            <select className="input" value={resolution} onChange={(e) => setResolution(e.target.value)}>
              <option value="480p">480p</option>
              <option value="720p">720p</option>
              <option value="1080p">1080p</option>
            </select>
          </label>
          <label className="col">
            {t("每镜秒数")}
            <input className="input" type="number" min={5} max={15} value={seconds} onChange={(e) => setSeconds(e.target.value)} />
          </label>
          <label className="row" style={{ gap: 6 }}>
            <input type="checkbox" checked={i2v} onChange={(e) => setI2v(e.target.checked)} />
            {t("图生视频（先出图当首帧，更可控但慢）")}
          </label>
        </div>
        <button type="button" className="btn btn-primary" disabled={run.running} onClick={() => void start()} data-run>
          {" "}
          {run.running ? t("生成中…（可能几分钟，别关窗）") : t("一键成片（{n} 镜）", { n: shots.length })}
        </button>
      </div>

      {run.running || run.log ? (
        <div className="card col" style={{ gap: 6, padding: 12 }} data-log>
          <strong className="row" style={{ gap: 6 }}>
            {run.running ? (
              <>
                <Loader2 size={14} className="spin" />
                {t("正在生成…（切到别的页面也不会中断，回来还能看到这里）")}
              </>
            ) : (
              t("上次的生成过程")
            )}
          </strong>
          <pre className="media-log">{run.log || t("（还没有输出，稍等…）")}</pre>
        </div>
      ) : null}

      {result ? (
        <div className={result.ok ? "card" : "card media-error"} style={{ padding: 12 }} data-result>
          {result.ok ? (
            <>
              <div>
                {t("✓ 成片完成：{clips}/{shots} 镜，用时 {elapsed}", {
                  clips: result.clips ?? 0,
                  shots: result.shots ?? 0,
                  elapsed: result.elapsed ?? "",
                })}
              </div>
              <div className="muted small">{result.file}</div>
            </>
          ) : (
            <div>{"✗ " + (result.error || t("失败"))}</div>
          )}
        </div>
      ) : null}

      {history.length > 0 ? (
        <div className="card col" style={{ gap: 6, padding: 12 }} data-reel-history>
          <div className="row" style={{ justifyContent: "space-between" }}>
            <strong>{t("生成历史（{n}）", { n: history.length })}</strong>
            <button
              type="button"
              className="btn btn-sm"
              onClick={() => {
                removeKey(REEL_HISTORY_KEY);
                setHistory([]);
              }}
            >
              {t("清空")}
            </button>
          </div>
          {history.map((h) => (
            <button
              key={h.ts + h.file}
              type="button"
              className="btn btn-sm col"
              title={h.file}
              style={{ alignItems: "flex-start" }}
              onClick={() =>
                void cmd.open_dir_external({ path: h.file, app: "reveal" }).catch(() => onToast(t("打不开：{file}", { file: h.file })))
              }
            >
              <span>{new Date(h.ts).toLocaleString()}</span>
              <span>{t("{clips}/{shots} 镜 · {elapsed}", { clips: h.clips, shots: h.shots, elapsed: h.elapsed })}</span>
              <span className="muted small">{h.file}</span>
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
