// The dialogs of the real page against the real command surface: the change
// log, the provider dialog, an expert's card and the share poster each close
// with Escape (and the provider dialog with a press on its backdrop), hand the
// focus back to the control that opened them, and leave the page usable.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, openView, showView, startOfflineRelay } from "./pageKit.mjs";
import { artifactsDir, waitForShell } from "./relay.mjs";

/** Opens a dialog with a click on the opener, checks it takes the focus, and returns the dialog. */
async function open(page, opener, dialog) {
  await opener.click();
  await dialog.waitFor();
  await page.waitForFunction(() => document.activeElement && document.activeElement.closest("[tabindex='-1']"));
  return dialog;
}

/** Whether the element that has the focus is the opener. */
function focused(opener) {
  return opener.evaluate((el) => el === document.activeElement);
}

async function closesWithEscape(page, opener, dialog, what) {
  await open(page, opener, dialog);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.ok(await focused(opener), `the focus is back on what opened ${what}`);
}

test("dialogs close with Escape and give the focus back", async () => {
  const relay = await startOfflineRelay();
  const shots = artifactsDir();
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);

    // The change log, from the version in the sidebar's footer.
    const version = page.locator('aside button[title="查看更新日志"]');
    await closesWithEscape(page, version, page.locator('[data-dialog="changelog"]'), "the change log");

    // The provider dialog: Escape, then a press on its backdrop.
    await openView(page, "manage");
    const add = page.getByRole("button", { name: "添加供应商" }).first();
    const providerDialog = page.getByRole("dialog", { name: "添加供应商" });
    await closesWithEscape(page, add, providerDialog, "the provider dialog");
    await open(page, add, providerDialog);
    await page.mouse.click(5, 5);
    await providerDialog.waitFor({ state: "detached" });
    assert.ok(await focused(add), "the focus is back on the add button after the backdrop");

    // An expert's card.
    await openView(page, "experts");
    const card = page.locator('[data-expert="web"]').first();
    await closesWithEscape(page, card, page.locator('[data-expert-detail="web"]'), "the expert's card");

    // The share poster of the optimiser's score.
    await showView(page, "airuntime");
    const share = page.getByTestId("share-card-button").first();
    await share.waitFor({ timeout: 60_000 });
    await closesWithEscape(page, share, page.locator(".share-overlay"), "the share poster");

    // Nothing is left over the page: the sidebar still answers.
    await openView(page, "myai");
    await page.screenshot({ path: path.join(shots, "dialogs-after.png") });
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "dialogs-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
