// The helpers the cloud media scripts share: options, the API key, results and
// errors, private temporary files, curl or https requests to the Kavio cloud,
// output paths and downloads. Released beside the scripts that import it.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import https from "node:https";
import crypto from "node:crypto";
import { spawn, spawnSync } from "node:child_process";

export const API_BASE = "https://api.zeplon.cn";
const API_HOST = "api.zeplon.cn";
// The cloud also hands out result addresses under this host.
const ALT_API_HOST = "api.zeplon.com";

// --name value pairs; a switch takes no value; a name followed by nothing or
// by another --name is true; repeated names collect lists; the rest is positional.
export function parseArgs(argv, switches = [], repeated = []) {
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
export function findKey(opts) {
  if (typeof opts.key === "string" && opts.key) return opts.key;
  if (process.env.ZEPLON_API_KEY) return process.env.ZEPLON_API_KEY;
  try {
    const doc = JSON.parse(fs.readFileSync(path.join(os.homedir(), ".kavio", "device.json"), "utf8"));
    if (typeof doc.key === "string" && doc.key) return doc.key;
  } catch {}
  return null;
}

export function log(opts, line) {
  if (!opts.quiet) process.stderr.write(line + "\n");
}

export function finish(opts, result, code = result.ok ? 0 : 1) {
  if (opts.json) process.stdout.write(JSON.stringify(result) + "\n");
  else if (result.ok) process.stdout.write((result.file ?? result.outdir ?? "") + "\n");
  else process.stderr.write("错误：" + result.error + "\n");
  process.exit(code);
}

export function fail(opts, error, code = 1) {
  finish(opts, { ok: false, error }, code);
}

let curlFound;
export function hasCurl() {
  if (curlFound === undefined) {
    const r = spawnSync("curl", ["--version"], { stdio: "ignore" });
    curlFound = !r.error && r.status === 0;
  }
  return curlFound;
}

// A private folder for request bodies and header files: the key never goes on
// a command line other users can read.
export function privateDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "kavio-aigc-"));
}

export function writePrivate(file, content) {
  fs.writeFileSync(file, content, { mode: 0o600, flag: "wx" });
  return file;
}

export function headerFile(dir, key, extra = []) {
  const lines = [...(key ? [`Authorization: Bearer ${key}`] : []), ...extra];
  return writePrivate(path.join(dir, "headers.txt"), lines.join("\n") + "\n");
}

// Whether an address may be sent the key: https to the cloud's own API host only.
export function isCloudApi(url) {
  try {
    const u = new URL(url);
    return u.protocol === "https:" && u.hostname.toLowerCase() === API_HOST;
  } catch {
    return false;
  }
}

export function cloudAddress(url) {
  return String(url).split(`://${ALT_API_HOST}/`).join(`://${API_HOST}/`);
}

export function runProgram(program, args, { limitSec = 0, maxBytes = 64 * 1024 * 1024 } = {}) {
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

export function httpsJson(method, url, key, body, limitSec) {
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

// Runs curl and reads its output as JSON; throws with the reason.
export async function curlJson(args, limitSec) {
  const r = await runProgram("curl", args, { limitSec });
  if (r.code !== 0) throw new Error(`curl 退出码 ${r.code}：${r.stderr.trim().slice(0, 200)}`);
  const text = r.stdout.toString("utf8");
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`接口响应不是 JSON：${text.slice(0, 200)}`);
  }
}

// One JSON request to the cloud API; throws with the reason.
export async function requestJson(method, pathname, key, body, limitSec) {
  const url = API_BASE + pathname;
  if (!hasCurl()) return httpsJson(method, url, key, body, limitSec);
  const dir = privateDir();
  try {
    const extra = body === undefined ? [] : ["Content-Type: application/json"];
    const args = ["-sS", "-m", String(limitSec), "-X", method, url, "-H", "@" + headerFile(dir, key, extra)];
    if (body !== undefined) args.push("--data-binary", "@" + writePrivate(path.join(dir, "body.json"), JSON.stringify(body)));
    return await curlJson(args, limitSec + 5);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The error a reply reports, or null.
export function replyError(reply) {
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
export function normaliseOut(p) {
  let out = String(p);
  const m = /^\/([a-zA-Z])\/(.*)$/.exec(out);
  if (m && process.platform === "win32") out = `${m[1].toUpperCase()}:\\${m[2].replace(/\//g, "\\")}`;
  out = path.resolve(out);
  try {
    fs.mkdirSync(path.dirname(out), { recursive: true });
  } catch {}
  return out;
}

// Whether a downloaded file is of the kind asked for, by its first bytes and
// the type the server sent: "image" (PNG, JPEG, WebP, GIF) or "video".
export function looksLike(kind, head, contentType) {
  const at = (offset, text) => head.length >= offset + text.length && head.subarray(offset, offset + text.length).equals(Buffer.from(text, "latin1"));
  if (kind === "image") {
    return at(0, "\x89PNG\r\n\x1a\n") || at(0, "\xff\xd8\xff") || (at(0, "RIFF") && at(8, "WEBP")) || at(0, "GIF87a") || at(0, "GIF89a");
  }
  // A container known by its first bytes: MP4/QuickTime, WebM/Matroska, AVI, FLV, Ogg.
  if (at(4, "ftyp") || at(0, "\x1a\x45\xdf\xa3") || (at(0, "RIFF") && at(8, "AVI ")) || at(0, "FLV") || at(0, "OggS")) {
    return true;
  }
  // Other bytes only when the server calls them a video, and never when they
  // begin like a text document (an error in JSON, HTML or XML).
  const type = String(contentType || "").toLowerCase();
  const first = head.toString("latin1").trimStart()[0];
  const textLike = first === "{" || first === "[" || first === "<";
  return !textLike && (type.startsWith("video/") || type.includes("mp4"));
}

// Downloads into a temporary sibling and gives it the file's name only when
// the server answered 2xx with at least `minBytes` of the `kind` asked for
// ("image" or "video"): an error page never ends up under the file's name.
// The key goes along only to the cloud's own host.
export async function downloadTo(url, out, key, limitSec, minBytes, kind) {
  const part = `${out}.part-${crypto.randomBytes(6).toString("hex")}`;
  fs.closeSync(fs.openSync(part, "wx", 0o600));
  const dir = key && isCloudApi(url) ? privateDir() : null;
  try {
    const args = ["-sS", "-m", String(limitSec), "-L", "--ssl-no-revoke", "-w", "KVHTTP=%{http_code};%{content_type}"];
    if (dir) args.push("-H", "@" + headerFile(dir, key));
    args.push("-o", part, url);
    const r = await runProgram("curl", args, { limitSec: limitSec + 5 });
    const reply = r.stdout.toString("utf8");
    if (r.code !== 0 || !reply.startsWith("KVHTTP=")) return false;
    const [status, contentType = ""] = reply.slice("KVHTTP=".length).split(";");
    let size = 0;
    let head = Buffer.alloc(0);
    try {
      size = fs.statSync(part).size;
      const fd = fs.openSync(part, "r");
      try {
        head = Buffer.alloc(16);
        head = head.subarray(0, fs.readSync(fd, head, 0, 16, 0));
      } finally {
        fs.closeSync(fd);
      }
    } catch {}
    if (!status.trim().startsWith("2") || size < minBytes || !looksLike(kind, head, contentType.trim())) return false;
    fs.chmodSync(part, 0o644);
    fs.renameSync(part, out);
    return true;
  } finally {
    fs.rmSync(part, { force: true });
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }
}

export function hasFfmpeg() {
  const r = spawnSync("ffmpeg", ["-version"], { stdio: "ignore" });
  return !r.error && r.status === 0;
}
