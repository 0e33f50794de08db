#!/usr/bin/env node
// Many picture or video jobs in parallel through gen-image.mjs and gen-video.mjs.
// node gen-batch.mjs --jobs jobs.json | --prompt A --prompt B [--type video] [--model M] [--size S] [--n N]
//   [--quality Q] [--duration D] [--resolution R] [--image pic] [--ref pic] [--concurrency 3] [--outdir dir] [--key K] [--json] [--quiet]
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

function runChild(script, args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(HERE, script), ...args], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", (e) => resolve({ ok: false, error: String(e.message || e) }));
    child.on("close", (code) => {
      const lines = out.trim().split(/\r?\n/).filter((l) => l.trim());
      let last = null;
      try {
        last = JSON.parse(lines[lines.length - 1]);
      } catch {}
      if (last && last.ok === true) return resolve(last);
      const errLines = err.trim().split(/\r?\n/).filter((l) => l.trim());
      resolve({ ok: false, error: last?.error || errLines[errLines.length - 1] || `子进程退出码 ${code}` });
    });
  });
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["prompt", "image", "ref"]);
try {
  let jobs = [];
  if (typeof opts.jobs === "string") {
    let doc;
    try {
      doc = JSON.parse(fs.readFileSync(opts.jobs, "utf8"));
    } catch (e) {
      fail(opts, `读取 --jobs 文件失败或不是合法 JSON：${e.message || e}`, 2);
    }
    jobs = Array.isArray(doc) ? doc : Array.isArray(doc?.jobs) ? doc.jobs : null;
    if (!jobs) fail(opts, "读取 --jobs 文件失败或不是合法 JSON：需要任务数组或 {jobs: [...]}", 2);
  } else {
    const type = opts.type === "video" ? "video" : "image";
    for (const prompt of opts.prompt.filter((p) => typeof p === "string")) {
      jobs.push({
        type,
        prompt,
        model: opts.model,
        size: opts.size,
        n: opts.n,
        quality: opts.quality,
        duration: opts.duration,
        resolution: opts.resolution,
        image: opts.image.filter((v) => typeof v === "string"),
        ref: opts.ref.filter((v) => typeof v === "string"),
      });
    }
  }
  if (jobs.length === 0) fail(opts, '没有任务。用 --jobs jobs.json，或 --prompt "..." --prompt "..."（可加 --type video）', 2);
  if (jobs.length > 64) fail(opts, "一次最多 64 个任务（避免把额度一次跑空）", 2);
  const outdir = path.resolve(typeof opts.outdir === "string" ? opts.outdir : `./kavio-batch-${Date.now()}`);
  fs.mkdirSync(outdir, { recursive: true });
  const c = parseInt(opts.concurrency, 10);
  const concurrency = Number.isNaN(c) ? 3 : Math.max(1, c);
  log(opts, `共 ${jobs.length} 个任务，并发 ${concurrency}，输出目录 ${outdir}`);

  const list = (v) => (Array.isArray(v) ? v : typeof v === "string" ? [v] : []).filter((x) => typeof x === "string");
  const results = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const i = next++;
      const job = jobs[i] || {};
      const number = i + 1;
      const type = job.type === "video" ? "video" : "image";
      if (typeof job.prompt !== "string" || !job.prompt.trim()) {
        results[i] = { ok: false, error: "缺少 prompt" };
        log(opts, `[${number}] ✗ 缺少 prompt`);
        continue;
      }
      const out =
        typeof job.out === "string"
          ? path.resolve(job.out)
          : path.join(outdir, `${String(number).padStart(2, "0")}-${type}.${type === "video" ? "mp4" : "png"}`);
      const args = ["--json", "--quiet", "--prompt", job.prompt, "--out", out];
      const add = (name, value) => {
        if (value !== undefined && value !== null && value !== "") args.push(`--${name}`, String(value));
      };
      add("model", job.model);
      add("key", job.key ?? (typeof opts.key === "string" ? opts.key : undefined));
      const pictures = [...list(job.ref), ...list(job.image)];
      if (type === "image") {
        add("size", job.size);
        add("n", job.n);
        add("quality", job.quality);
        for (const p of pictures) args.push("--ref", p);
      } else {
        add("duration", job.duration);
        add("resolution", job.resolution);
        add("retries", job.retries);
        if (pictures.length) args.push("--image", pictures[0]);
      }
      log(opts, `[${number}] ${type} 启动：${job.prompt.slice(0, 40)}…`);
      const r = await runChild(type === "video" ? "gen-video.mjs" : "gen-image.mjs", args);
      results[i] = r;
      log(opts, r.ok ? `[${number}] ✓ ${r.file}` : `[${number}] ✗ ${r.error}`);
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, jobs.length) }, worker));
  const succeeded = results.filter((r) => r.ok).length;
  const failed = results.length - succeeded;
  const result = { ok: failed === 0, total: jobs.length, succeeded, failed, outdir, results };
  if (opts.json) process.stdout.write(JSON.stringify(result) + "\n");
  else if (failed === 0) process.stdout.write(`全部成功 ${succeeded}/${jobs.length}\n`);
  else process.stdout.write(`完成：成功 ${succeeded}/${jobs.length}，失败 ${failed}\n`);
  process.exit(failed === 0 ? 0 : 1);
} catch (e) {
  fail(opts, e.message || String(e));
}
