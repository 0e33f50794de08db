// A QR code of a text as a PNG data URL: error correction level M, a quiet
// zone of two modules, 512 px wide.
import { encodeQr } from "../../components/qrCode";

export const QR_PNG_WIDTH = 512;
export const QR_PNG_MARGIN = 2;

export function qrPngDataUrl(text: string): string {
  const matrix = encodeQr(text);
  const modules = matrix.length + 2 * QR_PNG_MARGIN;
  const cell = Math.floor(QR_PNG_WIDTH / modules);
  const offset = Math.floor((QR_PNG_WIDTH - cell * modules) / 2) + QR_PNG_MARGIN * cell;
  const canvas = document.createElement("canvas");
  canvas.width = QR_PNG_WIDTH;
  canvas.height = QR_PNG_WIDTH;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas");
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, QR_PNG_WIDTH, QR_PNG_WIDTH);
  ctx.fillStyle = "#000000";
  matrix.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) ctx.fillRect(offset + x * cell, offset + y * cell, cell, cell);
    }),
  );
  return canvas.toDataURL("image/png");
}
