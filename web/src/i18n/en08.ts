// English texts: backup and restore, ClawX configuration, top-up guide, website GEO check, experts.
const en: Record<string, string> = {};
export default en;
