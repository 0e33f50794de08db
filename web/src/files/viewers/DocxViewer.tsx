import { useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { singleUnit, useAsyncResult, type ViewerProps } from "./contract";

export const DOCX_STYLE_MAP = [
  "p[style-name='Title'] => h1.rl-title:fresh",
  "p[style-name='Subtitle'] => p.rl-subtitle:fresh",
  "p[style-name='Quote'] => blockquote:fresh",
];

/** The converted HTML without scripts, handlers or script addresses. */
export function cleanHtml(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const el of Array.from(doc.body.querySelectorAll("script,style,iframe,object,embed"))) el.remove();
  for (const el of Array.from(doc.body.querySelectorAll("*"))) {
    for (const attr of Array.from(el.attributes)) {
      const value = attr.value.trim().toLowerCase();
      if (attr.name.startsWith("on") || ((attr.name === "href" || attr.name === "src") && !/^(https?:|#|data:image\/)/.test(value))) {
        el.removeAttribute(attr.name);
      }
    }
  }
  return doc.body.innerHTML;
}

export function htmlText(html: string): string {
  return html.replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim();
}

async function convert(bytes: Uint8Array): Promise<string> {
  const mammoth = await import("mammoth");
  const buf = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const result = await mammoth.convertToHtml({ arrayBuffer: buf }, { styleMap: DOCX_STYLE_MAP });
  return cleanHtml(result.value);
}

export default function DocxViewer({ bytes, onUnitsResolved, renderOverlay, openExternal }: ViewerProps) {
  const { t } = useI18n();
  const { value: html, error } = useAsyncResult(() => convert(bytes), [bytes]);
  const box = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    if (html != null) onUnitsResolved([singleUnit(t("Word 文档"), undefined, htmlText(html))]);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [html]);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    setSize({ width: el.clientWidth, height: el.clientHeight });
  }, [html]);
  if (error)
    return (
      <div className="pv-error">
        {t("Word 解析失败：{err}", { err: error })}
        {openExternal ? (
          <button type="button" className="btn btn-ghost btn-xs" onClick={openExternal}>
            {t("用默认程序打开")}
          </button>
        ) : null}
      </div>
    );
  if (html == null) return <div className="pv-muted">{t("渲染中…")}</div>;
  return (
    <div style={{ position: "relative" }}>
      <div ref={box} className="pv-docx" data-viewer="docx" dangerouslySetInnerHTML={{ __html: html }} />
      <div style={{ position: "absolute", left: 0, top: 0, width: size.width, height: size.height }}>{renderOverlay("0", size)}</div>
    </div>
  );
}
