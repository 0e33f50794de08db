#!/usr/bin/env node
// Runs a list of image/video jobs in parallel with the sibling scripts.
// node gen-batch.mjs --file jobs.json [--parallel 3]
// jobs.json: [{"kind":"image","prompt":"...","out":"a.png","size":"1024x1024"}, {"kind":"video",...}]
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const v = process.argv.slice(2);
const opt = (name, dflt) => (v.includes(`--${name}`) ? v[v.indexOf(`--${name}`) + 1] : dflt);
const file = opt("file");
if (!file) {
  console.log(JSON.stringify({ ok: false, error: "缺少 --file" }));
  process.exit(2);
}
const jobs = JSON.parse(fs.readFileSync(file, "utf8"));
const parallel = Math.max(1, Number(opt("parallel", 3)));

function run(job) {
  const script = job.kind === "video" ? "gen-video.mjs" : "gen-image.mjs";
  const argv = [path.join(here, script)];
  for (const [k, val] of Object.entries(job)) if (k !== "kind" && val !== undefined) argv.push(`--${k}`, String(val));
  return new Promise((resolve) => {
    let out = "";
    const child = spawn(process.execPath, argv, { stdio: ["ignore", "pipe", "inherit"] });
    child.stdout.on("data", (d) => (out += d));
    child.on("close", () => {
      try {
        resolve(JSON.parse(out.trim().split("\n").pop()));
      } catch {
        resolve({ ok: false, error: out.trim() || "没有输出" });
      }
    });
  });
}

const results = new Array(jobs.length);
let next = 0;
await Promise.all(
  Array.from({ length: Math.min(parallel, jobs.length) }, async () => {
    while (next < jobs.length) {
      const i = next++;
      results[i] = { index: i, ...(await run(jobs[i])) };
      process.stderr.write(`[${results.filter(Boolean).length}/${jobs.length}] ${jobs[i].prompt?.slice(0, 30) ?? ""}\n`);
    }
  }),
);
const failed = results.filter((r) => !r.ok).length;
console.log(JSON.stringify({ ok: failed === 0, total: jobs.length, failed, results }));
process.exit(failed === 0 ? 0 : 1);
