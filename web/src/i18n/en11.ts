// English texts: file viewers.
const en: Record<string, string> = {};
export default en;
