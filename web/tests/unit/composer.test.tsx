import { afterEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useRef, useState } from "react";
import { I18nProvider } from "../../src/i18n";
import { MessageInput, SelectChip, useComposerMenu } from "../../src/chat/composer";
import { ProducedFileChip, diffLines } from "../../src/chat/messageParts";
import {
  appendMention,
  appendPaths,
  atQueryParts,
  findTrigger,
  pathsInOutput,
  resolveInFolder,
  sizeText,
  worthChip,
} from "../../src/chat/files";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

describe("composer texts", () => {
  it.each([
    ["/", 1, { kind: "slash", start: 0, query: "" }],
    ["/清空", 3, { kind: "slash", start: 0, query: "清空" }],
    ["hi /x", 5, { kind: "none" }],
    ["/a/b", 4, { kind: "none" }],
    ["look @src/ma", 12, { kind: "at", start: 5, query: "src/ma" }],
    ["@", 1, { kind: "at", start: 0, query: "" }],
    ["mail@host", 9, { kind: "none" }],
  ])("the trigger of %j at %i", (text, caret, trigger) => expect(findTrigger(text, caret)).toEqual(trigger));

  it("splits an at query into the folder listed and the name filter", () => {
    expect(atQueryParts("/w/", "src/ma")).toEqual({ folder: "/w/src/", part: "src/", filter: "ma" });
    expect(atQueryParts("/w", "re")).toEqual({ folder: "/w", part: "", filter: "re" });
  });

  it("appends paths quoted where they hold blanks, and a mention", () => {
    expect(appendPaths("  look ", ["/a b/c.txt", "/d"])).toBe('look "/a b/c.txt" /d ');
    expect(appendPaths("", ["/d"])).toBe("/d ");
    expect(appendMention("hi")).toBe("hi @");
    expect(appendMention("hi ")).toBe("hi @");
  });

  it.each([
    ["/x/a.pptx?v=1", true],
    ["/x/notes.md", true],
    ["/x/run.sh", false],
    ["/x/clip.MOV", true],
  ])("%s is worth a chip: %s", (path, worth) => expect(worthChip(path)).toBe(worth));

  it("finds at most the last three distinct paths in tool output, JSON members first", () => {
    expect(pathsInOutput('{"path": "C:\\\\out\\\\a.png", "file": "C:\\\\out\\\\a.png"}')).toEqual(["C:\\out\\a.png"]);
    const lines = ["/o/1.pdf", "/o/2.pdf", "/o/3.pdf", "/o/4.pdf", "/o/5.pdf", "not a path.pdf", '"/o/5.pdf",'].join("\n");
    expect(pathsInOutput(lines)).toEqual(["/o/3.pdf", "/o/4.pdf", "/o/5.pdf"]);
  });

  it("sizes, relative paths and the before-and-after listing", () => {
    expect([sizeText(1023), sizeText(1536), sizeText(3 * 1024 * 1024 + 100_000)]).toEqual(["1023 B", "2 KB", "3.1 MB"]);
    expect(resolveInFolder("/w/", "out\\sub/a.png")).toBe("/w/out\\sub/a.png");
    expect(resolveInFolder("/w", "C:\\x.png")).toBe("C:\\x.png");
    expect(diffLines("a\n", "b")).toEqual([
      { sign: "-", text: "a" },
      { sign: "-", text: "" },
      { sign: "+", text: "b" },
    ]);
  });
});

function Harness({ workdir }: { workdir: string }) {
  const [text, setText] = useState("");
  const ref = useRef<HTMLTextAreaElement | null>(null);
  const menu = useComposerMenu({ text, setText, input: ref, workdir, commands: [] });
  return <MessageInput value={text} onChange={setText} onSend={() => {}} placeholder="in" inputRef={ref} menu={menu} />;
}

describe("the @ file menu", () => {
  it("lists the work folder, continues into a subfolder and inserts a quoted file name", async () => {
    const host = installFakeHost().on("list_dir", ({ path }: Record<string, unknown>) =>
      path === "/w"
        ? [
            { name: "docs", path: "/w/docs", is_dir: true },
            { name: "readme.md", path: "/w/readme.md", is_dir: false },
          ]
        : [{ name: "my notes.txt", path: "/w/docs/my notes.txt", is_dir: false }],
    );
    render(
      <I18nProvider>
        <Harness workdir="/w" />
      </I18nProvider>,
    );
    const input = screen.getByPlaceholderText("in") as HTMLTextAreaElement;
    fireEvent.change(input, { target: { value: "see @" } });
    fireEvent.mouseDown(await screen.findByText("docs"));
    await waitFor(() => expect(input.value).toBe("see @docs/"));
    await screen.findByText("my notes.txt");
    expect(host.callsOf("list_dir").map((c) => c.args)).toEqual([
      { path: "/w", showNoise: false },
      { path: "/w/docs/", showNoise: false },
    ]);
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(input.value).toBe('see "docs/my notes.txt" '));
  });

  it("without a work folder says to choose one; Escape dismisses the menu", async () => {
    installFakeHost();
    render(
      <I18nProvider>
        <Harness workdir="" />
      </I18nProvider>,
    );
    const input = screen.getByPlaceholderText("in");
    fireEvent.change(input, { target: { value: "@" } });
    expect(await screen.findByText("先在上面选一个工作文件夹，@ 才能列出里面的文件")).toBeTruthy();
    fireEvent.keyDown(input, { key: "Escape" });
    await waitFor(() => expect(document.querySelector("[data-composer-menu]")).toBeNull());
  });
});

describe("the picker chip", () => {
  it("tells its chosen option whole on hover, with what it picks, and follows a new choice", () => {
    const options = [
      { value: "a", label: "一个很长很长的选项（说明·说明·说明）" },
      { value: "b", label: "短的" },
    ];
    function Picker() {
      const [value, setValue] = useState("a");
      return <SelectChip value={value} options={options} title="这一轮用哪个模型" onChange={setValue} />;
    }
    render(<Picker />);
    const select = screen.getByRole("combobox");
    expect(select.getAttribute("title")).toBe("一个很长很长的选项（说明·说明·说明）\n这一轮用哪个模型");
    fireEvent.change(select, { target: { value: "b" } });
    expect(select.getAttribute("title")).toBe("短的\n这一轮用哪个模型");
  });
});

describe("the produced-file chip", () => {
  it("shows nothing for an empty file and name, size and actions for a real one", async () => {
    installFakeHost().on("produced_file_info", ({ path }: Record<string, unknown>) =>
      path === "/o/empty.pdf" ? { exists: true, size: 0, openable: true } : { exists: true, size: 2048, openable: true },
    );
    const { container } = render(
      <I18nProvider>
        <ProducedFileChip path="/o/empty.pdf" />
        <ProducedFileChip path="/o/deck.pptx" onPreview={() => {}} />
      </I18nProvider>,
    );
    expect(await screen.findByText("deck.pptx")).toBeTruthy();
    expect(screen.getByText("2 KB")).toBeTruthy();
    expect(screen.getByText("预览")).toBeTruthy();
    expect(container.querySelector('[data-produced-file="/o/empty.pdf"]')).toBeNull();
  });
});
