#!/usr/bin/env node
// Replaces text inside an existing .docx, .pptx or .xlsx without touching its
// formatting: only the text of the matching runs changes, every other byte of
// the document's parts stays as it was. The original file is never changed
// unless --out names it.
// node edit-office.mjs FILE --replace "旧=>新" [--replace "a=>b" ...] [--out OUT] [--all-parts] [--json]
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

// ---- zip reading and writing, enough for Office files. Entries that are not
// edited are copied with their original compressed bytes, method, time and
// CRC; only edited parts are compressed anew.
const CRC = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
// An entry read from an archive: {name, method, flags, time, date, crc, size, raw}
// (raw: the compressed bytes as stored). An edited entry gets `data` instead.
function zip(entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    let { method, flags, time, date, crc, size, raw } = e;
    if (e.data) {
      method = 8;
      raw = zlib.deflateRawSync(e.data);
      crc = crc32(e.data);
      size = e.data.length;
    }
    // Sizes and CRC go into the local header, so no data descriptor follows.
    flags &= ~0x0008;
    const nameBuf = Buffer.from(e.name, "utf8");
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(time, 10);
    local.writeUInt16LE(date, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(raw.length, 18);
    local.writeUInt32LE(size, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const cen = Buffer.alloc(46);
    cen.writeUInt32LE(0x02014b50, 0);
    cen.writeUInt16LE(20, 4);
    cen.writeUInt16LE(20, 6);
    cen.writeUInt16LE(flags, 8);
    cen.writeUInt16LE(method, 10);
    cen.writeUInt16LE(time, 12);
    cen.writeUInt16LE(date, 14);
    cen.writeUInt32LE(crc, 16);
    cen.writeUInt32LE(raw.length, 20);
    cen.writeUInt32LE(size, 24);
    cen.writeUInt16LE(nameBuf.length, 28);
    cen.writeUInt32LE(offset, 42);
    parts.push(local, nameBuf, raw);
    central.push(cen, nameBuf);
    offset += 30 + nameBuf.length + raw.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, cd, end]);
}
const esc = (s) => String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
const unesc = (s) =>
  s.replace(/&(lt|gt|quot|apos|amp|#\d+|#x[0-9a-fA-F]+);/g, (m, e) =>
    e === "lt" ? "<" : e === "gt" ? ">" : e === "quot" ? '"' : e === "apos" ? "'" : e === "amp" ? "&" : String.fromCodePoint(e[1] === "x" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10)),
  );

function unzip(buf) {
  let e = buf.length - 22;
  while (e >= 0 && buf.readUInt32LE(e) !== 0x06054b50) e--;
  if (e < 0) throw new Error("不是有效的 Office 文件（zip 结构损坏）");
  const count = buf.readUInt16LE(e + 10);
  let at = buf.readUInt32LE(e + 16);
  const out = [];
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error("不是有效的 Office 文件（zip 目录损坏）");
    const nlen = buf.readUInt16LE(at + 28);
    const xlen = buf.readUInt16LE(at + 30);
    const clen = buf.readUInt16LE(at + 32);
    const lo = buf.readUInt32LE(at + 42);
    const start = lo + 30 + buf.readUInt16LE(lo + 26) + buf.readUInt16LE(lo + 28);
    const csize = buf.readUInt32LE(at + 20);
    out.push({
      name: buf.toString("utf8", at + 46, at + 46 + nlen),
      flags: buf.readUInt16LE(at + 8),
      method: buf.readUInt16LE(at + 10),
      time: buf.readUInt16LE(at + 12),
      date: buf.readUInt16LE(at + 14),
      crc: buf.readUInt32LE(at + 16),
      size: buf.readUInt32LE(at + 24),
      raw: Buffer.from(buf.subarray(start, start + csize)),
    });
    at += 46 + nlen + xlen + clen;
  }
  return out;
}
function entryData(e) {
  if (e.method === 0) return e.raw;
  if (e.method === 8) return zlib.inflateRawSync(e.raw);
  throw new Error(`不支持的压缩方式 ${e.method}：${e.name}`);
}

const KINDS = {
  ".docx": {
    parts: (n, all) => n === "word/document.xml" || (all && /^word\/(header|footer|footnotes|endnotes|comments)\d*\.xml$/.test(n)),
    block: /<w:p[\s>][\s\S]*?<\/w:p>/g,
    text: /(<w:t(?:\s[^>]*)?>)([^<]*)(<\/w:t>)/g,
    open: '<w:t xml:space="preserve">',
  },
  ".pptx": {
    parts: (n, all) => /^ppt\/slides\/slide\d+\.xml$/.test(n) || (all && /^ppt\/(notesSlides|slideLayouts|slideMasters)\/[^/]+\.xml$/.test(n)),
    block: /<a:p>[\s\S]*?<\/a:p>|<a:p\s[\s\S]*?<\/a:p>/g,
    text: /(<a:t>)([^<]*)(<\/a:t>)/g,
    open: "<a:t>",
  },
  ".xlsx": {
    parts: (n, all) => n === "xl/sharedStrings.xml" || (all && /^xl\/worksheets\/sheet\d+\.xml$/.test(n)),
    block: /<si>[\s\S]*?<\/si>|<is>[\s\S]*?<\/is>/g,
    text: /(<t(?:\s[^>]*)?>)([^<]*)(<\/t>)/g,
    open: '<t xml:space="preserve">',
  },
};

// Replaces inside one paragraph, one pair after the other. A pair whose text
// lies within single runs is replaced there (each run keeps its formatting); a
// pair with an occurrence that spans runs first moves the paragraph's text into
// its first run, since there is no single run whose formatting it could keep.
// Each pair replaces what is there once: text it put in is not searched again.
function editBlock(block, kind, pairs, counts) {
  const nodes = [];
  for (const m of block.matchAll(kind.text)) nodes.push({ at: m.index, len: m[0].length, open: m[1], text: unesc(m[2]), original: unesc(m[2]), close: m[3] });
  if (!nodes.length) return block;
  let merged = false;
  for (const [i, [from, to]] of pairs.entries()) {
    if (!merged && spansRuns(nodes, from)) {
      nodes.forEach((n, j) => {
        if (j > 0) {
          nodes[0].text += n.text;
          n.text = "";
        }
      });
      merged = true;
    }
    for (const n of nodes) {
      if (!n.text.includes(from)) continue;
      const pieces = n.text.split(from);
      counts[i] += pieces.length - 1;
      n.text = pieces.join(to);
    }
  }
  if (nodes.every((n) => n.text === n.original)) return block;
  let out = "";
  let last = 0;
  for (const n of nodes) {
    const raw = block.slice(n.at, n.at + n.len);
    out += block.slice(last, n.at) + (n.text === n.original ? raw : kind.open + esc(n.text) + n.close);
    last = n.at + n.len;
  }
  return out + block.slice(last);
}

// Whether an occurrence of `from` in the joined text crosses a run boundary.
function spansRuns(nodes, from) {
  const whole = nodes.map((n) => n.text).join("");
  const ends = [];
  let pos = 0;
  for (const n of nodes) ends.push((pos += n.text.length));
  for (let at = whole.indexOf(from); at >= 0; at = whole.indexOf(from, at + from.length)) {
    const runEnd = ends.find((end) => end > at);
    if (at + from.length > runEnd) return true;
  }
  return false;
}

// Options are recognised only where an option may stand: the value after
// --replace or --out is taken as it is, whatever it looks like.
const argv = process.argv.slice(2);
const pairsRaw = [];
let out;
let json = false;
let allParts = false;
const files = [];
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === "--replace") pairsRaw.push(argv[++i] ?? "");
  else if (argv[i] === "--out") out = argv[++i];
  else if (argv[i] === "--json") json = true;
  else if (argv[i] === "--all-parts") allParts = true;
  else if (!argv[i].startsWith("--")) files.push(argv[i]);
}
const finish = (obj, code = 0) => {
  console.log(json ? JSON.stringify(obj) : obj.ok ? `已保存：${obj.out}（共替换 ${obj.total} 处）` : `错误：${obj.error}`);
  process.exit(code);
};
const file = files[0];
if (!file) finish({ ok: false, error: '用法：node edit-office.mjs 文件 --replace "旧=>新" [--out 输出] [--all-parts] [--json]' }, 2);
const kind = KINDS[path.extname(file).toLowerCase()];
if (!kind) finish({ ok: false, file, error: "只支持 .docx、.pptx、.xlsx" }, 2);
const pairs = [];
for (const r of pairsRaw) {
  const at = r.indexOf("=>");
  if (at <= 0) finish({ ok: false, file, error: `替换写法应为 "旧=>新"：${r}` }, 2);
  pairs.push([r.slice(0, at), r.slice(at + 2)]);
}
if (!pairs.length) finish({ ok: false, file, error: "至少要一个 --replace" }, 2);
try {
  const entries = unzip(fs.readFileSync(file));
  const counts = pairs.map(() => 0);
  const edited = entries.map((e) => {
    if (!kind.parts(e.name, allParts)) return e;
    const xml = entryData(e).toString("utf8");
    const next = xml.replace(kind.block, (b) => editBlock(b, kind, pairs, counts));
    return next === xml ? e : { ...e, data: Buffer.from(next, "utf8") };
  });
  const total = counts.reduce((a, b) => a + b, 0);
  const target = path.resolve(out || file.replace(/(\.[^./\\]+)$/, ".edited$1"));
  if (total > 0) {
    // Written beside the target and renamed over it: an interrupted write never
    // leaves a broken document where the original was.
    const temp = `${target}.${process.pid}.tmp`;
    try {
      fs.writeFileSync(temp, zip(edited));
      fs.renameSync(temp, target);
    } catch (e) {
      fs.rmSync(temp, { force: true });
      throw e;
    }
  }
  finish({
    ok: true,
    file: path.resolve(file),
    out: total > 0 ? target : null,
    total,
    replacements: pairs.map(([from, to], i) => ({ from, to, count: counts[i] })),
    note: total === 0 ? "没有找到要替换的文字，未生成新文件" : undefined,
  });
} catch (e) {
  finish({ ok: false, file, error: String(e.message || e) }, 1);
}
