#!/usr/bin/env node
// Opens a web address or a file with the system's default program.
// node open-url.mjs TARGET
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const target = process.argv[2];
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (!target) done({ ok: false, error: "用法：node open-url.mjs 网址或文件路径" }, 2);
const isUrl = /^[a-z][a-z0-9+.-]*:\/\//i.test(target) || /^mailto:/i.test(target);
if (!isUrl && !fs.existsSync(target)) done({ ok: false, error: `找不到文件：${target}` }, 1);
const what = isUrl ? target : path.resolve(target);
const [cmd, args] =
  process.platform === "darwin" ? ["open", [what]] : process.platform === "win32" ? ["cmd", ["/c", "start", "", what]] : ["xdg-open", [what]];
const child = spawn(cmd, args, { detached: true, stdio: "ignore" });
child.on("error", (e) => done({ ok: false, error: `启动 ${cmd} 失败：${e.message}` }, 1));
child.on("spawn", () => {
  child.unref();
  done({ ok: true, opened: what });
});
