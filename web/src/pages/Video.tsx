// The video page: text-to-video and first-frame-to-video through the cloud,
// laid out like the draw page. Generation runs on the back end for minutes;
// the composer store keeps it across page visits, and every mount resumes
// the history's unfinished items once.
import { Clapperboard, ImagePlus, Loader2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { cmd, convertFileSrc, listen } from "../bridge";
import { useDropZone } from "../dropZones";
import { useI18n } from "../i18n";
import { errorText } from "../shell/events";
import { VIDEO_MODELS, isImagePath, shownVideoModel } from "./media/catalog";
import { ModelPicker } from "./media/ModelPicker";
import {
  MediaActions,
  MediaHeader,
  PromptBubble,
  fileDataUrl,
  imageFiles,
  reportFailure,
  type MediaPageProps,
} from "./media/shared";
import { createStore, useStore } from "../store";
import "./media/media.css";

export const VIDEO_PROGRESS_EVENT = "kavio:video_progress";

export interface VideoItem {
  id: number;
  prompt: string;
  model: string;
  task_id?: string;
  status: string;
  have_video?: boolean;
  error?: string;
  ts?: number;
}

export interface VideoComposer {
  busy: boolean;
  pendingPrompt: string;
  pendingRef: string | null;
  progress: string;
  prompt: string;
  model: string;
  ref: string | null;
  /** Counts finished runs and names the last new video, for whichever page is mounted then. */
  runs: number;
  lastId: number | null;
}

export const videoStore = createStore<VideoComposer>({
  busy: false,
  pendingPrompt: "",
  pendingRef: null,
  progress: "",
  prompt: "",
  model: VIDEO_MODELS[0]!.id,
  ref: null,
  runs: 0,
  lastId: null,
});

// Every catalogued model takes a first frame; a typed-in id is assumed not to.
const takesFirstFrame = (id: string) => VIDEO_MODELS.some((m) => m.id === id);

export default function Video(props: MediaPageProps) {
  const { onToast } = props;
  const { t } = useI18n();
  const s = useStore(videoStore);
  const [history, setHistory] = useState<VideoItem[]>([]);
  const [urls, setUrls] = useState<Record<number, string>>({});
  const [autoplay, setAutoplay] = useState<number | null>(null);
  const resumed = useRef(false);
  const content = useRef<HTMLElement | null>(null);
  const bottom = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const loadVideo = useCallback(async (id: number, visible: boolean) => {
    const path = await cmd.read_video<string>({ id });
    setUrls((now) => ({ ...now, [id]: convertFileSrc(path) }));
    if (visible) setAutoplay(id);
  }, []);

  const reload = useCallback((): Promise<VideoItem[] | null> => {
    return cmd
      .list_video_history<VideoItem[]>()
      .then((list) => {
        if (!Array.isArray(list)) return null;
        setHistory(list);
        return list;
      })
      .catch(() => null);
  }, []);

  useEffect(() => {
    void reload().then((list) => {
      if (!list || resumed.current) return;
      resumed.current = true;
      for (const item of list.filter((i) => i.status === "running")) {
        void cmd
          .resume_video({ id: item.id })
          .then(() => loadVideo(item.id, false))
          .catch(() => {})
          .finally(() => void reload());
      }
    });
  }, [reload, loadVideo]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<{ id?: number; phase?: string; progress?: string }>(VIDEO_PROGRESS_EVENT, (e) => {
      const p = e.payload ?? {};
      const text = p.phase === "running" ? t("生成中 {pct}", { pct: p.progress ?? "" }) : String(p.progress ?? "");
      if (videoStore.get().busy) videoStore.set({ progress: text });
    }).then((un) => (gone ? un() : (stop = un)));
    return () => {
      gone = true;
      stop?.();
    };
  }, [t]);

  // A run that ended (maybe while another visit of the page was mounted): the
  // history again, and its video loaded and played when the page is shown.
  const runs = s.runs;
  const seenRuns = useRef(runs);
  useEffect(() => {
    if (seenRuns.current === runs) return;
    seenRuns.current = runs;
    void reload();
    const id = videoStore.get().lastId;
    if (typeof id === "number") {
      const visible = (content.current?.getBoundingClientRect().width ?? 0) > 0;
      void loadVideo(id, visible).catch(() => {});
    }
  }, [runs, reload, loadVideo]);

  useEffect(() => {
    bottom.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [history, s.busy]);

  const setRef = (dataUrl: string) => {
    const change: Partial<VideoComposer> = { ref: dataUrl };
    if (!takesFirstFrame(videoStore.get().model)) {
      const first = VIDEO_MODELS[0]!;
      change.model = first.id;
      onToast(t("已切到{name}做图生视频（所选模型不支持首帧图）", { name: t(first.label).split("·")[0]!.trim() }));
    }
    videoStore.set(change);
  };

  const useFiles = (files: File[]) => {
    const file = files[0];
    if (!file) return onToast(t("只能用图片当首帧"));
    fileDataUrl(file)
      .then(setRef)
      .catch(() => onToast(t("读取图片失败")));
  };

  const drop = useDropZone<HTMLElement>((paths) => {
    const path = paths.find(isImagePath);
    if (!path) return onToast(t("只能用图片当首帧"));
    cmd
      .read_file_data_url<string>({ path })
      .then(setRef)
      .catch(() => onToast(t("读取图片失败")));
  });

  const generate = async () => {
    const now = videoStore.get();
    if (now.busy) return;
    const prompt = now.prompt.trim();
    if (!prompt) return onToast(t("请先输入要生成的视频画面"));
    const ref = now.ref;
    let model = now.model;
    if (ref && !takesFirstFrame(model)) model = VIDEO_MODELS[0]!.id;
    videoStore.set({
      busy: true,
      model,
      pendingPrompt: prompt,
      pendingRef: ref,
      progress: t(ref ? "上传首帧图并提交中…（图生视频较慢，请耐心等 1–3 分钟，勿重复点）" : "提交中…"),
      prompt: "",
      ref: null,
    });
    let id: number | null = null;
    try {
      id = await cmd.generate_video<number>({ prompt, model, image: ref });
      onToast(t("视频生成完成"));
    } catch (e) {
      reportFailure(
        e,
        "视频生成失败：{err}",
        (error) => ({
          kind: ref ? "image_video_failed" : "video_failed",
          summary: `${ref ? "图生视频" : "视频"}失败 model=${model}: ${error}`,
          detail: [`promptLen=${prompt.length}`, `model=${model}`, `i2v=${ref ? "true" : "false"}`, `error=${error}`],
        }),
        onToast,
        t,
      );
    } finally {
      videoStore.set({
        busy: false,
        pendingPrompt: "",
        pendingRef: null,
        progress: "",
        runs: videoStore.get().runs + 1,
        lastId: id,
      });
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void generate();
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = imageFiles(e.clipboardData?.items);
    if (files.length === 0) return;
    e.preventDefault();
    useFiles(files);
  };

  const exportItem = (id: number) =>
    cmd
      .export_video<string | null>({ id })
      .then((path) => {
        if (path) onToast(t("已保存到：{path}", { path }));
      })
      .catch((e) => onToast(t("保存失败：{err}", { err: errorText(e) })));

  const ordered = [...history].reverse();

  return (
    <section
      data-page={props.viewId}
      className="col media-page"
      ref={(el) => {
        content.current = el;
        drop.ref(el);
      }}
    >
      {drop.over ? <div className="media-drop-overlay">{t("松手设为首帧图（图生视频）")}</div> : null}
      <MediaHeader icon={<Clapperboard size={22} />} title="AI 视频" subtitle="文字生成视频 · 拖入首帧图可图生视频 · 异步出片约 1～3 分钟">
        <MediaActions
          page={props}
          onClear={
            history.length > 0
              ? () =>
                  void cmd
                    .clear_video_history()
                    .then(() => {
                      setUrls({});
                      setAutoplay(null);
                      onToast(t("已清空视频记录"));
                    })
                    .catch((e) => onToast(errorText(e)))
                    .finally(() => void reload())
              : null
          }
        />
      </MediaHeader>

      <div className="media-chat card" data-history>
        {history.length === 0 && !s.busy ? (
          <div className="media-empty col muted">
            <strong>{t("描述你想要的视频画面，回车即生成")}</strong>
            <span>{t("例如：一只橘猫宇航员在月球上慢跑，电影感，星空背景")}</span>
            <span>{t("视频较慢，出片约 1～3 分钟，切走也不中断")}</span>
          </div>
        ) : null}
        {ordered.map((item) => (
          <div key={item.id} className="media-item col" data-video-item={item.id} data-status={item.status}>
            <PromptBubble prompt={item.prompt} model={shownVideoModel(item.model)} />
            {item.status === "done" && item.have_video ? (
              <div className="col media-result">
                {urls[item.id] ? (
                  <video className="media-video" src={urls[item.id]} controls autoPlay={autoplay === item.id} />
                ) : (
                  <button
                    type="button"
                    className="btn btn-sm"
                    onClick={() => loadVideo(item.id, true).catch((e) => onToast(t("读取视频失败：{err}", { err: errorText(e) })))}
                  >
                    {t("播放视频")}
                  </button>
                )}
                <button type="button" className="btn btn-sm" onClick={() => void exportItem(item.id)}>
                  {t("下载")}
                </button>
              </div>
            ) : item.status === "running" ? (
              <div className="row muted small">
                <Loader2 size={14} className="spin" />
                {t("生成中…（重开后已自动续跑，约 1～3 分钟）")}
              </div>
            ) : (
              <div className="media-error" data-error>
                {t("视频生成失败：{err}", { err: item.error || t("未知错误") })}
              </div>
            )}
          </div>
        ))}
        {s.busy ? (
          <div className="media-item col" data-busy>
            <div className="media-bubble">
              {s.pendingRef ? <img src={s.pendingRef} alt="" className="media-thumb" /> : null}
              <div>{s.pendingPrompt}</div>
            </div>
            <div className="row muted small">
              <Loader2 size={14} className="spin" />
              <span data-progress>
                {t("{status} · 视频较慢，切到别的页面也不会中断", { status: s.progress || t("生成中…") })}
              </span>
            </div>
          </div>
        ) : null}
        <div ref={bottom} />
      </div>

      {s.ref ? (
        <div className="row media-refs" data-first-frame>
          <span className="small">{t("首帧图（图生视频）：")}</span>
          <span className="media-ref">
            <img src={s.ref} alt="" className="media-thumb" />
            <button type="button" className="media-ref-remove" aria-label={t("移除")} onClick={() => videoStore.set({ ref: null })}>
              <X size={10} />
            </button>
          </span>
        </div>
      ) : null}

      <div className="row media-composer">
        <button
          type="button"
          className="btn btn-sm"
          title={t("设首帧图做图生视频（也可拖入或粘贴）")}
          onClick={() => fileInput.current?.click()}
        >
          <ImagePlus size={16} />
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          hidden
          onChange={(e) => {
            useFiles(imageFiles(e.target.files));
            e.target.value = "";
          }}
        />
        <textarea
          className="input media-textbox"
          rows={2}
          value={s.prompt}
          placeholder={t(s.ref ? "描述首帧怎么动（回车生成图生视频）" : "描述要生成的视频画面，回车即生成（可拖/粘贴首帧图）")}
          onChange={(e) => videoStore.set({ prompt: e.target.value })}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <ModelPicker
          models={VIDEO_MODELS}
          value={s.model}
          onChange={(model) => videoStore.set({ model })}
          title="视频模型（看优缺点自己选）"
        />
        <button type="button" className="btn btn-primary" disabled={s.busy} onClick={() => void generate()} data-generate>
          {s.busy ? t("生成中") : t(s.ref ? "图生视频" : "生成视频")}
        </button>
      </div>
    </section>
  );
}
