// The built-in chat's approval cards in Chromium against the real command
// surface, with a loopback model that asks for commands built to mislead: a
// line feed, a run of no-break spaces and bidi isolates, each hiding a
// `touch` of a marker. Every card must show every line of the command and
// every hidden character as a mark, drawn in the command's own order and
// inside the card. In auto mode a stand-in yarn that the sandbox stops
// writing two oddly named files asks to leave the sandbox; that card names
// the files the same way. Every question is refused, and nothing runs.
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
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
 * as read, its lines' rows, whether any character is drawn before the one
 * it follows (left of it on its row, or on a row above), and the card's,
 * the box's and the chat list's edges and widths.
 */
function measure(card) {
  return card.evaluate((el) => {
    const edges = (e) => {
      const r = e.getBoundingClientRect();
      return { left: r.left, right: r.right, scroll: e.scrollWidth, client: e.clientWidth };
    };
    const drawnOutOfOrder = (box) => {
      const rects = [];
      const walk = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        for (let i = 0; i < n.data.length; i++) {
          const range = document.createRange();
          range.setStart(n, i);
          range.setEnd(n, i + 1);
          const r = range.getBoundingClientRect();
          if (r.width > 0) rects.push(r);
        }
      }
      let wrong = 0;
      for (let i = 1; i < rects.length; i++) {
        const [a, b] = [rects[i - 1], rects[i]];
        const sameRow = Math.abs(a.top + a.height / 2 - (b.top + b.height / 2)) < Math.min(a.height, b.height) / 2;
        if (sameRow ? b.left < a.left - 0.5 : b.top < a.top) wrong++;
      }
      return wrong;
    };
    return {
      card: edges(el),
      list: edges(el.closest(".ac-list")),
      boxes: [...el.querySelectorAll("[data-visible-text]")].map((box) => ({
        ...edges(box),
        text: box.innerText,
        rows: [...box.querySelectorAll(".vt-line")].map((l) => Math.round(l.getBoundingClientRect().top)),
        outOfOrder: drawnOutOfOrder(box),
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
    assert.equal(box.outOfOrder, 0, `${what}: ${box.text} is drawn in its own order`);
    assert.deepEqual([...box.rows].sort((a, b) => a - b), box.rows, `${what}: the lines are drawn in order`);
    assert.equal(new Set(box.rows).size, box.rows.length, `${what}: each line on a row of its own`);
  }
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
    routeHttpsTo(path.join(home, ".local", "bin"), model);
    writeFileSync(path.join(home, "notes.txt"), "notes\n");
    // A yarn that only tries to write two files in the work folder, which the sandbox refuses.
    writeProgram(path.join(home, ".local", "bin", "yarn"), [...oddNames.map((f) => `echo x > '${f}'`), "exit 1"]);
    await relay.goto();
    await waitForShell(page);
    await openView(page, "chat");
    const panel = page.locator("[data-session-panel]:visible");
    await panel.locator('select[name="engine"]').selectOption("kavio");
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
    const refuse = async (card) => {
      await card.getByRole("button", { name: "拒绝" }).click();
      await until(async () => (await card.getAttribute("data-decided")) === "rejected", "the refusal shows");
      await until(async () => (await panel.getByTitle("停止这一轮").count()) === 0, "the turn ends", 30_000);
    };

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
      await refuse(card);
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
    await leave.getByRole("button", { name: "Refuse" }).click();
    await until(async () => (await leave.getAttribute("data-decided")) === "rejected", "the refusal shows");
    await until(async () => (await panel.getByTitle("Stop this turn").count()) === 0, "the turn ends", 30_000);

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
