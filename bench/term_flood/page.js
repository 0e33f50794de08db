// The page side of bench/term_flood.sh: the body of an async function that the
// desktop probe runs in the main window (KAVIO_DESKTOP_PROBE_SCRIPT). It opens
// a terminal through the page bridge into the real emulator, runs `yes` there
// for FLOOD_SECS, and meanwhile times keystroke echoes in a second terminal
// that it reads itself. Times are wall-clock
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

// The flood terminal: the real emulator (the front end's own build of it) fed
// as the terminal view feeds it (web/src/terminal/feed.ts): each message taken
// once the emulator has parsed it, and while large messages (16 KB and more)
// keep coming, each handed over 50 ms after the emulator finished the last
// one and no sooner than the last one's share of 512 KB a second.
const { Terminal } = await import("@XTERM_MODULE@");
const css = document.createElement("link");
css.rel = "stylesheet";
css.href = "@XTERM_CSS@";
document.head.appendChild(css);
const host = document.createElement("div");
host.style.cssText = "position:fixed;left:0;top:0;width:900px;height:500px;z-index:99999;background:#0d0d0f";
document.body.appendChild(host);
const term = new Terminal({ scrollback: 5000, fontSize: 13, lineHeight: 1.2 });
term.open(host);
let floodBytes = 0;
let lastDone = -Infinity;
let nextStart = -Infinity;
let tail = null;
const floodChannel = new k.Channel((bytes) => {
  floodBytes += bytes.length;
  const write = () => new Promise((resolve) => {
    if (bytes.length >= 16 * 1024) nextStart = performance.now() + bytes.length / 512;
    term.write(bytes, () => { lastDone = performance.now(); resolve(); });
  });
  const handOver = () => {
    const wait = Math.max(lastDone + 50, nextStart) - performance.now();
    if (bytes.length < 16 * 1024 || wait <= 0) return write();
    return sleep(wait).then(write);
  };
  // Behind a message still waiting or being parsed, in order.
  const done = tail ? tail.then(handOver) : handOver();
  tail = done;
  done.then(() => { if (tail === done) tail = null; });
  return done;
});
const floodId = await k.invoke("term_open", {
  cols: term.cols, rows: term.rows, onData: floodChannel, initialCmd: null, cwd: null, tool: null,
});
await sleep(1500);  // the shell starts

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
const bytesBefore = floodBytes;
await k.invoke("term_write", { sessionId: floodId, data: "yes\r" });
out.phases.flood_start = Date.now();
const floodEnd = out.phases.flood_start + FLOOD_SECS * 1000;
while (Date.now() < floodEnd) {
  out.echo_flood_ms.push(await echoOnce());
  await sleep(200);
}
out.phases.flood_end = Date.now();
out.flood_bytes = floodBytes - bytesBefore;
await k.invoke("term_write", { sessionId: floodId, data: "\x03" });
await sleep(3000);
out.phases.after = Date.now();
await k.invoke("term_close", { sessionId: echoId });
await k.invoke("term_close", { sessionId: floodId });
return JSON.stringify(out);
