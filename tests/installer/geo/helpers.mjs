// Shared by the GEO tool's Node tests: the released tool (GEO_TOOL, set by
// geo_node_test.cpp) run as the program runs it, and a loopback web server.
import { spawn } from "node:child_process";
import http from "node:http";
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
