// The QR poster page's crop dialog: the user frames the code in a screenshot
// (a square box, moved with the mouse or the arrow keys) and the page gets the
// cropped picture, or the whole picture when nothing was framed.
import { useRef, useState } from "react";
import ReactCrop, { type Crop, type PixelCrop } from "react-image-crop";
import "react-image-crop/dist/ReactCrop.css";
import { Dialog } from "../../components/Dialog";
import { useI18n } from "../../i18n";

export interface QrCropDialogProps {
  /** The picture to crop, as a data URL. */
  source: string;
  onCancel: () => void;
  /** The picture to use: the cropped part, or the source itself. */
  onUse: (dataUrl: string) => void;
  onToast: (text: string) => void;
}

export function QrCropDialog({ source, onCancel, onUse, onToast }: QrCropDialogProps) {
  const { t } = useI18n();
  const [crop, setCrop] = useState<Crop>();
  const [doneCrop, setDoneCrop] = useState<PixelCrop | null>(null);
  const cropTouched = useRef(false);
  const cropImg = useRef<HTMLImageElement>(null);

  const confirm = () => {
    const img = cropImg.current;
    if (!doneCrop || doneCrop.width <= 0 || doneCrop.height <= 0 || !img) return onUse(source);
    const sx = img.naturalWidth / img.width;
    const sy = img.naturalHeight / img.height;
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(doneCrop.width * sx);
    canvas.height = Math.round(doneCrop.height * sy);
    const ctx = canvas.getContext("2d");
    if (!ctx) return onToast(t("裁剪失败，请重试"));
    ctx.drawImage(img, doneCrop.x * sx, doneCrop.y * sy, canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
    onUse(canvas.toDataURL("image/png"));
  };

  return (
    <Dialog
      className="media-lightbox"
      role="dialog"
      aria-label={t("裁剪")}
      data-crop
      onClose={onCancel}
      backdropCloses={false}
    >
      <div
        className="card col"
        style={{ gap: 10, padding: 16, maxWidth: "80vw" }}
        onKeyDown={(e) => {
          if (e.key.startsWith("Arrow")) cropTouched.current = true;
        }}
      >
        <span>{t("框选二维码所在区域，去掉多余的边框/文字/头像")}</span>
        <ReactCrop
          crop={crop}
          aspect={1}
          keepSelection
          onChange={(c) => setCrop(c)}
          onDragStart={() => (cropTouched.current = true)}
          onComplete={(c) => {
            // The component also reports its first (programmatic) box; only the user's moves count.
            if (cropTouched.current) setDoneCrop(c);
          }}
        >
          <img
            ref={cropImg}
            src={source}
            alt=""
            style={{ maxHeight: "60vh" }}
            onLoad={(e) => {
              const el = e.currentTarget;
              const side = Math.min(el.width * 0.9, el.height);
              setCrop({ unit: "px", width: side, height: side, x: (el.width - side) / 2, y: (el.height - side) / 2 });
              setDoneCrop(null);
            }}
          />
        </ReactCrop>
        <div className="row" style={{ gap: 8, justifyContent: "flex-end" }}>
          <button type="button" className="btn btn-sm" onClick={onCancel}>
            {t("取消")}
          </button>
          <button type="button" className="btn btn-sm" onClick={() => onUse(source)}>
            {t("跳过裁剪，直接用原图")}
          </button>
          <button type="button" className="btn btn-sm btn-primary" onClick={confirm}>
            {t("确认裁剪")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
