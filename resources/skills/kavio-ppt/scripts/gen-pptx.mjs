#!/usr/bin/env node
// A .pptx slide deck from a JSON outline, with themes and layouts. No packages needed.
// node gen-pptx.mjs outline.json [--out deck.pptx] [--theme business|tech|fresh|dark]
// outline: {"title": "...", "theme": "business", "slides": [
//   {"layout": "title", "title": "...", "subtitle": "..."},
//   {"layout": "section", "title": "..."},
//   {"layout": "bullets", "title": "...", "bullets": ["...", ["sub point", "..."]]},
//   {"layout": "two-column", "title": "...", "left": [...], "right": [...], "leftTitle": "...", "rightTitle": "..."},
//   {"layout": "quote", "text": "...", "author": "..."},
//   {"layout": "end", "title": "谢谢", "subtitle": "..."}], ...each may have "notes": "..."}
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

// ---- a small zip writer (deflate), enough for Office files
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
function zip(files) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, content] of files) {
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content, "utf8");
    const comp = zlib.deflateRawSync(data);
    const nameBuf = Buffer.from(name, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(comp.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBuf.length, 26);
    const cen = Buffer.alloc(46);
    cen.writeUInt32LE(0x02014b50, 0);
    cen.writeUInt16LE(20, 4);
    cen.writeUInt16LE(20, 6);
    cen.writeUInt16LE(0x0800, 8);
    cen.writeUInt16LE(8, 10);
    cen.writeUInt32LE(crc, 16);
    cen.writeUInt32LE(comp.length, 20);
    cen.writeUInt32LE(data.length, 24);
    cen.writeUInt16LE(nameBuf.length, 28);
    cen.writeUInt32LE(offset, 42);
    parts.push(local, nameBuf, comp);
    central.push(cen, nameBuf);
    offset += 30 + nameBuf.length + comp.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, cd, end]);
}
const esc = (s) => String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

const THEMES = {
  business: { bg: "FFFFFF", title: "1F3864", text: "333333", accent: "2E75B6", band: "1F3864", bandText: "FFFFFF" },
  tech: { bg: "0F172A", title: "38BDF8", text: "E2E8F0", accent: "22D3EE", band: "1E293B", bandText: "F8FAFC" },
  fresh: { bg: "F7FBF4", title: "2F6B3A", text: "333333", accent: "6AAF4F", band: "2F6B3A", bandText: "FFFFFF" },
  dark: { bg: "1A1A1A", title: "FFFFFF", text: "D9D9D9", accent: "F5A623", band: "000000", bandText: "FFFFFF" },
};
const EMU = 12700; // per point
const CX = 12192000;
const CY = 6858000;
const NS = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
const FONT = '<a:latin typeface="Calibri"/><a:ea typeface="Microsoft YaHei"/>';

let shapeId = 2;
function box(x, y, w, h, paras, fill) {
  const id = shapeId++;
  const fillXml = fill ? `<a:solidFill><a:srgbClr val="${fill}"/></a:solidFill>` : "<a:noFill/>";
  return `<p:sp><p:nvSpPr><p:cNvPr id="${id}" name="Box ${id}"/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="${x}" y="${y}"/><a:ext cx="${w}" cy="${h}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom>${fillXml}</p:spPr><p:txBody><a:bodyPr wrap="square" lIns="91440" rIns="91440" anchor="${paras.anchor || "t"}"><a:normAutofit/></a:bodyPr><a:lstStyle/>${paras.items.join("")}</p:txBody></p:sp>`;
}
function p(text, { size = 20, color = "333333", bold = false, align = "l", level = 0, bullet = false } = {}) {
  const bu = bullet ? `<a:buFont typeface="Arial"/><a:buChar char="•"/>` : "<a:buNone/>";
  const ind = bullet ? ` marL="${342900 + level * 457200}" indent="-285750"` : "";
  return `<a:p><a:pPr algn="${align}" lvl="${level}"${ind}><a:spcBef><a:spcPts val="600"/></a:spcBef>${bu}</a:pPr><a:r><a:rPr lang="zh-CN" sz="${size * 100}" b="${bold ? 1 : 0}" dirty="0"><a:solidFill><a:srgbClr val="${color}"/></a:solidFill>${FONT}</a:rPr><a:t>${esc(text)}</a:t></a:r></a:p>`;
}
function bulletParas(items, t, size = 22, level = 0) {
  const out = [];
  for (const it of items || []) {
    if (Array.isArray(it)) out.push(...bulletParas(it, t, size - 2, level + 1));
    else out.push(p(String(it), { size, color: t.text, bullet: true, level }));
  }
  return out;
}
function slideXml(s, t, index, total) {
  shapeId = 2;
  const shapes = [];
  const layout = s.layout || (s.bullets ? "bullets" : "title");
  const titleBar = (title) => {
    shapes.push(box(609600, 0, CX - 1219200, 110 * EMU * 1.0 + 400000, { items: [p(title || "", { size: 32, color: t.title, bold: true })], anchor: "b" }));
    shapes.push(box(609600, 1900000, 1200000, 50800, { items: [] }, t.accent));
  };
  if (layout === "title" || layout === "end") {
    shapes.push(box(0, 0, CX, CY, { items: [] }, t.band));
    shapes.push(box(914400, 2200000, CX - 1828800, 1400000, { items: [p(s.title || "", { size: 44, color: t.bandText, bold: true, align: "ctr" })], anchor: "b" }));
    shapes.push(box(3048000, 3700000, CX - 6096000, 38100, { items: [] }, t.accent));
    if (s.subtitle) shapes.push(box(914400, 3900000, CX - 1828800, 900000, { items: [p(s.subtitle, { size: 22, color: t.bandText, align: "ctr" })] }));
  } else if (layout === "section") {
    shapes.push(box(0, 0, 457200, CY, { items: [] }, t.accent));
    shapes.push(box(1219200, 2400000, CX - 2438400, 1400000, { items: [p(s.title || "", { size: 40, color: t.title, bold: true })], anchor: "ctr" }));
    if (s.subtitle) shapes.push(box(1219200, 3800000, CX - 2438400, 800000, { items: [p(s.subtitle, { size: 20, color: t.text })] }));
  } else if (layout === "two-column") {
    titleBar(s.title);
    const colW = (CX - 1219200 - 457200) / 2;
    const col = (x, head, items) => {
      const paras = head ? [p(head, { size: 24, color: t.accent, bold: true })] : [];
      shapes.push(box(x, 2100000, colW, CY - 2700000, { items: [...paras, ...bulletParas(items, t, 20)] }));
    };
    col(609600, s.leftTitle, s.left);
    col(609600 + colW + 457200, s.rightTitle, s.right);
  } else if (layout === "quote") {
    shapes.push(box(1219200, 1600000, CX - 2438400, 2800000, { items: [p(`“${s.text || ""}”`, { size: 32, color: t.title, align: "ctr" })], anchor: "ctr" }));
    if (s.author) shapes.push(box(1219200, 4500000, CX - 2438400, 600000, { items: [p(`—— ${s.author}`, { size: 20, color: t.accent, align: "r" })] }));
  } else {
    titleBar(s.title);
    shapes.push(box(609600, 2100000, CX - 1219200, CY - 2700000, { items: bulletParas(s.bullets, t) }));
  }
  if (layout !== "title" && layout !== "end") {
    shapes.push(box(CX - 1828800, CY - 500000, 1219200, 400000, { items: [p(`${index} / ${total}`, { size: 12, color: t.text, align: "r" })] }));
  }
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:sld ${NS}><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val="${t.bg}"/></a:solidFill><a:effectLst/></p:bgPr></p:bg><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>${shapes.join("")}</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>`;
}
function notesXml(text) {
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:notes ${NS}><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/><p:sp><p:nvSpPr><p:cNvPr id="2" name="Notes"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/>${String(text).split("\n").map((l) => `<a:p><a:r><a:rPr lang="zh-CN"/><a:t>${esc(l)}</a:t></a:r></a:p>`).join("")}</p:txBody></p:sp></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>`;
}

const THEME_XML = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Kavio"><a:themeElements><a:clrScheme name="Kavio"><a:dk1><a:srgbClr val="000000"/></a:dk1><a:lt1><a:srgbClr val="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="1F3864"/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2><a:accent1><a:srgbClr val="2E75B6"/></a:accent1><a:accent2><a:srgbClr val="ED7D31"/></a:accent2><a:accent3><a:srgbClr val="A5A5A5"/></a:accent3><a:accent4><a:srgbClr val="FFC000"/></a:accent4><a:accent5><a:srgbClr val="5B9BD5"/></a:accent5><a:accent6><a:srgbClr val="70AD47"/></a:accent6><a:hlink><a:srgbClr val="0563C1"/></a:hlink><a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme><a:fontScheme name="Kavio"><a:majorFont><a:latin typeface="Calibri"/><a:ea typeface="Microsoft YaHei"/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface="Microsoft YaHei"/><a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="Kavio"><a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:fillStyleLst><a:lnStyleLst><a:ln w="6350"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="12700"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="19050"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln></a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>`;
const EMPTY_TREE = '<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/></p:spTree>';
const REL = (id, type, target) => `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/${type}" Target="${target}"/>`;
const RELS = (...r) => `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${r.join("")}</Relationships>`;

const argv = process.argv.slice(2);
const opt = (name) => (argv.includes(`--${name}`) ? argv[argv.indexOf(`--${name}`) + 1] : undefined);
const input = argv.find((a, i) => !a.startsWith("--") && (i === 0 || !argv[i - 1].startsWith("--")));
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (!input) done({ ok: false, error: "用法：node gen-pptx.mjs 大纲.json [--out 输出.pptx] [--theme business|tech|fresh|dark]" }, 2);
try {
  const outline = JSON.parse(fs.readFileSync(input, "utf8"));
  const slides = Array.isArray(outline) ? outline : outline.slides || [];
  if (!slides.length) done({ ok: false, error: "大纲里没有 slides" }, 2);
  const themeName = opt("theme") || outline.theme || "business";
  const t = THEMES[themeName] || THEMES.business;
  const out = path.resolve(opt("out") || input.replace(/\.[^./\\]+$/, "") + ".pptx");
  const files = [];
  const n = slides.length;
  const types = [];
  slides.forEach((s, i) => {
    files.push([`ppt/slides/slide${i + 1}.xml`, slideXml(s, t, i + 1, n)]);
    const rels = [REL("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")];
    types.push(`<Override PartName="/ppt/slides/slide${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/>`);
    if (s.notes) {
      rels.push(REL("rId2", "notesSlide", `../notesSlides/notesSlide${i + 1}.xml`));
      files.push([`ppt/notesSlides/notesSlide${i + 1}.xml`, notesXml(s.notes)]);
      files.push([`ppt/notesSlides/_rels/notesSlide${i + 1}.xml.rels`, RELS(REL("rId1", "slide", `../slides/slide${i + 1}.xml`))]);
      types.push(`<Override PartName="/ppt/notesSlides/notesSlide${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml"/>`);
    }
    files.push([`ppt/slides/_rels/slide${i + 1}.xml.rels`, RELS(...rels)]);
  });
  files.unshift(
    ["[Content_Types].xml", `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/><Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/><Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/><Override PartName="/ppt/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>${types.join("")}</Types>`],
    ["_rels/.rels", RELS(REL("rId1", "officeDocument", "ppt/presentation.xml"))],
    ["ppt/presentation.xml", `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:presentation ${NS}><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>${slides.map((_, i) => `<p:sldId id="${256 + i}" r:id="rId${i + 3}"/>`).join("")}</p:sldIdLst><p:sldSz cx="${CX}" cy="${CY}"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>`],
    ["ppt/_rels/presentation.xml.rels", RELS(REL("rId1", "slideMaster", "slideMasters/slideMaster1.xml"), REL("rId2", "theme", "theme/theme1.xml"), ...slides.map((_, i) => REL(`rId${i + 3}`, "slide", `slides/slide${i + 1}.xml`)))],
    ["ppt/slideMasters/slideMaster1.xml", `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:sldMaster ${NS}><p:cSld>${EMPTY_TREE}</p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst></p:sldMaster>`],
    ["ppt/slideMasters/_rels/slideMaster1.xml.rels", RELS(REL("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"), REL("rId2", "theme", "../theme/theme1.xml"))],
    ["ppt/slideLayouts/slideLayout1.xml", `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:sldLayout ${NS} type="blank"><p:cSld name="Blank">${EMPTY_TREE}</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>`],
    ["ppt/slideLayouts/_rels/slideLayout1.xml.rels", RELS(REL("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))],
    ["ppt/theme/theme1.xml", THEME_XML],
  );
  fs.writeFileSync(out, zip(files));
  done({ ok: true, file: out, slides: n, theme: THEMES[themeName] ? themeName : "business" });
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
