// The connectors page in Chromium against the real command surface, with the
// real Claude Code and Codex of tests/node_modules installed where an npm
// global install puts them (~/.npm-global/bin of the harness's home): a
// connector is attached to and detached from each tool through the page, and
// the tools' own configuration files in the test home say so. Screenshots of
// both themes go to the artifacts folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, realpathSync, symlinkSync, writeFileSync, chmodSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, setLang, setTheme, shootWhole, showView, toast } from "./pageKit.mjs";
import { artifactsDir, startRelay, waitForShell, webDir } from "./relay.mjs";

const TOOLS_BIN = path.resolve(webDir, "../tests/node_modules/.bin");

// The tools keep their files in the harness's home whatever this shell says;
// Claude Code makes no calls home.
const TOOL_ENV = {
  CODEX_HOME: undefined,
  CLAUDE_CONFIG_DIR: undefined,
  OPENCLAW_HOME: undefined,
  OPENCLAW_STATE_DIR: undefined,
  OPENCLAW_CONFIG_PATH: undefined,
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
};

function installTools(home) {
  const bin = path.join(home, ".npm-global", "bin");
  mkdirSync(bin, { recursive: true });
  for (const name of ["claude", "codex"]) {
    const real = path.join(TOOLS_BIN, name);
    assert.ok(existsSync(real), `${real} is missing: run scripts/setup.sh to install the test packages`);
    symlinkSync(realpathSync(real), path.join(bin, name));
  }
  // The MCP servers themselves never start here: should a tool check one's
  // health, this npx ends at once instead of downloading the package.
  const local = path.join(home, ".local", "bin");
  mkdirSync(local, { recursive: true });
  writeFileSync(path.join(local, "npx"), "#!/bin/sh\nexit 1\n");
  chmodSync(path.join(local, "npx"), 0o755);
}

function read(file) {
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

function claudeServers(home) {
  const text = read(path.join(home, ".claude.json"));
  return text ? (JSON.parse(text).mcpServers ?? {}) : {};
}

function codexConfig(home) {
  return read(path.join(home, ".codex", "config.toml"));
}

/**
 * The native folder chooser cannot open here (the harness's desktop answers
 * every chooser with "cancelled"); while `folder` is set, the chooser's
 * request is answered with it instead, as a user picking that folder would.
 */
function chooseFolder(relay) {
  const state = { folder: null, asked: [] };
  const request = relay.harness.request.bind(relay.harness);
  relay.harness.request = (line) => {
    if (state.folder !== null && typeof line.post === "string") {
      const msg = JSON.parse(line.post);
      if (msg.cmd === "plugin:dialog|open") {
        state.asked.push(JSON.parse(msg.args));
        const folder = state.folder;
        state.folder = null;
        return Promise.resolve({ reply: JSON.stringify({ ok: true, value: folder }) });
      }
    }
    return request(line);
  };
  return state;
}

test("connectors page: attach and detach with the real Claude Code and Codex", async () => {
  const relay = await startRelay({ env: TOOL_ENV });
  const shots = artifactsDir();
  const { page, home } = relay;
  installTools(home);
  const chooser = chooseFolder(relay);
  try {
    await relay.goto();
    await waitForShell(page);
    await showView(page, "connectors");
    const root = page.locator('[data-page="connectors"]');
    const pill = (id) => root.locator(`[data-tool="${id}"]`);
    const card = (id) => root.locator(`[data-connector="${id}"]`);
    const toggle = (id) => card(id).locator("button");

    await card("memory").waitFor({ timeout: 60_000 });
    assert.equal(await pill("claude").getAttribute("aria-pressed"), "true");
    assert.equal(await pill("codex").isDisabled(), false);
    assert.equal(await pill("openclaw").isDisabled(), true);
    assert.equal(await pill("openclaw").getAttribute("title"), "还没装 OpenClaw");
    assert.deepEqual(await root.locator("[data-connector]").evaluateAll((els) => els.map((e) => e.dataset.connector)), [
      "filesystem",
      "sequential-thinking",
      "memory",
      "playwright",
    ]);
    await shootWhole(page, path.join(shots, "connectors-zh-light-empty.png"));

    // Claude Code: attach long-term memory; ~/.claude.json holds it in user scope.
    await toggle("memory").click();
    await toast(page, "长期记忆：已启用「长期记忆」");
    await card("memory").getByText("已启用").waitFor();
    assert.deepEqual(claudeServers(home).memory?.args, ["-y", "@modelcontextprotocol/server-memory"]);
    assert.equal(await toggle("memory").innerText(), "停用");

    // The file system connector asks for a folder; cancelling changes nothing and says nothing.
    const listsBefore = relay.calls("list_connectors").length;
    await toggle("filesystem").click();
    await page.waitForFunction(() => !document.querySelector('[data-connector="filesystem"] button').disabled);
    assert.equal(relay.calls("plugin:dialog|open").length, 1);
    assert.equal(relay.calls("add_connector").length, 1);
    assert.equal(relay.calls("list_connectors").length, listsBefore);
    assert.equal(await page.locator(".shell-toast", { hasText: "文件系统" }).count(), 0);

    // Codex: memory shows where it is attached; the file system connector gets a folder of the user's.
    await pill("codex").click();
    await card("memory").getByText("已挂在 Claude Code").waitFor();
    const project = path.join(home, "项目");
    mkdirSync(project);
    chooser.folder = project;
    await toggle("filesystem").click();
    await toast(page, "文件系统：已启用「文件系统」");
    assert.equal(chooser.asked[0].options.directory, true);
    assert.equal(chooser.asked[0].options.title, "选一个允许「文件系统」访问的文件夹");
    await card("filesystem").getByText("已启用").waitFor();
    const config = codexConfig(home);
    assert.match(config, /\[mcp_servers\.filesystem\]/);
    assert.ok(config.includes(project), "Codex's config.toml carries the chosen folder");
    assert.ok(!("filesystem" in claudeServers(home)), "Claude Code did not get it");

    for (const theme of ["light", "dark"]) {
      await setTheme(page, theme);
      await shootWhole(page, path.join(shots, `connectors-zh-${theme}.png`));
    }
    await setLang(page, "en");
    await root.getByText("Attach to:").waitFor();
    await shootWhole(page, path.join(shots, "connectors-en-dark.png"));
    await setLang(page, "zh");
    await setTheme(page, "light");

    // Detach from Codex, then from Claude Code: each tool's own file lets go of it.
    await toggle("filesystem").click();
    await toast(page, "文件系统：已停用");
    await page.waitForFunction(() => document.querySelector('[data-connector="filesystem"]')?.dataset.enabled === "0");
    assert.doesNotMatch(codexConfig(home), /\[mcp_servers\.filesystem\]/);

    await pill("claude").click();
    await toggle("memory").click();
    await toast(page, "长期记忆：已停用");
    await page.waitForFunction(() => document.querySelector('[data-connector="memory"]')?.dataset.enabled === "0");
    assert.ok(!("memory" in claudeServers(home)), "~/.claude.json no longer lists memory");

    assert.deepEqual(
      relay.calls("add_connector").map((c) => c.args),
      [
        { id: "memory", dir: null, tool: "claude" },
        { id: "filesystem", dir: project, tool: "codex" },
      ],
    );
    assert.deepEqual(
      relay.calls("remove_connector").map((c) => c.args),
      [
        { id: "filesystem", tool: "codex" },
        { id: "memory", tool: "claude" },
      ],
    );
    assert.ok(
      [...relay.calls("add_connector"), ...relay.calls("remove_connector")].every((c) => JSON.parse(c.reply).ok),
      "every change succeeded",
    );
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "connectors-failure.png"));
    throw e;
  } finally {
    await relay.close();
  }
});

// A tool in the fixed tool folders is found whatever the home holds.
const SYSTEM_WIDE = ["/opt/homebrew/bin", "/usr/local/bin"].some((dir) =>
  ["claude", "codex", "openclaw"].some((name) => existsSync(path.join(dir, name))),
);

test("connectors page: without any tool it sends the user to install one", { skip: SYSTEM_WIDE && "an AI tool is installed system-wide" }, async () => {
  const relay = await startRelay({ env: TOOL_ENV });
  const { page } = relay;
  try {
    await relay.goto();
    await waitForShell(page);
    await showView(page, "connectors");
    const root = page.locator('[data-page="connectors"]');
    await root.getByRole("alert").getByText("还没装能挂连接器的大脑").waitFor();
    assert.equal(await root.locator("[data-connector]").count(), 0);
    await shootWhole(page, path.join(artifactsDir(), "connectors-zh-light-no-tool.png"));
    await root.getByRole("button", { name: "去装 AI 工具" }).click();
    await page.locator('main[data-active-view="myai"]').waitFor();
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } finally {
    await relay.close();
  }
});
