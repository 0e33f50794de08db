// The care-taking pages in the real page against the real command surface, in
// one harness home: the AI optimiser runs the doctor, optimises and reverts,
// and the shell start file comes back byte for byte; the backup page snapshots
// a fixture tree into a second folder and restores it after the tree changed;
// the safe uninstall panel scans the footprint and removes one item; the night
// shift page lists what those runs wrote to the journal. Every https address
// goes to a loopback server. Screenshots go to build/test-artifacts/web/.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  noteFailure,
  openView,
  routeHttpsTo,
  seenTexts,
  sendJson,
  setLang,
  shootWhole,
  startLoopback,
  toast,
  watchTexts,
} from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

// A user's start file with a blank line, Chinese text and no final newline:
// the revert has to give back exactly these bytes.
const BASHRC = "# 我的 bash 设置\nexport EDITOR=vim\n\nalias ll='ls -l'";
const NPMRC = "save-exact=true\nfund=true\n";

/** Every file under a folder: relative path → content (bytes as base64). */
function tree(root) {
  const out = {};
  const walk = (dir, rel) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const r = rel ? `${rel}/${name}` : name;
      if (statSync(full).isDirectory()) walk(full, r);
      else out[r] = readFileSync(full).toString("base64");
    }
  };
  walk(root, "");
  return out;
}

function writeTree(root, files) {
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    writeFileSync(path.join(root, rel), text);
  }
}

/**
 * The native confirmation box cannot open here (the harness's desktop answers
 * "no"); the relay answers it "yes" instead, as the user pressing OK, and
 * keeps the questions asked.
 */
function confirmWithOk(relay) {
  const asked = [];
  const request = relay.harness.request.bind(relay.harness);
  relay.harness.request = (line) => {
    if (typeof line.post === "string") {
      const msg = JSON.parse(line.post);
      if (msg.cmd === "plugin:dialog|message") {
        asked.push(JSON.parse(msg.args).message);
        return Promise.resolve({ reply: JSON.stringify({ ok: true, value: true }) });
      }
    }
    return request(line);
  };
  return asked;
}

/** Journal lines as the program writes them, each into the day file of its UTC day. */
function writeJournal(home, entries) {
  const dir = path.join(home, ".kavio", "journal");
  mkdirSync(dir, { recursive: true });
  for (const entry of entries) {
    const file = path.join(dir, `events-${new Date(entry.at).toISOString().slice(0, 10)}.jsonl`);
    writeFileSync(file, JSON.stringify({ v: 1, ...entry }) + "\n", { flag: "a" });
  }
}

test("AI optimiser, backup, safe uninstall and night shift against the real commands", { timeout: 600_000 }, async (t) => {
  const cloud = await startLoopback((req, res) => sendJson(res, 404, { error: "offline" }));
  const usb = mkdtempSync(path.join(tmpdir(), "kavio-usb-"));
  const relay = await startRelay({
    // The start file the optimiser edits is chosen by the login shell; the
    // desktop apps' data lies under the home's .config.
    env: { SHELL: "/bin/bash", XDG_CONFIG_HOME: undefined },
    viewport: { width: 1280, height: 900 },
  });
  const shots = artifactsDir();
  const { page, home } = relay;
  const asked = confirmWithOk(relay);
  try {
    routeHttpsTo(path.join(home, ".local", "bin"), cloud);
    writeFileSync(path.join(home, ".bashrc"), BASHRC);
    writeFileSync(path.join(home, ".npmrc"), NPMRC);
    // The footprint: the built-in skills copied into Claude Code.
    writeTree(path.join(home, ".claude", "skills", "kavio-aigc"), { "SKILL.md": "---\nname: kavio-aigc\n---\n" });
    // ClawX's data and the OpenClaw workspace.
    const clawx = path.join(home, ".config", "ClawX");
    const openclaw = path.join(home, ".openclaw");
    writeTree(clawx, { "config.json": '{"theme":"dark"}', "db/chat.sqlite": Buffer.from([0, 1, 2, 250, 251, 252]) });
    writeTree(openclaw, { "openclaw.json": '{"agents":{}}', "workspace/笔记.md": "# 今天\n- 修好 bug\n" });
    const clawxBefore = tree(clawx);
    const openclawBefore = tree(openclaw);

    await relay.goto();
    await waitForShell(page);

    await t.test("the optimiser runs the doctor, optimises with progress and reverts the start file exactly", async () => {
      await openView(page, "airuntime");
      await page.getByTestId("ar-score").waitFor({ timeout: 60_000 });
      const doctor = relay.calls("airuntime_doctor")[0];
      assert.ok(doctor, "the page ran the doctor");
      const report = JSON.parse(JSON.parse(doctor.reply).value);
      assert.equal(await page.getByTestId("ar-score").textContent(), String(report.score));
      const issues = report.checks.filter((c) => c.status === "warn" || c.status === "fail");
      assert.ok(issues.some((c) => c.id === "npmrc"), "the fixture's npm settings are an issue");
      assert.equal(await page.getByTestId("ar-issue").count(), issues.length);
      await shootWhole(page, path.join(shots, "care-airuntime-before.png"));

      await watchTexts(page, '[data-testid="ar-log"] pre');
      await page.getByRole("button", { name: "一键优化" }).click();
      await page.locator('[data-testid="ar-log"] pre', { hasText: "[环境组件] Node：" }).waitFor({ timeout: 300_000 });
      await until(async () => !(await page.getByRole("button", { name: "正在优化…" }).count()), "the optimisation ends", 300_000);
      assert.deepEqual(
        relay.calls("airuntime_run").map((c) => c.args.action),
        ["fix", "optimize"],
      );
      assert.ok(relay.calls("optimize_env").length === 1, "the missing components were asked for");
      const log = await page.locator('[data-testid="ar-log"] pre').textContent();
      assert.match(log, /\n  Git 已就绪/, "the component step's progress lines reach the change log");
      assert.ok((await seenTexts(page, '[data-testid="ar-log"] pre')).length >= 2, "the log grew while the run went on");
      const bashrc = readFileSync(path.join(home, ".bashrc"), "utf8");
      assert.ok(bashrc.startsWith(BASHRC) && bashrc.includes("# >>> kvrt >>>"), "the start file got the marked block");
      assert.notEqual(readFileSync(path.join(home, ".npmrc"), "utf8"), NPMRC);
      assert.equal(relay.calls("airuntime_doctor").length, 2, "the doctor ran again after the optimisation");
      await shootWhole(page, path.join(shots, "care-airuntime-optimised.png"));

      await page.getByRole("button", { name: "一键复原" }).click();
      await toast(page, "已回滚最近一次优化");
      assert.equal(relay.calls("airuntime_run").at(-1).args.action, "undo");
      assert.deepEqual(readFileSync(path.join(home, ".bashrc")), Buffer.from(BASHRC), "the start file is back byte for byte");
      assert.equal(readFileSync(path.join(home, ".npmrc"), "utf8"), NPMRC);
    });

    await t.test("a snapshot of the fixture tree goes to the second folder and restores it", async () => {
      await openView(page, "backup");
      await page.getByTestId("bk-root").filter({ hasText: home }).waitFor();
      relay.answerFileDialog(usb);
      await page.getByRole("button", { name: "换位置" }).click();
      await page.getByTestId("bk-root").filter({ hasText: usb }).waitFor();
      await page.getByTestId("bk-empty").waitFor();

      await watchTexts(page, '[data-testid="bk-progress"]');
      await page.locator('[data-action-id="runtime.backup.create"]').click();
      await toast(page, /^已备份 .*到 U 盘$/);
      const progress = await seenTexts(page, '[data-testid="bk-progress"]');
      assert.equal(progress[0], "准备备份…");
      assert.ok(progress.length >= 2, `progress lines were shown while backing up: ${JSON.stringify(progress)}`);
      await page.getByTestId("bk-snapshot").first().waitFor();
      assert.equal(await page.getByTestId("bk-snapshot").count(), 1);
      assert.ok(existsSync(path.join(usb, "Kavio-Sync")), "the snapshot lies in the chosen folder");
      assert.match(await page.getByTestId("bk-line").textContent(), /ClawX 对话与设置/);
      await shootWhole(page, path.join(shots, "care-backup.png"));

      // The tree changes after the snapshot: edited, added and deleted files.
      writeFileSync(path.join(clawx, "config.json"), '{"theme":"light"}');
      writeFileSync(path.join(openclaw, "workspace", "new.md"), "later");
      rmSync(path.join(openclaw, "workspace", "笔记.md"));

      await page.locator('[data-action-id="runtime.backup.restore"]').click();
      await toast(page, /^已还原 \d+ 项。请重新打开 ClawX 查看（本机原状态已自动备份）$/);
      assert.match(asked.at(-1), /^从「.+」\d{4}-\d\d-\d\d \d\d:\d\d 的快照还原到本机？\n· 会先关闭 ClawX\n/);
      assert.deepEqual(tree(clawx), clawxBefore, "ClawX's data is back");
      assert.deepEqual(tree(openclaw), openclawBefore, "the OpenClaw workspace is back");
    });

    await t.test("a backup after a killed restore tells the undo and the backup as sentences apart, in Chinese and English", async () => {
      // What a restore killed once it had put Claude's desktop folder where
      // there was none leaves: that folder (nothing in it yet) and its record.
      const leaveKilledRestore = () => {
        const made = path.join(home, ".config", "Claude");
        mkdirSync(made, { recursive: true });
        const { dev, ino } = statSync(made, { bigint: true });
        writeFileSync(
          path.join(home, ".kavio", "restore-swaps.json"),
          `{"snapshot": "", "ts": 1750000000000, "items": [{"name": "claude-desktop", "label": "Claude 桌面版", ` +
            `"target": ${JSON.stringify(made)}, "moved_aside": false, "staged": [${dev}, ${ino}], "old": null, ` +
            `"written_until": [4000000000, 0]}]}`,
        );
        return made;
      };
      await openView(page, "backup");
      let made = leaveKilledRestore();
      await page.locator('[data-action-id="runtime.backup.create"]').click();
      await toast(page, /^上次的还原在替换途中中断，已整份撤销：Claude 桌面版 都已恢复到那次还原之前的状态。已备份 \S.*到 U 盘。$/);
      assert.equal(existsSync(made), false, "the folder the killed restore made is gone");

      await setLang(page, "en");
      await openView(page, "backup");
      made = leaveKilledRestore();
      await page.locator('[data-action-id="runtime.backup.create"]').click();
      await toast(
        page,
        /^The last restore was interrupted while swapping and has been undone as a whole: Claude desktop app are as they were before it\. Backed up \S.* to the drive\.$/,
      );
      assert.equal(existsSync(made), false);
      await setLang(page, "zh");
    });

    await t.test("the footprint scan lists the copied skills and removes that one item", async () => {
      await openView(page, "advanced");
      const row = page.locator('[data-item-id="skills-in-tools"]');
      await row.waitFor({ timeout: 60_000 });
      assert.equal(await row.locator('input[type="checkbox"]').isChecked(), true, "a safe item is selected");
      await page.getByTestId("safe-uninstall").screenshot({ path: path.join(shots, "care-uninstall.png") });
      await row.getByRole("button", { name: "清除" }).click();
      await toast(page, "已清除所选项");
      await until(async () => (await row.count()) === 0, "the rescan no longer lists the item", 60_000);
      assert.deepEqual(relay.calls("cleanup_run")[0].args, { ids: ["skills-in-tools"], preserveUserData: false });
      assert.equal(existsSync(path.join(home, ".claude", "skills", "kavio-aigc")), false);
      assert.ok(existsSync(path.join(home, ".kavio")), "nothing else went");
    });

    await t.test("the night shift page lists the journal's entries, newest first, by window", async () => {
      const now = Date.now();
      writeJournal(home, [
        { at: now - 3 * 86_400_000, actor: "system", via: "system", kind: "note", name: "startup", ok: true },
        { at: now - 60_000, actor: "human", via: "gui", kind: "action", name: "runtime.backup.create", ok: true, ms: 812, err: null, keys: [] },
        { at: now - 30_000, actor: "ai", via: "mcp", kind: "action", name: "runtime.doc.write", target: "src/a.ts", ok: false, ms: 5, err: "denied", keys: [] },
      ]);
      await openView(page, "nightshift");
      await page.getByText("行为时间轴").waitFor();
      const rows = page.getByTestId("ns-entry");
      await rows.first().waitFor();
      assert.equal(relay.calls("journal_inspect")[0].args.days, 1);
      assert.equal(await rows.count(), 2, "today's two entries");
      assert.match(await rows.nth(0).textContent(), /^\d\d:\d\d:\d\dAIruntime\.doc\.writesrc\/a\.tsdenied$/);
      assert.match(await rows.nth(1).textContent(), /^\d\d:\d\d:\d\d你runtime\.backup\.create812ms$/);

      await page.getByRole("button", { name: "7 天" }).click();
      await until(async () => (await rows.count()) === 3, "the week's three entries", 20_000);
      assert.equal(await page.getByTestId("ns-group").count(), 2, "today and three days ago");
      assert.match(await page.getByTestId("ns-group").last().textContent(), /· 1 条\d\d:\d\d:\d\d系统startup$/);
      await shootWhole(page, path.join(shots, "care-nightshift.png"));
    });

    await t.test("in English the pages show the English texts, the night shift page too", async () => {
      await setLang(page, "en");
      await openView(page, "airuntime");
      await page.getByRole("button", { name: "One-click revert" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "One-click optimize" }).count(), 1);
      await shootWhole(page, path.join(shots, "care-airuntime-en.png"));
      await openView(page, "backup");
      await page.getByRole("heading", { name: "Backup / Sync to USB drive" }).waitFor();
      await openView(page, "nightshift");
      await page.getByText("Activity timeline").waitFor();
      await setLang(page, "zh");
    });

    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "care-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await cloud.close();
    rmSync(usb, { recursive: true, force: true });
  }
});
