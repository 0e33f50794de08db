import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nProvider } from "../../src/i18n";
import { takePaste } from "../../src/terminal/paste";
import { createTerminalFeed, FLOOD_BYTES_PER_MS, FLOOD_MESSAGE_BYTES, FLOOD_SPACING_MS, type FeedClock } from "../../src/terminal/feed";
import { addQuick, loadQuick, OLD_QUICK_KEY, QUICK_KEY, saveQuick } from "../../src/terminal/quickCommands";
import { useQuickCommands } from "../../src/terminal/TerminalPanel";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});
afterEach(() => removeFakeHost());

describe("quick commands", () => {
  it("builds the list from the defaults and the older list once, dropping repeated labels", () => {
    localStorage.setItem(OLD_QUICK_KEY, JSON.stringify([{ label: "Claude", cmd: "claude -c" }, { label: "/model", cmd: "/model" }]));
    const list = loadQuick();
    expect(list.map((q) => q.label)).toEqual(["claude", "codex", "hermes", "/model"]);
    expect(JSON.parse(localStorage.getItem(QUICK_KEY)!)).toEqual(list);
  });

  it.each([
    ["a 30-character label is cut to 24", [{ label: "x".repeat(30), cmd: "ls" }], [{ label: "x".repeat(24), cmd: "ls" }]],
    ["blank labels and wrong shapes are dropped", [{ label: "  ", cmd: "a" }, { label: 3, cmd: "b" }, null, { label: "ok", cmd: "ok" }], [{ label: "ok", cmd: "ok" }]],
  ])("%s", (_name, stored, expected) => {
    localStorage.setItem(QUICK_KEY, JSON.stringify(stored));
    expect(loadQuick()).toEqual(expected);
  });

  it("gives the defaults for an unreadable value and keeps a full list unchanged", () => {
    localStorage.setItem(QUICK_KEY, "{not json");
    expect(loadQuick().map((q) => q.cmd)).toEqual(["claude", "codex", "hermes"]);
    const full = Array.from({ length: 24 }, (_, i) => ({ label: `q${i}`, cmd: `q${i}` }));
    expect(addQuick(full, "more", "")).toBe(full);
    expect(addQuick([], "  /model ", "  ")).toEqual([{ label: "/model", cmd: "/model" }]);
  });

  it("shows one panel's addition in every other panel", () => {
    function Probe({ id }: { id: string }) {
      const [list] = useQuickCommands();
      return <div data-testid={id}>{list.map((q) => q.label).join(",")}</div>;
    }
    render(
      <I18nProvider>
        <Probe id="a" />
        <Probe id="b" />
      </I18nProvider>,
    );
    act(() => saveQuick(addQuick(loadQuick(), "deploy", "npm run deploy")));
    expect(screen.getByTestId("a").textContent).toContain("deploy");
    expect(screen.getByTestId("b").textContent).toContain("deploy");
  });
});

function clipboard(text: string): DataTransfer {
  return { items: [], getData: (type: string) => (type === "text/plain" ? text : "") } as unknown as DataTransfer;
}

describe("paste into a terminal", () => {
  it("saves a 9 KB text as a file and types its path; leaves a 5 KB text to the emulator", async () => {
    host.on("save_pasted_image", () => "/tmp/kavio-paste/my paste.txt");
    const written: string[] = [];
    expect(takePaste(clipboard("y".repeat(5 * 1024)), (t) => written.push(t))).toBe(false);
    expect(takePaste(clipboard("x".repeat(9 * 1024)), (t) => written.push(t))).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    const call = host.callsOf("save_pasted_image")[0]!;
    expect(call.args.ext).toBe("txt");
    expect((call.args.bytes as number[]).length).toBe(9 * 1024);
    expect(written).toEqual(['"/tmp/kavio-paste/my paste.txt" ']);
  });

  it("types the text itself when saving fails", async () => {
    host.fail("save_pasted_image", "disk full");
    const written: string[] = [];
    const text = "z".repeat(9000);
    takePaste(clipboard(text), (t) => written.push(t));
    await new Promise((r) => setTimeout(r, 0));
    expect(written).toEqual([text]);
  });
});

// Rendering needs no emulator: only the strip's buttons are checked.
describe("tab strip", () => {
  it("offers restart only on an ended tab", async () => {
    const { TabStrip } = await import("../../src/terminal/TabStrip");
    const calls: string[] = [];
    const api = {
      hostRef: () => {},
      tabs: [
        { key: 1, title: "终端 1", dead: false },
        { key: 2, title: "终端 2", dead: true },
      ],
      activeKey: 1,
      setActiveKey: (k: number) => calls.push(`active ${k}`),
      newTerm: async () => void calls.push("new"),
      closeTerm: (k: number) => calls.push(`close ${k}`),
      restartTerm: (k: number) => calls.push(`restart ${k}`),
      runInActive: () => {},
      writeToActive: () => {},
      dragOver: false,
    };
    render(
      <I18nProvider>
        <TabStrip host={api} />
      </I18nProvider>,
    );
    const restarts = screen.getAllByTitle("进程已退出，点这里重开");
    expect(restarts).toHaveLength(1);
    fireEvent.click(restarts[0]!);
    fireEvent.click(screen.getAllByTitle("关闭此终端")[0]!);
    fireEvent.click(screen.getByTitle("新建终端"));
    expect(calls).toEqual(["restart 2", "close 1", "new"]);
  });
});

describe("terminal feed", () => {
  // An emulator that parses at once, and a clock the test moves.
  function setup() {
    let now = 1000;
    const written: { at: number; size: number }[] = [];
    const waits: number[] = [];
    const clock: FeedClock = {
      now: () => now,
      wait: (ms) => {
        waits.push(ms);
        now += ms;
        return Promise.resolve();
      },
    };
    const feed = createTerminalFeed({ write: (data, parsed) => { written.push({ at: now, size: data.length }); parsed(); } }, clock);
    return { feed, written, waits, advance: (ms: number) => (now += ms) };
  }

  it("hands light output over at once and spaces a flood's large messages", async () => {
    const { feed, written, waits, advance } = setup();
    const big = new Uint8Array(FLOOD_MESSAGE_BYTES);
    await feed(new Uint8Array(3));
    await feed(big); // large, right after other output: waits its spacing
    await feed(big);
    await feed(new Uint8Array(10)); // small ones never wait
    advance(FLOOD_SPACING_MS);
    await feed(big); // a quiet spell long enough: at once
    expect(written.map((w) => w.size)).toEqual([3, FLOOD_MESSAGE_BYTES, FLOOD_MESSAGE_BYTES, 10, FLOOD_MESSAGE_BYTES]);
    expect(waits).toEqual([FLOOD_SPACING_MS, FLOOD_SPACING_MS]);
    expect(written[2]!.at - written[1]!.at).toBe(FLOOD_SPACING_MS);
  });

  it("parses no more than its bytes a second while a flood of the largest messages lasts; an echo between them goes at once", async () => {
    const { feed, written, waits } = setup();
    const size = 64 * 1024;
    const share = size / FLOOD_BYTES_PER_MS;
    expect(share).toBeGreaterThan(FLOOD_SPACING_MS);
    for (let i = 0; i < 10; i++) await feed(new Uint8Array(size).fill(i));
    await feed(new Uint8Array(5)); // an echo in between is not held back
    await feed(new Uint8Array(size).fill(10));
    expect(waits).toEqual(Array(10).fill(share));
    const bigs = written.filter((w) => w.size === size);
    expect(bigs.at(-1)!.at - bigs[0]!.at).toBe(10 * share);
    expect(written.map((w) => w.size)).toEqual([...Array(10).fill(size), 5, size]);
  });

  it("hands messages that come while one waits over after it, in order", async () => {
    const { feed, written } = setup();
    const big = (n: number) => new Uint8Array(FLOOD_MESSAGE_BYTES + n);
    await Promise.all([feed(big(0)), feed(big(1)), feed(new Uint8Array(2)), feed(big(3)), feed(new Uint8Array(4))]);
    expect(written.map((w) => w.size - FLOOD_MESSAGE_BYTES)).toEqual([0, 1, 2 - FLOOD_MESSAGE_BYTES, 3, 4 - FLOOD_MESSAGE_BYTES]);
  });

  it("settles only once the emulator has parsed the bytes", async () => {
    let parsed: (() => void) | null = null;
    const feed = createTerminalFeed({ write: (_data, done) => { parsed = done; } });
    let settled = false;
    const p = feed(new Uint8Array(1)).then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    parsed!();
    await p;
    expect(settled).toBe(true);
  });
});

describe("terminal feed into the real emulator", () => {
  // A known output with two- and three-byte characters that messages cut in
  // the middle: the emulator ends up with every line, in order.
  it("shows every line of a large output cut into uneven messages", async () => {
    const { Terminal } = await import("@xterm/xterm");
    const lines = 3000;
    const term = new Terminal({ cols: 60, rows: 10, scrollback: lines + 10 });
    const feed = createTerminalFeed(term);
    const text = Array.from({ length: lines }, (_, i) => `行${i + 1} ünïcode ${"x".repeat(i % 17)}`).join("\r\n") + "\r\n";
    const bytes = new TextEncoder().encode(text);
    expect(bytes.length).toBeGreaterThan(4 * FLOOD_MESSAGE_BYTES);
    const cuts = [1, 5, 8193, 3, FLOOD_MESSAGE_BYTES + 7, 16383];
    const pending: Promise<void>[] = [];
    for (let at = 0, i = 0; at < bytes.length; i++) {
      const size = cuts[i % cuts.length]!;
      pending.push(feed(bytes.subarray(at, at + size)));
      at += size;
    }
    await Promise.all(pending);
    const buffer = term.buffer.active;
    const shown: string[] = [];
    for (let y = 0; y < buffer.length; y++) shown.push(buffer.getLine(y)!.translateToString(true));
    const first = shown.indexOf("行1 ünïcode ");
    expect(first).toBeGreaterThanOrEqual(0);
    expect(shown.slice(first, first + lines)).toEqual(text.split("\r\n").slice(0, lines));
    term.dispose();
  }, 30000);
});
