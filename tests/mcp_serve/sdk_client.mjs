// Drives `kavio-mini mcp serve` with the official MCP client SDK, the way other
// AI tools talk to it. Usage: node sdk_client.mjs <path of kavio-mini> <version it reports>
// Prints one line per check; exits 0 when every check passed, else 1.
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const bin = process.argv[2];
const version = process.argv[3];
if (!bin || !version) {
  console.error('usage: node sdk_client.mjs <kavio-mini> <version>');
  process.exit(2);
}

async function connect(extraArgs) {
  const transport = new StdioClientTransport({
    command: bin,
    args: ['mcp', 'serve', ...extraArgs],
    // The whole environment, so the server sees the test's temporary home.
    env: { ...process.env },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'kavio-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function readOnlyServer() {
  const client = await connect([]);
  try {
    const info = client.getServerVersion();
    assert.equal(info.name, 'kavio');
    assert.equal(info.version, version);
    assert.ok(client.getServerCapabilities().tools, 'tools capability');
    await client.ping();
    console.log('ok initialize and ping');

    const { tools } = await client.listTools();
    assert.ok(tools.length > 0);
    for (const t of tools) {
      assert.ok(!t.name.includes('.'), t.name);
      assert.match(t.description, /Read-only; changes nothing\. Action ID: /, t.name);
    }
    const names = tools.map((t) => t.name);
    assert.ok(names.includes('runtime_crash_inspect'));
    assert.ok(!names.includes('runtime_driver_apply'));
    console.log(`ok tools/list offers ${tools.length} read tools`);

    const read = await client.callTool({ name: 'runtime_crash_inspect', arguments: {} });
    assert.equal(read.isError, false, textOf(read));
    assert.equal(typeof JSON.parse(textOf(read)).ready, 'boolean');
    console.log('ok tools/call of a read action');

    await assert.rejects(
      client.callTool({ name: 'runtime_driver_apply', arguments: { confirm: true } }),
      (err) => err.code === -32602 && /restart the server with --allow-write to expose it/.test(err.message),
    );
    console.log('ok write action refused without --allow-write');
  } finally {
    await client.close();
  }
}

async function writeServer() {
  const client = await connect(['--allow-write']);
  try {
    const { tools } = await client.listTools();
    const apply = tools.find((t) => t.name === 'runtime_driver_apply');
    assert.ok(apply, 'write tool listed');
    assert.ok(apply.inputSchema.properties.confirm, 'confirm in the schema');
    assert.ok(tools.some((t) => t.name === 'runtime_aitool_uninstall'), 'destructive tool listed');
    console.log(`ok tools/list offers ${tools.length} tools with --allow-write`);

    const refused = await client.callTool({ name: 'runtime_context_menu_set', arguments: { enabled: false } });
    assert.equal(refused.isError, true);
    assert.match(textOf(refused), /^confirmation_required: /);
    console.log('ok write action without confirm comes back as a tool error');
  } finally {
    await client.close();
  }
}

try {
  await readOnlyServer();
  await writeServer();
  console.log('sdk client: all checks passed');
} catch (err) {
  console.log(`FAILED: ${err?.stack ?? err}`);
  process.exit(1);
}
