// The built-in chat's approval cards and steps in Chromium against the real
// command surface, with a loopback model that asks for commands built to
// mislead: a line feed, a run of no-break spaces, bidi isolates or Braille
// blanks hiding a `touch` of a marker, and right-to-left words whose order is
// what the command does (`mv א ב`). Every card and step must show every line
// of the command and every hidden or blank-drawn character as a mark, each
// character drawn where its order puts it, inside the card, in both
// languages. In auto mode a stand-in yarn that the sandbox stops writing
// oddly named files asks to leave the sandbox; that card names the files the
// same way. Other stand-ins change a file's mode, owner, times or attributes,
// link to it, replace it or change what the card cannot name: each card says
// each change by its kind and the file it lands on. Every question but one
// harmless wait is refused, and nothing else runs.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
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
 * folder, which the sandbox refuses (or runs the lines `yarn` when given);
 * returns the chat's panel.
 */
async function openChat(relay, model, names, yarn = [...names.map((f) => `echo x > '${f}'`), "exit 1"]) {
  const { page, home } = relay;
  routeHttpsTo(path.join(home, ".local", "bin"), model);
  writeFileSync(path.join(home, "notes.txt"), "notes\n");
  writeProgram(path.join(home, ".local", "bin", "yarn"), yarn);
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

test("the card to leave the sandbox says each refused change by its kind and the file it lands on, in both languages", async () => {
  const relay = await startRelay({ viewport: { width: 1400, height: 900 } });
  const shots = artifactsDir();
  const { page, home } = relay;
  const O = path.join(home, "outside");
  const F = path.join(O, "f.txt");
  const q = (p) => `'${p}'`;
  // From a folder of the sandbox's own that is gone by then: a path the sandbox cannot name.
  const gone = `mkdir "$TMPDIR/d" && cd "$TMPDIR/d" && rmdir "$TMPDIR/d" && echo x > '../../${path.relative(tmpdir(), O)}/new.txt'`;
  const yarn = [
    'case "$2" in',
    `  mode) chmod 600 ${q(F)} || exit 1 ;;`,
    `  owner) chown "$(id -u):$(id -g)" ${q(F)} || exit 1 ;;`,
    `  times) touch -h -d 2001-01-01 ${q(F)} || exit 1 ;;`,
    `  xattr) /usr/bin/python3 -c "import os; os.setxattr('${F}', 'user.kavio', b'1')" || exit 1 ;;`,
    `  hard) ln ${q(F)} ${q(path.join(home, "hard"))} && echo more >> ${q(path.join(home, "hard"))} || exit 1 ;;`,
    `  private-hard) ln ${q(F)} "$TMPDIR/hard" && echo more >> "$TMPDIR/hard" || exit 1 ;;`,
    `  soft) ln -s ${q(O)} ${q(path.join(home, "out"))} && echo new > ${q(path.join(home, "out", "new.txt"))} || exit 1 ;;`,
    `  inplace) sed -i s/kept/changed/ ${q(F)} || exit 1 ;;`,
    `  over) mv ${q(path.join(O, "a.txt"))} ${q(F)} || exit 1 ;;`,
    `  private) echo 'echo ran' > "$TMPDIR/s" && chmod +x "$TMPDIR/s" && "$TMPDIR/s" || exit 1 ;;`,
    `  gone) ${gone} || exit 1 ;;`,
    `  several) chmod 600 ${q(F)}; touch -h -d 2001-01-01 ${q(F)}; echo x > ${q(path.join(O, "b.txt"))}; exit 1 ;;`,
    "esac",
    "echo done",
  ];
  mkdirSync(O);
  writeFileSync(F, "kept\n");
  writeFileSync(path.join(O, "a.txt"), "a\n");
  chmodSync(F, 0o644);
  const before = () =>
    Object.fromEntries(readdirSync(O).map((n) => [n, `${statSync(path.join(O, n)).mode} ${statSync(path.join(O, n)).mtimeMs} ${readFileSync(path.join(O, n), "utf8")}`]));
  const untouched = before();

  const REASON = {
    write: { zh: "这条命令在沙箱里写文件被拒绝了。", en: "The sandbox refused this command a file write." },
    change: {
      zh: "这条命令在沙箱里改文件的权限、属主、时间或扩展属性被拒绝了。",
      en: "The sandbox refused this command a change to a file's mode, owner, times or extended attributes.",
    },
    unnamed: {
      zh: "这条命令在沙箱里有改动被拒绝了，Kavio 说不出改的是哪个文件。",
      en: "The sandbox refused this command a change, and Kavio cannot tell which file it was to.",
    },
  };
  const UNNAMED = {
    zh: "沙箱拒绝的改动里有 Kavio 说不出是哪个文件的，批准后这些改动也会在沙箱外进行。",
    en: "Kavio cannot name the files of some changes the sandbox refused; if you approve, those changes happen outside the sandbox too.",
  };
  const TEMP = {
    zh: "它改自己临时文件的权限、属主、时间或扩展属性也被沙箱拒绝了。",
    en: "The sandbox refused it changes to the mode, owner, times or extended attributes of its own temporary files.",
  };
  // sed's temporary file beside the file it edits, as the card names it: "sed" and a random tail.
  const SED = path.join(O, "sed");
  // The case, its reason, and each line of the card as [kind, Chinese, English] ({S} the temporary's name),
  // then the extra lines (unnamed, temporary files).
  const cases = [
    ["mode", "change", [["mode", `要改 ${F} 的权限`, `It changes the mode of ${F}`]]],
    ["owner", "change", [["owner", `要改 ${F} 的属主`, `It changes the owner of ${F}`]]],
    ["times", "change", [["times", `要改 ${F} 的时间`, `It changes the times of ${F}`]]],
    // (Not "attributes": "attrib" is a word that makes a command ask anyway.)
    ["xattr", "change", [["attributes", `要改 ${F} 的扩展属性`, `It changes the extended attributes of ${F}`]]],
    [
      "hard",
      "write",
      [["hard_link", `要在 ${home}/hard 建 ${F} 的硬链接，写它就是写 ${F}`, `It makes a hard link to ${F} at ${home}/hard; writing it writes ${F}`]],
    ],
    ["private-hard", "write", [["hard_link", `要给 ${F} 建硬链接，写它就是写 ${F}`, `It makes a hard link to ${F}; writing it writes ${F}`]]],
    ["soft", "write", [["symlink", `要在 ${home}/out 建指向 ${O} 的符号链接`, `It makes a symbolic link at ${home}/out leading to ${O}`]]],
    [
      "inplace",
      "write",
      [
        ["write", "要写入：{S}", "It writes to: {S}"],
        ["replace", `要用 {S} 替换 ${F}`, `It replaces ${F} with {S}`],
      ],
    ],
    [
      "over",
      "write",
      [
        ["write", `要写入：${O}/a.txt`, `It writes to: ${O}/a.txt`],
        ["replace", `要用 ${O}/a.txt 替换 ${F}`, `It replaces ${F} with ${O}/a.txt`],
      ],
    ],
    ["private", "change", [], { temp: true }],
    ["gone", "unnamed", [], { unnamed: true }],
    [
      "several",
      "write",
      [
        ["mode", `要改 ${F} 的权限`, `It changes the mode of ${F}`],
        ["times", `要改 ${F} 的时间`, `It changes the times of ${F}`],
        ["write", `要写入：${O}/b.txt`, `It writes to: ${O}/b.txt`],
      ],
    ],
  ];
  const model = await startModel(Object.fromEntries(cases.map(([name]) => [name, `yarn why ${name}`])));
  try {
    const panel = await openChat(relay, model, [], yarn);
    await panel.locator('select[name="approval-mode"]').selectOption("auto");
    const { ask, answer } = chatTurns(panel);
    const seenCards = [];
    // What a card says, line by line, beside what it must say in a language.
    const check = async ({ name, card, why, lines, extra, sed }, lang) => {
      const said = await card.evaluate((el) => ({
        why: el.querySelector("[data-needs] > span")?.textContent ?? null,
        lines: [...el.querySelectorAll("[data-change]")].map((l) => [l.getAttribute("data-change"), l.textContent]),
        unnamed: el.querySelector("[data-unnamed]")?.textContent ?? null,
        temp: el.querySelector("[data-temp-changes]")?.textContent ?? null,
        // Each line's own words, its names (boxes) taken out.
        words: [...el.querySelectorAll("[data-change]")].map((l) => {
          const copy = l.cloneNode(true);
          for (const box of copy.querySelectorAll("[data-visible-text]")) box.replaceWith("·");
          return copy.textContent;
        }),
      }));
      const what = `${name} (${lang})`;
      assert.equal(said.why, REASON[why][lang], what);
      const want = lines.map(([kind, zh, en]) => [kind, (lang === "zh" ? zh : en).replaceAll("{S}", sed)]);
      assert.deepEqual(said.lines, want, what);
      assert.equal(said.unnamed, extra?.unnamed ? UNNAMED[lang] : null, what);
      assert.equal(said.temp, extra?.temp ? TEMP[lang] : null, what);
      // Every name drawn as a box of its own (with the cards' marks), none in the line's own words.
      for (const words of said.words) assert.ok(!words.includes("/") && words.includes("·"), `${what}: ${words}`);
      const seen = await measure(card);
      assert.deepEqual(seen.boxes.map((b) => b.marks), seen.boxes.map(() => []), what);
      assertInside(seen, what);
    };
    for (const [i, [name, why, lines, extra]] of cases.entries()) {
      const card = await ask(name, i);
      assert.equal(await card.locator("[data-needs]").getAttribute("data-needs"), "write", name);
      // sed's temporary file has a name of its own each run: the one the card gives.
      let sed = "";
      if (name === "inplace") {
        sed = await card.locator('[data-change="write"] [data-visible-text]').first().textContent();
        assert.ok(sed.startsWith(SED) && sed.length > SED.length, `sed's temporary file beside the file: ${sed}`);
      }
      const looked = { name, card, why, lines, extra, sed };
      await check(looked, "zh");
      seenCards.push(looked);
      await card.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(shots, `leave-change-${i + 1}.png`) });
      await answer(card, "rejected");
    }
    await setLang(page, "en");
    for (const looked of seenCards) await check(looked, "en");
    await seenCards[seenCards.length - 1].card.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, "leave-changes-en.png") });

    assert.deepEqual(relay.calls("chat_approve").map((c) => c.args.approved), cases.map(() => false));
    assert.deepEqual(before(), untouched, "a no changed nothing outside");
    for (const made of ["hard", "out"]) assert.equal(existsSync(path.join(home, made)), false, `${made} was never made`);
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "leave-changes-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await model.close();
  }
});
