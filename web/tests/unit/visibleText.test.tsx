// A command or file name on an approval card reads as the shell gets it:
// every line on a line of its own, and every blank, break or character the
// browser would hide or let reorder the text shown as a mark, named in both
// languages; the card says when it shows any.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { I18nProvider, LANG_KEY } from "../../src/i18n";
import { ApprovalCard, ToolStep } from "../../src/chat/BuiltinChatSteps";
import { applyChatEvent, type ApprovalItem, type ToolItem } from "../../src/chat/builtinTurn";
import { hasMarks, markText, visibleLines } from "../../src/chat/visibleText";

afterEach(() => localStorage.clear());

/** The lines as the card draws them, marks as their text. */
const drawn = (text: string) => visibleLines(text).map((line) => line.map((p) => (p.kind === "text" ? p.text : markText(p))).join(""));

describe("the visible text of a command", () => {
  it.each([
    ["a plain command stays as it is", "cat notes.txt | wc -l", ["cat notes.txt | wc -l"]],
    ["Chinese and a few plain spaces stay", "echo 你好  世界", ["echo 你好  世界"]],
    ["a line feed starts a new line", "cat notes.txt\ntouch /w/M", ["cat notes.txt", "touch /w/M"]],
    ["an empty line and a final line feed are lines", "a\n\nb\n", ["a", "", "b", ""]],
    ["CR LF marks the CR and breaks once", "a\r\nb", ["a⟨U+000D⟩", "b"]],
    ["a lone CR breaks and is marked", "cat x\rtouch M", ["cat x⟨U+000D⟩", "touch M"]],
    ["the other vertical breaks", "a\u000bb\u000cc\u0085d\u2028e\u2029f", ["a⟨U+000B⟩", "b⟨U+000C⟩", "c⟨U+0085⟩", "d⟨U+2028⟩", "e⟨U+2029⟩", "f"]],
    ["a run of no-break spaces is one mark", "cat notes.txt" + "\u00a0".repeat(300) + ";touch M", ["cat notes.txt⟨U+00A0 ×300⟩;touch M"]],
    ["a tab and other Unicode blanks", "a\tb\u3000c\u2009d\u202fe", ["a⟨U+0009⟩b⟨U+3000⟩c⟨U+2009⟩d⟨U+202F⟩e"]],
    ["a long run of plain spaces", "cat a" + " ".repeat(40) + ";touch M", ["cat a⟨U+0020 ×40⟩;touch M"]],
    ["eight plain spaces stay, nine are marked", "a" + " ".repeat(8) + "b c" + " ".repeat(9) + "d", ["a        b c⟨U+0020 ×9⟩d"]],
    ["blanks that end a line are marked", "cat x \\ \ntouch M", ["cat x \\⟨U+0020⟩", "touch M"]],
    ["bidi isolates", "cat notes.txt \u2067; touch /w/M #\u2069", ["cat notes.txt ⟨U+2067⟩; touch /w/M #⟨U+2069⟩"]],
    [
      "bidi embeddings, overrides and marks",
      "\u202a\u202b\u202c\u202d\u202e\u2066\u2068\u200e\u200f\u061c",
      ["⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩⟨U+202E⟩⟨U+2066⟩⟨U+2068⟩⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩"],
    ],
    ["forty zero-width spaces are one mark", "a" + "\u200b".repeat(40) + "b", ["a⟨U+200B ×40⟩b"]],
    ["different zero-width characters stay apart", "\u200b\u200c\u200d\u2060\ufeff", ["⟨U+200B⟩⟨U+200C⟩⟨U+200D⟩⟨U+2060⟩⟨U+FEFF⟩"]],
    ["C0 and C1 controls and DEL", "a\u0000b\u001b[2Jc\u007fd\u009be", ["a⟨U+0000⟩b⟨U+001B⟩[2Jc⟨U+007F⟩d⟨U+009B⟩e"]],
    ["format characters and fillers", "a\u00adb\u180ec\u3164d\u034fe", ["a⟨U+00AD⟩b⟨U+180E⟩c⟨U+3164⟩d⟨U+034F⟩e"]],
    ["every Hangul filler", "a\u115fb\u1160c\u3164d\uffa0e", ["a⟨U+115F⟩b⟨U+1160⟩c⟨U+3164⟩d⟨U+FFA0⟩e"]],
    ["a Braille blank is no space to the shell, but draws as one", "mv notes\u2800txt /o/M3", ["mv notes⟨U+2800⟩txt /o/M3"]],
    ["a run of Braille blanks is one mark", "cat a" + "\u2800".repeat(400) + "; touch M", ["cat a⟨U+2800 ×400⟩; touch M"]],
    ["the empty notehead and the object replacement character", "a\u{1d159}b\ufffcc", ["a⟨U+1D159⟩b⟨U+FFFC⟩c"]],
    ["right-to-left letters get no marks", "mv א ب ~/ملف 1 2.txt", ["mv א ب ~/ملف 1 2.txt"]],
    ["variation selectors, tags and a lone surrogate", "x\ufe0f\u{e0100}\u{e0041}\ud800", ["x⟨U+FE0F⟩⟨U+E0100⟩⟨U+E0041⟩⟨U+D800⟩"]],
    ["an empty text is one empty line", "", [""]],
  ])("%s", (_what, text, lines) => {
    expect(drawn(text)).toEqual(lines);
    expect(hasMarks(text)).toBe(lines.some((l) => l.includes("⟨U+")));
  });

  it.each([
    ["\u2800", "blank"],
    ["\u{1d159}", "blank"],
    ["\ufffc", "invisible"],
    ["\u3164", "invisible"],
    ["\u00a0", "blank"],
  ])("names %j as a %s character", (ch, kind) => {
    const [line] = visibleLines(`a${ch}b`);
    expect(line![1]).toMatchObject({ kind: "mark", mark: kind });
  });
});

const card = (event: Record<string, unknown>) => {
  const [item] = applyChatEvent([], { kind: "approval", id: "a-1", ...event }).items;
  const { container } = render(
    <I18nProvider>
      <ApprovalCard item={item as ApprovalItem} onAnswer={() => {}} />
    </I18nProvider>,
  );
  return container.querySelector("[data-approval]")!;
};
const lines = (box: Element) => [...box.querySelectorAll(".vt-line")].map((l) => l.textContent);
const marks = (el: Element) => [...el.querySelectorAll(".vt-mark")].map((m) => [m.textContent, m.getAttribute("aria-label")]);

describe("the approval card", () => {
  it.each([
    ["zh", "不可见字符 U+2067", "3 个空白字符 U+00A0", "换行符 U+000D", "这里有看不见的字符"],
    ["en", "Invisible character U+2067", "3 blank characters U+00A0", "Line break U+000D", "This holds invisible characters"],
  ])("shows every line of the command and names each mark, in %s", (lang, invisible, blanks, lineBreak, note) => {
    localStorage.setItem(LANG_KEY, lang);
    const asked = card({ tool: "run_command", command: "cat a\u00a0\u00a0\u00a0b\r\ntouch M \u2067#\u2069" });
    const box = asked.querySelector("[data-visible-text]")!;
    expect(box.getAttribute("dir")).toBe("ltr");
    expect(lines(box)).toEqual(["cat a⟨U+00A0 ×3⟩b⟨U+000D⟩", "touch M ⟨U+2067⟩#⟨U+2069⟩"]);
    expect(marks(box)).toEqual([
      ["⟨U+00A0 ×3⟩", blanks],
      ["⟨U+000D⟩", lineBreak],
      ["⟨U+2067⟩", invisible],
      ["⟨U+2069⟩", invisible.replace("2067", "2069")],
    ]);
    expect(box.querySelector(".vt-mark")!.getAttribute("title")).toBe(blanks);
    expect(asked.querySelector("[data-hidden-marks]")!.textContent).toContain(note);
  });

  it("marks the refused files' names on a card to leave the sandbox, and no plain card says it marked anything", () => {
    const leave = card({
      tool: "run_command",
      command: "yarn why x",
      needs: "write",
      where: "/w/report\u202etxt.exe",
      more_where: ["/w/a" + "\u200b".repeat(40) + "b", "/w/plain.log"],
    });
    const files = [...leave.querySelectorAll('[data-needs="write"] [data-visible-text]')];
    expect(files.map((f) => f.textContent)).toEqual(["/w/report⟨U+202E⟩txt.exe", "/w/a⟨U+200B ×40⟩b", "/w/plain.log"]);
    expect(files.map((f) => marks(f).length)).toEqual([1, 1, 0]);
    expect(leave.querySelector("[data-hidden-marks]")).not.toBeNull();

    const plain = card({ tool: "run_command", command: "ls -la", needs: "write", where: "/w/Cargo.lock" });
    expect(plain.querySelector("[data-hidden-marks]")).toBeNull();
    expect(plain.querySelectorAll(".vt-mark")).toHaveLength(0);
    const write = card({ tool: "write_file", path: "/w/\u202egnp.js" });
    expect(lines(write.querySelector("[data-visible-text]")!)).toEqual(["/w/⟨U+202E⟩gnp.js"]);
  });
});

describe("the step of a command that runs or ran", () => {
  it.each(["running", "done"] as const)("shows the command the way its card did while %s", (phase) => {
    const item: ToolItem = { type: "tool", name: "run_command", phase, command: "cat notes.txt \u2067; touch M #\u2069", output: "" };
    const { container } = render(
      <I18nProvider>
        <ToolStep item={item} onPreview={() => {}} />
      </I18nProvider>,
    );
    expect(lines(container.querySelector("[data-visible-text]")!)).toEqual(["cat notes.txt ⟨U+2067⟩; touch M #⟨U+2069⟩"]);
  });
});
