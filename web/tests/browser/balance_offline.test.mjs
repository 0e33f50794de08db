// The balance refresh while the cloud cannot be reached: every web request of
// the harness goes to a loopback port where nothing listens, so the device key
// comes back without a balance. The AI settings page and the cloud top-up page
// say they could not look, never that the balance was refreshed or is empty.
// A screenshot goes to build/test-artifacts/web/.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { freePort, noteFailure, openView, routeHttpsTo, seenTexts, toast, watchTexts } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const KEY = "sk-" + "e".repeat(64);
const UNREAD = "连不上zeplon云，余额暂时查不到，稍后点刷新再看";
// What a balance that was never read must not be shown as.
const CLAIMS = ["已刷新余额", "待充值", "余额不足，请充值后使用 AI"];

test("offline, the balance refresh claims no balance", async () => {
  const port = await freePort();
  const relay = await startRelay({
    prepare: (home) => {
      mkdirSync(path.join(home, ".kavio"), { recursive: true });
      writeFileSync(path.join(home, ".kavio", "device.json"), JSON.stringify({ key: KEY }));
      routeHttpsTo(path.join(home, ".local", "bin"), { url: `http://127.0.0.1:${port}` });
    },
  });
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);
    await openView(page, "manage");
    const strip = page.getByTestId("balance-strip");
    await strip.getByText(UNREAD).waitFor({ timeout: 30_000 });
    assert.equal(await page.getByTestId("balance-text").textContent(), "查不到余额");
    assert.equal(await page.getByTestId("balance-text").evaluate((el) => el.classList.contains("text-danger")), false);

    await watchTexts(page, '[data-testid="page-message"]');
    const asked = relay.calls("get_device_key").length;
    await strip.getByTitle("刷新").click();
    const message = page.getByTestId("page-message");
    await message.getByText(UNREAD).waitFor({ timeout: 30_000 });
    assert.equal(await message.getAttribute("data-tone"), "failed");
    assert.ok(relay.calls("get_device_key").length > asked, "the refresh asked for the key again");
    const fresh = relay.calls("get_device_key").slice(asked);
    await until(() => fresh.every((c) => c.reply !== undefined), "the refresh was answered");
    for (const call of fresh) {
      const reply = JSON.parse(call.reply);
      assert.ok(reply.ok && reply.value.balance === null, `the back end read no balance: ${call.reply}`);
    }
    assert.deepEqual(await seenTexts(page, '[data-testid="page-message"]'), ["正在查余额…", UNREAD]);
    const shown = await page.locator("main").innerText();
    for (const claim of CLAIMS) assert.ok(!shown.includes(claim), `the page claims "${claim}"`);
    await page.screenshot({ path: path.join(artifactsDir(), "balance-offline.png") });

    // The cloud top-up page's refresh, through the shell.
    await openView(page, "zeplon");
    assert.equal(await page.locator("[data-state] strong").textContent(), "查不到余额");
    await page.getByRole("button", { name: "刷新余额" }).click();
    await toast(page, UNREAD);
    assert.ok(!(await page.locator("main").innerText()).includes("待充值开通"));
    assert.deepEqual(relay.errors, []);
  } catch (e) {
    await noteFailure(relay, e, path.join(artifactsDir(), "balance-offline-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
