// Model back ends: OpenAI-compatible endpoints over HTTPS (openai, openrouter),
// a locally installed AI command-line tool (kavio) and the local bl tool.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import https from "node:https";
import { spawnSync } from "node:child_process";
import { CLOUD_API, OPENROUTER_API, SITE_URL } from "./config.mjs";

const DEFAULT_MODELS = { openai: "deepseek-v4-flash", openrouter: "openai/gpt-4o-mini", bl: "qwen3.6-plus", kavio: "" };
const OUTPUT_LIMIT = 32 * 1024 * 1024;

const text = (v) => (typeof v === "string" ? v : undefined);

export function resolveProvider(args = {}) {
  return String(text(args.provider) || process.env.PXA_PROVIDER || "bl").toLowerCase();
}
export function resolveModel(args = {}, provider = resolveProvider(args)) {
  const m = text(args.model) || process.env.PXA_MODEL;
  if (m) return m;
  return provider in DEFAULT_MODELS ? DEFAULT_MODELS[provider] : "qwen3.6-plus";
}

function deviceKey() {
  try {
    const d = JSON.parse(fs.readFileSync(path.join(os.homedir(), ".kavio", "device.json"), "utf8"));
    return typeof d.key === "string" && d.key ? d.key : undefined;
  } catch {
    return undefined;
  }
}

function resolveKey(provider, key) {
  if (key) return key;
  if (process.env.PXA_API_KEY) return process.env.PXA_API_KEY;
  if (provider === "openrouter" && process.env.OPENROUTER_API_KEY !== undefined) return process.env.OPENROUTER_API_KEY;
  if (process.env.ZEPLON_API_KEY) return process.env.ZEPLON_API_KEY;
  return deviceKey();
}

// ".../v1" gets "/chat/completions"; a bare origin gets "/v1/chat/completions".
export function endpointFor(base) {
  const b = String(base).replace(/\/+$/, "");
  return /\/v\d+$/.test(b) ? b + "/chat/completions" : b + "/v1/chat/completions";
}

function postJson(url, body, headers, timeoutSec) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const data = Buffer.from(JSON.stringify(body));
    const req = https.request(
      {
        method: "POST",
        hostname: u.hostname.replace(/^\[|\]$/g, ""),
        port: 443,
        path: u.pathname + u.search,
        headers: { "Content-Type": "application/json", "Content-Length": data.length, ...headers },
        agent: false,
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
        res.on("error", reject);
      },
    );
    const timer = setTimeout(() => req.destroy(new Error("请求超时")), timeoutSec * 1000);
    req.on("error", (e) => reject(e));
    req.on("close", () => clearTimeout(timer));
    req.end(data);
  });
}

async function chatHttp(messages, o) {
  const key = resolveKey(o.provider, o.key);
  if (o.provider === "openrouter" && !key) throw new Error("缺少 OpenRouter key：设环境变量 OPENROUTER_API_KEY，或加 --key sk-or-...");
  const base = o.base || process.env.PXA_BASE_URL || (o.provider === "openrouter" ? OPENROUTER_API : CLOUD_API);
  const headers = {};
  if (key) headers.Authorization = `Bearer ${key}`;
  if (o.provider === "openrouter") {
    headers["HTTP-Referer"] = SITE_URL;
    headers["X-Title"] = "pxa-geo";
  }
  const raw = await postJson(endpointFor(base), { model: o.model, messages, max_tokens: o.maxTokens, temperature: 0.3 }, headers, o.timeoutSec);
  let body;
  try {
    body = JSON.parse(raw);
  } catch {
    throw new Error("端点响应非 JSON：" + raw.slice(0, 200));
  }
  if (body && body.error) {
    const e = body.error;
    throw new Error("端点报错：" + (typeof e === "object" && e.message ? e.message : typeof e === "string" ? e : JSON.stringify(e)));
  }
  const msg = body?.choices?.[0]?.message ?? {};
  const answer = String(msg.content || msg.reasoning_content || "").trim();
  if (!answer) throw new Error("端点无有效返回：" + raw.slice(0, 200));
  return answer;
}

function chatCli(messages, o) {
  const prompt = messages.map((m) => (m.role === "system" ? "[系统指令]\n" + m.content : m.content)).join("\n\n");
  const bin = o.agent === "codex" ? "codex" : "claude";
  const args = bin === "codex" ? ["exec", "-"] : ["-p"];
  const r = spawnSync(bin, args, {
    input: prompt,
    env: { ...process.env, KAVIO_TEAMWORK_DEPTH: "1" },
    timeout: (o.timeoutSec + 5) * 1000,
    maxBuffer: OUTPUT_LIMIT,
    encoding: "utf8",
  });
  if (r.error && r.error.code === "ENOENT") throw new Error(`无法启动 ${bin}：${r.error.message}（该 AI CLI 未安装？）`);
  if (r.error && r.error.code === "ETIMEDOUT") throw new Error("请求超时");
  const out = String(r.stdout || "").trim();
  if (!out) throw new Error(`${bin} 返回空（stderr：${String(r.stderr || "").slice(0, 200)}）`);
  return out;
}

function chatBl(messages, o) {
  const file = path.join(os.tmpdir(), `pxa-msgs-${process.pid}-${Date.now()}-${Math.floor(Math.random() * 1000000)}.json`);
  fs.writeFileSync(file, JSON.stringify(messages), { mode: 0o600 });
  try {
    const r = spawnSync("bl", ["text", "chat", "--messages-file", file, "--quiet", "--max-tokens", String(o.maxTokens), "--model", o.model], {
      timeout: (o.timeoutSec + 5) * 1000,
      maxBuffer: OUTPUT_LIMIT,
      encoding: "utf8",
    });
    if (r.error && r.error.code !== "ETIMEDOUT") throw new Error("无法启动 bl：" + r.error.message + "（百炼 CLI 未安装？）");
    if (r.status !== 0) throw new Error(`bl 调用失败(退出码 ${r.status})：` + String(r.stderr || r.stdout || "").slice(0, 300));
    const out = String(r.stdout || "").trim();
    if (!out) throw new Error("bl 返回空内容");
    return out;
  } finally {
    fs.rmSync(file, { force: true });
  }
}

export async function chat(messages, options = {}) {
  const o = {
    provider: options.provider || "bl",
    model: options.model,
    maxTokens: options.maxTokens ?? 3000,
    timeoutSec: options.timeoutSec ?? 120,
    key: options.key,
    base: options.base,
    agent: options.agent,
  };
  if (o.model === undefined) o.model = resolveModel({}, o.provider);
  if (o.provider === "openai" || o.provider === "openrouter") return chatHttp(messages, o);
  if (o.provider === "kavio") return chatCli(messages, o);
  return chatBl(messages, o);
}

export function chatJson(system, user, options = {}) {
  return chat(
    [
      { role: "system", content: system + "\n\n只输出一个合法 JSON，不要解释，不要代码围栏。" },
      { role: "user", content: user },
    ],
    options,
  );
}

export async function ping(options = {}) {
  const started = Date.now();
  const answer = await chat([{ role: "user", content: "只回两个字：在的" }], { ...options, maxTokens: 20, timeoutSec: 40 });
  if (answer.length < 60 && /fail|error|unauthor|authenticat|invalid|not found/i.test(answer)) {
    throw new Error("后端返回疑似错误：" + answer.slice(0, 80));
  }
  return { ok: true, ms: Date.now() - started, sample: [...answer].slice(0, 20).join("") };
}
