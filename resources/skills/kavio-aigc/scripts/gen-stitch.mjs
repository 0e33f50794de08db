#!/usr/bin/env node
// Joins video clips into one film (scaled and padded to one size), optionally with a sound track.
// node gen-stitch.mjs --in a.mp4 --in b.mp4 [c.mp4 …] [--out film.mp4] [--resolution 480p|720p|1080p|WxH]
//   [--fps 30] [--audio track.mp3] [--json] [--quiet]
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

const SIZES = { "480p": [854, 480], "720p": [1280, 720], "1080p": [1920, 1080] };

function hasFfmpeg() {
  const r = spawnSync("ffmpeg", ["-version"], { stdio: "ignore" });
  return !r.error && r.status === 0;
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["in"]);
const started = Date.now();
try {
  const inputs = [...opts.in, ...opts._].filter((v) => typeof v === "string");
  if (inputs.length < 2) fail(opts, "至少要 2 段视频（--in a.mp4 --in b.mp4 …，或直接列文件名）", 2);
  for (const input of inputs) if (!fs.existsSync(input)) fail(opts, `找不到输入文件：${input}`, 2);
  if (!hasFfmpeg()) {
    fail(opts, "拼接需要 ffmpeg：Windows 可在 Kavio「厨具」里一键安装，或运行 winget install Gyan.FFmpeg，装好后重开终端再试。");
  }
  const audio = typeof opts.audio === "string" ? opts.audio : null;
  if (audio && !fs.existsSync(audio)) fail(opts, `找不到背景音频：${audio}`, 2);
  const resolution = typeof opts.resolution === "string" ? opts.resolution : "720p";
  const custom = /^(\d+)x(\d+)$/.exec(resolution);
  const [W, H] = SIZES[resolution] ?? (custom ? [Number(custom[1]), Number(custom[2])] : [1280, 720]);
  const f = parseInt(opts.fps, 10);
  const fps = Number.isNaN(f) ? 30 : Math.min(60, Math.max(1, f));
  const out = typeof opts.out === "string" ? opts.out : `./kavio-stitch-${Date.now()}.mp4`;

  const chains = inputs.map(
    (_, i) =>
      `[${i}:v]scale=${W}:${H}:force_original_aspect_ratio=decrease,pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=${fps}[v${i}]`,
  );
  const filter = `${chains.join(";")};${inputs.map((_, i) => `[v${i}]`).join("")}concat=n=${inputs.length}:v=1:a=0[v]`;
  const args = ["-y"];
  for (const input of inputs) args.push("-i", input);
  if (audio) args.push("-i", audio);
  args.push("-filter_complex", filter, "-map", "[v]");
  if (audio) args.push("-map", `${inputs.length}:a`, "-shortest", "-c:a", "aac", "-b:a", "192k");
  args.push("-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-crf", "20", out);
  log(opts, `拼接 ${inputs.length} 段 → ${W}x${H}@${fps}fps${audio ? `，配音 ${audio}` : ""}…`);
  const r = await runProgram("ffmpeg", args);
  if (r.startError) fail(opts, `ffmpeg 启动失败：${r.stderr}`);
  let size = 0;
  try {
    size = fs.statSync(out).size;
  } catch {}
  if (r.code !== 0 || size < 1024) {
    const lines = r.stderr.split(/\r?\n/).filter((l) => l.trim());
    fail(opts, `拼接失败：${lines.slice(-3).join(" | ").slice(0, 400)}`);
  }
  finish(opts, {
    ok: true,
    file: path.resolve(out),
    inputs: inputs.length,
    resolution: `${W}x${H}`,
    elapsed: `${((Date.now() - started) / 1000).toFixed(1)}s`,
  });
} catch (e) {
  fail(opts, e.message || String(e));
}
