// The agent workspace in Chromium against the real command surface: the real
// Claude Code and the built-in chat talk to a loopback model server (Claude
// Code through its settings in the harness's home, the built-in chat through
// the curl stand-in that sends the cloud's https address to the server). A
// turn streams text and a tool step, a session is reset, the built-in chat
// asks before running a command (approved once, refused once), a slow turn is
// interrupted, "@" inserts a file, an expert starts a chat with its system
// prompt, closing a session with history asks first, and a new project
// survives a reload. A program started for a folder opens it in the
// workbench, whose session drives Claude Code in its left column. Another test
// creates, runs, reads and switches off an automation. Screenshots go to the
// artifacts folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { chatChunk, chatStream, findCutPickers, listRoom, noteFailure, openView, routeHttpsTo, setLang, shootWhole, startLoopback } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell, webDir } from "./relay.mjs";

const TOOLS_BIN = path.resolve(webDir, "../tests/node_modules/.bin");

const TOOL_ENV = {
  CODEX_HOME: undefined,
  CLAUDE_CONFIG_DIR: undefined,
  CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
  // Claude Code refuses its bypass mode as root without this; CI runs as root.
  IS_SANDBOX: "1",
};

const sse = (type, data) => `event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`;

/** One Anthropic Messages stream: a text block, or a Bash tool call. */
function anthropicStream(res, { text, bash }) {
  res.writeHead(200, { "content-type": "text/event-stream" });
  res.write(sse("message_start", { message: { id: "m", type: "message", role: "assistant", model: "m", content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 9, output_tokens: 1 } } }));
  if (bash) {
    res.write(sse("content_block_start", { index: 0, content_block: { type: "tool_use", id: "toolu_01", name: "Bash", input: {} } }));
    res.write(sse("content_block_delta", { index: 0, delta: { type: "input_json_delta", partial_json: JSON.stringify({ command: bash, description: "run" }) } }));
  } else {
    res.write(sse("content_block_start", { index: 0, content_block: { type: "text", text: "" } }));
    res.write(sse("content_block_delta", { index: 0, delta: { type: "text_delta", text } }));
  }
  res.write(sse("content_block_stop", { index: 0 }));
  res.write(sse("message_delta", { delta: { stop_reason: bash ? "tool_use" : "end_turn", stop_sequence: null }, usage: { output_tokens: 5 } }));
  res.end(sse("message_stop", {}));
}

// The HTML a model may answer with; the page must show it as text.
const HOSTILE = '<img src=x onerror="window.__hacked=1">';

function startModels() {
  const held = [];
  const server = startLoopback((req, res, body) => {
    const where = new URL(req.url, "http://x").pathname;
    if (req.method === "POST" && where.endsWith("/v1/messages")) {
      if (body.includes("tool_result")) return anthropicStream(res, { text: `${HOSTILE}**完成**` });
      if (body.includes("list the folder")) return anthropicStream(res, { bash: "echo tool-ran-ok" });
      return anthropicStream(res, { text: "ok" });
    }
    if (req.method === "POST" && where.endsWith("/chat/completions")) {
      const messages = JSON.parse(body).messages ?? [];
      const last = messages[messages.length - 1] ?? {};
      if (last.role === "tool") return chatStream(res, { text: "已处理" });
      const said = String(last.content ?? "");
      if (said.includes("run it please")) return chatStream(res, { command: "echo approved-ok" });
      if (said.includes("and again")) return chatStream(res, { command: "echo refused-no" });
      if (said.includes("slow please")) {
        res.writeHead(200, { "content-type": "text/event-stream" });
        res.write(chatChunk({ content: "thinking" }));
        held.push(res);
        return;
      }
      if (String(messages[0]?.content ?? "").includes("【你现在的身份：文案专家】")) return chatStream(res, { text: "专家在此" });
      return chatStream(res, { text: "今天的小技巧：先说清场景。" });
    }
    res.writeHead(404, { "content-type": "application/json" });
    res.end("{}");
  });
  return server.then((s) => ({ ...s, held }));
}

/** Claude Code where a global npm install puts it, set up for the loopback server; the curl stand-in. */
function prepareHome(home, models) {
  const bin = path.join(home, ".npm-global", "bin");
  mkdirSync(bin, { recursive: true });
  const real = path.join(TOOLS_BIN, "claude");
  assert.ok(existsSync(real), `${real} is missing: run scripts/setup.sh to install the test packages`);
  symlinkSync(realpathSync(real), path.join(bin, "claude"));
  mkdirSync(path.join(home, ".claude"), { recursive: true });
  writeFileSync(
    path.join(home, ".claude", "settings.json"),
    JSON.stringify({ env: { ANTHROPIC_BASE_URL: models.url, ANTHROPIC_AUTH_TOKEN: "sk-loopback", ANTHROPIC_MODEL: "m", ANTHROPIC_SMALL_FAST_MODEL: "m" } }),
  );
  routeHttpsTo(path.join(home, ".local", "bin"), models);
  writeFileSync(path.join(home, "notes-for-at.md"), "# notes\n");
}

/**
 * The native choosers and message boxes cannot open here; the queued answers
 * stand for the user's choice ("open": a folder, "message": OK or Cancel).
 */
function answerDialogs(relay) {
  const answers = { open: [], message: [], asked: [] };
  const request = relay.harness.request.bind(relay.harness);
  relay.harness.request = (line) => {
    if (typeof line.post === "string") {
      const msg = JSON.parse(line.post);
      const kind = msg.cmd === "plugin:dialog|open" ? "open" : msg.cmd === "plugin:dialog|message" ? "message" : null;
      if (kind && answers[kind].length > 0) {
        answers.asked.push({ kind, args: JSON.parse(msg.args) });
        return Promise.resolve({ reply: JSON.stringify({ ok: true, value: answers[kind].shift() }) });
      }
    }
    return request(line);
  };
  return answers;
}

/** The relay in a home set up by prepareHome, with the page loaded; `options` go to startRelay. */
async function openWorkspace(models, options = {}) {
  const relay = await startRelay({
    viewport: { width: 1400, height: 900 },
    ...options,
    env: { ...TOOL_ENV, ...options.env },
    prepare: (home) => prepareHome(home, models),
  });
  try {
    await relay.goto();
    await waitForShell(relay.page);
  } catch (e) {
    await relay.close();
    throw e;
  }
  return relay;
}

async function send(page, text) {
  const input = page.locator('[data-session-panel]:visible [data-composer-input]');
  await input.fill(text);
  await input.press("Enter");
}

test("the workspace drives Claude Code and the built-in chat, summons an expert and keeps its projects", async () => {
  const models = await startModels();
  const relay = await openWorkspace(models);
  const shots = artifactsDir();
  const { page, home } = relay;
  const dialogs = answerDialogs(relay);
  try {
    await openView(page, "chat");
    const rows = page.locator("[data-session]");
    await until(async () => (await rows.count()) === 1, "the home folder opens as the first project");
    const panel = page.locator("[data-session-panel]:visible");

    // Claude Code: streamed text and a tool step.
    await panel.locator('[data-agent-chat="claude"]').waitFor();
    await send(page, "list the folder");
    await panel.locator('[data-tool="Bash"][data-tool-state="done"]').waitFor({ timeout: 120_000 });
    await panel.locator(".ac-assistant strong", { hasText: "完成" }).waitFor({ timeout: 60_000 });
    assert.ok((await panel.locator(".ac-assistant", { hasText: "<img src=x" }).count()) > 0, "the model's HTML shows as text");
    assert.equal(await page.evaluate(() => window.__hacked), undefined);
    assert.equal(await panel.locator(".ac-list img").count(), 0);
    await until(async () => (await panel.locator('[data-composer-input]').isDisabled()) === false, "the turn ends");
    await page.screenshot({ path: path.join(shots, "workspace-claude.png") });

    // Reset: the history goes, the back end forgets the session.
    await panel.getByRole("button", { name: "清空对话（开新会话）" }).click();
    await until(async () => (await panel.locator("[data-tool]").count()) === 0, "the reset empties the chat");
    assert.ok(relay.calls("claude_reset").length >= 1);

    // The built-in chat: one command approved, one refused.
    await panel.locator('select[name="engine"]').selectOption("kavio");
    await send(page, "run it please");
    const approvals = panel.locator("[data-approval]");
    await approvals.first().waitFor({ timeout: 60_000 });
    assert.match(await approvals.first().textContent(), /AI 想跑命令：echo approved-ok，是否允许？/);
    await approvals.first().getByRole("button", { name: "批准" }).click();
    await panel.locator('[data-tool="run_command"][data-step="done"]', { hasText: "approved-ok" }).waitFor({ timeout: 60_000 });
    await panel.locator(".ac-assistant", { hasText: "已处理" }).first().waitFor();
    await until(async () => (await panel.getByTitle("停止这一轮").count()) === 0, "the first turn ends");
    await send(page, "and again");
    await until(async () => (await approvals.count()) === 2, "the second command asks");
    await approvals.nth(1).getByRole("button", { name: "拒绝" }).click();
    await until(async () => (await approvals.nth(1).getAttribute("data-decided")) === "rejected", "the refusal shows");
    const answers = relay.calls("chat_approve").map((c) => c.args.approved);
    assert.deepEqual(answers, [true, false]);
    await until(async () => (await panel.getByTitle("停止这一轮").count()) === 0, "the second turn ends");
    assert.equal(await panel.locator('[data-tool="run_command"][data-step="done"]', { hasText: "refused-no" }).count(), 0);
    await panel.locator('[data-step="error"]', { hasText: "跑命令" }).waitFor();
    await page.screenshot({ path: path.join(shots, "workspace-approvals.png") });

    // A slow turn is interrupted.
    await send(page, "slow please");
    await panel.locator(".ac-assistant", { hasText: "thinking" }).waitFor({ timeout: 60_000 });
    await panel.getByTitle("停止这一轮").click();
    await until(() => relay.calls("chat_interrupt").length === 1, "the stop reaches the back end");
    await until(async () => (await panel.getByTitle("停止这一轮").count()) === 0, "the turn stops");
    for (const res of models.held) res.end();

    // The files panel lists the work folder.
    await panel.locator('[data-panel-button="files"]').click();
    await panel.locator('[data-right-panel="files"]').getByText("notes-for-at.md").waitFor({ timeout: 20_000 });
    await panel.locator('[data-panel-button="files"]').click();

    // "@" inserts a file of the work folder.
    const input = panel.locator("[data-composer-input]");
    await input.fill("@notes");
    await panel.locator(".cz-menu-item", { hasText: "notes-for-at.md" }).waitFor();
    await input.press("Enter");
    await until(async () => (await input.inputValue()) === "notes-for-at.md ", "the file name is inserted");
    await input.fill("");

    // An expert opens a session of its own and sends its system prompt.
    const keys = () => relay.calls("get_device_key").filter((c) => c.reply !== undefined).length;
    const keysBefore = keys();
    await page.locator('[data-ws-view="experts"]').click();
    await page.locator('[data-expert="copywriting"] [data-summon]').click();
    await until(async () => (await rows.count()) === 2, "the expert opens a session");
    await panel.getByText("文案专家 已就位").waitFor();
    await until(() => relay.calls("install_skill_pack").length === 1, "the skill pack is installed");
    // The new panel sends once it has the device key.
    await until(() => keys() > keysBefore, "the expert's panel has the device key");
    await send(page, "写个文案");
    await panel.locator(".ac-assistant", { hasText: "专家在此" }).waitFor({ timeout: 60_000 });
    await page.screenshot({ path: path.join(shots, "workspace-expert.png") });

    // Closing a session with history asks; "no" keeps it, "yes" closes it.
    const expertRow = rows.filter({ hasText: "文案专家" });
    dialogs.message.push(false);
    await expertRow.getByTitle(/关闭会话/).click();
    await until(() => dialogs.asked.some((a) => a.kind === "message"), "the close asks first");
    assert.match(dialogs.asked.find((a) => a.kind === "message").args.message, /关闭这个会话？它有 \d+ 条对话记录/);
    assert.equal(await rows.count(), 2);
    dialogs.message.push(true);
    await expertRow.getByTitle(/关闭会话/).click();
    await until(async () => (await rows.count()) === 1, "the session closes on yes");

    // A new project survives a reload.
    const project = path.join(home, "proj-reload");
    mkdirSync(project);
    dialogs.open.push(project);
    await page.getByRole("button", { name: "新建项目（选文件夹）" }).click();
    await until(async () => (await rows.filter({ hasText: "proj-reload" }).count()) === 1, "the project opens");
    await shootWhole(page, path.join(shots, "workspace-projects.png"));
    await page.reload();
    await waitForShell(page);
    await openView(page, "chat");
    await until(async () => (await rows.filter({ hasText: "proj-reload" }).count()) === 1, "the project is back after the reload");

    // Dragging a project's header onto another puts the whole project in its place, and the order is kept.
    const groups = page.locator("[data-workspace-sidebar] [data-group]");
    const labels = () => groups.locator(".ws-group-label").allTextContents();
    assert.deepEqual(await labels(), ["proj-reload", "home"]);
    const from = await groups.nth(1).locator(".ws-group-head").boundingBox();
    const to = await groups.nth(0).locator(".ws-group-head").boundingBox();
    await page.mouse.move(from.x + 20, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + 20, to.y + to.height / 2, { steps: 8 });
    await page.mouse.up();
    await until(async () => JSON.stringify(await labels()) === JSON.stringify(["home", "proj-reload"]), "the project moves");
    await until(() => relay.calls("reorder_tasks").some((c) => c.reply !== undefined), "the order is stored");
    await page.reload();
    await waitForShell(page);
    await openView(page, "chat");
    await until(async () => JSON.stringify(await labels()) === JSON.stringify(["home", "proj-reload"]), "the order survives a reload");
    await setLang(page, "en");
    await page.getByRole("button", { name: "New project (pick a folder)" }).waitFor();
    await page.screenshot({ path: path.join(shots, "workspace-en.png") });
  } catch (e) {
    e.message += "\nrequests: " + JSON.stringify(models.requests.map((r) => r.method + " " + r.url));
    await noteFailure(relay, e, path.join(shots, "workspace-failure.png"));
    throw e;
  } finally {
    for (const res of models.held) res.end();
    await relay.close();
    await models.close();
  }
});

test("a program started for a folder opens it in the workbench: its session in the sidebar, the agent chat on the left driving Claude Code, a terminal on the right, the conversation in sight at 900×600", async () => {
  const models = await startModels();
  // The folder exists before the program starts; it is not the home.
  const outside = mkdtempSync(path.join(tmpdir(), "kavio-open-dir-"));
  const project = path.join(outside, "项目 打开");
  mkdirSync(project);
  const relay = await openWorkspace(models, { args: ["--open-dir", project] });
  const shots = artifactsDir();
  const { page } = relay;
  try {
    await page.locator('main[data-active-view="workbench"] [data-page="workbench"]').waitFor();
    const bench = page.locator('[data-page="workbench"]');
    const row = bench.locator("[data-workspace-sidebar] [data-session]", { hasText: "项目 打开" });
    await row.waitFor();
    const saved = relay.calls("upsert_task").find((c) => c.args.task.dir === project);
    assert.equal(saved.args.task.source, "context_menu");
    // The workbench's sidebar has no view entries of the chat view.
    assert.equal(await bench.locator("[data-workspace-sidebar] [data-ws-view]").count(), 0);

    const id = await row.getAttribute("data-session");
    const body = bench.locator(`.wb-session-body[data-session="${id}"]`);
    const chat = body.locator('[data-chat-column] [data-agent-chat="claude"]');
    await chat.waitFor();
    assert.equal(await chat.getAttribute("data-task"), id);
    await chat.locator(".ac-empty code", { hasText: project }).waitFor();

    // A turn of the real Claude Code in the folder.
    const input = chat.locator("[data-composer-input]");
    await input.fill("list the folder");
    await input.press("Enter");
    await chat.locator('[data-tool="Bash"][data-tool-state="done"]').waitFor({ timeout: 120_000 });
    await chat.locator(".ac-assistant strong", { hasText: "完成" }).waitFor({ timeout: 60_000 });
    const sent = relay.calls("claude_send")[0].args;
    assert.equal(sent.taskId, id);
    assert.equal(sent.cwd, project);
    await until(async () => (await input.isDisabled()) === false, "the turn ends");

    // The terminal opens beside the chat, in the folder.
    await body.locator('[data-right-kind="terminal"]').click();
    await body.locator('[data-right-panel="terminal"] .xterm').waitFor();
    await until(() => relay.calls("term_open").some((c) => c.reply), "the terminal's session opened", 15_000);
    assert.equal(relay.calls("term_open")[0].args.cwd, project);
    await page.screenshot({ path: path.join(shots, "workbench-opened-dir.png") });

    // At the smallest window the conversation keeps its lines and the model picker reads whole.
    await page.setViewportSize({ width: 900, height: 600 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const room = await page.evaluate(listRoom, ".wb-session-body .ac-list");
    assert.ok(room.height >= 3 * room.line, `the message list keeps three lines in sight (${room.height} px of ${room.line} px lines)`);
    assert.deepEqual(await page.evaluate(findCutPickers), []);
    await page.screenshot({ path: path.join(shots, "workbench-opened-dir-900x600.png") });
    assert.deepEqual(relay.errors, []);
  } catch (e) {
    e.message += "\nrequests: " + JSON.stringify(models.requests.map((r) => r.method + " " + r.url));
    await noteFailure(relay, e, path.join(shots, "workbench-opened-dir-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await models.close();
    rmSync(outside, { recursive: true, force: true });
  }
});

test("an automation is made from a template, run now, read back and switched off", async () => {
  const models = await startModels();
  // The scheduler runs the jobs, also the ones run now.
  const relay = await openWorkspace(models, { env: { KAVIO_HARNESS_STARTUP: "automation_scheduler" } });
  const shots = artifactsDir();
  const { page } = relay;
  try {
    await openView(page, "chat");
    await page.locator('[data-ws-view="automation"]').click();
    const view = page.locator("[data-automations]");
    await view.getByText("还没有自动化").waitFor({ timeout: 20_000 });
    await view.getByRole("button", { name: "💡 每天学一招" }).click();
    await view.locator('[data-action-id="runtime.automation.save"]').click();
    const card = view.locator("[data-job]");
    await card.first().waitFor();
    assert.match(await card.textContent(), /每天学一招.*每天 09:00.*Kavio 助手/);

    await card.getByLabel("现在就跑一次（不影响排期）").click();
    const result = page.locator("[data-run-result]");
    await result.getByText("今天的小技巧：先说清场景。").waitFor({ timeout: 30_000 });
    await page.screenshot({ path: path.join(shots, "automation-result.png") });
    await result.getByLabel("关闭").click();

    const last = card.locator("[data-last-run]");
    await last.waitFor({ timeout: 20_000 });
    assert.match(await last.textContent(), /上次 .* 成功（看结果）/);
    await last.click();
    await result.getByText("今天的小技巧：先说清场景。").waitFor();
    assert.equal(relay.calls("read_automation_run").length, 1);
    await result.getByLabel("关闭").click();

    await card.locator('[data-action-id="runtime.automation.set_enabled"]').click();
    await until(async () => (await card.getAttribute("class")).includes("au-off"), "the job is switched off");
    assert.match(await card.locator("[data-next]").textContent(), /已暂停/);
    await shootWhole(page, path.join(shots, "automation-list.png"));
  } catch (e) {
    e.message += "\nrun: " + JSON.stringify(relay.calls("run_automation_now")) + "\nrequests: " + JSON.stringify(models.requests.map((r) => r.url));
    await noteFailure(relay, e, path.join(shots, "automation-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await models.close();
  }
});
