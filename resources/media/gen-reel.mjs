#!/usr/bin/env node
// A reel: several shots rendered by the Kavio cloud (optionally from generated first frames),
// optionally narrated, joined into one MP4 by the sibling scripts.
// node gen-reel.mjs --shot "画面::运动" [--shot …] [--storyboard sb.json] [--style S] [--i2v] [--ref pic.png]
//   [--image-model M] [--video-model M] [--video-fallback a,b] [--resolution 720p] [--duration 5] [--size 1536x1024]
//   [--quality high] [--narration TEXT] [--voice nova] [--bgm a.mp3] [--concurrency 2] [--out reel.mp4]
//   [--progress log.txt] [--keep] [--key K] [--json] [--quiet]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawn } from "node:child_process";
import { parseArgs, log, finish, fail, normaliseOut } from "./cloud-common.mjs";

const HERE = path.dirname(new URL(import.meta.url).pathname);

// Runs a sibling script with --json: its result object, or a failure.
function runSibling(script, args) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(process.execPath, [path.join(HERE, script), ...args, "--json"], {
        stdio: ["ignore", "pipe", "pipe"],
      });
    } catch (e) {
      resolve({ ok: false, error: String(e.message || e) });
      return;
    }
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", (e) => resolve({ ok: false, error: String(e.message || e) }));
    child.on("close", (code) => {
      const lines = out.trim().split(/\r?\n/).filter((l) => l.trim());
      try {
        const result = JSON.parse(lines[lines.length - 1]);
        if (result && typeof result.ok === "boolean") return resolve(result);
      } catch {}
      const tail = err.trim();
      resolve({ ok: false, error: tail ? tail.slice(-180) : `退出码 ${code}` });
    });
  });
}

// Works a list through at most n workers; results keep the list's order.
async function pool(items, n, work) {
  const results = new Array(items.length);
  let next = 0;
  const workers = Math.max(1, Math.min(n, items.length));
  await Promise.all(
    Array.from({ length: workers }, async () => {
      while (next < items.length) {
        const i = next++;
        results[i] = await work(items[i], i);
      }
    }),
  );
  return results;
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet", "keep"], ["shot"]);
const started = Date.now();
const progressFile = typeof opts.progress === "string" ? opts.progress : null;
function say(line) {
  log(opts, line);
  if (progressFile) {
    try {
      fs.appendFileSync(progressFile, line + "\n");
    } catch {}
  }
}

let work = null;
try {
  let board = {};
  if (typeof opts.storyboard === "string") board = JSON.parse(fs.readFileSync(opts.storyboard, "utf8"));
  const pick = (name, member, fallback) =>
    typeof opts[name] === "string" ? opts[name] : board[member] !== undefined && board[member] !== null ? board[member] : fallback;

  const shots = [];
  for (const s of Array.isArray(board.shots) ? board.shots : []) {
    shots.push({ image: String(s?.image ?? "").trim(), motion: String(s?.motion ?? "").trim() });
  }
  for (const v of opts.shot) {
    if (typeof v !== "string") continue;
    const at = v.indexOf("::");
    shots.push(at < 0 ? { image: v.trim(), motion: "" } : { image: v.slice(0, at).trim(), motion: v.slice(at + 2).trim() });
  }
  const kept = shots.filter((s) => s.image);
  if (kept.length === 0) fail(opts, '没有分镜（--shot "画面::运动" 可重复，或 --storyboard sb.json）', 2);
  if (kept.length > 12) fail(opts, "镜头太多（上限 12，避免烧太多额度）", 2);

  const style = String(pick("style", "style", "")).trim();
  const imageModel = String(pick("image-model", "image_model", "gpt-image-2"));
  const videoModel = String(pick("video-model", "video_model", "doubao-seedance-2-0-fast-260128"));
  const fallbackText = pick("video-fallback", "video_fallback", null);
  const fallbacks =
    fallbackText === null
      ? ["doubao-seedance-2-0-mini-260615", "wanx2.1-t2v-turbo"]
      : String(fallbackText).split(",").map((m) => m.trim()).filter(Boolean);
  const resolution = String(pick("resolution", "resolution", "720p"));
  const duration = String(pick("duration", "duration", 5));
  const size = String(pick("size", "size", "1536x1024"));
  const quality = String(pick("quality", "quality", "high"));
  const ref = pick("ref", "ref", null);
  const narration = pick("narration", "narration", null);
  const voice = String(pick("voice", "voice", "nova"));
  const bgm = pick("bgm", "bgm", null);
  const c = parseInt(opts.concurrency, 10);
  const concurrency = Number.isNaN(c) ? 2 : Math.min(4, Math.max(1, c));
  const out = normaliseOut(pick("out", "out", `./kavio-reel-${Date.now()}.mp4`));
  const keyArgs = typeof opts.key === "string" ? ["--key", opts.key] : [];
  const i2v = opts.i2v === true || opts.i2v === "true" || (typeof ref === "string" && ref !== "");

  work = fs.mkdtempSync(path.join(os.tmpdir(), `kavio-reel-${Date.now()}-`));

  let items = kept.map((s, i) => ({ ...s, n: i + 1 }));
  if (i2v) {
    say(`【1/4】出图 ${items.length} 镜（${imageModel}，${size}，并发 ${concurrency}）…`);
    const pictures = await pool(items, concurrency, async (shot) => {
      const file = path.join(work, `shot${shot.n}.png`);
      const args = ["--prompt", style ? `${style}，${shot.image}` : shot.image, "--model", imageModel, "--size", size];
      args.push("--out", file, ...keyArgs);
      if (quality) args.push("--quality", quality);
      if (typeof ref === "string" && ref) args.push("--ref", ref);
      const r = await runSibling("gen-image.mjs", args);
      say(r.ok ? `  镜${shot.n} 图✓` : `  镜${shot.n} 图✗ ${r.error}`);
      return r.ok ? file : null;
    });
    items = items.map((s, i) => ({ ...s, picture: pictures[i] })).filter((s) => s.picture);
    if (items.length === 0) fail(opts, "所有镜头出图都失败");
  } else {
    say("【1/4】文生视频模式（跳过出图，更快更稳；要图生视频加 --i2v）");
  }

  const models = [videoModel];
  for (const m of fallbacks) if (!models.includes(m)) models.push(m);
  say(`【2/4】${i2v ? "图生" : "文生"}视频 ${items.length} 镜（${models.join("→")}，${duration}s/${resolution}）…`);
  const clips = await pool(items, concurrency, async (shot) => {
    const clip = path.join(work, `clip${shot.n}.mp4`);
    const prompt = shot.picture
      ? ["--prompt", shot.motion || shot.image, "--image", shot.picture]
      : ["--prompt", [style, shot.image, shot.motion].filter(Boolean).join("，")];
    for (const model of models) {
      const args = [...prompt, "--model", model, "--duration", duration, "--resolution", resolution, "--out", clip, ...keyArgs];
      const r = await runSibling("gen-video.mjs", args);
      if (r.ok) {
        say(model === models[0] ? `  镜${shot.n} 片✓` : `  镜${shot.n} 兜底 ${model} ✓`);
        return clip;
      }
      say(`  镜${shot.n} ${model} ✗ ${r.error}`);
    }
    return null;
  });
  const made = clips.filter(Boolean);
  if (made.length === 0) fail(opts, "所有镜头出视频都失败");

  let sound = null;
  if (typeof narration === "string" && narration.trim()) {
    say(`【3/4】合成旁白配音（${voice}）…`);
    const file = path.join(work, "narration.mp3");
    const r = await runSibling("gen-tts.mjs", ["--text", narration, "--voice", voice, "--out", file, ...keyArgs]);
    if (r.ok) sound = file;
    else say(`  旁白✗（跳过）：${r.error}`);
  } else if (typeof bgm === "string" && bgm) {
    sound = bgm;
  } else {
    say("【3/4】无旁白/BGM，跳过");
  }

  say(`【4/4】拼接 ${made.length} 段成片…`);
  if (made.length === 1 && !sound) {
    fs.copyFileSync(made[0], out);
  } else {
    const args = [];
    for (const clip of made) args.push("--in", clip);
    args.push("--out", out, "--resolution", resolution);
    if (sound) args.push("--audio", sound);
    const r = await runSibling("gen-stitch.mjs", args);
    if (!r.ok) {
      fs.copyFileSync(made[0], out);
      say(`  拼接失败（${r.error}），已用第一段兜底`);
    }
  }
  let bytes = 0;
  try {
    bytes = fs.statSync(out).size;
  } catch {}
  if (bytes < 1024) fail(opts, "成片文件异常（过小）");
  if (!opts.keep) fs.rmSync(work, { recursive: true, force: true });
  finish(opts, {
    ok: true,
    file: out,
    shots: kept.length,
    clips: made.length,
    image_model: imageModel,
    video_model: videoModel,
    resolution,
    bytes,
    elapsed: `${Math.round((Date.now() - started) / 1000)}s`,
  });
} catch (e) {
  if (work && !opts.keep) fs.rmSync(work, { recursive: true, force: true });
  say(`错误：${e.message || e}`);
  fail(opts, e.message || String(e));
}
