// English texts: token compressor page.
const en: Record<string, string> = {};
export default en;
