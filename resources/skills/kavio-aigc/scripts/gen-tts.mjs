#!/usr/bin/env node
// Text to speech through the Kavio cloud; long texts are split at sentence
// ends and the parts joined with ffmpeg.
// node gen-tts.mjs (--text TEXT | --file script.txt) [--voice alloy] [--model tts-1] [--out speech.mp3]
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const API = (process.env.KAVIO_API_BASE || "https://api.zeplon.cn/v1").replace(/\/+$/, "");
const v = process.argv.slice(2);
const opt = (name, dflt) => (v.includes(`--${name}`) ? v[v.indexOf(`--${name}`) + 1] : dflt);
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};

const text = opt("text") ?? (opt("file") ? fs.readFileSync(opt("file"), "utf8") : "");
if (!text.trim()) done({ ok: false, error: "缺少 --text 或 --file" }, 2);
const out = path.resolve(opt("out", `speech-${Date.now()}.mp3`));

const parts = [];
let cur = "";
for (const s of text.split(/(?<=[。！？!?；;\n])/)) {
  if ((cur + s).length > 1500 && cur) {
    parts.push(cur);
    cur = "";
  }
  cur += s;
}
if (cur.trim()) parts.push(cur);

try {
  const doc = JSON.parse(fs.readFileSync(path.join(os.homedir(), ".kavio", "device.json"), "utf8"));
  const headers = { Authorization: `Bearer ${doc.key}`, "Content-Type": "application/json" };
  const files = [];
  for (const [i, input] of parts.entries()) {
    const res = await fetch(`${API}/audio/speech`, {
      method: "POST",
      headers,
      body: JSON.stringify({ model: opt("model", "tts-1"), voice: opt("voice", "alloy"), input }),
    });
    if (!res.ok) done({ ok: false, error: `第 ${i + 1} 段合成失败：HTTP ${res.status} ${(await res.text()).slice(0, 200)}` }, 1);
    const f = parts.length === 1 ? out : `${out}.part${i}.mp3`;
    fs.writeFileSync(f, Buffer.from(await res.arrayBuffer()));
    files.push(f);
  }
  if (files.length > 1) {
    const list = `${out}.list.txt`;
    fs.writeFileSync(list, files.map((f) => `file '${f.replace(/'/g, "'\\''")}'`).join("\n"));
    const r = spawnSync("ffmpeg", ["-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", out], { encoding: "utf8" });
    if (r.error || r.status !== 0) done({ ok: false, error: "分段已生成，但拼接需要 ffmpeg", parts: files }, 1);
    for (const f of [...files, list]) fs.rmSync(f, { force: true });
  }
  done({ ok: true, file: out, parts: parts.length });
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
