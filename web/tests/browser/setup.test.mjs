// The setup view against the real command surface in a fresh home. The
// published install recipe comes from a loopback server (a curl stand-in
// first on PATH sends the recipe addresses there): it names the small npm
// package "json" for Claude Code, taken from this machine's configured
// registry, and a Codex install that fails at once. The assistant installs
// the real package through the install engine and shows its progress lines,
// offers its menu after the failed install, writes a loopback provider that
// refuses every key into Claude Code's settings, tests the link, and offers
// the retry menu. Screenshots in both themes and both languages go to the
// artifacts folder.
//
// Steps that need commands the harness may not carry yet (the machine check,
// the provider list, the provider test) are skipped with a note when it
// answers "unavailable" or "unknown command".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, notInHarness, routeHttpsTo, sendJson, setLang, setTheme, shootWhole, startLoopback } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const BAD_KEY = "sk-loop-BADKEY-00e4d5b6";
const PROVIDER_ID = "custom-loop-refuser";
const PROVIDER_NAME = "Loop Refuser";

const JSON_TOOL = (name) => ({
  name,
  bin: "json",
  verify_cmd: "json --version",
  steps: [
    { type: "ensure_node", label: "检查 Node.js" },
    { type: "npm_install", label: "安装 json", package: "json" },
  ],
});

/** The published recipe: newer than the carried one; Claude Code is the real npm package "json". */
function recipe(registry, extraTools = {}) {
  return {
    skill: "kavio-setup-test",
    version: 99,
    updated: "2026-12-01",
    node: { version: "v22.20.0", url: "https://mirrors.zeplon.net/node.zip", dir_name: "node" },
    npm_registry: registry,
    tools: {
      "claude-code": JSON_TOOL("Claude Code"),
      codex: {
        name: "Codex CLI",
        bin: "kavio-no-such-codex",
        verify_cmd: "kavio-no-such-codex --version",
        steps: [{ type: "run", label: "下载 Codex", cmd: "echo 镜像不可达 >&2; exit 7" }],
      },
      ...extraTools,
    },
  };
}

/** The loopback server (recipe and a provider refusing every key), the curl stand-in and the relay. */
async function startWorld(extraTools = {}) {
  // npm keeps a log of every run in its cache folder, the home's unless told:
  // this one goes to a folder of the test's own.
  const npmCache = mkdtempSync(path.join(tmpdir(), "kavio-setup-npm-"));
  let registry;
  try {
    registry = execFileSync("npm", ["config", "get", "registry"], {
      encoding: "utf8",
      env: { ...process.env, npm_config_cache: npmCache, npm_config_update_notifier: "false" },
    }).trim();
  } finally {
    rmSync(npmCache, { recursive: true, force: true });
  }
  assert.ok(registry.startsWith("http"), `npm has a registry configured (${registry})`);
  const published = recipe(registry, extraTools);
  const server = await startLoopback((req, res) => {
    if (req.method === "GET" && req.url.endsWith("/install-windows.json")) sendJson(res, 200, published);
    else if (req.url.startsWith("/bad/")) {
      sendJson(res, 401, {
        error: { message: "Incorrect API key provided", type: "invalid_request_error", code: "invalid_api_key" },
      });
    } else sendJson(res, 404, { error: { message: `no route ${req.method} ${req.url}` } });
  });
  const bin = mkdtempSync(path.join(tmpdir(), "kavio-setup-bin-"));
  routeHttpsTo(bin, server);
  let relay;
  try {
    relay = await startRelay({ env: { PATH: `${bin}:${process.env.PATH}` } });
  } catch (e) {
    await server.close();
    rmSync(bin, { recursive: true, force: true });
    throw e;
  }
  const close = async () => {
    await relay.close();
    await server.close();
    rmSync(bin, { recursive: true, force: true });
  };
  return { server, relay, close };
}

/** Opens the setup view (not the first start: without launchable tools the shell opens it). */
async function openSetup(relay) {
  const { page } = relay;
  await page.addInitScript(() => localStorage.setItem("kavio.seenGuide", "1"));
  await relay.goto();
  await waitForShell(page);
  await page.locator('main[data-active-view="setup"] [data-page="setup"]').waitFor({ timeout: 20_000 });
  await page.getByTestId("setup-hero").waitFor();
}

/** The texts of the assistant's messages of one kind, in order. */
function bubbles(page, kind) {
  return page.locator(`[data-testid="setup-assistant"] [data-kind="${kind}"]`).allTextContents();
}

async function said(page, text, ms = 30_000) {
  await until(
    async () => (await bubbles(page, "bot")).some((t) => (typeof text === "string" ? t.includes(text) : text.test(t))),
    `the assistant says ${text}`,
    ms,
  );
}

async function choiceLabels(page) {
  const box = page.getByTestId("setup-choices");
  await box.waitFor({ timeout: 30_000 });
  return box.locator("button").allTextContents();
}

async function press(page, label) {
  await page.getByTestId("setup-choices").getByRole("button", { name: label, exact: true }).click();
}

/** The harness's reply to the first call of a command, as text, once it came. */
async function replyOf(relay, name) {
  await until(() => relay.calls(name).some((c) => c.reply !== undefined), `${name} answered`, 120_000);
  return JSON.stringify(relay.calls(name).find((c) => c.reply !== undefined).reply);
}

test("the setup assistant installs a real npm tool, offers its menus and connects a provider", async (t) => {
  const { server, relay, close } = await startWorld();
  const shots = artifactsDir();
  const { page, home } = relay;
  const skipped = [];
  try {
    // A provider whose endpoints refuse every key.
    const added = await relay.harness.request({
      cmd: "add_provider",
      args: {
        provider: {
          id: PROVIDER_ID,
          name: PROVIDER_NAME,
          openai_base: `${server.url}/bad/v1`,
          anthropic_base: `${server.url}/bad`,
          model: "loop-model",
          small_model: "loop-model",
          key_url: "",
          key_hint: "",
          api_key: "",
          builtin: false,
          builtin_recharge: false,
        },
      },
    });
    if (notInHarness(JSON.stringify(added))) skipped.push("add_provider (the 401 provider could not be added)");

    await openSetup(relay);
    assert.equal(await page.getByTestId("setup-driver").textContent(), "官方默认 / 未配置");
    await shootWhole(page, path.join(shots, "setup-zh-light-start.png"));

    await page.getByRole("button", { name: "逐个选装", exact: true }).click();
    await page.getByTestId("setup-assistant").waitFor();
    await said(page, "先给电脑做个体检…");
    const detectReply = await replyOf(relay, "detect_stack");
    if (notInHarness(detectReply)) {
      skipped.push("detect_stack: the install, its progress lines, the failure menu, the provider connection and the 401 retry menu");
      await said(page, "体检失败了，请重开窗口再试。");
      await shootWhole(page, path.join(shots, "setup-zh-light-check-failed.png"));
    } else {
      await page.locator('[data-card="detect"]').waitFor();
      assert.deepEqual(await choiceLabels(page), ["装 Claude Code", "装 Codex 命令行版", "两个都装", "跳过安装，直接配驱动"]);
      await press(page, "两个都装");

      // ------------------------------------------------ a real npm install
      const firstLog = page.locator('[data-card="log"]').first();
      await firstLog.waitFor();
      await until(
        async () => (await firstLog.getAttribute("data-done")) !== "running",
        "the Claude Code install finished",
        300_000,
      );
      assert.equal(await firstLog.getAttribute("data-done"), "ok", (await firstLog.textContent()) ?? "");
      const lines = await firstLog.locator(".setup-log-line").allTextContents();
      assert.ok(lines.includes("▶ 安装 json"), `the step line is shown: ${lines.join("\n")}`);
      assert.ok(lines.some((l) => l.startsWith("✦ ")), "a verify line is shown");
      assert.equal(await firstLog.locator(".setup-log-line.is-step").first().textContent(), lines.find((l) => l.startsWith("▶")));
      await said(page, /^✅ Claude Code CLI 安装成功（json \d/);
      assert.ok(existsSync(path.join(home, ".local", "bin", "json")), "npm put the tool into the home");
      assert.ok(server.requests.some((r) => r.url.endsWith("/install-windows.json")), "the recipe came from the loopback server");
      await shootWhole(page, path.join(shots, "setup-zh-light-installed.png"));

      // ------------------------------------------------ a failed install offers the menu
      await said(page, "❌ Codex CLI 没装上：", 120_000);
      assert.deepEqual(await choiceLabels(page), [
        "照教程手动装 ⭐",
        "AI 智能修复",
        "修复环境并重试",
        "直接重试",
        "跳过它，继续后面的",
      ]);
      assert.equal(await page.locator('[data-card="log"]').nth(1).getAttribute("data-done"), "failed");
      await shootWhole(page, path.join(shots, "setup-zh-light-install-failed.png"));
      await press(page, "跳过它，继续后面的");

      // ------------------------------------------------ the provider connection
      const providersReply = await replyOf(relay, "list_providers");
      if (notInHarness(providersReply)) {
        skipped.push("list_providers: the provider connection and the 401 retry menu");
      } else {
        await said(page, "现在选底层驱动（大模型 API）。");
        assert.ok((await choiceLabels(page)).includes(PROVIDER_NAME));
        await press(page, PROVIDER_NAME);
        const key = page.getByTestId("setup-key").locator("input");
        await key.waitFor();
        await key.fill(BAD_KEY);
        await key.press("Enter");
        await until(async () => (await bubbles(page, "user")).includes("sk-loop-…d5b6"), "the key is echoed short");
        await said(page, "写入底层配置（Claude Code）…");
        await said(page, /配置已写入|写配置失败/);
        const settingsFile = path.join(home, ".claude", "settings.json");
        const settings = JSON.parse(readFileSync(settingsFile, "utf8"));
        assert.equal(settings.env.ANTHROPIC_BASE_URL, `${server.url}/bad`);
        assert.equal(settings.env.ANTHROPIC_AUTH_TOKEN, BAD_KEY);

        const testReply = await replyOf(relay, "test_provider");
        const card = page.locator('[data-card="tests"]');
        await card.waitFor();
        if (notInHarness(testReply)) {
          skipped.push("test_provider: the 401 answer itself (the retry menu was shown for the failed call)");
        } else {
          const asked = server.requests.find((r) => r.url.startsWith("/bad/"));
          assert.ok(asked, "the provider was asked");
          assert.match(await card.textContent(), /401|Incorrect API key/);
        }
        assert.equal(await card.locator('[data-ok="0"]').count(), 1);
        await said(page, "有链路没通。常见原因：Key 没充值 / 模型名不对 / 网络波动。");
        assert.deepEqual(await choiceLabels(page), ["重新输入 Key", "换一个驱动", "先这样，稍后再说"]);
        await shootWhole(page, path.join(shots, "setup-zh-light-retry-menu.png"));

        await press(page, "先这样，稍后再说");
        await said(page, /^搞定！/);
        assert.deepEqual(await choiceLabels(page), ["进 Kavio-Workspace 开始干活", "先不用，我自己逛逛"]);
      }
    }

    // ------------------------------------------------ both themes, both languages
    await setTheme(page, "dark");
    await shootWhole(page, path.join(shots, "setup-zh-dark.png"));
    await setLang(page, "en");
    await page.getByText("Conversational setup wizard").waitFor();
    await shootWhole(page, path.join(shots, "setup-en-dark.png"));
    await setTheme(page, "light");
    await shootWhole(page, path.join(shots, "setup-en-light.png"));

    const unexpected = relay.errors.filter((e) => !notInHarness(e));
    assert.deepEqual(unexpected, [], "no console error or page error");
    if (skipped.length) t.diagnostic(`skipped, to run once the harness has them: ${skipped.join("; ")}`);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "setup-failure.png"));
    throw e;
  } finally {
    await close();
  }
});

test("one-click install installs the tools, then connects the cloud without a question", async (t) => {
  const { relay, close } = await startWorld({ hermes: JSON_TOOL("Hermes Agent") });
  const shots = artifactsDir();
  const { page } = relay;
  const skipped = [];
  try {
    await openSetup(relay);
    await page.getByRole("button", { name: "一键全安装", exact: true }).click();
    await page.getByTestId("setup-assistant").waitFor();
    if (notInHarness(await replyOf(relay, "detect_stack"))) {
      skipped.push("detect_stack: the one-click install and the cloud finish");
    } else {
      await until(async () => (await bubbles(page, "user")).includes("一键全安装"), "the choice is echoed");
      await said(page, /^✅ Claude Code CLI 安装成功（json \d/, 300_000);
      await said(page, /^✅ Hermes Agent 安装成功（json \d/, 300_000);
      assert.deepEqual(
        relay.calls("install_tool").map((c) => c.args.toolId),
        ["claude-code", "hermes"],
      );
      await said(page, "工具都装好了，正在自动接入zeplon云驱动（用本机专属 Key，无需配置）…");
      await said(page, "🤝 已打通「AI 协同」", 120_000);
      const applied = relay.calls("apply_zeplon_everywhere");
      assert.equal(applied.length, 1);
      assert.deepEqual(applied[0].args, { providerId: "zeplon", apiKey: null, model: null });
      assert.equal(relay.calls("install_skill_pack").length, 1);
      // No driver question after a one-click install.
      assert.equal(relay.calls("list_providers").length, 0);
      await said(page, /^搞定！/);
      assert.deepEqual(await choiceLabels(page), ["进 Kavio-Workspace 开始干活", "先不用，我自己逛逛"]);
      await shootWhole(page, path.join(shots, "setup-zh-light-one-click.png"));
      await press(page, "进 Kavio-Workspace 开始干活");
      await page.locator('main[data-active-view="chat"]').waitFor();
    }
    const unexpected = relay.errors.filter((e) => !notInHarness(e));
    assert.deepEqual(unexpected, [], "no console error or page error");
    if (skipped.length) t.diagnostic(`skipped, to run once the harness has them: ${skipped.join("; ")}`);
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "setup-one-click-failure.png"));
    throw e;
  } finally {
    await close();
  }
});
