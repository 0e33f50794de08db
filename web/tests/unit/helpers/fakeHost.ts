// A stand-in for the desktop host's page interface: the web view injects the
// real one, which cannot run under jsdom.
import { vi } from "vitest";

type Handler = (e: { event: string; id: number; payload: unknown }) => void;

export interface FakeHost {
  invoke: ReturnType<typeof vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>>;
  listen: ReturnType<typeof vi.fn<(event: string, fn: Handler) => Promise<() => void>>>;
  /** Delivers an event to the page's listeners, as the host does. */
  fire(event: string, payload: unknown): void;
  /** Calls the page's Channel handler with a message. */
  send(channelId: number, message: unknown): void;
  uninstall(): void;
}

export function installFakeHost(
  reply: (cmd: string, args?: unknown) => unknown | Promise<unknown> = () => null,
): FakeHost {
  const listeners = new Map<string, Map<number, Handler>>();
  const channels = new Map<number, (m: unknown) => void>();
  let nextId = 1;

  class Channel {
    id: number;
    onmessage: (m: unknown) => void;
    constructor(onmessage: (m: unknown) => void) {
      this.id = nextId++;
      this.onmessage = onmessage;
      channels.set(this.id, (m) => this.onmessage(m));
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  const invoke = vi.fn(async (cmd: string, args?: unknown) => reply(cmd, args));
  const listen = vi.fn(async (event: string, fn: Handler) => {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, fn);
    return () => {
      listeners.get(event)?.delete(id);
    };
  });

  (window as unknown as { __KAVIO__: unknown }).__KAVIO__ = {
    invoke,
    listen,
    emit: (event: string, payload: unknown) => invoke("plugin:event|emit", { event, payload }),
    Channel,
    convertFileSrc: (p: string) => "asset://localhost/" + encodeURIComponent(p),
  };

  return {
    invoke,
    listen,
    fire(event, payload) {
      for (const [id, fn] of listeners.get(event) ?? []) fn({ event, id, payload });
    },
    send(channelId, message) {
      channels.get(channelId)?.(message);
    },
    uninstall() {
      delete (window as unknown as { __KAVIO__?: unknown }).__KAVIO__;
    },
  };
}
