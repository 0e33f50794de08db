import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { LightMarkdown, parseInline, parseMarkdown } from "../../src/markdown";

describe("inline forms", () => {
  it.each([
    ["a **bold** b", [{ kind: "text", text: "a " }, { kind: "strong", text: "bold" }, { kind: "text", text: " b" }]],
    ["an *em* word", [{ kind: "text", text: "an " }, { kind: "em", text: "em" }, { kind: "text", text: " word" }]],
    ["a ** b", [{ kind: "text", text: "a ** b" }]],
    ["**", [{ kind: "text", text: "**" }]],
    ["run `x **y** *z*` now", [
      { kind: "text", text: "run " },
      { kind: "code", text: "x **y** *z*" },
      { kind: "text", text: " now" },
    ]],
    ["`a` and **`b`**", [
      { kind: "code", text: "a" },
      { kind: "text", text: " and **" },
      { kind: "code", text: "b" },
      { kind: "text", text: "**" },
    ]],
    ["``", [{ kind: "text", text: "``" }]],
  ])("%j", (text, inlines) => {
    expect(parseInline(text)).toEqual(inlines);
  });
});

describe("blocks", () => {
  const kinds = (text: string) => parseMarkdown(text).map((b) => b.kind);

  it("reads headings, quotes, rules and separate paragraphs", () => {
    expect(kinds("# T\n\n> q\n---\n***\n===\nline 1\nline 2\n####### seven")).toEqual([
      "heading", "quote", "hr", "hr", "hr", "paragraph", "paragraph", "paragraph",
    ]);
    expect(parseMarkdown("### Three  ")[0]).toEqual({ kind: "heading", level: 3, inlines: [{ kind: "text", text: "Three" }] });
  });

  it("keeps items of one kind in one list and starts a new list on the other kind", () => {
    const blocks = parseMarkdown("1. one\n2) two\n- a\n* b\n+ c\n\n- after blank");
    expect(blocks.map((b) => b.kind)).toEqual(["ol", "ul", "ul"]);
    expect(blocks[0]).toMatchObject({ kind: "ol", items: [[{ text: "one" }], [{ text: "two" }]] });
    expect(blocks[1]).toMatchObject({ kind: "ul", items: [[{ text: "a" }], [{ text: "b" }], [{ text: "c" }]] });
  });

  it("keeps code lines verbatim, CRLF included, and shows an unclosed block", () => {
    expect(parseMarkdown("```ts\r\n  const a = **1**;  \r\n# not a heading\r\n```\r\nafter")).toEqual([
      { kind: "code", text: "  const a = **1**;  \n# not a heading" },
      { kind: "paragraph", inlines: [{ kind: "text", text: "after" }] },
    ]);
    expect(parseMarkdown("text\n```\nlast line")).toEqual([
      { kind: "paragraph", inlines: [{ kind: "text", text: "text" }] },
      { kind: "code", text: "last line" },
    ]);
    expect(parseMarkdown("```")).toEqual([]);
    expect(parseMarkdown(undefined)).toEqual([]);
  });
});

describe("LightMarkdown", () => {
  it("renders the forms as elements", () => {
    const { container } = render(
      <LightMarkdown className="extra" text={"## Hi\n1. **one**\n- *two*\n> `c`"} />,
    );
    const root = container.firstElementChild!;
    expect(root.className).toBe("md extra");
    expect(root.querySelector("h2")!.style.fontSize).toBe("1.1em");
    expect(root.querySelector("ol strong")!.textContent).toBe("one");
    expect(root.querySelector("ul em")!.textContent).toBe("two");
    expect(root.querySelector("blockquote code")!.textContent).toBe("c");
  });

  it("shows HTML in the text as text", () => {
    const text = '<img src=x onerror="alert(1)"> <b>bold</b>\n```\n<script>alert(2)</script>\n```';
    const { container } = render(<LightMarkdown text={text} />);
    expect(container.querySelector("img, b, script")).toBeNull();
    expect(container.textContent).toContain('<img src=x onerror="alert(1)"> <b>bold</b>');
    expect(container.querySelector("pre")!.textContent).toBe("<script>alert(2)</script>");
  });
});
