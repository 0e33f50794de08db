// Terminals, the file panel with its viewers, the in-app browser panel, the
// workbench and a tool view against the real command surface: a real login
// shell behind each terminal tab, real folder listings, LibreOffice rendering
// a presentation, the real browser-window commands. The components run in a
// small page of their own with the real bridge (the shell reaches these views
// only from other pages); notes sent from the chat's file panel to a terminal
// that is not open yet go through the whole page. Screenshots go to
// build/test-artifacts/web/.
//
// The desktop serves local files to the page under asset:// addresses; here a
// loopback server stands in for that protocol, limited to the fixture folder.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { buildFixturePage, noteFailure, openView, portOpen, startLoopback } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell, webDir } from "./relay.mjs";

const FIXTURES = path.join(webDir, "tests/browser/fixtures/preview");
const OFFICE_FIXTURES = path.resolve(webDir, "../tests/doc/fixtures");

function fixtureSource() {
  const src = (p) => JSON.stringify(path.join(webDir, "src", p));
  return `
import { createElement as h, useState } from "react";
import { createRoot } from "react-dom/client";
import ${src("styles/theme.css")};
import { I18nProvider } from ${src("i18n/index.tsx")};
import TerminalPage from ${src("pages/TerminalPage.tsx")};
import Quillbench from ${src("pages/Quillbench.tsx")};
import ToolAppView from ${src("pages/ToolAppView.tsx")};
import { FilePanel } from ${src("files/FilePanel.tsx")};
import { BrowserPanel } from ${src("browser/BrowserPanel.tsx")};

const q = new URLSearchParams(location.search);
const show = q.get("show");
const root = q.get("root") || "";

function Fixture() {
  const [log, setLog] = useState([]);
  const add = (line) => setLog((l) => [...l, line]);
  let body = null;
  const [pending, setPending] = useState(q.get("cmd"));
  if (show === "terminal") body = h(TerminalPage, { active: true, pendingCmd: pending, onConsumedCmd: () => { setPending(null); add("[consumed]"); } });
  if (show === "files") body = h(FilePanel, { root, active: true, onToast: add, onPasteToTerminal: add });
  if (show === "browser") body = h(BrowserPanel, { panelKey: "e2e" });
  if (show === "workbench") body = h(Quillbench, { openedDir: root, homeDir: null, onToast: add, onGoManage: () => add("[manage]") });
  if (show === "tool") body = h(ToolAppView, { appId: q.get("app"), name: q.get("name"), active: true, onToast: add });
  return h("div", { style: { display: "flex", flexDirection: "column", height: "100vh" } },
    h("div", { style: { flex: 1, minHeight: 0 } }, body),
    h("pre", { id: "log", style: { maxHeight: 120, overflow: "auto", margin: 0 } }, log.join("\\n")));
}
createRoot(document.getElementById("root")).render(h(I18nProvider, null, h(Fixture)));
`;
}

let dist = null;
async function fixtureDist() {
  dist ??= await buildFixturePage("views", fixtureSource());
  return dist;
}

/** A folder with one small file of each kind. */
function fixtureFolder(home) {
  const dir = path.join(home, "项目 样例");
  mkdirSync(path.join(dir, "子目录"), { recursive: true });
  for (const f of readdirSync(FIXTURES)) copyFileSync(path.join(FIXTURES, f), path.join(dir, f));
  for (const f of ["invoice.pdf", "book.xlsx", "contract.docx", "deck.pptx"]) copyFileSync(path.join(OFFICE_FIXTURES, f), path.join(dir, f));
  writeFileSync(path.join(dir, "子目录", "notes.txt"), "第一行\nsecond line\n");
  return dir;
}

/** Serves files under `root` for the page's asset:// reads, as the desktop's asset protocol does. */
async function startAssets(page, root) {
  const assets = await startLoopback((req, res) => {
    const wanted = decodeURIComponent(new URL(req.url, "http://x").searchParams.get("p") || "");
    const inside = path.resolve(wanted).startsWith(root + path.sep);
    if (!inside || !existsSync(wanted)) {
      res.writeHead(404, { "access-control-allow-origin": "*" });
      return res.end();
    }
    res.writeHead(200, { "access-control-allow-origin": "*" });
    res.end(readFileSync(wanted));
  });
  await page.addInitScript((base) => {
    const original = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = typeof input === "string" ? input : input.url;
      const prefix = "asset://localhost/";
      if (typeof url === "string" && url.startsWith(prefix)) return original(`${base}/?p=${url.slice(prefix.length)}`, init);
      return original(input, init);
    };
  }, assets.url);
  return assets;
}

async function terminalText(page, scope = page) {
  return (await scope.locator(".xterm-rows").first().textContent()) ?? "";
}

/** Draws a box on the first page of the document previewed in `scope` and saves the note with it. */
async function drawNote(page, scope, note) {
  await scope.getByRole("button", { name: "框", exact: true }).click();
  const box = await scope.locator("[data-markup-unit] svg").first().boundingBox();
  await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.1);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.3, { steps: 4 });
  await page.mouse.up();
  await scope.getByPlaceholder("这里有什么问题？").fill(note);
  await scope.getByRole("button", { name: "确定 ⌘⏎" }).click();
}

async function typeInTerminal(page, text) {
  await page.keyboard.type(text);
  await page.keyboard.press("Enter");
}

test("a terminal tab runs a real shell: type, see output, resize, exit and restart", async () => {
  const relay = await startRelay({ dist: await fixtureDist(), env: { SHELL: "/bin/bash" } });
  const { page } = relay;
  const shots = artifactsDir();
  try {
    // A command handed over by another view runs once.
    await relay.goto(`/?show=terminal&cmd=${encodeURIComponent("echo pending-$((1+1))")}`);
    await page.locator(".xterm-rows").waitFor();
    await until(() => relay.calls("term_open").some((c) => c.reply), "the session opened", 15_000);
    await until(async () => (await terminalText(page)).includes("pending-2"), "the handed-over command ran", 15_000);
    assert.equal(await page.locator("#log").textContent(), "[consumed]");
    assert.equal(relay.calls("term_open").length, 1);
    await page.locator(".xterm").first().click();
    await typeInTerminal(page, "echo hi-$((6*7))");
    await until(async () => (await terminalText(page)).includes("hi-42"), "the shell's output shows", 15_000);

    // Files dropped on the terminal are typed as quoted paths.
    const area = await page.locator("[data-terminal-host]").boundingBox();
    await relay.drag({ type: "drop", paths: ["/tmp/with space.txt", "/tmp/plain.txt"], position: { x: area.x + 40, y: area.y + 40 } });
    await until(async () => (await terminalText(page)).includes('"/tmp/with space.txt" /tmp/plain.txt'), "the dropped paths were typed", 10_000);
    await page.keyboard.press("Control+C");

    const before = relay.calls("term_resize").length;
    await page.setViewportSize({ width: 900, height: 500 });
    await until(() => relay.calls("term_resize").length > before, "a resize went to the session", 10_000);
    const last = relay.calls("term_resize").at(-1).args;
    await typeInTerminal(page, "stty size");
    await until(async () => (await terminalText(page)).includes(`${last.rows} ${last.cols}`), `the shell sees ${last.rows} ${last.cols}`, 10_000);
    await page.screenshot({ path: path.join(shots, "terminal-page.png") });

    await typeInTerminal(page, "exit");
    const restart = page.locator('button[title="进程已退出，点这里重开"]');
    await restart.waitFor({ timeout: 15_000 });
    const opens = relay.calls("term_open").length;
    // What is typed while the new shell still starts reaches it once it runs.
    const release = relay.hold("term_open");
    await restart.click();
    await until(() => relay.calls("term_open").length === opens + 1, "restart opens a new session", 10_000);
    await page.locator(".xterm").first().click();
    const writes = relay.calls("term_write").length;
    await typeInTerminal(page, "echo back-$((2+3))");
    assert.equal(relay.calls("term_write").length, writes, "nothing is written before the session is open");
    release();
    await until(async () => (await terminalText(page)).includes("back-5"), "the new session answers", 15_000);

    await page.locator('button[title="新建终端"]').click();
    await until(() => relay.calls("term_open").length === opens + 2, "a second tab opens its own session", 10_000);
    await page.locator('button[title="关闭此终端"]').last().click();
    await until(() => relay.calls("term_close").length >= 1, "closing a tab closes its session", 10_000);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "terminal-page-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

const PREVIEWS = [
  { file: "invoice.pdf", kind: "pdf", check: (page) => page.locator('canvas[data-viewer="pdf"]').waitFor() },
  { file: "book.xlsx", kind: "xlsx", check: (page) => page.locator('table[data-viewer="xlsx"] td', { hasText: "名称" }).waitFor() },
  { file: "contract.docx", kind: "docx", check: (page) => page.locator('[data-viewer="docx"]', { hasText: "合同摘要" }).waitFor() },
  {
    file: "bundle.zip",
    kind: "zip",
    check: async (page) => {
      await page.getByText("发现 1 个空文件（0 字节），可能是打包时缺失").waitFor();
      await page.locator(".pv-zip-row", { hasText: "data/missing.csv" }).waitFor();
    },
  },
  {
    file: "layers.psd",
    kind: "psd",
    check: async (page) => {
      const tabs = page.locator(".pv-unit");
      await tabs.first().waitFor();
      assert.deepEqual(await tabs.allTextContents(), ["合成预览", "图层：背景", "图层：徽标（隐藏）"]);
      await tabs.nth(2).click();
      await page.locator('[data-viewer="psd"] canvas').waitFor();
    },
  },
  { file: "pyramid.stl", kind: "model3d", check: (page) => page.locator('[data-viewer="model3d"] canvas').waitFor() },
  {
    file: "plan.dxf",
    kind: "cad2d",
    check: async (page) => {
      const canvas = page.locator('[data-viewer="cad2d"] canvas');
      await canvas.waitFor();
      const dark = await canvas.evaluate((c) => {
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] < 100) n++;
        return n;
      });
      assert.ok(dark > 100, `the drawing has strokes (${dark} dark pixels)`);
    },
  },
  { file: "notes.txt", dir: "子目录", kind: "text", check: (page) => page.locator('[data-viewer="text"]', { hasText: "second line" }).waitFor() },
];

test("the file panel lists a folder and previews each kind of file; a previewed page cannot reach the bridge", async () => {
  const relay = await startRelay({ dist: await fixtureDist() });
  const { page } = relay;
  const shots = artifactsDir();
  const folder = fixtureFolder(relay.home);
  const assets = await startAssets(page, relay.home);
  try {
    await relay.goto(`/?show=files&root=${encodeURIComponent(folder)}`);
    await page.locator(".fp-row", { hasText: "invoice.pdf" }).waitFor();
    assert.deepEqual(relay.calls("allow_fs_preview")[0].args, { path: folder });
    await page.locator(".fp-row", { hasText: "子目录" }).click();
    for (const item of PREVIEWS) {
      await page.locator(".fp-row", { hasText: item.file }).click();
      await page.locator(`[data-preview-kind="${item.kind}"]`).waitFor({ timeout: 20_000 });
      await item.check(page);
      await page.screenshot({ path: path.join(shots, `preview-${item.kind}.png`) });
    }

    // The probe page tries its parent's bridge at once.
    await page.locator(".fp-row", { hasText: "probe.html" }).click();
    const frame = page.frameLocator('iframe[title="html-preview"]');
    await frame.locator("#out", { hasText: /^refused: / }).waitFor({ timeout: 10_000 });
    assert.equal(await page.locator('iframe[title="html-preview"]').getAttribute("sandbox"), "allow-scripts");
    assert.ok(!relay.commands.some((c) => JSON.stringify(c.args ?? "").includes("probe-from-preview")), "no command came from the previewed page");

    // A presentation is shown as LibreOffice renders it, page by page.
    await page.locator(".fp-row", { hasText: "deck.pptx" }).click();
    await page.locator('[data-preview-kind="pdf"]').waitFor({ timeout: 90_000 });
    const pages = page.locator(".pv-unit");
    await pages.nth(1).waitFor({ timeout: 20_000 });
    assert.deepEqual(await pages.allTextContents(), ["第 1 页", "第 2 页"]);
    assert.equal(relay.calls("office_to_pdf")[0].args.path, path.join(folder, "deck.pptx"));
    await pages.nth(1).click();
    await page.locator('canvas[data-viewer="pdf"]').waitFor();
    await page.screenshot({ path: path.join(shots, "preview-pptx-rendered.png") });

    // A box drawn on the PDF goes to the agent as text.
    await page.locator(".fp-row", { hasText: "invoice.pdf" }).click();
    const canvas = page.locator('canvas[data-viewer="pdf"]');
    await canvas.waitFor();
    await drawNote(page, page, "金额写错了");
    await page.getByRole("button", { name: "发给终端 Agent（1 条标注）" }).click();
    const log = await page.locator("#log").textContent();
    assert.match(log, new RegExp(`\\[Redline 标注\\] ${folder.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/invoice\\.pdf（pdf）`));
    assert.match(log, /1\. \[第 1 页\] 约位于\(\d+,\d+\) 大小\d+x\d+px —— 金额写错了/);
    await page.screenshot({ path: path.join(shots, "preview-redline.png") });

    // The notes are kept for the document and shown again when it is reopened.
    await page.locator(".fp-row", { hasText: "book.xlsx" }).click();
    await page.locator('[data-preview-kind="xlsx"]').waitFor();
    await page.locator(".fp-row", { hasText: "invoice.pdf" }).click();
    await page.getByRole("button", { name: "发给终端 Agent（1 条标注）" }).waitFor();
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "preview-failure.png"));
    throw e;
  } finally {
    await assets.close();
    await relay.close();
  }
});

test("the browser panel opens a loopback page in its window and drives it", async () => {
  const site = await startLoopback((_req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<h1>dev server</h1>");
  });
  const port = Number(new URL(site.url).port);
  const relay = await startRelay({ dist: await fixtureDist() });
  const { page } = relay;
  const shots = artifactsDir();
  try {
    await relay.goto("/?show=browser");
    const field = page.getByPlaceholder("http://localhost:3000 或 https://…");
    await field.fill(`localhost:${port}`);
    await field.press("Enter");
    await until(() => relay.calls("open_browser").length === 1, "the window was asked for", 10_000);
    const open = relay.calls("open_browser")[0];
    assert.deepEqual(open.args, { url: `http://localhost:${port}`, label: "browser-e2e" });
    assert.ok(relay.calls("preview_port_alive").some((c) => c.args.port === port), "the port was checked first");
    await page.getByText("窗口开着").waitFor();
    await page.locator("button", { hasText: `http://localhost:${port}` }).waitFor();
    await page.screenshot({ path: path.join(shots, "browser-panel.png") });
    await page.getByRole("button", { name: "关掉浏览器窗口" }).click();
    await page.getByText("窗口未开").waitFor();

    // A port with nothing behind it is refused before any window opens.
    await site.close();
    assert.equal(await portOpen(port), false);
    await field.fill(`127.0.0.1:${port}`);
    await field.press("Enter");
    await page.getByText(`本机 ${port} 端口上没有服务在跑`, { exact: false }).waitFor();
    assert.equal(relay.calls("open_browser").length, 1);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "browser-panel-failure.png"));
    throw e;
  } finally {
    await site.close().catch(() => {});
    await relay.close();
  }
});

test("the workbench opens its terminal, split panes, files and browser for a project", async () => {
  const relay = await startRelay({ dist: await fixtureDist(), env: { SHELL: "/bin/bash" } });
  const { page } = relay;
  const shots = artifactsDir();
  const folder = fixtureFolder(relay.home);
  try {
    await relay.goto(`/?show=workbench&root=${encodeURIComponent(folder)}`);
    await page.locator("[data-workspace-sidebar] [data-session]", { hasText: "项目 样例" }).waitFor();
    // The session's left column is the agent chat in the folder.
    await page.locator('[data-chat-column] [data-agent-chat="claude"] .ac-empty code', { hasText: folder }).waitFor();
    await page.locator('[data-right-kind="terminal"]').click();
    await page.locator(".xterm").first().waitFor();
    await until(() => relay.calls("term_open").length === 1, "the first pane opened a session", 10_000);
    assert.equal(relay.calls("term_open")[0].args.cwd, folder);
    await page.getByRole("button", { name: "左右分屏" }).click();
    await until(() => relay.calls("term_open").length === 2, "the new pane opened its own session", 10_000);
    assert.equal(await page.locator("[data-pane]").count(), 2);
    await page.screenshot({ path: path.join(shots, "workbench-split.png") });

    await page.locator('[data-right-kind="files"]').click();
    await page.locator(".fp-row", { hasText: "invoice.pdf" }).waitFor();
    await page.locator('[data-right-kind="browser"]').click();
    await page.locator("[data-browser-panel]").waitFor();
    await page.screenshot({ path: path.join(shots, "workbench-browser.png") });
    await page.locator('[data-right-kind="terminal"]').click();
    await page.locator("[data-pane]").nth(1).waitFor();
    assert.equal(relay.calls("term_open").length, 2, "the terminals lived on while other panels were shown");
    assert.equal(relay.calls("term_close").length, 0);

    await page.getByRole("button", { name: "关闭此格" }).first().click();
    await until(() => relay.calls("term_close").length === 1, "closing a pane ends its session", 10_000);
    assert.equal(await page.getByRole("button", { name: "关闭此格" }).count(), 0);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "workbench-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

test("a note drawn on a document reaches a terminal that was not open yet; paths dropped where no terminal tab is left open one", async () => {
  const relay = await startRelay({ env: { SHELL: "/bin/bash" }, viewport: { width: 1400, height: 900 } });
  const { page, home } = relay;
  const shots = artifactsDir();
  copyFileSync(path.join(OFFICE_FIXTURES, "invoice.pdf"), path.join(home, "invoice.pdf"));
  const assets = await startAssets(page, home);
  try {
    // The chat view's first session works in the home folder.
    await relay.goto();
    await waitForShell(page);
    await openView(page, "chat");
    const panel = page.locator("[data-session-panel]:visible");
    await panel.locator('[data-panel-button="files"]').click();
    await panel.locator(".fp-row", { hasText: "invoice.pdf" }).click();
    await panel.locator('canvas[data-viewer="pdf"]').waitFor({ timeout: 20_000 });
    await drawNote(page, panel, "金额写错了");
    assert.equal(relay.calls("term_open").length, 0, "no terminal is open yet");

    // The first press opens the terminal; the notes are typed once its shell runs.
    await panel.getByRole("button", { name: "发给终端 Agent（1 条标注）" }).click();
    const terminal = panel.locator('[data-right-panel="terminal"]');
    await until(async () => (await terminalText(page, terminal)).includes("金额写错了"), "the notes reached the shell", 20_000);
    assert.match(await terminalText(page, terminal), /\[Redline 标注\]/);
    const notes = relay.calls("term_write").filter((c) => c.args.data.includes("[Redline 标注]"));
    assert.equal(notes.length, 1, "the notes were written once");
    assert.equal(relay.calls("term_open").length, 1);
    await page.screenshot({ path: path.join(shots, "annotation-to-terminal.png") });

    // With its only tab closed, paths dropped on the terminal open a new tab and are typed there.
    await terminal.locator('button[title="关闭此终端"]').click();
    await until(() => relay.calls("term_close").length === 1, "the tab's session closed", 10_000);
    const area = await terminal.locator("[data-terminal-host]").boundingBox();
    await relay.drag({ type: "drop", paths: ["/tmp/dropped file.txt"], position: { x: Math.round(area.x + 40), y: Math.round(area.y + 40) } });
    await until(async () => (await terminalText(page, terminal)).includes('"/tmp/dropped file.txt"'), "the dropped path was typed in a new tab", 20_000);
    assert.equal(relay.calls("term_open").length, 2);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "annotation-to-terminal-failure.png"));
    throw e;
  } finally {
    await assets.close();
    await relay.close();
  }
});

test("a tool's view launches the tool in its terminal", async () => {
  const relay = await startRelay({ dist: await fixtureDist(), env: { SHELL: "/bin/bash" } });
  const { page } = relay;
  const shots = artifactsDir();
  // A stand-in for the tool that records how it was started.
  const bin = path.join(relay.home, "stand-in-bin");
  const record = path.join(relay.home, "claude-started.txt");
  mkdirSync(bin);
  writeFileSync(path.join(bin, "claude"), `#!/bin/sh\necho "claude $*" > '${record}'\necho stand-in claude running\n`);
  chmodSync(path.join(bin, "claude"), 0o755);
  writeFileSync(path.join(relay.home, ".bash_profile"), `export PATH='${bin}':"$PATH"\n`);
  try {
    await relay.goto("/?show=tool&app=claude&name=Claude%20Code%20CLI");
    await page.locator(".xterm").first().waitFor();
    await until(() => relay.calls("term_open").some((c) => c.reply), "the view's terminal is open", 15_000);
    assert.equal(relay.calls("term_open")[0].args.tool, "claude");
    await page.screenshot({ path: path.join(shots, "tool-view-overlay.png") });
    await page.locator("[data-launch]").click();
    // The shell creates the file before echo writes to it: wait for the whole line.
    await until(() => existsSync(record) && readFileSync(record, "utf8").endsWith("\n"), "the stand-in was started", 15_000);
    assert.equal(readFileSync(record, "utf8").trim(), "claude");
    await until(async () => (await terminalText(page)).includes("stand-in claude running"), "its output shows", 10_000);
    assert.equal(await page.locator("[data-launch-overlay]").count(), 0);
    await page.getByRole("button", { name: "继续上次" }).click();
    await until(() => readFileSync(record, "utf8").trim() === "claude --resume", "the prompt button runs its command", 15_000);
    await page.screenshot({ path: path.join(shots, "tool-view.png") });
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "tool-view-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

test.after(() => {
  if (dist) rmSync(dist, { recursive: true, force: true });
});
