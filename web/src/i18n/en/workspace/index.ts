// English texts of the workspace: sessions, both chats and their composer,
// terminals, files, the browser panel, experts, automations, the workbench and
// the tool views. Keys are the Chinese source texts exactly as the code writes
// them; a key belongs to one area only. The table is kept in parts by section
// and used as one.
import automation from "./automation";
import files from "./files";
import chat from "./chat";
import experts from "./experts";
import views from "./views";
import models from "./models";
import visibleText from "./visibleText";

/** The parts, kept apart so a key defined in two of them is caught. */
export const parts: Readonly<Record<string, Readonly<Record<string, string>>>> = { automation, files, chat, experts, views, models, visibleText };

const en: Record<string, string> = Object.assign({}, ...Object.values(parts));

export default en;
