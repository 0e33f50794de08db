// The QR poster page's left column: the background card (upload, AI
// generation, a recent drawing), the code card (a screenshot to crop, or a
// code made from text) and the card that adjusts the code's placement.
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Crosshair, Loader2 } from "lucide-react";
import { useRef, useState } from "react";
import { cmd } from "../../bridge";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { errorText } from "../../shell/events";
import { IMAGE_MODELS, IMAGE_SIZES } from "./catalog";
import { ModelPicker } from "./ModelPicker";
import { qrPngDataUrl } from "./qrImage";
import type { Loaded } from "./qrMerge";
import { defaultPlacement, nudge, resizeToPercent, sliderValue, type Placement, type Size } from "./qrPlacement";

export type BackgroundChooser = null | "upload" | "generate" | "history";
export type CodeChooser = null | "upload" | "generate";

interface DropTarget {
  ref: (element: HTMLDivElement | null) => void;
  over: boolean;
}

/** Reads the first picture of a file pick and hands its data URL on. */
type PickedReader = (files: FileList | null, use: (url: string) => void) => void;

/** The row of tabs of a chooser; `tabs` holds each tab's id and label. */
function ChooserTabs<Id extends string>(props: { tabs: ReadonlyArray<readonly [Id, string]>; tab: Id; onPick: (id: Id) => void }) {
  const { tabs, tab, onPick } = props;
  const { t } = useI18n();
  return (
    <div className="row media-tabs">
      {tabs.map(([id, label]) => (
        <button key={id} type="button" className={"btn btn-sm" + (tab === id ? " btn-primary" : "")} onClick={() => onPick(id)}>
          {t(label)}
        </button>
      ))}
    </div>
  );
}

export interface BackgroundCardProps {
  bg: Loaded | null;
  chooser: BackgroundChooser;
  setChooser: (chooser: BackgroundChooser) => void;
  /** Loads a picture as the background (closing the chooser once it loads). */
  onBackground: (dataUrl: string) => Promise<void>;
  onPicked: PickedReader;
  onToast: (text: string) => void;
  onHover: () => void;
  drop: DropTarget;
}

export function BackgroundCard(props: BackgroundCardProps) {
  const { bg, chooser, setChooser, onBackground, onPicked, onToast, onHover, drop } = props;
  const { t } = useI18n();
  const [prompt, setPrompt] = useState("");
  const [model, setModel] = useState(IMAGE_MODELS[0]!.id);
  const [size, setSize] = useState(IMAGE_SIZES[0]!.id);
  const [generating, setGenerating] = useState(false);
  const [recent, setRecent] = useState<string[] | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const tab = chooser ?? "upload";

  const generateBackground = async () => {
    const text = prompt.trim();
    if (!text) return onToast(t("请先输入要画的内容"));
    setGenerating(true);
    try {
      const record = await cmd.generate_image<{ b64?: string; url?: string }>({ prompt: text, model, size });
      const url = record?.b64 ? `data:image/png;base64,${record.b64}` : record?.url;
      if (!url) onToast(t("未拿到图片"));
      else {
        await onBackground(url);
        onToast(t("背景图生成成功"));
      }
    } catch (e) {
      onToast(t("生成失败：{err}", { err: errorText(e) }));
    } finally {
      setGenerating(false);
    }
  };

  const openRecent = () => {
    setChooser("history");
    setRecent(null);
    cmd
      .list_draw_history<{ src?: string }[]>()
      .then((list) => setRecent((Array.isArray(list) ? list : []).map((i) => i.src ?? "").filter(Boolean).slice(0, 12)))
      .catch((e) => {
        onToast(t("读取作图历史失败：{err}", { err: errorText(e) }));
        setRecent([]);
      });
  };

  return (
    <div
      ref={drop.ref}
      className={joinClasses("card col", drop.over && "media-over")}
      style={{ gap: 8, padding: 12 }}
      data-section="bg"
      onMouseEnter={onHover}
    >
      <strong>
        {t("背景图")} {bg ? <span className="muted small">{`${bg.naturalW}×${bg.naturalH}`}</span> : null}
      </strong>
      {bg ? (
        <div className="row" style={{ gap: 8 }}>
          <img src={bg.dataUrl} alt="" className="media-thumb" />
          <button type="button" className="btn btn-sm" onClick={() => setChooser(chooser ? null : "upload")}>
            {t("换一张")}
          </button>
        </div>
      ) : null}
      {!bg || chooser !== null ? (
        <div className="col" style={{ gap: 8 }}>
          <ChooserTabs
            tabs={[
              ["upload", "上传"],
              ["generate", "AI 生成"],
              ["history", "最近作图"],
            ]}
            tab={tab}
            onPick={(id) => (id === "history" ? openRecent() : setChooser(id))}
          />
          {tab === "upload" ? (
            <div className="media-pick" onClick={() => file.current?.click()}>
              {t("点击选择 / 拖入 / 粘贴一张背景图")}
            </div>
          ) : tab === "generate" ? (
            <div className="col" style={{ gap: 6 }}>
              <textarea
                className="input"
                rows={3}
                value={prompt}
                placeholder={t("描述海报内容，比如：简约风格的加好友海报，浅色背景，留出下方空间")}
                onChange={(e) => setPrompt(e.target.value)}
              />
              <div className="row" style={{ gap: 6 }}>
                <ModelPicker models={IMAGE_MODELS} value={model} onChange={setModel} title="作图模型" />
                <ModelPicker
                  models={IMAGE_SIZES}
                  value={size}
                  onChange={setSize}
                  title="出图尺寸"
                  inputPlaceholder="手填尺寸，回车确认"
                />
              </div>
              <button type="button" className="btn btn-primary" disabled={generating} onClick={() => void generateBackground()}>
                {generating ? (
                  <>
                    <Loader2 size={14} className="spin" />
                    {t("生成中…")}
                  </>
                ) : (
                  t("生成背景图")
                )}
              </button>
            </div>
          ) : recent === null ? (
            <span className="muted small">{t("读取中…")}</span>
          ) : recent.length === 0 ? (
            <span className="muted small">{t("还没有作图记录，先去「AI 作图」画一张")}</span>
          ) : (
            <div className="media-qr-thumbs">
              {recent.map((src, i) => (
                <img key={i} src={src} alt="" data-recent onClick={() => void onBackground(src)} />
              ))}
            </div>
          )}
          <input ref={file} type="file" accept="image/*" hidden onChange={(e) => {
            onPicked(e.target.files, (u) => void onBackground(u));
            e.target.value = "";
          }} />
        </div>
      ) : null}
    </div>
  );
}

export interface CodeCardProps {
  qr: Loaded | null;
  chooser: CodeChooser;
  setChooser: (chooser: CodeChooser) => void;
  /** Loads a picture as the code (closing the chooser once it loads). */
  onCode: (dataUrl: string) => Promise<void>;
  /** Opens the crop dialog on a picture. */
  onCrop: (dataUrl: string) => void;
  onPicked: PickedReader;
  onToast: (text: string) => void;
  onHover: () => void;
  drop: DropTarget;
}

export function CodeCard(props: CodeCardProps) {
  const { qr, chooser, setChooser, onCode, onCrop, onPicked, onToast, onHover, drop } = props;
  const { t } = useI18n();
  const [qrText, setQrText] = useState("");
  const file = useRef<HTMLInputElement>(null);
  const tab = chooser ?? "upload";

  const generateQr = () => {
    const text = qrText.trim();
    if (!text) return onToast(t("请输入网址或文字"));
    try {
      void onCode(qrPngDataUrl(text)).then(() => onToast(t("二维码已生成")));
    } catch (e) {
      onToast(t("生成二维码失败：{err}", { err: errorText(e) }));
    }
  };

  return (
    <div
      ref={drop.ref}
      className={joinClasses("card col", drop.over && "media-over")}
      style={{ gap: 8, padding: 12 }}
      data-section="qr"
      onMouseEnter={onHover}
    >
      <strong>{t("真二维码")}</strong>
      {qr ? (
        <div className="row" style={{ gap: 8 }}>
          <img src={qr.dataUrl} alt="" className="media-thumb" />
          <button type="button" className="btn btn-sm" title={t("重新裁剪")} onClick={() => onCrop(qr.dataUrl)}>
            {t("裁剪")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => setChooser(chooser ? null : "upload")}>
            {t("换一个")}
          </button>
        </div>
      ) : null}
      {!qr || chooser !== null ? (
        <div className="col" style={{ gap: 8 }}>
          <ChooserTabs
            tabs={[
              ["upload", "上传截图"],
              ["generate", "网址/文字生成"],
            ]}
            tab={tab}
            onPick={setChooser}
          />
          {tab === "upload" ? (
            <>
              <div className="media-pick" onClick={() => file.current?.click()}>
                {t("点击选择 / 拖入 / 粘贴你的二维码截图")}
              </div>
              <span className="muted small">
                {t("微信/支付宝「扫我加好友」二维码是平台颁发的，不能靠文字生成，请上传截图。")}
              </span>
            </>
          ) : (
            <>
              <textarea
                className="input"
                rows={2}
                value={qrText}
                placeholder={t("输入网址或文字，比如 {example}", { example: "https://example.com" })}
                onChange={(e) => setQrText(e.target.value)}
                data-qr-text
              />
              <span className="muted small">{t("仅适用于普通网址/文字二维码；微信/支付宝二维码请用「上传截图」。")}</span>
              <button type="button" className="btn btn-primary" onClick={generateQr}>
                {t("生成二维码")}
              </button>
            </>
          )}
          <input ref={file} type="file" accept="image/*" hidden onChange={(e) => {
            onPicked(e.target.files, onCrop);
            e.target.value = "";
          }} />
        </div>
      ) : null}
    </div>
  );
}

export interface AdjustCardProps {
  bgSize: Size;
  qrSize: Size;
  place: Placement;
  setPlace: (place: Placement) => void;
  margin: boolean;
  setMargin: (on: boolean) => void;
}

export function AdjustCard({ bgSize, qrSize, place, setPlace, margin, setMargin }: AdjustCardProps) {
  const { t } = useI18n();
  return (
    <div className="card col" style={{ gap: 8, padding: 12 }} data-section="adjust">
      <strong>{t("调整")}</strong>
      <label className="row" style={{ gap: 6 }}>
        {t("大小")}
        <input
          type="range"
          min={8}
          max={90}
          value={sliderValue(bgSize, place)}
          onChange={(e) => setPlace(resizeToPercent(bgSize, qrSize, place, Number(e.target.value)))}
          data-size-slider
        />
        <span>{`${sliderValue(bgSize, place)}%`}</span>
      </label>
      <label className="row" style={{ gap: 6 }}>
        {t("旋转")}
        <input
          type="range"
          min={-180}
          max={180}
          value={Math.round(place.rotation)}
          onChange={(e) => setPlace({ ...place, rotation: Number(e.target.value) })}
        />
        <span>{`${Math.round(place.rotation)}°`}</span>
      </label>
      <div className="row" style={{ gap: 4 }}>
        <button type="button" className="btn btn-sm" title={t("上移")} onClick={() => setPlace(nudge(bgSize, place, 0, -1))}>
          <ArrowUp size={14} />
        </button>
        <button type="button" className="btn btn-sm" title={t("左移")} onClick={() => setPlace(nudge(bgSize, place, -1, 0))}>
          <ArrowLeft size={14} />
        </button>
        <button type="button" className="btn btn-sm" title={t("重置位置")} onClick={() => setPlace(defaultPlacement(bgSize, qrSize))}>
          <Crosshair size={14} />
        </button>
        <button type="button" className="btn btn-sm" title={t("右移")} onClick={() => setPlace(nudge(bgSize, place, 1, 0))}>
          <ArrowRight size={14} />
        </button>
        <button type="button" className="btn btn-sm" title={t("下移")} onClick={() => setPlace(nudge(bgSize, place, 0, 1))}>
          <ArrowDown size={14} />
        </button>
      </div>
      <label className="row" style={{ gap: 6 }}>
        <input type="checkbox" checked={margin} onChange={(e) => setMargin(e.target.checked)} data-margin />
        {t("自动加白边留白（推荐开启，更容易扫出）")}
      </label>
    </div>
  );
}
