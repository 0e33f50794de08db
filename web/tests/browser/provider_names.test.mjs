// Providers named whole, in the real page against the real command surface.
// A switch's message in English words the provider by the English name the
// provider list uses and keeps the host's sentence whole, however the name
// brackets itself ("zeplon云（Kavio 内置）", "Kimi（月之暗面）", a user's
// "我的中转（备用）"): on AI settings, where the Codex card names it the same
// way, and in the driver panel of every tool page. The driver panel of every
// tool page, the provider list of AI settings and the home page's tool cards
// show each name whole at 900 and 1440 px, in both languages. Screenshots go
// to build/test-artifacts/web/.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { addOwnProvider, findUnfitText, noteFailure, openView, setLang, showView, writeProgram } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const CLOUD = { zh: "zeplon云（Kavio 内置）", en: "zeplon cloud (built into Kavio)" };
const KIMI = { zh: "Kimi（月之暗面）", en: "Kimi (Moonshot AI)" };
const OFFICIAL = { zh: "官方直连（还原）", en: "Official direct (restore)" };
// A user's own provider: its name stays as the user wrote it in both languages.
const MINE = { id: "custom-mine", name: "我的中转（备用）" };
const LONG = { id: "custom-long", name: "我的备用中转线路（香港节点二号，晚上用）" };

// Every tool page with a driver panel: its view, and the line its switch to the cloud shows in each language.
const TOOL_PAGES = [
  ["claude", "Claude Code：已切到 {cloud}（deepseek-v4-flash）", "Claude Code: Switched to {cloud} (deepseek-v4-flash)"],
  ["codex-cli", "Codex：已切到 {cloud}（deepseek-v4-flash-codex）", "Codex: Switched to {cloud} (deepseek-v4-flash-codex)"],
  [
    "openclaw",
    "ClawX：已把 ClawX 模型切到 {cloud}（deepseek-v4-flash）\n请重启 ClawX 生效",
    "ClawX: Switched ClawX's model to {cloud} (deepseek-v4-flash)\nRestart ClawX for it to take effect",
  ],
  ["hermes", "Hermes：已把 Hermes 模型切到 {cloud}（deepseek-v4-flash）", "Hermes: Switched Hermes's model to {cloud} (deepseek-v4-flash)"],
  ["qwen", "Qwen Code：已把 Qwen Code 切到 {cloud}（deepseek-v4-flash）", "Qwen Code: Switched Qwen Code to {cloud} (deepseek-v4-flash)"],
  ["crush", "Crush：已把 Crush 切到 {cloud}（deepseek-v4-flash）", "Crush: Switched Crush to {cloud} (deepseek-v4-flash)"],
  ["opencode", "OpenCode：已把 OpenCode 切到 {cloud}（deepseek-v4-flash）", "OpenCode: Switched OpenCode to {cloud} (deepseek-v4-flash)"],
  ["pi", "pi：已把 pi 切到 {cloud}（deepseek-v4-flash）", "pi: Switched pi to {cloud} (deepseek-v4-flash)"],
];
const VIEWS = TOOL_PAGES.map(([view]) => view);
const HAN = /[\u3400-\u9fff]/;

/**
 * A home where every tool with a page is installed (stand-ins that only print
 * a version), the user has two providers of their own and Kimi is listed.
 */
async function startHome() {
  const relay = await startRelay({ viewport: { width: 1440, height: 820 } });
  const bin = path.join(relay.home, ".local", "bin");
  for (const command of ["claude", "codex", "openclaw", "hermes", "qwen", "crush", "opencode", "pi"]) {
    writeProgram(path.join(bin, command), ['echo "1.0.0"']);
  }
  for (const provider of [MINE, LONG]) await addOwnProvider(relay, provider);
  // Kimi, a built-in provider whose name has brackets of its own, put back on the list.
  const restored = await relay.harness.request({ cmd: "restore_provider", args: { id: "kimi" } });
  assert.equal(restored.ok, true, JSON.stringify(restored));
  await relay.goto();
  await waitForShell(relay.page);
  return relay;
}

const fill = (text, lang) => text.replaceAll("{cloud}", CLOUD[lang]);

/** The text of the message the latest call of a command brought, once the page shows it. */
async function messageAfter(relay, command, line, click) {
  const before = relay.calls(command).length;
  await click();
  await until(() => relay.calls(command)[before]?.reply !== undefined, `${command} is answered`, 60_000);
  await until(async () => (await line().count()) > 0, "the message shows", 10_000);
  return line().locator(".outcome-text").textContent();
}

test("a switch's English message names the provider whole by its English name, on AI settings and every tool page", async () => {
  const relay = await startHome();
  const shots = artifactsDir();
  const { page } = relay;
  try {
    for (const lang of ["zh", "en"]) {
      await setLang(page, lang);

      // Every tool page's driver panel, switched to the cloud.
      for (const [view, zh, en] of TOOL_PAGES) {
        await showView(page, view);
        const pick = page.locator(`[data-page="${view}"] [data-provider-id="zeplon"] button[data-action-id="runtime.driver.apply"]`);
        const expected = fill(lang === "zh" ? zh : en, lang);
        // This tool's message, not the one the last page left showing.
        const tool = expected.split(/[:：]/)[0];
        const toast = () => page.locator(".shell-toast").filter({ hasText: new RegExp(`^${tool}[:：].*${CLOUD[lang].slice(0, 6)}`) });
        const text = await messageAfter(relay, "apply_provider", toast, () => pick.click());
        assert.equal(text, expected, `${view} in ${lang}`);
        if (lang === "en") assert.ok(!HAN.test(text), `${view}: no Chinese left in ${JSON.stringify(text)}`);
      }
      // A user's own name is shown as the user wrote it, whole, beside the English.
      await showView(page, "claude");
      const mine = () => page.locator(".shell-toast").filter({ hasText: "relay-model" });
      const mineText = await messageAfter(relay, "apply_provider", mine, () =>
        page.locator(`[data-page="claude"] [data-provider-id="${MINE.id}"] button[data-action-id="runtime.driver.apply"]`).click(),
      );
      assert.equal(mineText, lang === "zh" ? `Claude Code：已切到 ${MINE.name}（relay-model）` : `Claude Code: Switched to ${MINE.name} (relay-model)`);
      await page.screenshot({ path: path.join(shots, `provider-names-message-${lang}.png`) });

      // AI settings: Codex back to official (its page switched it) and to the
      // cloud, its card naming the provider as the list does; Claude Code to
      // Kimi with a key typed, and back to official.
      await openView(page, "manage");
      const message = () => page.getByTestId("page-message");
      const use = async (target, id, key) => {
        await page.locator(`[data-target="${target}"][role="tab"]`).click();
        const row = page.locator(`[data-testid="provider-list"][data-target="${target}"] [data-provider="${id}"]`);
        if ((await row.getAttribute("class")).includes("mgr-row-open") === false) await row.locator('[role="button"]').first().click();
        if (key) await row.getByTestId("key-input").fill(key);
        return messageAfter(relay, target === "clawx" ? "apply_clawx_managed" : "apply_provider", message, () => row.getByTestId("switch-button").click());
      };
      assert.equal(await use("codex", "official"), lang === "zh" ? "Codex：已还原官方配置" : "Codex: Restored the official settings");
      const codex = await use("codex", "zeplon");
      assert.equal(codex.split("\n")[0], fill(lang === "zh" ? TOOL_PAGES[1][1] : TOOL_PAGES[1][2], lang));
      if (lang === "en") assert.ok(!HAN.test(codex), `AI settings' Codex message has no Chinese left: ${JSON.stringify(codex)}`);
      const status = page.locator('[data-target="codex"][role="tab"] [data-testid="target-status"]');
      const named = `${CLOUD[lang]} · deepseek-v4-flash-codex`;
      await until(async () => (await status.textContent()) === named, `the Codex card reads ${named}`);
      await page.screenshot({ path: path.join(shots, `provider-names-manager-${lang}.png`) });

      const kimi = await use("claude", "kimi", "sk-kimi-0000");
      assert.equal(kimi, lang === "zh" ? `Claude Code：已切到 ${KIMI.zh}（kimi-k2-turbo-preview）` : `Claude Code: Switched to ${KIMI.en} (kimi-k2-turbo-preview)`);
      assert.equal(
        await use("claude", "official"),
        lang === "zh" ? "Claude Code：已还原官方配置" : "Claude Code: Restored the official settings",
      );
    }
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "provider-names-message-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

test("the driver panels, the provider list and the home page's tool cards show whole names at 900 and 1440 px, in both languages", async () => {
  const relay = await startHome();
  const shots = artifactsDir();
  const { page } = relay;
  const problems = [];
  const notice = (where, width, lang, found) => problems.push(...found.map((f) => `${where} @ ${width} ${lang}: ${f.how} — ${f.where} — ${f.text}`));
  try {
    for (const lang of ["zh", "en"]) {
      await page.setViewportSize({ width: 1440, height: 820 });
      await setLang(page, lang);
      for (const width of [900, 1440]) {
        await page.setViewportSize({ width, height: 820 });
        for (const view of VIEWS) {
          await showView(page, view);
          const panel = `[data-page="${view}"] [data-testid="provider-switch"]`;
          await page.locator(`${panel} [data-provider-id="${LONG.id}"]`).waitFor();
          const names = await page.locator(`${panel} .ps-name`).allTextContents();
          for (const name of [CLOUD[lang], KIMI[lang], OFFICIAL[lang], MINE.name, LONG.name]) {
            assert.ok(names.includes(name), `${view} @ ${width} ${lang} lists ${name} (${names.join(", ")})`);
          }
          notice(view, width, lang, await page.evaluate(findUnfitText, panel));
          if (view === "claude") await page.screenshot({ path: path.join(shots, `provider-names-panel-${lang}-${width}.png`) });
        }

        await openView(page, "manage");
        const list = '[data-page="manage"] [data-testid="provider-list"]';
        await page.locator(`${list} [data-provider="${LONG.id}"]`).waitFor();
        notice("manage", width, lang, await page.evaluate(findUnfitText, `${list}, [data-page="manage"] [role="tablist"]`));

        await openView(page, "myai");
        const installed = '[data-section="installed"]';
        await page.locator(`${installed} [data-tool="hermes"]`).waitFor();
        const cards = await page.locator(`${installed} [data-installed] .myai-card-name`).allTextContents();
        for (const name of lang === "zh" ? ["Claude Code CLI", "Hermes Agent（Nous 官方）"] : ["Claude Code CLI", "Hermes Agent (official, by Nous)"]) {
          assert.ok(cards.includes(name), `the home @ ${width} ${lang} names ${name} (${cards.join(", ")})`);
        }
        notice("myai", width, lang, await page.evaluate(findUnfitText, installed));
        await page.screenshot({ path: path.join(shots, `provider-names-home-${lang}-${width}.png`) });
      }
    }
    assert.ok(problems.length === 0, `${problems.length} names cut or running out of their box:\n${problems.join("\n")}`);
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "provider-names-fit-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
