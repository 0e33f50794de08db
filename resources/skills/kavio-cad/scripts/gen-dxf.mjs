#!/usr/bin/env node
// A DXF drawing (AutoCAD R12 ASCII, opens in AutoCAD, LibreCAD, QCAD and most
// CAD viewers) from a JSON description, plus an SVG preview beside it.
// node gen-dxf.mjs drawing.json [--out plan.dxf] [--no-svg]
// drawing.json: {"units": "mm", "layers": {"墙": 7, "门": 1},
//   "entities": [
//     {"type": "line", "from": [0, 0], "to": [1000, 0], "layer": "墙"},
//     {"type": "rect", "x": 0, "y": 0, "w": 4000, "h": 3000},
//     {"type": "polyline", "points": [[0,0],[10,0],[10,10]], "closed": true},
//     {"type": "circle", "center": [500, 500], "r": 200},
//     {"type": "arc", "center": [0, 0], "r": 900, "start": 0, "end": 90},
//     {"type": "text", "at": [100, 100], "text": "客厅", "height": 250},
//     {"type": "dim", "from": [0, 0], "to": [4000, 0], "offset": 300}]}
import fs from "node:fs";
import path from "node:path";

const argv = process.argv.slice(2);
const opt = (name) => (argv.includes(`--${name}`) ? argv[argv.indexOf(`--${name}`) + 1] : undefined);
const input = argv.find((a, i) => !a.startsWith("--") && (i === 0 || !argv[i - 1].startsWith("--")));
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (!input) done({ ok: false, error: "用法：node gen-dxf.mjs 图纸.json [--out 输出.dxf] [--no-svg]" }, 2);

const g = [];
const pair = (code, value) => g.push(String(code), String(value));
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

function expand(e) {
  // rect and dim become lines and text, which every reader understands.
  if (e.type === "rect") {
    const [x, y, w, h] = [num(e.x), num(e.y), num(e.w), num(e.h)];
    return [{ ...e, type: "polyline", points: [[x, y], [x + w, y], [x + w, y + h], [x, y + h]], closed: true }];
  }
  if (e.type === "dim") {
    const [x1, y1] = e.from.map(num);
    const [x2, y2] = e.to.map(num);
    const len = Math.hypot(x2 - x1, y2 - y1);
    const off = num(e.offset ?? 300);
    const nx = len ? (-(y2 - y1) / len) * off : 0;
    const ny = len ? ((x2 - x1) / len) * off : 0;
    const h = num(e.height ?? Math.max(len / 30, 1));
    return [
      { type: "line", from: [x1, y1], to: [x1 + nx, y1 + ny], layer: e.layer || "标注" },
      { type: "line", from: [x2, y2], to: [x2 + nx, y2 + ny], layer: e.layer || "标注" },
      { type: "line", from: [x1 + nx, y1 + ny], to: [x2 + nx, y2 + ny], layer: e.layer || "标注" },
      { type: "text", at: [(x1 + x2) / 2 + nx, (y1 + y2) / 2 + ny + h * 0.3], text: e.text ?? String(Math.round(len * 100) / 100), height: h, layer: e.layer || "标注", align: "center" },
    ];
  }
  return [e];
}

try {
  const doc = JSON.parse(fs.readFileSync(input, "utf8"));
  const entities = (doc.entities || []).flatMap(expand);
  if (!entities.length) done({ ok: false, error: "entities 为空" }, 2);
  const layers = { 0: 7, ...(doc.layers || {}) };
  for (const e of entities) if (e.layer && !(e.layer in layers)) layers[e.layer] = 7;

  pair(0, "SECTION"), pair(2, "HEADER"), pair(9, "$ACADVER"), pair(1, "AC1009"), pair(9, "$INSUNITS"), pair(70, doc.units === "m" ? 6 : doc.units === "cm" ? 5 : 4), pair(0, "ENDSEC");
  pair(0, "SECTION"), pair(2, "TABLES"), pair(0, "TABLE"), pair(2, "LAYER"), pair(70, Object.keys(layers).length);
  for (const [name, color] of Object.entries(layers)) pair(0, "LAYER"), pair(2, name), pair(70, 0), pair(62, color), pair(6, "CONTINUOUS");
  pair(0, "ENDTAB"), pair(0, "ENDSEC");
  pair(0, "SECTION"), pair(2, "ENTITIES");
  const box = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  const grow = (x, y, r = 0) => {
    box.minX = Math.min(box.minX, x - r), box.minY = Math.min(box.minY, y - r), box.maxX = Math.max(box.maxX, x + r), box.maxY = Math.max(box.maxY, y + r);
  };
  const svg = [];
  for (const e of entities) {
    const layer = e.layer || "0";
    if (e.type === "line") {
      const [[x1, y1], [x2, y2]] = [e.from.map(num), e.to.map(num)];
      pair(0, "LINE"), pair(8, layer), pair(10, x1), pair(20, y1), pair(30, 0), pair(11, x2), pair(21, y2), pair(31, 0);
      grow(x1, y1), grow(x2, y2);
      svg.push(`<line x1="${x1}" y1="${-y1}" x2="${x2}" y2="${-y2}"/>`);
    } else if (e.type === "polyline") {
      const pts = e.points.map((p) => p.map(num));
      pair(0, "POLYLINE"), pair(8, layer), pair(66, 1), pair(70, e.closed ? 1 : 0);
      for (const [x, y] of pts) pair(0, "VERTEX"), pair(8, layer), pair(10, x), pair(20, y), pair(30, 0), grow(x, y);
      pair(0, "SEQEND");
      svg.push(`<${e.closed ? "polygon" : "polyline"} points="${pts.map(([x, y]) => `${x},${-y}`).join(" ")}"/>`);
    } else if (e.type === "circle") {
      const [x, y] = e.center.map(num);
      pair(0, "CIRCLE"), pair(8, layer), pair(10, x), pair(20, y), pair(30, 0), pair(40, num(e.r));
      grow(x, y, num(e.r));
      svg.push(`<circle cx="${x}" cy="${-y}" r="${num(e.r)}"/>`);
    } else if (e.type === "arc") {
      const [x, y] = e.center.map(num);
      const [r, a0, a1] = [num(e.r), num(e.start), num(e.end)];
      pair(0, "ARC"), pair(8, layer), pair(10, x), pair(20, y), pair(30, 0), pair(40, r), pair(50, a0), pair(51, a1);
      grow(x, y, r);
      const pt = (a) => [x + r * Math.cos((a * Math.PI) / 180), -(y + r * Math.sin((a * Math.PI) / 180))];
      const sweep = (((a1 - a0) % 360) + 360) % 360;
      svg.push(`<path d="M ${pt(a0).join(" ")} A ${r} ${r} 0 ${sweep > 180 ? 1 : 0} 0 ${pt(a1).join(" ")}"/>`);
    } else if (e.type === "text") {
      const [x, y] = e.at.map(num);
      const h = num(e.height ?? 2.5);
      pair(0, "TEXT"), pair(8, layer), pair(10, x), pair(20, y), pair(30, 0), pair(40, h), pair(1, String(e.text ?? ""));
      if (e.align === "center") pair(72, 1), pair(11, x), pair(21, y), pair(31, 0);
      grow(x, y);
      svg.push(`<text x="${x}" y="${-y}" font-size="${h}" stroke="none" fill="#222"${e.align === "center" ? ' text-anchor="middle"' : ""}>${String(e.text ?? "").replace(/&/g, "&amp;").replace(/</g, "&lt;")}</text>`);
    } else {
      done({ ok: false, error: `不认识的图元类型：${e.type}` }, 2);
    }
  }
  pair(0, "ENDSEC"), pair(0, "EOF");
  const out = path.resolve(opt("out") || input.replace(/\.[^./\\]+$/, "") + ".dxf");
  fs.writeFileSync(out, g.join("\r\n") + "\r\n");
  const result = { ok: true, file: out, entities: entities.length, layers: Object.keys(layers) };
  if (!argv.includes("--no-svg")) {
    const pad = Math.max(box.maxX - box.minX, box.maxY - box.minY) * 0.05 || 10;
    const vb = [box.minX - pad, -box.maxY - pad, box.maxX - box.minX + 2 * pad, box.maxY - box.minY + 2 * pad];
    const stroke = Math.max(vb[2], vb[3]) / 500;
    const svgPath = out.replace(/\.dxf$/i, "") + ".svg";
    fs.writeFileSync(svgPath, `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${vb.join(" ")}" width="1000"><rect x="${vb[0]}" y="${vb[1]}" width="${vb[2]}" height="${vb[3]}" fill="#fff"/><g fill="none" stroke="#222" stroke-width="${stroke}">${svg.join("")}</g></svg>`);
    result.preview = svgPath;
  }
  done(result);
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
