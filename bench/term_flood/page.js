// The page side of bench/term_flood.sh: the body of an async function that the
// desktop probe runs in the main window (KAVIO_DESKTOP_PROBE_SCRIPT). It opens
// the terminal view (the real emulator), runs `yes` there for FLOOD_SECS, and
// meanwhile times keystroke echoes in a second terminal that this script
// opens through the page bridge and reads itself. Times are wall-clock
// milliseconds, so the shell script can line them up with its memory samples.
const FLOOD_SECS = Number("@FLOOD_SECS@");
const k = window.__KAVIO__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = { phases: {}, echo_idle_ms: [], echo_flood_ms: [], notes: [] };
const waitFor = async (what, secs) => {
  for (let i = 0; i < secs * 20; i++) {
    const v = what();
    if (v) return v;
    await sleep(50);
  }
  return null;
};

// The terminal view, with one tab of the real emulator.
let nav = document.querySelector('[data-view="terminal"]');
if (!nav) {
  for (const g of document.querySelectorAll('.shell-group-header[aria-expanded="false"]')) g.click();
  nav = await waitFor(() => document.querySelector('[data-view="terminal"]'), 5);
}
if (!nav) return JSON.stringify({ error: "no terminal view in the sidebar" });
nav.click();
const textarea = await waitFor(() => document.querySelector(".xterm-helper-textarea"), 30);
if (!textarea) return JSON.stringify({ error: "the terminal view showed no emulator" });
const typeIntoEmulator = (text) => {
  textarea.focus();
  textarea.dispatchEvent(new InputEvent("input", { data: text, inputType: "insertText", bubbles: true }));
};
await sleep(1500);  // the tab's shell starts

// The echo terminal: `cat` echoes each key as the terminal gets it.
let seen = 0;
let wake = null;
const decoder = new TextDecoder();
const echoChannel = new k.Channel((bytes) => {
  seen += decoder.decode(bytes).split("x").length - 1;
  if (wake) wake();
});
const echoId = await k.invoke("term_open", { cols: 80, rows: 24, onData: echoChannel, initialCmd: null, cwd: null, tool: null });
await sleep(1000);
await k.invoke("term_write", { sessionId: echoId, data: "stty -echoctl; cat\r" });
await sleep(1000);
const echoOnce = async () => {
  const want = seen + 1;
  const t0 = performance.now();
  const arrived = new Promise((resolve) => {
    wake = () => { if (seen >= want) resolve(); };
  });
  await k.invoke("term_write", { sessionId: echoId, data: "x" });
  const timedOut = await Promise.race([arrived.then(() => false), sleep(5000).then(() => true)]);
  wake = null;
  return timedOut ? 5000 : performance.now() - t0;
};

// Idle: the emulator's shell waits; the echoes are timed as they are at rest.
out.phases.idle_start = Date.now();
for (let i = 0; i < 40; i++) {
  out.echo_idle_ms.push(await echoOnce());
  await sleep(100);
}
await sleep(1000);
out.phases.idle_end = Date.now();

// The flood, in the emulator's terminal.
typeIntoEmulator("yes\r");
out.phases.flood_start = Date.now();
const floodEnd = out.phases.flood_start + FLOOD_SECS * 1000;
while (Date.now() < floodEnd) {
  out.echo_flood_ms.push(await echoOnce());
  await sleep(200);
}
out.phases.flood_end = Date.now();
typeIntoEmulator("\x03");
await sleep(3000);
out.phases.after = Date.now();
await k.invoke("term_close", { sessionId: echoId });
return JSON.stringify(out);
