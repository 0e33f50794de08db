// English texts: remote assistance and feedback.
const en: Record<string, string> = {};
export default en;
