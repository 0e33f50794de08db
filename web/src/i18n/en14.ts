// English texts: identity page.
const en: Record<string, string> = {};
export default en;
