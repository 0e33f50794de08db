// How the built-in chat's events become its items, and what of them is stored.
import { toWarningKinds, type WarningKind } from "./approvalWarnings";
import { cutForHistory } from "./files";
import { toSandboxChanges, type SandboxChangeItem } from "./sandboxChanges";

export interface TextItem {
  type: "text";
  role: "user" | "assistant";
  content: string;
}

export interface ToolItem {
  type: "tool";
  name: string;
  phase: "running" | "done" | "error";
  prompt?: string;
  path?: string;
  command?: string;
  output?: string;
  b64?: string;
  url?: string;
  message?: string;
  oldStr?: string;
  newStr?: string;
  isNew?: boolean;
}

export interface ApprovalItem {
  type: "approval";
  id: string;
  tool: string;
  path?: string;
  bytes?: number;
  command?: string;
  oldStr?: string;
  newStr?: string;
  /**
   * A command auto mode would run in the sandbox but the sandbox stops: what
   * it needs outside ("network", "write", or "unknown" when the sandbox only
   * shows that it failed there), the back end's reason (a fixed Chinese
   * text, put through `t` when shown) and the files writes went to, as the
   * sandbox itself recorded them: the first, the further ones, and how many
   * refused changes its record did not name. A newer host also sends each
   * change with its kind (a write, a change of mode, owner, times or
   * attributes, a link, a replacement), whether the sandbox refused a change
   * it could not name, and whether it refused changes to the command's own
   * temporary files.
   */
  needs?: "network" | "write" | "unknown";
  reason?: string;
  where?: string;
  moreWhere?: string[];
  notNamed?: number;
  changes?: SandboxChangeItem[];
  unnamed?: boolean;
  tempChanges?: boolean;
  /**
   * What the project would make the command start once it runs outside the
   * sandbox (a program its settings name): the back end's sentences, shown
   * plainly on the card.
   */
  warnings?: string[];
  /** The same warnings as kinds with their values, which the card words in the page's language. */
  warningKinds?: WarningKind[];
  decided?: "approved" | "rejected";
}

/**
 * A line a tool tells the user without being a step of its own (auto mode
 * asking for every command because this kernel has no sandbox): the back
 * end's Chinese text, put through `t` when shown, at most once per turn.
 */
export interface NoticeItem {
  type: "notice";
  tool: string;
  message: string;
}

export type ChatItem = TextItem | ToolItem | ApprovalItem | NoticeItem;

export type ChatEvent = Record<string, unknown> & { kind?: string };

const opt = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export type PreviewItem =
  | { kind: "image"; src: string; caption?: string }
  | { kind: "video"; src: string; caption?: string }
  | { kind: "doc"; path: string; caption?: string }
  | { kind: "html"; html: string; caption?: string };

export interface ChatStep {
  items: ChatItem[];
  /** For `done`: the turn's end and whether it failed, with its message. */
  done?: { error: boolean; message: string };
  /** A picture or video to show in the preview. */
  preview?: { kind: "image"; src: string } | { kind: "video"; path: string };
}

/** One event of a turn applied to the items. */
export function applyChatEvent(items: readonly ChatItem[], e: ChatEvent): ChatStep {
  const out = [...items];
  switch (e.kind) {
    case "delta": {
      const text = opt(e.text);
      if (!text) return { items: out };
      const last = out[out.length - 1];
      if (last && last.type === "text" && last.role === "assistant") out[out.length - 1] = { ...last, content: last.content + text };
      else out.push({ type: "text", role: "assistant", content: text });
      return { items: out };
    }
    case "tool": {
      const name = opt(e.name) ?? "";
      const phase = opt(e.phase);
      if (phase === "notice") {
        const message = opt(e.message);
        if (message && !toldThisTurn(out, message)) out.push({ type: "notice", tool: name, message });
        return { items: out };
      }
      if (phase === "start") {
        out.push({ type: "tool", name, phase: "running", prompt: opt(e.prompt), path: opt(e.path), command: opt(e.command) });
        return { items: out };
      }
      let at = -1;
      for (let i = out.length - 1; i >= 0; i--) {
        const it = out[i];
        if (it && it.type === "tool" && it.name === name && it.phase === "running") {
          at = i;
          break;
        }
      }
      if (phase === "output") {
        if (at < 0) return { items: out };
        const it = out[at] as ToolItem;
        const chunk = opt(e.chunk) ?? "";
        out[at] = { ...it, output: name === "generate_video" ? chunk : (it.output ?? "") + chunk };
        return { items: out };
      }
      if (phase === "result") {
        const base: ToolItem =
          at >= 0 ? (out[at] as ToolItem) : { type: "tool", name, phase: "running", prompt: opt(e.prompt), command: opt(e.command) };
        const done: ToolItem = {
          ...base,
          phase: "done",
          b64: opt(e.b64) ?? base.b64,
          url: opt(e.url) ?? base.url,
          path: opt(e.path) ?? base.path,
          output: opt(e.output) ?? base.output,
          oldStr: opt(e.old) ?? base.oldStr,
          newStr: opt(e.new) ?? base.newStr,
          isNew: typeof e.is_new === "boolean" ? e.is_new : base.isNew,
        };
        if (at >= 0) out[at] = done;
        else out.push(done);
        let preview: ChatStep["preview"];
        if (name === "generate_image" && (done.b64 || done.url))
          preview = { kind: "image", src: done.b64 ? "data:image/png;base64," + done.b64 : (done.url as string) };
        if (name === "generate_video" && done.path) preview = { kind: "video", path: done.path };
        return { items: out, preview };
      }
      if (phase === "error") {
        const base: ToolItem = at >= 0 ? (out[at] as ToolItem) : { type: "tool", name, phase: "running" };
        const failed: ToolItem = { ...base, phase: "error", message: opt(e.message) ?? "" };
        if (at >= 0) out[at] = failed;
        else out.push(failed);
      }
      return { items: out };
    }
    case "approval":
      out.push({
        type: "approval",
        id: opt(e.id) ?? "",
        tool: opt(e.tool) ?? "",
        path: opt(e.path),
        bytes: typeof e.bytes === "number" ? e.bytes : undefined,
        command: opt(e.command),
        oldStr: opt(e.old),
        newStr: opt(e.new),
        needs: e.needs === "network" || e.needs === "write" || e.needs === "unknown" ? e.needs : undefined,
        reason: opt(e.reason),
        where: opt(e.where),
        moreWhere: Array.isArray(e.more_where)
          ? e.more_where.filter((w): w is string => typeof w === "string" && w !== "")
          : undefined,
        notNamed: typeof e.not_named === "number" && e.not_named > 0 ? e.not_named : undefined,
        changes: toSandboxChanges(e.changes),
        unnamed: e.unnamed === true || undefined,
        tempChanges: e.temp_changes === true || undefined,
        warnings: Array.isArray(e.warnings)
          ? e.warnings.filter((w): w is string => typeof w === "string" && w !== "")
          : undefined,
        warningKinds: toWarningKinds(e.warning_kinds),
      });
      return { items: out };
    case "done": {
      const error = e.status === "error";
      return { items: out, done: { error, message: opt(e.message) || "对话失败" } };
    }
  }
  return { items: out };
}

/** Whether the turn under way (the items after the last message of the user) already shows this notice. */
function toldThisTurn(items: readonly ChatItem[], message: string): boolean {
  for (let i = items.length - 1; i >= 0; i--) {
    const it = items[i]!;
    if (it.type === "text" && it.role === "user") return false;
    if (it.type === "notice" && it.message === message) return true;
  }
  return false;
}

/** The history as stored: without approvals, pictures and diffs; long outputs cut. */
export function chatHistoryText(items: readonly ChatItem[]): string {
  return JSON.stringify(
    items
      .filter((it) => it.type !== "approval")
      .map((it) => {
        if (it.type !== "tool") return it;
        const { b64: _b, oldStr: _o, newStr: _n, ...rest } = it;
        return { ...rest, output: cutForHistory(rest.output) };
      }),
  );
}

/** The messages of a turn: the system prompt, then every text item with content. */
export function turnMessages(system: string, items: readonly ChatItem[]): Array<{ role: string; content: string }> {
  return [
    { role: "system", content: system },
    ...items
      .filter((it): it is TextItem => it.type === "text" && it.content !== "")
      .map((it) => ({ role: it.role, content: it.content })),
  ];
}

export function lineCount(text: string | undefined): number {
  return text ? text.split("\n").length : 0;
}

export const FONT_KEY = "kavio.chat.font";

/** The stored chat font size: an integer 12 … 22, else 13. */
export function readFontSize(raw: string | null): number {
  if (raw === null || !/^\d+$/.test(raw.trim())) return 13;
  const n = Number.parseInt(raw, 10);
  return n >= 12 && n <= 22 ? n : 13;
}

export const TOOL_NAMES: Readonly<Record<string, string>> = {
  list_dir: "列目录",
  read_file: "读文件",
  write_file: "写文件",
  edit_file: "改文件",
  run_command: "跑命令",
};
