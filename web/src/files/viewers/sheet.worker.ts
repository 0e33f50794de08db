// Reads a spreadsheet in a worker of its own: the reader never runs in the
// page that holds the bridge, so a crafted file can reach nothing but this
// worker, which is ended once it has answered.
import { read, utils } from "xlsx";

export interface SheetData {
  name: string;
  rows: string[][];
}

export const MAX_ROWS = 500;

self.onmessage = (e: MessageEvent<Uint8Array>) => {
  try {
    const book = read(e.data, { type: "array", dense: true, cellFormula: false, cellHTML: false });
    const sheets: SheetData[] = book.SheetNames.map((name) => {
      const sheet = book.Sheets[name]!;
      const rows = utils.sheet_to_json<unknown[]>(sheet, { header: 1, defval: "", raw: false, blankrows: true });
      return { name, rows: rows.slice(0, MAX_ROWS).map((r) => r.map((c) => (c == null ? "" : String(c)))) };
    });
    self.postMessage({ ok: true, sheets });
  } catch (err) {
    self.postMessage({ ok: false, error: err instanceof Error ? err.message : String(err) });
  }
};
