// English texts of care-taking: the AI optimiser, the token meter, the token
// squeezer, backup, the safe uninstall and feedback. Keys are the Chinese
// source texts exactly as the code writes them; a key belongs to one area only.
// The table is kept in parts by section and used as one.
import runtime from "./runtime";
import meter from "./meter";
import upkeep from "./upkeep";

/** The parts, kept apart so a key defined in two of them is caught. */
export const parts: Readonly<Record<string, Readonly<Record<string, string>>>> = { runtime, meter, upkeep };

const en: Record<string, string> = Object.assign({}, ...Object.values(parts));

export default en;
