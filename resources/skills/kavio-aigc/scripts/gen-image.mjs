#!/usr/bin/env node
// Image generation and editing through the Kavio cloud.
// node gen-image.mjs --prompt TEXT [--image in.png] [--size 1024x1024] [--model gpt-image-2] [--out out.png]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const API = (process.env.KAVIO_API_BASE || "https://api.zeplon.cn/v1").replace(/\/+$/, "");

function args() {
  const a = {};
  const v = process.argv.slice(2);
  for (let i = 0; i < v.length; i++) if (v[i].startsWith("--")) a[v[i].slice(2)] = v[i + 1] && !v[i + 1].startsWith("--") ? v[++i] : true;
  return a;
}
function deviceKey() {
  const doc = JSON.parse(fs.readFileSync(path.join(os.homedir(), ".kavio", "device.json"), "utf8"));
  if (!doc.key) throw new Error("~/.kavio/device.json 里没有设备密钥，请先打开一次 Kavio");
  return doc.key;
}
function done(obj, code = 0) {
  console.log(JSON.stringify(obj));
  process.exit(code);
}

const a = args();
if (!a.prompt) done({ ok: false, error: "缺少 --prompt" }, 2);
try {
  const key = deviceKey();
  const model = a.model || "gpt-image-2";
  const size = a.size || "1024x1024";
  let res;
  if (a.image) {
    const form = new FormData();
    form.append("model", model);
    form.append("prompt", a.prompt);
    form.append("size", size);
    form.append("image", new Blob([fs.readFileSync(a.image)]), path.basename(a.image));
    res = await fetch(`${API}/images/edits`, { method: "POST", headers: { Authorization: `Bearer ${key}` }, body: form });
  } else {
    res = await fetch(`${API}/images/generations`, {
      method: "POST",
      headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
      body: JSON.stringify({ model, prompt: a.prompt, size, n: 1 }),
    });
  }
  const body = await res.json().catch(() => ({}));
  if (!res.ok || body.error) done({ ok: false, error: body.error?.message || `HTTP ${res.status}` }, 1);
  const item = body.data?.[0] || {};
  const out = path.resolve(a.out || `image-${Date.now()}.png`);
  if (item.b64_json) fs.writeFileSync(out, Buffer.from(item.b64_json, "base64"));
  else if (item.url) fs.writeFileSync(out, Buffer.from(await (await fetch(item.url)).arrayBuffer()));
  else done({ ok: false, error: "接口没有返回图片" }, 1);
  done({ ok: true, file: out, model });
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
