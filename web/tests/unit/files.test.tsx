import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { strToU8, zipSync } from "fflate";
import { I18nProvider } from "../../src/i18n";
import { DocumentPreview } from "../../src/files/DocumentPreview";
import { FilePanel, menuPosition } from "../../src/files/FilePanel";
import { kindOf } from "../../src/files/kinds";
import { makePreviewHost, type PreviewHost } from "../../src/files/previewHost";
import { annotationKey, boxFrom, exportText, type Annotation } from "../../src/files/redline";
import { listZip, pptxSlides } from "../../src/files/viewers/archive";
import { cleanMText, fitTransform } from "../../src/files/viewers/dxf";
import { textPreview } from "../../src/files/viewers/TextViewer";
import { cleanHtml } from "../../src/files/viewers/DocxViewer";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});
afterEach(() => removeFakeHost());

describe("viewer choice", () => {
  it.each([
    ["photo.JPG", "image"],
    ["index.htm", "html"],
    ["a.b.pdf", "pdf"],
    ["old.doc", "docx"],
    ["book.xls", "xlsx"],
    ["deck.ppt", "pptx-outline"],
    ["part.glb", "model3d"],
    ["plan.dxf", "cad2d"],
    ["Makefile", "text"],
    ["dir.v2/README", "text"],
    ["notes.md", "text"],
  ])("%s → %s", (name, kind) => expect(kindOf(name)).toBe(kind));
});

describe("text viewer", () => {
  it("shows the first 256 KiB of a longer file with a note, and refuses a file with a zero byte", () => {
    const big = new Uint8Array(300 * 1024).fill(0x61);
    const shown = textPreview(big);
    expect(shown.text.length).toBe(256 * 1024);
    expect(shown.truncated).toBe(true);
    const binary = new Uint8Array(1000).fill(0x61);
    binary[500] = 0;
    expect(textPreview(binary).binary).toBe(true);
    expect(textPreview(new Uint8Array([0xe4, 0xbd, 0xa0, 0xff])).text).toBe("你\ufffd");
  });
});

describe("archives", () => {
  it("lists a zip sorted by name with sizes, folders and empty files", async () => {
    const zip = zipSync({ "b.txt": strToU8("hello"), "a/": new Uint8Array(0), "a/empty.txt": new Uint8Array(0) });
    const entries = await listZip(zip);
    expect(entries).toEqual([
      { name: "a/", size: 0, dir: true },
      { name: "a/empty.txt", size: 0, dir: false },
      { name: "b.txt", size: 5, dir: false },
    ]);
  });

  it("reads slide texts in slide-number order", async () => {
    const slide = (body: string) => strToU8(`<p:sld><a:t>${body}</a:t><a:t xml:space="preserve"> two </a:t></p:sld>`);
    const pptx = zipSync({
      "ppt/slides/slide10.xml": slide("ten"),
      "ppt/slides/slide2.xml": slide("A &amp; B"),
      "ppt/slides/slide1.xml": strToU8("<p:sld/>"),
      "ppt/slides/_rels/slide1.xml.rels": strToU8("<x/>"),
    });
    const units = await pptxSlides(pptx, (n) => `第 ${n} 页`, "（无文字内容）");
    expect(units.map((u) => [u.id, u.label, u.text])).toEqual([
      ["0", "第 1 页", "（无文字内容）"],
      ["1", "第 2 页", "A & B  two"],
      ["2", "第 3 页", "ten  two"],
    ]);
  });
});

describe("drawings", () => {
  it("centres a lone circle and scales it to 90 % of the smaller side", () => {
    const t = fitTransform([{ type: "CIRCLE", center: { x: 100, y: 50 }, radius: 10 }]);
    expect(t).toEqual({ cx: 100, cy: 50, scale: (0.9 * 600) / 20 });
  });
  it("turns unicode escapes into characters and drops format codes", () => {
    expect(cleanMText("\\fArial|b0;\\U+4F60\\U+597D\\P")).toBe("你好\\P");
  });
});

describe("markup notes", () => {
  it("keys notes by a hash of the path", () => {
    expect(annotationKey("")).toBe("redline:annot:0");
    expect(annotationKey("a")).toBe("redline:annot:" + (97).toString(36));
    // 31-multiplier hash with 32-bit wrap-around, read unsigned.
    let h = 0;
    for (const c of "/home/u/很长的路径/报告.pdf") h = (Math.imul(h, 31) + c.charCodeAt(0)) | 0;
    expect(annotationKey("/home/u/很长的路径/报告.pdf")).toBe("redline:annot:" + (h >>> 0).toString(36));
  });

  it("drops a box drawn as a click", () => {
    expect(boxFrom({ x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 })).toBeNull();
    expect(boxFrom({ x: 0.6, y: 0.2 }, { x: 0.1, y: 0.4 })).toEqual({ x: 0.1, y: 0.2, width: 0.5, height: 0.2 });
  });

  it("writes the export text with pixel or relative positions and the unit's content", () => {
    const notes: Annotation[] = [
      { id: "a1", unitId: "1", kind: "rect", bbox: { x: 0.1, y: 0.2, width: 0.5, height: 0.25 }, note: "字太小", createdAt: 0 },
      { id: "a2", unitId: "s", kind: "rect", bbox: { x: 0.1, y: 0.2, width: 0.5, height: 0.25 }, note: "（无说明）", createdAt: 0 },
      { id: "a3", unitId: "gone", kind: "freehand", points: [{ x: 0, y: 0 }, { x: 1, y: 1 }, { x: 0.5, y: 0.5 }], note: "删掉", createdAt: 0 },
    ];
    const units = [
      { id: "1", index: 0, label: "第 1 页", renderSize: { width: 800, height: 600 }, text: "x".repeat(205) },
      { id: "s", index: 1, label: "Sheet1" },
    ];
    expect(exportText("/p/a.pdf", "pdf", units, notes).split("\n")).toEqual([
      "[Redline 标注] /p/a.pdf（pdf）",
      "1. [第 1 页] 约位于(80,120) 大小400x150px —— 字太小",
      "   该处内容：" + "x".repeat(200) + "…",
      "2. [Sheet1] 相对位置(0.10,0.20) 大小0.50x0.25 —— （无说明）",
      "3. [gone] 画笔轨迹(3点) —— 删掉",
    ]);
  });
});

describe("converted Word HTML", () => {
  it("keeps text and web links but no scripts, handlers or script addresses", () => {
    const html = cleanHtml('<p onclick="x()">hi<script>alert(1)</script><a href="javascript:alert(1)">j</a><a href="https://e.x/">w</a></p>');
    expect(html).toBe('<p>hi<a>j</a><a href="https://e.x/">w</a></p>');
  });
});

function memoryHost(files: Record<string, string>, extra: Partial<PreviewHost> = {}): PreviewHost & { opened: string[] } {
  const store = new Map<string, string>();
  const opened: string[] = [];
  return {
    opened,
    readFileBytes: async (p) => {
      if (!(p in files)) throw new Error("读取文件失败: HTTP 404");
      return new TextEncoder().encode(files[p]);
    },
    getSrcUrl: (p) => "asset://localhost/" + encodeURIComponent(p),
    annotationStore: { get: (k) => store.get(k) ?? null, set: (k, v) => void (v == null ? store.delete(k) : store.set(k, v)) },
    openExternal: async (p) => void opened.push(p),
    ...extra,
  };
}

function renderPreview(h: PreviewHost, path: string) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return render(
    <I18nProvider>
      <DocumentPreview host={h} path={path} name={name} />
    </I18nProvider>,
  );
}

describe("document preview", () => {
  it("frames an HTML file with scripts only: no same-origin access to the page and its bridge, no forms", async () => {
    renderPreview(memoryHost({ "/p/x.html": "<script>parent.__KAVIO__</script>" }), "/p/x.html");
    const frame = await screen.findByTitle("html-preview");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
  });

  it("shows a file without extension as text, and a read failure as the error", async () => {
    renderPreview(memoryHost({ "/p/LICENSE": "MIT License" }), "/p/LICENSE");
    expect(await screen.findByText("MIT License")).toBeTruthy();
    renderPreview(memoryHost({}), "/p/missing.txt");
    expect(await screen.findByText("打开失败：读取文件失败: HTTP 404")).toBeTruthy();
  });

  it("falls back to the outline with a note when the office file cannot be rendered, and opens it through the host", async () => {
    const h = memoryHost({ "/p/old.ppt": "\u00d0\u00cf" }, { renderToPdf: async () => null });
    renderPreview(h, "/p/old.ppt");
    expect(await screen.findByText(/这台电脑没装 LibreOffice/)).toBeTruthy();
    expect(await screen.findByText(/旧版二进制格式（.ppt\/.doc\/.xls）暂不支持预览。/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "用默认程序打开" }));
    expect(h.opened).toEqual(["/p/old.ppt"]);
  });

  it("loads the rendered PDF in place of the office file", async () => {
    const asked: string[] = [];
    const h = memoryHost({ "/cache/deck.pdf": "%PDF-broken" }, { renderToPdf: async (p) => (asked.push(p), "/cache/deck.pdf") });
    renderPreview(h, "/p/deck.pptx");
    await waitFor(() => expect(document.querySelector('[data-preview-kind="pdf"]')).toBeTruthy());
    expect(asked).toEqual(["/p/deck.pptx"]);
  });
});

describe("opening with the default application", () => {
  it("goes through the checked open command, never the opener's open-path", async () => {
    host.on("open_produced_file", null);
    await makePreviewHost().openExternal("/p/report.docx");
    expect(host.calls.map((c) => c.cmd)).toEqual(["open_produced_file"]);
    expect(host.calls[0]!.args).toEqual({ path: "/p/report.docx" });
  });

  it("is what the file menu's entry calls, and its refusal is shown", async () => {
    host.on("allow_fs_preview", null);
    host.on("list_dir", ({ path }: Record<string, unknown>) =>
      path === "/proj" ? [{ name: "run.sh", path: "/proj/run.sh", is_dir: false }, { name: "src", path: "/proj/src", is_dir: true }] : [],
    );
    host.fail("open_produced_file", "为安全起见不能直接打开 .sh 文件");
    const toasts: string[] = [];
    render(
      <I18nProvider>
        <FilePanel root="/proj" active onToast={(t) => toasts.push(t)} />
      </I18nProvider>,
    );
    const row = await screen.findByText("run.sh");
    fireEvent.contextMenu(row, { clientX: 10, clientY: 10 });
    fireEvent.click(screen.getByRole("button", { name: "用默认程序打开" }));
    await waitFor(() => expect(toasts).toEqual(["打开失败: 为安全起见不能直接打开 .sh 文件"]));
    expect(host.callsOf("plugin:opener|open_path")).toEqual([]);
    expect(host.callsOf("allow_fs_preview")[0]!.args).toEqual({ path: "/proj" });
  });
});

describe("context menu placement", () => {
  it.each([
    [[100, 100, 1280, 800], { left: 100, top: 100 }],
    [[1275, 795, 1280, 800], { left: 1100, top: 580 }],
  ])("%j", ([x, y, w, h], expected) => expect(menuPosition(x!, y!, w!, h!)).toEqual(expected));
});
