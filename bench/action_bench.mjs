// Figures for bench/action_bench.sh, each side by side with its peer in the same
// run, the two sides taking turns. Usage: node action_bench.mjs <kavio-mini> <work folder>
//   1. `action list` in a fresh process, against a fresh Node process that prints
//      the same listing (read from a file): the least any Node tool would pay
//   2. MCP spawn + initialize + tools/list, against the SDK reference server
//      (mcp_reference_server.mjs) serving the same tools
//   3. tools/call of runtime_crash_inspect, CALLS calls one after the other on one
//      server, p50 and p99, against the reference server doing the same work
// Both servers get the same client: one JSON-RPC line out, one line back.
// Knobs: BENCH_RUNS (rounds of 2 and 3, default 5, at least 5),
//        BENCH_LIST_RUNS (runs of 1 per side, default 20), BENCH_CALLS (1000).
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { isDeepStrictEqual } from 'node:util';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [bin, work] = process.argv.slice(2);
const count = (name, fallback, least) => {
  const n = Number(process.env[name] ?? fallback);
  if (!Number.isInteger(n) || n < least) throw new Error(`${name} must be a whole number of at least ${least}`);
  return n;
};
const RUNS = count('BENCH_RUNS', 5, 5);
const LIST_RUNS = count('BENCH_LIST_RUNS', 20, 5);
const CALLS = count('BENCH_CALLS', 1000, 100);
const WARMUP_CALLS = 50;
const TOOL = 'runtime_crash_inspect';

const ms = (ns) => Number(ns) / 1e6;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * p) - 1)];
const fmt = (x) => `${x.toFixed(3)} ms`;
const line = (label, kavio, peer, goal) =>
  console.log(`  ${label}: kavio ${fmt(kavio)}, peer ${fmt(peer)}, ratio ${(kavio / peer).toFixed(2)}${goal ? ` (goal ${goal})` : ''}`);
let unequal = 0;

// ---- the two MCP servers, driven the same way

const sides = {
  kavio: { command: bin, args: ['mcp', 'serve'] },
  peer: { command: process.execPath, args: [path.join(here, 'mcp_reference_server.mjs'), path.join(work, 'tools.json')] },
};

function startServer(side) {
  const t0 = process.hrtime.bigint();
  const child = spawn(side.command, side.args, { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (text) => waiting.shift()?.(text));
  const request = (msg) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(JSON.stringify(msg) + '\n');
    });
  let id = 0;
  const call = async (method, params) => JSON.parse(await request({ jsonrpc: '2.0', id: ++id, method, params }));
  const open = async () => {
    const init = await call('initialize', {
      protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'kavio-bench', version: '1' } });
    if (!init.result) throw new Error(`initialize failed: ${JSON.stringify(init)}`);
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    const list = await call('tools/list', {});
    if (!list.result) throw new Error(`tools/list failed: ${JSON.stringify(list)}`);
    return { init, tools: list.result.tools, ms: ms(process.hrtime.bigint() - t0) };
  };
  const stop = () =>
    new Promise((resolve) => {
      child.on('close', resolve);
      child.stdin.end();
    });
  return { open, call, stop };
}

// What kavio-mini lists is what the reference server will serve.
{
  const server = startServer(sides.kavio);
  const { init, tools } = await server.open();
  await server.stop();
  writeFileSync(path.join(work, 'tools.json'), JSON.stringify(tools));
  process.env.BENCH_KAVIO_VERSION = init.result.serverInfo.version;
}

// ---- 1. action list, a fresh process each time

{
  const listing = spawnSync(bin, ['action', 'list'], { encoding: 'utf8' });
  if (listing.status !== 0) throw new Error(`action list failed: ${listing.stderr}`);
  writeFileSync(path.join(work, 'list.json'), listing.stdout);
  writeFileSync(path.join(work, 'print_list.mjs'),
    "import { readFileSync } from 'node:fs';\nprocess.stdout.write(readFileSync(process.argv[2]));\n");
  const commands = {
    kavio: [bin, ['action', 'list']],
    peer: [process.execPath, [path.join(work, 'print_list.mjs'), path.join(work, 'list.json')]],
  };
  const times = { kavio: [], peer: [] };
  for (let i = 0; i < LIST_RUNS; i++) {
    for (const side of i % 2 ? ['peer', 'kavio'] : ['kavio', 'peer']) {
      const [command, args] = commands[side];
      const t0 = process.hrtime.bigint();
      const r = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
      times[side].push(ms(process.hrtime.bigint() - t0));
      if (r.status !== 0) throw new Error(`${side} listing failed: ${r.stderr}`);
      if (r.stdout !== listing.stdout) unequal++;
    }
  }
  console.log(`action list in a fresh process, median of ${LIST_RUNS} runs each ` +
              '(peer: node printing the same listing from a file):');
  line('wall', median(times.kavio), median(times.peer));
}

// ---- 2 and 3. one server per side and round, the sides taking turns

const starts = { kavio: [], peer: [] };
const p50s = { kavio: [], peer: [] };
const p99s = { kavio: [], peer: [] };
let kavioTools;
let kavioText;
for (let round = 0; round < RUNS; round++) {
  for (const side of round % 2 ? ['peer', 'kavio'] : ['kavio', 'peer']) {
    const server = startServer(sides[side]);
    const opened = await server.open();
    starts[side].push(opened.ms);
    if (side === 'kavio') kavioTools = opened.tools;
    else if (!isDeepStrictEqual(opened.tools, kavioTools)) unequal++;

    const times = [];
    let errors = 0;
    for (let i = 0; i < WARMUP_CALLS + CALLS; i++) {
      const a = process.hrtime.bigint();
      const reply = await server.call('tools/call', { name: TOOL, arguments: {} });
      const took = ms(process.hrtime.bigint() - a);
      if (i >= WARMUP_CALLS) times.push(took);
      if (!reply.result || reply.result.isError) {
        errors++;
        continue;
      }
      const text = reply.result.content?.[0]?.text;
      if (side === 'kavio' && kavioText === undefined) kavioText = text;
      else if (text !== kavioText) unequal++;
    }
    await server.stop();
    if (errors) throw new Error(`${side}: ${errors} tool calls failed`);
    p50s[side].push(pct(times, 0.5));
    p99s[side].push(pct(times, 0.99));
  }
}
console.log(`MCP against the SDK reference server, ${RUNS} rounds each, medians over the rounds:`);
line('spawn + initialize + tools/list', median(starts.kavio), median(starts.peer));
console.log(`  tools/call ${TOOL} x${CALLS} per round (after ${WARMUP_CALLS} not counted):`);
line('p50', median(p50s.kavio), median(p50s.peer), '<= 1.0');
line('p99', median(p99s.kavio), median(p99s.peer), 'below the peer');
console.log(`  tools listed: ${kavioTools.length}`);

if (unequal) {
  console.log(`OUTPUTS DIFFER: ${unequal} replies or listings of the peer were not the same as kavio-mini's`);
  process.exit(1);
}
console.log('outputs: listings, tool lists and tool results equal on both sides');
