// Emoji used as icons show in colour, not as empty boxes: on the creation
// page, the experts, the Codex workstation, the toolbox and the AI optimiser,
// the first emoji in the page is drawn with the element's own fonts onto a
// canvas, which must hold coloured pixels (a missing glyph is a grey box).
// Needs a colour emoji font on the machine (Debian's fonts-noto-color-emoji)
// and the page's font stack naming it.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, openGroups, showView, startOfflineRelay } from "./pageKit.mjs";
import { artifactsDir, waitForShell } from "./relay.mjs";

const VIEWS = ["create", "experts", "codex", "toolbox", "airuntime"];

/** The first emoji shown in the active view, drawn with its element's fonts: how many of its pixels have colour. */
function colouredPixels(page) {
  return page.evaluate(() => {
    const emoji = /\p{Emoji_Presentation}/u;
    const main = document.querySelector("main[data-active-view]");
    const view = main.getAttribute("data-active-view");
    const walker = document.createTreeWalker(main.querySelector(`[data-page="${view}"]`) ?? main, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const m = emoji.exec(n.data);
      if (!m || !n.parentElement.checkVisibility()) continue;
      const glyph = [...new Intl.Segmenter().segment(n.data.slice(m.index))][0].segment;
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 96;
      const ctx = canvas.getContext("2d");
      ctx.font = `64px ${getComputedStyle(n.parentElement).fontFamily}`;
      ctx.textBaseline = "top";
      ctx.fillStyle = "#000";
      ctx.fillText(glyph, 8, 8);
      const { data } = ctx.getImageData(0, 0, 96, 96);
      let coloured = 0;
      for (let i = 0; i < data.length; i += 4) {
        const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
        if (a > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 48) coloured++;
      }
      return { glyph, coloured, family: getComputedStyle(n.parentElement).fontFamily };
    }
    return null;
  });
}

test("emoji icons are drawn in colour", async (t) => {
  const relay = await startOfflineRelay();
  const shots = artifactsDir();
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);
    await openGroups(page);
    const stack = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(stack, /Noto Color Emoji/, "the page's font stack names the colour emoji font");

    for (const view of VIEWS) {
      await showView(page, view);
      const seen = await page.waitForFunction(
        (id) => /\p{Emoji_Presentation}/u.test(document.querySelector(`main [data-page="${id}"]`)?.textContent ?? ""),
        view,
        { timeout: 60_000 },
      );
      await seen.dispose();
      const drawn = await colouredPixels(page);
      assert.ok(drawn, `${view} shows an emoji`);
      t.diagnostic(`${view}: ${drawn.glyph} has ${drawn.coloured} coloured pixels (${drawn.family})`);
      await page.screenshot({ path: path.join(shots, `emoji-${view}.png`) });
      assert.ok(drawn.coloured > 100, `${view}: ${drawn.glyph} is drawn in colour, not as an empty box`);
    }
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "emoji-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
