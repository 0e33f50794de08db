#!/usr/bin/env node
// Lists the models the Kavio cloud offers this device, grouped by kind.
// node list-models.mjs [--key K] [--json]
import { findKey, requestJson } from "./cloud-common.mjs";

function group(id) {
  const l = id.toLowerCase();
  if (/tts|cosyvoice|speech|-audio|qwen-tts|sovits|fish-audio|voice/.test(l)) return "tts";
  if (/whisper|\basr\b|sensevoice|paraformer|transcri/.test(l)) return "asr";
  if (/seedance|veo|dreamina|kling|sora|t2v|i2v|-video/.test(l)) return "video";
  if (/image|dall|seedream|gpt-image|flux|nano-banana|t2i/.test(l) || /(gemini|wan[\d.x]*).*image/.test(l)) return "image";
  return "chat";
}

const HINTS = {
  "gpt-image-2": "默认出图模型（gen-image）",
  "doubao-seedance-2-0-mini-260615": "默认视频模型",
  "doubao-seedance-2-0-fast-260128": "均衡视频模型",
  "doubao-seedance-2-0-260128": "最高画质视频模型",
  "gpt-4o-mini-tts": "默认语音模型（gen-tts）",
};

const argv = process.argv.slice(2);
const json = argv.includes("--json");
const k = argv.indexOf("--key");
const key = k >= 0 && k + 1 < argv.length ? argv[k + 1] : findKey({});
if (!key) {
  process.stderr.write("错误：找不到 API Key（--key / ZEPLON_API_KEY / ~/.kavio/device.json）\n");
  process.exit(2);
}
let reply;
try {
  reply = await requestJson("GET", "/v1/models", key, undefined, 40);
} catch (e) {
  process.stderr.write(`错误：拉取 /v1/models 失败：${e.message || e}\n`);
  process.exit(1);
}
const ids = (Array.isArray(reply?.data) ? reply.data : [])
  .map((m) => (m && typeof m === "object" ? m.id : m))
  .filter((id) => typeof id === "string" && id)
  .sort();
const models = { image: [], video: [], tts: [], asr: [], chat_count: 0 };
for (const id of ids) {
  const g = group(id);
  if (g === "chat") models.chat_count++;
  else models[g].push(id);
}
if (json) {
  const note =
    models.tts.length > 0 ? "有语音/TTS 模型可用，可加 gen-tts 用法" : "当前zeplon云暂无 TTS/语音模型（上了会自动出现在这里）";
  process.stdout.write(JSON.stringify({ ok: true, models, note }) + "\n");
  process.exit(0);
}
const names = { image: "出图", video: "视频", tts: "语音合成", asr: "语音识别" };
for (const g of ["image", "video", "tts", "asr"]) {
  process.stdout.write(`【${names[g]}】${models[g].length ? "" : "（暂无）"}\n`);
  for (const id of models[g]) process.stdout.write(`  ${id}  ${HINTS[id] ?? "可以试试"}\n`);
}
process.stdout.write(`【对话】${models.chat_count} 个\n`);
