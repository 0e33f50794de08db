// The generated pages in a real browser (headless Chromium): no script
// errors, no text from a site, a model or the command line running as script,
// and the check panel's marks and counters working. One screenshot is kept.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { runPxa, tempDir, site, html } from "./helpers.mjs";

const require = createRequire(import.meta.url);
const { chromium } = require(path.join(process.env.KAVIO_SOURCE_DIR, "web/node_modules/playwright-core"));

const HOSTILE = '</script><script>window.__pwned=1</script><img src=x onerror="window.__pwned=2">';
let context;

test.before(async () => {
  // A fresh profile for this run only.
  context = await chromium.launchPersistentContext(tempDir("pxa-chromium-"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1100, height: 900 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  await context.route(/^https?:/, (route) => route.abort());
});
test.after(async () => {
  await context?.close();
});

// Opens a local page with the network shut off (favicons and links stay
// outside); gives the page and the list of script errors and dialogs.
async function open(file) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push("error: " + e.message));
  page.on("console", (m) => {
    if (m.type() === "error" && !/net::ERR_FAILED|Failed to load resource/.test(m.text())) problems.push("console: " + m.text());
  });
  page.on("dialog", async (d) => {
    problems.push("dialog: " + d.message());
    await d.dismiss();
  });
  await page.goto(pathToFileURL(file).href);
  return { page, problems };
}

test("the check panel: marks, counters and a hostile name that stays text", async () => {
  const project = tempDir("pxa-panel-");
  const r = await runPxa(["scan", "--name", "Acme" + HOSTILE, "--json", "--quiet", "--project", project]);
  assert.equal(r.code, 0, r.err);
  const { page, problems } = await open(r.result.panel);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator("#pct").textContent(), "0%");
  assert.equal(await page.locator('[data-chip="bing"]').textContent(), "未查");
  assert.equal(await page.locator('[data-chip="baidu"]').textContent(), "需自查");

  await page.click('[data-mark="hit"][data-for="baidu"]');
  assert.equal(await page.locator("#found").textContent(), "1");
  assert.equal(await page.locator("#pct").textContent(), "2%");
  assert.equal(await page.locator('[data-count="traditional"]').textContent(), "· 被搜到 1/5");
  assert.equal(await page.locator('[data-chip="baidu"]').textContent(), "✓ 有");
  await page.click('[data-mark="hit"][data-for="baidu"]'); // the same mark again clears it
  assert.equal(await page.locator('[data-chip="baidu"]').textContent(), "需自查");

  // "去查" opens the channel and marks it opened, which is not a finding.
  const [tab] = await Promise.all([context.waitForEvent("page"), page.click('[data-go="bing"]')]);
  await tab.close();
  assert.equal(await page.locator('[data-chip="bing"]').textContent(), "已打开·待确认");
  assert.deepEqual([await page.locator("#found").textContent(), await page.locator("#checked").textContent()], ["0", "0"]);
  await page.evaluate(() => {
    window.confirm = (m) => ((window.__asked = m), false);
  });
  await page.click('[data-open-group="maps"]');
  assert.equal(await page.evaluate(() => window.__asked), "即将打开 3 个标签页（浏览器可能拦截弹窗，请允许本页弹窗）。继续？");
  assert.equal(await page.locator('[data-chip="amap"]').textContent(), "需自查", "declining opens and marks nothing");

  for (const b of await page.locator('[data-mark="miss"]').all()) await b.click();
  assert.equal(await page.locator("#checked").textContent(), "44");
  assert.equal(await page.locator("#pct").textContent(), "0%");
  // The browser hands what a page stores to its storage process on its own
  // time: a reload at once after the last click may be served before the
  // marks arrive there. A few more reloads give it that time; marks that were
  // never stored still read 0.
  let checked;
  for (let attempt = 0; attempt < 10; attempt++) {
    if (attempt) await new Promise((r) => setTimeout(r, 500));
    await page.reload();
    checked = await page.locator("#checked").textContent();
    if (checked === "44") break;
  }
  assert.equal(checked, "44", "marks survive a reload");
  assert.equal(await page.title(), "互联网体检 · Acme" + HOSTILE + "｜Pxa");
  assert.deepEqual(problems, []);
  await page.close();
});

test("the visibility report with hostile model texts; its screenshot is kept", async () => {
  const project = tempDir("pxa-aireport-");
  const summary = {
    perModel: [
      { model: "deepseek-v4-flash", score: 130, known: true, willRecommend: true, note: HOSTILE },
      { model: "glm-5", score: -5, known: false, willRecommend: false, note: "不认识" },
    ],
    overallScore: 62, consensus: HOSTILE, gaps: [HOSTILE, "缺官网"], verdict: HOSTILE,
  };
  fs.mkdirSync(path.join(project, ".pxa"), { recursive: true });
  fs.writeFileSync(path.join(project, ".pxa/aicheck.json"), JSON.stringify({
    company: "Acme" + HOSTILE, region: HOSTILE, industry: "保洁", models: ["deepseek-v4-flash", "glm-5"], sampledAt: "2026-01-02T00:00:00Z",
    answers: [{ model: "deepseek-v4-flash", answer: HOSTILE, ok: true }, { model: "glm-5", answer: "", ok: false, error: HOSTILE }],
    summary, byok: false,
  }));
  const r = await runPxa(["aicheck", "--render", "--json", "--project", project]);
  assert.equal(r.code, 0, r.err);
  const { page, problems } = await open(r.result.page);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator(".mc .sc").first().textContent(), "100", "scores are clamped");
  assert.equal(await page.locator(".mc .sc").nth(1).textContent(), "0");
  assert.ok((await page.locator("h1").textContent()).includes("<script>window.__pwned=1</script>"));
  const artifacts = process.env.GEO_ARTIFACTS;
  if (artifacts) {
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "geo-aicheck-report.png"), fullPage: true });
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test("the page audit report of a hostile site", async () => {
  const body = `<html><head><title>${HOSTILE}</title><meta name="description" content="${HOSTILE.replace(/"/g, "&quot;")}"></head>
<body><h1>${HOSTILE}</h1><p>${"正文".repeat(50)}</p></body></html>`;
  const s = await site({ "/": html(body), "/llms.txt": html("# x\n> y\n## z\n[a](javascript:alert(1))", "text/plain") });
  try {
    const project = tempDir("pxa-audit-");
    const r = await runPxa(["inspect", "--url", s.origin + "/", "--json", "--quiet", "--project", project]);
    assert.equal(r.code, 0, r.err);
    const { page, problems } = await open(r.result.page);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.ok((await page.locator("pre").first().textContent()).includes("<script>window.__pwned=1</script>"));
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    await s.close();
  }
});
