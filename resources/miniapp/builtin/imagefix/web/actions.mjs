// 图片修补: remove a watermark or replace a line of text inside a region.
// Only a square context box around the region goes to the model; the answer
// is scaled back and feathered in, so every pixel outside the box stays as it was.
const EDIT_SIZE = 1024;
const CONTEXT_MARGIN = 0.35;
const FLAT_STD = 12;
const TEXTURED_STD = 25;

function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }
function near(v) { return Math.floor(v + 0.5); }
function round1(v) { return Math.round(v * 10) / 10; }
function hex2(v) { return v.toString(16).padStart(2, '0'); }

async function progress(kavio, p, label) {
  if (kavio.ui && typeof kavio.ui.progress === 'function') await kavio.ui.progress(p, label);
}

function base64Bytes(b64) {
  if (typeof Buffer !== 'undefined') return new Uint8Array(Buffer.from(b64, 'base64'));
  return Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
}

export function normaliseRegion(region, W, H) {
  const x = clamp(near(region.x), 0, W - 1);
  const y = clamp(near(region.y), 0, H - 1);
  const w = clamp(near(region.w), 1, W - x);
  const h = clamp(near(region.h), 1, H - y);
  if (w < 4 || h < 4) throw new Error('invalid_input: 选区太小了，拖大一点');
  return { x, y, w, h };
}

export function contextBox(sel, W, H) {
  const side = Math.max(sel.w, sel.h);
  const pad = clamp(near(CONTEXT_MARGIN * side), 24, 256);
  const S = clamp(side + 2 * pad, 256, Math.min(W, H));
  const x = clamp(near(sel.x + sel.w / 2 - S / 2), 0, W - S);
  const y = clamp(near(sel.y + sel.h / 2 - S / 2), 0, H - S);
  return { x, y, w: S, h: S, pad };
}

export function featherWidth(pad) { return clamp(near(0.6 * pad), 8, Math.max(8, pad - 4)); }

async function askModel(kavio, src, box, prompt, model) {
  const crop = await kavio.image.crop(src.id, { x: box.x, y: box.y, w: box.w, h: box.h });
  const big = await kavio.image.resize(crop.id, EDIT_SIZE, EDIT_SIZE);
  return { crop, png: await kavio.image.encode(big.id), prompt, model };
}

async function pasteAnswer(kavio, asked, answer) {
  const image = answer && answer.b64 ? 'data:image/png;base64,' + answer.b64 : answer && answer.url;
  if (!image) throw new Error('AI 没有返回图片');
  const decoded = await kavio.image.decode(image);
  return kavio.image.resize(decoded.id, asked.crop.w, asked.crop.h);
}

function imageEditArgs(asked) {
  const args = { image: asked.png, prompt: asked.prompt, size: EDIT_SIZE + 'x' + EDIT_SIZE };
  if (asked.model) args.model = asked.model;
  return args;
}

async function removeWatermark(input, { kavio }) {
  const src = await kavio.image.decode(input.image);
  const W = src.w;
  const H = src.h;
  const sel = normaliseRegion(input.region, W, H);
  const box = contextBox(sel, W, H);
  const feather = featherWidth(box.pad);
  await progress(kavio, 10, '裁剪选区');
  const what = input.hint ? 'a ' + input.hint : 'a watermark, logo or stamp';
  const prompt = 'The center of this image contains ' + what + '. Remove it completely, including every character and any box or frame around it, and reconstruct the underlying surface texture so that no trace remains. Everything else in the image must stay exactly as it is: do not repaint, do not change the composition, colors, lighting or sharpness, and do not add any new elements or text. Output the same framing and the same size as the input.';
  const asked = await askModel(kavio, src, box, prompt, input.model);
  await progress(kavio, 25, 'AI 补全中（可能要一两分钟）');
  const answer = await kavio.ai.imageEdit(imageEditArgs(asked));
  await progress(kavio, 80, '回贴');
  const back = await pasteAnswer(kavio, asked, answer);
  const grown = { x: sel.x - box.x - feather, y: sel.y - box.y - feather, w: sel.w + 2 * feather, h: sel.h + 2 * feather };
  const before = await kavio.image.ringStats(asked.crop.id, null, grown);
  const after = await kavio.image.ringStats(back.id, null, grown);
  const delta = [0, 1, 2].map((k) => before.median[k] - after.median[k]);
  const d = Math.max(...delta.map(Math.abs));
  const notes = [];
  let shift = null;
  if (d > 40) {
    notes.push('环带色差 ' + Math.round(d) + ' 偏大，模型很可能重画了整幅，建议重试或缩小选区');
  } else if (d > 4) {
    shift = delta;
    notes.push('已做色彩补偿');
  }
  const merged = await kavio.image.compositeFeather(src.id, back.id, { x: box.x, y: box.y }, sel, feather, shift);
  await progress(kavio, 100, '完成');
  const stored = '已去除水印 · ' + W + '×' + H;
  const data = await kavio.image.encode(merged.id);
  const artifact = await kavio.artifact.emit({ kind: 'image', data, action: 'app.imagefix.watermark.remove', message: stored });
  const out = {
    ok: true,
    engine_used: 'ai',
    artifact,
    message: notes.length ? stored + ' · ' + notes.join('；') : stored,
    context_box: { x: box.x, y: box.y, w: box.w, h: box.h },
    ring_delta: delta.map(round1),
  };
  if (notes.length) out.notes = notes.join('；');
  return out;
}

async function measure(kavio, src, sel, W, H) {
  const rw = clamp(near(0.12 * Math.min(sel.w, sel.h)), 2, 12);
  const px = clamp(sel.x - rw, 0, W - 1);
  const py = clamp(sel.y - rw, 0, H - 1);
  const probe = { x: px, y: py, w: clamp(sel.w + 2 * rw, 1, W - px), h: clamp(sel.h + 2 * rw, 1, H - py) };
  const inner = { x: sel.x - px, y: sel.y - py, w: sel.w, h: sel.h };
  const stats = await kavio.image.ringStats(src.id, probe, inner);
  const block = await kavio.image.pixels(src.id, probe);
  const rgba = base64Bytes(block.rgba_b64);
  const bg = stats.median;
  const limit = Math.max(24, 3 * stats.stddev);
  const channels = [[], [], []];
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (let r = inner.y; r < inner.y + inner.h && r < block.h; r++) {
    for (let c = inner.x; c < inner.x + inner.w && c < block.w; c++) {
      const i = (r * block.w + c) * 4;
      const diff = Math.max(Math.abs(rgba[i] - bg[0]), Math.abs(rgba[i + 1] - bg[1]), Math.abs(rgba[i + 2] - bg[2]));
      if (diff <= limit) continue;
      for (let k = 0; k < 3; k++) channels[k].push(rgba[i + k]);
      minX = Math.min(minX, c); maxX = Math.max(maxX, c);
      minY = Math.min(minY, r); maxY = Math.max(maxY, r);
    }
  }
  const count = channels[0].length;
  const textColor = count
    ? channels.map((v) => v.sort((a, b) => a - b)[Math.floor(count / 2)])
    : [0, 0, 0];
  const glyphBox = count
    ? { x: probe.x + minX, y: probe.y + minY, w: maxX - minX + 1, h: maxY - minY + 1 }
    : { x: sel.x, y: sel.y, w: sel.w, h: sel.h };
  return {
    bg_median: bg,
    bg_stddev: round1(stats.stddev),
    text_color: textColor,
    glyph_box: glyphBox,
    coverage: Math.round((count / (sel.w * sel.h)) * 1000) / 1000,
    stddev: stats.stddev,
    rawCoverage: count / (sel.w * sel.h),
  };
}

async function replaceText(input, { kavio }) {
  const src = await kavio.image.decode(input.image);
  const W = src.w;
  const H = src.h;
  const sel = normaliseRegion(input.region, W, H);
  const text = input.new_text;
  if (!text) throw new Error('invalid_input: new_text 不能为空');
  await progress(kavio, 10, '测量背景');
  const m = await measure(kavio, src, sel, W, H);
  const measured = { bg_median: m.bg_median, bg_stddev: m.bg_stddev, text_color: m.text_color, glyph_box: m.glyph_box, coverage: m.coverage };
  let engine = input.engine || 'auto';
  if (engine === 'auto') {
    if (m.rawCoverage < 0.005) engine = 'ai';
    else if ((m.stddev <= FLAT_STD && sel.w * sel.h < 0.08 * W * H) || m.stddev <= TEXTURED_STD) engine = 'local';
    else engine = 'ai';
  }
  const style = input.style || {};
  if (engine === 'local') {
    await progress(kavio, 40, '本地重绘');
    const work = await kavio.image.clone(src.id);
    await kavio.image.fillRect(work.id, sel, m.bg_median, { noise: m.stddev > 3 ? m.stddev : 0 });
    const color = style.color || '#' + m.text_color.map(hex2).join('');
    await kavio.image.drawText(work.id, {
      text,
      rect: sel,
      color,
      font_family: style.font_family,
      align: style.align || 'center',
      bold: style.bold === true,
      fit_height: Math.min(m.glyph_box.h, sel.h),
    });
    await progress(kavio, 100, '完成');
    const message = '已改为「' + text + '」· 本地精确重绘 · 未消耗额度';
    const data = await kavio.image.encode(work.id);
    const artifact = await kavio.artifact.emit({ kind: 'image', data, action: 'app.imagefix.text.replace', message });
    const out = { ok: true, engine_used: 'local', measured, artifact, message };
    if (m.stddev > FLAT_STD) out.notes = '背景不是纯平色，若边缘有痕迹可改用 AI 重绘';
    return out;
  }
  const box = contextBox(sel, W, H);
  const feather = featherWidth(box.pad);
  await progress(kavio, 25, 'AI 重绘中（可能要一两分钟）');
  const prompt = 'The center of this image contains a short line of text. Replace that text with exactly: 「' + text + '」. Keep the same font style, weight, size, color and baseline as the original text. Everything else in the image must remain exactly as it is. Output the same framing and the same size as the input.';
  const asked = await askModel(kavio, src, box, prompt, undefined);
  const answer = await kavio.ai.imageEdit(imageEditArgs(asked));
  await progress(kavio, 80, '回贴');
  const back = await pasteAnswer(kavio, asked, answer);
  const merged = await kavio.image.compositeFeather(src.id, back.id, { x: box.x, y: box.y }, sel, feather, null);
  await progress(kavio, 100, '完成');
  const message = '已改为「' + text + '」· AI 重绘';
  const data = await kavio.image.encode(merged.id);
  const artifact = await kavio.artifact.emit({ kind: 'image', data, action: 'app.imagefix.text.replace', message });
  return { ok: true, engine_used: 'ai', measured, artifact, message, notes: 'AI 重绘中文长句可能出现错字，请核对；不满意可改用本地重绘' };
}

export default {
  'app.imagefix.watermark.remove': removeWatermark,
  'app.imagefix.text.replace': replaceText,
};
