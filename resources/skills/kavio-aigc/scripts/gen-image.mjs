#!/usr/bin/env node
// Text or reference pictures to pictures through the Kavio cloud.
// node gen-image.mjs --prompt TEXT [--model gpt-image-2] [--size 1024x1024] [--n 1..4]
//   [--quality low|medium|high|auto] [--ref a.png --ref b.png] [--out out.png] [--key K] [--json] [--quiet]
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

// out.png, out-2.png, out-3.png …
function nthPath(out, k) {
  if (k === 1) return out;
  const ext = path.extname(out);
  return `${out.slice(0, out.length - ext.length)}-${k}${ext}`;
}

async function editRequest(opts, key, { model, size, quality, refs }) {
  const dir = privateDir();
  try {
    const promptFile = writePrivate(path.join(dir, "prompt.txt"), opts.prompt);
    const args = ["-sS", "-m", "600", "-X", "POST", API_BASE + "/v1/images/edits", "-H", "@" + headerFile(dir, key)];
    // Literal values: "model=@file" would otherwise upload a file.
    args.push("--form-string", `model=${model}`, "-F", `prompt=<${promptFile}`, "--form-string", "n=1");
    args.push("--form-string", `size=${size}`);
    if (quality) args.push("--form-string", `quality=${quality}`);
    const field = refs.length === 1 ? "image" : "image[]";
    for (const ref of refs) args.push("-F", `${field}=@${path.resolve(ref)}`);
    const r = await runProgram("curl", args, { limitSec: 605 });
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

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["ref", "image"]);
const started = Date.now();
try {
  if (typeof opts.prompt !== "string" || !opts.prompt.trim()) fail(opts, "缺少 --prompt（要画的内容）", 2);
  const model = typeof opts.model === "string" ? opts.model : "gpt-image-2";
  const size = typeof opts.size === "string" ? opts.size : "1024x1024";
  const nn = parseInt(opts.n, 10);
  const n = Number.isNaN(nn) ? 1 : Math.min(4, Math.max(1, nn));
  const quality = ["low", "medium", "high", "auto"].includes(opts.quality) ? opts.quality : null;
  const key = findKey(opts);
  if (!key) fail(opts, "找不到 API Key（--key / 环境变量 ZEPLON_API_KEY / ~/.kavio/device.json）", 2);
  const out = normaliseOut(typeof opts.out === "string" ? opts.out : `./kavio-image-${Date.now()}.png`);
  const refs = [...opts.ref, ...opts.image].filter((v) => typeof v === "string");
  const qualityNote = quality ? `，质量 ${quality}` : "";

  let reply;
  if (refs.length > 0) {
    if (!hasCurl()) {
      fail(opts, "图生图需要系统 curl（multipart 上传），本机未检测到 curl。请按 SKILL.md 的 curl 文档手调。");
    }
    if (n > 1) log(opts, "提示：--n 只对文生图有效，图生图仍出 1 张。");
    log(opts, `图生图：${refs.length} 张参考图，模型 ${model}${qualityNote}…`);
    reply = await editRequest(opts, key, { model, size, quality, refs });
  } else {
    log(opts, `文生图：模型 ${model}，尺寸 ${size}${n > 1 ? `，${n} 张` : ""}${qualityNote}…`);
    const body = { model, prompt: opts.prompt, n, size, response_format: "b64_json" };
    if (quality) body.quality = quality;
    reply = await requestJson("POST", "/v1/images/generations", key, body, 600);
  }
  const err = replyError(reply);
  if (err !== null) fail(opts, err);
  const items = Array.isArray(reply?.data) ? reply.data.filter((d) => d && (d.b64_json || d.url)) : [];
  if (items.length === 0) fail(opts, `作图响应缺少 data：${JSON.stringify(reply).slice(0, 200)}`);
  const files = [];
  for (let i = 0; i < items.length; i++) {
    const file = nthPath(out, i + 1);
    if (items[i].b64_json) {
      const part = `${file}.part-${crypto.randomBytes(6).toString("hex")}`;
      fs.writeFileSync(part, Buffer.from(items[i].b64_json, "base64"));
      fs.renameSync(part, file);
    } else {
      if (!hasCurl()) {
        fail(opts, "下载图片需要系统 curl（本机无 curl）。请改用 gpt-image-2（直接回图、无需下载），或按 SKILL.md 手动下载。");
      }
      // Picture addresses may name any host: no key goes along.
      if (!(await downloadTo(cloudAddress(items[i].url), file, null, 60, 512))) fail(opts, "图片下载失败或文件过小");
    }
    files.push(file);
  }
  finish(opts, {
    ok: true,
    file: files[0],
    files,
    count: files.length,
    model,
    revised_prompt: items[0].revised_prompt ?? null,
    elapsed: `${((Date.now() - started) / 1000).toFixed(1)}s`,
  });
} catch (e) {
  fail(opts, e.message || String(e));
}
