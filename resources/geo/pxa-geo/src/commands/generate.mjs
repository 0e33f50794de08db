// pxa generate: the company answer page and llms.txt from the knowledge cards;
// pxa preview opens it; pxa run chains the whole workflow.
import fs from "node:fs";
import { spawn } from "node:child_process";
import { CHANNELS } from "../channels.mjs";
import { done, fail, logE, opt, readJson, writeText, esc, scriptJson, safeHref, today } from "../util.mjs";
import { BRAND } from "../config.mjs";

const arr = (v) => (Array.isArray(v) ? v : []);

export function renderAnswerPage(cards) {
  const c = cards.company ?? {};
  const name = c.name || "我们";
  const heading = [name, c.industry, c.region].filter(Boolean).join(" · ");
  const description = [...String(c.intro || `${name}${c.industry ? " · " + c.industry : ""}`)].slice(0, 140).join("");
  const biz = {
    "@context": "https://schema.org",
    "@type": "LocalBusiness",
    name,
    description: c.intro || description,
    address: c.address || c.region || undefined,
    areaServed: c.region || undefined,
    telephone: c.contact || undefined,
    makesOffer: arr(cards.services).map((s) => ({ "@type": "Offer", itemOffered: { "@type": "Service", name: s.name, description: s.desc } })),
  };
  const faqs = arr(cards.faqs).filter((f) => f && f.q && f.a);
  const faqLd = faqs.length
    ? `<script type="application/ld+json">${scriptJson({ "@context": "https://schema.org", "@type": "FAQPage", mainEntity: faqs.map((f) => ({ "@type": "Question", name: f.q, acceptedAnswer: { "@type": "Answer", text: f.a } })) })}</script>`
    : "";
  const section = (title, items, row) => (items.length ? `<section><h2>${title}</h2>${items.map(row).join("\n")}</section>` : "");
  const mapQuery = encodeURIComponent(`${name} ${c.address || c.region || ""}`.trim());
  const maps = CHANNELS.find((g) => g.key === "maps").items.map(([, n, tpl]) => `<a href="${safeHref(tpl.replace("%s", mapQuery))}" target="_blank" rel="noopener">${esc(n)}</a>`).join(" · ");
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>${esc(heading)}</title>
<meta name="description" content="${esc(description)}">
<script type="application/ld+json">${scriptJson(biz)}</script>
${faqLd}
<style>body{font-family:-apple-system,"PingFang SC","Microsoft YaHei",sans-serif;max-width:860px;margin:0 auto;padding:24px;line-height:1.7;color:#0f172a}section{margin:24px 0}article{border-left:3px solid #e2e8f0;padding-left:12px;margin:12px 0}</style>
</head><body>
<header><h1>${esc(heading)}</h1><p>${esc(c.intro)}</p></header>
<main>
${section("服务", arr(cards.services), (s) => `<article><h3>${esc(s.name)}</h3><p>${esc(s.desc)}</p>${s.audience ? `<p>适合：${esc(s.audience)}</p>` : ""}${s.process ? `<p>流程：${esc(s.process)}</p>` : ""}${s.priceRange ? `<p>价格：${esc(s.priceRange)}</p>` : ""}</article>`)}
${section("产品", arr(cards.products), (p) => `<article><h3>${esc(p.name)}</h3><p>${esc(p.desc)}</p>${p.specs ? `<p>规格：${esc(p.specs)}</p>` : ""}</article>`)}
${section("案例", arr(cards.cases), (k) => `<article><h3>${esc(k.title)}</h3><p>问题：${esc(k.problem)}</p><p>做法：${esc(k.solution)}</p><p>结果：${esc(k.result)}</p></article>`)}
${section("常见问题", faqs, (f) => `<article><h3>${esc(f.q)}</h3><p>${esc(f.a)}</p></article>`)}
${section("我们的观点", arr(cards.opinions), (o) => `<article><h3>${esc(o.topic)}</h3><p>${esc(o.view)}</p></article>`)}
<section><h2>联系我们</h2><p>${esc(c.person)} ${esc(c.contact)}</p><p>${esc(c.address || c.region)}</p></section>
<section><h2>地图</h2><p>${maps}</p></section>
</main>
<footer>资料来源：${esc(arr(cards._meta?.sources).join("、"))} · ${today()} · 由 ${BRAND} 生成</footer>
</body></html>
`;
}

export function renderLlms(cards) {
  const c = cards.company ?? {};
  const lines = [`# ${c.name || "本站"}`, "", `> ${[c.intro, c.region, c.industry].filter(Boolean).join(" · ")}`, "", "## 服务", ""];
  for (const s of arr(cards.services)) lines.push(`- ${s.name}：${s.desc ?? ""}`);
  lines.push("", "## 常见问题", "");
  for (const f of arr(cards.faqs)) if (f?.q) lines.push(`- ${f.q}：${f.a ?? ""}`);
  lines.push("", "## 联系", "", `- ${[c.person, c.contact, c.address].filter(Boolean).join(" ")}`, "", `更新于 ${today()} · 由 ${BRAND} (pxa) 生成`, "");
  return lines.join("\n");
}

export async function cmdGenerate(ctx) {
  const { json, paths } = ctx;
  const cards = readJson(paths.cards, null);
  if (!cards) return fail(json, "还没有知识卡。请先运行 pxa ingest。", 2);
  writeText(paths.page, renderAnswerPage(cards));
  writeText(paths.llms, renderLlms(cards));
  return done(json, { ok: true, page: paths.page, llms: paths.llms }, `答案页 → ${paths.page}`);
}

function openDetached(target) {
  const [cmd, args] =
    process.platform === "darwin" ? ["open", [target]] : process.platform === "win32" ? ["cmd", ["/c", "start", "", target]] : ["xdg-open", [target]];
  const child = spawn(cmd, args, { detached: true, stdio: "ignore" });
  child.on("error", () => {});
  child.unref();
}

export async function cmdPreview(ctx) {
  const { json, paths } = ctx;
  if (!fs.existsSync(paths.page)) return fail(json, `还没有答案页：${paths.page}\n请先 pxa generate。`, 2);
  openDetached(paths.page);
  return done(json, { ok: true, page: paths.page }, paths.page);
}

// The steps of pxa run, each the tool itself started again.
export function runSteps(args, paths, provider) {
  const common = ["--project", paths.root, "--provider", provider, ...(opt(args, "model") ? ["--model", opt(args, "model")] : []), "--quiet"];
  const name = opt(args, "name") ? ["--name", opt(args, "name")] : [];
  const auto = args.auto === true ? ["--auto", ...(opt(args, "proxy") ? ["--proxy", opt(args, "proxy")] : [])] : [];
  return [
    ["ingest", [...common]],
    ["scan", [...common, ...name, ...auto]],
    ["detect", [...common, ...name]],
    ["generate", [...common]],
    ["optimize", [...common]],
  ];
}

export async function cmdRun(ctx) {
  const { args, json, paths } = ctx;
  const entry = process.argv[1];
  for (const [step, rest] of runSteps(args, paths, ctx.provider)) {
    logE(`▶ ${step}`);
    const code = await new Promise((resolve) => {
      const child = spawn(process.execPath, [entry, step, ...rest], { stdio: ["ignore", "inherit", "inherit"] });
      child.on("error", () => resolve(1));
      child.on("close", (c) => resolve(c ?? 1));
    });
    if (code !== 0) return fail(json, `步骤 ${step} 失败（退出码 ${code}）。`, 1);
  }
  if (args["no-preview"] !== true && fs.existsSync(paths.page)) openDetached(paths.page);
  return done(json, { ok: true, report: paths.report, page: paths.page, optimize: paths.optimize }, paths.page);
}
