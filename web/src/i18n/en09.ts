// English texts: agent workspace: projects, sessions, terminal, chat composer, quick scenes.
const en: Record<string, string> = {};
export default en;
