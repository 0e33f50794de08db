// English texts: AI settings: provider list, model choices, key entry.
const en: Record<string, string> = {};
export default en;
