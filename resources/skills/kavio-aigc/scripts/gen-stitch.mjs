#!/usr/bin/env node
// Joins video clips into one film (scaled and padded to one size), optionally with a sound track.
// node gen-stitch.mjs --in a.mp4 --in b.mp4 [c.mp4 …] [--out film.mp4] [--resolution 480p|720p|1080p|WxH]
//   [--fps 30] [--audio track.mp3] [--json] [--quiet]
import fs from "node:fs";
import path from "node:path";
import { parseArgs, log, finish, fail, runProgram, hasFfmpeg } from "./cloud-common.mjs";

const SIZES = { "480p": [854, 480], "720p": [1280, 720], "1080p": [1920, 1080] };

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["in"]);
const started = Date.now();
try {
  const inputs = [...opts.in, ...opts._].filter((v) => typeof v === "string");
  if (inputs.length < 2) fail(opts, "至少要 2 段视频（--in a.mp4 --in b.mp4 …，或直接列文件名）", 2);
  for (const input of inputs) if (!fs.existsSync(input)) fail(opts, `找不到输入文件：${input}`, 2);
  if (!hasFfmpeg()) {
    fail(opts, "拼接需要 ffmpeg：Windows 可在 Kavio「厨具」里一键安装，或运行 winget install Gyan.FFmpeg，装好后重开终端再试。");
  }
  const audio = typeof opts.audio === "string" ? opts.audio : null;
  if (audio && !fs.existsSync(audio)) fail(opts, `找不到背景音频：${audio}`, 2);
  const resolution = typeof opts.resolution === "string" ? opts.resolution : "720p";
  const custom = /^(\d+)x(\d+)$/.exec(resolution);
  const [W, H] = SIZES[resolution] ?? (custom ? [Number(custom[1]), Number(custom[2])] : [1280, 720]);
  const f = parseInt(opts.fps, 10);
  const fps = Number.isNaN(f) ? 30 : Math.min(60, Math.max(1, f));
  const out = typeof opts.out === "string" ? opts.out : `./kavio-stitch-${Date.now()}.mp4`;

  const chains = inputs.map(
    (_, i) =>
      `[${i}:v]scale=${W}:${H}:force_original_aspect_ratio=decrease,pad=${W}:${H}:(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,fps=${fps}[v${i}]`,
  );
  const filter = `${chains.join(";")};${inputs.map((_, i) => `[v${i}]`).join("")}concat=n=${inputs.length}:v=1:a=0[v]`;
  const args = ["-y"];
  for (const input of inputs) args.push("-i", input);
  if (audio) args.push("-i", audio);
  args.push("-filter_complex", filter, "-map", "[v]");
  if (audio) args.push("-map", `${inputs.length}:a`, "-shortest", "-c:a", "aac", "-b:a", "192k");
  args.push("-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-crf", "20", out);
  log(opts, `拼接 ${inputs.length} 段 → ${W}x${H}@${fps}fps${audio ? `，配音 ${audio}` : ""}…`);
  const r = await runProgram("ffmpeg", args);
  if (r.startError) fail(opts, `ffmpeg 启动失败：${r.stderr}`);
  let size = 0;
  try {
    size = fs.statSync(out).size;
  } catch {}
  if (r.code !== 0 || size < 1024) {
    const lines = r.stderr.split(/\r?\n/).filter((l) => l.trim());
    fail(opts, `拼接失败：${lines.slice(-3).join(" | ").slice(0, 400)}`);
  }
  finish(opts, {
    ok: true,
    file: path.resolve(out),
    inputs: inputs.length,
    resolution: `${W}x${H}`,
    elapsed: `${((Date.now() - started) / 1000).toFixed(1)}s`,
  });
} catch (e) {
  fail(opts, e.message || String(e));
}
