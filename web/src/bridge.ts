// The one module that talks to the desktop host's page interface
// (window.__KAVIO__, injected by the web view before the page's scripts run).
// Every other module goes through the functions below, so a plain browser
// without the host gets clear failures instead of a crash at import time.
import { makeCommands, type ChannelArg } from "./generated/commands";

export type { ChannelArg } from "./generated/commands";

/** One broadcast event as the host delivers it to a listener. */
export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface HostChannel extends ChannelArg {
  onmessage: (message: unknown) => unknown;
}

interface HostApi {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent<unknown>) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  Channel: new (onmessage: (message: unknown) => unknown) => HostChannel;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __KAVIO__?: HostApi;
  }
}

/** The text a call rejects with when the page runs outside the desktop app. */
export const NO_HOST_TEXT = "未连接到 Kavio 桌面程序（当前页面不在 Kavio 应用窗口里打开）";

function host(): HostApi | undefined {
  return typeof window === "undefined" ? undefined : window.__KAVIO__;
}

/** Whether the desktop host's page interface is present. */
export function hasHost(): boolean {
  return host() !== undefined;
}

/** A command's argument object (camelCase keys), or raw bytes for the few upload commands. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

/**
 * Calls a command by name with one argument object (camelCase keys). A failure
 * rejects with the back end's error text as it was written.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const api = host();
  if (!api) return Promise.reject(NO_HOST_TEXT);
  try {
    return api.invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * Subscribes to a broadcast event; resolves to the function that unsubscribes.
 * Without the host it resolves to a function that does nothing.
 */
export function listen<T = unknown>(
  event: string,
  handler: (e: BridgeEvent<T>) => void,
): Promise<() => void> {
  const api = host();
  if (!api) return Promise.resolve(() => {});
  try {
    return api.listen(event, handler as (e: BridgeEvent<unknown>) => void);
  } catch {
    return Promise.resolve(() => {});
  }
}

/** Broadcasts an event to every window of the application. */
export function emit(event: string, payload?: unknown): Promise<void> {
  const api = host();
  if (!api) return Promise.reject(NO_HOST_TEXT);
  return api.emit(event, payload).then(() => undefined);
}

/**
 * A stream argument of a command: the back end sends its messages in order
 * to `onmessage`. Pass it as an argument value; it serialises to the host's
 * channel reference. Byte streams deliver Uint8Array chunks, an empty one
 * marking the end. A handler may return a promise: the back end then holds
 * back a paced stream (a terminal's output) until it settles.
 */
export type ChannelHandler<M> = (message: M) => unknown;

export class Channel<M = unknown> implements ChannelArg {
  onmessage: ChannelHandler<M>;
  private readonly inner: HostChannel | null;

  constructor(onmessage?: ChannelHandler<M>) {
    this.onmessage = onmessage ?? (() => {});
    const api = host();
    this.inner = api ? new api.Channel((message) => this.onmessage(message as M)) : null;
  }

  toJSON(): string {
    // Without the host the call that carries it rejects anyway.
    return this.inner ? this.inner.toJSON() : "__CHANNEL__:0";
  }
}

export function createChannel<M = unknown>(onMessage: ChannelHandler<M>): Channel<M> {
  return new Channel<M>(onMessage);
}

/** The address under which the page can load a local file (asset protocol). */
export function convertFileSrc(path: string): string {
  const api = host();
  return api ? api.convertFileSrc(path) : "asset://localhost/" + encodeURIComponent(path);
}

/** Opens a web address in the system browser. */
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url }).then(() => undefined);
}

/** The second way to open an address: the shell plugin's open. */
export function shellOpen(path: string): Promise<void> {
  return invoke("plugin:shell|open", { path }).then(() => undefined);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface DialogOpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The native file or folder chooser: a path, a list of paths (multiple) or null when cancelled. */
export function dialogOpen(options: DialogOpenOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options }).then((r) => r ?? null);
}

export interface DialogMessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  buttons?: "Ok" | "OkCancel" | "YesNo";
}

/** The native message box; resolves true when the user pressed OK or Yes. */
export function dialogMessage(message: string, options: DialogMessageOptions = {}): Promise<boolean> {
  return invoke<unknown>("plugin:dialog|message", {
    message,
    title: options.title,
    kind: options.kind,
    buttons: options.buttons,
  }).then((r) => r === true);
}

/** A file drag-and-drop event of the main web view; positions are physical pixels. */
export interface DragDropPayload {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number };
}

/** The window-scoped event that carries the web view's file drag-and-drop. */
export const DRAG_DROP_EVENT = "kavio://drag-drop";

export function onDragDrop(handler: (payload: DragDropPayload) => void): Promise<() => void> {
  return listen<DragDropPayload>(DRAG_DROP_EVENT, (e) => handler(e.payload));
}

/** One typed wrapper per back-end command, keyed by its name. */
export const cmd = makeCommands((name, args) => invoke(name, args));
