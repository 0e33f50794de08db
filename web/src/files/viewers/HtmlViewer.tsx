import { useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { singleUnit, useObjectUrl, type ViewerProps } from "./contract";

/**
 * The previewed page may run its scripts but gets an origin of its own: no
 * same-origin access to this page (and so to the bridge), no form posts.
 */
export const HTML_SANDBOX = "allow-scripts";

export default function HtmlViewer({ bytes, srcUrl, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const url = useObjectUrl(bytes, srcUrl, "text/html");
  const box = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const report = useRef(onUnitsResolved);
  report.current = onUnitsResolved;
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const s = { width: el.clientWidth, height: el.clientHeight };
      setSize(s);
      report.current([singleUnit(t("网页"), s)]);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [t]);
  return (
    <div ref={box} style={{ position: "relative", width: "100%", height: "100%", minHeight: 400 }}>
      <iframe title="html-preview" src={url || undefined} sandbox={HTML_SANDBOX} style={{ width: "100%", height: "100%", border: 0, background: "#fff" }} />
      <div style={{ position: "absolute", left: 0, top: 0, width: size.width, height: size.height, pointerEvents: "none" }}>
        <div style={{ pointerEvents: "auto", width: "100%", height: "100%" }}>{renderOverlay("0", size)}</div>
      </div>
    </div>
  );
}
