#!/usr/bin/env node
// Exports PDF: Markdown or HTML through a headless Chrome/Chromium/Edge, office
// files (.docx .xlsx .pptx .doc .xls .ppt .odt …) through LibreOffice.
// node to-pdf.mjs INPUT [--out output.pdf]
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const argv = process.argv.slice(2);
const input = argv.find((a, i) => !a.startsWith("--") && (i === 0 || argv[i - 1] !== "--out"));
const outArg = argv.includes("--out") ? argv[argv.indexOf("--out") + 1] : undefined;
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (!input || !fs.existsSync(input)) done({ ok: false, error: "用法：node to-pdf.mjs 输入文件 [--out 输出.pdf]（输入文件要存在）" }, 2);
const ext = path.extname(input).toLowerCase();
const out = path.resolve(outArg || input.replace(/\.[^./\\]+$/, "") + ".pdf");

const works = (cmd) => !spawnSync(cmd, ["--version"], { stdio: "ignore", timeout: 20000 }).error;
function findFirst(candidates) {
  for (const c of candidates) if ((c.includes("/") ? fs.existsSync(c) : works(c))) return c;
  return null;
}

const OFFICE = [".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods", ".odp", ".rtf"];
if (OFFICE.includes(ext)) {
  const soffice = findFirst(["soffice", "libreoffice", "/Applications/LibreOffice.app/Contents/MacOS/soffice"]);
  if (!soffice) done({ ok: false, error: "找不到 LibreOffice —— 在 Kavio「厨具」里装 LibreOffice 后再试" }, 1);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "kavio-pdf-"));
  const r = spawnSync(soffice, ["--headless", "--convert-to", "pdf", "--outdir", tmp, path.resolve(input)], { encoding: "utf8", timeout: 180000 });
  const made = path.join(tmp, path.basename(input).replace(/\.[^.]+$/, ".pdf"));
  if (!fs.existsSync(made)) done({ ok: false, error: `LibreOffice 转换失败：${(r.stderr || r.stdout || "").trim().slice(-300)}` }, 1);
  fs.copyFileSync(made, out);
  fs.rmSync(tmp, { recursive: true, force: true });
  done({ ok: true, file: out, engine: "libreoffice" });
}

function mdToHtml(md) {
  const esc = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const inline = (s) => esc(s).replace(/\*\*([^*]+)\*\*/g, "<b>$1</b>").replace(/\*([^*]+)\*/g, "<i>$1</i>").replace(/`([^`]+)`/g, "<code>$1</code>").replace(/\[([^\]]+)\]\(([^)]+)\)/g, '<a href="$2">$1</a>');
  const lines = md.replace(/\r/g, "").split("\n");
  const html = [];
  let list = null;
  const closeList = () => list && (html.push(`</${list}>`), (list = null));
  for (let i = 0; i < lines.length; i++) {
    const l = lines[i];
    let m;
    if (/^```/.test(l)) {
      closeList();
      const code = [];
      while (++i < lines.length && !/^```/.test(lines[i])) code.push(esc(lines[i]));
      html.push(`<pre><code>${code.join("\n")}</code></pre>`);
    } else if (/^\s*\|.*\|\s*$/.test(l)) {
      closeList();
      const rows = [];
      for (; i < lines.length && /^\s*\|.*\|\s*$/.test(lines[i]); i++) if (!/^\s*\|[\s:|-]+\|\s*$/.test(lines[i])) rows.push(lines[i].trim().slice(1, -1).split("|"));
      i--;
      html.push(`<table>${rows.map((r, ri) => `<tr>${r.map((c) => `<${ri ? "td" : "th"}>${inline(c.trim())}</${ri ? "td" : "th"}>`).join("")}</tr>`).join("")}</table>`);
    } else if ((m = /^(#{1,6})\s+(.*)/.exec(l))) closeList(), html.push(`<h${m[1].length}>${inline(m[2])}</h${m[1].length}>`);
    else if ((m = /^\s*[-*+]\s+(.*)/.exec(l))) (list !== "ul" && (closeList(), html.push("<ul>"), (list = "ul"))), html.push(`<li>${inline(m[1])}</li>`);
    else if ((m = /^\s*\d+[.)]\s+(.*)/.exec(l))) (list !== "ol" && (closeList(), html.push("<ol>"), (list = "ol"))), html.push(`<li>${inline(m[1])}</li>`);
    else if ((m = /^>\s?(.*)/.exec(l))) closeList(), html.push(`<blockquote>${inline(m[1])}</blockquote>`);
    else if (/^\s*([-*_])\s*\1\s*\1/.test(l)) closeList(), html.push("<hr>");
    else if (l.trim()) closeList(), html.push(`<p>${inline(l)}</p>`);
    else closeList();
  }
  closeList();
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><style>
body{font-family:-apple-system,"PingFang SC","Microsoft YaHei","Noto Sans CJK SC",sans-serif;font-size:11pt;line-height:1.7;color:#222;margin:0 auto;max-width:760px}
h1,h2,h3{color:#1f3864;line-height:1.3}h1{font-size:20pt}h2{font-size:15pt;border-bottom:1px solid #ddd;padding-bottom:4px}
table{border-collapse:collapse;width:100%;margin:8px 0}th,td{border:1px solid #bbb;padding:4px 8px}th{background:#f2f2f2}
pre{background:#f5f5f5;padding:8px;white-space:pre-wrap}code{font-family:Consolas,monospace}blockquote{color:#555;border-left:3px solid #ccc;margin:0;padding-left:12px}
@page{size:A4;margin:18mm}</style></head><body>${html.join("\n")}</body></html>`;
}

if (![".md", ".markdown", ".html", ".htm", ".txt"].includes(ext)) done({ ok: false, error: `不支持的格式：${ext}` }, 2);
const browser = findFirst([
  "google-chrome",
  "google-chrome-stable",
  "chromium",
  "chromium-browser",
  "microsoft-edge",
  "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
  "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
]);
if (!browser) done({ ok: false, error: "找不到 Chrome / Chromium —— 在 Kavio「厨具」里装 Google Chrome 后再试" }, 1);
let page = path.resolve(input);
let tmp = null;
if (ext !== ".html" && ext !== ".htm") {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "kavio-pdf-"));
  page = path.join(tmp, "page.html");
  const text = fs.readFileSync(input, "utf8");
  fs.writeFileSync(page, ext === ".txt" ? mdToHtml("```\n" + text + "\n```") : mdToHtml(text));
}
const r = spawnSync(browser, ["--headless", "--disable-gpu", "--no-sandbox", "--no-pdf-header-footer", `--print-to-pdf=${out}`, `file://${page}`], { encoding: "utf8", timeout: 120000 });
if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
if (!fs.existsSync(out)) done({ ok: false, error: `浏览器导出失败：${(r.stderr || "").trim().slice(-300)}` }, 1);
done({ ok: true, file: out, engine: "browser" });
