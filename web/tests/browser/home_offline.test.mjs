// The home view while the cloud does not answer: every web request of the
// harness goes to a loopback server that takes the connection and never
// replies. What this machine knows by itself (the built-in key with its copy
// button) shows at once, while the balance is still on its way. A screenshot goes to build/test-artifacts/web/.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, openView, routeHttpsTo, startLoopback } from "./pageKit.mjs";
import { artifactsDir, startRelay, waitForShell } from "./relay.mjs";

const KEY = "sk-" + "c".repeat(64);

/** The calls of get_device_key that ask for the balance too (the full status). */
function fullStatusCalls(relay) {
  return relay.calls("get_device_key").filter((c) => !(c.args && c.args.balance === false));
}

test("the home shows the built-in key while the network hangs", async () => {
  const held = [];
  const cloud = await startLoopback((_req, res) => held.push(res));
  const relay = await startRelay({ viewport: { width: 1280, height: 860 } });
  const { page, home } = relay;
  try {
    mkdirSync(path.join(home, ".kavio"), { recursive: true });
    writeFileSync(path.join(home, ".kavio", "device.json"), JSON.stringify({ key: KEY }));
    routeHttpsTo(path.join(home, ".local", "bin"), cloud);

    await relay.goto();
    await waitForShell(page);
    await openView(page, "myai");

    const copy = page.getByRole("button", { name: "复制内置 Key" });
    await copy.waitFor({ timeout: 6_000 });
    // The button came while the cloud still had every request of the start-up.
    const full = fullStatusCalls(relay);
    assert.ok(full.length > 0, "the page asked for the whole status too");
    assert.ok(
      full.every((c) => c.reply === undefined),
      "the copy button waited for the balance",
    );
    assert.ok(held.length > 0, "the cloud was asked");
    await page.screenshot({ path: path.join(artifactsDir(), "home-offline.png") });
  } catch (e) {
    await noteFailure(relay, e, path.join(artifactsDir(), "home-offline-failure.png"));
    throw e;
  } finally {
    for (const res of held) res.destroy();
    await relay.close();
    await cloud.close();
  }
});
