// The real page against the real command surface, without a desktop.
//
// startRelay() serves the page's build on 127.0.0.1, starts the
// command harness (build/tests/kavio-cmd-harness) in a fresh home, and opens
// the page in Debian's Chromium through playwright-core. Before any script of
// the page runs, the page gets a window.webkit.messageHandlers.kavio whose
// postMessage hands the text to the harness and resolves with its reply, and
// then the harness's own bridge script, so the page talks through the same
// bridge it has in the desktop application. What the harness sends back
// (events, one window's events, channel messages) is delivered to the page as
// the desktop layer would deliver it.
//
// The relay keeps every command the page sent (name, arguments, reply) and
// every console error and page error, for the tests to check.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, "../..");
// The build the tests serve: the build folder's (KAVIO_WEB_DIST, set by CTest),
// else the one `npm run build` leaves in web/dist.
export const distDir = process.env.KAVIO_WEB_DIST || path.join(webDir, "dist");

export const CHROMIUM = process.env.KAVIO_CHROMIUM || "/usr/bin/chromium";
// Without the networking switches Chromium keeps calling out to hosts that
// this machine cannot reach.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** The harness to relay to: KAVIO_CMD_HARNESS (set by CTest), else the default build's. */
export function harnessPath() {
  const p = process.env.KAVIO_CMD_HARNESS || path.resolve(webDir, "../build/tests/kavio-cmd-harness");
  if (!existsSync(p)) throw new Error(`no command harness at ${p} (build the tests first)`);
  return p;
}

/** Where screenshots go: KAVIO_WEB_ARTIFACTS, else build/test-artifacts/web next to the harness's build. */
export function artifactsDir(harness = harnessPath()) {
  const dir = process.env.KAVIO_WEB_ARTIFACTS || path.resolve(path.dirname(harness), "../test-artifacts/web");
  mkdirSync(dir, { recursive: true });
  return dir;
}

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".wasm": "application/wasm",
  ".txt": "text/plain; charset=utf-8",
};

/** Serves a folder on 127.0.0.1 at a random port; "/" is index.html. */
export async function serveFolder(root) {
  if (!existsSync(path.join(root, "index.html"))) throw new Error(`no index.html in ${root} (build the front end first)`);
  const server = createServer((req, res) => {
    if (req.method !== "GET" && req.method !== "HEAD") {
      res.writeHead(405).end();
      return;
    }
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, "http://x").pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (rel === "/") rel = "/index.html";
    // Chromium asks for a site icon on its own; the desktop's engine does not.
    if (rel === "/favicon.ico" && !existsSync(path.join(root, "favicon.ico"))) {
      res.writeHead(204).end();
      return;
    }
    const file = path.resolve(root, "." + rel);
    if (!file.startsWith(root + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
      return;
    }
    res.writeHead(200, {
      "content-type": MIME[path.extname(file)] || "application/octet-stream",
      "cache-control": "no-store",
    });
    if (req.method === "HEAD") res.end();
    else createReadStream(file).pipe(res);
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(() => r())) };
}

/** The harness in a home of its own, spoken to one JSON line at a time. */
class Harness {
  constructor(bin, home, scriptFile, extraEnv = {}, programArgs = []) {
    this.home = home;
    this.stderr = "";
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.exited = false;
    const env = { ...process.env, ...extraEnv, HOME: home, KAVIO_TEST_HOME: home };
    delete env.USERPROFILE;
    const args = ["--bridge-script", scriptFile, ...(programArgs.length ? ["--", ...programArgs] : [])];
    this.child = spawn(bin, args, { env, stdio: ["pipe", "pipe", "pipe"] });
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (d) => {
      this.stderr += d;
    });
    this.child.stdin.on("error", () => {});
    this.exit = new Promise((resolve) => {
      this.child.on("exit", (code, signal) => {
        this.exited = true;
        for (const { reject } of this.pending.values()) {
          reject(new Error(`the harness ended (${code ?? signal}) with a post unanswered\n${this.stderr}`));
        }
        this.pending.clear();
        resolve({ code, signal });
      });
    });
    createInterface({ input: this.child.stdout }).on("line", (text) => this.#onLine(text));
  }

  #onLine(text) {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      this.stderr += `[relay] not JSON from the harness: ${text}\n`;
      return;
    }
    if (line.id !== undefined && line.id !== null && this.pending.has(line.id)) {
      const { resolve } = this.pending.get(line.id);
      this.pending.delete(line.id);
      resolve(line);
      return;
    }
    for (const fn of this.listeners) fn(line);
  }

  write(line) {
    if (this.exited) throw new Error(`the harness has ended\n${this.stderr}`);
    this.child.stdin.write(JSON.stringify(line) + "\n");
  }

  /** Sends a line that carries an id and resolves with the line that answers it. */
  request(line) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.write({ ...line, id });
      } catch (e) {
        this.pending.delete(id);
        reject(e);
      }
    });
  }

  async stop() {
    if (!this.exited) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 10_000);
      await this.exit;
      clearTimeout(timer);
    }
  }
}

// Installed before the page's own scripts: the message port the bridge looks
// for, answering through the relay's binding.
const PORT_SCRIPT = `(() => {
  const kavio = { postMessage: (text) => window.__kavioRelayPost(String(text)) };
  const handlers = Object.freeze({ kavio });
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: handlers }) });
})();`;

function parsePost(text) {
  try {
    const msg = JSON.parse(text);
    let args = null;
    if (typeof msg.args === "string") {
      try {
        args = JSON.parse(msg.args);
      } catch {
        args = msg.args;
      }
    } else if (msg.bytes !== undefined) {
      args = { $bytes: msg.bytes };
    }
    return { name: String(msg.cmd), args };
  } catch {
    return { name: null, args: text };
  }
}

/**
 * Starts the server, the harness and the browser and opens one page (label
 * "main") with the bridge. Options: viewport, dist (the folder served),
 * harness (its path), env (more variables for the harness), args (the
 * program's own arguments as the commands see them, e.g. ["--open-dir", dir]),
 * prepare (called with the fresh home before the harness starts: what an
 * earlier run left).
 * Call close() when done, also after a failure.
 */
export async function startRelay(options = {}) {
  const bin = options.harness || harnessPath();
  const work = mkdtempSync(path.join(tmpdir(), "kavio-relay-"));
  const home = path.join(work, "home");
  mkdirSync(home);
  const scriptFile = path.join(work, "bridge.js");
  const relay = {
    home,
    commands: [],
    errors: [],
    pages: new Map(),
    harness: null,
    held: new Map(),
    server: null,
    browser: null,
    context: null,
    page: null,
    url: null,
  };
  const cleanups = [];
  relay.close = async () => {
    for (const fn of cleanups.reverse()) {
      try {
        await fn();
      } catch {
        // closing goes on
      }
    }
    cleanups.length = 0;
    // A child of the harness that is still ending (a terminal's shell, hung
    // up once the harness is gone) may write one last file while the folder
    // goes: the removal walks the folder again until nothing new turns up in
    // it (a retry of the last step alone never removes what came late).
    for (let attempt = 1; ; attempt++) {
      try {
        rmSync(work, { recursive: true, force: true });
        break;
      } catch (error) {
        if (error.code !== "ENOTEMPTY" || attempt === 60) throw error;
        await new Promise((r) => setTimeout(r, 250));
      }
    }
  };

  try {
    if (options.prepare) await options.prepare(home);
    relay.server = await serveFolder(options.dist || distDir);
    cleanups.push(() => relay.server.close());
    relay.url = relay.server.url;

    const harness = new Harness(bin, home, scriptFile, options.env, options.args);
    relay.harness = harness;
    cleanups.push(() => harness.stop());
    // The harness writes the bridge script before it reads its first line, so
    // an answered line means the script is there.
    await harness.request({ cmd: "plugin:app|version" });
    const bridgeScript = readFileSync(scriptFile, "utf8");
    if (!bridgeScript.includes("__KAVIO__")) throw new Error("the harness wrote no bridge script");

    // The browser keeps its settings, caches and crash reports in a home of
    // its own, never the account's.
    const browserHome = path.join(work, "browser");
    mkdirSync(browserHome);
    relay.browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      env: {
        ...process.env,
        HOME: browserHome,
        XDG_CONFIG_HOME: path.join(browserHome, ".config"),
        XDG_CACHE_HOME: path.join(browserHome, ".cache"),
        XDG_DATA_HOME: path.join(browserHome, ".local", "share"),
      },
    });
    cleanups.push(() => relay.browser.close());
    relay.context = await relay.browser.newContext({
      viewport: options.viewport || { width: 1280, height: 820 },
      locale: "zh-CN",
    });

    // Lines from the harness that are no answer: events and channel messages.
    harness.listeners.push((line) => {
      if (typeof line.event === "string") {
        for (const p of relay.pages.values()) deliver(p, "event", [line.event, line.payload]);
      } else if (typeof line.window_event === "string") {
        const p = relay.pages.get(line.label);
        if (p) deliver(p, "event", [line.window_event, line.payload]);
      } else if (line.channel_id !== undefined) {
        const p = relay.pages.get(line.label);
        if (p) deliver(p, "channel", [line.channel_id, line.kind, line.data]);
      } else if (line.ok === false) {
        relay.errors.push(`harness: ${JSON.stringify(line)}`);
      }
    });

    relay.openPage = async (label = "main") => {
      const page = await relay.context.newPage();
      const entry = { page, queue: Promise.resolve() };
      relay.pages.set(label, entry);
      page.on("console", (msg) => {
        if (msg.type() === "error") relay.errors.push(`console (${label}): ${msg.text()}`);
      });
      page.on("pageerror", (err) => relay.errors.push(`page error (${label}): ${err.stack || err.message || err}`));
      await page.exposeBinding("__kavioRelayPost", async (_source, text) => {
        const record = { label, ...parsePost(text) };
        relay.commands.push(record);
        const gate = relay.held.get(record.name);
        if (gate) await gate;
        const answer = await harness.request({ label, post: text });
        record.reply = answer.reply;
        // The harness wrote every event of this command before its answer, as
        // the application hands them to the page: the page sees them first too.
        await entry.queue;
        return answer.reply;
      });
      await page.addInitScript({ content: PORT_SCRIPT });
      await page.addInitScript({ content: bridgeScript });
      return page;
    };

    relay.page = await relay.openPage("main");
  } catch (e) {
    await relay.close();
    throw e;
  }

  /** Loads the page and waits for its load event. */
  relay.goto = (pathName = "/") => relay.page.goto(new URL(pathName, relay.url).href, { waitUntil: "load" });

  /** The desktop dragging files over a window (type "enter", "over", "drop" or "leave"). */
  relay.drag = (drag) => relay.harness.write({ drag: { label: "main", ...drag } });

  /** What the next file or folder dialog of the back end answers (a path; null is a cancel). */
  relay.answerFileDialog = (answer) => relay.harness.write({ file_dialog: answer });

  /** The fake desktop's record so far ("create_window <label>", "show <label>", …). */
  relay.desktopLog = async () => (await relay.harness.request({ desktop_log: true })).value;

  /**
   * Holds the page's calls of one command before the back end sees them, as a
   * slow back end would, until the returned function is called.
   */
  relay.hold = (name) => {
    let release;
    relay.held.set(name, new Promise((resolve) => (release = resolve)));
    return () => {
      relay.held.delete(name);
      release();
    };
  };

  /** The recorded calls of one command. */
  relay.calls = (name) => relay.commands.filter((c) => c.name === name);

  return relay;
}

// Scripts for the page run in arrival order; one lost to a navigation is
// dropped, as the desktop drops what a reloading page cannot receive.
function deliver(entry, kind, args) {
  entry.queue = entry.queue.then(() =>
    entry.page
      .evaluate(
        ([k, a]) => {
          const host = window.__KAVIO_HOST__;
          if (!host) return;
          if (k === "event") host.event(a[0], a[1]);
          else host.channel(a[0], a[1], a[2]);
        },
        [kind, args],
      )
      .catch(() => {}),
  );
}

/** Polls fn until it returns a truthy value; throws with the message after the time. */
export async function until(fn, message, ms = 10_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out: ${message}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Waits for the shell to mount (its main area is there). */
export async function waitForShell(page, ms = 15_000) {
  await page.waitForSelector("main[data-active-view]", { timeout: ms });
}

/** The view the main area shows. */
export function activeView(page) {
  return page.locator("main[data-active-view]").getAttribute("data-active-view");
}

/** What the build's index.html loads first: the entry module, its module preloads and the style sheets. */
export function entryAssets(dist = distDir) {
  const html = readFileSync(path.join(dist, "index.html"), "utf8");
  const attr = (tag, name) => (tag.match(new RegExp(`\\s${name}="([^"]*)"`)) || [])[1];
  const out = { entry: null, preloads: [], styles: [] };
  for (const [tag] of html.matchAll(/<(?:script|link)\b[^>]*>/g)) {
    if (tag.startsWith("<script") && attr(tag, "type") === "module" && attr(tag, "src")) out.entry = attr(tag, "src");
    else if (attr(tag, "rel") === "modulepreload" && attr(tag, "href")) out.preloads.push(attr(tag, "href"));
    else if (attr(tag, "rel") === "stylesheet" && attr(tag, "href")) out.styles.push(attr(tag, "href"));
  }
  return out;
}
