// What the card to leave auto mode's sandbox says a yes changes: each change
// the sandbox refused, worded by its kind and named by the file it lands on
// (and the link's own name, or the file put in its place, where the host
// gives one). A host that sends only the files ("where", "more_where") gets
// the one line it always had.

/** One refused change as the host sends it: the file it lands on, its kind, and the other name it goes through. */
export interface SandboxChangeItem {
  file: string;
  change: string;
  via?: string;
}

/**
 * One line of the card: a Chinese source sentence and the names its
 * placeholders stand for ("where" a list of files, "file" and "via" one each).
 */
export interface ChangeLine {
  change: string;
  text: string;
  names: { where?: string[]; file?: string; via?: string };
}

/** The host's list, each entry kept only when it names a file and a kind. */
export function toSandboxChanges(v: unknown): SandboxChangeItem[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: SandboxChangeItem[] = [];
  for (const entry of v) {
    if (!entry || typeof entry !== "object") continue;
    const { file, change, via } = entry as Record<string, unknown>;
    if (typeof file !== "string" || file === "" || typeof change !== "string" || change === "") continue;
    out.push(typeof via === "string" && via !== "" ? { file, change, via } : { file, change });
  }
  return out.length ? out : undefined;
}

export const WRITE_LINE = "要写入：{where}";

// Each kind's line; for the kinds that go through a second name (a link's
// own, the file put in place of another), the line with it ("via") and the
// line for when the host has none (one the command made in its own folder).
const LINES: Readonly<Record<string, { text: string; withVia?: string }>> = {
  mode: { text: "要改 {file} 的权限" },
  owner: { text: "要改 {file} 的属主" },
  times: { text: "要改 {file} 的时间" },
  attributes: { text: "要改 {file} 的扩展属性" },
  hard_link: { text: "要给 {file} 建硬链接，写它就是写 {file}", withVia: "要在 {via} 建 {file} 的硬链接，写它就是写 {file}" },
  symlink: { text: "要建指向 {file} 的符号链接", withVia: "要在 {via} 建指向 {file} 的符号链接" },
  replace: { text: "要用它新做的文件替换 {file}", withVia: "要用 {via} 替换 {file}" },
};
// A kind this page does not know yet: said as a change of the file, never as a write.
const SOME_CHANGE = "要改动 {file}";

/**
 * The card's lines for the changes, in the host's order; writes that come
 * one after another share one line. Without a list of changes, the files
 * the host named ("where" and the further ones) are writes.
 */
export function changeLines(
  changes: readonly SandboxChangeItem[] | undefined,
  where?: string,
  moreWhere?: readonly string[],
): ChangeLine[] {
  if (!changes) return where ? [{ change: "write", text: WRITE_LINE, names: { where: [where, ...(moreWhere ?? [])] } }] : [];
  const lines: ChangeLine[] = [];
  for (const c of changes) {
    const last = lines[lines.length - 1];
    if (c.change === "write") {
      if (last?.change === "write") last.names.where!.push(c.file);
      else lines.push({ change: "write", text: WRITE_LINE, names: { where: [c.file] } });
      continue;
    }
    const words = LINES[c.change];
    if (words?.withVia && c.via !== undefined) {
      lines.push({ change: c.change, text: words.withVia, names: { file: c.file, via: c.via } });
    } else {
      lines.push({ change: c.change, text: words?.text ?? SOME_CHANGE, names: { file: c.file } });
    }
  }
  return lines;
}

/** The names the lines show, for the check for hidden characters. */
export function namesOf(lines: readonly ChangeLine[]): string[] {
  return lines.flatMap(({ names }) => [...(names.where ?? []), ...[names.via, names.file].filter((n) => n !== undefined)]);
}

/** How many refused changes the host did not name: writes for an older host, any change for one that words each. */
export function notNamedText(changes: readonly SandboxChangeItem[] | undefined): string {
  return changes ? "另有 {n} 次被拒绝的改动没有列出。" : "另有 {n} 次被拒绝的写入没有列出。";
}

export const UNNAMED_LINE = "沙箱拒绝的改动里有 Kavio 说不出是哪个文件的，批准后这些改动也会在沙箱外进行。";
export const TEMP_CHANGES_LINE = "它改自己临时文件的权限、属主、时间或扩展属性也被沙箱拒绝了。";
