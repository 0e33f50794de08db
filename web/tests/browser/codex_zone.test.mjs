// The Codex workstation in the real page against the real command surface:
// the Codex route switched to a cloud model, to the user's own endpoint
// behind the local proxy (on a port this test owns) and off again, with
// Codex's config.toml in the harness home checked after each switch; then
// one-click connection to the cloud, whose live test goes to a loopback
// server. Screenshots of the page in both themes and both languages.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  freePort,
  noteFailure,
  notInHarness,
  openView,
  portOpen,
  routeHttpsTo,
  sendJson,
  setLang,
  setTheme,
  shootWhole,
  startLoopback,
  toast,
} from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

// A user's own Codex configuration, which the route must give back unchanged.
const USER_CONFIG = [
  'model = "gpt-5"',
  "# my own notes",
  "",
  "[mcp_servers.files]",
  'command = "npx"',
  'args = ["-y", "files-server"]',
  "",
].join("\n");

/** A loopback server standing in for the custom endpoint and the cloud; it records every request. */
function startUpstream() {
  return startLoopback((req, res) => {
    if (req.method === "POST" && req.url.endsWith("/chat/completions")) {
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: "pong" } }] })}\n\n`);
      res.end("data: [DONE]\n\n");
    } else if (req.method === "POST" && req.url.endsWith("/responses")) {
      sendJson(res, 200, { output: [{ type: "message", content: [{ type: "output_text", text: "pong" }] }] });
    } else {
      sendJson(res, 404, { error: { message: "not here" } });
    }
  });
}

const bearerIn = (text) => (/experimental_bearer_token = "([^"]*)"/.exec(text) || [])[1] ?? "";

test("the Codex route goes on (cloud, own endpoint) and off with config.toml following; connect to the cloud", async (t) => {
  const proxyPort = await freePort();
  const upstream = await startUpstream();
  // CODEX_HOME empty: the route uses ~/.codex of the harness home.
  const relay = await startRelay({
    env: { KAVIO_CODEX_PROXY_PORT: String(proxyPort), CODEX_HOME: "" },
    viewport: { width: 1280, height: 900 },
  });
  const shots = artifactsDir();
  const { page, home } = relay;
  const codexDir = path.join(home, ".codex");
  const config = path.join(codexDir, "config.toml");
  const backup = path.join(codexDir, "config.toml.kavio-codexproxy-bak");
  const read = () => readFileSync(config, "utf8");
  const route = page.locator('[data-section="route"]');
  const chip = route.locator("[data-route-chip]");
  try {
    mkdirSync(codexDir, { recursive: true });
    writeFileSync(config, USER_CONFIG, { mode: 0o644 });
    routeHttpsTo(path.join(home, ".local", "bin"), upstream);

    await relay.goto();
    await waitForShell(page);
    await openView(page, "codex");
    await until(async () => (await chip.textContent()) === "已关 · 直连贵的 GPT", "the route shows as off");
    assert.equal(await route.getByRole("button", { name: "关闭路由（直连贵 GPT）" }).isDisabled(), true);

    // A cloud model other than the direct default: through the local proxy
    // to the cloud, with the model picked as the model Codex uses.
    await route.locator('[data-model="deepseek-v4-pro"]').click();
    await toast(page, "已切到 DeepSeek V4 Pro · 重启 Codex 生效");
    // Edited in place: the route's values where Codex reads them, the user's
    // own lines kept.
    let text = read();
    assert.match(text, /^model = "deepseek-v4-pro"\nmodel_provider = "kavio_deepseek"\n# my own notes\n/);
    assert.ok(text.includes(`base_url = "http://127.0.0.1:${proxyPort}/v1"\n`), text);
    assert.match(text, /wire_api = "responses"\n/);
    assert.ok(text.includes('[mcp_servers.files]\ncommand = "npx"\nargs = ["-y", "files-server"]\n'), text);
    assert.equal(statSync(config).mode & 0o777, 0o600);
    assert.equal(existsSync(backup), false, "the record of Kavio's writes is the way back, not a copy");
    assert.equal(
      JSON.parse(readFileSync(path.join(home, ".kavio", "codex-route.json"), "utf8")).model,
      "deepseek-v4-pro",
    );
    await until(() => portOpen(proxyPort), "the proxy serves the picked cloud model");
    // The status is read again after the switch.
    await until(async () => /^当前：/.test(await chip.textContent()), "the chip shows the route in effect");
    assert.equal(await route.getByRole("button", { name: "关闭路由（直连贵 GPT）" }).isDisabled(), false);

    // The user's own endpoint: the local proxy on this test's port, holding the key itself.
    await route.getByRole("button", { name: /用自己的订阅/ }).click();
    await route.getByPlaceholder(/^端点 Base URL/).fill(`  ${upstream.url}/v1 `);
    await route.getByPlaceholder("模型名（如 kimi-k2-0711-preview）").fill(" up-model ");
    await route.getByPlaceholder("你的 API Key（留空=用zeplon云设备 Key）").fill("sk-upstream-0123456789");
    await route.getByRole("button", { name: "接入自定义端点" }).click();
    await toast(page, "已切到自定义端点 · 重启 Codex 生效");
    text = read();
    assert.match(text, /^model = "up-model"\nmodel_provider = "kavio_deepseek"\n# my own notes\n/);
    assert.ok(text.includes(`base_url = "http://127.0.0.1:${proxyPort}/v1"\n`), text);
    assert.ok(!text.includes("sk-upstream-0123456789"), "the endpoint's key stays with the proxy");
    const token = bearerIn(text);
    assert.match(token, /^kavio-/);
    await until(() => portOpen(proxyPort), "the proxy listens on the test's port");
    await until(async () => (await chip.textContent()) === "当前：up-model", "the chip names the custom route");
    assert.match(await route.getByRole("button", { name: /用自己的订阅/ }).textContent(), /当前：up-model/);
    assert.equal(await route.locator('[aria-pressed="true"][data-model]').count(), 0);

    // Codex, holding the token from config.toml, is served through the user's endpoint and key.
    const reply = await fetch(`http://127.0.0.1:${proxyPort}/v1/responses`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: JSON.stringify({ model: "up-model", input: "ping", stream: true }),
    });
    assert.equal(reply.status, 200);
    assert.match(await reply.text(), /pong/);
    const upstreamCall = upstream.requests.find((r) => r.url === "/v1/chat/completions");
    assert.ok(upstreamCall, "the proxy forwarded to the custom endpoint");
    assert.equal(upstreamCall.headers.authorization, "Bearer sk-upstream-0123456789");

    await setTheme(page, "light");
    await shootWhole(page, path.join(shots, "codex-zone-zh-light-route-custom.png"));

    // Off: the user's file comes back as it was, and the proxy goes.
    await route.getByRole("button", { name: "关闭路由（直连贵 GPT）" }).click();
    await toast(page, "已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）");
    assert.equal(read(), USER_CONFIG);
    assert.equal(existsSync(backup), false);
    await until(async () => !(await portOpen(proxyPort)), "the proxy has stopped");
    await until(async () => (await chip.textContent()) === "已关 · 直连贵的 GPT", "the chip shows the route off");

    // One-click connection of Codex to the cloud, tested live against the loopback cloud.
    const station = page.locator('[data-section="station"]');
    await station.getByRole("button", { name: "一键接zeplon云" }).click();
    await toast(page, /接入失败|已把 Codex|配置已写入/);
    // Commands still being built elsewhere answer "unavailable" in an older harness.
    const missing = ["get_device_key", "apply_provider", "test_provider"].filter((name) =>
      notInHarness(relay.calls(name)[0]?.reply),
    );
    if (missing.length > 0) {
      t.diagnostic(`not in this harness yet: ${missing.join(", ")}; the connection to the cloud was not checked`);
    } else {
      await toast(page, "已把 Codex 接到zeplon云，并通过 responses 实测");
      const live = upstream.requests.find((r) => r.url === "/api.zeplon.cn/v1/responses");
      assert.ok(live, `the live test reached the cloud's Responses endpoint (${upstream.requests.map((r) => r.url)})`);
      assert.match(live.headers.authorization, /^Bearer /);
      await until(async () => (await station.locator("[data-readiness]").getAttribute("data-readiness")) === "1", "connected counts");
      // The driver tile shows what the live test found, not merely that the configuration is written.
      assert.equal(await station.locator('.cx-tile[data-tone="on"]', { hasText: "连通已验证" }).count(), 1);
      // Connected: the row names the model Codex now talks to.
      const driverRow = page.locator('[data-status-row="driver"]');
      let driverText = "";
      await until(
        async () => /deepseek-v4-flash-codex/.test((driverText = await driverRow.textContent())),
        "the driver row names the model",
      ).catch((e) => {
        throw new Error(`${e.message}: ${driverText}\n${read()}`);
      });
      assert.match(read(), /^model_provider = "zeplon"$/m);
    }

    for (const theme of ["light", "dark"]) {
      await setLang(page, "zh");
      await setTheme(page, theme);
      await shootWhole(page, path.join(shots, `codex-zone-zh-${theme}.png`));
      await setLang(page, "en");
      await page.locator('[data-section="route"]', { hasText: "Codex model route" }).waitFor();
      await shootWhole(page, path.join(shots, `codex-zone-en-${theme}.png`));
    }

    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "codex-zone-failure.png"));
    throw e;
  } finally {
    // A proxy left by a failed step must not outlive the test.
    if (relay.harness && !relay.harness.exited && (await portOpen(proxyPort))) {
      await relay.harness.request({ cmd: "codex_proxy_stop" }).catch(() => {});
    }
    await relay.close();
    await upstream.close();
  }
});
