// Files dragged from the desktop: a drag line through the harness reaches the
// page as the window's "kavio://drag-drop" events, in order, with the paths
// and positions as the desktop layer reports them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startRelay, until, waitForShell } from "./relay.mjs";

const PATHS = ["/tmp/报告 1.txt", "/home/user/a&b <c>.png"];

test("a desktop drag reaches the page as drag-drop events", async () => {
  const relay = await startRelay();
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);
    await page.evaluate(async () => {
      window.__drops = [];
      await window.__KAVIO__.listen("kavio://drag-drop", (e) => window.__drops.push(e.payload));
    });

    const steps = [
      { type: "enter", paths: PATHS, position: { x: 400, y: 300 } },
      { type: "over", position: { x: 420, y: 310 } },
      { type: "leave" },
      { type: "enter", paths: PATHS, position: { x: 10, y: 20 } },
      { type: "drop", paths: PATHS, position: { x: 12, y: 24 } },
    ];
    for (const step of steps) relay.drag(step);
    const got = await until(async () => {
      const drops = await page.evaluate(() => window.__drops);
      return drops.length >= steps.length && drops;
    }, "every drag step reached the page");
    assert.deepEqual(got, steps);

    // A drag line the harness cannot take answers an error and reaches no page.
    relay.drag({ type: "sideways" });
    relay.drag({ type: "drop", paths: PATHS });
    await until(() => relay.errors.length >= 2, "the harness refused both lines");
    assert.ok(relay.errors.every((e) => e.startsWith("harness: ")), relay.errors.join("\n"));
    await page.evaluate(() => window.__KAVIO__.invoke("get_env", {}));
    assert.equal((await page.evaluate(() => window.__drops)).length, steps.length);
    // The shell's own routing took the events without a fault.
    assert.equal(await page.locator("main[data-active-view]").count(), 1);
  } finally {
    await relay.close();
  }
});
