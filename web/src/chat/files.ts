// What both chat panels know about files: the menu trigger at the caret,
// file kinds and chips, sizes, paths named in tool output, and the texts a
// pick or an added file puts into the input.

export type Trigger =
  | { kind: "slash"; start: number; query: string }
  | { kind: "at"; start: number; query: string }
  | { kind: "none" };

/** The menu trigger for the text before the caret. */
export function findTrigger(text: string, caret: number): Trigger {
  const before = text.slice(0, caret);
  const slash = /^\/([^\s/]*)$/.exec(before);
  if (slash) return { kind: "slash", start: 0, query: slash[1] ?? "" };
  const at = /(^|\s)@(\S*)$/.exec(before);
  if (at) {
    const query = at[2] ?? "";
    return { kind: "at", start: before.length - query.length - 1, query };
  }
  return { kind: "none" };
}

export type FileKind = "web" | "image" | "video" | "doc";

const KINDS: Record<string, FileKind> = {};
for (const e of ["html", "htm", "svg"]) KINDS[e] = "web";
for (const e of ["png", "jpg", "jpeg", "webp", "gif", "bmp"]) KINDS[e] = "image";
for (const e of ["mp4", "webm", "mov"]) KINDS[e] = "video";
for (const e of ["docx", "doc", "xlsx", "xls", "pptx", "ppt", "pdf", "zip", "psd", "csv", "stl", "obj", "gltf", "glb", "dxf"])
  KINDS[e] = "doc";
const CHIP_EXTRA = new Set(["docx", "doc", "pptx", "ppt", "xlsx", "xls", "csv", "pdf", "md", "txt", "zip", "srt", "mp3", "wav"]);

/** The lower-cased extension of a path, without any "?" or "#" suffix. */
export function extensionOf(path: string): string {
  const clean = path.replace(/[?#].*$/, "");
  const name = clean.split(/[/\\]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function fileKind(path: string): FileKind | null {
  return KINDS[extensionOf(path)] ?? null;
}

/** Whether a produced file deserves a chip. */
export function worthChip(path: string): boolean {
  return fileKind(path) !== null || CHIP_EXTRA.has(extensionOf(path));
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The paths a tool's output names that deserve chips: at most the last 3, without duplicates. */
export function pathsInOutput(output: string): string[] {
  const found: string[] = [];
  const member = /"(file|path|output|html|preview)"\s*:\s*"((?:[^"\\]|\\.)*)"/g;
  for (let m = member.exec(output); m; m = member.exec(output)) {
    const value = (m[2] ?? "").replace(/\\\\/g, "\\");
    if (worthChip(value)) found.push(value);
  }
  if (found.length === 0) {
    for (const line of output.split(/\r?\n/)) {
      const p = line.trim().replace(/^["']/, "").replace(/["'],?$/, "");
      if (p !== "" && !/\s/.test(p) && /[/\\]/.test(p) && worthChip(p)) found.push(p);
    }
  }
  const unique = found.filter((p, i) => found.indexOf(p) === i);
  return unique.slice(-3);
}

function quoted(path: string): string {
  return /\s/.test(path) ? `"${path}"` : path;
}

/** The input after appending paths: after the trimmed text and a blank, quoted where needed, one blank after. */
export function appendPaths(text: string, paths: readonly string[]): string {
  if (paths.length === 0) return text;
  const head = text.trim();
  return (head ? head + " " : "") + paths.map(quoted).join(" ") + " ";
}

/** The input after "mention": an "@", with a blank before it unless the text ends in white space. */
export function appendMention(text: string): string {
  return text === "" || /\s$/.test(text) ? text + "@" : text + " @";
}

/** Replaces the text from `start` to the caret; returns the new text and caret. */
export function replaceTrigger(text: string, start: number, caret: number, insert: string): { text: string; caret: number } {
  return { text: text.slice(0, start) + insert + text.slice(caret), caret: start + insert.length };
}

/** The text an "@" pick of a file inserts. */
export function fileInsert(folderPart: string, name: string): string {
  return quoted(folderPart + name) + " ";
}

/** The folder an "@" query lists and the name filter: split at the last "/". */
export function atQueryParts(workdir: string, query: string): { folder: string; part: string; filter: string } {
  const cut = query.lastIndexOf("/");
  const part = cut < 0 ? "" : query.slice(0, cut + 1);
  const filter = cut < 0 ? query : query.slice(cut + 1);
  const base = workdir.replace(/[/\\]+$/, "");
  return { folder: part === "" ? workdir : base + "/" + part, part, filter };
}

/** Whether a path is absolute (drive letter, network path or "/"). */
export function isAbsolutePath(path: string): boolean {
  return /^[A-Za-z]:[/\\]/.test(path) || path.startsWith("\\\\") || path.startsWith("/");
}

/** A path as the work folder sees it: relative ones joined with "/". */
export function resolveInFolder(folder: string, path: string): string {
  if (isAbsolutePath(path)) return path;
  return folder.replace(/[/\\]+$/, "") + "/" + path;
}

export function parentFolder(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut <= 0 ? path.slice(0, cut + 1) || path : path.slice(0, cut);
}

/** The output cut for a history record. */
export function cutForHistory(output: string | undefined): string | undefined {
  if (output === undefined || output.length <= 4000) return output;
  return output.slice(0, 4000) + "\n…（历史已截断）";
}
