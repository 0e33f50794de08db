// The creation pages in the real page against the real command surface, with
// a loopback server playing the cloud's image, video, model and billing
// endpoints: a drawing that lands in the history, image-to-image with a
// reference, a video that polls to done and plays, a failed one with its
// message, an unfinished one resumed, a two-shot reel, the QR poster whose
// exported PNG decodes back to its text, and the top-up guide's balance
// refresh. Screenshots of every page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";
import { noteFailure, openView, routeHttpsTo, sendJson, shootWhole, startLoopback, toast, writeProgram } from "./pageKit.mjs";
import { artifactsDir, startRelay, until, waitForShell } from "./relay.mjs";

const require = createRequire(import.meta.url);
const KEY = "sk-" + "a".repeat(64);
const QR_TEXT = "https://kavio.example/join?from=poster";

/** A picture or a clip made with ffmpeg's test sources. */
function make(folder, name, args) {
  const file = path.join(folder, name);
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args, file]);
  return readFileSync(file);
}

/** The cloud: images, video tasks (one poll "running" before "done"), models and billing. */
function startCloud({ png, mp4 }) {
  const state = { limit: 0, polls: new Map(), resumeReady: false, tasks: 0 };
  const server = startLoopback((req, res, body) => {
    const url = req.url;
    if (req.method === "POST" && url === "/api.zeplon.cn/v1/images/generations") {
      return sendJson(res, 200, { data: [{ b64_json: png.toString("base64"), revised_prompt: "改写过的提示词" }] });
    }
    if (req.method === "POST" && url === "/api.zeplon.cn/v1/images/edits") {
      return sendJson(res, 200, { data: [{ b64_json: png.toString("base64") }] });
    }
    if (req.method === "POST" && url === "/api.zeplon.cn/v1/video/generations") {
      const prompt = JSON.parse(body).prompt ?? "";
      const id = /失败/.test(prompt) ? "t-fail" : /镜头/.test(prompt) ? `t-reel-${++state.tasks}` : `t-ok-${++state.tasks}`;
      return sendJson(res, 200, { task_id: id });
    }
    const status = /^\/api\.zeplon\.cn\/v1\/video\/generations\/(.+)$/.exec(url);
    if (req.method === "GET" && status) {
      const id = status[1];
      const seen = (state.polls.get(id) ?? 0) + 1;
      state.polls.set(id, seen);
      const done = { status: "SUCCESS", result_url: "https://api.zeplon.cn/r/clip.mp4" };
      if (id === "t-fail") return sendJson(res, 200, { status: "FAILURE", fail_reason: "画面内容未通过审核" });
      if (id === "t-resume") return sendJson(res, 200, state.resumeReady ? done : { status: "IN_PROGRESS", progress: 30 });
      if (id.startsWith("t-reel") || seen > 1) return sendJson(res, 200, done);
      return sendJson(res, 200, { status: "IN_PROGRESS", progress: 50 });
    }
    if (req.method === "GET" && url === "/api.zeplon.cn/r/clip.mp4") {
      res.writeHead(200, { "content-type": "video/mp4" });
      return res.end(mp4);
    }
    if (req.method === "GET" && url === "/api.zeplon.cn/v1/models") {
      return sendJson(res, 200, { data: [{ id: "gpt-image-2" }, { id: "doubao-seedance-2-0-fast-260128" }, { id: "deepseek-v4-flash" }] });
    }
    if (url === "/api.zeplon.cn/v1/dashboard/billing/subscription") return sendJson(res, 200, { hard_limit_usd: state.limit });
    if (url.startsWith("/api.zeplon.cn/v1/dashboard/billing/usage")) return sendJson(res, 200, { total_usage: 0 });
    sendJson(res, 404, { error: { message: `not here: ${url}` } });
  });
  return server.then((s) => Object.assign(s, { state }));
}

/** The desktop's save dialog, found on the harness's own PATH: the user accepts the proposed name in one folder. */
function saveDialogIn(bin, saveDir) {
  writeProgram(path.join(bin, "zenity"), [
    "for a do",
    '  case "$a" in',
    `    --filename=*) echo "${saveDir}/\${a#--filename=}" ;;`,
    "  esac",
    "done",
  ]);
}

/** The path an export's toast names; a failed export fails with its text. */
async function savedPath(page) {
  const text = await (await toast(page, /已保存到：|保存失败：|导出失败：/)).textContent();
  assert.match(text, /已保存到：/);
  return text.replace(/^.*已保存到：/, "").trim();
}

/** The shell's navigation, for a view no sidebar item leads to. */
function gotoView(page, view) {
  return page.evaluate((v) => {
    const aside = document.querySelector("aside");
    const key = Object.keys(aside).find((k) => k.startsWith("__reactFiber$"));
    for (let f = aside[key]; f; f = f.return) {
      if (typeof f.memoizedProps?.onGoto === "function") return f.memoizedProps.onGoto(v);
    }
    throw new Error("no navigation found");
  }, view);
}

test("drawing, video, reel, QR poster and top-up guide against the loopback cloud", { timeout: 600_000 }, async (t) => {
  const tools = mkdtempSync(path.join(tmpdir(), "kavio-media-"));
  const saveDir = path.join(tools, "saved");
  mkdirSync(saveDir, { recursive: true });
  saveDialogIn(path.join(tools, "bin"), saveDir);
  const relay = await startRelay({
    env: { DISPLAY: ":99", PATH: `${path.join(tools, "bin")}:${process.env.PATH}` },
    viewport: { width: 1280, height: 900 },
  });
  const shots = artifactsDir();
  const { page, home } = relay;
  const media = path.join(home, "fixtures");
  mkdirSync(media, { recursive: true });
  const png = make(media, "poster.png", ["-f", "lavfi", "-i", "color=c=0xf4d6a0:s=640x960", "-frames:v", "1"]);
  const mp4 = make(media, "clip.mp4", ["-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=10", "-pix_fmt", "yuv420p", "-c:v", "libx264"]);
  const cloud = await startCloud({ png, mp4 });
  try {
    routeHttpsTo(path.join(home, ".local", "bin"), cloud);
    mkdirSync(path.join(home, ".kavio", "video"), { recursive: true });
    writeFileSync(path.join(home, ".kavio", "device.json"), JSON.stringify({ key: KEY }), { mode: 0o600 });
    // A video left running by an earlier run of the program.
    writeFileSync(
      path.join(home, ".kavio", "video", "history.json"),
      JSON.stringify({
        version: 1,
        items: [{ id: 1, prompt: "上次没跑完的海浪", model: "doubao-seedance-2-0-mini-260615", task_id: "t-resume", file: null, error: null, status: "running", ts: 1 }],
      }),
    );

    await relay.goto();
    await waitForShell(page);
    await openView(page, "create");
    const draw = page.locator('[data-tab-page="draw"]');

    await t.test("a drawing lands in the history and exports", async () => {
      const box = draw.getByPlaceholder(/描述要画的画面/);
      await box.fill("一只穿宇航服的橘猫");
      await box.press("Enter");
      await toast(page, "出图成功");
      const item = draw.locator("[data-draw-item]").last();
      await item.getByRole("img", { name: "一只穿宇航服的橘猫" }).waitFor();
      assert.match(await item.textContent(), /改写：改写过的提示词/);
      const sent = JSON.parse(cloud.requests.find((r) => r.url.endsWith("/images/generations")).body);
      assert.deepEqual([sent.model, sent.size, sent.quality], ["gpt-image-2", "1024x1024", "medium"]);
      await item.getByRole("button", { name: "下载" }).click();
      const file = await savedPath(page);
      assert.deepEqual(readFileSync(file), png);
    });

    await t.test("image-to-image sends the reference to the edit endpoint", async () => {
      await draw.locator("[data-draw-item]").last().getByRole("button", { name: "用它改图" }).click();
      await draw.locator("[data-refs] img").first().waitFor();
      const box = draw.getByPlaceholder(/描述要怎么改这张图/);
      await box.fill("换成星空背景");
      await draw.locator("[data-generate]").click();
      await toast(page, "出图成功");
      await until(() => cloud.requests.some((r) => r.url.endsWith("/images/edits")), "the edit endpoint was called");
      const edit = cloud.requests.find((r) => r.url.endsWith("/images/edits"));
      assert.match(edit.headers["content-type"], /multipart\/form-data/);
      await until(async () => (await draw.locator("[data-draw-item]").count()) === 2, "two drawings listed");
      await shootWhole(page, path.join(shots, "media-draw.png"));
    });

    await t.test("dropped pictures become references, four at most", async () => {
      const pictures = Array.from({ length: 6 }, (_, i) => {
        const file = path.join(media, `photo-${i}.PNG`);
        writeFileSync(file, png);
        return file;
      });
      // The desktop reports physical pixels; the composer's middle is inside the page.
      const box = await draw.locator("[data-history]").boundingBox();
      const ratio = await page.evaluate(() => window.devicePixelRatio);
      const position = { x: Math.round((box.x + box.width / 2) * ratio), y: Math.round((box.y + box.height / 2) * ratio) };
      relay.drag({ type: "drop", paths: [...pictures, path.join(media, "notes.txt")], position });
      await toast(page, "已加 4 张（上限 4）");
      await until(async () => (await draw.locator("[data-refs] img").count()) === 4, "four references");
      relay.drag({ type: "drop", paths: [pictures[0]], position });
      await toast(page, "最多 4 张参考图");
      await draw.locator("[data-refs]").getByRole("button", { name: "清空" }).click();
    });

    const video = page.locator('[data-tab-page="video"]');
    await t.test("an unfinished video resumes, a new one polls to done and plays, a failed one says why", async () => {
      await page.getByRole("tab", { name: /AI 视频/ }).click();
      const resumed = video.locator('[data-video-item="1"]');
      await until(async () => (await resumed.getAttribute("data-status")) === "running", "the old item shows running", 20_000);
      assert.equal(relay.calls("resume_video").length, 1);
      cloud.state.resumeReady = true;
      await until(async () => (await resumed.getAttribute("data-status")) === "done", "the resumed video finished", 30_000);

      const box = video.getByPlaceholder(/描述要生成的视频画面/);
      await box.fill("橘猫宇航员在月球上慢跑");
      await box.press("Enter");
      await video.locator("[data-busy]").waitFor();
      await toast(page, "视频生成完成");
      const player = video.locator("video").last();
      await player.waitFor({ timeout: 20_000 });
      const src = decodeURIComponent((await player.getAttribute("src")).replace(/^asset:\/\/localhost\//, ""));
      assert.deepEqual(readFileSync(src), mp4, "the player shows the downloaded clip");
      assert.ok((cloud.state.polls.get("t-ok-1") ?? 0) >= 2, "the task was polled until done");

      await box.fill("这个会失败的视频");
      await box.press("Enter");
      await toast(page, /画面内容未通过审核/);
      await video.locator("[data-error]", { hasText: "视频生成失败：" }).last().waitFor();
      await shootWhole(page, path.join(shots, "media-video.png"));
    });

    await t.test("the QR poster export decodes back to its text", async () => {
      await page.getByRole("tab", { name: /AI 海报二维码/ }).click();
      const qr = page.locator('[data-tab-page="qrmerge"]');
      await qr.getByRole("button", { name: "AI 生成" }).click();
      await qr.getByPlaceholder(/描述海报内容/).fill("简约加好友海报");
      await qr.getByRole("button", { name: "生成背景图" }).click();
      await toast(page, "背景图生成成功");
      await qr.getByRole("button", { name: "网址/文字生成" }).click();
      await qr.locator("[data-qr-text]").fill(QR_TEXT);
      await qr.getByRole("button", { name: "生成二维码" }).click();
      await toast(page, "二维码已生成");
      await qr.locator('[data-scan="ok"]').waitFor({ timeout: 20_000 });
      await shootWhole(page, path.join(shots, "media-qrmerge.png"));
      await qr.locator("[data-export]").click();
      const file = await savedPath(page);
      assert.match(path.basename(file), /^kavio-qrmerge-\d+\.png$/);
      await page.addScriptTag({ path: require.resolve("jsqr/dist/jsQR.js") });
      const decoded = await page.evaluate(async (b64) => {
        const img = new Image();
        img.src = "data:image/png;base64," + b64;
        await img.decode();
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext("2d");
        ctx.drawImage(img, 0, 0);
        const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
        return { w: canvas.width, h: canvas.height, text: window.jsQR(data.data, data.width, data.height)?.data ?? null };
      }, readFileSync(file).toString("base64"));
      assert.deepEqual(decoded, { w: 640, h: 960, text: QR_TEXT }, "full size, and the code scans");

      // A screenshot dropped on the code's section opens the crop box; confirming it untouched takes the whole picture.
      const section = await qr.locator('[data-section="qr"]').boundingBox();
      const ratio = await page.evaluate(() => window.devicePixelRatio);
      relay.drag({
        type: "drop",
        paths: [file],
        position: { x: Math.round((section.x + 20) * ratio), y: Math.round((section.y + 20) * ratio) },
      });
      const crop = page.locator("[data-crop]");
      await crop.getByText("框选二维码所在区域，去掉多余的边框/文字/头像").waitFor();
      await crop.locator("img").evaluate((img) => img.decode());
      await crop.getByRole("button", { name: "确认裁剪" }).click();
      await crop.waitFor({ state: "detached" });
      const preview = qr.locator('[data-section="qr"] img').first();
      await until(
        async () => (await preview.evaluate((img) => `${img.naturalWidth}x${img.naturalHeight}`)) === "640x960",
        "the whole screenshot became the code",
      );
      await qr.locator("[data-scan]").first().waitFor();
    });

    await t.test("the reel desk runs a two-shot reel", async () => {
      await gotoView(page, "clipora");
      const reel = page.locator('[data-page="clipora"]');
      await reel.locator("[data-models]", { hasText: "doubao-seedance-2-0-fast-260128" }).waitFor({ timeout: 30_000 });
      await reel.locator("[data-board]").fill("海边日落镜头::缓慢推进\n城市夜景镜头::平移");
      await reel.locator("select").selectOption("480p");
      await reel.locator("[data-run]").click();
      await toast(page, "成片完成：2/2 镜");
      await reel.locator("[data-result]", { hasText: "✓ 成片完成：2/2 镜" }).waitFor();
      const desktop = path.join(home, "Desktop");
      const films = existsSync(desktop) ? readdirSync(desktop).filter((f) => f.endsWith(".mp4")) : [];
      assert.equal(films.length, 1, `one film on the desktop (${films})`);
      await reel.locator("[data-reel-history]", { hasText: "生成历史（1）" }).waitFor();
      assert.match(await reel.locator("[data-log] pre").textContent(), /拼接/);
      await shootWhole(page, path.join(shots, "media-clipora.png"));
    });

    await t.test("the top-up guide refreshes the balance", async () => {
      await openView(page, "zeplon");
      const guide = page.locator('[data-page="zeplon"]');
      await guide.locator("[data-state] strong", { hasText: "待充值开通" }).waitFor({ timeout: 20_000 });
      cloud.state.limit = 12.5;
      await guide.getByRole("button", { name: "刷新余额" }).click();
      await toast(page, "已刷新余额");
      await guide.locator("[data-state] strong", { hasText: "已开通" }).waitFor();
      await guide.locator("[data-balance]").waitFor();
      assert.match(await guide.locator("[data-key-row]").textContent(), /sk-aaaaaaaaa…aaaa/);
      await shootWhole(page, path.join(shots, "media-guide.png"));
    });
  } catch (e) {
    await noteFailure(relay, e, path.join(shots, "media-failure.png"));
    throw e;
  } finally {
    await relay.close();
    await cloud.close();
    rmSync(tools, { recursive: true, force: true });
  }
});
