// Every view of the sidebar, every view a page links to and every tool's own
// view, with each of the chat's engines, at 900 and 1440 px in both languages, against the real command surface in a fresh home
// whose web requests fail fast, with a provider of the user's own whose name
// is long and in use: every control lies whole inside the window; every
// option of every picker reads whole once chosen; every text the page cuts
// is told whole on hover and to a screen reader; and a toast shown over the
// view lies over no control. The Codex page is opened before the chat, and
// the chat last of all again: a page's sheet stays for the page life, and
// the Codex page's once restyled the chat toolbar's chips until its last
// button stood past the window's edge. A sidebar entry keeps its height once
// selected. The walk fails listing view, width, language, element and what is
// wrong, and writes the counts to layout.json beside the screenshots.
//
// The chat is looked at again with its right panel closed and with each panel
// open (terminal, files, browser), with each engine that holds a conversation,
// at the window's smallest sizes (900×650, 900×600), its size at start
// (1120×720) and at 1440 px, in a work folder whose long path has no blank:
// the element at each control's centre is that control once the boxes around
// it are scrolled to it, no box scrolls sideways, the message list keeps
// three lines of room in sight and every picker reads whole (layout-chat.json
// holds the heights). The dialogs are opened in both languages and looked at
// the same way.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  addOwnProvider,
  CONTROLS,
  findControlsOutside,
  findCoveredControls,
  findCutPickers,
  findSidewaysScrolls,
  findUnfitText,
  findUnreachableControls,
  LINKED_VIEWS,
  listRoom,
  noteFailure,
  openGroups,
  openView,
  setLang,
  settle,
  showToast,
  showView,
  startOfflineRelay,
  untoldCutTexts,
} from "./pageKit.mjs";
import { artifactsDir, waitForShell } from "./relay.mjs";

const WIDTHS = [900, 1440];
const HEIGHT = 820;
// What shows in the shell's notice band: the toast, the install progress, notices and pages' message lines.
const TOAST = ".shell-notices > *";
// A toast long enough to take two lines at 900 px, in the tone that stays until it is closed.
const LONG_TOAST =
  "Kavio · 这条提示很长很长：它说完了一件事又说下一件，直到在窄窗口里折成两行为止，好看清它会不会盖住侧栏的语言开关、官网链接和页面上的按钮。";
// A provider of the user's own, in use by Claude Code, named at length: the
// provider list cuts it at 900 px, and must tell it whole.
const LONG = { id: "custom-long", name: "我的备用中转线路（香港节点二号，晚上用，白天别用，周末看情况再说，月底记得续费，别找我）" };
// The tools' own views, opened from the home page and the tray.
const TOOL_VIEWS = ["claude", "codex-cli", "openclaw", "hermes", "qwen", "crush", "opencode", "pi"];
const ENGINE = '[data-builtin-chat] select[name="engine"]';

// What each check must tell apart, laid out in a page of its own.
const FIXTURE = `<!doctype html><body style="margin:0;font:14px sans-serif">
  <button id="past" style="position:absolute;left:560px;top:0;width:80px">past</button>
  <div style="width:60px;overflow:hidden"><button id="cut" style="width:120px">cut off</button></div>
  <div style="width:60px;overflow:hidden"><button id="folded" style="margin-left:80px">folded away</button></div>
  <button id="inside">inside</button>
  <select id="narrow" style="width:60px"><option>a picker option far too long</option></select>
  <select id="wide"><option>fits</option><option>also fits whole</option></select>
  <div id="untold" style="width:60px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis">a cut text without tooltip</div>
  <div id="told" title="a cut text with its tooltip" style="width:60px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis">a cut text with its tooltip</div>
  <p id="clamped" style="width:120px;display:-webkit-box;-webkit-line-clamp:2;-webkit-box-orient:vertical;overflow:hidden">a text clamped to two lines that has far more than two lines of words in it</p>
  <div class="shell-notices"><div id="toast" style="position:fixed;left:0;top:300px;width:200px;height:40px;background:#eee">toast <button>close</button></div></div>
  <button style="position:fixed;left:20px;top:310px">under the toast</button>
  <button style="position:fixed;left:300px;top:310px">beside the toast</button>
</body>`;

test("the layout checks find what they must, and nothing else", async () => {
  const relay = await startOfflineRelay({ viewport: { width: 600, height: 400 } });
  try {
    const page = await relay.context.newPage();
    await page.setContent(FIXTURE);
    const outside = (await page.evaluate(findControlsOutside, CONTROLS)).map((f) => `${f.text}: ${f.how.split(" (")[0]}`);
    assert.deepEqual(outside.sort(), ["cut off: cut by div", "past: past the window's edge"]);
    assert.deepEqual(
      (await page.evaluate(findCutPickers)).map((f) => f.text),
      ["a picker option far too long"],
    );
    const told = await untoldCutTexts(page);
    assert.equal(told.cut, 3, "three texts are cut");
    const untold = told.untold.map((f) => `${f.text}: ${f.how.split(" (")[0]}`);
    assert.deepEqual(untold.sort(), [
      "a cut text without tooltip: no tooltip with it",
      "a text clamped to two lines that has far more than two lines of words in it: no tooltip with it",
    ]);
    assert.deepEqual(
      (await page.evaluate(findCoveredControls, [TOAST, CONTROLS])).map((f) => f.text),
      ["under the toast"],
    );
    await page.close();
  } finally {
    await relay.close();
  }
});

// What the reach and sideways checks must tell apart, laid out in a page of its own.
const REACH_FIXTURE = `<!doctype html><body style="margin:0;font:14px sans-serif">
  <div style="position:relative;height:60px">
    <button id="covered" style="position:absolute;left:0;top:0">covered</button>
    <div style="position:absolute;left:0;top:0;width:300px;height:50px;background:#eee"><button style="margin-left:200px">cover's own</button></div>
  </div>
  <div style="height:40px;overflow:auto"><div style="height:200px"></div><button>scrolled into reach</button></div>
  <label>named <input id="field"></label>
  <div style="width:80px;overflow:hidden"><button style="margin-left:200px">folded away</button></div>
  <div id="wide" style="width:100px;overflow:auto"><div style="width:300px">wider than its box</div></div>
  <pre style="margin:0;width:100px;overflow:auto">code that scrolls sideways on purpose, and is left alone</pre>
  <div style="height:30px;overflow:hidden"><div id="room" style="height:120px;line-height:20px">a list taller than the box it is seen through</div></div>
  <div style="width:100px;overflow:hidden"><div style="width:300px">clipped, not scrolled</div></div>
  <div style="width:100px;height:30px;overflow:hidden"><div style="position:fixed;right:0;bottom:0;width:160px;display:flex;justify-content:flex-end"><button>fixed, over the clip</button></div></div>
</body>`;

test("the reach check finds a covered control, the sideways check a box that scrolls sideways, and nothing else; a list's room is what its boxes let be seen", async () => {
  const relay = await startOfflineRelay({ viewport: { width: 600, height: 400 } });
  try {
    const page = await relay.context.newPage();
    await page.setContent(REACH_FIXTURE);
    const unreached = await page.evaluate(findUnreachableControls, [CONTROLS, null]);
    assert.deepEqual(unreached.map((f) => f.text), ["covered"]);
    assert.match(unreached[0].how, /covered at .* by div/);
    assert.deepEqual(await page.evaluate(findControlsOutside, CONTROLS), [], "a box fixed to the window is cut by no box around it");
    assert.deepEqual(
      (await page.evaluate(findSidewaysScrolls, null)).map((f) => f.text),
      ["wider than its box"],
    );
    assert.deepEqual(await page.evaluate(listRoom, "#room"), { height: 30, line: 20 });
    await page.close();
  } finally {
    await relay.close();
  }
});

/** The height of a sidebar entry, in whole pixels. */
const entryHeight = (item) => item.evaluate((e) => Math.round(e.getBoundingClientRect().height));

/** Problems found in one place, each as "place: check — where — text: how". */
const said = (place, check, found) =>
  found.map((f) => `${place}: ${check} — ${f.where} — ${f.text}${f.how ? `: ${f.how}` : ""}${f.need ? `: needs ${f.need} px, has ${f.have}` : ""}`);

/** A view's problems at one width, each as "view @ width lang: check — where — text: how". */
const lines = (view, width, lang, check, found) => said(`${view} @ ${width} ${lang}`, check, found);

test("every control inside the window, pickers whole, cut text told, no control under a toast: 900 and 1440 px, both languages", async (t) => {
  const started = Date.now();
  const relay = await startOfflineRelay({ viewport: { width: WIDTHS[WIDTHS.length - 1], height: HEIGHT } });
  const shots = artifactsDir();
  const { page } = relay;
  const counts = {};
  const problems = [];
  let visits = 0;
  const tried = { controls: 0, options: 0, cut: 0, toasts: 0, entries: 0 };
  const cutSeen = new Set();
  try {
    await addOwnProvider(relay, LONG);
    const applied = await relay.harness.request({
      cmd: "apply_provider",
      args: { providerId: LONG.id, apiKey: "sk-mine-0000", model: "relay-model", targets: ["claude"] },
    });
    assert.equal(applied.ok, true, JSON.stringify(applied));

    await relay.goto();
    await waitForShell(page);
    await openGroups(page);
    const sidebar = await page.$$eval("aside [data-view]", (els) => [...new Set(els.map((e) => e.getAttribute("data-view")))]);
    assert.ok(sidebar.includes("codex") && sidebar.includes("chat"), `the sidebar offers codex and chat (${sidebar.join(", ")})`);
    const rest = [...sidebar, ...LINKED_VIEWS, ...TOOL_VIEWS].filter((v, i, all) => all.indexOf(v) === i && v !== "codex" && v !== "chat");
    const views = ["codex", "chat", ...rest, "chat"];

    for (const lang of ["zh", "en"]) {
      await page.setViewportSize({ width: WIDTHS[WIDTHS.length - 1], height: HEIGHT });
      await setLang(page, lang);
      for (const view of views) {
        if (sidebar.includes(view)) {
          // The entry keeps the height it had unselected: the entries below it stay under the pointer.
          const item = page.locator(`aside [data-view="${view}"]`).first();
          const before = (await item.getAttribute("aria-current")) === "page" ? null : await entryHeight(item);
          await openView(page, view);
          const after = await entryHeight(item);
          tried.entries++;
          if (before !== null && Math.abs(after - before) > 1) {
            problems.push(`${view} ${lang}: sidebar entry "${(await item.innerText()).replace(/\s+/g, " ")}" grows from ${before} to ${after} px once selected`);
          }
        } else await showView(page, view);
        await settle(relay, page);
        // The chat is looked at with each of its engines: each brings its own pickers.
        const engines = view === "chat" ? await page.locator(ENGINE).evaluate((s) => [...s.options].map((o) => o.value)) : [null];
        const first = view === "chat" ? await page.locator(ENGINE).inputValue() : null;
        for (const engine of engines) {
          if (engine) {
            await page.locator(ENGINE).selectOption(engine);
            await page.locator(`[data-builtin-chat][data-engine="${engine}"]`).waitFor();
            await settle(relay, page);
          }
          const where = engine ? `${view} (${engine})` : view;
          for (const width of WIDTHS) {
            await page.setViewportSize({ width, height: HEIGHT });
            // The page lays itself out again for the new width.
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            visits++;
            const shownNow = await page.evaluate(
              (controls) => ({
                controls: [...document.querySelectorAll(controls)].filter((e) => e.checkVisibility()).length,
                options: [...document.querySelectorAll("select")].filter((e) => e.checkVisibility()).reduce((n, s) => n + s.options.length, 0),
              }),
              CONTROLS,
            );
            const told = await untoldCutTexts(page);
            tried.controls += shownNow.controls;
            tried.options += shownNow.options;
            tried.cut += told.cut;
            for (const c of told.texts) cutSeen.add(c);
            tried.toasts++;
            const found = [
              ...lines(where, width, lang, "outside the window", await page.evaluate(findControlsOutside, CONTROLS)),
              ...lines(where, width, lang, "picker option cut", await page.evaluate(findCutPickers)),
              ...lines(where, width, lang, "cut text untold", told.untold),
            ];
            const shown = await showToast(page, LONG_TOAST, "warning");
            found.push(...lines(where, width, lang, "under the toast", await page.evaluate(findCoveredControls, [TOAST, CONTROLS])));
            (counts[where] ??= {})[`${width} ${lang}`] = found.length;
            if (found.length > 0) {
              problems.push(...found);
              await page.screenshot({ path: path.join(shots, `layout-${lang}-${width}-${where.replace(/\W+/g, "-")}.png`) });
            }
            await shown.getByRole("button").click();
            await shown.waitFor({ state: "detached" });
          }
          await page.setViewportSize({ width: WIDTHS[WIDTHS.length - 1], height: HEIGHT });
        }
        if (first) await page.locator(ENGINE).selectOption(first);
        await page.setViewportSize({ width: WIDTHS[WIDTHS.length - 1], height: HEIGHT });
      }
    }

    writeFileSync(path.join(shots, "layout.json"), JSON.stringify(counts, null, 2) + "\n");
    t.diagnostic(`views: ${views.length} (codex before chat), widths: ${WIDTHS.join(", ")}, languages: zh, en; ${visits} visits; ${((Date.now() - started) / 1000).toFixed(1)} s`);
    t.diagnostic(`looked at: ${tried.controls} controls, ${tried.options} picker options, ${tried.cut} cut texts, ${tried.toasts} toasts, ${tried.entries} sidebar entries selected`);
    t.diagnostic(`texts cut somewhere: ${[...cutSeen].map((c) => JSON.stringify(c.slice(0, 40))).join(", ")}`);
    assert.ok([...cutSeen].includes(LONG.name), "the walk met the long name cut, and it was told whole");
    assert.ok(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
    assert.deepEqual(relay.errors, [], "no console error or page error during the walk");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "layout-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

// The window's smallest sizes (its minimum is 900×600), its size at start and a wide one.
const WINDOWS = [
  { width: 900, height: 650 },
  { width: 900, height: 600 },
  { width: 1120, height: 720 },
  { width: 1440, height: HEIGHT },
];
// The chat's right panel: closed, and each panel a new user's home can open.
const PANEL_STATES = [null, "terminal", "files", "browser"];
const CHAT = "[data-builtin-chat]:visible";
// The engines whose conversation the chat shows itself: Claude Code's and the built-in one.
const LIST_ENGINES = ["claude", "kavio"];
// The room the message list keeps in sight, in lines of its text.
const LIST_LINES = 3;
// A work folder whose path has no blank to break it at.
const LONG_FOLDER = "a-work-folder-whose-name-runs-on-and-on-without-a-single-blank-0123456789";


/** Sets the window's size and waits until the page has laid itself out for it. */
async function resize(page, size) {
  await page.setViewportSize(size);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/**
 * Looks at the page in each of the window's sizes: every control of the page
 * inside the window, every control inside `root` (the whole page without
 * one) in reach of a click at its centre, no box there scrolling sideways,
 * with `texts` no text there cut or running out, and what `also(where, size)`
 * finds. Returns the problems, each under "place @ size", with a screenshot of
 * each size that has any, and the number of controls looked at; leaves the
 * window at its widest.
 */
async function lookInWindows(page, place, { root = null, texts = false, also = null } = {}) {
  const problems = [];
  let controls = 0;
  for (const size of WINDOWS) {
    await resize(page, size);
    const where = `${place} @ ${size.width}×${size.height}`;
    controls += await page.evaluate(([c, r]) => [...document.querySelectorAll(r ?? "body")].flatMap((e) => [...e.querySelectorAll(c)]).filter((e) => e.checkVisibility()).length, [CONTROLS, root]);
    const found = [
      ...said(where, "outside the window", await page.evaluate(findControlsOutside, CONTROLS)),
      ...said(where, "out of reach", await page.evaluate(findUnreachableControls, [CONTROLS, root])),
      ...said(where, "sideways", await page.evaluate(findSidewaysScrolls, root)),
      ...(texts ? said(where, "text", await page.evaluate(findUnfitText, root)) : []),
      ...(also ? await also(where, size) : []),
    ];
    if (found.length > 0) {
      problems.push(...found);
      await page.screenshot({ path: path.join(artifactsDir(), `layout-${where.replace(/\W+/g, "-")}.png`) });
    }
  }
  await resize(page, WINDOWS[WINDOWS.length - 1]);
  return { problems, controls };
}

test("the chat keeps every control in reach, its conversation in sight and its pickers whole with its right panel closed or open, down to 900×600, in both languages and both engines", async (t) => {
  const relay = await startOfflineRelay({ viewport: WINDOWS[0] });
  const { page } = relay;
  const problems = [];
  // The message list's height in sight and the pickers' cut options, by state.
  const rooms = {};
  let visits = 0;
  let controls = 0;
  try {
    const folder = path.join(relay.home, LONG_FOLDER);
    mkdirSync(folder);
    await relay.goto();
    await waitForShell(page);
    await resize(page, WINDOWS[WINDOWS.length - 1]);
    await openView(page, "chat");
    await settle(relay, page);
    const chat = page.locator(CHAT);
    relay.answerFileDialog(folder);
    await chat.locator("[data-folder-button]").click();
    await chat.locator("[data-folder-button]", { hasText: LONG_FOLDER.slice(-20) }).waitFor();
    for (const lang of ["zh", "en"]) {
      await resize(page, WINDOWS[WINDOWS.length - 1]);
      await setLang(page, lang);
      for (const engine of LIST_ENGINES) {
        await chat.locator('select[name="engine"]').selectOption(engine);
        await page.locator(`[data-builtin-chat][data-engine="${engine}"]`).waitFor();
        await settle(relay, page);
        // A new user's home: no Claude Code, so its chat shows the notice above the message box.
        if (engine === "claude") await chat.locator(".ac-banner").waitFor();
        for (const panel of PANEL_STATES) {
          if (panel) {
            await chat.locator(`[data-panel-button="${panel}"]`).click();
            await chat.locator(`[data-right-panel="${panel}"]`).waitFor();
            await settle(relay, page);
          }
          const state = `chat (${engine}), ${panel ?? "no"} panel, ${lang}`;
          const also = async (where, size) => {
            const room = await page.evaluate(listRoom, "[data-builtin-chat] .ac-list");
            const cut = await page.evaluate(findCutPickers);
            (rooms[`${size.width}×${size.height}`] ??= {})[state] = { list: room?.height ?? null, pickersCut: cut.length };
            const short =
              !room || room.height < LIST_LINES * room.line
                ? [{ where: "message list", text: `${room?.height ?? "no"} px in sight`, how: `needs ${LIST_LINES} lines of ${room?.line ?? "?"} px` }]
                : [];
            return [...said(where, "conversation", short), ...said(where, "picker option cut", cut)];
          };
          const seen = await lookInWindows(page, state, { also });
          problems.push(...seen.problems);
          controls += seen.controls;
          visits += WINDOWS.length;
          if (panel) {
            await chat.locator(`[data-panel-button="${panel}"]`).click();
            await chat.locator("[data-right-panel]").waitFor({ state: "detached" });
          }
        }
      }
    }
    writeFileSync(path.join(artifactsDir(), "layout-chat.json"), JSON.stringify(rooms, null, 2) + "\n");
    for (const [size, states] of Object.entries(rooms)) {
      const heights = Object.values(states).map((r) => r.list ?? 0);
      const cut = Object.values(states).reduce((n, r) => n + r.pickersCut, 0);
      t.diagnostic(`${size}: message list ${Math.min(...heights)}…${Math.max(...heights)} px in sight over ${heights.length} states; ${cut} picker options cut`);
    }
    t.diagnostic(`panel states: ${PANEL_STATES.map((p) => p ?? "closed").join(", ")}; engines: ${LIST_ENGINES.join(", ")}; windows: ${WINDOWS.map((w) => `${w.width}×${w.height}`).join(", ")}; zh, en: ${visits} visits, ${controls} controls looked at`);
    assert.ok(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
  } catch (e) {
    await noteFailure(relay, e, path.join(artifactsDir(), "layout-chat-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

// The dialogs looked at whole, each opened as the user opens it: the view
// it sits on and the button's name in each language.
const DIALOGS = [
  { name: "add provider", view: "manage", button: { zh: "添加供应商", en: "Add provider" } },
];

test("the dialogs keep their texts and controls inside them, with nothing scrolling sideways, at 900 and 1440 px in both languages", async (t) => {
  const relay = await startOfflineRelay({ viewport: WINDOWS[0] });
  const { page } = relay;
  const problems = [];
  let visits = 0;
  let controls = 0;
  try {
    await relay.goto();
    await waitForShell(page);
    for (const lang of ["zh", "en"]) {
      await setLang(page, lang);
      for (const dialog of DIALOGS) {
        await openView(page, dialog.view);
        await settle(relay, page);
        const open = page.getByRole("button", { name: dialog.button[lang], exact: true }).first();
        const shown = page.getByRole("dialog", { name: dialog.button[lang] });
        await open.click();
        await shown.waitFor();
        await settle(relay, page);
        const seen = await lookInWindows(page, `${dialog.name} dialog, ${lang}`, { root: '[role="dialog"]', texts: true });
        problems.push(...seen.problems);
        controls += seen.controls;
        visits += WINDOWS.length;
        await page.keyboard.press("Escape");
        await shown.waitFor({ state: "detached" });
      }
    }
    t.diagnostic(`dialogs: ${DIALOGS.map((d) => d.name).join(", ")}; ${visits} visits, ${controls} controls looked at`);
    assert.ok(problems.length === 0, `${problems.length} problems:\n${problems.join("\n")}`);
  } catch (e) {
    await noteFailure(relay, e, path.join(artifactsDir(), "layout-dialogs-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
