// The provider switch panel and the advanced page against the real command
// surface in a fresh home: one click on a provider row rewrites that tool's
// own configuration file on disk; the ClawX managed configuration shows its
// progress lines and writes ClawX's provider file. Screenshots of both in
// both themes go to build/test-artifacts/web/.
//
// No page of the build places the switch panel yet (the workbench and the
// tool views do), so the test builds a small page that mounts the real panel
// with the real bridge and serves that.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { buildFixturePage, noteFailure, notInHarness, openView, setTheme, toast } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell, webDir } from "./relay.mjs";

const DEVICE_KEY = "sk-kv-e2e-device-key-0000";

// The fixture page: the panel for the targets in the query, its messages in #log.
function fixtureSource() {
  const src = (p) => JSON.stringify(path.join(webDir, "src", p));
  return `
import { createElement as h, useState } from "react";
import { createRoot } from "react-dom/client";
import ${src("styles/theme.css")};
import { I18nProvider } from ${src("i18n/index.tsx")};
import { ProviderSwitch } from ${src("pages/ProviderSwitch.tsx")};

const q = new URLSearchParams(location.search);
if (q.get("theme") === "dark") document.documentElement.classList.add("dark");
localStorage.setItem("kavio.lang", q.get("lang") || "zh");

function Fixture() {
  const [log, setLog] = useState([]);
  const add = (line) => setLog((l) => [...l, line]);
  return h("div", { style: { padding: 16, width: 460 } },
    h("div", { className: "card", style: { padding: 12 } },
      h(ProviderSwitch, {
        targets: (q.get("targets") || "claude").split(","),
        deviceKey: { key: q.get("key") || "" },
        onToast: (t) => add(t),
        onGoManage: () => add("[manage]"),
        onManageProviders: (id) => add("[edit " + (id || "new") + "]"),
        onSwitched: () => add("[switched]"),
      })),
    h("pre", { id: "log", className: "text-xs" }, log.join("\\n")));
}
createRoot(document.getElementById("root")).render(h(I18nProvider, null, h(Fixture)));
`;
}

function buildFixture() {
  return buildFixturePage("panel", fixtureSource());
}

function readJson(file) {
  return JSON.parse(readFileSync(file, "utf8"));
}

async function fixtureLog(page) {
  return (await page.locator("#log").textContent()) ?? "";
}

async function clickRow(page, id) {
  await page.locator(`[data-provider-id="${id}"] button[data-action-id="runtime.driver.apply"]`).click();
}

test("the switch panel switches Claude Code in one click, written to its settings file", async () => {
  const dist = await buildFixture();
  const relay = await startRelay({ dist });
  const shots = artifactsDir();
  const { page } = relay;
  const settings = path.join(relay.home, ".claude", "settings.json");
  try {
    // A provider of the user's own, saved with its key through the real command.
    const added = await relay.harness.request({
      cmd: "add_provider",
      args: {
        provider: {
          id: "custom-e2e",
          name: "E2E 中转",
          openai_base: "http://127.0.0.1:9/v1",
          anthropic_base: "http://127.0.0.1:9/anthropic",
          model: "e2e-model",
          small_model: "e2e-small",
          key_url: "",
          key_hint: "",
          api_key: "sk-e2e-own-key",
          builtin: false,
          builtin_recharge: false,
        },
      },
    });
    assert.equal(added.ok, true, JSON.stringify(added));

    await relay.goto(`/?targets=claude&key=${DEVICE_KEY}`);
    const row = page.locator('[data-provider-id="custom-e2e"]');
    await row.waitFor();
    assert.equal(existsSync(settings), false, "nothing written before the click");

    // One click: the user's provider.
    await clickRow(page, "custom-e2e");
    await until(async () => (await fixtureLog(page)).includes("[switched]"), "the switch finished");
    assert.match(await fixtureLog(page), /已切到 E2E 中转/);
    let env = readJson(settings).env;
    assert.equal(env.ANTHROPIC_BASE_URL, "http://127.0.0.1:9/anthropic");
    assert.equal(env.ANTHROPIC_AUTH_TOKEN, "sk-e2e-own-key");
    await page.locator('[data-provider-id="custom-e2e"].ps-row-active').waitFor();
    const status = await relay.harness.request({ cmd: "get_driver_status", args: {} });
    assert.equal(status.value?.active?.claude, "custom-e2e");

    // One click: the cloud entry, with the device key the panel was given.
    await clickRow(page, "zeplon");
    await page.locator('[data-provider-id="zeplon"].ps-row-active').waitFor();
    env = readJson(settings).env;
    assert.match(env.ANTHROPIC_BASE_URL, /zeplon/);
    assert.equal(env.ANTHROPIC_AUTH_TOKEN, DEVICE_KEY);
    assert.match(await fixtureLog(page), /已切到 zeplon云/);

    for (const theme of ["light", "dark"]) {
      await relay.goto(`/?targets=claude,codex&key=${DEVICE_KEY}&theme=${theme}`);
      await page.locator('[data-provider-id="zeplon"].ps-row-active').waitFor();
      await page.locator('[data-provider-id="zeplon"] button[title="换模型"]').click();
      await page.locator('[role="menu"]').waitFor();
      await page.screenshot({ path: path.join(shots, `panels-switch-${theme}.png`), fullPage: true });
    }

    // Official restores Claude Code's own login: there was no settings file
    // before the switch, so none (and no key) is left.
    await relay.goto(`/?targets=claude&key=${DEVICE_KEY}`);
    await page.locator('[data-provider-id="official"]').waitFor();
    await clickRow(page, "official");
    await until(async () => (await fixtureLog(page)).includes("已还原官方配置"), "restored");
    assert.equal(existsSync(settings), false, "the file the switch made is gone");
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "panels-switch-failure.png"));
    throw e;
  } finally {
    await relay.close();
    rmSync(dist, { recursive: true, force: true });
  }
});

// Until the installer's commands answer, the tool list is stood in for in the
// relay (ClawX reported installed); everything else is the real harness.
function standInToolList(relay) {
  const request = relay.harness.request.bind(relay.harness);
  const notes = [];
  relay.harness.request = async (line) => {
    const answer = await request(line);
    if (typeof line.post === "string" && JSON.parse(line.post).cmd === "list_tools") {
      const reply = JSON.parse(answer.reply);
      if (!reply.ok && notInHarness(reply.error)) {
        notes.push(String(reply.error));
        const tools = [{ id: "clawx", name: "ClawX", installed: true, launch_cmd: null, launch_app: "ClawX", hidden: false }];
        return { ...answer, reply: JSON.stringify({ ok: true, value: tools }) };
      }
    }
    return answer;
  };
  return notes;
}

test("the advanced page configures ClawX the managed way and shows its progress", async () => {
  const relay = await startRelay();
  const shots = artifactsDir();
  const { page } = relay;
  // ClawX's bundle where the real tool detection looks for it.
  mkdirSync(path.join(relay.home, "Applications", "ClawX.app", "Contents", "MacOS"), { recursive: true });
  const notes = standInToolList(relay);
  const providersFile = path.join(relay.home, "ClawX", "clawx-providers.json");
  try {
    await relay.goto();
    await waitForShell(page);
    await openView(page, "advanced");
    await page.locator('[data-testid="adv-clawx-state"]', { hasText: "✓ 已安装" }).waitFor();
    if (notes.length) console.log(`# list_tools stood in for (${notes[0]})`);

    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await page.screenshot({ path: path.join(shots, `panels-advanced-${theme}.png`), fullPage: true });
    }

    // Every status line the page shows during the run, in order.
    await page.evaluate(() => {
      window.__statusLines = [];
      new MutationObserver(() => {
        const el = document.querySelector('[data-testid="adv-status"]');
        const text = el ? el.textContent : null;
        const lines = window.__statusLines;
        if (text && lines[lines.length - 1] !== text) lines.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.locator('button[data-action-id="runtime.clawx.apply_managed"]').click();
    await toast(page, "已把zeplon云配进 ClawX");
    const lines = await page.evaluate(() => window.__statusLines);
    assert.equal(lines[0], "正在写入配置…", `status lines: ${JSON.stringify(lines)}`);
    assert.ok(lines.includes("正在写入 ClawX 配置…"), `the back end's progress was shown: ${JSON.stringify(lines)}`);
    assert.equal(await page.locator('[data-testid="adv-status"]').count(), 0, "the status line is gone after the run");

    const calls = relay.calls("apply_clawx_managed");
    assert.equal(calls.length, 1);
    // The key is the device key the shell loaded at start (or, before it has
    // loaded, none: the back end then reads it itself).
    const { apiKey, ...rest } = calls[0].args;
    assert.deepEqual(rest, { providerId: "zeplon", model: "deepseek-v4-flash" });
    assert.ok(apiKey === null || /^sk-[0-9a-f]{64}$/.test(apiKey), `apiKey: ${apiKey === null ? "null" : "(a text)"}`);
    assert.equal(relay.calls("clawx_running").length, 1);

    const doc = readJson(providersFile);
    const text = JSON.stringify(doc);
    assert.match(text, /zeplon/);
    assert.match(text, /deepseek-v4-flash/);

    // The copy block copies the cloud address.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.locator('[data-testid="adv-copy-row"]').first().getByRole("button").click();
    await toast(page, "已复制接口地址 Base URL");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "https://api.zeplon.cn/v1");

    // The tool list is read again three seconds after the configuration.
    await until(() => relay.calls("list_tools").length >= 3, "the tool list was read again", 10_000);
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "panels-advanced-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});
