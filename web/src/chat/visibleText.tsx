// A command or a file name exactly as the shell or the file system gets it,
// for the cards that ask the user before something runs. What the browser
// would draw as nothing, as an ordinary blank, or as a new line, or what
// would reorder the text around it (bidi controls), is shown as a mark such
// as "⟨U+2067⟩"; every line of the text is a line of its own; the whole is
// laid out strictly left to right in the order of its characters, and
// wraps inside its box. A yes on such a card must be a yes to what runs.
import { useMemo } from "react";
import { useI18n, type TranslateFn } from "../i18n";
import { joinClasses } from "../lib/ui";
import "./chat.css";

/**
 * What a mark stands for: a blank other than one plain space ("blank"), a
 * line break other than the line feed, which ends the line it marks
 * ("break"), or a character drawn as nothing or that steers the text around
 * it ("invisible").
 */
export type MarkKind = "blank" | "invisible" | "break";

export type VisiblePiece =
  | { kind: "text"; text: string }
  | { kind: "mark"; mark: MarkKind; code: string; count: number };

export type VisibleLine = VisiblePiece[];

// Breaks that start a new line on the card; the line feed is the only one
// the shell reads as the end of a command, so the others also leave a mark.
const BREAKS = new Set(["\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"]);
const BLANK = /^[\t\p{Zs}]$/u;
// Controls, format characters (the bidi controls, zero-width characters and
// the BOM among them), code points a font may draw as nothing (unassigned,
// a lone surrogate) and those Unicode says to draw as nothing (variation
// selectors, Hangul fillers, the combining grapheme joiner, …).
const INVISIBLE = /^[\p{Cc}\p{Cf}\p{Cs}\p{Cn}\p{Default_Ignorable_Code_Point}]$/u;
// What the classes above miss: characters that are neither spaces nor
// ignorable to Unicode, yet draw as a blank (the Braille pattern blank, the
// empty notehead) or as nothing at all (browsers draw the object replacement
// character as a zero-width space). The Hangul fillers are ignorable, so
// already marked.
const DRAWN_BLANK = new Set(["\u2800", "\u{1D159}"]);
const DRAWN_AS_NOTHING = new Set(["\uFFFC"]);
// Plain spaces shown as they are, up to this many in a row inside a line;
// a longer run would push the rest of the line out of sight or onto a row
// of its own.
const MOST_PLAIN_SPACES = 8;

/** "U+2067": how a mark names its character. */
export function codeName(ch: string): string {
  return "U+" + (ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, "0");
}

/** The text of a mark: "⟨U+2067⟩", or "⟨U+200B ×40⟩" for a run. */
export function markText(piece: { code: string; count: number }): string {
  return piece.count > 1 ? `⟨${piece.code} ×${piece.count}⟩` : `⟨${piece.code}⟩`;
}

/** The text split into its lines, each a list of plain text and marks. */
export function visibleLines(text: string): VisibleLine[] {
  const lines: VisibleLine[] = [];
  let line: VisibleLine = [];
  let plain = "";
  const flush = () => {
    if (plain) line.push({ kind: "text", text: plain });
    plain = "";
  };
  const mark = (mark: MarkKind, ch: string, count = 1) => {
    flush();
    const code = codeName(ch);
    const last = line[line.length - 1];
    if (mark !== "break" && last?.kind === "mark" && last.code === code) last.count += count;
    else line.push({ kind: "mark", mark, code, count });
  };
  const endLine = () => {
    flush();
    lines.push(line);
    line = [];
  };
  const chars = Array.from(text);
  for (let i = 0; i < chars.length; i++) {
    const ch = chars[i]!;
    if (ch === " ") {
      let end = i;
      while (chars[end + 1] === " ") end++;
      const count = end - i + 1;
      // Blanks that end a line are never seen, and one that a backslash
      // escapes changes what the line break means to the shell.
      const endsLine = end + 1 === chars.length || BREAKS.has(chars[end + 1]!);
      if (count > MOST_PLAIN_SPACES || endsLine) mark("blank", ch, count);
      else plain += " ".repeat(count);
      i = end;
    } else if (BREAKS.has(ch)) {
      if (ch !== "\n") mark("break", ch);
      if (ch === "\r" && chars[i + 1] === "\n") i++;
      endLine();
    } else if (BLANK.test(ch) || DRAWN_BLANK.has(ch)) mark("blank", ch);
    else if (INVISIBLE.test(ch) || DRAWN_AS_NOTHING.has(ch)) mark("invisible", ch);
    else plain += ch;
  }
  endLine();
  return lines;
}

/** Whether the text shows any mark. */
export function hasMarks(text: string): boolean {
  return visibleLines(text).some((line) => line.some((p) => p.kind === "mark"));
}

const ONE_NAME: Readonly<Record<MarkKind, string>> = {
  blank: "空白字符 {code}",
  invisible: "不可见字符 {code}",
  break: "换行符 {code}",
};
// A break ends its line, so it never stands for a run.
const RUN_NAME: Readonly<Record<Exclude<MarkKind, "break">, string>> = {
  blank: "{n} 个空白字符 {code}",
  invisible: "{n} 个不可见字符 {code}",
};

/** What a mark is called for a screen reader and in its tooltip. */
export function markName(piece: { mark: MarkKind; code: string; count: number }, t: TranslateFn): string {
  if (piece.count > 1 && piece.mark !== "break") return t(RUN_NAME[piece.mark], { n: piece.count, code: piece.code });
  return t(ONE_NAME[piece.mark], { code: piece.code });
}

/** The text in a box of its own, every line on its own line and every hidden character as a mark. */
export function VisibleText({ text }: { text: string }) {
  const { t } = useI18n();
  const lines = useMemo(() => visibleLines(text), [text]);
  return (
    <code className={joinClasses("vt", lines.length > 1 && "vt-lines")} dir="ltr" data-visible-text="">
      {lines.map((line, i) => (
        <span key={i} className="vt-line">
          {line.map((piece, j) => {
            if (piece.kind === "text") return piece.text;
            const name = markName(piece, t);
            return (
              <span key={j} className="vt-mark" data-mark={piece.mark} role="img" aria-label={name} title={name}>
                {markText(piece)}
              </span>
            );
          })}
        </span>
      ))}
    </code>
  );
}
