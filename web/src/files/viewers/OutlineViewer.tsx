import { useEffect } from "react";
import { useI18n } from "../../i18n";
import { extensionOf } from "../kinds";
import { pptxSlides } from "./archive";
import { singleUnit, useAsyncResult, type ViewerProps } from "./contract";

export default function OutlineViewer({ doc, bytes, activeUnitId, onUnitsResolved, renderOverlay, openExternal }: ViewerProps) {
  const { t } = useI18n();
  const modern = extensionOf(doc.sourcePath) === "pptx";
  const { value: slides, error } = useAsyncResult(
    () => (modern ? pptxSlides(bytes, (n) => t("第 {n} 页", { n }), t("（无文字内容）")) : Promise.resolve([])),
    [bytes, modern],
  );
  useEffect(() => {
    if (!modern) onUnitsResolved([singleUnit(t("旧版二进制格式"))]);
    else if (slides) onUnitsResolved(slides);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [slides, modern]);
  const openButton = openExternal ? (
    <button type="button" className="btn btn-ghost btn-xs" onClick={openExternal}>
      {t("用默认程序打开")}
    </button>
  ) : null;
  if (!modern)
    return (
      <div className="pv-muted" data-viewer="pptx-outline">
        {t("旧版二进制格式（.ppt/.doc/.xls）暂不支持预览。")} {openButton}
      </div>
    );
  if (error) return <div className="pv-error">{t('大纲提取失败：{err}（建议"用默认程序打开"）', { err: error })}</div>;
  if (!slides) return <div className="pv-muted">{t("渲染中…")}</div>;
  const slide = slides.find((s) => s.id === activeUnitId) ?? slides[0];
  const size = { width: 800, height: 600 };
  return (
    <div data-viewer="pptx-outline">
      <div className="pv-note">
        {t('仅提取文字大纲，未逐页渲染排版；需要看真实版式请"用默认程序打开"。')}
      </div>
      <div style={{ position: "relative", width: size.width, height: size.height }} className="pv-slide">
        {slide ? (
          <>
            <h3>{slide.label}</h3>
            <p>{slide.text}</p>
            <div style={{ position: "absolute", inset: 0 }}>{renderOverlay(slide.id, size)}</div>
          </>
        ) : null}
      </div>
    </div>
  );
}
