// Figures for bench/action_bench.sh. Usage: node action_bench.mjs <kavio-mini>
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';

const bin = process.argv[2];
const LIST_RUNS = 20;
const CALLS = 1000;
const TOOL = 'runtime_crash_inspect';

const ms = (ns) => Number(ns) / 1e6;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const fmt = (x) => `${x.toFixed(3)} ms`;

// 1. `action list`, a new process every time; beside it the floor of starting
// the executable at all (a switch that does no work), to tell loading from listing.
function timeRuns(args) {
  const times = [];
  for (let i = 0; i < LIST_RUNS; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(bin, args, { encoding: 'utf8' });
    const t1 = process.hrtime.bigint();
    if (r.status !== 0) throw new Error(`${args.join(' ')} failed: ${r.stderr}`);
    times.push(ms(t1 - t0));
  }
  return times;
}
for (const [label, args] of [['action list', ['action', 'list']], ['start floor (--webview2-check)', ['--webview2-check']]]) {
  const t = timeRuns(args);
  console.log(`${label} (fresh process): first ${fmt(t[0])}, median ${fmt(median(t))}, ` +
              `min ${fmt(Math.min(...t))} over ${LIST_RUNS} runs`);
}

// 2 and 3. One server process, requests one after the other.
const t0 = process.hrtime.bigint();
const server = spawn(bin, ['mcp', 'serve'], { stdio: ['pipe', 'pipe', 'ignore'] });
const lines = createInterface({ input: server.stdout });
const waiting = [];
lines.on('line', (line) => waiting.shift()?.(line));
const request = (msg) =>
  new Promise((resolve) => {
    waiting.push(resolve);
    server.stdin.write(JSON.stringify(msg) + '\n');
  });

const init = JSON.parse(await request({ jsonrpc: '2.0', id: 0, method: 'initialize', params: {} }));
server.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
const list = JSON.parse(await request({ jsonrpc: '2.0', id: 1, method: 'tools/list' }));
const t1 = process.hrtime.bigint();
if (!init.result || !list.result) throw new Error('initialize or tools/list failed');
console.log(`mcp spawn + initialize + tools/list: ${fmt(ms(t1 - t0))} (${list.result.tools.length} tools)`);

const callTimes = [];
let errors = 0;
for (let i = 0; i < CALLS; i++) {
  const a = process.hrtime.bigint();
  const reply = JSON.parse(await request({ jsonrpc: '2.0', id: 2 + i, method: 'tools/call',
                                           params: { name: TOOL, arguments: {} } }));
  callTimes.push(ms(process.hrtime.bigint() - a));
  if (!reply.result || reply.result.isError) errors++;
}
server.stdin.end();
console.log(`tools/call ${TOOL} x${CALLS}: median ${fmt(median(callTimes))}, p90 ${fmt(pct(callTimes, 0.9))}, ` +
            `p99 ${fmt(pct(callTimes, 0.99))}${errors ? `, ${errors} tool errors` : ''}`);
