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
import https from "node:https";
import crypto from "node:crypto";
import { spawn, spawnSync } from "node:child_process";

const API_BASE = "https://api.zeplon.cn";
const API_HOST = "api.zeplon.cn";
// The cloud also hands out result addresses under this host.
const ALT_API_HOST = "api.zeplon.com";

// --name value pairs; a switch takes no value; a name followed by nothing or
// by another --name is true; repeated names collect lists; the rest is positional.
function parseArgs(argv, switches = [], repeated = []) {
  const opts = { _: [] };
  for (const name of repeated) opts[name] = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith("--")) {
      opts._.push(arg);
      continue;
    }
    const name = arg.slice(2);
    let value = true;
    if (!switches.includes(name) && i + 1 < argv.length && !argv[i + 1].startsWith("--")) value = argv[++i];
    if (repeated.includes(name)) opts[name].push(value);
    else opts[name] = value;
  }
  return opts;
}

// --key, else ZEPLON_API_KEY, else the device key Kavio keeps in ~/.kavio/device.json.
function findKey(opts) {
  if (typeof opts.key === "string" && opts.key) return opts.key;
  if (process.env.ZEPLON_API_KEY) return process.env.ZEPLON_API_KEY;
  try {
    const doc = JSON.parse(fs.readFileSync(path.join(os.homedir(), ".kavio", "device.json"), "utf8"));
    if (typeof doc.key === "string" && doc.key) return doc.key;
  } catch {}
  return null;
}

function log(opts, line) {
  if (!opts.quiet) process.stderr.write(line + "\n");
}

function finish(opts, result, code = result.ok ? 0 : 1) {
  if (opts.json) process.stdout.write(JSON.stringify(result) + "\n");
  else if (result.ok) process.stdout.write((result.file ?? result.outdir ?? "") + "\n");
  else process.stderr.write("错误：" + result.error + "\n");
  process.exit(code);
}

function fail(opts, error, code = 1) {
  finish(opts, { ok: false, error }, code);
}

let curlFound;
function hasCurl() {
  if (curlFound === undefined) {
    const r = spawnSync("curl", ["--version"], { stdio: "ignore" });
    curlFound = !r.error && r.status === 0;
  }
  return curlFound;
}

// A private folder for request bodies and header files: the key never goes on
// a command line other users can read.
function privateDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "kavio-aigc-"));
}

function writePrivate(file, content) {
  fs.writeFileSync(file, content, { mode: 0o600, flag: "wx" });
  return file;
}

function headerFile(dir, key, extra = []) {
  const lines = [...(key ? [`Authorization: Bearer ${key}`] : []), ...extra];
  return writePrivate(path.join(dir, "headers.txt"), lines.join("\n") + "\n");
}

// Whether an address may be sent the key: https to the cloud's own API host only.
function isCloudApi(url) {
  try {
    const u = new URL(url);
    return u.protocol === "https:" && u.hostname.toLowerCase() === API_HOST;
  } catch {
    return false;
  }
}

function cloudAddress(url) {
  return String(url).split(`://${ALT_API_HOST}/`).join(`://${API_HOST}/`);
}

function runProgram(program, args, { limitSec = 0, maxBytes = 64 * 1024 * 1024 } = {}) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(program, args, { stdio: ["ignore", "pipe", "pipe"] });
    } catch (e) {
      resolve({ code: -1, stdout: Buffer.alloc(0), stderr: String(e.message || e), startError: e });
      return;
    }
    const out = [];
    let outBytes = 0;
    let err = "";
    child.stdout.on("data", (d) => {
      outBytes += d.length;
      if (outBytes <= maxBytes) out.push(d);
    });
    child.stderr.on("data", (d) => (err += d));
    const timer = limitSec > 0 ? setTimeout(() => child.kill("SIGKILL"), limitSec * 1000) : null;
    child.on("error", (e) => {
      if (timer) clearTimeout(timer);
      resolve({ code: -1, stdout: Buffer.alloc(0), stderr: String(e.message || e), startError: e });
    });
    child.on("close", (code) => {
      if (timer) clearTimeout(timer);
      resolve({ code: code ?? -1, stdout: Buffer.concat(out), stderr: err });
    });
  });
}

function httpsJson(method, url, key, body, limitSec) {
  return new Promise((resolve, reject) => {
    const headers = { Authorization: `Bearer ${key}` };
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    if (data) {
      headers["Content-Type"] = "application/json";
      headers["Content-Length"] = data.length;
    }
    const req = https.request(url, { method, headers, timeout: limitSec * 1000 }, (res) => {
      const chunks = [];
      res.on("data", (d) => chunks.push(d));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        try {
          resolve(JSON.parse(text));
        } catch {
          reject(new Error(`响应不是 JSON：${text.slice(0, 200)}`));
        }
      });
    });
    req.on("timeout", () => req.destroy(new Error("请求超时")));
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

// One JSON request to the cloud API; throws with the reason.
async function requestJson(method, pathname, key, body, limitSec) {
  const url = API_BASE + pathname;
  if (!hasCurl()) return httpsJson(method, url, key, body, limitSec);
  const dir = privateDir();
  try {
    const extra = body === undefined ? [] : ["Content-Type: application/json"];
    const args = ["-sS", "-m", String(limitSec), "-X", method, url, "-H", "@" + headerFile(dir, key, extra)];
    if (body !== undefined) args.push("--data-binary", "@" + writePrivate(path.join(dir, "body.json"), JSON.stringify(body)));
    const r = await runProgram("curl", args, { limitSec: limitSec + 5 });
    if (r.code !== 0) throw new Error(`curl 退出码 ${r.code}：${r.stderr.trim().slice(0, 200)}`);
    const text = r.stdout.toString("utf8");
    try {
      return JSON.parse(text);
    } catch {
      throw new Error(`接口响应不是 JSON：${text.slice(0, 200)}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The error a reply reports, or null.
function replyError(reply) {
  if (!reply || typeof reply !== "object") return null;
  if (reply.error !== undefined && reply.error !== null) {
    if (typeof reply.error === "object" && typeof reply.error.message === "string") return reply.error.message;
    return JSON.stringify(reply.error);
  }
  if (typeof reply.code === "string" && reply.code !== "" && reply.code !== "success") {
    if (typeof reply.message === "string") return reply.message === "" ? null : reply.message;
    return reply.code;
  }
  return null;
}

// Output paths: "/c/x" becomes "C:\x" on Windows-style paths, made absolute,
// parent folder created.
function normaliseOut(p) {
  let out = String(p);
  const m = /^\/([a-zA-Z])\/(.*)$/.exec(out);
  if (m && process.platform === "win32") out = `${m[1].toUpperCase()}:\\${m[2].replace(/\//g, "\\")}`;
  out = path.resolve(out);
  try {
    fs.mkdirSync(path.dirname(out), { recursive: true });
  } catch {}
  return out;
}

// Downloads into a temporary sibling and gives it the file's name only when
// whole and at least `minBytes`. The key goes along only to the cloud's own host.
async function downloadTo(url, out, key, limitSec, minBytes) {
  const part = `${out}.part-${crypto.randomBytes(6).toString("hex")}`;
  fs.closeSync(fs.openSync(part, "wx", 0o600));
  const dir = key && isCloudApi(url) ? privateDir() : null;
  try {
    const args = ["-sS", "-m", String(limitSec), "-L", "--ssl-no-revoke"];
    if (dir) args.push("-H", "@" + headerFile(dir, key));
    args.push("-o", part, url);
    const r = await runProgram("curl", args, { limitSec: limitSec + 5 });
    let size = 0;
    try {
      size = fs.statSync(part).size;
    } catch {}
    if (r.code !== 0 || size < minBytes) return false;
    fs.chmodSync(part, 0o644);
    fs.renameSync(part, out);
    return true;
  } finally {
    fs.rmSync(part, { force: true });
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
