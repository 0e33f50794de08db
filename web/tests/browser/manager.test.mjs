// The AI settings page against the real command surface in a fresh home: a
// provider with its own key is added, applied to Claude Code and Codex (their
// configuration files are read back from the home), tested against loopback
// providers that answer and that refuse the key, and both tools are restored
// to their official login. The tests' outcomes are still shown after a reload
// and after a restart of the back end, until the key changes. Screenshots of
// the page in both themes and both languages go to build/test-artifacts/web/.
//
// Steps that need commands the harness may not carry yet (the provider test,
// the local usage) are skipped with a note when it answers "unavailable" or
// "unknown command".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { freePort, noteFailure, notInHarness, openView, sendJson, setLang, setTheme, startLoopback } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const GOOD_KEY = "sk-loop-GOODKEY-7f3a9c21";
const BAD_KEY = "sk-loop-BADKEY-00e4d5b6";
const RENEWED_KEY = "sk-loop-RENEWED-5c1d2e3f";
const REPLY = "pong from loopback";

/** A loopback model provider: /good answers in both API styles, /bad refuses every key. */
function startProvider() {
  return startLoopback((req, res) => {
    if (req.url.startsWith("/bad/")) {
      sendJson(res, 401, {
        error: { message: "Incorrect API key provided", type: "invalid_request_error", code: "invalid_api_key" },
      });
    } else if (req.method === "POST" && req.url === "/good/v1/messages") {
      sendJson(res, 200, {
        id: "msg_1",
        type: "message",
        role: "assistant",
        model: "loop-model",
        content: [{ type: "text", text: REPLY }],
        stop_reason: "end_turn",
        usage: { input_tokens: 5, output_tokens: 3 },
      });
    } else if (req.method === "POST" && req.url === "/good/v1/chat/completions") {
      sendJson(res, 200, {
        id: "c1",
        object: "chat.completion",
        choices: [{ index: 0, message: { role: "assistant", content: REPLY } }],
      });
    } else if (req.method === "GET" && req.url === "/good/v1/models") {
      sendJson(res, 200, { object: "list", data: [{ id: "loop-model" }, { id: "loop-large" }] });
    } else {
      sendJson(res, 404, { error: { message: `no route ${req.method} ${req.url}` } });
    }
  });
}

/** One Claude Code session line of today, for the local usage. */
function writeClaudeSession(home) {
  const dir = path.join(home, ".claude", "projects", "-home-demo");
  mkdirSync(dir, { recursive: true });
  const now = new Date().toISOString();
  const lines = [
    { model: "claude-sonnet-4-5", input: 120_000, output: 3_000 },
    { model: "claude-sonnet-4-5", input: 80_000, output: 2_000 },
    { model: "claude-haiku-4-5", input: 9_000, output: 800 },
  ].map((u, i) =>
    JSON.stringify({
      type: "assistant",
      uuid: `u-${i}`,
      requestId: `req-${i}`,
      timestamp: now,
      message: { id: `msg-${i}`, model: u.model, role: "assistant", usage: { input_tokens: u.input, output_tokens: u.output } },
    }),
  );
  writeFileSync(path.join(dir, "session-1.jsonl"), lines.join("\n") + "\n");
}

/** Every file under a folder. */
function filesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(p));
    else if (entry.isFile()) out.push(p);
  }
  return out;
}

const modeOf = (file) => (statSync(file).mode & 0o777).toString(8);

async function openManage(page) {
  await openView(page, "manage");
  await page.locator('[data-provider="zeplon"]').waitFor();
}

/** Records every text the page message line shows, in order (each clears itself after 3 s). */
async function recordMessages(page) {
  await page.evaluate(() => {
    const seen = [];
    let last = null;
    const look = () => {
      const text = document.querySelector('[data-testid="page-message"]')?.textContent ?? null;
      if (text !== last && text) seen.push(text);
      last = text;
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__pageMessages = seen;
  });
  return { next: 0 };
}

/** Waits for the next page message that matches (a text exactly, or a pattern) and returns it. */
async function pageMessage(page, expected) {
  const pattern =
    expected instanceof RegExp ? expected : new RegExp(`^${expected.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  const handle = await page.waitForFunction(
    ({ source, flags, from }) => {
      const seen = window.__pageMessages ?? [];
      for (let i = from; i < seen.length; i++) {
        if (new RegExp(source, flags).test(seen[i])) return { text: seen[i], index: i };
      }
      return null;
    },
    { source: pattern.source, flags: pattern.flags, from: messages.next },
    { timeout: 20_000, polling: 50 },
  );
  const found = await handle.jsonValue();
  messages.next = found.index + 1;
  return found.text;
}

let messages = { next: 0 };

async function chooseTarget(page, id) {
  await page.locator(`[role="tab"][data-target="${id}"]`).click();
  await page.locator(`[data-testid="provider-list"][data-target="${id}"]`).waitFor();
}

/** Opens a row (unless it is open already). */
async function openRow(page, id) {
  const head = page.locator(`[data-provider="${id}"] [role="button"]`).first();
  if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
  await page.locator(`[data-provider="${id}"] [data-testid="switch-button"]`).waitFor();
}

/**
 * What a row shows of its last test: the dot by its name ("on", "error" or
 * null) and, with the row open, the result box (its text and whether it is
 * red), or null.
 */
async function testShown(page, id) {
  const row = page.locator(`[data-provider="${id}"]`);
  const dot = row.locator('[data-testid="test-dot"]');
  const box = row.locator('[data-testid="test-result"]');
  return {
    dot: (await dot.count()) ? ((await dot.getAttribute("class")).includes("dot-error") ? "error" : "on") : null,
    box: (await box.count()) ? { text: await box.textContent(), red: (await box.getAttribute("class")).includes("mgr-result-bad") } : null,
  };
}

/** Waits until a row shows its last test as `dot` says (null: shows none), and returns what it shows. */
async function waitForTestShown(page, id, dot) {
  let last;
  await until(async () => {
    last = await testShown(page, id);
    return last.dot === dot;
  }, `${id} shows its test as ${dot}`);
  return last;
}

/** The two rows after a reload or a restart: the failed test red with its error, the passed one green. */
async function expectKeptTests(page, good, bad, badError) {
  await openManage(page);
  await waitForTestShown(page, bad, "error");
  await waitForTestShown(page, good, "on");
  await openRow(page, bad);
  assert.deepEqual((await testShown(page, bad)).box, { text: badError, red: true });
  await openRow(page, good);
  const passed = (await testShown(page, good)).box;
  assert.equal(passed.red, false);
  assert.match(passed.text, /^上次测试连通 ✓ · \d+ms$/);
}

async function addProvider(page, fields) {
  await page.getByRole("button", { name: "添加供应商", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  await dialog.getByTestId("field-name").fill(fields.name);
  await dialog.getByTestId("field-base").fill(fields.base);
  await dialog.getByTestId("field-key").fill(fields.key);
  await dialog.getByTestId("field-model").fill(fields.model);
  if (fields.anthropic) {
    await dialog.getByRole("button", { name: /高级/ }).click();
    await dialog.getByTestId("field-anthropic").fill(fields.anthropic);
  }
  await dialog.getByRole("button", { name: "保存", exact: true }).click();
  await pageMessage(page, `已保存「${fields.name}」`);
  await dialog.waitFor({ state: "detached" });
}

test("providers are added, applied to Claude Code and Codex, tested and restored; keys stay where they belong", async (t) => {
  const provider = await startProvider();
  const proxyPort = await freePort();
  const relay = await startRelay({ env: { KAVIO_CODEX_PROXY_PORT: String(proxyPort) } });
  const shots = artifactsDir();
  const { page, home } = relay;
  const skipped = [];
  const settingsFile = path.join(home, ".claude", "settings.json");
  const codexConfig = path.join(home, ".codex", "config.toml");
  try {
    writeClaudeSession(home);
    await relay.goto();
    await waitForShell(page);
    messages = await recordMessages(page);
    await openManage(page);
    await page.screenshot({ path: path.join(shots, "manager-zh-light-start.png"), fullPage: true });

    // ---------------------------------------------------------------- add
    await addProvider(page, {
      name: "Loopback Relay",
      base: `${provider.url}/good/v1`,
      key: GOOD_KEY,
      model: "loop-model",
      anthropic: `${provider.url}/good`,
    });
    await addProvider(page, { name: "Bad Relay", base: `${provider.url}/bad/v1`, key: BAD_KEY, model: "loop-model" });
    const good = "custom-loopback-relay";
    const bad = "custom-bad-relay";
    await page.locator(`[data-provider="${good}"]`).waitFor();
    await page.locator(`[data-provider="${bad}"]`).waitFor();
    const stored = JSON.parse(readFileSync(path.join(home, ".kavio", "providers.json"), "utf8"));
    assert.deepEqual(
      stored.map((p) => [p.id, p.api_key, p.anthropic_base]),
      [
        [good, GOOD_KEY, `${provider.url}/good`],
        [bad, BAD_KEY, null],
      ],
    );

    // ------------------------------------------------------- apply: Claude Code
    await openRow(page, good);
    const claudeSwitch = page.locator(`[data-provider="${good}"] [data-testid="switch-button"]`);
    assert.equal((await claudeSwitch.textContent()).trim(), "启用");
    await claudeSwitch.click();
    await pageMessage(page, "Claude Code：已切到 Loopback Relay（loop-model）");
    const settings = JSON.parse(readFileSync(settingsFile, "utf8"));
    assert.equal(settings.env.ANTHROPIC_BASE_URL, `${provider.url}/good`);
    assert.equal(settings.env.ANTHROPIC_AUTH_TOKEN, GOOD_KEY);
    assert.equal(settings.env.ANTHROPIC_MODEL, "loop-model");
    assert.equal(modeOf(settingsFile), "600");
    await until(
      async () =>
        (await page.locator('[role="tab"][data-target="claude"] [data-testid="target-status"]').textContent()) ===
        "Loopback Relay · loop-model",
      "the Claude Code card names the provider",
    );
    // The active row now reads 使用中 until another model is typed.
    await until(async () => (await claudeSwitch.textContent()).trim() === "使用中", "the active row is in use");

    // ------------------------------------------------------------- apply: Codex
    await chooseTarget(page, "codex");
    await openRow(page, good);
    assert.equal(await page.locator(`[data-provider="${good}"] [data-testid="model-input"]`).inputValue(), "loop-model");
    await page.locator(`[data-provider="${good}"] [data-testid="switch-button"]`).click();
    // Codex speaks only the Responses API: the host says it goes through the local proxy.
    await pageMessage(page, "Codex：已切到 Loopback Relay（loop-model）\n经本地代理转换（Codex 已不支持 chat 接口）");
    const toml = readFileSync(codexConfig, "utf8");
    assert.match(toml, /^model = "loop-model"$/m);
    assert.match(toml, new RegExp(`^base_url = "http://127\\.0\\.0\\.1:${proxyPort}/v1"$`, "m"));
    assert.match(toml, /^model_provider = "[^"]+"$/m);
    assert.equal(modeOf(codexConfig), "600");
    const route = JSON.parse(readFileSync(path.join(home, ".kavio", "codex-route.json"), "utf8"));
    assert.equal(route.base_url, `${provider.url}/good/v1`);
    await until(
      async () =>
        (await page.locator('[role="tab"][data-target="codex"] [data-testid="target-status"]').textContent()) ===
        "Loopback Relay · loop-model",
      "the Codex card names the provider",
    );
    await page.screenshot({ path: path.join(shots, "manager-zh-light-applied.png"), fullPage: true });

    // ------------------------------------------------------------ provider test
    await openRow(page, good);
    await page.locator(`[data-provider="${good}"] button[title="测试连通"]`).click();
    const first = await pageMessage(page, /连通 ✓|测试失败|测试异常/);
    if (notInHarness(first)) {
      skipped.push("test_provider (the harness has no body for it yet)");
    } else {
      assert.match(first, /^Loopback Relay 连通 ✓ \d+ms$/);
      const box = page.locator(`[data-provider="${good}"] [data-testid="test-result"]`);
      assert.match(await box.textContent(), new RegExp(`^「${REPLY}」 · \\d+ms$`));
      const asked = provider.requests.find((r) => r.url === "/good/v1/messages");
      assert.ok(asked, "the good provider was asked in the Anthropic style");
      assert.equal(asked.headers["x-api-key"], GOOD_KEY);

      await openRow(page, bad);
      await page.locator(`[data-provider="${bad}"] button[title="测试连通"]`).click();
      await pageMessage(page, "Bad Relay 测试失败");
      const badBox = page.locator(`[data-provider="${bad}"] [data-testid="test-result"]`);
      await badBox.waitFor();
      assert.ok((await badBox.getAttribute("class")).includes("mgr-result-bad"));
      const shown = await badBox.textContent();
      assert.ok(shown.trim() !== "", "the refusal is shown");
      assert.ok(!shown.includes(BAD_KEY), "the refused key is not repeated in the error");
      assert.equal(
        provider.requests.find((r) => r.url === "/bad/v1/chat/completions")?.headers.authorization,
        `Bearer ${BAD_KEY}`,
      );
      await page.screenshot({ path: path.join(shots, "manager-zh-light-tested.png"), fullPage: true });

      // ------------------------------------- the outcomes stay after a reload
      await relay.goto();
      await waitForShell(page);
      messages = await recordMessages(page);
      await expectKeptTests(page, good, bad, shown);
      await page.screenshot({ path: path.join(shots, "manager-zh-light-kept.png"), fullPage: true });

      // ------------------------------- and after a restart of the back end
      const restarted = await startRelay();
      try {
        mkdirSync(path.join(restarted.home, ".kavio"));
        for (const file of ["providers.json", "provider-tests.json"]) {
          copyFileSync(path.join(home, ".kavio", file), path.join(restarted.home, ".kavio", file));
        }
        await restarted.goto();
        await waitForShell(restarted.page);
        await expectKeptTests(restarted.page, good, bad, shown);
        assert.deepEqual(
          restarted.errors.filter((e) => !notInHarness(e)),
          [],
          "no console error or page error after the restart",
        );
      } finally {
        await restarted.close();
      }

      // ------------------------------ until the key it was made with changes
      await page.locator(`[data-provider="${bad}"] button[title="编辑"]`).click();
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      await dialog.getByTestId("field-key").fill(RENEWED_KEY);
      await dialog.getByRole("button", { name: "保存", exact: true }).click();
      await pageMessage(page, "已保存「Bad Relay」");
      await until(
        () => relay.calls("kept_provider_test").some((c) => c.args?.apiKey === RENEWED_KEY && c.reply !== undefined),
        "the kept test was asked for with the new key",
      );
      await openRow(page, bad);
      assert.deepEqual(await waitForTestShown(page, bad, null), { dot: null, box: null });
      assert.equal((await testShown(page, good)).dot, "on");
    }

    // ---------------------------------------------------- keys stay where shown
    const html = await page.evaluate(() => document.documentElement.outerHTML);
    const visible = await page.evaluate(() => document.body.innerText);
    for (const key of [GOOD_KEY, BAD_KEY, RENEWED_KEY]) assert.ok(!html.includes(key), "a provider's key is not in the page");
    // The device key (when the harness has it) shows shortened on the balance strip, whole only as its tooltip.
    const deviceKey = relay.calls("get_device_key").map((c) => JSON.parse(c.reply ?? "{}")).find((r) => r.ok)?.value?.key;
    if (deviceKey) {
      assert.equal(html.split(deviceKey).length - 1, 1, "the device key appears once, as the strip's tooltip");
      assert.equal(await page.locator(`[title="${deviceKey}"]`).count(), 1);
      assert.ok(!visible.includes(deviceKey));
    }
    const holders = filesUnder(home).filter((f) => readFileSync(f).includes(GOOD_KEY));
    assert.ok(holders.length > 0);
    for (const f of holders) {
      assert.equal(modeOf(f), "600", `${path.relative(home, f)} holds a key and is private`);
      assert.ok(!/\.(log|jsonl)$/.test(f) && !f.includes(`${path.sep}logs${path.sep}`), `${f} is no log`);
    }

    // ------------------------------------------------- usage bill and poster
    await page.getByRole("button", { name: /用量账单/ }).click();
    await until(() => relay.calls("query_local_usage").some((c) => c.reply !== undefined), "the local usage was asked for");
    const usageReply = relay.calls("query_local_usage").at(-1).reply;
    if (notInHarness(usageReply)) {
      skipped.push("query_local_usage (the harness has no body for it yet)");
    } else {
      await page.getByTestId("spending").waitFor({ timeout: 15_000 });
      assert.match(await page.getByTestId("spending").textContent(), /claude-sonnet-4-5/);
      await page.getByTestId("share-card-button").click();
      const poster = page.locator(".share-overlay img");
      await poster.waitFor();
      const src = await poster.getAttribute("src");
      assert.match(src, /^data:image\/png;base64,/);
      const png = path.join(shots, "manager-poster.png");
      writeFileSync(png, Buffer.from(src.slice(src.indexOf(",") + 1), "base64"));
      if (existsSync("/usr/bin/zbarimg")) {
        const decoded = execFileSync("/usr/bin/zbarimg", ["-q", "--raw", png], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
        assert.equal(decoded, "https://www.kavio.ai");
      }
      await page.screenshot({ path: path.join(shots, "manager-zh-light-poster.png") });
      await page.getByRole("button", { name: "关闭", exact: true }).click();
    }

    // ---------------------------------------------------------------- restore
    await chooseTarget(page, "claude");
    await openRow(page, "official");
    const restoreClaude = page.locator('[data-provider="official"] [data-testid="switch-button"]');
    assert.equal((await restoreClaude.textContent()).trim(), "还原官方登录");
    await restoreClaude.click();
    await pageMessage(page, "Claude Code：已还原官方配置");
    // There was no settings file before the switch: none (and no key) is left.
    assert.equal(existsSync(settingsFile), false, "Claude Code's settings no longer name the provider");

    await chooseTarget(page, "codex");
    await openRow(page, "official");
    await page.locator('[data-provider="official"] [data-testid="switch-button"]').click();
    await pageMessage(page, "Codex：已还原官方配置");
    // There was no config.toml before the switch, so none is left.
    assert.equal(existsSync(codexConfig), false);
    await until(
      async () =>
        (await page.locator('[role="tab"][data-target="codex"] [data-testid="target-status"]').textContent()) ===
        "官方直连",
      "the Codex card shows the official connection",
    );

    // ------------------------------------------------ themes and languages
    await page.locator('[role="tab"][data-target="claude"]').click();
    await openRow(page, good);
    await page.screenshot({ path: path.join(shots, "manager-zh-light.png"), fullPage: true });
    await setTheme(page, "dark");
    await page.screenshot({ path: path.join(shots, "manager-zh-dark.png"), fullPage: true });
    await page.getByRole("button", { name: "添加供应商", exact: true }).click();
    await page.getByRole("dialog").waitFor();
    await page.screenshot({ path: path.join(shots, "manager-zh-dark-dialog.png") });
    await page.getByRole("dialog").getByRole("button", { name: "取消", exact: true }).click();
    await setLang(page, "en");
    await page.getByText("Choose an AI to configure").waitFor();
    await page.screenshot({ path: path.join(shots, "manager-en-dark.png"), fullPage: true });
    await setTheme(page, "light");
    await page.screenshot({ path: path.join(shots, "manager-en-light.png"), fullPage: true });

    const unexpected = relay.errors.filter((e) => !notInHarness(e));
    assert.deepEqual(unexpected, [], "no console error or page error");
    if (skipped.length) t.diagnostic(`skipped, to run once the harness has them: ${skipped.join("; ")}`);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "manager-failure.png"));
    throw e;
  } finally {
    // The Codex route's local proxy ends with the restore; make sure of it when a step failed.
    if (existsSync(codexConfig)) {
      await relay.harness
        .request({ cmd: "apply_provider", args: { providerId: "official", apiKey: "-", targets: ["codex"] } })
        .catch(() => {});
    }
    await relay.close();
    await provider.close();
  }
});
