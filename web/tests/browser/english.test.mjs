// Every view in English, against the real command surface in a fresh home
// whose web requests all fail fast: the sidebar with both groups open, the
// pages reached from it, the AI optimiser, the setup page, the creation tabs,
// the connectors and the online feeds. Every Chinese text the page shows on
// the way (text on screen and placeholders, also those that come and go
// while a page loads) is recorded; the walk fails on any that is not one of
// the names kept Chinese (web/src/i18n/keptChinese.json) and prints how many
// distinct Chinese texts it saw.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { LINKED_VIEWS, noteFailure, openGroups, openView, setLang, settle, showView, startOfflineRelay } from "./pageKit.mjs";
import { artifactsDir, waitForShell, webDir } from "./relay.mjs";

const KEPT = JSON.parse(readFileSync(path.join(webDir, "src/i18n/keptChinese.json"), "utf8"));

// Han characters and the full-width punctuation only Chinese text uses.
const CHINESE = /[\u3400-\u9fff\u3000-\u303f\uff01-\uff5e]/;

/**
 * Records in the page every Chinese text that is visible at some moment:
 * text nodes whose element is shown, and placeholders of shown fields.
 * window.__kavioChinese maps each text to the views it was seen on.
 */
function recordChinese(page) {
  return page.evaluate((pattern) => {
    const chinese = new RegExp(pattern);
    const seen = (window.__kavioChinese = new Map());
    const view = () => document.querySelector("main[data-active-view]")?.getAttribute("data-active-view") ?? "?";
    const note = (text) => {
      const trimmed = text.replace(/\s+/g, " ").trim();
      if (!chinese.test(trimmed)) return;
      if (!seen.has(trimmed)) seen.set(trimmed, new Set());
      seen.get(trimmed).add(view());
    };
    const shown = (el) => {
      if (!el || !el.isConnected) return false;
      if (el.closest("option") && !el.closest("option").selected) return false;
      if (el.closest("[aria-hidden='true']")) return false;
      return el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
    };
    const scan = (root) => {
      const base = root.nodeType === Node.TEXT_NODE ? root.parentElement : root;
      if (!base || base.nodeType !== Node.ELEMENT_NODE) return;
      if (root.nodeType === Node.TEXT_NODE) {
        if (shown(base)) note(root.data);
        return;
      }
      const walker = document.createTreeWalker(base, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (chinese.test(n.data) && shown(n.parentElement)) note(n.data);
      }
      for (const el of [base, ...base.querySelectorAll("[placeholder]")]) {
        const p = el.getAttribute?.("placeholder");
        if (p && shown(el)) note(p);
      }
    };
    window.__kavioScan = () => scan(document.body);
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.type === "characterData") scan(r.target);
        else if (r.type === "attributes") scan(r.target);
        else for (const n of r.addedNodes) scan(n);
      }
    }).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["placeholder", "class", "style", "hidden"],
    });
    scan(document.body);
  }, CHINESE.source);
}


/** A text is a kept name when nothing Chinese is left once the kept names are taken out of it. */
function unexplained(text, kept = KEPT.map((k) => k.text)) {
  let rest = text;
  for (const name of [...kept].sort((a, b) => b.length - a.length)) rest = rest.split(name).join("");
  return CHINESE.test(rest);
}

test("every view in English shows no Chinese text but the kept names", async (t) => {
  // Every web request fails at once, as on a machine without network.
  const relay = await startOfflineRelay({ viewport: { width: 1280, height: 820 } });
  const shots = artifactsDir();
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);
    await setLang(page, "en");
    // A fresh start in English: nothing Chinese from before the switch is left on the page.
    await relay.goto();
    await waitForShell(page);
    await recordChinese(page);
    await openGroups(page);
    const sidebar = await page.$$eval("aside [data-view]", (els) => [...new Set(els.map((e) => e.getAttribute("data-view")))]);
    assert.ok(sidebar.includes("toolbox") && sidebar.includes("advanced"), `both groups are open (${sidebar.join(", ")})`);

    const walked = [];
    for (const id of [...sidebar, ...LINKED_VIEWS.filter((v) => !sidebar.includes(v))]) {
      if (sidebar.includes(id)) await openView(page, id);
      else await showView(page, id);
      await settle(relay, page);
      // The tools home keeps its lab cards folded until asked.
      const folded = page.locator('main [data-section="lab"] button[aria-expanded="false"]');
      if (id === "myai" && (await folded.count()) > 0) {
        await folded.first().click();
        await settle(relay, page);
      }
      await page.evaluate(() => window.__kavioScan());
      await page.screenshot({ path: path.join(shots, `english-${id}.png`) });
      walked.push(id);
    }

    const seen = await page.evaluate(() => [...window.__kavioChinese].map(([text, views]) => [text, [...views]]));
    const left = seen.filter(([text]) => unexplained(text));
    t.diagnostic(`views walked in English: ${walked.length} (${walked.join(", ")})`);
    t.diagnostic(`distinct Chinese texts seen in English: ${seen.length}`);
    for (const [text, views] of seen) t.diagnostic(`  ${unexplained(text) ? "NOT KEPT" : "kept"}: ${text}  [${views.join(", ")}]`);
    assert.deepEqual(
      left.map(([text, views]) => `${text}  [${views.join(", ")}]`),
      [],
      "Chinese texts in English mode that are not kept names",
    );
    assert.deepEqual(relay.errors, [], "no console error or page error during the walk");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "english-walk-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
