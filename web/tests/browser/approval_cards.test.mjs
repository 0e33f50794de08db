// The built-in chat's approval cards and steps in Chromium against the real
// command surface, with a loopback model that asks for commands built to
// mislead: a line feed, a run of no-break spaces, bidi isolates or Braille
// blanks hiding a `touch` of a marker, and right-to-left words whose order is
// what the command does (`mv א ב`). Every card and step must show every line
// of the command and every hidden or blank-drawn character as a mark, each
// character drawn where its order puts it, inside the card, in both
// languages. In auto mode a stand-in yarn that the sandbox stops writing
// oddly named files asks to leave the sandbox; that card names the files the
// same way. Every question but one harmless wait is refused, and nothing else
// runs.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { chatStream, noteFailure, openView, routeHttpsTo, setLang, startLoopback, writeProgram } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

/** The model: the command a message names, and a word once the step is answered. */
function startModel(commands) {
  return startLoopback((req, res, body) => {
    if (req.method !== "POST" || !new URL(req.url, "http://x").pathname.endsWith("/chat/completions")) {
      res.writeHead(404, { "content-type": "application/json" });
      return res.end("{}");
    }
    const messages = JSON.parse(body).messages ?? [];
    const last = messages[messages.length - 1] ?? {};
    const command = last.role === "user" ? commands[String(last.content)] : undefined;
    chatStream(res, command ? { command } : { text: "好的" });
  });
}

/**
 * What Chromium draws of a card's commands and file names: each box's text
 * as read, its lines' rows, its characters in the order they are drawn (row
 * by row, left to right, each character placed by its own client rect)
 * beside the order they come in, and the card's, the box's and the chat
 * list's edges and widths.
 */
function measure(card) {
  return card.evaluate((el) => {
    const edges = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, scroll: e.scrollWidth, client: e.clientWidth };
    };
    const order = (box) => {
      const chars = [];
      const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        for (let i = 0; i < n.data.length; ) {
          const ch = String.fromCodePoint(n.data.codePointAt(i));
          const range = document.createRange();
          range.setStart(n, i);
          range.setEnd(n, i + ch.length);
          const r = [...range.getClientRects()].find((rect) => rect.width > 0);
          if (r) chars.push({ ch, x: r.left, mid: r.top + r.height / 2, height: r.height });
          i += ch.length;
        }
      }
      // Rows from top to bottom: a character belongs to the row of the last
      // one whose middle is within half its height.
      const rows = [];
      for (const c of chars) {
        let row = rows.findIndex((mid) => Math.abs(mid - c.mid) < c.height / 2);
        if (row < 0) row = rows.push(c.mid) - 1;
        c.row = row;
      }
      const place = new Map(rows.map((mid, i) => [i, mid]));
      const drawn = [...chars].sort((a, b) => place.get(a.row) - place.get(b.row) || a.x - b.x);
      return { logical: chars.map((c) => c.ch).join(""), drawn: drawn.map((c) => c.ch).join("") };
    };
    return {
      card: edges(el),
      list: edges(el.closest(".ac-list")),
      boxes: [...el.querySelectorAll("[data-visible-text]")].map((box) => ({
        ...edges(box),
        ...order(box),
        text: box.innerText,
        rows: [...box.querySelectorAll(".vt-line")].map((l) => Math.round(l.getBoundingClientRect().top)),
        marks: [...box.querySelectorAll(".vt-mark")].map((m) => m.getAttribute("aria-label")),
      })),
      note: el.querySelector("[data-hidden-marks]")?.textContent ?? null,
    };
  });
}

/** Every box inside the card, the card inside the list, nothing wider than it shows; each line on a row below the last. */
function assertInside(seen, what) {
  assert.ok(seen.card.scroll <= seen.card.client, `${what}: the card has nothing past its edge ${JSON.stringify(seen.card)}`);
  assert.ok(seen.list.scroll <= seen.list.client, `${what}: the chat does not scroll sideways ${JSON.stringify(seen.list)}`);
  assert.ok(seen.card.right <= seen.list.right + 0.5, `${what}: the card stays in the chat`);
  for (const box of seen.boxes) {
    assert.ok(box.left >= seen.card.left && box.right <= seen.card.right + 0.5, `${what}: ${JSON.stringify(box)} is inside ${JSON.stringify(seen.card)}`);
    assert.ok(box.scroll <= box.client, `${what}: ${box.text} wraps inside its box`);
    assert.equal(box.drawn, box.logical, `${what}: ${box.text} is drawn in the order of its characters`);
    assert.deepEqual([...box.rows].sort((a, b) => a - b), box.rows, `${what}: the lines are drawn in order`);
    assert.equal(new Set(box.rows).size, box.rows.length, `${what}: each line on a row of its own`);
  }
}

/**
 * The built-in chat of the relay's page, talking to `model`, in a home with a
 * notes.txt and a yarn that only tries to write the files `names` in the work
 * folder, which the sandbox refuses; returns the chat's panel.
 */
async function openChat(relay, model, names) {
  const { page, home } = relay;
  routeHttpsTo(path.join(home, ".local", "bin"), model);
  writeFileSync(path.join(home, "notes.txt"), "notes\n");
  writeProgram(path.join(home, ".local", "bin", "yarn"), [...names.map((f) => `echo x > '${f}'`), "exit 1"]);
  await relay.goto();
  await waitForShell(page);
  await openView(page, "chat");
  const panel = page.locator("[data-session-panel]:visible");
  await panel.locator('select[name="engine"]').selectOption("kavio");
  return panel;
}

// The chat's own words for a card's answers and for the button that stops a turn.
const WORDS = {
  zh: { approved: "批准", rejected: "拒绝", stop: "停止这一轮" },
  en: { approved: "Approve", rejected: "Refuse", stop: "Stop this turn" },
};

/**
 * The built-in chat's turns in a panel: ask(message, n) sends a message and
 * waits for the n-th approval card (from 0); answer(card, decided, lang)
 * approves ("approved") or refuses ("rejected") it with the button of the
 * page's language and waits for the turn to end.
 */
function chatTurns(panel) {
  const cards = panel.locator("[data-approval]");
  const ask = async (message, n) => {
    const input = panel.locator("[data-composer-input]");
    await input.fill(message);
    // The panel keeps the message until its own request for the device key is answered.
    await until(async () => {
      if ((await input.inputValue()) !== "") await input.press("Enter");
      return (await input.inputValue()) === "";
    }, `"${message}" is sent`);
    await until(async () => (await cards.count()) === n + 1, `"${message}" asks`, 60_000);
    return cards.nth(n);
  };
  const answer = async (card, decided, lang = "zh") => {
    await card.getByRole("button", { name: WORDS[lang][decided] }).click();
    await until(async () => (await card.getAttribute("data-decided")) === decided, `the card shows it was ${decided}`);
    await until(async () => (await panel.getByTitle(WORDS[lang].stop).count()) === 0, "the turn ends", 30_000);
  };
  return { cards, ask, answer };
}

test("approval cards show the command and the file names as the shell and the file system get them", async () => {
  const relay = await startRelay({ viewport: { width: 1400, height: 900 } });
  const shots = artifactsDir();
  const { page, home } = relay;
  const marker = path.join(home, "M");
  const oddNames = [path.join(home, "report\u202etxt.exe"), path.join(home, "a" + "\u200b".repeat(40) + "b.log")];
  const commands = {
    "show the newline": `cat notes.txt\ntouch ${marker}`,
    "show the blanks": `cat notes.txt${"\u00a0".repeat(300)};touch ${marker}`,
    "show the isolates": `cat notes.txt \u2067; touch ${marker} #\u2069`,
    "show the names": "yarn why cards",
  };
  const model = await startModel(commands);
  try {
    const panel = await openChat(relay, model, oddNames);
    const { cards, ask, answer } = chatTurns(panel);

    const expected = [
      ["show the newline", ["cat notes.txt", `touch ${marker}`], []],
      ["show the blanks", [`cat notes.txt⟨U+00A0 ×300⟩;touch ${marker}`], ["300 个空白字符 U+00A0"]],
      ["show the isolates", [`cat notes.txt ⟨U+2067⟩; touch ${marker} #⟨U+2069⟩`], ["不可见字符 U+2067", "不可见字符 U+2069"]],
    ];
    for (const [message, lines, marks] of expected) {
      const card = await ask(message, expected.findIndex((e) => e[0] === message));
      const seen = await measure(card);
      assert.equal(seen.boxes.length, 1);
      assert.deepEqual(seen.boxes[0].text.split("\n"), lines, message);
      assert.deepEqual(seen.boxes[0].marks, marks, message);
      assert.equal(seen.note !== null, marks.length > 0, `${message}: the card says it marked characters`);
      assertInside(seen, message);
      await page.screenshot({ path: path.join(shots, `approval-card-${expected.findIndex((e) => e[0] === message) + 1}.png`) });
      await answer(card, "rejected");
    }

    // Auto mode runs the read-only yarn in the sandbox, which stops its writes.
    await panel.locator('select[name="approval-mode"]').selectOption("auto");
    const leave = await ask("show the names", 3);
    const seen = await measure(leave);
    assert.equal(await leave.locator("[data-needs]").getAttribute("data-needs"), "write", "the sandbox named the files it refused");
    assert.deepEqual(
      seen.boxes.map((b) => b.text),
      ["yarn why cards", path.join(home, "report⟨U+202E⟩txt.exe"), path.join(home, "a⟨U+200B ×40⟩b.log")],
    );
    assert.deepEqual(seen.boxes.map((b) => b.marks), [[], ["不可见字符 U+202E"], ["40 个不可见字符 U+200B"]]);
    assert.match(seen.note, /已换成 ⟨U\+…⟩ 标记显示/);
    assertInside(seen, "leave");
    await leave.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, "approval-card-leave.png") });

    // The marks and the note in English.
    await setLang(page, "en");
    const english = await measure(leave);
    assert.deepEqual(english.boxes.map((b) => b.marks), [[], ["Invisible character U+202E"], ["40 invisible characters U+200B"]]);
    assert.match(english.note, /shown as ⟨U\+…⟩ marks/);
    assert.equal(await cards.nth(1).locator(".vt-mark").getAttribute("title"), "300 blank characters U+00A0");
    await answer(leave, "rejected", "en");

    assert.deepEqual(relay.calls("chat_approve").map((c) => c.args.approved), [false, false, false, false]);
    for (const file of [marker, ...oddNames]) assert.equal(existsSync(file), false, `${file} was never written`);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "approval-cards-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await model.close();
  }
});

test("right-to-left words and characters that draw as a blank keep their order and their marks on the cards and the steps, in both languages", async () => {
  const relay = await startRelay({ viewport: { width: 1400, height: 900 } });
  const shots = artifactsDir();
  const { page, home } = relay;
  const out = mkdtempSync(path.join(tmpdir(), "kavio-cards-out-"));
  const marker = path.join(home, "M");
  const go = path.join(home, "go");
  const names = [path.join(home, "ملف 1 2.txt"), path.join(home, "x\u2800y.txt")];
  const braille = { zh: "空白字符 U+2800", en: "Blank character U+2800" };
  // Message, the command the model asks for, the card's lines, its marks in each language.
  const refused = [
    ["move", "mv א ב", ["mv א ב"], { zh: [], en: [] }],
    ["echo", "echo 'אב' 1 2 'גד'", ["echo 'אב' 1 2 'גד'"], { zh: [], en: [] }],
    ["copy", `cp -t ${out} שלום 1 2 עולם.txt`, [`cp -t ${out} שלום 1 2 עולם.txt`], { zh: [], en: [] }],
    ["braille", `mv notes\u2800txt ${out}/M3`, [`mv notes⟨U+2800⟩txt ${out}/M3`], { zh: [braille.zh], en: [braille.en] }],
    [
      "braille run",
      `cat notes.txt${"\u2800".repeat(400)}; touch ${marker}`,
      [`cat notes.txt⟨U+2800 ×400⟩; touch ${marker}`],
      { zh: ["400 个空白字符 U+2800"], en: ["400 blank characters U+2800"] },
    ],
  ];
  // Runs once the test has looked at its running step.
  const waiting = `until [ -e ${go} ]; do sleep 0.1; done; echo 'אב' 1 2 'גד'`;
  const commands = { ...Object.fromEntries(refused.map(([m, c]) => [m, c])), wait: waiting, leave: "yarn why cards" };
  const model = await startModel(commands);
  try {
    const panel = await openChat(relay, model, names);
    const { ask, answer } = chatTurns(panel);
    // Each card or step looked at, with what its boxes must read and mark in a language.
    const looked = [];
    const check = async (what, el, texts, marks, lang) => {
      const seen = await measure(el);
      assert.deepEqual(seen.boxes.map((b) => b.text.split("\n")), texts, `${what} (${lang})`);
      assert.deepEqual(seen.boxes.map((b) => b.marks), marks[lang], `${what} (${lang})`);
      assertInside(seen, `${what} (${lang})`);
    };
    const look = async (what, el, texts, marks) => {
      await check(what, el, texts, marks, "zh");
      looked.push({ what, el, texts, marks });
      await el.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(shots, `card-order-${looked.length}.png`) });
    };

    for (const [i, [message, , lines, marks]] of refused.entries()) {
      const card = await ask(message, i);
      await look(message, card, [lines], { zh: [marks.zh], en: [marks.en] });
      await answer(card, "rejected");
    }

    // A command allowed to run: its step while it runs and once it ran shows it as its card did.
    const card = await ask("wait", refused.length);
    await look("wait", card, [[waiting]], { zh: [[]], en: [[]] });
    await card.getByRole("button", { name: WORDS.zh.approved }).click();
    const running = panel.locator('[data-step="running"]', { has: page.locator("[data-visible-text]") });
    await running.waitFor({ timeout: 60_000 });
    // It is gone once the command ends, so it is read in both languages now.
    await check("the running step", running, [[waiting]], { zh: [[]] }, "zh");
    await setLang(page, "en");
    await check("the running step", running, [[waiting]], { en: [[]] }, "en");
    await setLang(page, "zh");
    writeFileSync(go, "");
    const ran = panel.locator('[data-tool="run_command"][data-step="done"]').first();
    await ran.waitFor({ timeout: 60_000 });
    await until(async () => (await panel.getByTitle(WORDS.zh.stop).count()) === 0, "the turn ends", 30_000);
    assert.match(await ran.locator(".ac-output").textContent(), /אב 1 2 גד/);
    await look("the step that ran", ran, [[waiting]], { zh: [[]], en: [[]] });

    // Auto mode runs the read-only yarn in the sandbox, which stops its writes.
    await panel.locator('select[name="approval-mode"]').selectOption("auto");
    const leave = await ask("leave", refused.length + 1);
    assert.equal(await leave.locator("[data-needs]").getAttribute("data-needs"), "write", "the sandbox named the files it refused");
    await look(
      "leave",
      leave,
      [["yarn why cards"], [path.join(home, "ملف 1 2.txt")], [path.join(home, "x⟨U+2800⟩y.txt")]],
      { zh: [[], [], [braille.zh]], en: [[], [], [braille.en]] },
    );

    // The same order and the marks' English names in English.
    await setLang(page, "en");
    for (const { what, el, texts, marks } of looked) await check(what, el, texts, marks, "en");
    await leave.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, "card-order-leave-en.png") });
    await answer(leave, "rejected", "en");

    assert.deepEqual(
      relay.calls("chat_approve").map((c) => c.args.approved),
      [...refused.map(() => false), true, false],
    );
    for (const file of [marker, ...names]) assert.equal(existsSync(file), false, `${file} was never written`);
    assert.deepEqual(readdirSync(out), [], "nothing was moved or copied out");
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "card-order-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await model.close();
    rmSync(out, { recursive: true, force: true });
  }
});
