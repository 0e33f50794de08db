#!/usr/bin/env node
// Joins video clips into one file with ffmpeg (re-encoded, so clips of
// different sizes and codecs join cleanly).
// node gen-stitch.mjs --out final.mp4 a.mp4 b.mp4 ...
import { spawnSync } from "node:child_process";
import path from "node:path";

const v = process.argv.slice(2);
let out = "stitched.mp4";
const clips = [];
for (let i = 0; i < v.length; i++) {
  if (v[i] === "--out") out = v[++i];
  else clips.push(v[i]);
}
const done = (obj, code) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (clips.length < 2) done({ ok: false, error: "至少要两段视频" }, 2);
const probe = spawnSync("ffmpeg", ["-version"], { stdio: "ignore" });
if (probe.error) done({ ok: false, error: "找不到 ffmpeg —— 在 Kavio「厨具」里装 FFmpeg 后再试" }, 1);

const inputs = clips.flatMap((c) => ["-i", c]);
const scaled = clips
  .map((_, i) => `[${i}:v]scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30[v${i}]`)
  .join(";");
const concat = clips.map((_, i) => `[v${i}]`).join("") + `concat=n=${clips.length}:v=1:a=0[v]`;
const r = spawnSync("ffmpeg", ["-y", ...inputs, "-filter_complex", `${scaled};${concat}`, "-map", "[v]", "-c:v", "libx264", "-pix_fmt", "yuv420p", out], {
  encoding: "utf8",
});
if (r.status !== 0) done({ ok: false, error: (r.stderr || "").split("\n").slice(-5).join(" ").trim() }, 1);
done({ ok: true, file: path.resolve(out), clips: clips.length }, 0);
