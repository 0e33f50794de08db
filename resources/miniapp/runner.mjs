
// Kavio 小程序无头 runner —— 宿主每次执行时生成，勿手改。
import dns from 'node:dns';
import { readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const [modPath, actionId, inFile, outFile] = process.argv.slice(2);

const pending = [];
createInterface({ input: process.stdin }).on('line', (line) => {
  const handler = pending.shift();
  if (handler) handler(line);
});

// The host keeps the pictures it encoded for this run: an artifact made of
// one of them goes back as its number, not as megabytes of Base64 again.
// A large answer comes as {file}, the text in a file of the run folder.
const encoded = [];
const kKeptEncodings = 4;

let nextId = 0;
function call(verb, args) {
  if (verb === 'artifact.emit' && args && typeof args.data === 'string') {
    const kept = encoded.find((e) => e.text === args.data);
    if (kept) {
      const { data, ...rest } = args;
      args = { ...rest, encoded: kept.number };
    }
  }
  return new Promise((resolve, reject) => {
    const id = ++nextId;
    pending.push((line) => {
      let reply;
      try { reply = JSON.parse(line); } catch { reject(new Error('宿主响应不是 JSON')); return; }
      if (reply && reply.ok) {
        // A large answer waits in a file of the run folder.
        if (typeof reply.file === 'string') {
          try {
            reply.data = readFileSync(reply.file, 'latin1');
            unlinkSync(reply.file);
          } catch (e) {
            // The host counts this picture among the ones it keeps and we do
            // not: start afresh, so no number we send can be one it let go.
            encoded.length = 0;
            reject(new Error('读不到宿主的结果文件: ' + ((e && e.message) || e)));
            return;
          }
        }
        if (typeof reply.encoded === 'number' && typeof reply.data === 'string') {
          encoded.push({ text: reply.data, number: reply.encoded });
          if (encoded.length > kKeptEncodings) encoded.shift();
        }
        resolve(reply.data);
      } else reject(new Error((reply && reply.error) || '宿主拒绝了这次调用'));
    });
    process.stdout.write('\x01' + JSON.stringify({ id, verb, args }) + '\n');
  });
}

const kavio = {
  version: '0.1',
  action: (id, input) => call('action', { id, input }),
  ai: {
    imageEdit: (p) => call('ai.image_edit', p),
    imageGen: (p) => call('ai.image_generate', p),
    chat: (p) => call('ai.chat', p),
  },
  file: {
    save: (name, dataUrl) => call('file.save', { name, dataUrl }),
    open: (filters) => call('file.open', { filters }),
  },
  storage: {
    get: (key) => call('storage.get', { key }),
    set: (key, value) => call('storage.set', { key, value }),
  },
  ui: {
    toast: async (msg) => { process.stderr.write('[toast] ' + msg + '\n'); },
    progress: async (p, label) => { process.stderr.write('[progress] ' + p + '% ' + (label || '') + '\n'); },
    close: async () => {},
  },
  image: new Proxy({}, { get: (_t, k) => (...args) => call('image.' + String(k), args) }),
  artifact: { emit: (p) => call('artifact.emit', p) },
};

// The sandbox lets no datagram out, so no name server answers here: a name
// is looked up by the host, which answers only for the hosts the manifest
// declares. Node's connections (fetch among them) look names up through this.
dns.lookup = (hostname, options, callback) => {
  if (typeof options === 'function') { callback = options; options = {}; }
  if (typeof options === 'number') options = { family: options };
  const opts = options || {};
  const family = opts.family === 'IPv4' ? 4 : opts.family === 'IPv6' ? 6 : Number(opts.family) || 0;
  call('net.lookup', { host: String(hostname), family }).then((list) => {
    if (opts.all) callback(null, list);
    else callback(null, list[0].address, list[0].family);
  }, (e) => {
    const err = new Error('getaddrinfo ENOTFOUND ' + hostname + ' (' + e.message + ')');
    err.code = 'ENOTFOUND';
    err.hostname = hostname;
    callback(err);
  });
};

try {
  const mod = await import('file:///' + modPath.replace(/\\/g, '/').replace(/^\/+/, ''));
  const table = mod.default ?? mod;
  const fn = table[actionId];
  if (typeof fn !== 'function') {
    throw new Error('动作模块里没有 ' + actionId + ' 的实现（default 导出的表里找不到这个 key）');
  }
  const input = JSON.parse(readFileSync(inFile, 'utf8'));
  const out = await fn(input, { kavio, signal: undefined });
  writeFileSync(outFile, JSON.stringify({ ok: true, data: out }));
  process.exit(0);
} catch (e) {
  writeFileSync(outFile, JSON.stringify({ ok: false, error: (e && e.message) || String(e) }));
  process.exit(1);
}
