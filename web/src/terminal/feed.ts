// How a terminal's output reaches its emulator. A message is handed over at
// once while output is light (a keystroke's echo, a prompt, a program's
// redraw); while large messages keep coming (a flood such as `yes` or a big
// `cat`), each waits until FLOOD_SPACING_MS after the emulator finished the
// last one, so the page renders a few times a second instead of every frame
// and stays free for other work (another terminal's echo, the rest of the
// page), and until the last large message's share of FLOOD_BYTES_PER_MS has
// passed, so the emulator parses at most that many bytes a second while a
// flood lasts: the engine's collector keeps up with the garbage the emulator
// makes, and the page's memory stays put. The promise settles once the
// emulator has parsed the bytes; until then the back end sends no more (the
// program waits), so nothing piles up in the page, nothing is dropped and the
// order is kept.

export const FLOOD_MESSAGE_BYTES = 16 * 1024;
export const FLOOD_SPACING_MS = 50;
/** At most 512 KB a second while a flood lasts. */
export const FLOOD_BYTES_PER_MS = 512;

export interface FeedTarget {
  write(data: Uint8Array, parsed: () => void): void;
}

export interface FeedClock {
  now(): number;
  wait(ms: number): Promise<void>;
}

const realClock: FeedClock = {
  now: () => performance.now(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export function createTerminalFeed(target: FeedTarget, clock: FeedClock = realClock): (bytes: Uint8Array) => Promise<void> {
  let lastDone = -Infinity;
  let nextStart = -Infinity;
  const write = (bytes: Uint8Array) =>
    new Promise<void>((resolve) => {
      if (bytes.length >= FLOOD_MESSAGE_BYTES) nextStart = clock.now() + bytes.length / FLOOD_BYTES_PER_MS;
      target.write(bytes, () => {
        lastDone = clock.now();
        resolve();
      });
    });
  const handOver = (bytes: Uint8Array) => {
    const wait = Math.max(lastDone + FLOOD_SPACING_MS, nextStart) - clock.now();
    if (bytes.length < FLOOD_MESSAGE_BYTES || wait <= 0) return write(bytes);
    return clock.wait(wait).then(() => write(bytes));
  };
  // A message that comes while an earlier one is still waiting or being
  // parsed goes after it, so a small one never overtakes a large one.
  let tail: Promise<void> | null = null;
  return (bytes) => {
    const done: Promise<void> = tail ? tail.then(() => handOver(bytes)) : handOver(bytes);
    tail = done;
    void done.then(() => {
      if (tail === done) tail = null;
    });
    return done;
  };
}
