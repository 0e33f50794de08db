// 抠正: four corners in, a flattened card out, through the host's image operations.
const RATIOS = { 'id-card': 85.6 / 54, a4: 210 / 297, square: 1 };

function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }
function near(v) { return Math.floor(v + 0.5); }
function dist(a, b) { return Math.hypot(b.x - a.x, b.y - a.y); }

function point(c, w, h) {
  const x = Array.isArray(c) ? c[0] : c && c.x;
  const y = Array.isArray(c) ? c[1] : c && c.y;
  return { x: clamp(Number(x) || 0, 0, w), y: clamp(Number(y) || 0, 0, h) };
}

function pick(points, score, better) {
  let best = points[0];
  for (const p of points) if (better(score(p), score(best))) best = p;
  return best;
}

export function orderCorners(points) {
  const gt = (a, b) => a > b;
  const lt = (a, b) => a < b;
  return [
    pick(points, (p) => p.x + p.y, lt),
    pick(points, (p) => p.x - p.y, gt),
    pick(points, (p) => p.x + p.y, gt),
    pick(points, (p) => p.x - p.y, lt),
  ];
}

async function progress(kavio, p, label) {
  if (kavio.ui && typeof kavio.ui.progress === 'function') await kavio.ui.progress(p, label);
}

async function extract(input, { kavio }) {
  const src = await kavio.image.decode(input.image);
  const W = src.w;
  const H = src.h;
  let q = (input.corners || []).map((c) => point(c, W, H));
  if (q.length !== 4) throw new Error('invalid_input: 需要恰好 4 个角点，收到 ' + q.length);
  if (input.ordered !== true) q = orderCorners(q);
  const area = Math.abs((q[1].x - q[0].x) * (q[3].y - q[0].y) - (q[3].x - q[0].x) * (q[1].y - q[0].y));
  if (area < 100) throw new Error('invalid_input: 这四个点圈不出一个有效的四边形，重新拖一下');
  const preset = input.preset || 'auto';
  const ratio = RATIOS[preset];
  let w = Math.max(dist(q[0], q[1]), dist(q[3], q[2]));
  let h = Math.max(dist(q[0], q[3]), dist(q[1], q[2]));
  if (ratio) {
    if (w / h > ratio) h = w / ratio;
    else w = h * ratio;
  }
  const maxSide = input.max_side || 2400;
  const k = Math.min(1, maxSide / Math.max(w, h));
  const ow = Math.max(1, near(w * k));
  const oh = Math.max(1, near(h * k));
  await progress(kavio, 40, '透视校正');
  const out = await kavio.image.warpPerspective(src.id, q.map((p) => [p.x, p.y]), ow, oh);
  await progress(kavio, 90, '输出');
  let message = '已抠正 · ' + out.w + '×' + out.h;
  if (ratio) message += ' · 按' + preset + '比例';
  const data = await kavio.image.encode(out.id);
  const artifact = await kavio.artifact.emit({ kind: 'image', data, action: 'app.idcard.card.extract', message });
  await progress(kavio, 100, '完成');
  return {
    ok: true,
    artifact,
    message,
    corners_used: q.map((p) => [p.x, p.y]),
    to: { w: out.w, h: out.h },
  };
}

export default { 'app.idcard.card.extract': extract };
