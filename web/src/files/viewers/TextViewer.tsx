import { useEffect, useMemo, useRef, useState } from "react";
import { useI18n } from "../../i18n";
import { singleUnit, type ViewerProps } from "./contract";

export const TEXT_LIMIT = 262_144;

/** The text shown for a file's bytes: the first 256 KiB, a binary notice, or the text with a truncation note. */
export function textPreview(bytes: Uint8Array): { text: string; binary: boolean; truncated: boolean } {
  const head = bytes.subarray(0, TEXT_LIMIT);
  if (head.includes(0)) return { text: "", binary: true, truncated: false };
  const text = new TextDecoder("utf-8", { fatal: false }).decode(head);
  return { text, binary: false, truncated: bytes.length > TEXT_LIMIT };
}

export default function TextViewer({ bytes, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const shown = useMemo(() => textPreview(bytes), [bytes]);
  const box = useRef<HTMLPreElement | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    onUnitsResolved([singleUnit(t("文本"), undefined, shown.text.slice(0, 2000))]);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const body = shown.binary
    ? t("[无法预览: 二进制文件]")
    : shown.truncated
      ? [shown.text, t("…（文件过大，仅显示前 256KB）")].join("\n\n")
      : shown.text;
  return (
    <div style={{ position: "relative", height: "100%" }}>
      <pre ref={box} className="pv-text" data-viewer="text">
        {body}
      </pre>
      <div style={{ position: "absolute", left: 0, top: 0, width: size.width, height: size.height }}>{renderOverlay("0", size)}</div>
    </div>
  );
}
