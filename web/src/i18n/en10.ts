// English texts: agent chat turns, file panel, in-app browser, error hints.
const en: Record<string, string> = {};
export default en;
