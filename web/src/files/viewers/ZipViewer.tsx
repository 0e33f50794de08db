import { useEffect } from "react";
import { useI18n } from "../../i18n";
import { listZip, ZIP_LIMIT, type ZipEntry } from "./archive";
import { singleUnit, useAsyncResult, type ViewerProps } from "./contract";

const isEmptyFile = (e: ZipEntry) => !e.dir && e.size === 0;

export default function ZipViewer({ bytes, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const tooBig = bytes.length > ZIP_LIMIT;
  const { value: entries, error } = useAsyncResult(() => (tooBig ? Promise.resolve([]) : listZip(bytes)), [bytes]);
  useEffect(() => {
    if (tooBig) return onUnitsResolved([singleUnit(t("ZIP（文件过大，未展开）"))]);
    if (!entries) return;
    const text = entries.map((e) => (isEmptyFile(e) ? t("{name} [空文件]", { name: e.name }) : e.name)).join("\n");
    onUnitsResolved([singleUnit(t("ZIP（{n} 项）", { n: entries.length }), { width: 640, height: entries.length * 24 }, text)]);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entries, tooBig]);
  if (tooBig) return <div className="pv-muted">{t("文件过大（>50MB），未展开列表预览。")}</div>;
  if (error) return <div className="pv-error">{t("ZIP 解析失败：{err}（压缩包可能已损坏）", { err: error })}</div>;
  if (!entries) return <div className="pv-muted">{t("渲染中…")}</div>;
  const empties = entries.filter(isEmptyFile).length;
  const size = { width: 640, height: entries.length * 24 };
  return (
    <div data-viewer="zip">
      {empties > 0 ? <div className="pv-warn">{t("发现 {n} 个空文件（0 字节），可能是打包时缺失", { n: empties })}</div> : null}
      <div style={{ position: "relative", width: size.width, height: size.height }}>
        {entries.map((e) => (
          <div key={e.name} className="pv-zip-row" style={isEmptyFile(e) ? { color: "#ef4444" } : undefined}>
            <span>{e.name}</span>
            {e.dir ? null : <span>{e.size} B</span>}
          </div>
        ))}
        <div style={{ position: "absolute", inset: 0 }}>{renderOverlay("0", size)}</div>
      </div>
    </div>
  );
}
