// The AI tools home, the update offer and "要配哪些？" in the real page against
// the real command surface in a fresh home:
// - stand-in `claude` and `codex` programs first on PATH make both count as
//   installed; the home lists Claude Code and "打开终端" launches it, which a
//   stand-in terminal program (also first on PATH) records;
// - a loopback update server (reached through a curl stand-in that sends
//   https://HOST/PATH to it) offers a newer version; the upgrade's download
//   progress renders in the sidebar, and the broken package ends in the
//   reinstall offer. The page is told it runs on macOS (the one platform whose
//   upgrade runs in place), and the harness runs from a copy of its own so
//   nothing beside the real one is touched;
// - "要配哪些？" with Codex unticked writes the cloud into Claude Code's
//   settings and leaves Codex's config.toml byte for byte as it was.
// Screenshots of the home in both themes and both languages, of the update
// offer and of the dialog go to the artifacts folder.
//
// Steps that need commands the harness may not carry yet (list_tools,
// term_open_external, check_update, self_update, apply_zeplon_everywhere, …)
// are skipped with a note when it answers "unavailable" or "unknown command".
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, notInHarness, openView, routeHttpsTo, sendJson, setLang, setTheme, shootWhole, startLoopback, toast } from "./pageKit.mjs";
import { artifactsDir, harnessPath, startRelay, until, waitForShell } from "./relay.mjs";

const LATEST = "99.1.0";
const CODEX_CONFIG = ['model = "gpt-5"', "# the user's own Codex settings", ""].join("\n");

function writeProgram(file, lines) {
  writeFileSync(file, ["#!/bin/sh", ...lines, ""].join("\n"));
  chmodSync(file, 0o755);
}

/** Stand-in programs: the two AI tools and a terminal emulator that records what it was asked to run. */
function standIns(bin, record) {
  mkdirSync(bin, { recursive: true });
  writeProgram(path.join(bin, "claude"), ['echo "2.0.14 (Claude Code)"']);
  writeProgram(path.join(bin, "codex"), ['echo "codex-cli 0.50.0"']);
  writeProgram(path.join(bin, "x-terminal-emulator"), [
    `echo "ARGS: $*" >> '${record}'`,
    // The last argument is the script the terminal runs; keep its text.
    'for last; do :; done',
    `[ -f "$last" ] && cat "$last" >> '${record}'`,
    "exit 0",
  ]);
}

/** The update server: the version document, and a package that arrives slowly and is no package at all. */
function startUpdateServer() {
  return startLoopback((req, res) => {
    if (req.url.endsWith("/version.json")) {
      sendJson(res, 200, {
        version: LATEST,
        notes: "首页可以直接启动工具；升级更稳。",
        download_url: "https://www.zeplon.cn/kavio/",
        history: [{ version: LATEST, date: "2026-12-10", notes: "首页可以直接启动工具；升级更稳。" }],
      });
    } else if (req.url.endsWith(".zip")) {
      const chunk = Buffer.alloc(50_000, 0x5a);
      const chunks = 8;
      res.writeHead(200, { "content-type": "application/zip", "content-length": String(chunk.length * chunks) });
      let sent = 0;
      const timer = setInterval(() => {
        res.write(chunk);
        if (++sent === chunks) {
          clearInterval(timer);
          res.end();
        }
      }, 250);
      res.on("close", () => clearInterval(timer));
    } else {
      sendJson(res, 404, { error: "not here" });
    }
  });
}

// Run before the page's scripts: get_env answers as on macOS.
const AS_MACOS = `(() => {
  const wrap = (post) => async (text) => {
    const reply = await post(text);
    try {
      if (JSON.parse(text).cmd !== "get_env") return reply;
      const answer = JSON.parse(reply);
      if (answer && answer.ok && answer.value) answer.value.platform = "macos";
      return JSON.stringify(answer);
    } catch {
      return reply;
    }
  };
  let current = window.__kavioRelayPost;
  if (current) window.__kavioRelayPost = wrap(current);
  else
    Object.defineProperty(window, "__kavioRelayPost", {
      configurable: true,
      get: () => current,
      set: (fn) => {
        current = wrap(fn);
      },
    });
})();`;

/** The first reply of a command the page sent, parsed ({ ok, value } or { ok: false, error }). */
function firstReply(relay, name) {
  const call = relay.calls(name).find((c) => c.reply !== undefined);
  if (!call) return null;
  try {
    return JSON.parse(call.reply);
  } catch {
    return { raw: call.reply };
  }
}

function missingIn(relay, name) {
  const reply = firstReply(relay, name);
  return reply !== null && notInHarness(reply.error ?? reply.raw ?? "");
}

test("the home launches an installed tool, the update offer shows its progress, the driver dialog leaves unticked tools alone", async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "kavio-myai-"));
  const bin = path.join(work, "bin");
  const record = path.join(work, "terminal-record.txt");
  standIns(bin, record);
  // A harness of its own: a self-update works beside the running executable.
  const harness = path.join(work, "harness", "kavio-cmd-harness");
  mkdirSync(path.dirname(harness));
  copyFileSync(harnessPath(), harness);
  chmodSync(harness, 0o755);
  const updates = await startUpdateServer();
  const relay = await startRelay({
    harness,
    env: { PATH: `${bin}:${process.env.PATH}`, CODEX_HOME: "" },
    viewport: { width: 1280, height: 860 },
  });
  const shots = artifactsDir();
  const { page, home } = relay;
  const notes = [];
  const skip = (text) => {
    notes.push(text);
    t.diagnostic(text);
  };
  try {
    routeHttpsTo(home, updates);
    const codexConfig = path.join(home, ".codex", "config.toml");
    mkdirSync(path.dirname(codexConfig), { recursive: true });
    writeFileSync(codexConfig, CODEX_CONFIG);
    await page.addInitScript({ content: AS_MACOS });

    await relay.goto();
    await waitForShell(page);
    await openView(page, "myai");

    // ------------------------------------------------------------ the home lists and launches
    const claudeCard = page.locator('[data-section="installed"] [data-tool="claude-code"]');
    await until(() => relay.calls("list_tools").some((c) => c.reply !== undefined), "the tool list was asked for");
    if (missingIn(relay, "list_tools")) {
      skip("list_tools is not in this harness: the home's tool cards and the launch were not checked");
    } else {
      await claudeCard.waitFor({ timeout: 20_000 });
      assert.match(await claudeCard.textContent(), /Claude Code/);
      assert.match(await claudeCard.textContent(), /已安装/);
      await claudeCard.getByRole("button", { name: "打开终端" }).click();
      await until(() => relay.calls("term_open_external").some((c) => c.reply !== undefined), "the launch was sent");
      assert.deepEqual(relay.calls("term_open_external")[0].args, { cmd: "claude" });
      if (missingIn(relay, "term_open_external")) {
        skip("term_open_external is not in this harness: the launch fell back to the terminal view");
        await page.locator('main[data-active-view="terminal"]').waitFor();
        await openView(page, "myai");
      } else {
        await toast(page, /已为 .*Claude Code.* 打开独立终端/);
        await until(() => existsSync(record) && /claude/.test(readFileSync(record, "utf8")), "the stand-in terminal ran claude");
      }
    }

    for (const theme of ["light", "dark"]) {
      await setLang(page, "zh");
      await setTheme(page, theme);
      await shootWhole(page, path.join(shots, `myai-zh-${theme}.png`));
      await setLang(page, "en");
      await page.locator('[data-page="myai"]', { hasText: "Home · My AI" }).waitFor();
      await shootWhole(page, path.join(shots, `myai-en-${theme}.png`));
    }
    await setLang(page, "zh");
    await setTheme(page, "light");

    // ------------------------------------------------------------ the update offer and its progress
    await until(() => relay.calls("check_update").some((c) => c.reply !== undefined), "the update check ran");
    if (missingIn(relay, "check_update")) {
      skip("check_update is not in this harness: the update offer and its progress were not checked");
    } else {
      const offer = page.locator("[data-update-block]");
      await offer.getByRole("button", { name: "有新版 · 一键升级" }).waitFor({ timeout: 20_000 });
      assert.equal(await offer.locator('[data-update="upgrade"]').getAttribute("title"), `升级到 v${LATEST}`);
      await shootWhole(page, path.join(shots, "myai-update-offer.png"));
      // The percentages the sidebar shows while the package comes in.
      await page.evaluate(() => {
        window.__updateTexts = [];
        new MutationObserver(() => {
          const text = document.querySelector('[data-update="updating"]')?.textContent;
          if (text && window.__updateTexts.at(-1) !== text) window.__updateTexts.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await offer.locator('[data-update="upgrade"]').click();
      await until(() => relay.calls("self_update").length > 0, "the macOS branch calls self_update");
      const settled = await until(() => relay.calls("self_update").find((c) => c.reply !== undefined), "self_update settled", 60_000);
      const answer = JSON.parse(settled.reply);
      if (notInHarness(answer.error)) {
        skip("self_update is not in this harness: its progress events were not checked");
      } else {
        assert.equal(answer.ok, false, "a package that is no package fails");
        const texts = await page.evaluate(() => window.__updateTexts);
        assert.ok(
          texts.some((x) => /^升级中 ([1-9]\d?|100)%$/.test(x.trim())),
          `download progress was shown: ${JSON.stringify(texts)}`,
        );
        await toast(page, "自动升级未成功：");
        await offer.locator('[data-update="reinstall"]').waitFor({ timeout: 20_000 });
        assert.match(await offer.textContent(), /下载安装包重装/);
        assert.match(await offer.textContent(), /自动升级没换成功/);
        await shootWhole(page, path.join(shots, "myai-update-reinstall.png"));
      }
    }

    // ------------------------------------------------------------ "要配哪些？"
    // The step "一键配好" of the getting-started card, or the own-key card's offer when a tool runs on its own key.
    const opener = page.locator(
      '[data-section="start"] button:text-is("一键配好"), [data-section="own-key"] [data-action-id="runtime.driver.apply_everywhere"]',
    );
    await opener.first().waitFor({ timeout: 20_000 });
    await opener.first().click();
    const dialog = page.locator('[data-dialog="driver"]');
    await dialog.locator("[data-target], p").first().waitFor({ timeout: 20_000 });
    await until(() => relay.calls("detect_stack").some((c) => c.reply !== undefined), "the dialog asked what is installed");
    if (missingIn(relay, "detect_stack")) {
      skip("detect_stack is not in this harness: the driver dialog was not checked");
    } else {
      await dialog.locator('[data-target="claude"]').waitFor({ timeout: 20_000 });
      assert.equal(await dialog.locator('[data-target="codex"]').count(), 1, "Codex was found");
      await dialog.locator('[data-target="claude"] input').check();
      await dialog.locator('[data-target="codex"] input').uncheck();
      await shootWhole(page, path.join(shots, "myai-driver-dialog.png"));
      await dialog.getByRole("button", { name: "配置这 1 个" }).click();
      await until(() => relay.calls("apply_zeplon_everywhere").some((c) => c.reply !== undefined), "the cloud was applied", 60_000);
      assert.deepEqual(relay.calls("apply_zeplon_everywhere")[0].args, {
        providerId: "zeplon",
        apiKey: null,
        model: null,
        targets: ["claude"],
      });
      if (missingIn(relay, "apply_zeplon_everywhere")) {
        skip("apply_zeplon_everywhere is not in this harness: the written configuration was not checked");
      } else {
        await toast(page, /已接入zeplon云|接入失败/);
        const reply = firstReply(relay, "apply_zeplon_everywhere");
        assert.ok(reply.ok, `apply_zeplon_everywhere: ${JSON.stringify(reply)}`);
        await toast(page, /已接入zeplon云：.*现在国内直连/);
        const settings = JSON.parse(readFileSync(path.join(home, ".claude", "settings.json"), "utf8"));
        assert.ok(settings.env?.ANTHROPIC_BASE_URL, `Claude Code points at the cloud: ${JSON.stringify(settings)}`);
        assert.equal(readFileSync(codexConfig, "utf8"), CODEX_CONFIG, "the unticked Codex is untouched");
      }
    }

    assert.deepEqual(
      relay.errors.filter((e) => !/unavailable: `|unknown command/.test(e)),
      [],
      "no console error or page error",
    );
    if (notes.length) t.diagnostic(`skipped: ${notes.length} step(s)`);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "myai-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await updates.close();
    rmSync(work, { recursive: true, force: true });
  }
});
