// QR codes for the posters: byte mode (UTF-8), error correction level M, the
// smallest version that holds the text. Returns the module matrix (true =
// dark); drawing is the caller's.
import qrcode from "qrcode-generator";

export type QrMatrix = boolean[][];

export function encodeQr(text: string): QrMatrix {
  const code = qrcode(0, "M");
  code.addData(new TextEncoder().encode(text).reduce((s, b) => s + String.fromCharCode(b), ""), "Byte");
  code.make();
  const size = code.getModuleCount();
  return Array.from({ length: size }, (_, row) => Array.from({ length: size }, (_, col) => code.isDark(row, col)));
}
