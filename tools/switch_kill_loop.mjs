#!/usr/bin/env node
// A random kill loop over the driver switch, through its three surfaces: the
// command line (`kavio-mini action run runtime.driver.apply`), the page's
// command through the command harness (`apply_provider`), and the MCP server
// (`kavio-mini mcp serve --allow-write`, tool `runtime_driver_apply`).
//
// Each run switches a random set of the five tools a switch writes with user
// settings in them (Claude Code, Codex, Qwen Code, OpenCode, pi) to one of two
// chat-completions providers (Codex through the local proxy) or back to
// `official`, and SIGKILLs the surface's process at a random moment of it.
// After a kill the next switch (never killed) must succeed; after every run
// Codex's configuration must name a proxy that answers and serves a request,
// or name none, and no other proxy of the home may run. At the end an
// `official` switch of all five must leave no proxy, a free port and every
// user file byte for byte as it was (the loop itself never edits them).
//
// A second phase kills `official` itself: each round switches a random set of
// the tools, then runs `official` for them and kills it at a random moment.
// Right after the kill pi's settings.json may not name a provider that its
// models.json lacks; the next `official` (never killed) must then give every
// file back byte for byte.
//
// Only a throw-away home under the temporary folder and loopback ports are
// used; every process it starts is ended before it exits.
//
//   node tools/switch_kill_loop.mjs --kavio-mini build/kavio-mini \
//        --harness build/tests/kavio-cmd-harness [--runs 500] [--seed N]
//
// Exit status 0 when every check held, 1 otherwise (2 for bad arguments).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// ---- arguments

function parseArgs(argv) {
  const out = { runs: 500, seed: Date.now() % 2 ** 31, keepHome: false, killShare: 0.85 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--kavio-mini') out.kavioMini = next();
    else if (a === '--harness') out.harness = next();
    else if (a === '--runs') out.runs = Number.parseInt(next(), 10);
    else if (a === '--official-runs') out.officialRuns = Number.parseInt(next(), 10);
    else if (a === '--seed') out.seed = Number.parseInt(next(), 10);
    else if (a === '--kill-share') out.killShare = Number.parseFloat(next());
    else if (a === '--keep-home') out.keepHome = true;
    else if (a === '--verbose') out.verbose = true;
    else usage(`unknown argument ${a}`);
  }
  if (!out.kavioMini || !out.harness) usage('--kavio-mini and --harness are required');
  if (!Number.isInteger(out.runs) || out.runs < 1) usage('--runs must be a positive number');
  if (out.officialRuns === undefined) out.officialRuns = Math.max(1, Math.floor(out.runs / 2));
  if (!Number.isInteger(out.officialRuns) || out.officialRuns < 0) usage('--official-runs must be a number');
  if (!Number.isInteger(out.seed)) usage('--seed must be a number');
  for (const p of [out.kavioMini, out.harness]) {
    if (!fs.existsSync(p)) usage(`${p} does not exist`);
  }
  out.kavioMini = path.resolve(out.kavioMini);
  out.harness = path.resolve(out.harness);
  return out;
}

function usage(why) {
  process.stderr.write(
    `switch_kill_loop: ${why}\n` +
      'usage: node tools/switch_kill_loop.mjs --kavio-mini <path> --harness <path> [--runs N] [--official-runs N] [--seed N] ' +
      '[--kill-share 0..1] [--keep-home] [--verbose]\n',
  );
  process.exit(2);
}

const opts = parseArgs(process.argv.slice(2));

// A small seeded generator: a run is reproduced by its seed.
let rngState = opts.seed >>> 0 || 1;
function rand() {
  rngState = (rngState + 0x6d2b79f5) >>> 0;
  let t = rngState;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(rand() * list.length)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the throw-away home

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kavio-kill-loop-'));
const home = path.join(root, 'home');
const codexHome = path.join(home, '.codex');
const proxyScript = path.join(home, '.kavio', 'codex-deepseek-proxy.mjs');

function writeFile(rel, text, mode = 0o644) {
  const p = path.join(home, rel);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, text, { mode });
  return p;
}

// The user's own settings in each tool's files, in the forms the tools read
// (comments and trailing commas where the tool accepts them), and what must be
// there again after the final `official`.
const userFiles = [
  {
    rel: '.claude/settings.json',
    text: '{\n  "theme": "dark",\n  "permissions": { "allow": ["Bash(ls:*)"] },\n  "env": { "MY_OWN_VAR": "kept" }\n}\n',
    kind: 'json',
    settings: [
      [['theme'], 'dark'],
      [['permissions', 'allow', 0], 'Bash(ls:*)'],
      [['env', 'MY_OWN_VAR'], 'kept'],
    ],
  },
  {
    rel: '.codex/config.toml',
    text:
      'model = "gpt-5"\n# my own notes\napproval_policy = "on-request"\n\n[mcp_servers.files]\ncommand = "npx"\n' +
      'args = ["-y", "files-server"]\n\n[projects."/work"]\ntrust_level = "trusted"\n',
    kind: 'lines',
    settings: [
      'model = "gpt-5"',
      'approval_policy = "on-request"',
      '[mcp_servers.files]',
      'command = "npx"',
      '[projects."/work"]',
      'trust_level = "trusted"',
    ],
  },
  {
    rel: '.qwen/settings.json',
    text: '{\n  // my settings\n  "theme": "dark",\n  "ui": { "hideTips": true }\n}\n',
    kind: 'json',
    settings: [
      [['theme'], 'dark'],
      [['ui', 'hideTips'], true],
    ],
  },
  {
    rel: '.config/opencode/opencode.json',
    text:
      '{\n  // my OpenCode\n  "$schema": "https://opencode.ai/config.json",\n  "theme": "tokyonight",\n' +
      '  "autoupdate": false,\n}\n',
    kind: 'json',
    settings: [
      [['theme'], 'tokyonight'],
      [['autoupdate'], false],
    ],
  },
  {
    rel: '.pi/agent/settings.json',
    text: '{\n  "theme": "light",\n  "defaultThinkingLevel": "low"\n}\n',
    kind: 'json',
    settings: [
      [['theme'], 'light'],
      [['defaultThinkingLevel'], 'low'],
    ],
  },
  {
    rel: '.pi/agent/models.json',
    text:
      '{\n  "providers": {\n    "my-local": {\n      "baseUrl": "http://127.0.0.1:1/v1",\n      "api": "openai-completions",\n' +
      '      "apiKey": "none",\n      "models": [{ "id": "my-model" }]\n    }\n  }\n}\n',
    kind: 'json',
    settings: [[['providers', 'my-local', 'models', 0, 'id'], 'my-model']],
  },
];

// JSON with comments and trailing commas, as the tools themselves read it.
function parseLenientJson(text) {
  let out = '';
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      out += c;
      if (c === '\\') out += text[++i] ?? '';
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
      out += c;
    } else if (c === '/' && text[i + 1] === '/') {
      while (i < text.length && text[i] !== '\n') i++;
      out += '\n';
    } else if (c === '/' && text[i + 1] === '*') {
      i += 2;
      while (i < text.length && !(text[i] === '*' && text[i + 1] === '/')) i++;
      i++;
    } else {
      out += c;
    }
  }
  return JSON.parse(out.replace(/,(\s*[}\]])/g, '$1'));
}

function lostSettings() {
  const lost = [];
  for (const f of userFiles) {
    let text = '';
    try {
      text = fs.readFileSync(path.join(home, f.rel), 'utf8');
    } catch {
      lost.push(`${f.rel}: missing`);
      continue;
    }
    if (f.kind === 'lines') {
      const lines = new Set(text.split('\n').map((l) => l.trim()));
      for (const s of f.settings) if (!lines.has(s)) lost.push(`${f.rel}: ${s}`);
      continue;
    }
    let doc;
    try {
      doc = parseLenientJson(text);
    } catch (e) {
      lost.push(`${f.rel}: no longer reads (${e.message})`);
      continue;
    }
    for (const [keys, value] of f.settings) {
      let v = doc;
      for (const k of keys) v = v == null ? undefined : v[k];
      if (v !== value) lost.push(`${f.rel}: ${keys.join('.')}`);
    }
  }
  return lost;
}

// The user's files that are not byte for byte what the user wrote.
function changedFiles() {
  const changed = [];
  for (const f of userFiles) {
    let text = null;
    try {
      text = fs.readFileSync(path.join(home, f.rel), 'utf8');
    } catch {}
    if (text !== f.text) changed.push(f.rel);
  }
  return changed;
}

// pi's settings.json names a provider its models.json has (or one of pi's
// own, which it names without a models.json entry): the pair is never half
// switched.
function piPairConsistent() {
  let settings;
  let models;
  try {
    settings = parseLenientJson(fs.readFileSync(path.join(home, '.pi/agent/settings.json'), 'utf8'));
    models = parseLenientJson(fs.readFileSync(path.join(home, '.pi/agent/models.json'), 'utf8'));
  } catch (e) {
    return `pi's files do not read: ${e.message}`;
  }
  const named = settings?.defaultProvider;
  if (named === undefined || named !== 'kavio-zeplon') return '';
  return models?.providers?.[named] ? '' : `settings.json names ${named}, models.json has no such provider`;
}

// ---- loopback servers and ports

// The providers' endpoint: every chat request gets a short stream naming the provider.
const upstream = http.createServer((req, res) => {
  const which = (req.url ?? '').startsWith('/b/') ? 'b' : 'a';
  req.resume();
  req.on('end', () => {
    if (req.method !== 'POST' || !(req.url ?? '').endsWith('/chat/completions')) {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    const chunk = (delta) => `data: ${JSON.stringify({ choices: [{ delta }] })}\n\n`;
    res.end(chunk({ role: 'assistant', content: `hi from ${which}` }) + chunk({}) + 'data: [DONE]\n\n');
  });
});
await new Promise((r) => upstream.listen(0, '127.0.0.1', r));
const upstreamBase = `http://127.0.0.1:${upstream.address().port}`;

// A port for the proxy below the ephemeral range (no loopback client takes it
// meanwhile) and without an HTTP status's digits in it (error texts name it).
async function freePort() {
  for (let attempt = 0; attempt < 500; attempt++) {
    const port = 20000 + Math.floor(rand() * 12000);
    if (['429', '502', '503', '504'].some((s) => String(port).includes(s))) continue;
    const free = await new Promise((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error('no free port');
}
const proxyPort = await freePort();

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    const done = (v) => {
      s.destroy();
      resolve(v);
    };
    s.once('connect', () => done(true));
    s.once('error', () => done(false));
    s.setTimeout(1000, () => done(false));
  });
}

function httpCall(method, url, body, headers = {}) {
  return new Promise((resolve) => {
    const req = http.request(url, { method, headers, timeout: 30000 }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (data += c));
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
      res.on('error', () => resolve({ status: 0, body: '' }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', () => resolve({ status: 0, body: '' }));
    req.end(body);
  });
}

// ---- processes of this home

// The running proxies of the home: processes whose command line runs its script.
function homeProxies() {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const args = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      if (!args.slice(1).includes(proxyScript)) continue;
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
      if (state !== 'Z' && state !== 'X') out.push(Number(name));
    } catch {}
  }
  return out;
}

const env = { ...process.env };
for (const v of ['USERPROFILE', 'KAVIO_TEST_PAUSE_AT', 'NODE_OPTIONS', 'CODEX_HOME', 'KAVIO_CHILD_GUARD']) delete env[v];
for (const v of ['HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'http_proxy', 'https_proxy', 'all_proxy']) delete env[v];
Object.assign(env, {
  HOME: home,
  KAVIO_TEST_HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local', 'share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_STATE_HOME: path.join(home, '.local', 'state'),
  CODEX_HOME: codexHome,
  KAVIO_CODEX_PROXY_PORT: String(proxyPort),
  PATH: `${path.join(home, '.local', 'bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
});

const running = new Set();  // every surface process not yet reaped

// Starts one surface process; `feed` is what goes to its standard input.
function startSurface(argv, feed) {
  const child = spawn(argv[0], argv.slice(1), { env, cwd: home, stdio: ['pipe', 'pipe', 'pipe'] });
  running.add(child);
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (c) => (out += c));
  child.stderr.setEncoding('utf8').on('data', (c) => (err += c));
  child.stdin.on('error', () => {});
  child.stdin.end(feed);
  const ended = new Promise((resolve) => {
    child.on('error', (e) => {
      err += String(e);
      resolve({ code: -1, signal: null });
    });
    child.on('close', (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    });
  });
  return { child, ended, output: () => ({ out, err }) };
}

const kApiKey = 'sk-loop-key';

// One switch through `surface`; `killAfterMs` (or null) is when it is SIGKILLed.
// The outcome: killed (it had not ended by then), ok, and the error text.
async function runSwitch(surface, provider, targets, killAfterMs) {
  const input = { provider_id: provider, api_key: provider === 'official' ? '-' : kApiKey, targets };
  let argv;
  let feed = '';
  if (surface === 'cli') {
    argv = [opts.kavioMini, 'action', 'run', 'runtime.driver.apply', '--yes', '--input', JSON.stringify(input)];
  } else if (surface === 'harness') {
    argv = [opts.harness];
    feed =
      JSON.stringify({ id: 1, cmd: 'apply_provider', args: { providerId: provider, apiKey: input.api_key, targets } }) +
      '\n';
  } else {
    argv = [opts.kavioMini, 'mcp', 'serve', '--allow-write'];
    feed =
      [
        { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {} } },
        { jsonrpc: '2.0', method: 'notifications/initialized' },
        { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'runtime_driver_apply', arguments: { ...input, confirm: true } } },
      ]
        .map((m) => JSON.stringify(m))
        .join('\n') + '\n';
  }
  const started = Date.now();
  const s = startSurface(argv, feed);
  let killed = false;
  let timer = null;
  if (killAfterMs !== null) {
    timer = setTimeout(() => {
      if (s.child.exitCode === null && s.child.signalCode === null) {
        killed = true;
        s.child.kill('SIGKILL');
      }
    }, killAfterMs);
  }
  const hang = setTimeout(() => s.child.kill('SIGKILL'), 180000);
  const { code } = await s.ended;
  clearTimeout(timer);
  clearTimeout(hang);
  const ms = Date.now() - started;
  if (killed) return { killed, ok: false, error: 'killed', ms };
  const { out, err } = s.output();
  const lines = out.split('\n').filter((l) => l.trim().startsWith('{'));
  const parsed = lines.map((l) => {
    try {
      return JSON.parse(l);
    } catch {
      return null;
    }
  });
  if (surface === 'cli') {
    return { killed, ok: code === 0, error: code === 0 ? '' : err.trim().split('\n').pop(), ms };
  }
  if (surface === 'harness') {
    const reply = parsed.find((m) => m && m.id === 1);
    if (!reply) return { killed, ok: false, error: `no reply (exit ${code}) ${err.slice(-300)}`, ms };
    return { killed, ok: reply.ok === true, error: reply.ok ? '' : JSON.stringify(reply.error), ms };
  }
  const reply = parsed.find((m) => m && m.id === 2);
  if (!reply) return { killed, ok: false, error: `no reply (exit ${code}) ${err.slice(-300)}`, ms };
  if (reply.error) return { killed, ok: false, error: JSON.stringify(reply.error), ms };
  const failed = reply.result?.isError === true;
  return { killed, ok: !failed, error: failed ? reply.result.content?.[0]?.text ?? '' : '', ms };
}

// Codex's configuration and the proxies agree: a configuration that names the
// proxy has exactly that one running, answering its token and serving a
// request; one that names none has no proxy of the home running.
async function checkRoute() {
  let config = '';
  try {
    config = fs.readFileSync(path.join(codexHome, 'config.toml'), 'utf8');
  } catch {}
  const proxies = homeProxies();
  const namesProxy = config.includes('kavio_deepseek') && config.includes(`127.0.0.1:${proxyPort}`);
  const token = /experimental_bearer_token = "(kavio-[0-9a-f]+)"/.exec(config)?.[1];
  if (!namesProxy) return { orphans: proxies.length, dead: false, proxies };
  if (!token) return { orphans: proxies.length, dead: true, proxies, why: 'proxy block without a token' };
  const health = await httpCall('GET', `http://127.0.0.1:${proxyPort}/health`, '', { authorization: `Bearer ${token}` });
  let pid = 0;
  try {
    pid = JSON.parse(health.body).pid ?? 0;
  } catch {}
  const orphans = proxies.filter((p) => p !== pid).length;
  if (!proxies.includes(pid)) return { orphans, dead: true, proxies, why: `health ${health.status} ${health.body}` };
  const turn = await httpCall(
    'POST',
    `http://127.0.0.1:${proxyPort}/v1/responses`,
    JSON.stringify({ model: 'x', input: 'hi', stream: true }),
    { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
  );
  const served = turn.status === 200 && /hi from [ab]/.test(turn.body) && turn.body.includes('response.completed');
  return { orphans, dead: !served, proxies, why: served ? '' : `request ${turn.status} ${turn.body.slice(0, 200)}` };
}

// ---- set-up

const tools = ['claude', 'codex', 'qwen', 'opencode', 'pi'];
for (const f of userFiles) writeFile(f.rel, f.text);
for (const name of ['qwen', 'opencode', 'pi']) writeFile(`.local/bin/${name}`, '#!/bin/sh\necho 1.0.0\n', 0o755);

async function saveProvider(id, name, letter) {
  const provider = {
    id,
    name,
    openai_base: `${upstreamBase}/${letter}/v1`,
    anthropic_base: `${upstreamBase}/${letter}/anthropic`,
    model: `${letter}-model`,
    codex_wire_api: 'chat',
  };
  const s = startSurface(
    [opts.kavioMini, 'action', 'run', 'runtime.provider.save', '--yes', '--input', JSON.stringify({ provider })],
    '',
  );
  const { code } = await s.ended;
  if (code !== 0) throw new Error(`saving provider ${id} failed: ${s.output().err}`);
}

const stats = {
  seed: opts.seed,
  runs: 0,
  per_surface: { cli: 0, harness: 0, mcp: 0 },
  kills: 0,
  kills_per_surface: { cli: 0, harness: 0, mcp: 0 },
  finished_before_kill: 0,
  strays_right_after_kill: 0,
  failed_switches: 0,
  failed_next_switches: 0,
  orphans_found: 0,
  dead_routes: 0,
  final_official_ok: false,
  official_runs: 0,
  official_kills: 0,
  pi_half_switched_after_kill: 0,
  official_not_byte_for_byte: 0,
  proxies_left: -1,
  port_free: false,
  lost_settings: [],
};
const problems = [];
const note = (text) => {
  problems.push(text);
  process.stderr.write(`  ! ${text}\n`);
};

// What holds the proxy's port, for the report of a switch that found it busy.
async function portHolders() {
  const s = startSurface(['ss', '-ltnpH', `sport = :${proxyPort}`], '');
  await s.ended;
  return `${s.output().out.trim() || 'nothing listens'}; proxies of the home: [${homeProxies()}]`;
}
const failureText = async (error) => (error.includes('代理端口') ? `${error} (${await portHolders()})` : error);

let cleanedUp = false;
function cleanUp() {
  if (cleanedUp) return;
  cleanedUp = true;
  for (const child of running) child.kill('SIGKILL');
  // The proxies this loop's switches started; nothing else is touched.
  for (const pid of homeProxies()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  upstream.close();
  if (!opts.keepHome) fs.rmSync(root, { recursive: true, force: true });
}
process.on('SIGINT', () => {
  cleanUp();
  process.exit(130);
});

try {
  await saveProvider('loop-a', 'Loop A', 'a');
  await saveProvider('loop-b', 'Loop B', 'b');

  // Kill times spread over how long a switch takes here.
  const durations = [];
  const killWindow = () => {
    if (durations.length < 3) return 1500;
    const sorted = [...durations].sort((x, y) => x - y);
    return Math.max(300, 1.2 * sorted[Math.floor(sorted.length * 0.9)]);
  };
  const randomTargets = () => {
    const chosen = tools.filter(() => rand() < 0.5);
    if (!chosen.includes('codex') && rand() < 0.75) chosen.push('codex');
    return chosen.length ? chosen : ['codex'];
  };

  const started = Date.now();
  for (let run = 1; run <= opts.runs; run++) {
    const surface = pick(['cli', 'harness', 'mcp']);
    const provider = pick(['loop-a', 'loop-b', 'loop-a', 'loop-b', 'official']);
    const targets = randomTargets();
    const killAt = rand() < opts.killShare ? Math.floor(rand() * killWindow()) : null;
    stats.runs++;
    stats.per_surface[surface]++;
    const r = await runSwitch(surface, provider, targets, killAt);
    if (opts.verbose) {
      process.stderr.write(
        `run ${run}: ${surface} ${provider} ${targets.join(',')} kill@${killAt ?? '-'} → ` +
          `${r.killed ? 'killed' : r.ok ? 'ok' : 'failed'} in ${r.ms} ms\n`,
      );
    }
    if (r.killed) {
      stats.kills++;
      stats.kills_per_surface[surface]++;
      const after = await checkRoute();
      stats.strays_right_after_kill += after.orphans;
      // The next switch, never killed, must work whatever the kill left.
      const nextSurface = pick(['cli', 'harness', 'mcp']);
      // The same tools again (others too, at random): a switch killed half-way
      // is set right by the next switch of that tool.
      const nextTargets = [...new Set([...targets, ...randomTargets()])];
      const next = await runSwitch(nextSurface, pick(['loop-a', 'loop-b']), nextTargets, null);
      if (opts.verbose) {
        process.stderr.write(`  strays after the kill: ${after.orphans}; next ${nextSurface} → ${next.ok ? 'ok' : 'failed'}\n`);
      }
      durations.push(next.ms);
      if (!next.ok) {
        stats.failed_next_switches++;
        note(`run ${run}: next switch through ${nextSurface} failed: ${await failureText(next.error)}`);
      }
    } else {
      if (killAt !== null) stats.finished_before_kill++;
      durations.push(r.ms);
      if (!r.ok) {
        stats.failed_switches++;
        note(`run ${run}: ${surface} switch to ${provider} ${JSON.stringify(targets)} failed: ${await failureText(r.error)}`);
      }
    }
    const check = await checkRoute();
    if (check.orphans > 0) {
      stats.orphans_found += check.orphans;
      note(`run ${run}: ${check.orphans} proxy(ies) running that Codex's configuration does not name (${check.proxies})`);
    }
    if (check.dead) {
      stats.dead_routes++;
      note(`run ${run}: Codex's configuration names a proxy that does not serve: ${check.why}`);
    }
    if (run % 25 === 0 || run === opts.runs) {
      const secs = Math.round((Date.now() - started) / 1000);
      process.stderr.write(
        `[${run}/${opts.runs}] ${secs}s kills=${stats.kills} strays=${stats.strays_right_after_kill} ` +
          `orphans=${stats.orphans_found} dead=${stats.dead_routes} failed=${stats.failed_switches}+${stats.failed_next_switches}\n`,
      );
    }
  }

  // The way back: official for all five, then nothing of the route may be left.
  const back = await runSwitch('cli', 'official', tools, null);
  stats.final_official_ok = back.ok;
  if (!back.ok) note(`final official failed: ${back.error}`);
  stats.proxies_left = homeProxies().length;
  stats.port_free = !(await portOpen(proxyPort));
  if (stats.proxies_left > 0) note(`${stats.proxies_left} proxy(ies) still running after official`);
  if (!stats.port_free) note(`port ${proxyPort} still open after official`);
  stats.lost_settings = lostSettings();
  for (const l of stats.lost_settings) note(`lost setting ${l}`);
  stats.changed_files = changedFiles();
  for (const f of stats.changed_files) note(`after the final official ${f} is not the user's file byte for byte`);

  // `official` killed at random moments: switch some tools, take them back
  // with a kill part-way, check pi's pair at once, then take them back whole.
  for (let run = 1; run <= opts.officialRuns; run++) {
    const targets = randomTargets();
    if (!targets.includes('pi') && rand() < 0.5) targets.push('pi');
    const on = await runSwitch(pick(['cli', 'harness', 'mcp']), pick(['loop-a', 'loop-b']), targets, null);
    if (!on.ok) {
      note(`official run ${run}: the switch before it failed: ${await failureText(on.error)}`);
      continue;
    }
    stats.official_runs++;
    const surface = pick(['cli', 'harness', 'mcp']);
    const back = await runSwitch(surface, 'official', targets, Math.floor(rand() * killWindow()));
    durations.push(back.ms);
    if (back.killed) {
      stats.official_kills++;
      const pair = piPairConsistent();
      if (pair) {
        stats.pi_half_switched_after_kill++;
        note(`official run ${run}: right after the kill ${pair}`);
      }
    }
    const again = await runSwitch(pick(['cli', 'harness', 'mcp']), 'official', tools, null);
    if (!again.ok) {
      note(`official run ${run}: the official after it failed: ${await failureText(again.error)}`);
      continue;
    }
    const changed = changedFiles();
    if (changed.length) {
      stats.official_not_byte_for_byte++;
      note(`official run ${run}: not the user's files byte for byte: ${changed.join(', ')}`);
    }
    if (run % 25 === 0 || run === opts.officialRuns) {
      process.stderr.write(
        `[official ${run}/${opts.officialRuns}] kills=${stats.official_kills} ` +
          `pi-half=${stats.pi_half_switched_after_kill} not-exact=${stats.official_not_byte_for_byte}\n`,
      );
    }
  }
  stats.proxies_left_after_official_phase = homeProxies().length;
  if (stats.proxies_left_after_official_phase > 0) {
    note(`${stats.proxies_left_after_official_phase} proxy(ies) still running after the official phase`);
  }
} catch (e) {
  note(`loop stopped: ${e?.stack ?? e}`);
} finally {
  cleanUp();
}

process.stdout.write(JSON.stringify(stats, null, 2) + '\n');
process.exit(problems.length ? 1 : 0);
