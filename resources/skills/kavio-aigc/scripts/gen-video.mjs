#!/usr/bin/env node
// Text or picture to video through the Kavio cloud: submit, poll every 5 s, download.
// node gen-video.mjs --prompt TEXT [--image first.png] [--model M] [--duration 5..15]
//   [--resolution 480p|720p|1080p] [--retries 0..5] [--out clip.mp4] [--key K] [--json] [--quiet]
import fs from "node:fs";
import {
  parseArgs, findKey, log, finish, fail, hasCurl, cloudAddress, requestJson, replyError,
  normaliseOut, downloadTo,
} from "./cloud-common.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));


const COST = {
  "doubao-seedance-2-0-mini-260615": 2.9,
  "doubao-seedance-2-0-fast-260128": 4.9,
  "doubao-seedance-2-0-260128": 6.9,
};
const SEP = "[\\s_-]*";
const PERMANENT = new RegExp(
  [
    "unauthorized",
    `invalid${SEP}api${SEP}key`,
    `invalid${SEP}token`,
    "permission",
    "forbidden",
    "\\b40[13]\\b",
    "无权限",
    "鉴权",
    "未授权",
    "令牌",
    "余额不足",
    "insufficient",
    "quota",
    "欠费",
    "has no access to model",
    `model${SEP}not${SEP}found`,
    "无可用渠道",
    "没有可用渠道",
    "模型不存在",
    `invalid${SEP}request`,
    "参数错误",
    `invalid${SEP}parameter`,
  ].join("|"),
  "i",
);

function humanise(message) {
  if (/task\s*failed|生成失败|^failed$/i.test(message)) {
    return "上游模型本次生成失败（常见于内容审核命中或临时波动），多次重试仍未成功，请换个提示词或稍后再试";
  }
  return message;
}

class VideoError extends Error {
  constructor(message, retryable) {
    super(message);
    this.retryable = retryable;
  }
}

const classify = (message) => new VideoError(message, !PERMANENT.test(message));

async function submitAndWait(opts, key, body) {
  let reply;
  try {
    reply = await requestJson("POST", "/v1/video/generations", key, body, 120);
  } catch (e) {
    throw new VideoError(`提交视频任务失败：${e.message || e}`, true);
  }
  const err = replyError(reply);
  if (err !== null) throw classify(err);
  const taskId = reply.task_id ?? reply.id;
  if (typeof taskId !== "string" || !taskId) {
    throw new VideoError(`提交响应缺少 task_id：${JSON.stringify(reply).slice(0, 200)}`, false);
  }
  log(opts, `task_id=${taskId}，开始轮询（每 5s，最多 20 分钟）…`);
  for (let poll = 0; poll < 240; poll++) {
    await sleep(5000);
    let st;
    try {
      st = await requestJson("GET", `/v1/video/generations/${taskId}`, key, undefined, 30);
    } catch {
      continue;
    }
    const pollErr = replyError(st);
    if (pollErr !== null) throw classify(pollErr);
    const s = st.data ?? st;
    const status = String(s?.status ?? "").toUpperCase();
    if (/SUCCESS|SUCCEED|COMPLET/.test(status)) return { taskId, url: s.result_url };
    if (/FAIL|ERROR|CANCEL/.test(status)) throw new VideoError(s.fail_reason || "task failed", true);
    log(opts, `生成中 ${s?.progress ?? ""}…`);
  }
  throw new VideoError("视频生成超时（20 分钟未完成）", true);
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["ref", "image"]);
const started = Date.now();
try {
  if (typeof opts.prompt !== "string" || !opts.prompt.trim()) {
    fail(opts, "缺少 --prompt（视频画面描述；图生视频也要写希望首帧怎么动）", 2);
  }
  const model = typeof opts.model === "string" ? opts.model : "doubao-seedance-2-0-mini-260615";
  const d = parseInt(opts.duration, 10);
  const duration = Number.isNaN(d) ? 5 : Math.min(15, Math.max(5, d));
  const resolution = opts.resolution === "720p" || opts.resolution === "1080p" ? opts.resolution : "480p";
  const r = parseInt(opts.retries, 10);
  const retries = Number.isNaN(r) ? 2 : Math.min(5, Math.max(0, r));
  const key = findKey(opts);
  if (!key) fail(opts, "找不到 API Key（--key / 环境变量 ZEPLON_API_KEY / ~/.kavio/device.json）", 2);
  const out = normaliseOut(typeof opts.out === "string" ? opts.out : `./kavio-video-${Date.now()}.mp4`);

  if (COST[model] !== undefined) {
    const factor = resolution === "1080p" ? 2.5 : resolution === "720p" ? 1.5 : 1;
    const cost = Math.round(COST[model] * Math.max(1, duration / 5) * factor * 100) / 100;
    log(opts, `预计费用（估算，非精确账单）：约 ¥${cost}`);
  }
  const body = { model, prompt: opts.prompt, duration, resolution };
  const image = opts.image.find((v) => typeof v === "string");
  if (image) {
    const bytes = fs.readFileSync(image);
    const type = bytes[0] === 0xff && bytes[1] === 0xd8 ? "image/jpeg" : "image/png";
    body.image_url = `data:${type};base64,${bytes.toString("base64")}`;
  }

  let result = null;
  let lastMessage = "";
  let attempts = 0;
  for (let attempt = 0; attempt <= retries && !result; attempt++) {
    if (attempt > 0) log(opts, `上游本次失败，自动重试 ${attempt}/${retries}…`);
    log(opts, `提交视频任务：模型 ${model}，${duration}s / ${resolution}…`);
    attempts = attempt + 1;
    try {
      result = await submitAndWait(opts, key, body);
    } catch (e) {
      lastMessage = e.message || String(e);
      if (!e.retryable) fail(opts, humanise(lastMessage));
      log(opts, `失败：${lastMessage}`);
    }
  }
  if (!result) fail(opts, humanise(lastMessage || "视频生成失败"));

  log(opts, "下载视频…");
  if (!hasCurl()) fail(opts, "下载视频需要系统 curl（本机无 curl）。请按 SKILL.md 的 curl 文档手动下载 result_url。");
  if (!(await downloadTo(cloudAddress(result.url), out, key, 300, 1024, "video"))) fail(opts, "视频下载失败或文件过小");
  finish(opts, {
    ok: true,
    file: out,
    model,
    task_id: result.taskId,
    attempts,
    elapsed: `${Math.round((Date.now() - started) / 1000)}s`,
  });
} catch (e) {
  fail(opts, e.message || String(e));
}
