import { useEffect, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { type PreviewUnit, type ViewerProps } from "./contract";

type PdfModule = typeof import("pdfjs-dist");
type PdfDoc = Awaited<ReturnType<PdfModule["getDocument"]>["promise"]>;

let pdfjs: Promise<PdfModule> | null = null;
function loadPdfjs(): Promise<PdfModule> {
  pdfjs ??= Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")]).then(([m, w]) => {
    m.GlobalWorkerOptions.workerSrc = w.default;
    return m;
  });
  return pdfjs;
}

export default function PdfViewer({ bytes, activeUnitId, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const [doc, setDoc] = useState<PdfDoc | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const units = useRef<PreviewUnit[]>([]);

  useEffect(() => {
    let live = true;
    let task: ReturnType<PdfModule["getDocument"]> | null = null;
    setDoc(null);
    setError(null);
    loadPdfjs()
      .then((m) => {
        task = m.getDocument({ data: bytes.slice() });
        return task.promise;
      })
      .then((d) => {
        if (!live) return;
        setDoc(d);
        units.current = Array.from({ length: d.numPages }, (_, i) => ({ id: String(i + 1), index: i, label: t("第 {n} 页", { n: i + 1 }) }));
        onUnitsResolved(units.current);
      })
      .catch((e: unknown) => live && setError(t("PDF 解析失败：{err}", { err: String(e instanceof Error ? e.message : e) })));
    return () => {
      live = false;
      void task?.destroy();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bytes]);

  useEffect(() => {
    if (!doc || !canvas.current) return;
    let live = true;
    const n = Math.min(Math.max(Number(activeUnitId) || 1, 1), doc.numPages);
    let task: { cancel: () => void } | null = null;
    void doc
      .getPage(n)
      .then((page) => {
        if (!live || !canvas.current) return;
        const viewport = page.getViewport({ scale: 1.5 });
        const c = canvas.current;
        c.width = viewport.width;
        c.height = viewport.height;
        const render = page.render({ canvas: c, canvasContext: c.getContext("2d")!, viewport });
        task = render;
        return render.promise.then(() => {
          if (!live) return;
          const rendered = { width: viewport.width, height: viewport.height };
          setSize(rendered);
          // A page's size is known once it is drawn; the notes on it are placed in its pixels.
          units.current = units.current.map((u) => (u.id === String(n) ? { ...u, renderSize: rendered } : u));
          onUnitsResolved(units.current);
        });
      })
      .catch(() => {});
    return () => {
      live = false;
      task?.cancel();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [doc, activeUnitId]);

  if (error) return <div className="pv-error">{error}</div>;
  return (
    <div style={{ position: "relative", width: size?.width, height: size?.height }}>
      <canvas ref={canvas} data-viewer="pdf" style={{ display: "block" }} />
      {size && activeUnitId ? <div style={{ position: "absolute", inset: 0 }}>{renderOverlay(activeUnitId, size)}</div> : null}
    </div>
  );
}
