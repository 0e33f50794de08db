// The boot page's early fallback: a page whose bundle never mounts shows the
// bilingual "failed to load" box after 10 s, with the last error as text; a
// page that mounts never shows it. The page's clock is Playwright's, moved by
// the test, so nothing here waits ten real seconds.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { artifactsDir, entryAssets, startRelay, waitForShell } from "./relay.mjs";

const HEADING = "Kavio 界面未能加载 · Failed to load";
const NO_ERROR = "(no error captured — likely a native WebView render issue)";
const HOSTILE = '<script>window.__injected = 1</script><img src=x onerror="window.__injected = 2">';

// Whether the entry bundle loads, and what an init script throws before it.
const CASES = [
  { name: "aborted-bundle", bundle: "abort", expect: NO_ERROR },
  { name: "bundle-throws-markup", bundle: "throw", expect: HOSTILE },
  { name: "mounted-page-with-an-earlier-error", bundle: "load", earlyError: "boot hiccup", expect: null },
];

for (const c of CASES) {
  test(`early fallback: ${c.name}`, async () => {
    const relay = await startRelay();
    const { page } = relay;
    try {
      // Paused before the page exists: the page's ten seconds pass only when
      // the test moves the clock, however slowly the machine loads the page.
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1_000);
      const entry = new URL(entryAssets().entry, relay.url).href;
      if (c.bundle === "abort") {
        await page.route(entry, (route) => route.abort());
      } else if (c.bundle === "throw") {
        await page.route(entry, (route) =>
          route.fulfill({ contentType: "text/javascript", body: `throw new Error(${JSON.stringify(HOSTILE)});` }),
        );
      }
      if (c.earlyError) {
        await page.addInitScript((text) => {
          window.addEventListener("DOMContentLoaded", () => { throw new Error(text); });
        }, c.earlyError);
      }
      await relay.goto();
      if (c.bundle === "load") await waitForShell(page);

      const box = page.getByText(HEADING);
      await page.clock.runFor(9_000);
      assert.equal(await box.count(), 0, "nothing before 10 s");
      await page.clock.runFor(1_000);

      if (c.expect === null) {
        assert.equal(await box.count(), 0, "a mounted page never shows the fallback");
        assert.equal(await page.locator("main[data-active-view]").count(), 1);
        return;
      }
      await box.waitFor();
      assert.ok(await page.getByText("重新加载 · Reload").isVisible());
      const shown = await page.locator("#root pre").textContent();
      assert.ok(shown.includes(c.expect), `the fallback shows ${JSON.stringify(c.expect)}, got ${JSON.stringify(shown)}`);
      // Shown as text: no element came from the error's markup and nothing ran.
      assert.equal(await page.locator("#root pre *").count(), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      await page.screenshot({ path: path.join(artifactsDir(), `boot-fallback-${c.name}.png`) });
    } finally {
      await relay.close();
    }
  });
}
