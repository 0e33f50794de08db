// English texts of the Lab: night shift, mini-apps, the Codex workstation, the
// GEO check, local models and the toolbox. Keys are the Chinese source texts
// exactly as the code writes them; a key belongs to one area only. The table
// is kept in parts by section and used as one.
import codex from "./codex";
import tools from "./tools";
import apps from "./apps";

/** The parts, kept apart so a key defined in two of them is caught. */
export const parts: Readonly<Record<string, Readonly<Record<string, string>>>> = { codex, tools, apps };

const en: Record<string, string> = Object.assign({}, ...Object.values(parts));

export default en;
