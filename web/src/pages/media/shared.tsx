// Pieces the creation pages share: their props, the failure handling of a
// generation (classified toast, report for unknown errors), reading pictures
// into data URLs, the lightbox and the waiting clock.
import { Download, Minus, Package, Plus, RotateCcw, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { cmd } from "../../bridge";
import { CopyKeyButton } from "../../components/CopyKeyButton";
import { Dialog } from "../../components/Dialog";
import { classifyError } from "../../errorKind";
import { useI18n, type TranslateFn } from "../../i18n";
import { errorText } from "../../shell/events";
import type { PageProps } from "../../shell/types";
import { reportSummary } from "./catalog";

/** The device key as the media pages read it. */
export interface MediaKey {
  recharge_url?: string;
  key?: string;
  charged?: boolean;
  balance?: { text?: string | null } | null;
}

export interface MediaPageProps extends PageProps {
  deviceKey?: MediaKey | null;
  /** Opens the skill pack page; defaults to the shell's navigation. */
  onGoSkillPack?: () => void;
}

export interface FailureReport {
  kind: string;
  summary: string;
  detail: string[];
}

/**
 * The toast of a failed generation: the hint (or the text itself) for errors
 * the user can act on; otherwise the prefixed text, and a failure report.
 */
export function reportFailure(
  error: unknown,
  /** The toast's text with the error at {err}, such as "出图失败：{err}". */
  prefix: string,
  report: (text: string) => FailureReport,
  onToast: (text: string) => void,
  t: TranslateFn,
): void {
  const text = errorText(error);
  const kind = classifyError(text);
  if (kind.actionable) {
    onToast(kind.hint ? t(kind.hint) : text);
    return;
  }
  onToast(t(prefix, { err: text }));
  const r = report(text);
  void cmd
    .report_bug({ kind: r.kind, summary: reportSummary(r.summary), detail: r.detail.join("\n") })
    .catch(() => {});
}

/** A picked or pasted file as a data URL. */
export function fileDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(file);
  });
}

/** A decoded picture; refuses one without a natural size. */
export function decodeImage(dataUrl: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      if (img.naturalWidth < 1 || img.naturalHeight < 1) reject(new Error("图片解析失败，请换一张"));
      else resolve(img);
    };
    img.onerror = () => reject(new Error("图片解析失败，请换一张"));
    img.src = dataUrl;
  });
}

/** A picture re-encoded as a PNG data URL of the same size. */
export async function toPngDataUrl(dataUrl: string): Promise<string> {
  const img = await decodeImage(dataUrl);
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas");
  ctx.drawImage(img, 0, 0);
  return canvas.toDataURL("image/png");
}

/** The image files among a paste or a pick. */
export function imageFiles(list: FileList | DataTransferItemList | null | undefined): File[] {
  const files: File[] = [];
  if (!list) return files;
  for (let i = 0; i < list.length; i++) {
    const entry = list[i];
    const file = entry instanceof File ? entry : (entry as DataTransferItem)?.getAsFile?.();
    if (file && file.type.startsWith("image/")) files.push(file);
  }
  return files;
}

/** Seconds since `busy` became true (0 while idle). */
export function useWaitSeconds(busy: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    setSeconds(0);
    if (!busy) return;
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [busy]);
  return seconds;
}

export interface LightboxImage {
  src: string;
  name: string;
  onDownload?: () => void;
}

const ZOOM_MIN = 0.2;
const ZOOM_MAX = 8;
const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

/** The image viewer over a page: wheel zoom, drag to pan, Esc or a press on the backdrop closes. */
export function Lightbox({ image, onClose }: { image: LightboxImage; onClose: () => void }) {
  const { t } = useI18n();
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; px: number; py: number } | null>(null);
  const reset = () => {
    setZoom(1);
    setPan({ x: 0, y: 0 });
  };
  const download = () => {
    if (image.onDownload) return image.onDownload();
    const a = document.createElement("a");
    a.href = image.src;
    a.download = image.name || "kavio-image.png";
    a.click();
  };
  return (
    <Dialog
      className="media-lightbox"
      role="dialog"
      aria-label={image.name}
      data-lightbox
      onClose={onClose}
      onDoubleClick={(e) => e.target === e.currentTarget && reset()}
      onWheel={(e) => setZoom((z) => clampZoom(e.deltaY < 0 ? z * 1.15 : z / 1.15))}
    >
      <img
        src={image.src}
        alt={image.name}
        draggable={false}
        style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}
        onMouseDown={(e) => {
          drag.current = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
        }}
        onMouseMove={(e) => {
          const d = drag.current;
          if (d) setPan({ x: d.px + e.clientX - d.x, y: d.py + e.clientY - d.y });
        }}
        onMouseUp={() => (drag.current = null)}
        onDoubleClick={() => {
          if (zoom !== 1) reset();
          else setZoom(2);
        }}
      />
      <div className="media-lightbox-bar row">
        <button type="button" className="btn btn-sm" onClick={() => setZoom((z) => clampZoom(z / 1.25))} aria-label="-">
          <Minus size={14} />
        </button>
        <span>{Math.round(zoom * 100)}%</span>
        <button type="button" className="btn btn-sm" onClick={() => setZoom((z) => clampZoom(z * 1.25))} aria-label="+">
          <Plus size={14} />
        </button>
        <button type="button" className="btn btn-sm" onClick={reset} aria-label="reset">
          <RotateCcw size={14} />
        </button>
        <button type="button" className="btn btn-sm" onClick={download}>
          <Download size={14} />
          {t("下载")}
        </button>
        <button type="button" className="btn btn-sm" onClick={onClose} aria-label="close">
          <X size={14} />
        </button>
        <span className="muted small">{t("滚轮缩放 · 拖拽移动 · 双击复位 · Esc 关闭")}</span>
      </div>
    </Dialog>
  );
}

/** The header row of a creation page. */
export function MediaHeader({ icon, title, subtitle, children }: { icon: ReactNode; title: string; subtitle: string; children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <header className="row media-header">
      {icon}
      <div className="col" style={{ flex: 1 }}>
        <h1 className="shell-page-title">{t(title)}</h1>
        <p className="shell-page-subtitle">{t(subtitle)}</p>
      </div>
      <div className="row" style={{ gap: 6 }}>
        {children}
      </div>
    </header>
  );
}

/**
 * The header buttons of the draw and video pages: pack as a skill, copy the
 * key (when known), clear the history (when there is one) and top up.
 */
export function MediaActions({ page, onClear }: { page: MediaPageProps; onClear: (() => void) | null }) {
  const { t } = useI18n();
  const key = page.deviceKey?.key;
  return (
    <>
      <button
        type="button"
        className="btn btn-sm"
        title={t("把作图 / 视频能力打包成技能，复制说明或导出文件夹，给 OpenClaw / ClawX / Claude Code 等任意 AI 调用")}
        onClick={() => (page.onGoSkillPack ? page.onGoSkillPack() : page.onGoto("skillpack"))}
      >
        <Package size={14} />
        {t("打包给 AI 用")}
      </button>
      {key ? <CopyKeyButton apiKey={key} onToast={page.onToast} /> : null}
      {onClear ? (
        <button type="button" className="btn btn-sm" onClick={onClear}>
          <Trash2 size={14} />
          {t("清空")}
        </button>
      ) : null}
      <button type="button" className="btn btn-sm btn-primary" onClick={page.onRecharge}>
        {t("充值")}
      </button>
    </>
  );
}

/** A past request as the user's bubble: the prompt and the model. */
export function PromptBubble({ prompt, model }: { prompt: string; model: string }) {
  return (
    <div className="media-bubble">
      <div>{prompt}</div>
      <div className="muted small">{model}</div>
    </div>
  );
}
