// The QR poster page: a real, scannable QR code put onto a poster. The user
// picks a background (upload, AI generation, a recent drawing) and a code (a
// cropped screenshot, or one made from text), places it on the canvas, sees
// a local scan check, and exports the merged PNG at the background's size.
import jsQR from "jsqr";
import type Konva from "konva";
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Crosshair, Loader2, QrCode } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import ReactCrop, { type Crop, type PixelCrop } from "react-image-crop";
import "react-image-crop/dist/ReactCrop.css";
import { Image as KImage, Layer, Rect, Stage, Transformer } from "react-konva";
import { cmd } from "../bridge";
import { CopyKeyButton } from "../components/CopyKeyButton";
import { Dialog } from "../components/Dialog";
import { useDropZone } from "../dropZones";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { errorText } from "../shell/events";
import { IMAGE_MODELS, IMAGE_SIZES, isImagePath } from "./media/catalog";
import { ModelPicker } from "./media/ModelPicker";
import { qrPngDataUrl } from "./media/qrImage";
import {
  SCAN_LONG_SIDE,
  WHITE_MARGIN,
  clampTransformed,
  defaultPlacement,
  nudge,
  placementForNewQr,
  resizeToPercent,
  sliderValue,
  stageScale,
  type Placement,
} from "./media/qrPlacement";
import { MediaHeader, decodeImage, fileDataUrl, imageFiles, type MediaPageProps } from "./media/shared";
import "./media/media.css";

interface Loaded {
  dataUrl: string;
  img: HTMLImageElement;
  naturalW: number;
  naturalH: number;
}

type ScanState = "unknown" | "checking" | "ok" | "fail";
const ACCENT = "#6d5efc";

async function load(dataUrl: string): Promise<Loaded> {
  const img = await decodeImage(dataUrl);
  return { dataUrl, img, naturalW: img.naturalWidth, naturalH: img.naturalHeight };
}

const sizeOf = (l: Loaded) => ({ w: l.naturalW, h: l.naturalH });

export default function QrMerge(props: MediaPageProps) {
  const { onToast, onRecharge } = props;
  const { t } = useI18n();
  const [bg, setBg] = useState<Loaded | null>(null);
  const [qr, setQr] = useState<Loaded | null>(null);
  const [place, setPlace] = useState<Placement | null>(null);
  const [margin, setMargin] = useState(true);
  const [scan, setScan] = useState<ScanState>("unknown");
  const [exporting, setExporting] = useState(false);
  const [bgChooser, setBgChooser] = useState<null | "upload" | "generate" | "history">(null);
  const [prompt, setPrompt] = useState("");
  const [model, setModel] = useState(IMAGE_MODELS[0]!.id);
  const [size, setSize] = useState(IMAGE_SIZES[0]!.id);
  const [generating, setGenerating] = useState(false);
  const [recent, setRecent] = useState<string[] | null>(null);
  const [qrChooser, setQrChooser] = useState<null | "upload" | "generate">(null);
  const [qrText, setQrText] = useState("");
  const [cropping, setCropping] = useState<string | null>(null);
  const [crop, setCrop] = useState<Crop>();
  const [doneCrop, setDoneCrop] = useState<PixelCrop | null>(null);
  const cropTouched = useRef(false);
  const [hovered, setHovered] = useState<"bg" | "qr">("bg");
  const [area, setArea] = useState({ w: 0, h: 0 });
  const areaRef = useRef<HTMLDivElement | null>(null);
  const bgLayer = useRef<Konva.Layer>(null);
  const qrLayer = useRef<Konva.Layer>(null);
  const qrNode = useRef<Konva.Image>(null);
  const transformer = useRef<Konva.Transformer>(null);
  const cropImg = useRef<HTMLImageElement>(null);
  const bgFile = useRef<HTMLInputElement>(null);
  const qrFile = useRef<HTMLInputElement>(null);
  const key = props.deviceKey?.key;

  const scale = bg ? stageScale(sizeOf(bg), area) : 1;

  useEffect(() => {
    const el = areaRef.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setArea({ w: el.clientWidth, h: Math.max(360, window.innerHeight * 0.7) }));
    observer.observe(el);
    return () => observer.disconnect();
  }, [bg]);

  useEffect(() => {
    if (transformer.current && qrNode.current) {
      transformer.current.nodes([qrNode.current]);
      transformer.current.getLayer()?.batchDraw();
    }
  }, [qr, bg, place]);

  const setBackground = async (dataUrl: string) => {
    try {
      const loaded = await load(dataUrl);
      setBg(loaded);
      setBgChooser(null);
      if (qr) setPlace(defaultPlacement(sizeOf(loaded), sizeOf(qr)));
    } catch (e) {
      onToast(t(errorText(e)));
    }
  };

  const setQrCode = async (dataUrl: string) => {
    try {
      const loaded = await load(dataUrl);
      setQr(loaded);
      setQrChooser(null);
      if (bg) setPlace((old) => placementForNewQr(sizeOf(bg), sizeOf(loaded), old));
    } catch (e) {
      onToast(t(errorText(e)));
    }
  };

  /** Composes background and code on one canvas; `target` caps the longer side. */
  const compose = useCallback(
    (target?: number): HTMLCanvasElement | null => {
      if (!bg || !bgLayer.current || !qrLayer.current) return null;
      const ratio = (target ? Math.min(1, target / Math.max(bg.naturalW, bg.naturalH)) : 1) / scale;
      const back = bgLayer.current.toCanvas({ pixelRatio: ratio });
      const front = qrLayer.current.toCanvas({ pixelRatio: ratio });
      const out = document.createElement("canvas");
      out.width = back.width;
      out.height = back.height;
      const ctx = out.getContext("2d");
      if (!ctx) return null;
      ctx.drawImage(back, 0, 0);
      ctx.drawImage(front, 0, 0);
      return out;
    },
    [bg, scale],
  );

  useEffect(() => {
    if (!bg || !qr || !place) {
      setScan("unknown");
      return;
    }
    setScan("checking");
    const timer = setTimeout(() => {
      try {
        const canvas = compose(SCAN_LONG_SIDE);
        const ctx = canvas?.getContext("2d");
        if (!canvas || !ctx) return setScan("unknown");
        const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
        const found = jsQR(data.data, data.width, data.height, { inversionAttempts: "attemptBoth" });
        setScan(found ? "ok" : "fail");
      } catch {
        setScan("unknown");
      }
    }, 300);
    return () => clearTimeout(timer);
  }, [bg, qr, place, margin, compose]);

  const readDropped = (paths: string[], use: (url: string) => void) => {
    const path = paths.find(isImagePath);
    if (!path) return onToast(t("只能拖入图片文件"));
    cmd
      .read_file_data_url<string>({ path })
      .then(use)
      .catch((e) => onToast(t("读取图片失败：") + errorText(e)));
  };
  const openCrop = (url: string) => {
    cropTouched.current = false;
    setCrop(undefined);
    setDoneCrop(null);
    setCropping(url);
  };
  const bgDrop = useDropZone<HTMLDivElement>((paths) => readDropped(paths, (u) => void setBackground(u)));
  const qrDrop = useDropZone<HTMLDivElement>((paths) => readDropped(paths, openCrop));

  const readPicked = (files: FileList | null, use: (url: string) => void) => {
    const file = imageFiles(files)[0];
    if (!file) return onToast(t("只能选择图片文件"));
    fileDataUrl(file)
      .then(use)
      .catch((e) => onToast(t("读取图片失败：") + errorText(e)));
  };

  const hoveredRef = useRef(hovered);
  hoveredRef.current = hovered;
  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      const file = imageFiles(e.clipboardData?.items)[0];
      if (!file) return;
      e.preventDefault();
      void fileDataUrl(file).then((u) => (hoveredRef.current === "qr" ? openCrop(u) : void setBackground(u)));
    };
    window.addEventListener("paste", onPaste);
    return () => window.removeEventListener("paste", onPaste);
  });

  const generateBackground = async () => {
    const text = prompt.trim();
    if (!text) return onToast(t("请先输入要画的内容"));
    setGenerating(true);
    try {
      const record = await cmd.generate_image<{ b64?: string; url?: string }>({ prompt: text, model, size });
      const url = record?.b64 ? `data:image/png;base64,${record.b64}` : record?.url;
      if (!url) onToast(t("未拿到图片"));
      else {
        await setBackground(url);
        onToast(t("背景图生成成功"));
      }
    } catch (e) {
      onToast(t("生成失败：") + errorText(e));
    } finally {
      setGenerating(false);
    }
  };

  const openRecent = () => {
    setBgChooser("history");
    setRecent(null);
    cmd
      .list_draw_history<{ src?: string }[]>()
      .then((list) => setRecent((Array.isArray(list) ? list : []).map((i) => i.src ?? "").filter(Boolean).slice(0, 12)))
      .catch((e) => {
        onToast(t("读取作图历史失败：") + errorText(e));
        setRecent([]);
      });
  };

  const generateQr = () => {
    const text = qrText.trim();
    if (!text) return onToast(t("请输入网址或文字"));
    try {
      void setQrCode(qrPngDataUrl(text)).then(() => onToast(t("二维码已生成")));
    } catch (e) {
      onToast(t("生成二维码失败：") + errorText(e));
    }
  };

  const confirmCrop = () => {
    const source = cropping;
    const img = cropImg.current;
    if (!source) return;
    if (!doneCrop || doneCrop.width <= 0 || doneCrop.height <= 0 || !img) {
      setCropping(null);
      return void setQrCode(source);
    }
    const sx = img.naturalWidth / img.width;
    const sy = img.naturalHeight / img.height;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(doneCrop.width * sx);
    canvas.height = Math.round(doneCrop.height * sy);
    const ctx = canvas.getContext("2d");
    if (!ctx) return onToast(t("裁剪失败，请重试"));
    ctx.drawImage(img, doneCrop.x * sx, doneCrop.y * sy, canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
    setCropping(null);
    void setQrCode(canvas.toDataURL("image/png"));
  };

  const exportPoster = async () => {
    if (!bg || !qr) return onToast(t("先放好背景图和二维码"));
    setExporting(true);
    try {
      const canvas = compose();
      if (!canvas) throw new Error(t("合成失败"));
      const path = await cmd.export_qr_merge<string | null>({
        pngBase64: canvas.toDataURL("image/png"),
        filename: `kavio-qrmerge-${Date.now()}.png`,
      });
      if (path) onToast(t("已保存到：") + path);
    } catch (e) {
      onToast(t("导出失败：") + errorText(e));
    } finally {
      setExporting(false);
    }
  };

  const bgSize = bg ? sizeOf(bg) : null;
  const qrSize = qr ? sizeOf(qr) : null;
  const showBgChooser = !bg || bgChooser !== null;
  const showQrChooser = !qr || qrChooser !== null;
  const bgTab = bgChooser ?? "upload";
  const qrTab = qrChooser ?? "upload";

  return (
    <section data-page={props.viewId} className="col media-page">
      <MediaHeader icon={<QrCode size={22} />} title="AI 海报二维码" subtitle="AI 出图配的假二维码扫不出？拿真二维码换上去，拖一拖、合成导出">
        {key ? <CopyKeyButton apiKey={key} onToast={onToast} /> : null}
        <button type="button" className="btn btn-sm btn-primary" onClick={onRecharge}>
          {t("充值")}
        </button>
      </MediaHeader>

      <div className="media-qr-grid">
        <div className="col" style={{ gap: 12 }}>
          <div
            ref={bgDrop.ref}
            className={joinClasses("card col", bgDrop.over && "media-over")}
            style={{ gap: 8, padding: 12 }}
            data-section="bg"
            onMouseEnter={() => setHovered("bg")}
          >
            <strong>
              {t("背景图")} {bg ? <span className="muted small">{`${bg.naturalW}×${bg.naturalH}`}</span> : null}
            </strong>
            {bg ? (
              <div className="row" style={{ gap: 8 }}>
                <img src={bg.dataUrl} alt="" className="media-thumb" />
                <button type="button" className="btn btn-sm" onClick={() => setBgChooser(bgChooser ? null : "upload")}>
                  {t("换一张")}
                </button>
              </div>
            ) : null}
            {showBgChooser ? (
              <div className="col" style={{ gap: 8 }}>
                <div className="row media-tabs">
                  {(
                    [
                      ["upload", "上传"],
                      ["generate", "AI 生成"],
                      ["history", "最近作图"],
                    ] as const
                  ).map(([id, label]) => (
                    <button
                      key={id}
                      type="button"
                      className={"btn btn-sm" + (bgTab === id ? " btn-primary" : "")}
                      onClick={() => (id === "history" ? openRecent() : setBgChooser(id))}
                    >
                      {t(label)}
                    </button>
                  ))}
                </div>
                {bgTab === "upload" ? (
                  <div className="media-pick" onClick={() => bgFile.current?.click()}>
                    {t("点击选择 / 拖入 / 粘贴一张背景图")}
                  </div>
                ) : bgTab === "generate" ? (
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
                      <img key={i} src={src} alt="" data-recent onClick={() => void setBackground(src)} />
                    ))}
                  </div>
                )}
                <input ref={bgFile} type="file" accept="image/*" hidden onChange={(e) => {
                  readPicked(e.target.files, (u) => void setBackground(u));
                  e.target.value = "";
                }} />
              </div>
            ) : null}
          </div>

          <div
            ref={qrDrop.ref}
            className={joinClasses("card col", qrDrop.over && "media-over")}
            style={{ gap: 8, padding: 12 }}
            data-section="qr"
            onMouseEnter={() => setHovered("qr")}
          >
            <strong>{t("真二维码")}</strong>
            {qr ? (
              <div className="row" style={{ gap: 8 }}>
                <img src={qr.dataUrl} alt="" className="media-thumb" />
                <button type="button" className="btn btn-sm" title={t("重新裁剪")} onClick={() => openCrop(qr.dataUrl)}>
                  {t("裁剪")}
                </button>
                <button type="button" className="btn btn-sm" onClick={() => setQrChooser(qrChooser ? null : "upload")}>
                  {t("换一个")}
                </button>
              </div>
            ) : null}
            {showQrChooser ? (
              <div className="col" style={{ gap: 8 }}>
                <div className="row media-tabs">
                  {(
                    [
                      ["upload", "上传截图"],
                      ["generate", "网址/文字生成"],
                    ] as const
                  ).map(([id, label]) => (
                    <button
                      key={id}
                      type="button"
                      className={"btn btn-sm" + (qrTab === id ? " btn-primary" : "")}
                      onClick={() => setQrChooser(id)}
                    >
                      {t(label)}
                    </button>
                  ))}
                </div>
                {qrTab === "upload" ? (
                  <>
                    <div className="media-pick" onClick={() => qrFile.current?.click()}>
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
                      placeholder={t("输入网址或文字，比如 ") + "https://example.com"}
                      onChange={(e) => setQrText(e.target.value)}
                      data-qr-text
                    />
                    <span className="muted small">{t("仅适用于普通网址/文字二维码；微信/支付宝二维码请用「上传截图」。")}</span>
                    <button type="button" className="btn btn-primary" onClick={generateQr}>
                      {t("生成二维码")}
                    </button>
                  </>
                )}
                <input ref={qrFile} type="file" accept="image/*" hidden onChange={(e) => {
                  readPicked(e.target.files, openCrop);
                  e.target.value = "";
                }} />
              </div>
            ) : null}
          </div>

          {bgSize && qrSize && place ? (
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
          ) : null}
        </div>

        <div ref={areaRef} className="card media-qr-stage" data-stage>
          {!bg ? (
            <>
              <strong>{t("先在左边选一张背景图")}</strong>
              <span className="muted small">{t("上传已有的海报，或用 AI 现场生成一张")}</span>
            </>
          ) : (
            <>
              {qr && place ? (
                <div className="row" style={{ gap: 8 }}>
                  {scan === "checking" ? (
                    <span className="badge" data-scan="checking">
                      <Loader2 size={12} className="spin" /> {t("检测中…")}
                    </span>
                  ) : scan === "ok" ? (
                    <span className="badge badge-success" data-scan="ok">
                      {t("已验证可扫")}
                    </span>
                  ) : scan === "fail" ? (
                    <span className="badge" data-scan="fail" title={t("本地快速自检，不代表 100% 准确；实际能不能扫建议用手机再确认一次")}>
                      {t("未检测到，试试调大二维码或减少旋转角度")}
                    </span>
                  ) : null}
                  <button type="button" className="btn btn-primary" disabled={exporting} onClick={() => void exportPoster()} data-export>
                    {exporting ? t("导出中") : t("导出成品图")}
                  </button>
                </div>
              ) : (
                <span className="muted small">{t("再在左边放一个真二维码，就能拖到图上了")}</span>
              )}
              <Stage width={bg.naturalW * scale} height={bg.naturalH * scale} scaleX={scale} scaleY={scale}>
                <Layer ref={bgLayer} listening={false}>
                  <KImage image={bg.img} width={bg.naturalW} height={bg.naturalH} />
                </Layer>
                <Layer ref={qrLayer} imageSmoothingEnabled={false}>
                  {qr && place ? (
                    <>
                      {margin ? (
                        <Rect
                          x={place.cx}
                          y={place.cy}
                          width={place.w * (1 + 2 * WHITE_MARGIN)}
                          height={place.h * (1 + 2 * WHITE_MARGIN)}
                          offsetX={(place.w * (1 + 2 * WHITE_MARGIN)) / 2}
                          offsetY={(place.h * (1 + 2 * WHITE_MARGIN)) / 2}
                          rotation={place.rotation}
                          fill="#ffffff"
                          listening={false}
                        />
                      ) : null}
                      <KImage
                        ref={qrNode}
                        image={qr.img}
                        x={place.cx}
                        y={place.cy}
                        width={place.w}
                        height={place.h}
                        offsetX={place.w / 2}
                        offsetY={place.h / 2}
                        rotation={place.rotation}
                        draggable
                        onDragEnd={(e) => setPlace({ ...place, cx: e.target.x(), cy: e.target.y() })}
                        onTransformEnd={() => {
                          const node = qrNode.current;
                          if (!node || !bgSize) return;
                          const sized = clampTransformed(bgSize, node.width() * node.scaleX(), node.height() * node.scaleY());
                          node.scaleX(1);
                          node.scaleY(1);
                          setPlace({ cx: node.x(), cy: node.y(), w: sized.w, h: sized.h, rotation: node.rotation() });
                        }}
                      />
                    </>
                  ) : null}
                </Layer>
                <Layer>
                  {qr && place ? (
                    <Transformer
                      ref={transformer}
                      keepRatio
                      enabledAnchors={["top-left", "top-right", "bottom-left", "bottom-right"]}
                      rotateEnabled
                      anchorSize={10}
                      borderStroke={ACCENT}
                      anchorStroke={ACCENT}
                    />
                  ) : null}
                </Layer>
              </Stage>
            </>
          )}
        </div>
      </div>

      {cropping ? (
        <Dialog
          className="media-lightbox"
          role="dialog"
          aria-label={t("裁剪")}
          data-crop
          onClose={() => setCropping(null)}
          backdropCloses={false}
        >
          <div
            className="card col"
            style={{ gap: 10, padding: 16, maxWidth: "80vw" }}
            onKeyDown={(e) => {
              if (e.key.startsWith("Arrow")) cropTouched.current = true;
            }}
          >
            <span>{t("框选二维码所在区域，去掉多余的边框/文字/头像")}</span>
            <ReactCrop
              crop={crop}
              aspect={1}
              keepSelection
              onChange={(c) => setCrop(c)}
              onDragStart={() => (cropTouched.current = true)}
              onComplete={(c) => {
                // The component also reports its first (programmatic) box; only the user's moves count.
                if (cropTouched.current) setDoneCrop(c);
              }}
            >
              <img
                ref={cropImg}
                src={cropping}
                alt=""
                style={{ maxHeight: "60vh" }}
                onLoad={(e) => {
                  const el = e.currentTarget;
                  const side = Math.min(el.width * 0.9, el.height);
                  setCrop({ unit: "px", width: side, height: side, x: (el.width - side) / 2, y: (el.height - side) / 2 });
                  setDoneCrop(null);
                }}
              />
            </ReactCrop>
            <div className="row" style={{ gap: 8, justifyContent: "flex-end" }}>
              <button type="button" className="btn btn-sm" onClick={() => setCropping(null)}>
                {t("取消")}
              </button>
              <button
                type="button"
                className="btn btn-sm"
                onClick={() => {
                  const source = cropping;
                  setCropping(null);
                  void setQrCode(source);
                }}
              >
                {t("跳过裁剪，直接用原图")}
              </button>
              <button type="button" className="btn btn-sm btn-primary" onClick={confirmCrop}>
                {t("确认裁剪")}
              </button>
            </div>
          </div>
        </Dialog>
      ) : null}
    </section>
  );
}
