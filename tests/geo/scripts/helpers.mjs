// Shared by the GEO tool's Node tests: the released tool (GEO_TOOL, set by
// geo_node_test.cpp) run as the program runs it, and a loopback web server.
import { spawn, execFileSync } from "node:child_process";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import fs from "node:fs";
import os from "node:os";

export const TOOL = process.env.GEO_TOOL;
if (!TOOL) throw new Error("GEO_TOOL is not set");
export const mod = (rel) => import(path.join(TOOL, rel));

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Runs pxa; {code, out, err, result (the last line starting with "{", parsed)}.
export function runPxa(args, { env = {}, timeoutMs = 120000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(TOOL, "bin/pxa.mjs"), ...args], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (b) => (out += b));
    child.stderr.on("data", (b) => (err += b));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.on("error", reject);
    child.on("close", (code) => {
      clearTimeout(timer);
      const line = out.split("\n").reverse().find((l) => l.trimStart().startsWith("{"));
      resolve({ code, out, err, result: line ? JSON.parse(line) : undefined });
    });
  });
}

// A loopback HTTP server: routes maps a path to a handler (req, res).
export async function site(routes) {
  const server = http.createServer((req, res) => {
    const handler = routes[req.url.split("?")[0]];
    if (!handler) {
      res.writeHead(404, { "content-type": "text/html" });
      res.end("<html><body>not found</body></html>");
      return;
    }
    handler(req, res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((r) => server.close(r)), server };
}

export const html = (body, type = "text/html; charset=utf-8") => (req, res) => {
  res.writeHead(200, { "content-type": type });
  res.end(body);
};

// An OpenAI-compatible model server on https://127.0.0.1:443 (the tool always
// posts to port 443) with a certificate made for this run; children trust it
// through NODE_EXTRA_CA_CERTS. `state.behaviour(model, body, grading)` answers
// {status, json, delayMs}; every request lands in `state.log`.
export async function modelServer() {
  const dir = tempDir("pxa-tls-");
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
  const state = { log: [], inFlight: 0, maxInFlight: 0, behaviour: () => ({ status: 500, json: {} }) };
  state.reset = (behaviour) => Object.assign(state, { behaviour, log: [], inFlight: 0, maxInFlight: 0 });
  const handler = (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const parsed = JSON.parse(Buffer.concat(chunks).toString("utf8"));
      const grading = parsed.messages[0].content.includes("可见度评分员");
      state.log.push({ path: req.url, model: parsed.model, grading, auth: req.headers.authorization, max: parsed.max_tokens, messages: parsed.messages });
      state.inFlight++;
      state.maxInFlight = Math.max(state.maxInFlight, state.inFlight);
      const r = state.behaviour(parsed.model, parsed, grading);
      setTimeout(() => {
        state.inFlight--;
        res.writeHead(r.status ?? 200, { "content-type": "application/json" });
        res.end(typeof r.json === "string" ? r.json : JSON.stringify(r.json));
      }, r.delayMs ?? 0);
    });
  };
  // Port 443 is one per machine: another test may hold it for a moment.
  const deadline = Date.now() + 90000;
  for (;;) {
    const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, handler);
    try {
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(443, "127.0.0.1", resolve);
      });
      return { cert, state, close: () => new Promise((r) => server.close(r)) };
    } catch (e) {
      if (e.code !== "EADDRINUSE" || Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}

export const answer = (content) => ({ choices: [{ message: { role: "assistant", content } }] });

// A home with a device key, and the environment that sends the tool's model
// calls to the test server.
export function modelHome() {
  const h = tempDir("pxa-home-");
  fs.mkdirSync(path.join(h, ".kavio"));
  fs.writeFileSync(path.join(h, ".kavio/device.json"), JSON.stringify({ key: "sk-device-test" }));
  return h;
}
export const modelEnv = (h, cert, base = "https://127.0.0.1") => ({
  HOME: h, NODE_EXTRA_CA_CERTS: cert, PXA_BASE_URL: base,
  PXA_API_KEY: "", ZEPLON_API_KEY: "", PXA_PROVIDER: "", PXA_MODEL: "",
});
