#!/usr/bin/env node
// Text or reference pictures to pictures through the Kavio cloud.
// node gen-image.mjs --prompt TEXT [--model gpt-image-2] [--size 1024x1024] [--n 1..4]
//   [--quality low|medium|high|auto] [--ref a.png --ref b.png] [--out out.png] [--key K] [--json] [--quiet]
import fs from "node:fs";
import path from "node:path";
import crypto from "node:crypto";
import {
  API_BASE, parseArgs, findKey, log, finish, fail, hasCurl, privateDir, writePrivate, headerFile,
  cloudAddress, curlJson, requestJson, replyError, normaliseOut, downloadTo,
} from "./cloud-common.mjs";

// out.png, out-2.png, out-3.png …
function nthPath(out, k) {
  if (k === 1) return out;
  const ext = path.extname(out);
  return `${out.slice(0, out.length - ext.length)}-${k}${ext}`;
}

async function editRequest(opts, key, { model, size, quality, refs }) {
  const dir = privateDir();
  try {
    const promptFile = writePrivate(path.join(dir, "prompt.txt"), opts.prompt);
    const args = ["-sS", "-m", "600", "-X", "POST", API_BASE + "/v1/images/edits", "-H", "@" + headerFile(dir, key)];
    // Literal values: "model=@file" would otherwise upload a file.
    args.push("--form-string", `model=${model}`, "-F", `prompt=<${promptFile}`, "--form-string", "n=1");
    args.push("--form-string", `size=${size}`);
    if (quality) args.push("--form-string", `quality=${quality}`);
    const field = refs.length === 1 ? "image" : "image[]";
    for (const ref of refs) args.push("-F", `${field}=@${path.resolve(ref)}`);
    return await curlJson(args, 605);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["ref", "image"]);
const started = Date.now();
try {
  if (typeof opts.prompt !== "string" || !opts.prompt.trim()) fail(opts, "缺少 --prompt（要画的内容）", 2);
  const model = typeof opts.model === "string" ? opts.model : "gpt-image-2";
  const size = typeof opts.size === "string" ? opts.size : "1024x1024";
  const nn = parseInt(opts.n, 10);
  const n = Number.isNaN(nn) ? 1 : Math.min(4, Math.max(1, nn));
  const quality = ["low", "medium", "high", "auto"].includes(opts.quality) ? opts.quality : null;
  const key = findKey(opts);
  if (!key) fail(opts, "找不到 API Key（--key / 环境变量 ZEPLON_API_KEY / ~/.kavio/device.json）", 2);
  const out = normaliseOut(typeof opts.out === "string" ? opts.out : `./kavio-image-${Date.now()}.png`);
  const refs = [...opts.ref, ...opts.image].filter((v) => typeof v === "string");
  const qualityNote = quality ? `，质量 ${quality}` : "";

  let reply;
  if (refs.length > 0) {
    if (!hasCurl()) {
      fail(opts, "图生图需要系统 curl（multipart 上传），本机未检测到 curl。请按 SKILL.md 的 curl 文档手调。");
    }
    if (n > 1) log(opts, "提示：--n 只对文生图有效，图生图仍出 1 张。");
    log(opts, `图生图：${refs.length} 张参考图，模型 ${model}${qualityNote}…`);
    reply = await editRequest(opts, key, { model, size, quality, refs });
  } else {
    log(opts, `文生图：模型 ${model}，尺寸 ${size}${n > 1 ? `，${n} 张` : ""}${qualityNote}…`);
    const body = { model, prompt: opts.prompt, n, size, response_format: "b64_json" };
    if (quality) body.quality = quality;
    reply = await requestJson("POST", "/v1/images/generations", key, body, 600);
  }
  const err = replyError(reply);
  if (err !== null) fail(opts, err);
  const items = Array.isArray(reply?.data) ? reply.data.filter((d) => d && (d.b64_json || d.url)) : [];
  if (items.length === 0) fail(opts, `作图响应缺少 data：${JSON.stringify(reply).slice(0, 200)}`);
  const files = [];
  for (let i = 0; i < items.length; i++) {
    const file = nthPath(out, i + 1);
    if (items[i].b64_json) {
      const part = `${file}.part-${crypto.randomBytes(6).toString("hex")}`;
      fs.writeFileSync(part, Buffer.from(items[i].b64_json, "base64"));
      fs.renameSync(part, file);
    } else {
      if (!hasCurl()) {
        fail(opts, "下载图片需要系统 curl（本机无 curl）。请改用 gpt-image-2（直接回图、无需下载），或按 SKILL.md 手动下载。");
      }
      // Picture addresses may name any host: no key goes along.
      if (!(await downloadTo(cloudAddress(items[i].url), file, null, 60, 512, "image"))) fail(opts, "图片下载失败或文件过小");
    }
    files.push(file);
  }
  finish(opts, {
    ok: true,
    file: files[0],
    files,
    count: files.length,
    model,
    revised_prompt: items[0].revised_prompt ?? null,
    elapsed: `${((Date.now() - started) / 1000).toFixed(1)}s`,
  });
} catch (e) {
  fail(opts, e.message || String(e));
}
