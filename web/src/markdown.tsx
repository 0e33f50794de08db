// A light Markdown reader for the assistant's and the automations' text. It
// builds page elements from a few block and inline forms and never parses
// HTML: whatever the text holds is shown as text.
import type { ReactNode } from "react";
import { joinClasses } from "./lib/ui";

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "strong"; text: string }
  | { kind: "em"; text: string };

export type Block =
  | { kind: "paragraph"; inlines: Inline[] }
  | { kind: "heading"; level: 1 | 2 | 3 | 4 | 5 | 6; inlines: Inline[] }
  | { kind: "quote"; inlines: Inline[] }
  | { kind: "ul"; items: Inline[][] }
  | { kind: "ol"; start: number; items: Inline[][] }
  | { kind: "code"; text: string }
  | { kind: "hr" };

const CODE_SPAN = /`[^`]+`/g;
const EMPHASIS = /\*\*([^*]+)\*\*|\*([^*\n]+)\*/g;

function pushText(out: Inline[], text: string): void {
  if (!text) return;
  const last = out[out.length - 1];
  if (last && last.kind === "text") last.text += text;
  else out.push({ kind: "text", text });
}

function parseEmphasis(text: string, out: Inline[]): void {
  let at = 0;
  for (const m of text.matchAll(EMPHASIS)) {
    pushText(out, text.slice(at, m.index));
    if (m[1] !== undefined) out.push({ kind: "strong", text: m[1] });
    else out.push({ kind: "em", text: m[2] ?? "" });
    at = m.index + m[0].length;
  }
  pushText(out, text.slice(at));
}

/** Inline forms: code spans first (taken literally), then strong and emphasis. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let at = 0;
  for (const m of text.matchAll(CODE_SPAN)) {
    parseEmphasis(text.slice(at, m.index), out);
    out.push({ kind: "code", text: m[0].slice(1, -1) });
    at = m.index + m[0].length;
  }
  parseEmphasis(text.slice(at), out);
  return out;
}

const FENCE = /^```/;
const RULE = /^\s*(?:-{3,}|={3,}|\*{3,})\s*$/;
const HEADING = /^(#{1,6})\s+(\S.*)$/;
const QUOTE = /^\s*> ?(.*)$/;
const BULLET = /^\s*[-*+]\s+(.*)$/;
const NUMBERED = /^\s*(\d+)[.)]\s+(.*)$/;

/** Splits a text into blocks, line by line. */
export function parseMarkdown(text: string | null | undefined): Block[] {
  const blocks: Block[] = [];
  type ListBlock = Extract<Block, { kind: "ul" | "ol" }>;
  let list = null as ListBlock | null;
  let code: string[] | null = null;

  for (const raw of (text ?? "").split(/\r?\n/)) {
    if (code !== null) {
      if (FENCE.test(raw.trim())) {
        blocks.push({ kind: "code", text: code.join("\n") });
        code = null;
      } else {
        code.push(raw);
      }
      continue;
    }
    const line = raw.trimEnd();
    if (FENCE.test(line.trim())) {
      list = null;
      code = [];
      continue;
    }
    if (line.trim() === "") {
      list = null;
      continue;
    }
    if (RULE.test(line)) {
      list = null;
      blocks.push({ kind: "hr" });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      list = null;
      const level = heading[1]!.length as 1 | 2 | 3 | 4 | 5 | 6;
      blocks.push({ kind: "heading", level, inlines: parseInline(heading[2]!) });
      continue;
    }
    const quote = QUOTE.exec(line);
    if (quote) {
      list = null;
      blocks.push({ kind: "quote", inlines: parseInline(quote[1] ?? "") });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      const kind = bullet ? "ul" : "ol";
      const itemText = bullet ? bullet[1]! : numbered![2]!;
      let current = list;
      if (!current || current.kind !== kind) {
        current = kind === "ul" ? { kind: "ul", items: [] } : { kind: "ol", start: Number(numbered![1]), items: [] };
        blocks.push(current);
        list = current;
      }
      current.items.push(parseInline(itemText));
      continue;
    }
    list = null;
    blocks.push({ kind: "paragraph", inlines: parseInline(line) });
  }
  if (code !== null && code.length > 0) blocks.push({ kind: "code", text: code.join("\n") });
  return blocks;
}

function renderInlines(inlines: Inline[]): ReactNode[] {
  return inlines.map((part, i) => {
    switch (part.kind) {
      case "code":
        return (
          <code key={i} className="md-code">
            {part.text}
          </code>
        );
      case "strong":
        return <strong key={i}>{part.text}</strong>;
      case "em":
        return <em key={i}>{part.text}</em>;
      default:
        return part.text;
    }
  });
}

const HEADING_SIZE: Record<number, string> = { 1: "1.18em", 2: "1.1em" };

function renderBlock(block: Block, key: number): ReactNode {
  switch (block.kind) {
    case "paragraph":
      return (
        <p key={key} className="md-p">
          {renderInlines(block.inlines)}
        </p>
      );
    case "heading": {
      const Tag = `h${block.level}` as const;
      return (
        <Tag key={key} className="md-h" style={{ fontSize: HEADING_SIZE[block.level] ?? "1.02em" }}>
          {renderInlines(block.inlines)}
        </Tag>
      );
    }
    case "quote":
      return (
        <blockquote key={key} className="md-quote">
          {renderInlines(block.inlines)}
        </blockquote>
      );
    case "ul":
      return (
        <ul key={key} className="md-ul">
          {block.items.map((item, i) => (
            <li key={i}>{renderInlines(item)}</li>
          ))}
        </ul>
      );
    case "ol":
      return (
        <ol key={key} className="md-ol" start={block.start === 1 ? undefined : block.start}>
          {block.items.map((item, i) => (
            <li key={i}>{renderInlines(item)}</li>
          ))}
        </ol>
      );
    case "code":
      return (
        <pre key={key} className="md-pre select-text">
          <code>{block.text}</code>
        </pre>
      );
    case "hr":
      return <hr key={key} className="md-hr" />;
  }
}

export function LightMarkdown({ text, className }: { text?: string | null; className?: string }) {
  return <div className={joinClasses("md", className)}>{parseMarkdown(text).map(renderBlock)}</div>;
}
