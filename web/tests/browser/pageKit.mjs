// What the browser tests do to the shell again and again: switch the theme and
// the language the way a user does, open a sidebar view, wait for a toast,
// take a screenshot of the whole page, note a failure with what the page
// and the harness said, find the texts the page cuts or lets run out, and
// measure the room a message list has in sight.
// Also the loopback pieces: a free port, whether a port listens, an HTTP
// server that records every request it answers, and the streams a chat model
// answers the built-in chat with.
import assert from "node:assert/strict";
import { once } from "node:events";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { connect, createServer as createTcpServer } from "node:net";
import path from "node:path";
import { startRelay, until } from "./relay.mjs";

/** The language buttons' texts, and what the first sidebar item reads in each language. */
export const LANG_BUTTON = { zh: "中", en: "EN" };
export const HOME_LABEL = { zh: "首页 · 我的 AI", en: "Home · My AI" };

// The theme button's title offers the other theme, in the page's language.
const THEME_TITLE = {
  zh: { dark: "深色模式", light: "浅色模式" },
  en: { dark: "Dark mode", light: "Light mode" },
};

/** The language the page shows: the stored choice, Chinese unless it is English. */
async function pageLang(page) {
  return (await page.evaluate(() => localStorage.getItem("kavio.lang"))) === "en" ? "en" : "zh";
}

function isDark(page) {
  return page.evaluate(() => document.documentElement.classList.contains("dark"));
}

/**
 * Switches the theme with the sidebar's button (nothing when it is on already),
 * and waits until the button offers the way back and the colours have faded.
 */
export async function setTheme(page, theme) {
  if ((await isDark(page)) === (theme === "dark")) return;
  const titles = THEME_TITLE[await pageLang(page)];
  await page.locator(`aside button[title="${titles[theme]}"]`).click();
  await page.waitForFunction((dark) => document.documentElement.classList.contains("dark") === dark, theme === "dark");
  await page.locator(`aside button[title="${titles[theme === "dark" ? "light" : "dark"]}"]`).waitFor();
  // Buttons fade their colours; a screenshot taken now would catch them halfway.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

/** Switches the language with the sidebar's buttons and waits until the page shows it and keeps it. */
export async function setLang(page, lang) {
  const button = page.locator("aside button.shell-lang-btn", { hasText: new RegExp(`^${LANG_BUTTON[lang]}$`) });
  await button.click();
  await page.waitForFunction((l) => localStorage.getItem("kavio.lang") === l, lang);
  await page.locator('aside [data-view="myai"]', { hasText: HOME_LABEL[lang] }).waitFor();
  assert.equal(await button.getAttribute("aria-pressed"), "true");
}

/** Opens the sidebar's closed groups ("更多", "实验室"), which list their items only while open. */
export async function openGroups(page) {
  const closed = page.locator('aside button.shell-group-header[aria-expanded="false"]');
  for (let left = await closed.count(); left > 0; left--) await closed.first().click();
}

/** Opens a view by its sidebar item and waits for its page; returns the item. */
export async function openView(page, id) {
  const item = page.locator(`aside [data-view="${id}"]`);
  if ((await item.count()) === 0) await openGroups(page);
  await item.click();
  await page.locator(`main[data-active-view="${id}"] [data-page="${id}"]`).first().waitFor({ timeout: 20_000 });
  return item;
}

/** Views without a sidebar item on this platform or at all, shown as a page's link shows them (showView). */
export const LINKED_VIEWS = ["airuntime", "setup", "draw", "video", "qrmerge", "clipora", "connectors", "whatsnew", "academy"];

/**
 * Waits until the page is done: every command it sent has its answer and no
 * spinner of a page that is still loading shows, with no new command sent
 * meanwhile.
 */
export async function settle(relay, page) {
  for (;;) {
    await until(() => relay.commands.every((c) => c.reply !== undefined), "the page's commands are answered", 60_000);
    await page.waitForFunction(
      () => ![...document.querySelectorAll("main .shell-loading")].some((el) => el.checkVisibility()),
      null,
      { timeout: 60_000 },
    );
    const sent = relay.commands.length;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    if (relay.commands.length === sent && relay.commands.every((c) => c.reply !== undefined)) break;
  }
}

/** Waits for the shell's toast with this text (a string it contains or a pattern) and returns it. */
export async function toast(page, text) {
  const shown = page.locator('[role="status"].shell-toast', { hasText: text }).first();
  await shown.waitFor({ timeout: 60_000 });
  return shown;
}

// Past this a page is taken to be running away rather than long.
const MAX_SHOT_HEIGHT = 12_000;

/** A screenshot of the whole page: the window grows by what the scrolling column hides, for the shot. */
export async function shootWhole(page, file) {
  const size = page.viewportSize();
  const hidden = await page.evaluate(() => {
    const scroll = document.querySelector(".shell-scroll");
    if (scroll) scroll.scrollTop = 0;
    const el = scroll ?? document.documentElement;
    return el.scrollHeight - el.clientHeight;
  });
  await page.setViewportSize({ width: size.width, height: Math.min(size.height + Math.max(hidden, 0), MAX_SHOT_HEIGHT) });
  try {
    // The page lays itself out for the new height first.
    await page.waitForTimeout(150);
    await page.screenshot({ path: file });
  } finally {
    await page.setViewportSize(size);
  }
}

/**
 * For a failed test: a screenshot of the page as it was, and the page's
 * errors and the end of the harness's stderr added to the error's message.
 */
export async function noteFailure(relay, error, file) {
  await relay.page?.screenshot({ path: file, fullPage: true }).catch(() => {});
  if (relay.errors.length) error.message += `\npage errors:\n${relay.errors.join("\n")}`;
  if (relay.harness?.stderr) error.message += `\nharness stderr:\n${relay.harness.stderr.slice(-4000)}`;
}

/** True when a reply or error says the command has no body in this harness yet. */
export function notInHarness(text) {
  return /unavailable: `|unknown command/.test(String(text ?? ""));
}

/** A port on 127.0.0.1 that nothing listens on at the moment. */
export async function freePort() {
  const server = createTcpServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  await new Promise((r) => server.close(() => r()));
  return port;
}

/** Whether something accepts connections on 127.0.0.1 at this port. */
export function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/** Answers with a JSON body. */
export function sendJson(res, status, value) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}

/** One event of a chat-completions stream carrying `delta`. */
export const chatChunk = (delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta }] })}\n\n`;

/** A whole chat-completions stream as the built-in chat reads it: text, or one run_command call. */
export function chatStream(res, { text, command }) {
  res.writeHead(200, { "content-type": "text/event-stream" });
  if (command) {
    res.write(chatChunk({ tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name: "run_command", arguments: JSON.stringify({ command }) } }] }));
  } else {
    res.write(chatChunk({ content: text }));
  }
  res.end("data: [DONE]\n\n");
}

/**
 * An HTTP server on 127.0.0.1 standing in for a remote service: every request
 * is recorded in `requests` ({ method, url, headers, body }) once its body is
 * in, then answered by answer(req, res, body). `url` has no trailing slash.
 */
export async function startLoopback(answer) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      answer(req, res, body);
    });
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () =>
      new Promise((r) => {
        server.close(() => r());
        // A client holding a kept-alive connection must not keep the server open.
        server.closeAllConnections();
      }),
  };
}

/**
 * Builds a page of its own around real components: `source` is the module
 * the page runs (it may import from web/src by absolute path). Returns the
 * folder to hand to startRelay({ dist }).
 */
export async function buildFixturePage(name, source) {
  const { build } = await import("vite");
  const { mkdtempSync, readdirSync, writeFileSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const path = (await import("node:path")).default;
  const webDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
  const entryId = `\0kavio-fixture-${name}`;
  const virtual = `virtual:fixture-${name}`;
  const out = mkdtempSync(path.join(tmpdir(), `kavio-${name}-fixture-`));
  await build({
    configFile: path.join(webDir, "vite.config.ts"),
    root: webDir,
    logLevel: "error",
    plugins: [
      {
        name: `fixture-${name}`,
        resolveId: (id) => (id === virtual ? entryId : null),
        load: (id) => (id === entryId ? source : null),
      },
    ],
    build: { outDir: out, emptyOutDir: true, rollupOptions: { input: { [name]: virtual } } },
  });
  const assets = readdirSync(path.join(out, "assets"));
  const entry = assets.find((f) => f.startsWith(name) && f.endsWith(".js"));
  assert.ok(entry, `the fixture build wrote its entry (${assets.join(", ")})`);
  const styles = assets.filter((f) => f.endsWith(".css"));
  writeFileSync(
    path.join(out, "index.html"),
    `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">` +
      styles.map((f) => `<link rel="stylesheet" href="/assets/${f}">`).join("") +
      `</head><body><div id="root"></div><script type="module" src="/assets/${entry}"></script></body></html>`,
  );
  return out;
}

/**
 * Adds a provider of the user's own through the harness, as the provider
 * dialog saves one: an OpenAI and an Anthropic base on a closed loopback
 * port, a key and the model "relay-model".
 */
export async function addOwnProvider(relay, { id, name }) {
  const added = await relay.harness.request({
    cmd: "add_provider",
    args: {
      provider: {
        id,
        name,
        openai_base: "http://127.0.0.1:9/v1",
        anthropic_base: "http://127.0.0.1:9/anthropic",
        api_key: "sk-mine-0000",
        model: "relay-model",
        small_model: "relay-model",
        key_url: "",
        key_hint: "",
        builtin: false,
        builtin_recharge: false,
      },
    },
  });
  assert.equal(added.ok, true, JSON.stringify(added));
}

/** Writes an executable shell script: "#!/bin/sh" and the lines. */
export function writeProgram(file, lines) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, ["#!/bin/sh", ...lines, ""].join("\n"));
  chmodSync(file, 0o755);
}

/** A curl in `bin` that sends every https://HOST/PATH to the loopback server at `upstream`, then runs the real curl. */
export function routeHttpsTo(bin, upstream) {
  writeProgram(path.join(bin, "curl"), [
    "for a do",
    "  shift",
    '  case "$a" in',
    `    https://*) a="${upstream.url}/\${a#https://}" ;;`,
    "  esac",
    '  set -- "$@" "$a"',
    "done",
    'exec /usr/bin/curl "$@"',
  ]);
}

/** Shows a view the way a page's link does, through the shell's own onGoto (for views without a sidebar item). */
export async function showView(page, id) {
  await page.evaluate((view) => {
    const main = document.querySelector("main[data-active-view]");
    const key = Object.keys(main).find((k) => k.startsWith("__reactFiber$"));
    for (let fiber = main[key]; fiber; fiber = fiber.return) {
      const goto = fiber.memoizedProps && fiber.memoizedProps.onGoto;
      if (typeof goto === "function") return goto(view);
    }
    throw new Error("no onGoto above the main area");
  }, id);
  await page.locator(`main[data-active-view="${id}"] [data-page="${id}"]`).first().waitFor();
}

/**
 * Starts recording every text the elements matching the selector show (lines
 * of long work come and go faster than a test can look); seenTexts reads them.
 */
export function watchTexts(page, selector) {
  return page.evaluate((sel) => {
    window.__kavioSeen = window.__kavioSeen || {};
    const seen = (window.__kavioSeen[sel] = []);
    new MutationObserver(() => {
      for (const el of document.querySelectorAll(sel)) {
        if (el.textContent && seen[seen.length - 1] !== el.textContent) seen.push(el.textContent);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  }, selector);
}

/** The texts recorded since watchTexts(page, selector), in order. */
export function seenTexts(page, selector) {
  return page.evaluate((sel) => (window.__kavioSeen && window.__kavioSeen[sel]) || [], selector);
}

/**
 * The relay (startRelay) in a home whose web requests all fail at once, as on
 * a machine without network: every https address goes to a loopback server
 * that answers 404. close() also stops that server.
 */
export async function startOfflineRelay(options = {}) {
  const offline = await startLoopback((req, res) => sendJson(res, 404, { error: "offline" }));
  let relay;
  try {
    relay = await startRelay(options);
  } catch (e) {
    await offline.close();
    throw e;
  }
  routeHttpsTo(path.join(relay.home, ".local", "bin"), offline);
  const close = relay.close;
  relay.close = async () => {
    await close();
    await offline.close();
  };
  return relay;
}

/**
 * Runs in the page (page.evaluate(findUnfitText, selector)): the texts that
 * are cut or run out, in the whole page or in the elements the selector
 * matches, as { where, text, how } with a short path to the element.
 *
 * A text is cut when an element that clips (overflow hidden or clip, or
 * text-overflow ellipsis) holds text that reaches past its inner box, unless
 * the element's tooltip carries the whole text; it runs out when a line of it
 * reaches past its own element's box or past the window's right edge. Text
 * meant to scroll (code, terminals, fields) is left alone.
 */
export function findUnfitText(selector) {
  const roots = selector ? [...document.querySelectorAll(selector)] : [document.body];
  // Text that is meant to scroll or that the page does not lay out as text.
  const SKIP = "pre, code, textarea, input, select, svg, canvas, .xterm, .md-pre, [data-fit='scroll']";
  const SLACK = 1;
  const found = [];
  const seen = new Set();
  const viewport = document.documentElement.clientWidth;

  const shown = (el) => el.checkVisibility({ visibilityProperty: true, opacityProperty: true }) && el.clientWidth > 1;
  const textOf = (node) => node.textContent.replace(/\s+/g, " ").trim();
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      let part = e.tagName.toLowerCase();
      const classes = [...e.classList].slice(0, 3);
      if (classes.length > 0) part += "." + classes.join(".");
      for (const name of ["data-page", "data-section", "data-testid", "data-card", "data-view", "data-tool"]) {
        const value = e.getAttribute(name);
        if (value) {
          part += `[${name}="${value}"]`;
          break;
        }
      }
      parts.unshift(part);
    }
    return parts.join(" > ");
  };
  const note = (el, text, how) => {
    const key = `${how}|${where(el)}|${text}`;
    if (seen.has(key)) return;
    seen.add(key);
    found.push({ where: where(el), text: text.slice(0, 100), how });
  };
  // The right edges of a text node's lines.
  const lineRights = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].filter((r) => r.width > 0).map((r) => ({ left: r.left, right: r.right }));
  };
  const textNodes = (root) => {
    const out = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.data.trim() !== "" && n.parentElement && !n.parentElement.closest(SKIP)) out.push(n);
    }
    return out;
  };

  const clipping = (el) => {
    const style = getComputedStyle(el);
    return style.overflowX === "hidden" || style.overflowX === "clip" || style.textOverflow === "ellipsis";
  };
  const innerBox = (el) => {
    const box = el.getBoundingClientRect();
    return { left: box.left + el.clientLeft, right: box.left + el.clientLeft + el.clientWidth };
  };
  const beyond = (line, inner) => line.right > inner.right + SLACK || line.left < inner.left - SLACK;
  // Text nodes an element cuts, with that element's inner box.
  const cutBy = new Map();

  for (const el of roots.flatMap((root) => [root, ...root.querySelectorAll("*")])) {
    if (el.closest(SKIP) || !shown(el)) continue;
    const style = getComputedStyle(el);
    if (clipping(el) && el.scrollWidth > el.clientWidth + SLACK) {
      // Cut only where a text really reaches past the inner box.
      const inner = innerBox(el);
      const cut = textNodes(el).filter((n) => shown(n.parentElement) && lineRights(n).some((r) => beyond(r, inner)));
      // Nested clippers come later in document order: the innermost one wins.
      for (const n of cut) cutBy.set(n, inner);
      const text = textOf(el);
      const tooltip = el.closest("[title]")?.getAttribute("title") ?? "";
      const told = style.textOverflow === "ellipsis" && tooltip.replace(/\s+/g, " ").includes(text);
      if (cut.length > 0 && !told) note(el, text, "cut");
    }
  }
  // Lines that reach past their own element or the window. A text that an
  // element around it cuts is noted there; it still runs past the window when
  // that element's own box does.
  for (const node of roots.flatMap(textNodes)) {
    const el = node.parentElement;
    if (!shown(el)) continue;
    const box = el.getBoundingClientRect();
    const cutter = cutBy.get(node);
    for (const line of lineRights(node)) {
      const right = cutter ? Math.min(line.right, cutter.right) : line.right;
      if (right > viewport + SLACK) note(el, textOf(node), "past the window");
      else if (!cutter && line.right > box.right + SLACK) note(el, textOf(node), "out of its box");
    }
  }
  return found;
}


/** What the layout checks count as a control the user may need: the argument of findControlsOutside and findCoveredControls. */
export const CONTROLS =
  "button, a[href], select, input:not([type='hidden']), textarea, summary, [role='button'], [role='tab'], [role='link'], [role='menuitem'], [role='switch'], [role='checkbox'], [role='radio'], [contenteditable='true']";

/**
 * Runs in the page (page.evaluate(findControlsOutside, CONTROLS)): the controls shown
 * that do not lie whole inside the window, as { where, text, how }. A
 * control is outside when it reaches past the window's left or right edge,
 * when a box around it that clips (overflow hidden or clip) cuts part of it
 * off, or when it lies below or above the window with nothing around it that
 * scrolls it into view. The terminal's own inner parts are left alone.
 */
export function findControlsOutside(controls) {
  const SLACK = 1;
  const width = document.documentElement.clientWidth;
  const height = document.documentElement.clientHeight;
  const found = [];
  // The element's tag and classes after its page's or section's name.
  const where = (el) => {
    const named = el.parentElement?.closest("[data-page], [data-section], [data-testid], aside, header");
    const place = named ? (named.getAttribute("data-page") ?? named.getAttribute("data-section") ?? named.getAttribute("data-testid") ?? named.tagName.toLowerCase()) : "";
    return `${place} ${el.tagName.toLowerCase()}${[...el.classList].map((c) => "." + c).join("")}`.trim();
  };
  const label = (el) => (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || "").replace(/\s+/g, " ").trim().slice(0, 60);
  for (const el of document.querySelectorAll(controls)) {
    if (el.closest(".xterm") || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 1 || r.height <= 1) continue;
    let how = null;
    if (r.left < -SLACK || r.right > width + SLACK) how = `past the window's edge (x ${Math.round(r.left)}…${Math.round(r.right)} of ${width})`;
    // Past a box that scrolls on an axis, the control is brought into view by
    // scrolling it: boxes further out no longer cut it on that axis.
    let scrollsX = false;
    let scrollsY = false;
    for (let below = el, a = el.parentElement; a && a !== document.documentElement && !how; below = a, a = a.parentElement) {
      // A box fixed to the window (a dialog's backdrop) is clipped by none of the boxes around it.
      if (getComputedStyle(below).position === "fixed") break;
      const style = getComputedStyle(a);
      const box = a.getBoundingClientRect();
      const inner = {
        left: box.left + a.clientLeft,
        right: box.left + a.clientLeft + a.clientWidth,
        top: box.top + a.clientTop,
        bottom: box.top + a.clientTop + a.clientHeight,
      };
      const clipsX = !scrollsX && (style.overflowX === "hidden" || style.overflowX === "clip");
      const clipsY = !scrollsY && (style.overflowY === "hidden" || style.overflowY === "clip");
      // Cut: partly out of a clipping box. Wholly out of one is hidden by design (a folded panel).
      const partlyX = r.right > inner.left && r.left < inner.right && (r.left < inner.left - SLACK || r.right > inner.right + SLACK);
      const partlyY = r.bottom > inner.top && r.top < inner.bottom && (r.top < inner.top - SLACK || r.bottom > inner.bottom + SLACK);
      if ((clipsX && partlyX) || (clipsY && partlyY)) how = `cut by ${where(a)}`;
      const scrolling = (o) => o === "auto" || o === "scroll";
      if (scrolling(style.overflowX) && a.scrollWidth > a.clientWidth) scrollsX = true;
      if (scrolling(style.overflowY) && a.scrollHeight > a.clientHeight) scrollsY = true;
    }
    if (!how && !scrollsY && (r.bottom > height + SLACK || r.top < -SLACK)) how = `out of the window's height (y ${Math.round(r.top)}…${Math.round(r.bottom)} of ${height})`;
    if (how) found.push({ where: where(el), text: label(el), how });
  }
  return found;
}

/**
 * Runs in the page (page.evaluate(findCutPickers)): the options of the
 * pickers shown (select) that the picker is too narrow to show whole once
 * chosen, as { where, text, need, have } in pixels. Each option's width is
 * that of a copy of the picker beside it holding that option alone.
 */
export function findCutPickers() {
  const SLACK = 1;
  const found = [];
  for (const select of document.querySelectorAll("select")) {
    if (!select.checkVisibility({ visibilityProperty: true }) || select.getBoundingClientRect().width <= 1) continue;
    const have = select.getBoundingClientRect().width;
    const probe = select.cloneNode(false);
    probe.removeAttribute("id");
    probe.removeAttribute("name");
    probe.style.cssText = "position:absolute;visibility:hidden;width:auto;min-width:0;max-width:none;flex:none;left:0;top:0";
    select.parentElement.appendChild(probe);
    try {
      for (const option of select.options) {
        probe.replaceChildren(option.cloneNode(true));
        const need = probe.getBoundingClientRect().width;
        if (need > have + SLACK) {
          found.push({ where: select.name || select.parentElement.closest("[title]")?.getAttribute("title") || select.parentElement.className, text: option.text, need: Math.round(need), have: Math.round(have) });
        }
      }
    } finally {
      probe.remove();
    }
  }
  return found;
}

/**
 * Runs in the page (page.evaluate(markCutTexts)): the texts the page cuts
 * now (an ellipsis that takes part of a line, a clamp that takes lines),
 * each element marked data-cut-probe="n", as { probe, text, where }.
 */
export function markCutTexts() {
  const SLACK = 1;
  const found = [];
  for (const old of document.querySelectorAll("[data-cut-probe]")) old.removeAttribute("data-cut-probe");
  for (const el of document.querySelectorAll("body *")) {
    if (el.closest("pre, code, textarea, input, select, svg, .xterm") || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    const style = getComputedStyle(el);
    const clamp = style.getPropertyValue("-webkit-line-clamp");
    const lines = clamp !== "" && clamp !== "none";
    const cut = lines ? el.scrollHeight > el.clientHeight + SLACK : style.textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth + SLACK;
    const text = el.textContent.replace(/\s+/g, " ").trim();
    if (!cut || text === "") continue;
    el.setAttribute("data-cut-probe", String(found.length));
    found.push({ probe: found.length, text, where: `${el.tagName.toLowerCase()}.${[...el.classList].slice(0, 3).join(".")}` });
  }
  return found;
}

/**
 * For each text the page cuts now (markCutTexts): hovers it and returns how
 * many were cut and those whose whole text neither a tooltip around it
 * shows nor a screen reader reads (its accessibility tree), as
 * { cut, texts, untold: [{ where, text, how }] }.
 */
export async function untoldCutTexts(page) {
  const cut = await page.evaluate(markCutTexts);
  const untold = [];
  const norm = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  for (const { probe, text, where } of cut) {
    const el = page.locator(`[data-cut-probe="${probe}"]`);
    await el.hover();
    const tooltip = norm(await el.evaluate((e) => e.closest("[title]")?.getAttribute("title")));
    if (!tooltip.includes(text)) untold.push({ where, text, how: `no tooltip with it (${JSON.stringify(tooltip)})` });
    const read = norm(await el.ariaSnapshot());
    if (!read.includes(text)) untold.push({ where, text, how: `a screen reader reads ${JSON.stringify(read)}` });
  }
  return { cut: cut.length, texts: cut.map((c) => c.text), untold };
}

/**
 * Runs in the page (page.evaluate(findCoveredControls, [selector, CONTROLS])): the
 * controls that the elements matching the selector (a toast) lie over, as
 * { where, text }: the part of a control the user sees (inside the window
 * and every box around it that clips or scrolls) meets such an element.
 */
export function findCoveredControls([selector, controls]) {
  const covers = [...document.querySelectorAll(selector)].filter((el) => el.checkVisibility());
  const found = [];
  const meet = (a, b) => ({ left: Math.max(a.left, b.left), right: Math.min(a.right, b.right), top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom) });
  const empty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;
  for (const el of document.querySelectorAll(controls)) {
    if (covers.some((c) => c.contains(el)) || el.closest(".xterm") || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    let seen = meet(el.getBoundingClientRect(), { left: 0, top: 0, right: document.documentElement.clientWidth, bottom: document.documentElement.clientHeight });
    for (let a = el.parentElement; a && a !== document.documentElement && !empty(seen); a = a.parentElement) {
      if (getComputedStyle(a).overflow !== "visible") seen = meet(seen, a.getBoundingClientRect());
    }
    if (empty(seen)) continue;
    for (const cover of covers) {
      if (!empty(meet(seen, cover.getBoundingClientRect()))) {
        found.push({ where: `${el.tagName.toLowerCase()}.${[...el.classList].slice(0, 2).join(".")}`, text: (el.getAttribute("title") || el.textContent || "").replace(/\s+/g, " ").trim().slice(0, 60) });
        break;
      }
    }
  }
  return found;
}

/** Shows a toast through the shell's own onToast (tone "warning" stays until it is closed) and waits for it. */
export async function showToast(page, text, tone) {
  await page.evaluate(
    ([t, tn]) => {
      const main = document.querySelector("main[data-active-view]");
      const key = Object.keys(main).find((k) => k.startsWith("__reactFiber$"));
      for (let fiber = main[key]; fiber; fiber = fiber.return) {
        const show = fiber.memoizedProps && fiber.memoizedProps.onToast;
        if (typeof show === "function") return show(t, tn);
      }
      throw new Error("no onToast above the main area");
    },
    [text, tone],
  );
  const shown = page.locator(".shell-toast", { hasText: text.slice(0, 20) }).first();
  await shown.waitFor();
  return shown;
}

/**
 * Runs in the page (page.evaluate(findUnreachableControls, [CONTROLS, root])):
 * the controls shown inside the elements the selector `root` matches (the
 * whole page without one) that a click at their centre does not reach, as
 * { where, text, how }. Each control is first brought into view by the boxes
 * around it that a user can scroll (overflow auto or scroll), as the wheel
 * would; its point is the centre of the part of it that the window and every
 * box around it that clips leave seen; it is reached when the element the page
 * puts at that point (elementFromPoint) is the control, lies inside it, or is
 * its label. A control wholly cut off by a clipping box is folded away by
 * design and left alone; the terminal's own inner parts too. The boxes are
 * scrolled back where they were.
 */
export function findUnreachableControls([controls, root]) {
  const roots = root ? [...document.querySelectorAll(root)] : [document.body];
  const found = [];
  const moved = new Map();
  const meet = (a, b) => ({ left: Math.max(a.left, b.left), right: Math.min(a.right, b.right), top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom) });
  const empty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;
  const scrolls = (o) => o === "auto" || o === "scroll";
  const describe = (el) => {
    const named = el.parentElement?.closest("[data-page], [data-section], [data-testid], [data-builtin-chat], aside, header");
    const place = named ? (named.getAttribute("data-page") ?? named.getAttribute("data-section") ?? named.getAttribute("data-testid") ?? named.tagName.toLowerCase()) : "";
    return `${place} ${el.tagName.toLowerCase()}${[...el.classList].slice(0, 3).map((c) => "." + c).join("")}`.trim();
  };
  const label = (el) => (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || el.getAttribute("name") || "").replace(/\s+/g, " ").trim().slice(0, 60);
  // Brings the control into view in every box around it that scrolls, innermost first.
  const bringIntoView = (el) => {
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const style = getComputedStyle(a);
      const sx = scrolls(style.overflowX) && a.scrollWidth > a.clientWidth;
      const sy = scrolls(style.overflowY) && a.scrollHeight > a.clientHeight;
      if (!sx && !sy) continue;
      if (!moved.has(a)) moved.set(a, [a.scrollLeft, a.scrollTop]);
      const r = el.getBoundingClientRect();
      const box = a.getBoundingClientRect();
      const top = box.top + a.clientTop;
      const left = box.left + a.clientLeft;
      if (sy && r.top < top) a.scrollTop -= top - r.top;
      else if (sy && r.bottom > top + a.clientHeight) a.scrollTop += Math.min(r.bottom - top - a.clientHeight, r.top - top);
      if (sx && r.left < left) a.scrollLeft -= left - r.left;
      else if (sx && r.right > left + a.clientWidth) a.scrollLeft += Math.min(r.right - left - a.clientWidth, r.left - left);
    }
  };
  try {
    for (const el of roots.flatMap((r) => [...r.querySelectorAll(controls)])) {
      if (el.closest(".xterm") || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      const box = el.getBoundingClientRect();
      if (box.width <= 1 || box.height <= 1) continue;
      bringIntoView(el);
      let seen = meet(el.getBoundingClientRect(), { left: 0, top: 0, right: document.documentElement.clientWidth, bottom: document.documentElement.clientHeight });
      for (let below = el, a = el.parentElement; a && a !== document.documentElement && !empty(seen); below = a, a = a.parentElement) {
        if (getComputedStyle(below).position === "fixed") break;
        const style = getComputedStyle(a);
        if (style.overflowX !== "visible" || style.overflowY !== "visible") seen = meet(seen, a.getBoundingClientRect());
      }
      if (empty(seen)) continue;
      const x = (seen.left + seen.right) / 2;
      const y = (seen.top + seen.bottom) / 2;
      const hit = document.elementFromPoint(x, y);
      if (hit && (el.contains(hit) || (hit.closest("label") && hit.closest("label").control === el))) continue;
      const by = hit ? `${describe(hit)}${label(hit) ? ` "${label(hit)}"` : ""}` : "nothing";
      found.push({ where: describe(el), text: label(el), how: `covered at (${Math.round(x)}, ${Math.round(y)}) by ${by}` });
    }
  } finally {
    for (const [a, [left, top]] of moved) {
      a.scrollLeft = left;
      a.scrollTop = top;
    }
  }
  return found;
}

/**
 * Runs in the page (page.evaluate(findSidewaysScrolls, root)): the boxes
 * inside the elements the selector matches (the whole page, the document
 * included, without one) that scroll sideways: a box that scrolls (overflow
 * auto or scroll, or the document) and holds content wider than itself, as
 * { where, text, how }. Boxes meant to scroll sideways (code, terminals,
 * fields, data-fit="scroll") are left alone.
 */
export function findSidewaysScrolls(root) {
  const SLACK = 1;
  const SKIP = "pre, code, textarea, input, select, .xterm, .md-pre, [data-fit='scroll']";
  const roots = root ? [...document.querySelectorAll(root)] : [document.documentElement];
  const found = [];
  for (const el of roots.flatMap((r) => [r, ...r.querySelectorAll("*")])) {
    if (el.closest(SKIP) || !el.checkVisibility()) continue;
    const overflow = getComputedStyle(el).overflowX;
    const scrolls = el === document.documentElement || overflow === "auto" || overflow === "scroll";
    if (!scrolls || el.scrollWidth <= el.clientWidth + SLACK) continue;
    const named = el.closest("[data-page], [data-section], [data-testid], [role='dialog'], aside");
    const place = named ? (named.getAttribute("data-page") ?? named.getAttribute("data-section") ?? named.getAttribute("data-testid") ?? named.getAttribute("aria-label") ?? named.tagName.toLowerCase()) : "";
    found.push({
      where: `${place} ${el.tagName.toLowerCase()}${[...el.classList].slice(0, 3).map((c) => "." + c).join("")}`.trim(),
      text: (el.textContent ?? "").replace(/\s+/g, " ").trim().slice(0, 60),
      how: `scrolls sideways (${el.scrollWidth} px of content in ${el.clientWidth})`,
    });
  }
  return found;
}

/**
 * Runs in the page (page.evaluate(listRoom, selector)): the height of the
 * message list in sight (its part inside the window and every box around it
 * that clips or scrolls, as the page stands) and its line height, in pixels.
 */
export function listRoom(selector) {
  const list = [...document.querySelectorAll(selector)].find((e) => e.checkVisibility());
  if (!list) return null;
  let seen = list.getBoundingClientRect();
  seen = { top: Math.max(seen.top, 0), bottom: Math.min(seen.bottom, document.documentElement.clientHeight) };
  for (let a = list.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const style = getComputedStyle(a);
    if (style.overflowX === "visible" && style.overflowY === "visible") continue;
    const box = a.getBoundingClientRect();
    seen = { top: Math.max(seen.top, box.top), bottom: Math.min(seen.bottom, box.bottom) };
  }
  const style = getComputedStyle(list);
  const line = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.5;
  return { height: Math.max(0, Math.round(seen.bottom - seen.top)), line: Math.round(line) };
}
