// English texts: creation pages: image, video, QR poster.
const en: Record<string, string> = {};
export default en;
