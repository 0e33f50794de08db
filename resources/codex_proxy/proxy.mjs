// Kavio's local Codex proxy: Codex speaks the Responses API, some providers
// only stream Chat Completions. Each Responses request becomes one streaming
// chat request to the upstream, and the answer is turned back into Responses
// events. Standard modules only; no state is kept between requests.
//
// Only the process that started us may use it: every request must carry the
// per-start token (Authorization: Bearer <token>), and requests a browser sends
// (they carry an Origin header) are refused, so neither another local program
// nor a web page can spend the user's key.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const PORT = Number.parseInt(process.env.KAVIO_CODEX_PROXY_PORT ?? '', 10) || 15722;
const UPSTREAM = process.env.KAVIO_CODEX_UPSTREAM || 'https://api.zeplon.cn/v1/chat/completions';
const KEY = process.env.KAVIO_CODEX_KEY ?? '';
const MODEL = process.env.KAVIO_CODEX_MODEL || 'deepseek-v4-flash';
const TOKEN = process.env.KAVIO_CODEX_TOKEN ?? '';

const PLACEHOLDER = '[工具结果不可用：上下文被压缩或该调用被中断，请在需要时重新调用]';
const ORPHAN_PREFIX = '[工具执行结果] ';

const HOME = process.env.USERPROFILE || process.env.HOME || '.';
const LOG_FILE = path.join(HOME, '.kavio', 'codex-proxy.log');

// Roles, counts, statuses and error texts only: never message content.
// A link in the log's place is taken out, never written through.
function log(text) {
  try {
    try {
      const st = fs.lstatSync(LOG_FILE);
      if (st.isSymbolicLink()) fs.unlinkSync(LOG_FILE);
      else if (st.size > 256 * 1024) fs.truncateSync(LOG_FILE, 0);
    } catch {}
    const { O_WRONLY, O_APPEND, O_CREAT, O_NOFOLLOW } = fs.constants;
    const fd = fs.openSync(LOG_FILE, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0o644);
    try {
      fs.writeSync(fd, `[${new Date().toISOString()}] ${text}\n`);
    } finally {
      fs.closeSync(fd);
    }
  } catch {}
}

const rid = () => Math.random().toString(36).slice(2, 14);
const msgId = () => 'msg_' + rid();

function partText(p) {
  if (typeof p === 'string') return p;
  if (!p || typeof p !== 'object') return '';
  if (typeof p.text === 'string') return p.text;
  if (typeof p.input_text === 'string') return p.input_text;
  if (typeof p.output_text === 'string') return p.output_text;
  return '';
}

function contentText(c) {
  if (typeof c === 'string') return c;
  if (Array.isArray(c)) return c.map(partText).join('');
  return '';
}

function outputText(o) {
  if (typeof o === 'string') return o;
  return JSON.stringify(o === undefined ? '' : o);
}

function chatRole(role) {
  if (role === undefined || role === null) return 'user';
  if (role === 'developer') return 'system';
  if (role === 'system' || role === 'user' || role === 'assistant') return role;
  return 'user';
}

function roleSummary(messages) {
  return messages
    .map((m) => (m.role === 'assistant' && m.tool_calls ? `assistant<tc×${m.tool_calls.length}>` : m.role))
    .join(',');
}

export function translateRequest(body) {
  const messages = [];
  const repairs = [];
  if (body.instructions !== undefined && body.instructions !== null) {
    messages.push({ role: 'system', content: contentText(body.instructions) || String(body.instructions) });
  }
  const input = body.input;
  if (typeof input === 'string') {
    messages.push({ role: 'user', content: input });
  } else if (Array.isArray(input)) {
    let i = 0;
    while (i < input.length) {
      const item = input[i] ?? {};
      if (item.type === 'function_call') {
        const calls = [];
        while (i < input.length && input[i]?.type === 'function_call') {
          const c = input[i];
          calls.push({
            id: c.call_id ?? c.id,
            type: 'function',
            function: { name: c.name, arguments: c.arguments ? c.arguments : '{}' },
          });
          i++;
        }
        const outputs = new Map();
        const order = [];
        while (i < input.length && input[i]?.type === 'function_call_output') {
          const o = input[i];
          if (!outputs.has(o.call_id)) order.push(o.call_id);
          outputs.set(o.call_id, outputText(o.output));
          i++;
        }
        if (calls.length > 1) repairs.push(`并行合并×${calls.length}`);
        messages.push({ role: 'assistant', content: null, tool_calls: calls });
        for (const c of calls) {
          if (outputs.has(c.id)) {
            messages.push({ role: 'tool', tool_call_id: c.id, content: outputs.get(c.id) });
            outputs.delete(c.id);
          } else {
            repairs.push(`补占位:${c.function.name}`);
            messages.push({ role: 'tool', tool_call_id: c.id, content: PLACEHOLDER });
          }
        }
        for (const id of order) {
          if (outputs.has(id)) {
            repairs.push('孤儿输出降级');
            messages.push({ role: 'user', content: ORPHAN_PREFIX + outputs.get(id) });
          }
        }
        continue;
      }
      if (item.type === 'function_call_output') {
        repairs.push('孤儿输出降级');
        messages.push({ role: 'user', content: ORPHAN_PREFIX + outputText(item.output) });
        i++;
        continue;
      }
      messages.push({ role: chatRole(item.role), content: contentText(item.content) });
      i++;
    }
  }
  const tools = [];
  if (Array.isArray(body.tools)) {
    for (const t of body.tools) {
      if (!t || t.type !== 'function') continue;
      const f = t.function && typeof t.function === 'object' ? t.function : t;
      tools.push({
        type: 'function',
        function: {
          name: f.name,
          description: f.description ?? '',
          parameters: f.parameters ?? { type: 'object', properties: {} },
        },
      });
    }
  }
  const chat = { model: MODEL, messages, stream: true, stream_options: { include_usage: true } };
  if (tools.length > 0) {
    chat.tools = tools;
    chat.tool_choice = body.tool_choice ?? 'auto';
  }
  return { chat, repairs };
}

function send(res, status, type, body) {
  res.writeHead(status, { 'content-type': type });
  res.end(body);
}

function sse(res, name, data) {
  res.write(`event: ${name}\ndata: ${JSON.stringify({ type: name, ...data })}\n\n`);
}

async function handleResponses(req, res, raw) {
  let body;
  try {
    body = raw.length === 0 ? {} : JSON.parse(raw);
  } catch {
    send(res, 400, 'text/plain', 'bad json');
    return;
  }
  if (!body || typeof body !== 'object') body = {};
  const { chat, repairs } = translateRequest(body);
  const roles = roleSummary(chat.messages);
  if (repairs.length > 0) log(`修补对话历史: ${repairs.join(' ')} | ${roles}`);

  try {
    const up = await fetch(UPSTREAM, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${KEY}` },
      body: JSON.stringify(chat),
    });
    if (!up.ok || !up.body) {
      const text = await up.text().catch(() => '');
      log(`上游 ${up.status} model=${MODEL} | ${roles} | ${text.slice(0, 200)}`);
      send(res, 502, 'application/json',
        JSON.stringify({ error: { message: `upstream ${up.status}: ${text.slice(0, 300)}` } }));
      return;
    }

    res.writeHead(200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-cache',
      connection: 'keep-alive',
    });
    const response = {
      id: 'resp_' + rid(),
      object: 'response',
      created_at: Math.floor(Date.now() / 1000),
      model: MODEL,
      status: 'in_progress',
    };
    sse(res, 'response.created', { response });
    sse(res, 'response.in_progress', { response });
    const message = { id: msgId(), type: 'message', role: 'assistant', status: 'in_progress', content: [] };
    sse(res, 'response.output_item.added', { output_index: 0, item: message });
    sse(res, 'response.content_part.added', {
      item_id: message.id, output_index: 0, content_index: 0,
      part: { type: 'output_text', text: '', annotations: [] },
    });

    let text = '';
    let seq = 0;
    let usage = null;
    const calls = new Map();
    const onChunk = (chunk) => {
      if (chunk.usage) usage = chunk.usage;
      const delta = chunk.choices?.[0]?.delta;
      if (!delta) return;
      if (typeof delta.content === 'string' && delta.content.length > 0) {
        text += delta.content;
        sse(res, 'response.output_text.delta', {
          item_id: message.id, output_index: 0, content_index: 0, delta: delta.content, sequence_number: seq++,
        });
      }
      if (Array.isArray(delta.tool_calls)) {
        for (const tc of delta.tool_calls) {
          const index = tc.index ?? 0;
          let acc = calls.get(index);
          if (!acc) {
            acc = { id: null, name: '', arguments: '' };
            calls.set(index, acc);
          }
          if (tc.id) acc.id = tc.id;
          if (tc.function?.name) acc.name = tc.function.name;
          if (typeof tc.function?.arguments === 'string') acc.arguments += tc.function.arguments;
        }
      }
    };

    const decoder = new TextDecoder();
    let buffer = '';
    const onLine = (line) => {
      const l = line.trim();
      if (!l.startsWith('data:')) return;
      const data = l.slice(5).trim();
      if (data === '[DONE]') return;
      let chunk;
      try {
        chunk = JSON.parse(data);
      } catch {
        return;
      }
      if (chunk && typeof chunk === 'object') onChunk(chunk);
    };
    for await (const piece of up.body) {
      buffer += decoder.decode(piece, { stream: true });
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        onLine(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
      }
    }
    buffer += decoder.decode();
    if (buffer.length > 0) onLine(buffer);

    const part = { type: 'output_text', text, annotations: [] };
    sse(res, 'response.output_text.done', { item_id: message.id, output_index: 0, content_index: 0, text });
    sse(res, 'response.content_part.done', { item_id: message.id, output_index: 0, content_index: 0, part });
    const doneMessage = { ...message, status: 'completed', content: [part] };
    sse(res, 'response.output_item.done', { output_index: 0, item: doneMessage });

    const output = [doneMessage];
    let outputIndex = 1;
    for (const acc of calls.values()) {
      const args = acc.arguments || '{}';
      const item = {
        id: 'fc_' + msgId(),
        type: 'function_call',
        status: 'in_progress',
        name: acc.name,
        arguments: args,
        call_id: acc.id ?? 'call_' + msgId(),
      };
      sse(res, 'response.output_item.added', { output_index: outputIndex, item });
      sse(res, 'response.function_call_arguments.delta', { item_id: item.id, output_index: outputIndex, delta: args });
      sse(res, 'response.function_call_arguments.done', { item_id: item.id, output_index: outputIndex, arguments: args });
      const done = { ...item, status: 'completed' };
      sse(res, 'response.output_item.done', { output_index: outputIndex, item: done });
      output.push(done);
      outputIndex++;
    }

    const completed = { ...response, status: 'completed', output };
    if (usage) {
      const input = usage.prompt_tokens ?? 0;
      const out = usage.completion_tokens ?? 0;
      completed.usage = { input_tokens: input, output_tokens: out, total_tokens: usage.total_tokens ?? input + out };
    }
    sse(res, 'response.completed', { response: completed });
    res.end();
  } catch (e) {
    const message = String(e?.message ?? e);
    log(`请求异常 model=${MODEL}: ${message.slice(0, 200)}`);
    if (!res.headersSent) {
      send(res, 502, 'application/json', JSON.stringify({ error: { message } }));
    } else {
      res.end();
    }
  }
}

function authorized(req) {
  if (TOKEN.length === 0) return false;
  return req.headers.authorization === `Bearer ${TOKEN}`;
}

const server = http.createServer((req, res) => {
  // A browser always names the page's origin; nothing we serve is for pages.
  if (req.headers.origin !== undefined) {
    send(res, 403, 'text/plain', 'forbidden');
    req.resume();
    return;
  }
  const urlPath = (req.url ?? '').split('?')[0];
  if (req.method === 'GET' && req.url === '/health') {
    // Anyone may learn that the proxy is up; only the starter (with the token)
    // what it runs and where to: the pid lets it tell this process from one
    // left by an earlier run.
    const body = authorized(req) ? { ok: true, model: MODEL, upstream: UPSTREAM, pid: process.pid } : { ok: true };
    send(res, 200, 'application/json', JSON.stringify(body));
    return;
  }
  if (req.method === 'POST' && urlPath.endsWith('/responses')) {
    if (!authorized(req)) {
      send(res, 401, 'application/json', JSON.stringify({ error: { message: 'unauthorized' } }));
      req.resume();
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      handleResponses(req, res, Buffer.concat(chunks).toString('utf8')).catch(() => {
        if (!res.headersSent) send(res, 502, 'application/json', '{"error":{"message":"proxy failure"}}');
      });
    });
    return;
  }
  send(res, 404, 'text/plain', 'not found');
  req.resume();
});

server.on('error', (e) => {
  log(`监听失败 :${PORT} ${String(e?.message ?? e).slice(0, 200)}`);
  // Without a listener this process is useless; ending lets the starter see why.
  process.exit(3);
});

function listen() {
  server.listen(PORT, '127.0.0.1', () => {
    log(`启动 127.0.0.1:${PORT} → ${MODEL} @ ${UPSTREAM}`);
    console.log(`[codex-deepseek-proxy] listening 127.0.0.1:${PORT} → ${MODEL} @ ${UPSTREAM}`);
  });
}

// Started by Kavio, we listen only once our starter has recorded us (it sends
// one line on standard input then), so that every proxy that ever holds the
// port is one the next start can find. A starter gone before that (killed)
// leaves nobody who knows us: we end without listening.
if (process.env.KAVIO_CODEX_PROXY_GATE === '1') {
  let heard = '';
  const onData = (chunk) => {
    heard += chunk;
    if (!heard.includes('\n')) return;
    process.stdin.off('data', onData).off('end', onEnd).off('error', onEnd);
    process.stdin.destroy();
    listen();
  };
  const onEnd = () => process.exit(0);
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', onData).on('end', onEnd).on('error', onEnd);
} else {
  listen();
}
