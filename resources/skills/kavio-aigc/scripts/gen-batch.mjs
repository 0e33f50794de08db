#!/usr/bin/env node
// Many picture or video jobs in parallel through gen-image.mjs and gen-video.mjs.
// node gen-batch.mjs --jobs jobs.json | --prompt A --prompt B [--type video] [--model M] [--size S] [--n N]
//   [--quality Q] [--duration D] [--resolution R] [--image pic] [--ref pic] [--concurrency 3] [--outdir dir] [--key K] [--json] [--quiet]
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { parseArgs, log, fail } from "./cloud-common.mjs";

const HERE = path.dirname(new URL(import.meta.url).pathname);

function runChild(script, args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(HERE, script), ...args], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", (e) => resolve({ ok: false, error: String(e.message || e) }));
    child.on("close", (code) => {
      const lines = out.trim().split(/\r?\n/).filter((l) => l.trim());
      let last = null;
      try {
        last = JSON.parse(lines[lines.length - 1]);
      } catch {}
      if (last && last.ok === true) return resolve(last);
      const errLines = err.trim().split(/\r?\n/).filter((l) => l.trim());
      resolve({ ok: false, error: last?.error || errLines[errLines.length - 1] || `子进程退出码 ${code}` });
    });
  });
}

const opts = parseArgs(process.argv.slice(2), ["json", "quiet"], ["prompt", "image", "ref"]);
try {
  let jobs = [];
  if (typeof opts.jobs === "string") {
    let doc;
    try {
      doc = JSON.parse(fs.readFileSync(opts.jobs, "utf8"));
    } catch (e) {
      fail(opts, `读取 --jobs 文件失败或不是合法 JSON：${e.message || e}`, 2);
    }
    jobs = Array.isArray(doc) ? doc : Array.isArray(doc?.jobs) ? doc.jobs : null;
    if (!jobs) fail(opts, "读取 --jobs 文件失败或不是合法 JSON：需要任务数组或 {jobs: [...]}", 2);
  } else {
    const type = opts.type === "video" ? "video" : "image";
    for (const prompt of opts.prompt.filter((p) => typeof p === "string")) {
      jobs.push({
        type,
        prompt,
        model: opts.model,
        size: opts.size,
        n: opts.n,
        quality: opts.quality,
        duration: opts.duration,
        resolution: opts.resolution,
        image: opts.image.filter((v) => typeof v === "string"),
        ref: opts.ref.filter((v) => typeof v === "string"),
      });
    }
  }
  if (jobs.length === 0) fail(opts, '没有任务。用 --jobs jobs.json，或 --prompt "..." --prompt "..."（可加 --type video）', 2);
  if (jobs.length > 64) fail(opts, "一次最多 64 个任务（避免把额度一次跑空）", 2);
  const outdir = path.resolve(typeof opts.outdir === "string" ? opts.outdir : `./kavio-batch-${Date.now()}`);
  fs.mkdirSync(outdir, { recursive: true });
  const c = parseInt(opts.concurrency, 10);
  const concurrency = Number.isNaN(c) ? 3 : Math.max(1, c);
  log(opts, `共 ${jobs.length} 个任务，并发 ${concurrency}，输出目录 ${outdir}`);

  const list = (v) => (Array.isArray(v) ? v : typeof v === "string" ? [v] : []).filter((x) => typeof x === "string");
  const results = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const i = next++;
      const job = jobs[i] || {};
      const number = i + 1;
      const type = job.type === "video" ? "video" : "image";
      if (typeof job.prompt !== "string" || !job.prompt.trim()) {
        results[i] = { ok: false, error: "缺少 prompt" };
        log(opts, `[${number}] ✗ 缺少 prompt`);
        continue;
      }
      const out =
        typeof job.out === "string"
          ? path.resolve(job.out)
          : path.join(outdir, `${String(number).padStart(2, "0")}-${type}.${type === "video" ? "mp4" : "png"}`);
      const args = ["--json", "--quiet", "--prompt", job.prompt, "--out", out];
      const add = (name, value) => {
        if (value !== undefined && value !== null && value !== "") args.push(`--${name}`, String(value));
      };
      add("model", job.model);
      add("key", job.key ?? (typeof opts.key === "string" ? opts.key : undefined));
      const pictures = [...list(job.ref), ...list(job.image)];
      if (type === "image") {
        add("size", job.size);
        add("n", job.n);
        add("quality", job.quality);
        for (const p of pictures) args.push("--ref", p);
      } else {
        add("duration", job.duration);
        add("resolution", job.resolution);
        add("retries", job.retries);
        if (pictures.length) args.push("--image", pictures[0]);
      }
      log(opts, `[${number}] ${type} 启动：${job.prompt.slice(0, 40)}…`);
      const r = await runChild(type === "video" ? "gen-video.mjs" : "gen-image.mjs", args);
      results[i] = r;
      log(opts, r.ok ? `[${number}] ✓ ${r.file}` : `[${number}] ✗ ${r.error}`);
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, jobs.length) }, worker));
  const succeeded = results.filter((r) => r.ok).length;
  const failed = results.length - succeeded;
  const result = { ok: failed === 0, total: jobs.length, succeeded, failed, outdir, results };
  if (opts.json) process.stdout.write(JSON.stringify(result) + "\n");
  else if (failed === 0) process.stdout.write(`全部成功 ${succeeded}/${jobs.length}\n`);
  else process.stdout.write(`完成：成功 ${succeeded}/${jobs.length}，失败 ${failed}\n`);
  process.exit(failed === 0 ? 0 : 1);
} catch (e) {
  fail(opts, e.message || String(e));
}
