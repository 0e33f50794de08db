// The sidebar with both groups open in a window of 1440 × 900 and one of
// 1024 × 700, in both languages: the last Lab entry can be scrolled to, is
// not covered by the block at the bottom, and opens its view when clicked.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, openGroups, setLang } from "./pageKit.mjs";
import { artifactsDir, startRelay, waitForShell } from "./relay.mjs";

/** The element on top at the middle of the locator's box: the item itself or something inside it. */
function onTop(locator) {
  return locator.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && el.contains(hit);
  });
}

/** Turns the mouse wheel over the sidebar's list (down for 1, up for -1) until done() holds, a bounded number of times. */
async function wheelUntil(page, direction, done) {
  const box = await page.locator("aside nav").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let turn = 0; turn < 20 && !(await done()); turn++) {
    await page.mouse.wheel(0, direction * 120);
    // The list has scrolled once the browser has painted the next frame.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
}

for (const viewport of [
  { width: 1440, height: 900 },
  { width: 1024, height: 700 },
]) {
  test(`the last Lab entry can be reached at ${viewport.width}×${viewport.height}`, async () => {
    const relay = await startRelay({ viewport });
    const shots = artifactsDir();
    const { page } = relay;
    try {
      await relay.goto();
      await waitForShell(page);
      for (const lang of ["zh", "en"]) {
        await setLang(page, lang);
        await openGroups(page);
        const items = page.locator("aside nav [data-view]");
        const last = items.last();
        const id = await last.getAttribute("data-view");
        assert.equal(id, "toolbox", "the Lab group ends with the toolbox");

        // Scrolled the way a user does: the wheel over the list.
        await wheelUntil(page, 1, () => onTop(last));
        assert.ok(await onTop(last), `${lang}: the last entry is not covered once scrolled to`);
        await last.click();
        await page.locator(`main[data-active-view="${id}"] [data-page="${id}"]`).first().waitFor();
        await page.screenshot({ path: path.join(shots, `sidebar-${viewport.width}x${viewport.height}-${lang}.png`) });

        // The first entry is reachable again too: the list scrolls both ways.
        const first = items.first();
        await wheelUntil(page, -1, () => onTop(first));
        assert.ok(await onTop(first), `${lang}: the first entry is not covered once scrolled back`);
      }
      assert.deepEqual(relay.errors, [], "no console error or page error");
    } catch (e) {
      await noteFailure(relay, e, path.join(shots, `sidebar-${viewport.width}x${viewport.height}-failure.png`));
      throw e;
    } finally {
      await relay.close();
    }
  });
}
