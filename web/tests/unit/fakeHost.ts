// A stand-in for the desktop host's page interface (window.__KAVIO__), which
// the web view injects and which cannot run under jsdom: it records every
// command the page sends, answers from a table the test sets, and lets the
// test broadcast events to the page's listeners and write to its channels.

export type Responder = (args: Record<string, unknown>) => unknown;

export interface InvokeRecord {
  cmd: string;
  args: Record<string, unknown>;
}

interface HostEvent {
  event: string;
  id: number;
  payload: unknown;
}

function asResponder(reply: unknown): Responder {
  return typeof reply === "function" ? (reply as Responder) : () => reply;
}

export class FakeHost {
  readonly calls: InvokeRecord[] = [];
  private readonly responders = new Map<string, Responder>();
  private fallback: Responder | null = null;
  private readonly listeners = new Map<string, Set<(e: HostEvent) => void>>();
  private readonly channels = new Map<number, { onmessage: (message: unknown) => void }>();
  private nextEventId = 1;
  private nextChannelId = 1;

  /**
   * Answers a command: a function is called with the arguments (a thrown
   * error or a rejected promise becomes the command's failure), anything else
   * is the reply. Commands without an answer (and without `otherwise`) fail
   * like an unknown command.
   */
  on(cmd: string, reply: unknown): this {
    this.responders.set(cmd, asResponder(reply));
    return this;
  }

  /** Makes a command fail with the given error text. */
  fail(cmd: string, error: string): this {
    this.responders.set(cmd, () => Promise.reject(error));
    return this;
  }

  /** Answers every command that has no answer of its own, as `on` does. */
  otherwise(reply: unknown): this {
    this.fallback = asResponder(reply);
    return this;
  }

  /** The calls of one command, in order. */
  callsOf(cmd: string): InvokeRecord[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** How many handlers currently listen to an event. */
  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Broadcasts an event to every current listener. */
  emit(event: string, payload: unknown): void {
    const record: HostEvent = { event, id: this.nextEventId++, payload };
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(record);
  }

  /** Delivers a message to the page's channel with the given id. */
  send(channelId: number, message: unknown): void {
    this.channels.get(channelId)?.onmessage(message);
  }

  /** The object the page sees as window.__KAVIO__. */
  api() {
    const host = this;
    return {
      invoke(cmd: string, args?: unknown): Promise<unknown> {
        const record = { cmd, args: (args ?? {}) as Record<string, unknown> };
        host.calls.push(record);
        const responder = host.responders.get(cmd) ?? host.fallback;
        if (!responder) return Promise.reject(`unknown command: ${cmd}`);
        try {
          return Promise.resolve(responder(record.args));
        } catch (e) {
          return Promise.reject(e instanceof Error ? e.message : e);
        }
      },
      listen(event: string, handler: (e: HostEvent) => void): Promise<() => void> {
        let set = host.listeners.get(event);
        if (!set) host.listeners.set(event, (set = new Set()));
        set.add(handler);
        return Promise.resolve(() => {
          host.listeners.get(event)?.delete(handler);
        });
      },
      emit(event: string, payload?: unknown): Promise<unknown> {
        host.emit(event, payload);
        return Promise.resolve(null);
      },
      Channel: class {
        readonly id = host.nextChannelId++;
        constructor(public onmessage: (message: unknown) => void) {
          host.channels.set(this.id, this);
        }
        toJSON(): string {
          return `__CHANNEL__:${this.id}`;
        }
      },
      convertFileSrc(path: string): string {
        return "asset://localhost/" + encodeURIComponent(path);
      },
    };
  }
}

/** Installs a fresh fake host as window.__KAVIO__ and returns it. */
export function installFakeHost(): FakeHost {
  const host = new FakeHost();
  window.__KAVIO__ = host.api();
  return host;
}

export function removeFakeHost(): void {
  delete window.__KAVIO__;
}

/** A tool record as `list_tools` reports it. */
export function tool(id: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return { id, name: id, installed: false, launch_cmd: null, launch_app: null, hidden: false, ...fields };
}

/** The reply of `get_env` on a platform. */
export function appEnv(platform: string, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    running_from_local: false,
    install_dir: "/home/u/.kavio",
    context_menu_registered: false,
    opened_dir: null,
    platform,
    home_dir: "/home/u",
    demo_uninstaller: false,
    ...fields,
  };
}

/**
 * A host that answers the start-up commands: the environment on macOS, the
 * given tool list and an empty driver status.
 */
export function installStartupHost(tools: unknown[] = [], platform = "macos"): FakeHost {
  return installFakeHost()
    .on("get_env", appEnv(platform))
    .on("list_tools", tools)
    .on("get_driver_status", { claude_base: null, claude_own_key: false, codex_own_key: false });
}

/** A reply the test hands out later: a command answered with `promise` waits until `resolve`. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
