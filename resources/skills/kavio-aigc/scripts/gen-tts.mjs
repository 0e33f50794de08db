#!/usr/bin/env node
// Text to speech through the Kavio cloud; long texts are spoken in pieces and joined.
// node gen-tts.mjs --text TEXT | --input TEXT | TEXT… | < file  [--model gpt-4o-mini-tts] [--voice alloy]
//   [--speed 0.25..4] [--out speech.mp3] [--key K] [--json] [--quiet]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  API_BASE, parseArgs, findKey, log, finish, fail, hasCurl, privateDir, writePrivate, headerFile,
  runProgram, hasFfmpeg,
} from "./cloud-common.mjs";

const VOICES = ["alloy", "echo", "fable", "onyx", "nova", "shimmer"];
const LIMIT = 4000;

// Pieces of at most 4000 characters, cut after sentence ends where possible.
function pieces(text) {
  if ([...text].length <= LIMIT) return [text];
  const sentences = text.match(/[^。！？.!?；;\n]*[。！？.!?；;\n]?/g).filter((s) => s);
  const out = [];
  let current = "";
  for (const s of sentences) {
    const chars = [...s];
    if (chars.length > LIMIT) {
      if (current) out.push(current);
      current = "";
      for (let i = 0; i < chars.length; i += LIMIT) out.push(chars.slice(i, i + LIMIT).join(""));
      continue;
    }
    if ([...current].length + chars.length > LIMIT) {
      out.push(current);
      current = "";
    }
    current += s;
  }
  if (current) out.push(current);
  return out;
}

async function speak(key, body, file) {
  const dir = privateDir();
  try {
    const args = ["-sS", "-m", "120", "-X", "POST", API_BASE + "/v1/audio/speech"];
    args.push("-H", "@" + headerFile(dir, key, ["Content-Type: application/json"]));
    args.push("--data-binary", "@" + writePrivate(path.join(dir, "body.json"), JSON.stringify(body)), "-o", file);
    const r = await runProgram("curl", args, { limitSec: 125 });
    if (r.code !== 0) {
      const err = r.stderr.trim().slice(0, 200);
      throw new Error(`语音服务连接失败（curl 退出码 ${r.code}）：${err || "连不上 zeplon 云接口，请检查网络或代理设置"}`);
    }
    const bytes = fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0);
    if (bytes.length < 256) {
      throw new Error(`语音合成失败：${bytes.length ? bytes.toString("utf8").slice(0, 200) : `返回 ${bytes.length} 字节`}`);
    }
    const id3 = bytes.subarray(0, 3).toString("latin1") === "ID3";
    const sync = bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0;
    if (!id3 && !sync) throw new Error(`返回的不是 mp3（可能是错误 JSON）：${bytes.toString("utf8").slice(0, 200)}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"]);
const started = Date.now();
let work = null;
try {
  let text = typeof opts.text === "string" ? opts.text : typeof opts.input === "string" ? opts.input : opts._.join(" ");
  if (!text.trim() && !process.stdin.isTTY) {
    try {
      text = fs.readFileSync(0, "utf8");
    } catch {}
  }
  text = text.trim();
  if (!text) fail(opts, '缺少要合成的文字（--text "..."，或管道 stdin）', 2);
  const key = findKey(opts);
  if (!key) fail(opts, "找不到 API Key（--key / ZEPLON_API_KEY / ~/.kavio/device.json）", 2);
  const model = typeof opts.model === "string" ? opts.model : "gpt-4o-mini-tts";
  let voice = typeof opts.voice === "string" ? opts.voice : "alloy";
  if (!VOICES.includes(voice)) {
    log(opts, `未知音色 ${voice}，回退 alloy（可选：${VOICES.join("/")}）`);
    voice = "alloy";
  }
  let speed = null;
  if (opts.speed !== undefined) {
    const s = Number(opts.speed);
    speed = Number.isNaN(s) ? 1 : Math.min(4, Math.max(0.25, s));
  }
  if (!hasCurl()) fail(opts, "语音合成需要系统 curl（Win10+ 自带）。装好 curl 后重试。");
  const out = typeof opts.out === "string" ? opts.out : `./kavio-tts-${Date.now()}.mp3`;
  const parts = pieces(text);
  log(opts, `合成语音：模型 ${model}，音色 ${voice}，${[...text].length} 字${parts.length > 1 ? `（分 ${parts.length} 段）` : ""}…`);
  const body = (input) => ({ model, input, voice, response_format: "mp3", ...(speed !== null ? { speed } : {}) });
  if (parts.length === 1) {
    await speak(key, body(parts[0]), out);
  } else {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "kavio-tts-"));
    const files = [];
    for (let i = 0; i < parts.length; i++) {
      const file = path.join(work, `part${i}.mp3`);
      await speak(key, body(parts[i]), file);
      log(opts, `  段 ${i + 1}/${parts.length} ✓`);
      files.push(file);
    }
    if (hasFfmpeg()) {
      const list = writePrivate(
        path.join(work, "list.txt"),
        files.map((f) => `file '${f.replace(/'/g, "'\\''")}'`).join("\n") + "\n",
      );
      const base = ["-y", "-f", "concat", "-safe", "0", "-i", list];
      let r = await runProgram("ffmpeg", [...base, "-c", "copy", out]);
      if (r.code !== 0) r = await runProgram("ffmpeg", [...base, "-c:a", "libmp3lame", "-q:a", "4", out]);
      if (r.code !== 0) fail(opts, `ffmpeg 拼接失败：${r.stderr.slice(-300)}`);
    } else {
      fs.writeFileSync(out, Buffer.concat(files.map((f) => fs.readFileSync(f))));
      log(opts, "（无 ffmpeg，用二进制顺序拼接；若个别播放器有问题，装 ffmpeg 可得标准拼接）");
    }
  }
  const bytes = fs.statSync(out).size;
  if (work) fs.rmSync(work, { recursive: true, force: true });
  finish(opts, {
    ok: true,
    file: path.resolve(out),
    model,
    voice,
    chars: [...text].length,
    bytes,
    elapsed: `${((Date.now() - started) / 1000).toFixed(1)}s`,
  });
} catch (e) {
  if (work) fs.rmSync(work, { recursive: true, force: true });
  fail(opts, e.message || String(e));
}
