// How a terminal's output reaches its emulator. A message is handed over at
// once while output is light (a keystroke's echo, a prompt, a program's
// redraw); while large messages keep coming (a flood such as `yes` or a big
// `cat`), each waits until FLOOD_SPACING_MS after the emulator finished the
// last one, so the page renders a few times a second instead of every frame
// and stays free for other work (another terminal's echo, the rest of the
// page). The promise settles once the emulator has parsed the bytes; until
// then the back end sends no more, so nothing piles up in the page and
// nothing is dropped.

export const FLOOD_MESSAGE_BYTES = 16 * 1024;
export const FLOOD_SPACING_MS = 50;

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
  const write = (bytes: Uint8Array) =>
    new Promise<void>((resolve) =>
      target.write(bytes, () => {
        lastDone = clock.now();
        resolve();
      }),
    );
  return (bytes) => {
    const wait = lastDone + FLOOD_SPACING_MS - clock.now();
    if (bytes.length < FLOOD_MESSAGE_BYTES || wait <= 0) return write(bytes);
    return clock.wait(wait).then(() => write(bytes));
  };
}
