// What the host answered for each tool of a driver switch (`apply_provider`,
// `apply_clawx_managed`) and for a stop of the Codex route, and the one
// message a page shows of it: a tool counts as switched only where the host
// says done, and each note the host sent stands beside it, a note of something
// not as the user had it (a value that could not come back) as a warning.
//
// The host's sentences are shown as it wrote them, in English where the
// catalogue knows their form; a note of a kind this page knows but whose
// sentence it cannot word in English is worded from its kind; any other
// sentence is shown as it is.
import type { TranslateFn } from "../i18n";
import type { MessageTone } from "../components/Outcome";

/** A note beside a tool's answer, as the host sends it. */
export interface SwitchNote {
  kind: string;
  text: string;
  /** Something is not as the user would have it. */
  warning: boolean;
}

/** One requested tool's answer. */
export interface ToolAnswer {
  target: string;
  /** The tool's name as the host gives it. */
  tool: string;
  /** "done": written or restored; "skipped": left alone (its command is missing). */
  outcome: "done" | "skipped";
  /** The done text, or why the tool was left alone. */
  text: string;
  notes: SwitchNote[];
}

/** A message for the page's message line or the toast. */
export interface OutcomeMessage {
  text: string;
  tone: MessageTone;
}

/** The kinds of note this page words itself where it cannot word the host's sentence. */
const NOTE_TEXTS: Readonly<Record<string, string>> = {
  not_restored: "{tool}：Kavio 的条目已去掉，但被它替换的你原来的值没能还原",
  openclaw_not_written: "OpenClaw 的配置没能更新，ClawX 自己的配置已切换",
  openclaw_not_restored: "OpenClaw 的配置没能还原",
  codex_via_proxy: "经本地代理转换（Codex 已不支持 chat 接口）",
  codex_route_on: "已自动开 Codex 省钱路由",
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The notes of a reply, each kept only when it has a kind and a text. */
export function toSwitchNotes(v: unknown): SwitchNote[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((n) =>
    isRecord(n) && typeof n.kind === "string" && typeof n.text === "string"
      ? [{ kind: n.kind, text: n.text, warning: n.warning === true }]
      : [],
  );
}

/**
 * The answers of a switch's reply for the targets asked, in their order. A
 * reply without answers (an older host) still has each tool's result text:
 * a text means done, null means left alone.
 */
export function toolAnswers(reply: unknown, targets: readonly string[]): ToolAnswer[] {
  const r = isRecord(reply) ? reply : {};
  const answers = isRecord(r.answers) ? r.answers : null;
  const out: ToolAnswer[] = [];
  for (const target of new Set(targets)) {
    const a = answers?.[target];
    if (isRecord(a)) {
      out.push({
        target,
        tool: typeof a.tool === "string" && a.tool ? a.tool : target,
        outcome: a.outcome === "done" ? "done" : "skipped",
        text: typeof a.text === "string" ? a.text : "",
        notes: toSwitchNotes(a.notes),
      });
    } else if (!answers) {
      const text = r[target];
      out.push({ target, tool: target, outcome: typeof text === "string" ? "done" : "skipped", text: typeof text === "string" ? text : "", notes: [] });
    }
  }
  return out;
}

/** One note in the page's language. */
export function noteLine(note: SwitchNote, tool: string, t: TranslateFn): string {
  const own = t(note.text);
  if (own !== note.text) return own;
  const known = NOTE_TEXTS[note.kind];
  // A kind's wording that comes back unchanged is the Chinese one: the host's
  // own sentence says more.
  if (!known || t(known) === known) return note.text;
  return t(known, { tool: t(tool) });
}

/**
 * The message of a switch: each tool's answer on a line of its own ("Claude
 * Code：已还原官方配置"), its notes under it, then `extra` lines the caller
 * adds where a tool was switched (a restart hint). Done only when every tool
 * asked says done and no note warns; a warning when a note does; a hint
 * (claims nothing) when some tool was left alone.
 */
export function switchMessage(answers: readonly ToolAnswer[], t: TranslateFn, extra: readonly string[] = []): OutcomeMessage {
  if (answers.length === 0) return { text: t("没有工具被改动"), tone: "hint" };
  const lines: string[] = [];
  for (const a of answers) {
    lines.push(t("{tool}：{text}", { tool: t(a.tool), text: a.text ? t(a.text) : t("没有改动") }));
    for (const note of a.notes) lines.push(noteLine(note, a.tool, t));
  }
  const done = answers.every((a) => a.outcome === "done");
  if (answers.some((a) => a.outcome === "done")) lines.push(...extra);
  const warned = answers.some((a) => a.notes.some((n) => n.warning));
  return { text: lines.join("\n"), tone: warned ? "warning" : done ? "done" : "hint" };
}

/** The message of a stop of the Codex route: the stop's own text, then what the host noted. */
export function routeStopMessage(reply: unknown, done: string, t: TranslateFn): OutcomeMessage {
  const r = isRecord(reply) ? reply : {};
  // An older host sent only "note": what could not come back.
  const notes = Array.isArray(r.notes)
    ? toSwitchNotes(r.notes)
    : typeof r.note === "string" && r.note
      ? [{ kind: "not_restored", text: r.note, warning: true }]
      : [];
  const lines = [done, ...notes.map((n) => noteLine(n, "Codex", t))];
  return { text: lines.join("\n"), tone: notes.some((n) => n.warning) ? "warning" : "done" };
}
