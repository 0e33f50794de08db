#!/usr/bin/env node
// Video generation through the Kavio cloud: submit, poll every 5 s, download.
// node gen-video.mjs --prompt TEXT [--image first.png] [--seconds 5] [--model M] [--out out.mp4]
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
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const a = args();
if (!a.prompt) done({ ok: false, error: "缺少 --prompt" }, 2);
try {
  const key = deviceKey();
  const headers = { Authorization: `Bearer ${key}`, "Content-Type": "application/json" };
  const body = { model: a.model || "kling-v2", prompt: a.prompt, duration: Number(a.seconds || 5) };
  if (a.image) body.image = `data:image/png;base64,${fs.readFileSync(a.image).toString("base64")}`;
  const res = await fetch(`${API}/video/generations`, { method: "POST", headers, body: JSON.stringify(body) });
  const task = await res.json().catch(() => ({}));
  if (!res.ok || task.error) done({ ok: false, error: task.error?.message || `HTTP ${res.status}` }, 1);
  const id = task.id || task.task_id;
  if (!id) done({ ok: false, error: "接口没有返回任务 id" }, 1);
  process.stderr.write(`任务已提交：${id}\n`);
  const deadline = Date.now() + 20 * 60 * 1000;
  while (Date.now() < deadline) {
    await sleep(5000);
    const st = await (await fetch(`${API}/video/generations/${id}`, { headers })).json().catch(() => ({}));
    const status = String(st.status || "").toLowerCase();
    process.stderr.write(`状态：${status || "未知"}\n`);
    if (["failed", "error", "cancelled"].includes(status)) done({ ok: false, id, error: st.error?.message || st.fail_reason || "生成失败" }, 1);
    const url = st.video_url || st.url || st.data?.[0]?.url || st.output?.url;
    if (url) {
      const out = path.resolve(a.out || `video-${Date.now()}.mp4`);
      fs.writeFileSync(out, Buffer.from(await (await fetch(url)).arrayBuffer()));
      done({ ok: true, id, file: out });
    }
  }
  done({ ok: false, id, error: "等待超过 20 分钟，任务仍未完成；稍后可用同一个 id 再查" }, 1);
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
