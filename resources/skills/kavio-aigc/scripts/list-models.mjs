#!/usr/bin/env node
// Lists the models the Kavio cloud offers this device, grouped by kind.
// node list-models.mjs [--key K] [--json]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import https from "node:https";
import { spawn, spawnSync } from "node:child_process";

const API_BASE = "https://api.zeplon.cn";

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

function group(id) {
  const l = id.toLowerCase();
  if (/tts|cosyvoice|speech|-audio|qwen-tts|sovits|fish-audio|voice/.test(l)) return "tts";
  if (/whisper|\basr\b|sensevoice|paraformer|transcri/.test(l)) return "asr";
  if (/seedance|veo|dreamina|kling|sora|t2v|i2v|-video/.test(l)) return "video";
  if (/image|dall|seedream|gpt-image|flux|nano-banana|t2i/.test(l) || /(gemini|wan[\d.x]*).*image/.test(l)) return "image";
  return "chat";
}

const HINTS = {
  "gpt-image-2": "默认出图模型（gen-image）",
  "doubao-seedance-2-0-mini-260615": "默认视频模型",
  "doubao-seedance-2-0-fast-260128": "均衡视频模型",
  "doubao-seedance-2-0-260128": "最高画质视频模型",
  "gpt-4o-mini-tts": "默认语音模型（gen-tts）",
};

const argv = process.argv.slice(2);
const json = argv.includes("--json");
const k = argv.indexOf("--key");
const key = k >= 0 && k + 1 < argv.length ? argv[k + 1] : findKey({});
if (!key) {
  process.stderr.write("错误：找不到 API Key（--key / ZEPLON_API_KEY / ~/.kavio/device.json）\n");
  process.exit(2);
}
let reply;
try {
  reply = await requestJson("GET", "/v1/models", key, undefined, 40);
} catch (e) {
  process.stderr.write(`错误：拉取 /v1/models 失败：${e.message || e}\n`);
  process.exit(1);
}
const ids = (Array.isArray(reply?.data) ? reply.data : [])
  .map((m) => (m && typeof m === "object" ? m.id : m))
  .filter((id) => typeof id === "string" && id)
  .sort();
const models = { image: [], video: [], tts: [], asr: [], chat_count: 0 };
for (const id of ids) {
  const g = group(id);
  if (g === "chat") models.chat_count++;
  else models[g].push(id);
}
if (json) {
  const note =
    models.tts.length > 0 ? "有语音/TTS 模型可用，可加 gen-tts 用法" : "当前zeplon云暂无 TTS/语音模型（上了会自动出现在这里）";
  process.stdout.write(JSON.stringify({ ok: true, models, note }) + "\n");
  process.exit(0);
}
const names = { image: "出图", video: "视频", tts: "语音合成", asr: "语音识别" };
for (const g of ["image", "video", "tts", "asr"]) {
  process.stdout.write(`【${names[g]}】${models[g].length ? "" : "（暂无）"}\n`);
  for (const id of models[g]) process.stdout.write(`  ${id}  ${HINTS[id] ?? "可以试试"}\n`);
}
process.stdout.write(`【对话】${models.chat_count} 个\n`);
