// The tool pages in Chromium against the real command surface: a .kvapp
// installed through the file dialog and opened, a GEO page diagnosis of a
// loopback web site with its report handed to the desktop's opener, a tiny
// GGUF imported through a stand-in Ollama, a missing toolbox tool installed
// through a stand-in Homebrew, the skill pack installed and exported, and an
// online feed from a loopback server shown as plain text. Screenshots go to
// the artifacts folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  noteFailure,
  notInHarness,
  openView,
  routeHttpsTo,
  sendJson,
  shootWhole,
  showView,
  startLoopback,
  toast,
  writeProgram,
} from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

function read(file) {
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

/** Runs one page's scenario with a fresh relay; a failure keeps a screenshot. */
async function withRelay(name, options, body) {
  const relay = await startRelay(options);
  try {
    await relay.goto();
    await waitForShell(relay.page);
    await body(relay);
    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(artifactsDir(), `${name}-failure.png`));
    throw e;
  } finally {
    await relay.close();
  }
}

/** A small valid mini-app package (gzip tar with the manifest at its root); its id and slug are no built-in app's. */
function writeKvapp(dir) {
  const src = path.join(dir, "app");
  const id = "org.example.app.sizer";
  const manifest = {
    profile: "action-parity/miniapp@0.1",
    app: { id, slug: "sizer", name: "改尺寸", version: "0.1.0", summary: "把图片缩到指定尺寸" },
    action_parity: "./action-parity.json",
    package: { kind: "web", web: { root: "web", entry: "index.html", actions: "actions.mjs" } },
    ui: { icon: "lucide:scaling", accent: "#0ea5e9", container: "embed", home_dock: true, quick_actions: [] },
    permissions: { fs: { app_data: true } },
  };
  const parity = {
    spec_version: "0.5.0",
    application: { id, name: "改尺寸", version: "0.1.0" },
    actions: [
      {
        id: "app.sizer.image.fit",
        title: "Fit image",
        description: "Scale an image to fit a box",
        input_schema: { type: "object", additionalProperties: false, properties: { image: { type: "string" } } },
        effects: { class: "read", confirmation: "never" },
        execution: { headless: true, idempotent: true, timeout_ms: 5000 },
      },
    ],
  };
  mkdirSync(path.join(src, "web"), { recursive: true });
  writeFileSync(path.join(src, "kavio-app.json"), JSON.stringify(manifest, null, 2));
  writeFileSync(path.join(src, "action-parity.json"), JSON.stringify(parity, null, 2));
  writeFileSync(path.join(src, "web", "index.html"), "<!doctype html><title>app</title>");
  writeFileSync(path.join(src, "web", "actions.mjs"), "export async function run() { return {}; }\n");
  const file = path.join(dir, "改尺寸.kvapp");
  execFileSync("tar", ["-czf", file, "-C", src, "kavio-app.json", "action-parity.json", "web"]);
  return file;
}

test("mini-apps page: install a .kvapp from the file dialog, pin it and open it", async () => {
  const work = mkdtempSync(path.join(tmpdir(), "kavio-kvapp-"));
  try {
    const kvapp = writeKvapp(work);
    await withRelay("miniapps", {}, async (relay) => {
      const { page } = relay;
      await openView(page, "miniapps");
      const root = page.locator('[data-page="miniapps"]');
      await root.getByText("还没装小程序").waitFor();
      await until(() => relay.calls("list_miniapps")[0]?.reply !== undefined, "the first list answered");

      relay.answerFileDialog(kvapp);
      await root.getByRole("button", { name: "从文件安装" }).click();
      await toast(page, "已安装：改尺寸 0.1.0");
      const card = root.locator('[data-miniapp="org.example.app.sizer"]');
      await card.waitFor();
      assert.equal(await card.getAttribute("data-pinned"), "1");
      assert.equal(await card.locator('[data-icon="letter"]').innerText(), "改");
      assert.ok(existsSync(path.join(relay.home, ".kavio", "apps")), "the app went under the apps root");

      // The manifest asks for a place on the home page, so the app starts pinned; the button takes it off and back.
      for (const [pinned, title] of [
        ["0", "钉到首页"],
        ["1", "从首页移除"],
      ]) {
        await card.locator('[data-act="pin"]').click();
        await page.waitForFunction(
          (want) => document.querySelector('[data-miniapp="org.example.app.sizer"]')?.dataset.pinned === want,
          pinned,
        );
        assert.equal(await card.locator('[data-act="pin"]').getAttribute("title"), title);
      }
      assert.deepEqual(
        relay.calls("set_miniapp_pinned").map((c) => c.args.on),
        [false, true],
      );
      await shootWhole(page, path.join(artifactsDir(), "miniapps-zh-light.png"));

      await card.locator('[data-act="open"]').click();
      await until(() => relay.calls("open_miniapp")[0]?.reply !== undefined, "open_miniapp answered");
      const reply = JSON.parse(relay.calls("open_miniapp")[0].reply);
      assert.deepEqual(relay.calls("open_miniapp")[0].args, { id: "org.example.app.sizer" });
      if (reply.ok) {
        const log = await relay.desktopLog();
        assert.ok(
          log.some((line) => line.startsWith("create_window") && line !== "create_window main"),
          `a window of its own: ${log.join(" | ")}`,
        );
      } else {
        // The mini-app host's window is not in this build yet: the page says so and stays usable.
        assert.ok(notInHarness(reply.error ?? reply.value ?? JSON.stringify(reply)), JSON.stringify(reply));
        await toast(page, "open_miniapp");
      }
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test("GEO page: diagnose a loopback web site and hand its report to the opener", async () => {
  const site = await startLoopback((req, res) => {
    if (req.url === "/" || req.url === "") {
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(
        '<!doctype html><html lang="zh"><head><title>星河设计工作室</title><meta name="description" content="深圳的设计工作室">' +
          "</head><body><h1>星河设计工作室</h1><p>品牌设计、包装设计。</p></body></html>",
      );
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  const bin = mkdtempSync(path.join(tmpdir(), "kavio-opener-"));
  const record = path.join(bin, "opened.txt");
  writeProgram(path.join(bin, "xdg-open"), [`echo "$1" >> '${record}'`]);
  try {
    await withRelay("geo", { env: { PATH: `${bin}:${process.env.PATH}` } }, async (relay) => {
      const { page } = relay;
      await openView(page, "geo");
      const root = page.locator('[data-page="geo"]');
      const diagnose = root.locator('[data-geo="page"] .btn-primary');
      await page.waitForFunction(() => !document.querySelector('[data-geo="page"] .btn-primary')?.disabled, null, { timeout: 60_000 });
      assert.equal(await root.locator('[data-geo="missing"]').count(), 0);

      await root.locator('[data-geo-field="url"]').fill(site.url + "/");
      await diagnose.click();
      await toast(page, /网页 AI 友好度 \d+\/100，诊断报告已在浏览器打开/);
      const call = relay.calls("geo_inspect")[0];
      assert.deepEqual(call.args, { url: site.url + "/", name: null });
      const report = JSON.parse(call.reply).value;
      assert.ok(report.score >= 0 && report.score <= 100);
      assert.ok(site.requests.some((r) => r.url === "/"), "the page itself was fetched");
      await until(() => read(record).includes(report.page), "the report went to the opener");
      assert.ok(existsSync(report.page), "the report file is there");
      await root.locator('[data-geo-result="page"]').waitFor();
      await shootWhole(page, path.join(artifactsDir(), "geo-zh-light.png"));

      await root.getByRole("button", { name: "重新打开诊断报告" }).click();
      await until(() => read(record).split("\n").filter((l) => l === report.page).length === 2, "reopened");
    });
  } finally {
    await site.close();
    rmSync(bin, { recursive: true, force: true });
  }
});

test("local models page: import a tiny GGUF through the engine", async () => {
  await withRelay("localllm", {}, async (relay) => {
    const { page, home } = relay;
    const record = path.join(home, "ollama-calls.txt");
    const models = path.join(home, "ollama-models.txt");
    writeProgram(path.join(home, ".local", "bin", "ollama"), [
      'case "$1" in',
      '  --version) echo "ollama version is 0.9.0" ;;',
      `  list) echo "NAME ID SIZE MODIFIED"; cat '${models}' 2>/dev/null ;;`,
      `  create) echo "$*" >> '${record}'; cat "$4" >> '${record}'; echo "$2:latest 0123 1 MB now" >> '${models}' ;;`,
      "esac",
    ]);
    const gguf = path.join(home, "Tiny Model.gguf");
    writeFileSync(gguf, Buffer.from("GGUF\x03\x00\x00\x00", "binary"));

    await openView(page, "localllm");
    const root = page.locator('[data-page="localllm"]');
    await root.locator('[data-local="engine"][data-installed="1"]').waitFor({ timeout: 30_000 });
    await root.getByText("还没有已下载的模型").waitFor();

    relay.answerFileDialog(gguf);
    await root.locator('[data-local="import"]').click();
    await toast(page, "已导入：Tiny-Model");
    const calls = read(record);
    assert.match(calls, /^create Tiny-Model -f \S+Modelfile-Tiny-Model$/m);
    assert.ok(calls.includes(`FROM ${gguf}`), calls);
    await root.locator('[data-model="Tiny-Model:latest"]').waitFor();
    await shootWhole(page, path.join(artifactsDir(), "localllm-zh-light.png"));
  });
});

test("toolbox page: a missing tool is installed through the package manager", async () => {
  await withRelay("toolbox", {}, async (relay) => {
    const { page, home } = relay;
    const bin = path.join(home, ".local", "bin");
    const record = path.join(home, "brew-calls.txt");
    writeProgram(path.join(bin, "brew"), [
      `echo "$*" >> '${record}'`,
      'if [ "$1" = install ]; then',
      `  printf '#!/bin/sh\\necho "$2 3.1"\\n' > '${bin}'/"$2"`,
      `  chmod +x '${bin}'/"$2"`,
      "fi",
    ]);
    await openView(page, "toolbox");
    const root = page.locator('[data-page="toolbox"]');
    const pandoc = root.locator('[data-capability="pandoc"]');
    await pandoc.waitFor({ timeout: 60_000 });
    const before = await pandoc.getAttribute("data-installed");
    if (before === "1") return; // pandoc is installed system-wide here: nothing is missing
    await root.locator('[data-bundle="ppt"]').click();
    await root.locator('[data-bundle-detail="ppt"]', { hasText: "Pandoc" }).waitFor();
    await shootWhole(page, path.join(artifactsDir(), "toolbox-zh-light.png"));

    await pandoc.getByRole("button", { name: "一键装" }).click();
    await page.waitForFunction(() => document.querySelector('[data-capability="pandoc"]')?.dataset.installed === "1", null, {
      timeout: 60_000,
    });
    assert.match(read(record), /^install pandoc$/m);
    assert.deepEqual(relay.calls("install_capability_tool")[0].args, { id: "pandoc" });
    assert.equal(JSON.parse(relay.calls("install_capability_tool")[0].reply).ok, true);
  });
});

test("skills view: install the skill pack and export it to a chosen folder", async () => {
  // The folder chooser and the file manager are the desktop's programs: stand-ins answer and record.
  const bin = mkdtempSync(path.join(tmpdir(), "kavio-chooser-"));
  const dest = path.join(bin, "导出");
  mkdirSync(dest);
  const revealed = path.join(bin, "revealed.txt");
  writeProgram(path.join(bin, "zenity"), [`echo '${dest}'`]);
  writeProgram(path.join(bin, "xdg-open"), [`echo "$1" >> '${revealed}'`]);
  const env = { PATH: `${bin}:${process.env.PATH}`, DISPLAY: ":99", WAYLAND_DISPLAY: undefined, DBUS_SESSION_BUS_ADDRESS: undefined };
  try {
    await withRelay("skills", { env }, async (relay) => {
      const { page, home } = relay;
      await openView(page, "skills");
      const root = page.locator('[data-page="skills"]');
      await root.locator('[data-skillpack="install"]').click();
      await toast(page, /已导出到 .*kavio-aigc|已装进/);
      assert.ok(existsSync(path.join(home, ".kavio", "skills", "kavio-aigc", "SKILL.md")), "the pack is in ~/.kavio/skills");

      await root.locator('[data-skillpack="export"]').click();
      const shown = await toast(page, "已导出技能包到：");
      const written = (await shown.innerText()).split("已导出技能包到：")[1].trim();
      assert.ok(written.startsWith(dest), written);
      assert.ok(existsSync(path.join(written, "SKILL.md")), `${written} holds the pack`);
      assert.deepEqual(relay.calls("export_skill_pack")[0].args, { dest: null });
      await until(() => read(revealed).includes(written), "the exported folder was shown in the file manager");
      await shootWhole(page, path.join(artifactsDir(), "skills-zh-light.png"));
    });
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
});

test("online feed: items from the maker's site are shown as text", async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">最新<b>功能</b>';
  const server = await startLoopback((req, res) => {
    if (req.url.endsWith("/whats-new.json")) {
      sendJson(res, 200, { items: [{ title: hostile, tag: "新", summary: "<script>window.__pwned=2</script>", date: "2026-12-01" }, { summary: "无标题" }] });
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  try {
    await withRelay("feed", {}, async (relay) => {
      const { page, home } = relay;
      routeHttpsTo(path.join(home, ".local", "bin"), server);
      await showView(page, "whatsnew");
      const root = page.locator('[data-page="whatsnew"]');
      await page.locator('[data-page="whatsnew"][data-status="ok"]').waitFor({ timeout: 30_000 });
      const items = root.locator("[data-feed-item]");
      assert.equal(await items.count(), 1);
      assert.ok((await items.first().innerText()).includes(hostile));
      assert.equal(await root.locator("img, script, b").count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
      assert.ok(server.requests.some((r) => r.url.endsWith("/whats-new.json")));
      await shootWhole(page, path.join(artifactsDir(), "feed-zh-light.png"));
    });
  } finally {
    await server.close();
  }
});
