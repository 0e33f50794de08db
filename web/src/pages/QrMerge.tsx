// The QR poster page: a real, scannable QR code put onto a poster. The user
// picks a background (upload, AI generation, a recent drawing) and a code (a
// cropped screenshot, or one made from text), places it on the canvas, sees
// a local scan check, and exports the merged PNG at the background's size.
// The cards of the left column are in ./media/QrCards.tsx, the crop dialog in
// ./media/QrCropDialog.tsx and the picture helpers in ./media/qrMerge.ts.
import type Konva from "konva";
import { Loader2, QrCode } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Image as KImage, Layer, Rect, Stage, Transformer } from "react-konva";
import { cmd } from "../bridge";
import { CopyKeyButton } from "../components/CopyKeyButton";
import { useDropZone } from "../dropZones";
import { useI18n } from "../i18n";
import { errorText } from "../shell/events";
import { isImagePath } from "./media/catalog";
import { AdjustCard, BackgroundCard, CodeCard, type BackgroundChooser, type CodeChooser } from "./media/QrCards";
import { QrCropDialog } from "./media/QrCropDialog";
import { ACCENT, composeLayers, load, scanCanvas, sizeOf, type Loaded, type ScanState } from "./media/qrMerge";
import {
  SCAN_LONG_SIDE,
  WHITE_MARGIN,
  clampTransformed,
  defaultPlacement,
  placementForNewQr,
  stageScale,
  type Placement,
} from "./media/qrPlacement";
import { MediaHeader, fileDataUrl, imageFiles, type MediaPageProps } from "./media/shared";
import "./media/media.css";

export default function QrMerge(props: MediaPageProps) {
  const { onToast, onRecharge } = props;
  const { t } = useI18n();
  const [bg, setBg] = useState<Loaded | null>(null);
  const [qr, setQr] = useState<Loaded | null>(null);
  const [place, setPlace] = useState<Placement | null>(null);
  const [margin, setMargin] = useState(true);
  const [scan, setScan] = useState<ScanState>("unknown");
  const [exporting, setExporting] = useState(false);
  const [bgChooser, setBgChooser] = useState<BackgroundChooser>(null);
  const [qrChooser, setQrChooser] = useState<CodeChooser>(null);
  // The picture in the crop dialog, and how many times a dialog was opened: a
  // new picture starts a fresh dialog even when it is the same one again.
  const [cropping, setCropping] = useState<string | null>(null);
  const [cropRound, setCropRound] = useState(0);
  const [hovered, setHovered] = useState<"bg" | "qr">("bg");
  const [area, setArea] = useState({ w: 0, h: 0 });
  const areaRef = useRef<HTMLDivElement | null>(null);
  const bgLayer = useRef<Konva.Layer>(null);
  const qrLayer = useRef<Konva.Layer>(null);
  const qrNode = useRef<Konva.Image>(null);
  const transformer = useRef<Konva.Transformer>(null);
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
      return composeLayers(bg, bgLayer.current, qrLayer.current, scale, target);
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
        setScan(scanCanvas(compose(SCAN_LONG_SIDE)));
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
      .catch((e) => onToast(t("读取图片失败：{err}", { err: errorText(e) })));
  };
  const openCrop = (url: string) => {
    setCropRound((n) => n + 1);
    setCropping(url);
  };
  const bgDrop = useDropZone<HTMLDivElement>((paths) => readDropped(paths, (u) => void setBackground(u)));
  const qrDrop = useDropZone<HTMLDivElement>((paths) => readDropped(paths, openCrop));

  const readPicked = (files: FileList | null, use: (url: string) => void) => {
    const file = imageFiles(files)[0];
    if (!file) return onToast(t("只能选择图片文件"));
    fileDataUrl(file)
      .then(use)
      .catch((e) => onToast(t("读取图片失败：{err}", { err: errorText(e) })));
  };

  // The listener is added again after every render, so it sees this render's
  // hovered card and setters.
  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      const file = imageFiles(e.clipboardData?.items)[0];
      if (!file) return;
      e.preventDefault();
      void fileDataUrl(file).then((u) => (hovered === "qr" ? openCrop(u) : void setBackground(u)));
    };
    window.addEventListener("paste", onPaste);
    return () => window.removeEventListener("paste", onPaste);
  });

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
      if (path) onToast(t("已保存到：{path}", { path }));
    } catch (e) {
      onToast(t("导出失败：{err}", { err: errorText(e) }));
    } finally {
      setExporting(false);
    }
  };

  const bgSize = bg ? sizeOf(bg) : null;
  const qrSize = qr ? sizeOf(qr) : null;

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
          <BackgroundCard
            bg={bg}
            chooser={bgChooser}
            setChooser={setBgChooser}
            onBackground={setBackground}
            onPicked={readPicked}
            onToast={onToast}
            onHover={() => setHovered("bg")}
            drop={bgDrop}
          />
          <CodeCard
            qr={qr}
            chooser={qrChooser}
            setChooser={setQrChooser}
            onCode={setQrCode}
            onCrop={openCrop}
            onPicked={readPicked}
            onToast={onToast}
            onHover={() => setHovered("qr")}
            drop={qrDrop}
          />
          {bgSize && qrSize && place ? (
            <AdjustCard bgSize={bgSize} qrSize={qrSize} place={place} setPlace={setPlace} margin={margin} setMargin={setMargin} />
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
        <QrCropDialog
          key={cropRound}
          source={cropping}
          onCancel={() => setCropping(null)}
          onUse={(url) => {
            setCropping(null);
            void setQrCode(url);
          }}
          onToast={onToast}
        />
      ) : null}
    </section>
  );
}
