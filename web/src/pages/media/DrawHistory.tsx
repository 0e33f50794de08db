// The draw page's conversation: every drawing of the back end's history with
// its prompt and actions (download, edit it, draw again, copy the prompt), a
// failure with its hint, and the drawing under way.
import { Copy, Loader2 } from "lucide-react";
import { useEffect, useRef } from "react";
import { useI18n, type TranslateFn } from "../../i18n";
import { copyText } from "../../lib/ui";
import { useStore } from "../../store";
import { failureHint, waitText } from "./catalog";
import { drawStore, type DrawItem } from "./drawStore";
import { PromptBubble, useWaitSeconds, type LightboxImage } from "./shared";

export interface DrawHistoryProps {
  history: DrawItem[];
  onExport: (item: DrawItem) => void;
  onLightbox: (image: LightboxImage) => void;
  /** A drawing's own prompt or picture went into the composer: the preset's hint is done with. */
  onPresetDone: () => void;
  onToast: (text: string) => void;
}

/** The busy bubble's line: what runs, how long it has waited, and that leaving does not stop it. */
function waitLine(t: TranslateFn, editing: boolean, waited: number): string {
  const status = t(editing ? "正在按参考图改图…" : "正在生成…");
  const v = waitText(waited);
  if (waited >= 25) return t("{status} 已等待 {v} 切到别的页面也不会中断 · 文字多 / 要求细的图较慢，最长约 10 分钟，请耐心等", { status, v });
  if (waited >= 1) return t("{status} 已等待 {v} 切到别的页面也不会中断", { status, v });
  return t("{status} 切到别的页面也不会中断", { status });
}

export function DrawHistory({ history, onExport, onLightbox, onPresetDone, onToast }: DrawHistoryProps) {
  const { t } = useI18n();
  const s = useStore(drawStore);
  const waited = useWaitSeconds(s.busy);
  const bottom = useRef<HTMLDivElement>(null);
  const ordered = [...history].reverse();

  useEffect(() => {
    bottom.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [history, s.busy]);

  return (
    <div className="media-chat card" data-history>
      {history.length === 0 && !s.busy ? (
        <div className="media-empty col muted">
          <strong>{t("描述你想要的画面，回车即画")}</strong>
          <span>{t("例如：一只穿宇航服的橘猫站在月球上，赛博朋克风，霓虹光")}</span>
          <span>{t("想改一张已有的图？把它拖进来当参考图")}</span>
          <span>{t("↓ 不知道画什么？点下方「场景模板」一键套用专业提示词")}</span>
        </div>
      ) : null}
      {ordered.map((item) => (
        <div key={item.id} className="media-item col" data-draw-item={item.id}>
          <PromptBubble prompt={item.prompt} model={item.model} />
          {item.src ? (
            <div className="col media-result">
              <img
                src={item.src}
                alt={item.prompt}
                className="media-image"
                onClick={() => onLightbox({ src: item.src!, name: `kavio-draw-${item.id}.png`, onDownload: () => onExport(item) })}
                onContextMenu={(e) => {
                  e.preventDefault();
                  onLightbox({ src: item.src!, name: `kavio-draw-${item.id}.png`, onDownload: () => onExport(item) });
                }}
              />
              <div className="row" style={{ gap: 6 }}>
                <button type="button" className="btn btn-sm" onClick={() => onExport(item)}>
                  {t("下载")}
                </button>
                <button
                  type="button"
                  className="btn btn-sm"
                  onClick={() => {
                    onPresetDone();
                    drawStore.set({ refs: [item.src!], prompt: "" });
                    onToast(t("已把这张设为参考图，描述要怎么改（如：换成星空背景、衣服改红色）"));
                  }}
                >
                  {t("用它改图")}
                </button>
                <button
                  type="button"
                  className="btn btn-sm"
                  onClick={() => {
                    onPresetDone();
                    drawStore.set({ prompt: item.prompt, ...(item.size ? { size: item.size } : {}) });
                    onToast(t("已填回提示词，改几个字或直接点生成"));
                  }}
                >
                  {t("再画一版")}
                </button>
                <button
                  type="button"
                  className="btn btn-sm btn-ghost"
                  aria-label={t("复制")}
                  onClick={() =>
                    void copyText(item.prompt).then((ok) => onToast(t(ok ? "提示词已复制" : "复制失败，请手动选中复制")))
                  }
                >
                  <Copy size={14} />
                </button>
              </div>
              {item.revised ? <div className="muted small">{t("改写：{text}", { text: item.revised })}</div> : null}
            </div>
          ) : (
            <div className="media-error" data-error>
              <div>{t("出图失败：{err}", { err: item.error ?? "" })}</div>
              {(() => {
                const hint = failureHint(item.error ?? "", item.model);
                return hint ? <div className="small">{t(hint)}</div> : null;
              })()}
            </div>
          )}
        </div>
      ))}
      {s.busy ? (
        <div className="media-item col" data-busy>
          <div className="media-bubble">
            {s.pendingRefs.length > 0 ? (
              <div className="row" style={{ gap: 4 }}>
                {s.pendingRefs.map((r, i) => (
                  <img key={i} src={r} alt="" className="media-thumb" />
                ))}
              </div>
            ) : null}
            <div>{s.pendingPrompt}</div>
          </div>
          <div className="row muted small">
            <Loader2 size={14} className="spin" />
            <span>{waitLine(t, s.pendingRefs.length > 0, waited)}</span>
          </div>
        </div>
      ) : null}
      <div ref={bottom} />
    </div>
  );
}
