// Every view the sidebar offers, opened by a click in both languages and both
// themes, against the real command surface in a fresh home; then a second
// start of the page. Any console error or page error fails the walk.
// Screenshots go to build/test-artifacts/web/ (KAVIO_WEB_ARTIFACTS).
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { activeView, artifactsDir, startRelay, waitForShell } from "./relay.mjs";

const LANG_BUTTON = { zh: "中", en: "EN" };
// What the first sidebar item reads in each language: the language really changed.
const HOME_LABEL = { zh: "首页 · 我的 AI", en: "Home · My AI" };

async function isDark(page) {
  return page.evaluate(() => document.documentElement.classList.contains("dark"));
}

async function setLang(page, lang) {
  const button = page.locator("aside button.shell-lang-btn", { hasText: new RegExp(`^${LANG_BUTTON[lang]}$`) });
  await button.click();
  await page.locator(`aside [data-view="myai"]`, { hasText: HOME_LABEL[lang] }).waitFor();
  assert.equal(await button.getAttribute("aria-pressed"), "true");
}

// Switched while the page is in Chinese, where the button's titles are these.
async function setTheme(page, theme) {
  if ((await isDark(page)) === (theme === "dark")) return;
  await page.locator(`aside button[title="${theme === "dark" ? "深色模式" : "浅色模式"}"]`).click();
  await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, theme === "dark");
  // The button now offers the way back.
  await page.locator(`aside button[title="${theme === "dark" ? "浅色模式" : "深色模式"}"]`).waitFor();
}

// The groups "更多" and "实验室" list their items only while open.
async function openGroups(page) {
  const closed = page.locator('aside button.shell-group-header[aria-expanded="false"]');
  for (let left = await closed.count(); left > 0; left--) await closed.first().click();
}

async function sidebarViews(page) {
  await openGroups(page);
  return page.$$eval("aside [data-view]", (els) => [...new Set(els.map((e) => e.getAttribute("data-view")))]);
}

async function openView(page, id) {
  let button = page.locator(`aside [data-view="${id}"]`);
  if ((await button.count()) === 0) await openGroups(page);
  button = page.locator(`aside [data-view="${id}"]`);
  await button.click();
  await page.locator(`main[data-active-view="${id}"]`).waitFor({ timeout: 15_000 });
  await page.locator(`main[data-active-view="${id}"] [data-page="${id}"]`).first().waitFor({ timeout: 20_000 });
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
          await openView(page, id);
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
    await page.screenshot({ path: path.join(shots, "walk-failure.png") }).catch(() => {});
    if (relay.errors.length) e.message += `\npage errors:\n${relay.errors.join("\n")}`;
    if (relay.harness?.stderr) e.message += `\nharness stderr:\n${relay.harness.stderr.slice(-4000)}`;
    throw e;
  } finally {
    await relay.close();
  }
});
