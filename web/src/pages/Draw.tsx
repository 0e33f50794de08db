// The draw page: text-to-image and image-to-image through the cloud, laid out
// like a chat (the back end's history above, a composer below). The composer
// lives in a store of the whole run, so a drawing keeps going when the user
// leaves the page and shows again on return. The history is drawn by
// ./media/DrawHistory.tsx and the presets by ./media/DrawPresets.tsx.
import { ImageIcon, ImagePlus, Loader2, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { cmd } from "../bridge";
import { useDropZone } from "../dropZones";
import { useI18n } from "../i18n";
import { errorText } from "../shell/events";
import { useStore } from "../store";
import { IMAGE_MODELS, IMAGE_SIZES, asksAboutSite, canEdit, holdsAddress, isImagePath, runModel, type Preset } from "./media/catalog";
import { DrawHistory } from "./media/DrawHistory";
import { DrawPresets } from "./media/DrawPresets";
import { MAX_REFS, drawStore, type DrawItem, type ImageRecord } from "./media/drawStore";
import { ModelPicker } from "./media/ModelPicker";
import {
  Lightbox,
  MediaActions,
  MediaHeader,
  fileDataUrl,
  imageFiles,
  reportFailure,
  toPngDataUrl,
  type LightboxImage,
  type MediaPageProps,
} from "./media/shared";
import "./media/media.css";

export { MAX_REFS, drawStore, type DrawComposer, type DrawItem } from "./media/drawStore";

const COMPOSER_MAX_AUTO = 192;

export default function Draw(props: MediaPageProps) {
  const { onToast } = props;
  const { t } = useI18n();
  const s = useStore(drawStore);
  const [history, setHistory] = useState<DrawItem[]>([]);
  const [preset, setPreset] = useState<Preset | null>(null);
  const [lightbox, setLightbox] = useState<LightboxImage | null>(null);
  const [manualHeight, setManualHeight] = useState<number | null>(null);
  const textBox = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const reload = useCallback(() => {
    cmd
      .list_draw_history<DrawItem[]>()
      .then((list) => {
        if (Array.isArray(list)) setHistory(list);
      })
      .catch(() => {});
  }, []);
  useEffect(reload, [reload, s.runs]);
  // The text box grows with its text up to 192 px, until the user drags its handle.
  const autoHeight = useRef(0);
  useLayoutEffect(() => {
    const box = textBox.current;
    if (!box || manualHeight !== null) return;
    box.style.height = "auto";
    autoHeight.current = Math.min(box.scrollHeight, COMPOSER_MAX_AUTO);
    box.style.height = `${autoHeight.current}px`;
  }, [s.prompt, manualHeight]);
  const onComposerMouseUp = () => {
    const height = textBox.current?.offsetHeight ?? 0;
    if (height <= 0) return;
    if (manualHeight === null ? Math.abs(height - autoHeight.current) > 8 : height !== manualHeight) setManualHeight(height);
  };


  const addRefs = (added: string[], offered: number) => {
    const now = drawStore.get().refs;
    drawStore.set({ refs: [...now, ...added].slice(0, MAX_REFS) });
    if (offered > added.length && added.length > 0) onToast(t("已加 {n} 张（上限 {max}）", { n: added.length, max: MAX_REFS }));
  };

  const freeSlots = (): number => {
    const free = MAX_REFS - drawStore.get().refs.length;
    if (free <= 0) onToast(t("最多 {n} 张参考图", { n: MAX_REFS }));
    return free;
  };

  const onDropPaths = async (paths: string[]) => {
    const images = paths.filter(isImagePath);
    if (images.length === 0) return onToast(t("只能拖入图片文件"));
    const free = freeSlots();
    if (free <= 0) return;
    const taken = images.slice(0, free);
    const read = await Promise.all(
      taken.map((path) =>
        cmd
          .read_file_data_url<string>({ path })
          .then((url) => toPngDataUrl(url))
          .catch(() => null),
      ),
    );
    const ok = read.filter((x): x is string => typeof x === "string");
    if (ok.length === 0) return onToast(t("读取图片失败"));
    addRefs(ok, images.length);
  };
  const drop = useDropZone<HTMLDivElement>((paths) => void onDropPaths(paths));

  const addFiles = async (files: File[]) => {
    if (files.length === 0) return;
    const free = freeSlots();
    if (free <= 0) return;
    const taken = files.slice(0, free);
    try {
      const urls = await Promise.all(taken.map(async (f) => toPngDataUrl(await fileDataUrl(f))));
      addRefs(urls, files.length);
    } catch {
      onToast(t("读取图片失败：请换一张能正常打开的 PNG/JPG 图片"));
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = imageFiles(e.clipboardData?.items);
    if (files.length === 0) return;
    e.preventDefault();
    void addFiles(files);
  };

  const generate = async () => {
    const now = drawStore.get();
    if (now.busy) return;
    const prompt = now.prompt.trim();
    const refs = [...now.refs];
    if (!prompt) {
      onToast(t(refs.length > 0 ? "请描述要怎么改这张图（例如：换成星空背景）" : "请先输入要画的内容"));
      return;
    }
    if (!now.urlWarned && asksAboutSite(prompt)) {
      drawStore.set({ urlWarned: true });
      onToast(
        t(
          "画图模型打不开网页，看不到那个网站的任何内容——它只会照着域名编。请直接描述你要的画面（想按官网内容出图，就把公司业务、主色、要出现的文字打出来）。再点一次即按原文作画。",
        ),
      );
      return;
    }
    const model = runModel(now.model, refs.length > 0);
    const { size, quality } = now;
    setPreset(null);
    drawStore.set({ busy: true, pendingPrompt: prompt, pendingRefs: refs, prompt: "", refs: [], urlWarned: false });
    try {
      const record =
        refs.length > 0
          ? await cmd.generate_image_edit<ImageRecord>({ prompt, model, size, images: refs })
          : await cmd.generate_image<ImageRecord>({ prompt, model, size, quality });
      const hasImage = Boolean(record?.b64 || record?.url);
      if (hasImage && record?.fallback_from) {
        onToast(t("{from} 这次没画成，已自动换 {to} 重画好了", { from: record.fallback_from, to: record.model ?? "" }));
      } else {
        onToast(t(hasImage ? "出图成功" : "未拿到图片"));
      }
    } catch (e) {
      const edit = refs.length > 0;
      reportFailure(
        e,
        "出图失败：{err}",
        (error) => ({
          kind: edit ? "image_edit_failed" : "draw_failed",
          summary: `${edit ? "图生图" : "作图"}失败 model=${model}: ${error}`,
          detail: [`promptLen=${prompt.length}`, `model=${model}`, `size=${size}`, `refs=${refs.length}`, `error=${error}`],
        }),
        onToast,
        t,
      );
    } finally {
      drawStore.set({ busy: false, pendingPrompt: "", pendingRefs: [], runs: drawStore.get().runs + 1 });
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void generate();
    }
  };

  const choosePreset = (p: Preset) => {
    drawStore.set({ prompt: p.prompt, ...(p.size ? { size: p.size } : {}) });
    setPreset(p);
    textBox.current?.focus();
  };

  const exportItem = (item: DrawItem) => {
    cmd
      .export_draw<string | null>({ id: item.id })
      .then((path) => {
        if (path) onToast(t("已保存到：{path}", { path }));
      })
      .catch((e) => onToast(t("保存失败：{err}", { err: errorText(e) })));
  };


  const refs = s.refs;
  const pickerModels = refs.length > 0 ? IMAGE_MODELS.filter(canEdit) : IMAGE_MODELS;

  return (
    <section data-page={props.viewId} className="col media-page" ref={drop.ref}>
      {drop.over ? <div className="media-drop-overlay">{t("松手添加参考图（图生图）")}</div> : null}
      <MediaHeader icon={<ImageIcon size={22} />} title="AI 作图" subtitle="输入文字即画 · 拖入参考图可改图 · 用内置 Key 计费">
        <MediaActions
          page={props}
          onClear={
            history.length > 0
              ? () =>
                  void cmd
                    .clear_draw_history()
                    .then(() => onToast(t("已清空作图记录")))
                    .catch((e) => onToast(errorText(e)))
                    .finally(reload)
              : null
          }
        />
      </MediaHeader>

      <DrawHistory
        history={history}
        onExport={exportItem}
        onLightbox={setLightbox}
        onPresetDone={() => setPreset(null)}
        onToast={onToast}
      />

      <DrawPresets preset={preset} onChoose={choosePreset} onDismiss={() => setPreset(null)} />

      {refs.length > 0 ? (
        <div className="row media-refs" data-refs>
          <span className="small">{t("参考图（图生图）：")}</span>
          {refs.map((r, i) => (
            <span key={i} className="media-ref">
              <img src={r} alt="" className="media-thumb" onClick={() => setLightbox({ src: r, name: `ref-${i + 1}.png` })} />
              <button
                type="button"
                className="media-ref-remove"
                aria-label={t("移除")}
                onClick={() => drawStore.set({ refs: drawStore.get().refs.filter((_, j) => j !== i) })}
              >
                <X size={10} />
              </button>
            </span>
          ))}
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => drawStore.set({ refs: [] })}>
            {t("清空")}
          </button>
        </div>
      ) : null}

      {holdsAddress(s.prompt) ? (
        <div className="media-warning small" data-url-warning>
          ⚠️{" "}
          {t(
            "画图模型打不开网页，看不到这个网址里的任何内容——它只会照着域名编。想按官网内容出图，请把公司做什么、主色、要出现的文字直接写出来。（想分析网站请用「网站体检」页）",
          )}
        </div>
      ) : null}

      <div className="row media-composer">
        <button
          type="button"
          className="btn btn-sm"
          title={t("添加参考图（也可直接拖入或粘贴）")}
          onClick={() => fileInput.current?.click()}
        >
          <ImagePlus size={16} />
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          multiple
          hidden
          onChange={(e) => {
            void addFiles(imageFiles(e.target.files));
            e.target.value = "";
          }}
        />
        <textarea
          ref={textBox}
          className="input media-textbox"
          rows={2}
          value={s.prompt}
          placeholder={t(
            refs.length > 0 ? "描述要怎么改这张图（回车发送）" : "描述要画的画面，回车即画（Shift+Enter 换行；可拖/粘贴参考图）",
          )}
          style={manualHeight !== null ? { height: manualHeight, maxHeight: "70vh" } : undefined}
          onMouseUp={onComposerMouseUp}
          onChange={(e) => drawStore.set({ prompt: e.target.value })}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        {pickerModels.length > 1 ? (
          <ModelPicker
            models={pickerModels}
            value={refs.length > 0 ? runModel(s.model, true) : s.model}
            onChange={(model) => drawStore.set({ model })}
            title={
              refs.length > 0
                ? "改图模型（只列支持改图的；默认 GPT Image 2 最听话）"
                : "作图模型（看优缺点自己选；某个模型的上游挂了就换一个）"
            }
          />
        ) : null}
        {refs.length === 0 ? (
          <div className="row" title={t("画质：标准省钱；高清更精细，但约 4 倍价钱")} data-quality>
            <button
              type="button"
              className={"btn btn-sm" + (s.quality === "medium" ? " btn-primary" : "")}
              aria-pressed={s.quality === "medium"}
              onClick={() => drawStore.set({ quality: "medium" })}
            >
              {t("标准")}
            </button>
            <button
              type="button"
              className={"btn btn-sm" + (s.quality === "high" ? " btn-primary" : "")}
              aria-pressed={s.quality === "high"}
              onClick={() => {
                drawStore.set({ quality: "high" });
                onToast(t("已切高清：更精细，但约 4 倍价钱；通用配图用标准即可"));
              }}
            >
              {t("高清")}
            </button>
          </div>
        ) : null}
        <ModelPicker
          models={IMAGE_SIZES}
          value={s.size}
          onChange={(size) => drawStore.set({ size })}
          title="出图尺寸（可手填任意尺寸；拿不准就选「自动」）"
          inputPlaceholder="手填尺寸，如 1024x1536，回车确认"
        />
        <button type="button" className="btn btn-primary" disabled={s.busy} onClick={() => void generate()} data-generate>
          {s.busy ? (
            <>
              <Loader2 size={14} className="spin" />
              {t("出图中")}
            </>
          ) : (
            t(refs.length > 0 ? "改图" : "生成")
          )}
        </button>
      </div>
      {lightbox ? <Lightbox image={lightbox} onClose={() => setLightbox(null)} /> : null}
    </section>
  );
}
