// Shared utilities: argument parsing, the output contract (one JSON result
// line in --json mode), tolerant JSON reading, files, HTML escaping and the
// bounded curl fetch the scan probe and the page audit share.
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";

let quiet = false;
export const setQuiet = (q) => {
  quiet = !!q;
};
// Progress lines go to standard error; --quiet silences them.
export const logE = (...parts) => {
  if (!quiet) process.stderr.write(parts.join(" ") + "\n");
};
// Warnings are never silenced.
export const warn = (...parts) => {
  process.stderr.write("⚠ " + parts.join(" ") + "\n");
};

export function done(json, obj, human, code = 0) {
  if (json) process.stdout.write(JSON.stringify(obj) + "\n");
  else process.stdout.write((human ?? "") + "\n");
  process.exitCode = code;
  return exitNow(code);
}

export function fail(json, err, code = 1) {
  const message = err instanceof Error ? err.message : String(err);
  if (json) process.stdout.write(JSON.stringify({ ok: false, error: message }) + "\n");
  else process.stderr.write("错误：" + message + "\n");
  return exitNow(code);
}

// Exits once standard output has drained, so a piped result line is never cut.
function exitNow(code) {
  process.stdout.write("", () => process.exit(code));
  return new Promise(() => {});
}

const FLAGS = new Set(["json", "quiet", "no-preview", "auto", "merge", "render", "help", "h"]);
export function parseArgs(argv) {
  const out = { _: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a.startsWith("--")) {
      const name = a.slice(2);
      if (FLAGS.has(name)) out[name] = true;
      else if (i + 1 < argv.length && !argv[i + 1].startsWith("--")) out[name] = argv[++i];
      else out[name] = true;
    } else if (a === "-h") {
      out.help = true;
    } else {
      out._.push(a);
    }
  }
  return out;
}

// An option's value when it is text; a bare option (true) counts as absent.
export const opt = (args, name) => (typeof args[name] === "string" ? args[name] : undefined);

export function parseJsonLoose(text) {
  if (text == null || String(text).trim() === "") throw new Error("空响应");
  let s = String(text).trim();
  s = s.replace(/^```(?:json)?\s*/i, "").replace(/\s*```$/, "").trim();
  try {
    return JSON.parse(s);
  } catch {}
  const start = s.search(/[{[]/);
  if (start < 0) throw new Error("响应里找不到 JSON：" + s.slice(0, 160));
  const open = s[start];
  const close = open === "{" ? "}" : "]";
  let depth = 0;
  let inStr = false;
  for (let i = start; i < s.length; i++) {
    const c = s[i];
    if (inStr) {
      if (c === "\\") i++;
      else if (c === '"') inStr = false;
      continue;
    }
    if (c === '"') inStr = true;
    else if (c === open) depth++;
    else if (c === close && --depth === 0) return JSON.parse(s.slice(start, i + 1));
  }
  throw new Error("JSON 未闭合：" + s.slice(0, 160));
}

export const ensureDir = (dir) => fs.mkdirSync(dir, { recursive: true });

export function readJson(file, fallback) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    if (fallback !== undefined) return fallback;
    throw e;
  }
}
export function writeJson(file, value) {
  ensureDir(path.dirname(file));
  fs.writeFileSync(file, JSON.stringify(value, null, 2) + "\n");
}
export function writeText(file, text) {
  ensureDir(path.dirname(file));
  fs.writeFileSync(file, text);
}

const MATERIAL_EXT = new Set([".txt", ".md", ".markdown", ".json", ".csv", ".log", ".html", ".htm"]);
// {missing} or {files: [{name, text}], skipped: [names]}
export function readMaterials(dir) {
  if (!fs.existsSync(dir)) return { missing: true, files: [], skipped: [] };
  const files = [];
  const skipped = [];
  for (const ent of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    if (ent.isDirectory()) continue;
    if (!MATERIAL_EXT.has(path.extname(ent.name).toLowerCase())) {
      skipped.push(ent.name);
      continue;
    }
    try {
      files.push({ name: ent.name, text: fs.readFileSync(path.join(dir, ent.name), "utf8") });
    } catch {
      skipped.push(ent.name + "(读取失败)");
    }
  }
  return { missing: false, files, skipped };
}

export function slug(text) {
  const s = String(text ?? "")
    .trim()
    .replace(/[\s/\\]+/g, "-")
    .replace(/[<>:"|?*]/g, "");
  return [...s].slice(0, 60).join("") || "page";
}

export function today() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// HTML text and attribute escaping; every text a report takes from a site, a
// model or the command line goes through it.
export const esc = (s) =>
  String(s ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");

// JSON for an inline <script>: "<" escaped so no text can close the element.
export const scriptJson = (value) =>
  JSON.stringify(value).replace(/</g, "\\u003c").replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");

// Only web addresses become links in the reports.
export const safeHref = (u) => (/^https?:\/\//i.test(String(u ?? "")) ? esc(u) : "#");

export const BROWSER_UA =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126 Safari/537.36";

// Runs a program with a time limit and an output limit; output beyond the
// limit is dropped and the program stopped. {code, out (Buffer), err, error}
export function runBounded(program, args, { timeoutMs, maxBytes, input } = {}) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(program, args, { stdio: [input == null ? "ignore" : "pipe", "pipe", "pipe"] });
    } catch (e) {
      resolve({ code: null, out: Buffer.alloc(0), err: "", error: e });
      return;
    }
    const chunks = [];
    let size = 0;
    let err = "";
    let overflow = false;
    let settled = false;
    const timer = timeoutMs ? setTimeout(() => child.kill("SIGKILL"), timeoutMs) : null;
    child.stdout.on("data", (b) => {
      if (overflow) return;
      if (size + b.length > maxBytes) {
        chunks.push(b.subarray(0, maxBytes - size));
        size = maxBytes;
        overflow = true;
        child.kill("SIGKILL");
        return;
      }
      chunks.push(b);
      size += b.length;
    });
    child.stderr.on("data", (b) => {
      if (err.length < 65536) err += b.toString("utf8");
    });
    if (input != null) child.stdin.end(input);
    const finish = (code, error) => {
      if (settled) return;
      settled = true;
      if (timer) clearTimeout(timer);
      resolve({ code, out: Buffer.concat(chunks), err, error, overflow });
    };
    child.on("error", (e) => finish(null, e));
    child.on("close", (code) => finish(code, undefined));
  });
}

// curl arguments shared by every page fetch: redirects followed only to web
// addresses, so a site cannot send the fetch to a local file or another protocol.
export function curlArgs(url, { maxTime, proxy, extra = [] }) {
  const a = ["-s", "-L", "--proto", "=http,https", "--proto-redir", "=http,https", "--max-redirs", "10", "-A", BROWSER_UA,
    "--max-time", String(maxTime), ...extra];
  if (proxy) a.push("--proxy", proxy);
  a.push(url);
  return a;
}

// Decodes a fetched body: UTF-8, else the charset the page declares (GBK and
// friends are common on Chinese sites), else Latin-1.
export function decodeBody(buf) {
  const utf8 = new TextDecoder("utf-8", { fatal: true });
  try {
    return utf8.decode(buf);
  } catch {}
  const head = buf.subarray(0, 4096).toString("latin1");
  const m = head.match(/charset\s*=\s*["']?([\w-]+)/i);
  if (m) {
    try {
      return new TextDecoder(m[1].toLowerCase()).decode(buf);
    } catch {}
  }
  return new TextDecoder("utf-8").decode(buf);
}
