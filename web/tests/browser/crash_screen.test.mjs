// A page that throws while rendering: the error boundary shows the fixed,
// bilingual crash screen and sends exactly one "ui_crash" report, which
// reaches the real report_bug command.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const CRASH_HEADING = "Kavio 遇到问题，界面已停止 · Something went wrong";
const MESSAGE = "feedback page broke <b>while rendering</b>";

test("a render error shows the crash screen and reports once", async () => {
  const relay = await startRelay();
  const { page } = relay;
  try {
    // The feedback page's own chunk, loaded the first time the view opens.
    let served = 0;
    await page.route(/\/assets\/Feedback-[^/]+\.js$/, (route) => {
      served++;
      return route.fulfill({
        contentType: "text/javascript",
        body: `export default function Feedback() { throw new Error(${JSON.stringify(MESSAGE)}); }`,
      });
    });
    await relay.goto();
    await waitForShell(page);
    await page.locator('main[data-active-view="myai"]').waitFor();
    assert.deepEqual(relay.calls("report_bug"), [], "no report before the crash");

    await page.locator('aside [data-view="feedback"]').click();
    await page.getByText(CRASH_HEADING).waitFor({ timeout: 15_000 });
    assert.equal(served, 1, "the crashing chunk was the one the page loaded");
    assert.ok(await page.getByText("重新加载 · Reload").isVisible());
    assert.ok(await page.getByText("复制诊断信息 · Copy details").isVisible());
    const details = await page.locator("pre").last().textContent();
    assert.ok(details.startsWith(MESSAGE), details);
    assert.ok(details.includes("--- component stack ---"), details);
    // The application is gone: the boundary never renders it again.
    assert.equal(await page.locator("main[data-active-view]").count(), 0);

    // A command sent after the crash is answered after every earlier post,
    // so the report, if any, has been relayed by then.
    await page.evaluate(() => window.__KAVIO__.invoke("get_env", {}));
    await until(() => relay.calls("report_bug").every((c) => c.reply !== undefined), "the report is answered");
    const reports = relay.calls("report_bug");
    assert.equal(reports.length, 1, JSON.stringify(reports));
    const [report] = reports;
    assert.equal(report.args.kind, "ui_crash");
    assert.equal(report.args.summary, ("UI 渲染崩溃: " + MESSAGE).slice(0, "UI 渲染崩溃: ".length + 140));
    assert.ok(report.args.detail.startsWith("UA="), report.args.detail.slice(0, 80));
    assert.ok(report.args.detail.includes("--- component stack ---"));
    assert.equal(JSON.parse(report.reply).ok, true, `report_bug answered ${report.reply}`);
    await page.screenshot({ path: path.join(artifactsDir(), "crash-screen.png") });
  } finally {
    await relay.close();
  }
});
