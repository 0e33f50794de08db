// pxa scan: the self-contained check panel of 44 channels.
import { CHANNELS, AUTO_IDS, buildScan } from "../channels.mjs";
import { autoProbe } from "../probe.mjs";
import { done, fail, logE, opt, readJson, writeJson, writeText, esc, scriptJson, today } from "../util.mjs";
import { BRAND } from "../config.mjs";

export async function cmdScan(ctx) {
  const { args, json, paths } = ctx;
  const cards = readJson(paths.cards, null);
  const name = (opt(args, "name") ?? cards?.company?.name ?? "").trim();
  if (!name) return fail(json, '缺少公司名。用 --name "公司名" 指定，或先 pxa ingest。', 2);
  const region = (opt(args, "region") ?? cards?.company?.region ?? "").trim();
  const homepage = opt(args, "homepage") ?? "./index.html";

  const items = buildScan(name);
  if (region) {
    const q = encodeURIComponent(name + " " + region);
    const cat = CHANNELS.find((c) => c.key === "maps");
    for (const it of items) {
      if (it.category !== "maps") continue;
      const tpl = cat.items.find((row) => row[0] === it.id)[2];
      it.url = tpl.replace("%s", q);
    }
  }
  let probed = {};
  const autoRan = args.auto === true;
  if (autoRan) {
    probed = await autoProbe(items, { name, region, proxy: opt(args, "proxy") ?? process.env.PXA_PROXY, provider: ctx.provider, model: ctx.model, key: ctx.key, base: ctx.base });
    const st = Object.values(probed).map((p) => p.status);
    logE(`自动粗测：搜到 ${st.filter((s) => s === "hit").length}，没搜到 ${st.filter((s) => s === "miss").length}，需人工 ${st.filter((s) => s === "manual").length}`);
  }
  for (const it of items) {
    const p = probed[it.id];
    it.auto = p ? p.status : AUTO_IDS.includes(it.id) ? null : "manual";
    it.autoNote = p ? p.note : "";
  }
  const manifest = { company: name, region, query: name, channels: items.length, autoRan, generatedAt: today(), items };
  writeJson(paths.scan, manifest);
  writeText(paths.panel, renderPanel({ name, region, homepage, items, autoRan }));
  logE("体检面板 → " + paths.panel);
  return done(json, { ok: true, panel: paths.panel, channels: items.length, autoRan }, paths.panel);
}

export function renderPanel({ name, region, homepage, items, autoRan }) {
  const n = items.length;
  const sections = CHANNELS.map((cat) => {
    const its = items.filter((i) => i.category === cat.key);
    const cards = its
      .map(
        (it) => `<div class="card" data-id="${esc(it.id)}"><img src="${esc(it.favicon)}" alt="" width="20" height="20" loading="lazy"><span class="nm">${esc(it.name)}</span><span class="chip" data-chip="${esc(it.id)}">未查</span>
<a class="go" href="${esc(it.url)}" target="_blank" rel="noopener" data-go="${esc(it.id)}">去查 ↗</a><button data-mark="hit" data-for="${esc(it.id)}">✓ 有</button><button data-mark="miss" data-for="${esc(it.id)}">✗ 没有</button></div>`,
      )
      .join("\n");
    return `<section class="grp" data-group="${esc(cat.key)}"><h2>${cat.icon} ${esc(cat.name)} <small data-count="${esc(cat.key)}">· 被搜到 0/${its.length}</small> <button data-open-group="${esc(cat.key)}">打开本组 ↗</button></h2><div class="cards">${cards}</div></section>`;
  }).join("\n");
  const data = { company: name, total: n, items: items.map((i) => ({ id: i.id, group: i.category, url: i.url, auto: i.auto, note: i.autoNote })) };
  const line = `在 ${n} 个渠道里搜「${esc(name)}」${region ? " · 地图含 " + esc(region) : ""}，看你在互联网里的样子。${autoRan ? "蓝色=系统已自动粗测。" : ""}`;
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>互联网体检 · ${esc(name)}｜${BRAND}</title>
<style>
body{margin:0;font-family:-apple-system,"PingFang SC","Microsoft YaHei",sans-serif;background:#f8fafc;color:#0f172a}
header{position:sticky;top:0;background:#fff;border-bottom:1px solid #e2e8f0;padding:12px 20px;display:flex;gap:16px;align-items:center;z-index:2}
.ring{width:64px;height:64px;border-radius:50%;display:grid;place-items:center;font-weight:700;background:conic-gradient(#22c55e var(--p,0%),#e2e8f0 0)}
.ring span{background:#fff;border-radius:50%;width:48px;height:48px;display:grid;place-items:center}
.stats span{margin-right:14px}.btns{padding:10px 20px;display:flex;gap:8px;flex-wrap:wrap}
button{cursor:pointer;border:1px solid #cbd5e1;background:#fff;border-radius:8px;padding:4px 10px}
.grp{padding:0 20px}.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:8px}
.card{background:#fff;border:1px solid #e2e8f0;border-radius:10px;padding:8px;display:flex;gap:6px;align-items:center;flex-wrap:wrap}
.nm{font-weight:600;flex:1}.chip{font-size:12px;padding:2px 6px;border-radius:6px;background:#f1f5f9}
.chip.hit{background:#dcfce7}.chip.miss{background:#fee2e2}.chip.auto-hit,.chip.auto-miss{background:#dbeafe}.chip.opened{background:#fef9c3}
.cta{margin:24px 20px;padding:16px;border-radius:12px;background:#0f172a;color:#fff}.cta a{color:#facc15}
footer{padding:20px;color:#64748b;font-size:12px}
</style></head><body>
<header><div class="ring" id="ring"><span id="pct">0%</span></div><div><div>🔎 ${BRAND} · 互联网体检</div><h1 style="margin:2px 0;font-size:20px">${esc(name)}</h1><div>${line}</div>
<div class="stats"><span>被搜到(渠道) <b id="found">0</b></span><span>已核查 <b id="checked">0</b></span><span>总渠道 <b>${n}</b></span></div></div></header>
<div class="btns"><button data-open="all">🚀 一键全部打开（${n}）</button><button data-open="ai">只开 AI 类</button><button data-open="social">只开 社交/视频</button><button data-open="maps">只开 地图</button><button id="reset">重置我的标记</button></div>
${sections}
<div class="cta">想让 AI 和搜索引擎主动说出你的名字？<a href="${esc(homepage)}">看看我们能做什么 →</a></div>
<footer>由「${BRAND} / pxa」生成 · ${today()}</footer>
<script>
const DATA = ${scriptJson(data)};
const KEY = "pxa:scan:" + DATA.company;
let marks = {};
try { marks = JSON.parse(localStorage.getItem(KEY) || "{}") || {}; } catch (e) { marks = {}; }
const save = () => { try { localStorage.setItem(KEY, JSON.stringify(marks)); } catch (e) {} };
const state = (it) => marks[it.id] || (it.auto === "hit" ? "auto-hit" : it.auto === "miss" ? "auto-miss" : "");
const CHIP = { hit: "✓ 有", miss: "✗ 没有", "auto-hit": "自动·搜到", "auto-miss": "自动·没搜到", opened: "已打开·待确认" };
function render() {
  let found = 0, checked = 0; const per = {};
  for (const it of DATA.items) {
    const s = state(it);
    const chip = document.querySelector('[data-chip="' + it.id + '"]');
    chip.textContent = CHIP[s] || (it.auto === "manual" ? "需自查" : "未查");
    chip.className = "chip " + s;
    chip.title = it.note ? "自动判读依据：" + it.note : "";
    per[it.group] = per[it.group] || [0, 0]; per[it.group][1]++;
    if (s === "hit" || s === "auto-hit") { found++; per[it.group][0]++; }
    if (s === "hit" || s === "miss" || s === "auto-hit" || s === "auto-miss") checked++;
  }
  for (const g in per) document.querySelector('[data-count="' + g + '"]').textContent = "· 被搜到 " + per[g][0] + "/" + per[g][1];
  const pct = Math.round(found / DATA.total * 100);
  document.getElementById("found").textContent = found;
  document.getElementById("checked").textContent = checked;
  document.getElementById("pct").textContent = pct + "%";
  document.getElementById("ring").style.setProperty("--p", pct + "%");
}
function openMany(list) {
  if (!list.length || !confirm("即将打开 " + list.length + " 个标签页（浏览器可能拦截弹窗，请允许本页弹窗）。继续？")) return;
  list.forEach((it, i) => setTimeout(() => { if (!marks[it.id]) { marks[it.id] = "opened"; save(); render(); } window.open(it.url, "_blank"); }, i * 300));
}
const GROUPS = { all: null, ai: ["aiSearch", "aiChat"], social: ["social", "video"], maps: ["maps"] };
document.addEventListener("click", (ev) => {
  const t = ev.target.closest("button,a"); if (!t) return;
  if (t.dataset.mark) { const id = t.dataset.for; marks[id] === t.dataset.mark ? delete marks[id] : (marks[id] = t.dataset.mark); save(); render(); }
  else if (t.dataset.go) { if (!marks[t.dataset.go]) { marks[t.dataset.go] = "opened"; save(); render(); } }
  else if (t.dataset.openGroup) openMany(DATA.items.filter((i) => i.group === t.dataset.openGroup));
  else if (t.dataset.open) { const g = GROUPS[t.dataset.open]; openMany(DATA.items.filter((i) => !g || g.includes(i.group))); }
  else if (t.id === "reset") { if (confirm("清空你在本机的所有标记？")) { marks = {}; save(); render(); } }
});
render();
</script></body></html>
`;
}
