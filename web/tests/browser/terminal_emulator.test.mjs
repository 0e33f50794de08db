// The terminal emulator as the front end builds it (with the build's own
// changes to it, web/xtermPatches.ts), fed through the terminal view's feed:
// after a large output the view and its scroll bar sit at the bottom and show
// the last lines, a user who scrolled up during output keeps the lines he
// reads, and the scrollback holds exactly its size, every line in order.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { buildFixturePage, noteFailure } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, webDir } from "./relay.mjs";

const SCROLLBACK = 1000;

function fixtureSource() {
  const src = (p) => JSON.stringify(path.join(webDir, "src", p));
  return `
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { createTerminalFeed } from ${src("terminal/feed.ts")};

const host = document.getElementById("root");
host.style.cssText = "width:800px;height:400px";
const term = new Terminal({ scrollback: ${SCROLLBACK}, fontSize: 13 });
term.open(host);
const feed = createTerminalFeed(term);
const encoder = new TextEncoder();
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

// Lines from..to-1 as one output, cut into uneven messages (some in the middle
// of a character), each handed over once the last one was parsed, as the
// terminal view's channel does.
window.output = async (from, to) => {
  let text = "";
  for (let i = from; i < to; i++) text += "行" + i + " ünïcode " + (i % 3 ? "" : "e\\u0301 ") + "x".repeat(i % 23) + "\\r\\n";
  const bytes = encoder.encode(text);
  const cuts = [1, 5, 8193, 3, 16391, 65536, 700];
  for (let at = 0, i = 0; at < bytes.length; i++) {
    const size = cuts[i % cuts.length];
    await feed(bytes.subarray(at, at + size));
    at += size;
  }
  await frame();
  await frame();
};

window.view = () => {
  const b = term.buffer.active;
  const line = (y) => b.getLine(y)?.translateToString(true) ?? null;
  const bar = document.querySelector(".xterm .scrollbar.vertical");
  const slider = bar?.querySelector(".slider");
  const lines = [];
  for (let y = 0; y < b.length; y++) lines.push(line(y));
  return {
    rows: term.rows,
    length: b.length,
    baseY: b.baseY,
    viewportY: b.viewportY,
    lines,
    shown: document.querySelector(".xterm-rows").innerText,
    barHeight: bar ? bar.getBoundingClientRect().height : null,
    sliderTop: slider ? slider.offsetTop : null,
    sliderHeight: slider ? slider.getBoundingClientRect().height : null,
  };
};
window.ready = true;
`;
}

// Every third line has a letter with a combining accent (a cell the buffer
// keeps in a line's table of combined characters), so recycled buffer lines go
// from having such a table filled to empty and back.
const lineText = (i) => `行${i} ünïcode ${i % 3 ? "" : "e\u0301 "}${"x".repeat(i % 23)}`;

test("a large output leaves the view at its last lines; a user who scrolled up keeps his place", async () => {
  const dist = await buildFixturePage("emulator", fixtureSource());
  const relay = await startRelay({ dist });
  const { page } = relay;
  try {
    await relay.goto("/");
    await until(() => page.evaluate(() => window.ready === true), "the emulator is open", 15_000);

    // 20,000 lines: far more than the scrollback holds.
    const total = 20_000;
    await page.evaluate((n) => window.output(0, n), total);
    let v = await page.evaluate(() => window.view());
    assert.equal(v.length, v.rows + SCROLLBACK, "the buffer holds the screen and exactly the scrollback");
    assert.equal(v.viewportY, v.baseY, "the view is at the bottom");
    // The cursor waits on an empty last line; above it every line, in order.
    const expected = Array.from({ length: v.length - 1 }, (_, k) => lineText(total - (v.length - 1) + k));
    assert.deepEqual(v.lines.slice(0, -1), expected, "the buffer keeps the last lines in order");
    assert.ok(v.shown.includes(lineText(total - 1)), "the last line is on screen");
    assert.ok(!v.shown.includes(lineText(total - v.rows)), "no older line is on screen");
    assert.ok(v.barHeight > 0 && v.sliderHeight > 0, "the scroll bar is there");
    assert.ok(Math.abs(v.sliderTop + v.sliderHeight - v.barHeight) <= 1, `the scroll bar is at the bottom (${JSON.stringify([v.sliderTop, v.sliderHeight, v.barHeight])})`);

    // The user scrolls up with the wheel and reads; more output comes.
    const box = await page.locator(".xterm").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await until(async () => {
      await page.mouse.wheel(0, -200);
      await new Promise((r) => setTimeout(r, 100));
      const s = await page.evaluate(() => window.view());
      return s.viewportY < s.baseY - 10;
    }, "the wheel scrolled the view up", 10_000);
    // Whatever scrolling the wheel started has ended.
    await until(async () => {
      const a = await page.evaluate(() => window.view().viewportY);
      await new Promise((r) => setTimeout(r, 300));
      return a === (await page.evaluate(() => window.view().viewportY));
    }, "the view came to rest", 5_000);
    const before = await page.evaluate(() => window.view());
    const reading = before.lines[before.viewportY];
    assert.ok(before.shown.includes(reading), "the line read is on screen");

    await page.evaluate((n) => window.output(n, n + 300), total);
    v = await page.evaluate(() => window.view());
    assert.equal(v.lines[v.viewportY], reading, "the view still starts at the line the user was reading");
    assert.ok(v.shown.includes(reading), "and shows it");
    assert.ok(!v.shown.includes(lineText(total + 299)), "the new output is not on screen");
    assert.ok(v.viewportY < v.baseY, "the view is still scrolled up");
    assert.ok(v.sliderTop + v.sliderHeight < v.barHeight - 1, "the scroll bar is not at the bottom");
    assert.equal(v.length, v.rows + SCROLLBACK);
    assert.equal(v.lines[v.length - 2], lineText(total + 299), "the new output is in the buffer");
    await page.screenshot({ path: path.join(artifactsDir(), "terminal-emulator-scrolled.png") });
  } catch (e) {
    await noteFailure(relay, e, path.join(artifactsDir(), "terminal-emulator-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
