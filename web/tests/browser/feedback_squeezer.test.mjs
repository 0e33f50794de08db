// The feedback page and the token squeezer in the real page against the real
// command surface, in one harness home whose https addresses all go to one
// loopback server:
// - feedback: a screenshot pasted into the form is saved in the home, the
//   diagnostics preview shows the user name redacted, and the report with the
//   reduced screenshot reaches the loopback bug endpoint;
// - token squeezer: a stand-in rtk archive served from loopback is installed,
//   switched on (the hook lands in Claude Code's settings), demonstrated,
//   switched off and removed.
// Screenshots go to build/test-artifacts/web/.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import {
  noteFailure,
  openView,
  routeHttpsTo,
  seenTexts,
  sendJson,
  shootWhole,
  startLoopback,
  toast,
  watchTexts,
  writeProgram,
} from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const USER = "zhangsan";

// What the stand-in rtk answers: its version, its statistics (JSON and the
// text table) and a "log" that keeps only the lines that matter.
const RTK_SCRIPT = [
  'case "$1" in',
  '  --version) echo "rtk 0.43.0" ;;',
  "  gain)",
  '    if [ "$2" = "--daily" ]; then',
  `      echo '${JSON.stringify({
    summary: { total_commands: 42, total_input: 120000, total_output: 30000, total_saved: 90000, avg_savings_pct: 75 },
    daily: [
      { date: "2026-12-10", commands: 20, input_tokens: 60000, output_tokens: 15000, saved_tokens: 40000, savings_pct: 72 },
      { date: "2026-12-11", commands: 22, input_tokens: 60000, output_tokens: 15000, saved_tokens: 50000, savings_pct: 78 },
    ],
  })}'`,
  "    else",
  "      printf ' 1. cargo test 12 45.0K 85.2%% x\\n 2. git status 30 12.0K 40.0%% x\\n'",
  "    fi ;;",
  "  log) grep -E 'error|warning|FAILED|test result' \"$2\" ;;",
  "  *) cat >/dev/null ;;",
  "esac",
];

/** A release archive of the stand-in, the program one folder down as in a real release, padded past 100 kB. */
function standInArchive(dir) {
  const root = path.join(dir, "rtk-0.43.0");
  writeProgram(path.join(root, "rtk"), RTK_SCRIPT);
  writeFileSync(path.join(root, "LICENSE-padding.bin"), randomBytes(160_000));
  const archive = path.join(dir, "rtk.tar.gz");
  const r = spawnSync("tar", ["-czf", archive, "-C", dir, "rtk-0.43.0"]);
  assert.equal(r.status, 0, String(r.stderr));
  return readFileSync(archive);
}

/** The loopback stand-in for every https host: the rtk archive, the bug endpoint, nothing else. */
function startCloud(archive) {
  return startLoopback((req, res) => {
    if (req.method === "GET" && req.url.endsWith(".tar.gz")) {
      res.writeHead(200, { "content-type": "application/gzip" });
      res.end(archive);
    } else if (req.method === "POST" && req.url.endsWith("/bug")) {
      sendJson(res, 200, { ok: true });
    } else {
      sendJson(res, 404, { error: "offline" });
    }
  });
}

/** Pastes a 1600 × 900 PNG drawn in the page into the element, as Ctrl+V with an image on the clipboard does. */
function pasteScreenshot(page, selector) {
  return page.evaluate(async (sel) => {
    const canvas = document.createElement("canvas");
    canvas.width = 1600;
    canvas.height = 900;
    const ctx = canvas.getContext("2d");
    ctx.fillStyle = "#3b82f6";
    ctx.fillRect(0, 0, 1600, 900);
    ctx.fillStyle = "#fff";
    ctx.fillRect(100, 100, 400, 200);
    const blob = await new Promise((r) => canvas.toBlob(r, "image/png"));
    const data = new DataTransfer();
    data.items.add(new File([blob], "image.png", { type: "image/png" }));
    const target = document.querySelector(sel);
    target.focus();
    target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    return new Uint8Array(await blob.arrayBuffer()).length;
  }, selector);
}

test("feedback with a screenshot and redacted diagnostics; the token squeezer's whole life", { timeout: 600_000 }, async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), "kavio-rtk-"));
  const cloud = await startCloud(standInArchive(work));
  const relay = await startRelay({ env: { USERNAME: USER }, viewport: { width: 1280, height: 900 } });
  const shots = artifactsDir();
  const { page, home } = relay;
  try {
    routeHttpsTo(path.join(home, ".local", "bin"), cloud);
    // A log line the diagnostics text picks up, with the user's name in a path.
    mkdirSync(path.join(home, ".kavio", "logs"), { recursive: true });
    writeFileSync(path.join(home, ".kavio", "logs", "install.log"), `npm ERR! path /Users/${USER}/work/app\n`);

    await relay.goto();
    await waitForShell(page);

    await t.test("a pasted screenshot and the redacted diagnostics go to the bug endpoint", async () => {
      await openView(page, "feedback");
      const box = page.getByPlaceholder(/例如：装 Claude 一直失败/);
      await box.fill("作图点了没反应\n第二行细节");
      await pasteScreenshot(page, "#fb-message");
      await toast(page, "截图已附上");
      const chip = page.getByTestId("fb-shot");
      await chip.locator("img").waitFor();
      const saved = readdirSync(path.join(home, ".kavio", "feedback"));
      assert.equal(saved.length, 1);
      assert.match(saved[0], /^shot-\d+\.png$/);
      assert.equal(await chip.textContent(), saved[0]);
      assert.deepEqual([...readFileSync(path.join(home, ".kavio", "feedback", saved[0])).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
      assert.equal(await box.inputValue(), "作图点了没反应\n第二行细节", "the image did not land in the text");

      await page.getByRole("checkbox", { name: /同意把截图一起上传/ }).check();
      await page.getByRole("button", { name: "预览" }).click();
      const diag = page.getByTestId("fb-diag");
      await diag.waitFor();
      const text = await diag.textContent();
      assert.ok(text.includes("/Users/用户/work/app"), `the user name is redacted in the preview:\n${text}`);
      assert.ok(!text.toLowerCase().includes(USER));
      // This platform has no remote assistance: the section goes once the status arrives.
      await until(async () => relay.calls("remote_assist_status").length > 0, "the assistance status was read");
      assert.equal(await page.getByTestId("fb-assist").count(), 0);
      await shootWhole(page, path.join(shots, "care-feedback.png"));

      await page.getByRole("button", { name: "一键提交反馈" }).click();
      await toast(page, "反馈已提交，谢谢！我们会尽快查看。");
      const sent = cloud.requests.map((r) => JSON.parse(r.body || "null")).filter((b) => b && b.kind === "user_feedback");
      assert.equal(sent.length, 1, "one feedback report reached the endpoint");
      const [report] = sent;
      assert.equal(report.summary, "作图点了没反应");
      assert.ok(report.detail.startsWith("【用户反馈】\n作图点了没反应\n第二行细节\n"));
      assert.match(report.detail, /【用户附了 1 张截图（在客户机本地，需要时请向用户索取）】\n- .*shot-\d+\.png\n/);
      assert.ok(report.detail.includes("/Users/用户/work/app"), "the diagnostics are attached, redacted");
      assert.ok(!JSON.stringify(report).toLowerCase().includes(USER));
      assert.equal(report.shots.length, 1);
      const jpeg = Buffer.from(report.shots[0], "base64");
      assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff], "the upload copy is a JPEG");
      await page.getByTestId("fb-reply").waitFor();
      assert.equal(await box.inputValue(), "");
      assert.equal(await page.evaluate(() => localStorage.getItem("kavio.feedback.draft")), null);
    });

    await t.test("the token squeezer installs from the stand-in archive, switches, demonstrates and goes", async () => {
      const tools = path.join(home, ".kavio", "tools", "rtk");
      const settings = path.join(home, ".claude", "settings.json");
      await openView(page, "rtk");
      await page.getByTestId("rtk-not-installed").waitFor({ timeout: 30_000 });
      await watchTexts(page, '[data-testid="rtk-progress"]');
      await page.getByRole("button", { name: "安装 Token 压缩机（约 4MB）" }).click();
      await toast(page, /^已安装 rtk 0\.43\.0/);
      const progress = await seenTexts(page, '[data-testid="rtk-progress"]');
      assert.ok(progress.some((l) => l.startsWith("正在下载 Token 压缩机")), `install progress shown: ${JSON.stringify(progress)}`);
      assert.ok(cloud.requests.some((r) => r.url.endsWith(".tar.gz")), "the archive came from loopback");
      await page.getByText("已安装，未开启").waitFor();
      assert.ok(existsSync(path.join(tools, "rtk")));
      assert.equal(await page.getByTestId("rtk-saved").textContent(), "90.0K token");
      assert.equal(await page.getByTestId("rtk-top-row").count(), 2);
      assert.equal(await page.getByTestId("rtk-version").textContent(), "rtk 0.43.0");

      await page.locator('[data-action-id="runtime.rtk.set_enabled"]').click();
      await toast(page, "已开启 Token 压缩机（重启 Claude Code 后生效）");
      await page.getByText("已开启 · 正在为 Claude Code 省 token").waitFor();
      assert.equal(await page.getByTestId("rtk-badge").textContent(), "正在省");
      const hooked = JSON.parse(readFileSync(settings, "utf8"));
      assert.equal(hooked.hooks.PreToolUse.length, 1);
      assert.match(hooked.hooks.PreToolUse[0].hooks[0].command, /rtk" hook claude$/);

      await page.getByRole("button", { name: "现场跑一次" }).click();
      await page.getByTestId("rtk-case").nth(1).waitFor({ timeout: 30_000 });
      assert.match(await page.getByTestId("rtk-case").first().locator(".rtk-pane-hi pre").textContent(), /error\[E0308\]/);
      await shootWhole(page, path.join(shots, "care-rtk.png"));

      await page.locator('[data-action-id="runtime.rtk.set_enabled"]').click();
      await toast(page, "已关闭 Token 压缩机（重启 Claude Code 后生效）");
      await page.getByText("已安装，未开启").waitFor();
      assert.equal(JSON.parse(readFileSync(settings, "utf8")).hooks, undefined, "the hook is gone");

      await page.locator('[data-action-id="runtime.rtk.uninstall"]').click();
      await toast(page, /^已卸载 Token 压缩机/);
      await page.getByTestId("rtk-not-installed").waitFor();
      assert.equal(existsSync(tools), false);
    });

    assert.deepEqual(relay.errors, [], "no console error or page error");
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "care-feedback-rtk-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await cloud.close();
    rmSync(work, { recursive: true, force: true });
  }
});
