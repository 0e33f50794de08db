import { useState } from "react";
import { useI18n } from "../../i18n";
import { Overlaid, singleUnit, useObjectUrl, type ViewerProps } from "./contract";

export default function ImageViewer({ bytes, srcUrl, onUnitsResolved, renderOverlay }: ViewerProps) {
  const { t } = useI18n();
  const url = useObjectUrl(bytes, srcUrl, "image/*");
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const img = (
    <img
      src={url || undefined}
      alt=""
      data-viewer="image"
      style={size ? { width: size.width, height: size.height, display: "block" } : { display: "block" }}
      onLoad={(e) => {
        const s = { width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight };
        setSize(s);
        onUnitsResolved([singleUnit(t("图片"), s)]);
      }}
    />
  );
  return size ? <Overlaid size={size} overlay={renderOverlay("0", size)}>{img}</Overlaid> : img;
}
