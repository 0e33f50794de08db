// Every view the sidebar offers, opened by a click in both languages and both
// themes, against the real command surface in a fresh home; then a second
// start of the page. Any console error or page error fails the walk.
// Screenshots go to build/test-artifacts/web/ (KAVIO_WEB_ARTIFACTS).
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { HOME_LABEL, noteFailure, openGroups, openView, setLang, setTheme } from "./pageKit.mjs";
import { activeView, artifactsDir, startRelay, waitForShell } from "./relay.mjs";

async function sidebarViews(page) {
  await openGroups(page);
  return page.$$eval("aside [data-view]", (els) => [...new Set(els.map((e) => e.getAttribute("data-view")))]);
}

/** Opens a view by its sidebar item; the sidebar marks that item as the active one. */
async function openMarkedView(page, id) {
  const button = await openView(page, id);
  const marked = (await button.getAttribute("aria-current")) === "page" || /-active\b/.test((await button.getAttribute("class")) ?? "");
  assert.ok(marked, `the sidebar marks ${id} as the active item`);
}

test("every sidebar view opens in both languages and both themes; the second start picks setup", async () => {
  const relay = await startRelay();
  const shots = artifactsDir();
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);
    // The first start in a fresh home goes to the tools home.
    await page.locator('main[data-active-view="myai"]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("kavio.seenGuide")), "1");

    const views = await sidebarViews(page);
    for (const expected of ["chat", "create", "myai", "manage", "feedback"]) {
      assert.ok(views.includes(expected), `the sidebar offers ${expected} (got ${views.join(", ")})`);
    }

    for (const theme of ["light", "dark"]) {
      await setLang(page, "zh");
      await setTheme(page, theme);
      for (const lang of ["zh", "en"]) {
        await setLang(page, lang);
        for (const id of views) {
          await openMarkedView(page, id);
          await page.screenshot({ path: path.join(shots, `${lang}-${theme}-${id}.png`) });
        }
      }
    }

    // Collapsed, the sidebar keeps the top items as icons; expanded again, the groups are back.
    await page.locator('aside[data-sidebar="expanded"] button[title^="Collapse sidebar"]').click();
    await page.locator('aside[data-sidebar="collapsed"]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("kavio.sidebar.collapsed")), "1");
    await page.locator('aside[data-sidebar="collapsed"] [data-view="myai"]').click();
    await page.locator('main[data-active-view="myai"] [data-page="myai"]').first().waitFor();
    await page.screenshot({ path: path.join(shots, "en-dark-collapsed.png") });
    await page.locator('aside[data-sidebar="collapsed"] button[title="Expand sidebar"]').click();
    await page.locator('aside[data-sidebar="expanded"]').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("kavio.sidebar.collapsed")), "0");
    assert.deepEqual(await sidebarViews(page), views);

    assert.deepEqual(relay.errors, [], "no console error or page error during the walk");

    // A second start: the guide was seen and nothing is installed, so the
    // start view is setup; the language chosen last (English) is kept.
    await relay.goto();
    await waitForShell(page);
    await page.locator('main[data-active-view="setup"]').waitFor();
    assert.equal(await activeView(page), "setup");
    await page.locator('aside [data-view="myai"]', { hasText: HOME_LABEL.en }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("kavio.lang")), "en");
    await page.screenshot({ path: path.join(shots, "en-dark-second-start.png") });
    assert.deepEqual(relay.errors, [], "no console error or page error after the reload");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "walk-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
