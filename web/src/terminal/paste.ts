// What a paste into a terminal becomes: an image file or a long text is saved
// by the back end and its path typed instead.
import { cmd } from "../bridge";
import { pathListText } from "../dropZones";

/** Texts whose UTF-8 form is longer than this go in as a saved file. */
export const LONG_PASTE_BYTES = 8192;

async function savedPath(bytes: Uint8Array, ext: string): Promise<string> {
  return cmd.save_pasted_image<string>({ bytes, ext });
}

/**
 * Handles a clipboard payload before the emulator sees it. Returns true when
 * it took the paste (and will write `write`'s text itself), false when the
 * emulator should paste as usual.
 */
export function takePaste(data: DataTransfer | null, write: (text: string) => void): boolean {
  if (!data) return false;
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== "file" || !item.type.startsWith("image/")) continue;
    const file = item.getAsFile();
    if (!file) continue;
    const ext = item.type.slice("image/".length).replace(/[^a-z0-9]/gi, "") || "png";
    void file
      .arrayBuffer()
      .then((buf) => savedPath(new Uint8Array(buf), ext))
      .then((path) => write(pathListText([path])))
      .catch(() => {});
    return true;
  }
  const text = data.getData("text/plain");
  if (!text) return false;
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= LONG_PASTE_BYTES) return false;
  void savedPath(bytes, "txt")
    .then((path) => write(pathListText([path])))
    .catch(() => write(text));
  return true;
}
