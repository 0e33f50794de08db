// English texts: skill packs, capability toolbox, local models.
const en: Record<string, string> = {};
export default en;
