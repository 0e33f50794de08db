// No text is cut or runs out of its box at the window widths the page must
// serve: every view of the sidebar and every view a page links to, in both
// languages, at 900, 1024 and 1440 px, against the real command surface in a
// fresh home whose web requests fail fast. One browser serves the whole walk:
// each view is opened once per language and looked at in every width.
//
// A text is cut when an element that clips (overflow hidden or clip, or
// text-overflow ellipsis) holds text that reaches past its inner box, unless
// the element's tooltip carries the whole text; it runs out when a line of it
// reaches past its own element's box or past the window's right edge. Text
// meant to scroll (code, terminals, fields) is left alone. The walk fails
// listing view, width, language, element and text, and writes the counts per
// view and width to text-fit.json (the list to text-fit.txt) beside the
// screenshots.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { findUnfitText, LINKED_VIEWS, noteFailure, openGroups, openView, setLang, settle, showView, startOfflineRelay } from "./pageKit.mjs";
import { artifactsDir, waitForShell } from "./relay.mjs";

const WIDTHS = [900, 1024, 1440];
const HEIGHT = 820;

// What the check must tell apart, laid out in a page of its own: a cut label
// without its text elsewhere, one whose tooltip has it, a line running out of
// a fixed box, a line past the window, text in code, and text that wraps.
const FIXTURE = `<!doctype html><body style="margin:0;font:14px sans-serif">
  <div id="cut" style="width:80px;overflow:hidden;white-space:nowrap">a label far too long to fit</div>
  <div id="told" title="a label far too long to fit" style="width:80px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis">a label far too long to fit</div>
  <div style="width:80px"><span id="out" style="display:block;white-space:nowrap">a line running out of its box</span></div>
  <div id="past" style="margin-left:450px;white-space:nowrap">a line past the right edge of the window</div>
  <div style="width:80px;overflow:hidden"><code style="white-space:nowrap">code scrolls where it must</code></div>
  <div style="width:80px">text that wraps inside its narrow box</div>
</body>`;

/** A view's problems at one width, each as "view @ width lang: how — where — text". */
function lines(view, width, lang, found) {
  return found.map((f) => `${view} @ ${width} ${lang}: ${f.how} — ${f.where} — ${f.text}`);
}

test("no text is cut or runs out at 900, 1024 and 1440 px, in either language", async (t) => {
  const started = Date.now();
  const relay = await startOfflineRelay({ viewport: { width: WIDTHS[WIDTHS.length - 1], height: HEIGHT } });
  const shots = artifactsDir();
  const { page } = relay;
  const counts = {};
  const problems = [];
  try {
    const probe = await relay.context.newPage();
    await probe.setViewportSize({ width: 600, height: 400 });
    await probe.setContent(FIXTURE);
    const seen = (await probe.evaluate(findUnfitText)).map((f) => `${f.how}: ${f.text}`);
    await probe.close();
    assert.deepEqual(
      seen.sort(),
      ["cut: a label far too long to fit", "out of its box: a line running out of its box", "past the window: a line past the right edge of the window"],
      "the check finds what is cut or runs out, and nothing else",
    );

    await relay.goto();
    await waitForShell(page);
    await openGroups(page);
    const sidebar = await page.$$eval("aside [data-view]", (els) => [...new Set(els.map((e) => e.getAttribute("data-view")))]);
    const views = [...sidebar, ...LINKED_VIEWS.filter((v) => !sidebar.includes(v))];
    assert.ok(views.length > 20, `the walk has the views (${views.join(", ")})`);

    for (const lang of ["zh", "en"]) {
      await page.setViewportSize({ width: WIDTHS[WIDTHS.length - 1], height: HEIGHT });
      await setLang(page, lang);
      for (const view of views) {
        if (sidebar.includes(view)) await openView(page, view);
        else await showView(page, view);
        await settle(relay, page);
        for (const width of WIDTHS) {
          await page.setViewportSize({ width, height: HEIGHT });
          // The page lays itself out again for the new width.
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const found = await page.evaluate(findUnfitText);
          (counts[view] ??= {})[`${width} ${lang}`] = found.length;
          if (found.length > 0) {
            problems.push(...lines(view, width, lang, found));
            await page.screenshot({ path: path.join(shots, `text-fit-${lang}-${width}-${view}.png`) });
          }
        }
        await page.setViewportSize({ width: WIDTHS[WIDTHS.length - 1], height: HEIGHT });
      }
    }

    writeFileSync(path.join(shots, "text-fit.json"), JSON.stringify(counts, null, 2) + "\n");
    writeFileSync(path.join(shots, "text-fit.txt"), problems.map((p) => p + "\n").join(""));
    t.diagnostic(`views: ${views.length}, widths: ${WIDTHS.join(", ")}, languages: zh, en; ${((Date.now() - started) / 1000).toFixed(1)} s`);
    for (const [view, byWidth] of Object.entries(counts)) {
      const total = Object.values(byWidth).reduce((a, b) => a + b, 0);
      if (total > 0) t.diagnostic(`  ${view}: ${Object.entries(byWidth).map(([k, n]) => `${k} ${n}`).join(", ")}`);
    }
    assert.ok(problems.length === 0, `${problems.length} texts cut or running out of their box:\n${problems.join("\n")}`);
    assert.deepEqual(relay.errors, [], "no console error or page error during the walk");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "text-fit-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
