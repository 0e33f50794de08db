import { useEffect } from "react";
import { useI18n } from "../../i18n";
import { useAsyncResult, type ViewerProps } from "./contract";
import type { SheetData } from "./sheet.worker";

function readSheets(bytes: Uint8Array): Promise<SheetData[]> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./sheet.worker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (e: MessageEvent<{ ok: boolean; sheets?: SheetData[]; error?: string }>) => {
      worker.terminate();
      if (e.data.ok) resolve(e.data.sheets ?? []);
      else reject(new Error(e.data.error ?? "?"));
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(new Error(e.message || "worker failed"));
    };
    worker.postMessage(bytes.slice());
  });
}

export default function SheetViewer({ bytes, activeUnitId, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const { value: sheets, error } = useAsyncResult(() => readSheets(bytes), [bytes]);
  useEffect(() => {
    if (!sheets) return;
    onUnitsResolved(
      sheets.map((s, index) => {
        const width = Math.max(1, ...s.rows.map((r) => r.length)) * 96;
        return { id: s.name, index, label: s.name, renderSize: { width, height: s.rows.length * 28 } };
      }),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sheets]);
  if (error) return <div className="pv-error">{t("Excel 解析失败：{err}", { err: error })}</div>;
  if (!sheets) return <div className="pv-muted">{t("渲染中…")}</div>;
  const sheet = sheets.find((s) => s.name === activeUnitId) ?? sheets[0];
  if (!sheet) return null;
  const size = { width: Math.max(1, ...sheet.rows.map((r) => r.length)) * 96, height: sheet.rows.length * 28 };
  return (
    <div style={{ position: "relative", width: size.width, height: size.height }}>
      <table className="pv-sheet" data-viewer="xlsx">
        <tbody>
          {sheet.rows.map((row, i) => (
            <tr key={i}>
              {row.map((cell, j) => (
                <td key={j}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <div style={{ position: "absolute", inset: 0 }}>{renderOverlay(sheet.name, size)}</div>
    </div>
  );
}
