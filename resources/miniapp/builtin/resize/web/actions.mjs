// 改尺寸: fit an image into max_w × max_h, keeping its proportions.
function near(v) { return Math.floor(v + 0.5); }

async function fit(input, { kavio }) {
  const src = await kavio.image.decode(input.image);
  const W = src.w;
  const H = src.h;
  let k = Math.min(input.max_w / W, input.max_h / H);
  if (k > 1 && input.allow_upscale !== true) k = 1;
  const w = Math.max(1, near(W * k));
  const h = Math.max(1, near(H * k));
  const out = w === W && h === H ? src : await kavio.image.resize(src.id, w, h);
  const data = await kavio.image.encode(out.id);
  const message = k === 1 && w === W
    ? '原图 ' + W + '×' + H + ' 已经在范围内，未缩放'
    : W + '×' + H + ' → ' + w + '×' + h;
  const artifact = await kavio.artifact.emit({ kind: 'image', data, action: 'app.resize.image.fit', message });
  return { ok: true, artifact, message, from: { w: W, h: H }, to: { w, h } };
}

export default { 'app.resize.image.fit': fit };
