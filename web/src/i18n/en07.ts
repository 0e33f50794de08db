// English texts: Codex workstation, desktop-app setup, AI optimiser, token pages, expert prompt templates.
const en: Record<string, string> = {};
export default en;
