// How a terminal's output reaches its emulator. The emulator parses whatever
// it is given in one go, and a large message (a flood such as `yes` or a big
// `cat` arrives in messages of up to a few hundred kilobytes) would keep the
// page from everything else for tens of milliseconds: a keystroke's echo, in
// this terminal or another, would wait behind it. So a message is handed over
// in slices of at most FEED_SLICE_BYTES, and the page gets its turn between
// two slices. While large messages keep coming, each waits until
// FLOOD_SPACING_MS after the emulator finished the last one, so the page
// renders a few times a second instead of every frame and stays free for
// other work. Messages are handed over in the order they came, whole. The
// promise settles once the emulator has parsed all of a message's bytes;
// until then the back end sends no more, so nothing piles up in the page and
// nothing is dropped.

export const FLOOD_MESSAGE_BYTES = 16 * 1024;
export const FLOOD_SPACING_MS = 50;
export const FEED_SLICE_BYTES = 8 * 1024;

export interface FeedTarget {
  write(data: Uint8Array, parsed: () => void): void;
}

export interface FeedClock {
  now(): number;
  wait(ms: number): Promise<void>;
  // Lets the page's other tasks (input, other channels' messages) run first.
  yieldToPage(): Promise<void>;
}

// A task of its own without the clamping nested timers get.
let turns: { port: MessagePort; waiting: (() => void)[] } | null = null;
function nextTurn(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((resolve) => setTimeout(resolve, 0));
  if (!turns) {
    const channel = new MessageChannel();
    const waiting: (() => void)[] = [];
    channel.port1.onmessage = () => waiting.shift()?.();
    turns = { port: channel.port2, waiting };
  }
  const { port, waiting } = turns;
  return new Promise((resolve) => {
    waiting.push(resolve);
    port.postMessage(null);
  });
}

const realClock: FeedClock = {
  now: () => performance.now(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  yieldToPage: nextTurn,
};

export function createTerminalFeed(target: FeedTarget, clock: FeedClock = realClock): (bytes: Uint8Array) => Promise<void> {
  let lastDone = -Infinity;
  let tail: Promise<void> = Promise.resolve();
  const writeSlice = (slice: Uint8Array) => new Promise<void>((resolve) => target.write(slice, resolve));
  const write = async (bytes: Uint8Array) => {
    for (let at = 0; at < bytes.length; at += FEED_SLICE_BYTES) {
      if (at > 0) await clock.yieldToPage();
      await writeSlice(bytes.subarray(at, at + FEED_SLICE_BYTES));
    }
    lastDone = clock.now();
  };
  const hand = async (bytes: Uint8Array) => {
    const wait = lastDone + FLOOD_SPACING_MS - clock.now();
    if (bytes.length >= FLOOD_MESSAGE_BYTES && wait > 0) await clock.wait(wait);
    await write(bytes);
  };
  return (bytes) => {
    const done = tail.then(() => hand(bytes));
    tail = done.catch(() => {});
    return done;
  };
}
