import { useEffect, useRef } from "react";
import { useI18n, type TranslateFn } from "../../i18n";
import { useAsyncResult, type PreviewUnit, type ViewerProps } from "./contract";

interface PsdPart {
  unit: PreviewUnit;
  canvas: HTMLCanvasElement | null;
}

interface PsdLayer {
  name?: string;
  hidden?: boolean;
  canvas?: HTMLCanvasElement;
  children?: PsdLayer[];
}

const MAX_SHOWN = 760;

async function readPsd(bytes: Uint8Array, t: TranslateFn): Promise<PsdPart[]> {
  const { readPsd: read } = await import("ag-psd");
  const psd = read(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
  const sizeOf = (c?: HTMLCanvasElement) => (c ? { width: c.width, height: c.height } : undefined);
  const parts: PsdPart[] = [
    { unit: { id: "composite", index: 0, label: t("合成预览"), renderSize: sizeOf(psd.canvas) }, canvas: psd.canvas ?? null },
  ];
  const walk = (layers: PsdLayer[] | undefined) => {
    for (const layer of layers ?? []) {
      if (layer.children && layer.children.length > 0) {
        walk(layer.children);
        continue;
      }
      const i = parts.length - 1;
      const name = layer.name || t("未命名图层");
      const label = layer.hidden ? t("图层：{name}（隐藏）", { name }) : t("图层：{name}", { name });
      parts.push({ unit: { id: `layer-${i}`, index: i + 1, label, renderSize: sizeOf(layer.canvas) }, canvas: layer.canvas ?? null });
    }
  };
  walk(psd.children as PsdLayer[] | undefined);
  return parts;
}

export default function PsdViewer({ bytes, activeUnitId, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const { value: parts, error } = useAsyncResult(() => readPsd(bytes, t), [bytes]);
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (parts) onUnitsResolved(parts.map((p) => p.unit));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [parts]);
  const part = parts?.find((p) => p.unit.id === activeUnitId) ?? parts?.[0];
  useEffect(() => {
    const el = box.current;
    if (!el || !part?.canvas) return;
    const c = part.canvas;
    const scale = Math.min(1, MAX_SHOWN / Math.max(c.width, c.height, 1));
    c.style.width = `${c.width * scale}px`;
    c.style.height = `${c.height * scale}px`;
    c.style.display = "block";
    el.replaceChildren(c);
  }, [part]);
  if (error) return <div className="pv-error">{t("PSD 解析失败：{err}", { err: error })}</div>;
  if (!parts || !part) return <div className="pv-muted">{t("渲染中…")}</div>;
  if (!part.canvas || !part.unit.renderSize)
    return <div className="pv-muted">{t("该图层无像素内容（可能是调整图层/文字图层）")}</div>;
  const c = part.canvas;
  const scale = Math.min(1, MAX_SHOWN / Math.max(c.width, c.height, 1));
  const size = { width: c.width * scale, height: c.height * scale };
  return (
    <div style={{ position: "relative", width: size.width, height: size.height }} data-viewer="psd">
      <div ref={box} />
      <div style={{ position: "absolute", inset: 0 }}>{renderOverlay(part.unit.id, size)}</div>
    </div>
  );
}
