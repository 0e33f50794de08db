// The relay itself: what the harness sends back reaches the page the way the
// desktop layer delivers it (broadcast events to every listener, a command's
// channel messages to the page's own Channel, byte chunks as Uint8Array).
import assert from "node:assert/strict";
import { test } from "node:test";
import { startRelay, waitForShell } from "./relay.mjs";

test("broadcast events and channel messages reach the page", async () => {
  // chat_send's body is swapped for one that streams to its onEvent channel.
  const relay = await startRelay({ env: { KAVIO_HARNESS_CHANNEL_ECHO: "chat_send" } });
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);
    const got = await page.evaluate(async () => {
      const k = window.__KAVIO__;
      const events = [];
      await k.listen("kavio:relay-check", (e) => events.push(e.payload));
      await k.emit("kavio:relay-check", { n: 1, text: "你好" });
      const messages = [];
      let ended;
      const done = new Promise((resolve) => (ended = resolve));
      const channel = new k.Channel((m) => {
        messages.push(m instanceof Uint8Array ? { bytes: Array.from(m) } : m);
        if (m instanceof Uint8Array && m.length === 0) ended();
      });
      const args = { taskId: "t1", messages: [], model: "m", apiKey: "k", onEvent: channel };
      const value = await k.invoke("chat_send", args);
      await done;
      // The event went out before the command, so it has arrived by now.
      return { events, messages, value };
    });
    assert.deepEqual(got.events, [{ n: 1, text: "你好" }]);
    assert.deepEqual(got.messages, [{ echo: "chat_send" }, { bytes: [104, 105] }, { bytes: [] }]);
    assert.equal(got.value, null);
    const call = relay.calls("chat_send").at(-1);
    assert.match(call.args.onEvent, /^__CHANNEL__:\d+$/);
    assert.deepEqual(relay.errors, []);
  } finally {
    await relay.close();
  }
});
