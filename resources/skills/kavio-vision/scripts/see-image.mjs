#!/usr/bin/env node
// Asks a vision model of the Kavio cloud about an image (OCR by default).
// node see-image.mjs IMAGE [--ask QUESTION] [--model qwen-vl-max]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const API = (process.env.KAVIO_API_BASE || "https://api.zeplon.cn/v1").replace(/\/+$/, "");
const v = process.argv.slice(2);
const opt = (name, dflt) => (v.includes(`--${name}`) ? v[v.indexOf(`--${name}`) + 1] : dflt);
const image = v.find((x, i) => !x.startsWith("--") && (i === 0 || !v[i - 1].startsWith("--")));
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (!image) done({ ok: false, error: "用法：node see-image.mjs 图片路径 [--ask 问题]" }, 2);

const ext = path.extname(image).slice(1).toLowerCase().replace("jpg", "jpeg") || "png";
const ask = opt("ask", "请逐字识别图片中的全部文字，保持原有的段落和表格结构，只输出识别结果。");
try {
  const doc = JSON.parse(fs.readFileSync(path.join(os.homedir(), ".kavio", "device.json"), "utf8"));
  const dataUrl = `data:image/${ext};base64,${fs.readFileSync(image).toString("base64")}`;
  const res = await fetch(`${API}/chat/completions`, {
    method: "POST",
    headers: { Authorization: `Bearer ${doc.key}`, "Content-Type": "application/json" },
    body: JSON.stringify({
      model: opt("model", "qwen-vl-max"),
      max_tokens: 4000,
      messages: [{ role: "user", content: [{ type: "text", text: ask }, { type: "image_url", image_url: { url: dataUrl } }] }],
    }),
  });
  const body = await res.json().catch(() => ({}));
  if (!res.ok || body.error) done({ ok: false, error: body.error?.message || `HTTP ${res.status}` }, 1);
  done({ ok: true, text: body.choices?.[0]?.message?.content ?? "" });
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
