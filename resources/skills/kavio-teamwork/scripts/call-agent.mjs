#!/usr/bin/env node
// Runs one prompt through another installed AI command-line tool and prints its answer.
// node call-agent.mjs --list
// node call-agent.mjs --agent codex (--prompt TEXT | --prompt-file F) [--cwd DIR] [--timeout 600] [--out answer.md]
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";

const AGENTS = {
  claude: (p) => ["claude", ["-p", p]],
  codex: (p) => ["codex", ["exec", "--skip-git-repo-check", p]],
  openclaw: (p) => ["openclaw", ["agent", "--message", p]],
  qwen: (p) => ["qwen", ["-p", p]],
  opencode: (p) => ["opencode", ["run", p]],
  crush: (p) => ["crush", ["run", p]],
  pi: (p) => ["pi", ["-p", p]],
};
const v = process.argv.slice(2);
const opt = (name, dflt) => (v.includes(`--${name}`) ? v[v.indexOf(`--${name}`) + 1] : dflt);
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
const installed = (name) => {
  const r = spawnSync(AGENTS[name]("")[0], ["--version"], { stdio: "ignore", timeout: 15000 });
  return !r.error && r.status === 0;
};

if (v.includes("--list")) done({ ok: true, agents: Object.keys(AGENTS).filter(installed) });
const agent = opt("agent");
if (!AGENTS[agent]) done({ ok: false, error: `--agent 要是其中之一：${Object.keys(AGENTS).join(", ")}` }, 2);
const prompt = opt("prompt") ?? (opt("prompt-file") ? fs.readFileSync(opt("prompt-file"), "utf8") : "");
if (!prompt.trim()) done({ ok: false, error: "缺少 --prompt 或 --prompt-file" }, 2);

const [cmd, args] = AGENTS[agent](prompt);
const started = Date.now();
const child = spawn(cmd, args, { cwd: opt("cwd", process.cwd()), stdio: ["ignore", "pipe", "pipe"] });
let stdout = "";
let stderr = "";
child.stdout.on("data", (d) => (stdout += d));
child.stderr.on("data", (d) => (stderr += d));
const timer = setTimeout(() => child.kill("SIGTERM"), Number(opt("timeout", 600)) * 1000);
child.on("error", (e) => done({ ok: false, agent, error: `启动 ${cmd} 失败：${e.message}` }, 1));
child.on("close", (code, signal) => {
  clearTimeout(timer);
  const seconds = Math.round((Date.now() - started) / 1000);
  const answer = stdout.trim();
  if (opt("out")) fs.writeFileSync(opt("out"), answer);
  if (code !== 0) done({ ok: false, agent, seconds, error: signal ? "超时被结束" : stderr.trim().slice(-500), answer }, 1);
  done({ ok: true, agent, seconds, answer });
});
