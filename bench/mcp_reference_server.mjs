// The peer of `kavio-mini mcp serve` in bench/action_bench.sh: a minimal MCP
// server written with the official SDK (pinned in bench/package.json), on
// standard input and output, serving the same tools and doing the same work for
// the one tool the benchmark calls.
//
// Usage: node mcp_reference_server.mjs <tools.json>
//   tools.json: the "tools" array kavio-mini's tools/list answered, so that both
//   servers list the same names, descriptions and input schemas.
//
// runtime_crash_inspect does what kavio-mini's handler does, in the same home:
// reads the crash history, the session file and the tail of the crash log, makes
// sure the logs folder takes a new file (write, close, remove a probe) and
// answers the same report pretty-printed. Every other tool answers an error.
import { closeSync, mkdirSync, openSync, readFileSync, readSync, fstatSync, rmSync, writeSync } from 'node:fs';
import { homedir } from 'node:os';
import path from 'node:path';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const tools = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const version = process.env.BENCH_KAVIO_VERSION ?? '0';

// Objects with their keys in byte order, as kavio-mini writes them.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    return Object.fromEntries(
      Object.keys(value)
        .sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : Buffer.from(a) > Buffer.from(b) ? 1 : 0))
        .map((k) => [k, sorted(value[k])]),
    );
  }
  return value;
}

function readJson(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

function tail(file, bytes) {
  let fd;
  try {
    fd = openSync(file, 'r');
    const size = fstatSync(fd).size;
    const start = Math.max(0, size - bytes);
    const buffer = Buffer.alloc(size - start);
    readSync(fd, buffer, 0, buffer.length, start);
    const text = buffer.toString('utf8');
    return text.trim() === '' ? '' : text;
  } catch {
    return '';
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

function inspectCrashRecords() {
  const logs = path.join(process.env.HOME || homedir(), '.kavio', 'logs');
  const history = readJson(path.join(logs, '.crash-history.json'));
  const records = history && Array.isArray(history.events) ? history.events : [];
  const count = (kind) => records.filter((r) => r && typeof r === 'object' && r.kind === kind).length;
  const blockers = [];
  try {
    mkdirSync(logs, { recursive: true });
    const probe = path.join(logs, '.write-probe');
    try {
      const fd = openSync(probe, 'w', 0o644);
      writeSync(fd, '1');
      closeSync(fd);
      rmSync(probe, { force: true });
    } catch {
      blockers.push('日志目录写不进去（磁盘满或权限不足）');
    }
  } catch {
    blockers.push('日志目录建不起来（~/.kavio/logs）');
  }
  const session = readJson(path.join(logs, '.session.json'));
  return sorted({
    blockers,
    crashes: count('panic') + count('ui_crash'),
    current_session: session === undefined ? null : session,
    events: records.slice(-20).reverse(),
    log_tail: tail(path.join(logs, 'crash.log'), 8192),
    ready: blockers.length === 0,
    unclean_exits: count('unclean_exit'),
    version,
  });
}

const server = new Server({ name: 'kavio-reference', version }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name } = request.params;
  if (name === 'runtime_crash_inspect' || name === 'runtime.crash.inspect') {
    const text = JSON.stringify(inspectCrashRecords(), null, 2);
    return { content: [{ type: 'text', text }], isError: false };
  }
  return { content: [{ type: 'text', text: `not served by the reference server: ${name}` }], isError: true };
});
await server.connect(new StdioServerTransport());
