// A button that draws a 1080 × 1500 share poster of one result (a bill, a
// score, a saving) with the product site's QR code, shows it in an overlay and
// saves it as a PNG through the back end's save dialog.
import { useEffect, useRef, useState } from "react";
import { Download, Loader2, Share2, X } from "lucide-react";
import { cmd } from "../bridge";
import { SITE_URL } from "../config";
import { useI18n, type TranslateFn } from "../i18n";
import { joinClasses } from "../lib/ui";
import { Dialog } from "./Dialog";
import { encodeQr } from "./qrCode";
import "./shareCard.css";

export interface ShareStat {
  label: string;
  value: string;
}

export interface ShareSpec {
  /** Names the saved file: "Kavio-{kind}-成果卡.png". */
  kind: string;
  badge: string;
  title: string;
  heroValue: string;
  heroUnit: string;
  heroSub?: string;
  stats: ShareStat[];
  footnote?: string;
}

export interface ShareCardProps {
  spec: ShareSpec;
  /** Tells an outcome; the second argument says whether it was done or failed, for pages that show the two apart. */
  onToast: (text: string, outcome?: "done" | "failed") => void;
  /** The button text; default "生成分享海报". */
  label?: string;
  className?: string;
}

export const POSTER_WIDTH = 1080;
export const POSTER_HEIGHT = 1500;

const FONT_STACK = '"Microsoft YaHei UI", "Microsoft YaHei", -apple-system, "PingFang SC", sans-serif';
const DEFAULT_ACCENT: readonly [number, number, number] = [79, 90, 192];

/** The accent colour as three numbers, read from the page's colour tokens. */
export function posterAccent(): [number, number, number] {
  try {
    const style = getComputedStyle(document.documentElement);
    for (const name of ["--color-accent", "--accent"]) {
      const parts = style
        .getPropertyValue(name)
        .trim()
        .split(/[\s,]+/)
        .filter((p) => p !== "")
        .map(Number);
      if (parts.length === 3 && parts.every((n) => Number.isFinite(n) && n >= 0 && n <= 255)) {
        return [parts[0]!, parts[1]!, parts[2]!];
      }
    }
  } catch {
    // no styles (tests): the default colour
  }
  return [...DEFAULT_ACCENT];
}

function siteHost(): string {
  try {
    return new URL(SITE_URL).host;
  } catch {
    return SITE_URL;
  }
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.arcTo(x + w, y, x + w, y + r, r);
  ctx.lineTo(x + w, y + h - r);
  ctx.arcTo(x + w, y + h, x + w - r, y + h, r);
  ctx.lineTo(x + r, y + h);
  ctx.arcTo(x, y + h, x, y + h - r, r);
  ctx.lineTo(x, y + r);
  ctx.arcTo(x, y, x + r, y, r);
  ctx.closePath();
}

function font(weight: string, px: number): string {
  return `${weight === "" ? "" : weight + " "}${px}px ${FONT_STACK}`;
}

/** Draws the site's QR code (quiet zone of one module) into the square at (x, y). */
function drawQr(ctx: CanvasRenderingContext2D, x: number, y: number, size: number) {
  const matrix = encodeQr(SITE_URL);
  const margin = 1;
  const count = matrix.length + margin * 2;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(x, y, size, size);
  ctx.fillStyle = "#0d0d0f";
  // Edges on whole pixels, so neighbouring modules leave no seams.
  const edge = (i: number) => Math.round((i * size) / count);
  matrix.forEach((row, my) => {
    row.forEach((dark, mx) => {
      if (!dark) return;
      const x0 = edge(mx + margin);
      const y0 = edge(my + margin);
      ctx.fillRect(x + x0, y + y0, edge(mx + margin + 1) - x0, edge(my + margin + 1) - y0);
    });
  });
}

/**
 * Draws the poster onto a fresh canvas and returns it as a PNG data URL.
 * Throws "canvas 不可用" when the canvas has no 2D context.
 */
export function drawPoster(spec: ShareSpec, t: TranslateFn = (s) => s): string {
  const canvas = document.createElement("canvas");
  canvas.width = POSTER_WIDTH;
  canvas.height = POSTER_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas 不可用");
  const [r, g, b] = posterAccent();
  const accent = (alpha = 1) => (alpha === 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${alpha})`);

  // 1. Background and the glow behind the hero.
  ctx.fillStyle = "#0d0d0f";
  ctx.fillRect(0, 0, POSTER_WIDTH, POSTER_HEIGHT);
  const glow = ctx.createRadialGradient(540, 300, 60, 540, 300, 760);
  glow.addColorStop(0, accent(0.3));
  glow.addColorStop(1, accent(0));
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, POSTER_WIDTH, 760);

  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";

  // 2. Brand line.
  ctx.font = font("bold", 46);
  ctx.fillStyle = "#f7f8f8";
  ctx.fillText("Kavio", 96, 150);
  ctx.font = font("", 26);
  ctx.fillStyle = "rgba(161,161,170,0.9)";
  ctx.fillText(t("· AI 装机管家"), 296, 150);

  // 3. Badge.
  ctx.font = font("600", 28);
  const badgeWidth = ctx.measureText(spec.badge).width + 56;
  roundRect(ctx, 96, 230, badgeWidth, 58, 29);
  ctx.fillStyle = accent(0.18);
  ctx.fill();
  ctx.fillStyle = accent();
  ctx.fillText(spec.badge, 124, 269);

  // 4. Title and hero figure.
  ctx.font = font("", 40);
  ctx.fillStyle = "#e3e4e6";
  ctx.fillText(spec.title, 96, 400);
  ctx.font = font("800", 168);
  ctx.fillStyle = accent();
  ctx.fillText(spec.heroValue, 96, 570);
  const heroWidth = ctx.measureText(spec.heroValue).width;
  if (spec.heroUnit) {
    ctx.font = font("600", 44);
    ctx.fillStyle = "#a1a1aa";
    ctx.fillText(spec.heroUnit, 96 + heroWidth + 20, 570);
  }
  if (spec.heroSub) {
    ctx.font = font("600", 40);
    ctx.fillStyle = "#27a644";
    ctx.fillText(spec.heroSub, 96, 650);
  }

  // 5. Stat boxes.
  const stats = spec.stats.slice(0, 3);
  const columns = Math.max(1, stats.length);
  const gap = 28;
  const boxWidth = (POSTER_WIDTH - 192 - gap * (columns - 1)) / columns;
  const boxY = 740;
  ctx.textAlign = "center";
  stats.forEach((stat, i) => {
    const x = 96 + i * (boxWidth + gap);
    roundRect(ctx, x, boxY, boxWidth, 190, 24);
    ctx.fillStyle = "rgba(255,255,255,0.04)";
    ctx.fill();
    ctx.strokeStyle = "rgba(255,255,255,0.08)";
    ctx.lineWidth = 1.5;
    ctx.stroke();
    ctx.font = font("700", 60);
    ctx.fillStyle = "#f7f8f8";
    ctx.fillText(stat.value, x + boxWidth / 2, boxY + 100);
    ctx.font = font("", 28);
    ctx.fillStyle = "#8a8f98";
    ctx.fillText(stat.label, x + boxWidth / 2, boxY + 150);
  });
  ctx.textAlign = "left";

  // 6. Divider and footnote.
  ctx.strokeStyle = "rgba(255,255,255,0.08)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(96, 1010);
  ctx.lineTo(984, 1010);
  ctx.stroke();
  if (spec.footnote) {
    ctx.font = font("", 26);
    ctx.fillStyle = "#6b7280";
    ctx.fillText(spec.footnote, 96, 1068);
  }

  // 7. QR code of the product site on a white plate, and the call to scan it.
  roundRect(ctx, 82, 1136, 228, 228, 18);
  ctx.fillStyle = "#ffffff";
  ctx.fill();
  drawQr(ctx, 96, 1150, 200);
  ctx.font = font("700", 40);
  ctx.fillStyle = "#f7f8f8";
  ctx.fillText(t("扫码免费下载 Kavio"), 340, 1224);
  ctx.font = font("600", 34);
  ctx.fillStyle = accent();
  ctx.fillText(siteHost(), 340, 1280);
  ctx.font = font("", 26);
  ctx.fillStyle = "#6b7280";
  ctx.fillText(t("插上就用 · 一键配好全部 AI"), 340, 1330);

  // 8. The picture.
  return canvas.toDataURL("image/png");
}

function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function ShareCard({ spec, onToast, label = "生成分享海报", className }: ShareCardProps) {
  const { t } = useI18n();
  const [generating, setGenerating] = useState(false);
  const [poster, setPoster] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const generate = async () => {
    if (generating) return;
    setGenerating(true);
    try {
      // Lets the spinner paint before the drawing holds the thread.
      await new Promise((resolve) => setTimeout(resolve, 0));
      const url = drawPoster(spec, t);
      if (mounted.current) setPoster(url);
    } catch (e) {
      onToast(t("海报生成失败：{err}", { err: messageOf(e) }), "failed");
    } finally {
      if (mounted.current) setGenerating(false);
    }
  };

  const save = async () => {
    if (!poster || saving) return;
    setSaving(true);
    try {
      const path = await cmd.export_qr_merge<string | null>({
        pngBase64: poster,
        filename: `Kavio-${spec.kind}-成果卡.png`,
      });
      if (typeof path === "string" && path !== "") {
        onToast(t("已保存海报：{path}", { path }), "done");
        if (mounted.current) setPoster(null);
      }
    } catch (e) {
      onToast(t("保存失败：{err}", { err: messageOf(e) }), "failed");
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  return (
    <>
      <button
        type="button"
        className={joinClasses("btn btn-sm", className)}
        onClick={() => void generate()}
        disabled={generating}
        data-testid="share-card-button"
      >
        {generating ? <Loader2 size={12} className="animate-spin" /> : <Share2 size={12} />}
        <span>{t(label)}</span>
      </button>
      {poster ? (
        <Dialog
          className="share-overlay"
          role="dialog"
          aria-modal="true"
          aria-label={t(label)}
          onClose={() => {
            // A save in flight keeps the poster until the dialog of the back end answers.
            if (!saving) setPoster(null);
          }}
        >
          <div className="share-panel pop animate-fade-in">
            <img className="share-image" src={poster} alt={spec.title} />
            <div className="row share-actions">
              <button type="button" className="btn btn-primary" onClick={() => void save()} disabled={saving}>
                {saving ? <Loader2 size={14} className="animate-spin" /> : <Download size={14} />}
                {t("保存图片")}
              </button>
              <button type="button" className="btn" onClick={() => setPoster(null)} disabled={saving}>
                <X size={14} />
                {t("关闭")}
              </button>
            </div>
            <p className="share-note text-xs text-ink-3">{t("保存后可发朋友圈 / 微信群 —— 扫码即可下载 Kavio")}</p>
          </div>
        </Dialog>
      ) : null}
    </>
  );
}

export default ShareCard;
