// The pages show what the host answered, in the real page against the real
// command surface: the driver panel of the Claude Code CLI page does not
// offer a provider Claude Code cannot use and draws a switch that failed on a
// damaged settings.json as a failure; the Qwen Code page's official restore,
// the AI settings page's official restore of Claude Code and the Codex page's
// route stop each show, as a warning the user can read, what of the user's
// could not come back (Kavio's record gone, the first backup unreadable or
// gone), in Chinese and in English. Screenshots go to build/test-artifacts/web/.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { freePort, noteFailure, openView, setLang, showView, toast } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

/** An outcome line as the page draws it: its text, outcome, role, and the colour class of its icon. */
async function drawn(line) {
  return {
    text: await line.locator(".outcome-text").textContent(),
    tone: await line.getAttribute("data-tone"),
    role: await line.getAttribute("role"),
    icon: (await line.locator("svg").first().getAttribute("class")).split(" ").find((c) => c.startsWith("text-")),
  };
}

/** The toast whose text matches, once it shows. */
async function shownToast(page, text) {
  const line = page.locator(".shell-toast", { hasText: text }).first();
  await line.waitFor({ timeout: 60_000 });
  return line;
}

/** Qwen Code's settings as an older Kavio left them: the user's theme, and Kavio's provider with its key. */
const QWEN_SETTINGS = JSON.stringify(
  {
    theme: "Dracula",
    modelProviders: {
      openai: [
        {
          id: "deepseek-v4-flash",
          name: "zeplon云（Kavio）",
          baseUrl: "https://api.zeplon.cn/v1",
          description: "由 Kavio 配置：zeplon云",
          envKey: "KAVIO_ZEPLON_API_KEY",
        },
      ],
    },
    env: { KAVIO_ZEPLON_API_KEY: "sk-kv-left-behind-0000" },
    security: { auth: { selectedType: "openai" } },
    model: { name: "deepseek-v4-flash" },
  },
  null,
  2,
);

/** Qwen Code's settings with Kavio's entries and a first backup that is not the user's file (cut short). */
function writeQwenLeftovers(home) {
  const dir = path.join(home, ".qwen");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "settings.json"), QWEN_SETTINGS);
  writeFileSync(path.join(dir, "settings.json.kavio-bak"), '{"theme": "Drac');
}

const QWEN_LOST =
  "Qwen Code 的 settings.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：" +
  "model.name、modelProviders.openai、security.auth.selectedType（Kavio 的改动记录和备份都不在了）";

test("the tool pages' driver panel: a provider Claude Code cannot use is not offered, a failed switch is a failure, what could not come back is a warning", async () => {
  const relay = await startRelay({ env: { SHELL: "/bin/bash" } });
  const shots = artifactsDir();
  const { page, home } = relay;
  const settings = path.join(home, ".claude", "settings.json");
  // Cut off in the middle: Claude Code could not read it either.
  const damaged = '{\n  "theme": "dark",\n  "env": {\n    "ANTHROPIC_MODEL": "my-own"\n';
  try {
    for (const provider of [
      { id: "custom-dead-relay", name: "Dead Relay", openai_base: "http://127.0.0.1:9/v1", anthropic_base: null, api_key: "sk-dead-0000" },
      {
        id: "custom-loopback-relay",
        name: "Loopback Relay",
        openai_base: "http://127.0.0.1:9/v1",
        anthropic_base: "http://127.0.0.1:9/anthropic",
        api_key: "sk-loop-0000",
      },
    ]) {
      const added = await relay.harness.request({
        cmd: "add_provider",
        args: {
          provider: { ...provider, model: "loop-model", small_model: "loop-model", key_url: "", key_hint: "", builtin: false, builtin_recharge: false },
        },
      });
      assert.equal(added.ok, true, JSON.stringify(added));
    }
    mkdirSync(path.dirname(settings), { recursive: true });
    writeFileSync(settings, damaged);

    await relay.goto();
    await waitForShell(page);
    await showView(page, "claude");
    const panel = page.locator('[data-page="claude"] [data-testid="provider-switch"]');
    const pick = (id) => panel.locator(`[data-provider-id="${id}"] button[data-action-id="runtime.driver.apply"]`);
    await pick("custom-loopback-relay").waitFor();

    // Claude Code cannot use a provider without an Anthropic-style address:
    // not offered, with the reason AI settings gives.
    const reason = "Dead Relay 没有 Anthropic 接口地址，Claude Code 接不上它";
    assert.equal(await pick("custom-dead-relay").isDisabled(), true);
    assert.equal(await pick("custom-dead-relay").getAttribute("title"), reason);
    assert.equal(await panel.getByTestId("switch-blocked").textContent(), reason);
    assert.equal(await pick("custom-loopback-relay").isDisabled(), false);

    // A switch the damaged file stops is a failure: ✗, red, read out at once.
    await pick("custom-loopback-relay").click();
    const failed = await drawn(await shownToast(page, "settings.json"));
    assert.deepEqual({ ...failed, text: undefined }, { text: undefined, tone: "failed", role: "alert", icon: "text-danger" });
    assert.ok(!failed.text.startsWith("Claude Code："), failed.text);
    assert.equal(readFileSync(settings, "utf8"), damaged, "the file Claude Code could not read is left as it was");
    await page.screenshot({ path: path.join(shots, "host-answers-claude-failed.png") });

    // The Qwen Code page, official, with Kavio's record gone and a first
    // backup that is not the user's file: Kavio's entries go, and the page
    // says that what they replaced could not come back.
    writeQwenLeftovers(home);
    await showView(page, "qwen");
    const qwenPanel = page.locator('[data-page="qwen"] [data-testid="provider-switch"]');
    await qwenPanel.locator('[data-provider-id="official"] button[data-action-id="runtime.driver.apply"]').click();
    const warned = await shownToast(page, "没法还原");
    assert.deepEqual(await drawn(warned), {
      text: `Qwen Code：已移除 Qwen Code 的zeplon云配置\n${QWEN_LOST}`,
      tone: "warning",
      role: "alert",
      icon: "text-warning",
    });
    const left = JSON.parse(readFileSync(path.join(home, ".qwen", "settings.json"), "utf8"));
    assert.equal(left.theme, "Dracula");
    assert.ok(!JSON.stringify(left).includes("KAVIO_ZEPLON"), JSON.stringify(left));
    await page.screenshot({ path: path.join(shots, "host-answers-qwen-warning-zh.png") });
    // It stays until it is closed.
    await warned.getByRole("button", { name: "关闭" }).click();
    await warned.waitFor({ state: "detached" });

    // The same in English, worded from the form of the host's sentence.
    await setLang(page, "en");
    writeQwenLeftovers(home);
    await showView(page, "qwen");
    await qwenPanel.locator('[data-provider-id="official"] button[data-action-id="runtime.driver.apply"]').click();
    const english = await drawn(await shownToast(page, "cannot be put back"));
    assert.equal(
      english.text,
      "Qwen Code: Removed the Zeplon Cloud settings from Qwen Code\n" +
        "Kavio's entries are out of Qwen Code's settings.json, but your own values they replaced cannot be put back: " +
        "model.name、modelProviders.openai、security.auth.selectedType (Kavio's change record and backups are gone)",
    );
    assert.equal(english.tone, "warning");
    await page.screenshot({ path: path.join(shots, "host-answers-qwen-warning-en.png") });
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "host-answers-tools-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

test("AI settings: Claude Code's official restore shows what could not come back as a warning", async () => {
  const relay = await startRelay();
  const shots = artifactsDir();
  const { page, home } = relay;
  const settings = path.join(home, ".claude", "settings.json");
  try {
    // Pointed at this system's cloud with a key nobody knows any more, and no record of it.
    mkdirSync(path.dirname(settings), { recursive: true });
    writeFileSync(
      settings,
      JSON.stringify(
        {
          theme: "dark",
          env: {
            ANTHROPIC_BASE_URL: "https://api.zeplon.cn",
            ANTHROPIC_AUTH_TOKEN: "sk-a-key-nobody-knows-any-more",
            ANTHROPIC_MODEL: "deepseek-v4-flash",
          },
        },
        null,
        2,
      ),
    );
    await relay.goto();
    await waitForShell(page);
    await openView(page, "manage");
    const official = page.locator('[data-provider="official"]');
    await official.locator('[role="button"]').first().click();
    await official.getByTestId("switch-button").click();
    const line = page.getByTestId("page-message");
    await until(async () => (await line.getAttribute("data-tone").catch(() => null)) === "warning", "the message warns");
    const shown = await drawn(line);
    assert.equal(shown.role, "alert");
    assert.equal(shown.icon, "text-warning");
    const [done, note] = shown.text.split("\n");
    assert.equal(done, "Claude Code：已还原官方配置");
    assert.equal(
      note,
      "Claude Code 的 settings.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：" +
        "env.ANTHROPIC_BASE_URL、env.ANTHROPIC_AUTH_TOKEN、env.ANTHROPIC_MODEL（Kavio 的改动记录和备份都不在了）",
    );
    const left = JSON.parse(readFileSync(settings, "utf8"));
    assert.deepEqual(left, { theme: "dark", env: {} });
    await page.screenshot({ path: path.join(shots, "host-answers-manager-warning.png"), fullPage: true });
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "host-answers-manager-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

test("the Codex page: a route stop that could not give the user's values back says so", async () => {
  const proxyPort = await freePort();
  // CODEX_HOME empty: the route uses ~/.codex of the harness home.
  const relay = await startRelay({ env: { KAVIO_CODEX_PROXY_PORT: String(proxyPort), CODEX_HOME: "" } });
  const shots = artifactsDir();
  const { page, home } = relay;
  const codexDir = path.join(home, ".codex");
  const config = path.join(codexDir, "config.toml");
  const route = page.locator('[data-section="route"]');
  const chip = route.locator("[data-route-chip]");
  try {
    mkdirSync(codexDir, { recursive: true });
    writeFileSync(config, 'model = "gpt-5"\nmodel_provider = "mine"\n# my own notes\n');
    await relay.goto();
    await waitForShell(page);
    await openView(page, "codex");
    await until(async () => (await chip.textContent()) === "已关 · 直连贵的 GPT", "the route shows as off");
    await route.locator('[data-model="deepseek-v4-flash"]').click();
    await toast(page, "已切到 DeepSeek V4 Flash · 重启 Codex 生效");
    await until(async () => /^当前：/.test(await chip.textContent()), "the chip shows the route in effect");

    // Kavio's record and every copy of the user's file gone.
    rmSync(path.join(home, ".kavio"), { recursive: true, force: true });
    for (const name of readdirSync(codexDir)) {
      if (name.startsWith("config.toml.kavio-")) rmSync(path.join(codexDir, name));
    }
    await route.getByRole("button", { name: "关闭路由（直连贵 GPT）" }).click();
    const shown = await drawn(await shownToast(page, "已关路由"));
    assert.equal(shown.tone, "warning");
    assert.equal(shown.role, "alert");
    const [done, note] = shown.text.split("\n");
    assert.equal(done, "已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）");
    assert.equal(
      note,
      "Codex 的 config.toml 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：model_provider、model（Kavio 的改动记录和备份都不在了）",
    );
    const text = readFileSync(config, "utf8");
    assert.ok(!text.includes("kavio"), text);
    assert.ok(text.includes("# my own notes"), text);
    await page.screenshot({ path: path.join(shots, "host-answers-codex-stop.png") });
    assert.ok(!existsSync(path.join(codexDir, "config.toml.kavio-codexproxy-bak")));
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "host-answers-codex-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
