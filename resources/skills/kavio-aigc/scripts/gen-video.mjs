#!/usr/bin/env node
// Text or picture to video through the Kavio cloud: submit, poll every 5 s, download.
// node gen-video.mjs --prompt TEXT [--image first.png] [--model M] [--duration 5..15]
//   [--resolution 480p|720p|1080p] [--retries 0..5] [--out clip.mp4] [--key K] [--json] [--quiet]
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


const COST = {
  "doubao-seedance-2-0-mini-260615": 2.9,
  "doubao-seedance-2-0-fast-260128": 4.9,
  "doubao-seedance-2-0-260128": 6.9,
};
const SEP = "[\\s_-]*";
const PERMANENT = new RegExp(
  [
    "unauthorized",
    `invalid${SEP}api${SEP}key`,
    `invalid${SEP}token`,
    "permission",
    "forbidden",
    "\\b40[13]\\b",
    "无权限",
    "鉴权",
    "未授权",
    "令牌",
    "余额不足",
    "insufficient",
    "quota",
    "欠费",
    "has no access to model",
    `model${SEP}not${SEP}found`,
    "无可用渠道",
    "没有可用渠道",
    "模型不存在",
    `invalid${SEP}request`,
    "参数错误",
    `invalid${SEP}parameter`,
  ].join("|"),
  "i",
);

function humanise(message) {
  if (/task\s*failed|生成失败|^failed$/i.test(message)) {
    return "上游模型本次生成失败（常见于内容审核命中或临时波动），多次重试仍未成功，请换个提示词或稍后再试";
  }
  return message;
}

class VideoError extends Error {
  constructor(message, retryable) {
    super(message);
    this.retryable = retryable;
  }
}

const classify = (message) => new VideoError(message, !PERMANENT.test(message));

async function submitAndWait(opts, key, body) {
  let reply;
  try {
    reply = await requestJson("POST", "/v1/video/generations", key, body, 120);
  } catch (e) {
    throw new VideoError(`提交视频任务失败：${e.message || e}`, true);
  }
  const err = replyError(reply);
  if (err !== null) throw classify(err);
  const taskId = reply.task_id ?? reply.id;
  if (typeof taskId !== "string" || !taskId) {
    throw new VideoError(`提交响应缺少 task_id：${JSON.stringify(reply).slice(0, 200)}`, false);
  }
  log(opts, `task_id=${taskId}，开始轮询（每 5s，最多 20 分钟）…`);
  for (let poll = 0; poll < 240; poll++) {
    await sleep(5000);
    let st;
    try {
      st = await requestJson("GET", `/v1/video/generations/${taskId}`, key, undefined, 30);
    } catch {
      continue;
    }
    const pollErr = replyError(st);
    if (pollErr !== null) throw classify(pollErr);
    const s = st.data ?? st;
    const status = String(s?.status ?? "").toUpperCase();
    if (/SUCCESS|SUCCEED|COMPLET/.test(status)) return { taskId, url: s.result_url };
    if (/FAIL|ERROR|CANCEL/.test(status)) throw new VideoError(s.fail_reason || "task failed", true);
    log(opts, `生成中 ${s?.progress ?? ""}…`);
  }
  throw new VideoError("视频生成超时（20 分钟未完成）", true);
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["ref", "image"]);
const started = Date.now();
try {
  if (typeof opts.prompt !== "string" || !opts.prompt.trim()) {
    fail(opts, "缺少 --prompt（视频画面描述；图生视频也要写希望首帧怎么动）", 2);
  }
  const model = typeof opts.model === "string" ? opts.model : "doubao-seedance-2-0-mini-260615";
  const d = parseInt(opts.duration, 10);
  const duration = Number.isNaN(d) ? 5 : Math.min(15, Math.max(5, d));
  const resolution = opts.resolution === "720p" || opts.resolution === "1080p" ? opts.resolution : "480p";
  const r = parseInt(opts.retries, 10);
  const retries = Number.isNaN(r) ? 2 : Math.min(5, Math.max(0, r));
  const key = findKey(opts);
  if (!key) fail(opts, "找不到 API Key（--key / 环境变量 ZEPLON_API_KEY / ~/.kavio/device.json）", 2);
  const out = normaliseOut(typeof opts.out === "string" ? opts.out : `./kavio-video-${Date.now()}.mp4`);

  if (COST[model] !== undefined) {
    const factor = resolution === "1080p" ? 2.5 : resolution === "720p" ? 1.5 : 1;
    const cost = Math.round(COST[model] * Math.max(1, duration / 5) * factor * 100) / 100;
    log(opts, `预计费用（估算，非精确账单）：约 ¥${cost}`);
  }
  const body = { model, prompt: opts.prompt, duration, resolution };
  const image = opts.image.find((v) => typeof v === "string");
  if (image) {
    const bytes = fs.readFileSync(image);
    const type = bytes[0] === 0xff && bytes[1] === 0xd8 ? "image/jpeg" : "image/png";
    body.image_url = `data:${type};base64,${bytes.toString("base64")}`;
  }

  let result = null;
  let lastMessage = "";
  let attempts = 0;
  for (let attempt = 0; attempt <= retries && !result; attempt++) {
    if (attempt > 0) log(opts, `上游本次失败，自动重试 ${attempt}/${retries}…`);
    log(opts, `提交视频任务：模型 ${model}，${duration}s / ${resolution}…`);
    attempts = attempt + 1;
    try {
      result = await submitAndWait(opts, key, body);
    } catch (e) {
      lastMessage = e.message || String(e);
      if (!e.retryable) fail(opts, humanise(lastMessage));
      log(opts, `失败：${lastMessage}`);
    }
  }
  if (!result) fail(opts, humanise(lastMessage || "视频生成失败"));

  log(opts, "下载视频…");
  if (!hasCurl()) fail(opts, "下载视频需要系统 curl（本机无 curl）。请按 SKILL.md 的 curl 文档手动下载 result_url。");
  if (!(await downloadTo(cloudAddress(result.url), out, key, 300, 1024))) fail(opts, "视频下载失败或文件过小");
  finish(opts, {
    ok: true,
    file: out,
    model,
    task_id: result.taskId,
    attempts,
    elapsed: `${Math.round((Date.now() - started) / 1000)}s`,
  });
} catch (e) {
  fail(opts, e.message || String(e));
}
