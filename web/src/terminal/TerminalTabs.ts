// The terminal host: several emulator tabs, each bound to one back-end
// pseudo-terminal session. The emulator's code is loaded on first use.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ITerminalOptions, Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import { cmd, createChannel } from "../bridge";
import { pathListText, useDropZone } from "../dropZones";
import { createTerminalFeed } from "./feed";
import { takePaste } from "./paste";

export const TERMINAL_OPTIONS: ITerminalOptions = {
  fontFamily: '"JetBrains Mono", ui-monospace, monospace',
  fontSize: 13,
  lineHeight: 1.2,
  cursorBlink: true,
  scrollback: 5000,
  theme: {
    background: "#0d0d0f",
    foreground: "#f7f8f8",
    cursor: "#5e6ad2",
    cursorAccent: "#0d0d0f",
    selectionBackground: "rgba(255,255,255,0.10)",
    black: "#1b1b1f",
    brightBlack: "#6b7280",
    white: "#e3e4e6",
    brightWhite: "#f7f8f8",
  },
};

interface PtyInfo {
  backend: string | null;
  buildNumber: number | null;
}

let ptyInfo: PtyInfo = { backend: null, buildNumber: null };
let ptyInfoAsked: Promise<PtyInfo> | null = null;
const liveTerminals = new Set<Terminal>();

function applyPtyInfo(term: Terminal): void {
  if (ptyInfo.backend === "conpty" && ptyInfo.buildNumber != null) {
    term.options.windowsPty = { backend: "conpty", buildNumber: ptyInfo.buildNumber };
  }
}

function askPtyInfo(): void {
  if (ptyInfoAsked) return;
  ptyInfoAsked = cmd
    .term_pty_info<PtyInfo>()
    .then((r) => ({ backend: r?.backend ?? null, buildNumber: r?.buildNumber ?? null }))
    .catch(() => ({ backend: null, buildNumber: null }));
  void ptyInfoAsked.then((info) => {
    ptyInfo = info;
    for (const term of liveTerminals) applyPtyInfo(term);
  });
}

type XtermModules = { Terminal: typeof Terminal; FitAddon: typeof FitAddon };
let modules: Promise<XtermModules> | null = null;

function loadXterm(): Promise<XtermModules> {
  modules ??= Promise.all([
    import("@xterm/xterm"),
    import("@xterm/addon-fit"),
    import("@xterm/xterm/css/xterm.css"),
  ]).then(([x, f]) => ({ Terminal: x.Terminal, FitAddon: f.FitAddon }));
  return modules;
}

interface Tab {
  key: number;
  title: string;
  term: Terminal;
  fit: FitAddon;
  sessionId: string | null;
  // What was typed or pasted before the session was open, sent once it is.
  waiting: string[];
  opening: Promise<void> | null;
  dead: boolean;
  closed: boolean;
  element: HTMLDivElement;
}

export interface TabInfo {
  key: number;
  title: string;
  dead: boolean;
}

export interface TerminalTabsInput {
  open: boolean;
  folder?: string | null;
  tool?: string | null;
  initialCmd?: string | null;
  pendingCmd?: string | null;
  onConsumedCmd?: () => void;
}

export interface TerminalTabsApi {
  hostRef: (el: HTMLDivElement | null) => void;
  tabs: TabInfo[];
  activeKey: number | null;
  setActiveKey: (key: number) => void;
  newTerm: () => Promise<void>;
  closeTerm: (key: number) => void;
  restartTerm: (key: number) => void;
  runInActive: (command: string) => void;
  writeToActive: (text: string) => void;
  dragOver: boolean;
}

const RED = "\x1b[31m";
const RESET = "\x1b[0m";

function send(sessionId: string | null, data: string): void {
  if (sessionId) void cmd.term_write({ sessionId, data }).catch(() => {});
}

// Input for a tab: keys typed while its shell is still starting (a new tab, a
// restart) wait for the session instead of being lost.
function sendToTab(tab: Tab, data: string): void {
  if (tab.sessionId) send(tab.sessionId, data);
  else if (!tab.dead && !tab.closed) tab.waiting.push(data);
}

export function useTerminalTabs(input: TerminalTabsInput): TerminalTabsApi {
  const tabsRef = useRef<Tab[]>([]);
  const counter = useRef(0);
  const host = useRef<HTMLDivElement | null>(null);
  const [tabs, setTabs] = useState<TabInfo[]>([]);
  const [activeKey, setActive] = useState<number | null>(null);
  const activeRef = useRef<number | null>(null);
  const initialPending = useRef(true);
  const inputRef = useRef(input);
  inputRef.current = input;
  const frame = useRef<number | null>(null);

  const publish = useCallback(() => {
    setTabs(tabsRef.current.map((t) => ({ key: t.key, title: t.title, dead: t.dead })));
  }, []);

  const activate = useCallback((key: number | null) => {
    activeRef.current = key;
    setActive(key);
    for (const t of tabsRef.current) t.element.style.display = t.key === key ? "block" : "none";
  }, []);

  const activeTab = () => tabsRef.current.find((t) => t.key === activeRef.current) ?? null;

  const fitTab = useCallback((tab: Tab | null) => {
    if (!tab || tab.closed) return;
    try {
      tab.fit.fit();
    } catch {
      return;
    }
    if (tab.sessionId) void cmd.term_resize({ sessionId: tab.sessionId, cols: tab.term.cols, rows: tab.term.rows }).catch(() => {});
  }, []);

  const scheduleFit = useCallback(() => {
    if (frame.current != null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      fitTab(activeTab());
    });
  }, [fitTab]);

  const openSession = useCallback((tab: Tab): Promise<void> => {
    if (tab.opening) return tab.opening;
    const feed = createTerminalFeed(tab.term);
    const channel = createChannel<ArrayLike<number>>((message) => {
      if (tab.closed) return;
      const bytes = message instanceof Uint8Array ? message : Uint8Array.from(message ?? []);
      if (bytes.length === 0) {
        tab.dead = true;
        tab.sessionId = null;
        tab.waiting = [];
        publish();
        return;
      }
      return feed(bytes);
    });
    const { folder, tool, initialCmd } = inputRef.current;
    const sendInitial = initialPending.current && !!initialCmd;
    initialPending.current = false;
    tab.opening = cmd
      .term_open<string>({
        cols: tab.term.cols || 80,
        rows: tab.term.rows || 24,
        onData: channel,
        initialCmd: sendInitial ? initialCmd : null,
        cwd: folder || null,
        tool: tool || null,
      })
      .then((id) => {
        if (tab.closed) {
          void cmd.term_close({ sessionId: id }).catch(() => {});
          return;
        }
        tab.sessionId = id;
        const waiting = tab.waiting.splice(0);
        if (waiting.length > 0) send(id, waiting.join(""));
      })
      .catch((e) => {
        tab.waiting = [];
        tab.term.write(`${RED}打开终端失败: ${String(e)}${RESET}\r\n`);
      })
      .finally(() => {
        tab.opening = null;
      });
    return tab.opening;
  }, [publish]);

  const createTab = useCallback(async () => {
    const { Terminal: Term, FitAddon: Fit } = await loadXterm();
    if (!host.current) return;
    askPtyInfo();
    const key = ++counter.current;
    const element = document.createElement("div");
    element.className = "term-pane";
    element.dataset.termKey = String(key);
    host.current.appendChild(element);
    const term = new Term(TERMINAL_OPTIONS);
    const fit = new Fit();
    try {
      term.loadAddon(fit);
      term.open(element);
    } catch {
      // A page that cannot host the emulator (no layout engine) gets no tab.
      term.dispose();
      element.remove();
      return;
    }
    applyPtyInfo(term);
    liveTerminals.add(term);
    const tab: Tab = { key, title: `终端 ${key}`, term, fit, sessionId: null, waiting: [], opening: null, dead: false, closed: false, element };
    term.onData((data) => sendToTab(tab, data));
    element.addEventListener(
      "paste",
      (e) => {
        if (takePaste(e.clipboardData, (text) => sendToTab(tab, text))) {
          e.preventDefault();
          e.stopPropagation();
        }
      },
      true,
    );
    tabsRef.current.push(tab);
    activate(key);
    publish();
    await new Promise((r) => setTimeout(r, 50));
    if (tab.closed) return;
    try {
      fit.fit();
    } catch {
      // Not laid out yet: the size stays at the emulator's default.
    }
    await openSession(tab);
    fitTab(tab);
    term.focus();
  }, [activate, fitTab, openSession, publish]);

  // A tab being created counts as there: callers wait for it instead of making another.
  const creating = useRef<Promise<void> | null>(null);
  const newTerm = useCallback(() => {
    // The emulator's code failing to load leaves the host without a tab.
    const made = createTab().catch(() => {});
    creating.current = made;
    void made.then(() => {
      if (creating.current === made) creating.current = null;
    });
    return made;
  }, [createTab]);

  const disposeTab = (tab: Tab) => {
    tab.closed = true;
    if (tab.sessionId) void cmd.term_close({ sessionId: tab.sessionId }).catch(() => {});
    tab.sessionId = null;
    liveTerminals.delete(tab.term);
    tab.term.dispose();
    tab.element.remove();
  };

  const closeTerm = useCallback((key: number) => {
    const at = tabsRef.current.findIndex((t) => t.key === key);
    if (at < 0) return;
    const [tab] = tabsRef.current.splice(at, 1);
    disposeTab(tab!);
    if (activeRef.current === key) {
      const next = tabsRef.current[at] ?? tabsRef.current[at - 1] ?? null;
      activate(next ? next.key : null);
    }
    publish();
  }, [activate, publish]);

  const restartTerm = useCallback((key: number) => {
    const tab = tabsRef.current.find((t) => t.key === key);
    if (!tab || !tab.dead) return;
    tab.dead = false;
    tab.term.reset();
    initialPending.current = true;
    publish();
    void openSession(tab).then(() => {
      fitTab(tab);
      tab.term.focus();
    });
  }, [fitTab, openSession, publish]);

  // The active tab with a session: a tab is made when there is none, and a
  // tab whose shell ended gets a new one.
  const ensureSession = useCallback(async (): Promise<Tab | null> => {
    if (creating.current) await creating.current;
    if (!activeTab()) await newTerm();
    const tab = activeTab();
    if (!tab) return null;
    if (!tab.sessionId) {
      if (tab.dead) {
        tab.dead = false;
        publish();
      }
      await openSession(tab);
    }
    return tab;
  }, [newTerm, openSession, publish]);

  // Every text sent to the terminal from outside it (a button's command, a
  // pasted note, dropped paths) takes this one road: sent from a panel that
  // has just opened, it waits for the tab and its shell and is written once
  // the shell runs, in the order it was sent.
  const writeToActive = useCallback((text: string) => {
    void ensureSession().then((tab) => {
      if (tab) sendToTab(tab, text);
    });
  }, [ensureSession]);

  const runInActive = useCallback((command: string) => writeToActive(command + "\r"), [writeToActive]);

  // The host element: follow its size.
  const [hostEl, setHostEl] = useState<HTMLDivElement | null>(null);
  const hostRef = useCallback((el: HTMLDivElement | null) => {
    host.current = el;
    setHostEl(el);
  }, []);
  useEffect(() => {
    if (!hostEl || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => scheduleFit());
    observer.observe(hostEl);
    return () => observer.disconnect();
  }, [hostEl, scheduleFit]);

  // Becoming visible: a first tab, or fit and focus the active one.
  useEffect(() => {
    if (!input.open || !hostEl) return;
    if (tabsRef.current.length === 0) {
      if (!creating.current) void newTerm();
      return;
    }
    if (!activeTab()) activate(tabsRef.current[0]!.key);
    scheduleFit();
    activeTab()?.term.focus();
  }, [input.open, hostEl, newTerm, activate, scheduleFit]);

  useEffect(() => {
    scheduleFit();
  }, [activeKey, scheduleFit]);

  // A handed-over command runs once.
  const consumed = useRef<string | null>(null);
  useEffect(() => {
    const pending = input.pendingCmd;
    if (!input.open || !hostEl || !pending) return;
    if (consumed.current === pending) return;
    consumed.current = pending;
    void ensureSession().then((tab) => {
      if (tab) sendToTab(tab, pending + "\r");
      consumed.current = null;
      inputRef.current.onConsumedCmd?.();
    });
  }, [input.open, input.pendingCmd, hostEl, ensureSession]);

  // Unmounting closes every tab.
  useEffect(
    () => () => {
      for (const tab of tabsRef.current) disposeTab(tab);
      tabsRef.current = [];
      if (frame.current != null) cancelAnimationFrame(frame.current);
    },
    [],
  );

  const drop = useDropZone<HTMLDivElement>((paths) => writeToActive(pathListText(paths)));
  const combinedRef = useCallback(
    (el: HTMLDivElement | null) => {
      hostRef(el);
      drop.ref(el);
    },
    [hostRef, drop.ref],
  );

  return {
    hostRef: combinedRef,
    tabs,
    activeKey,
    setActiveKey: activate,
    newTerm,
    closeTerm,
    restartTerm,
    runInActive,
    writeToActive,
    dragOver: drop.over,
  };
}
