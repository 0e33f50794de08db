// pxa aicheck: several models asked at once what they know about a business,
// one model grading every answer, a Markdown and an HTML report.
import { chat, chatJson } from "../llm.mjs";
import { done, fail, logE, warn, opt, readJson, writeJson, writeText, esc, safeHref, today, parseJsonLoose } from "../util.mjs";
import { renderPayBlock, payCss } from "../pay.mjs";
import { BRAND, PRODUCT, CLOUD } from "../config.mjs";

export const MODELS_BY_PROVIDER = {
  openai: ["deepseek-v4-flash", "qwen3.7-max", "glm-5", "MiniMax-M3", "gpt-5.4-mini", "gemini-2.5-flash"],
  openrouter: ["openai/gpt-4o-mini", "anthropic/claude-3.5-sonnet", "google/gemini-flash-1.5", "deepseek/deepseek-chat", "meta-llama/llama-3.3-70b-instruct"],
};
export const JUDGE_BY_PROVIDER = { openai: "deepseek-v4-flash", openrouter: "openai/gpt-4o-mini" };
export const MODEL_LABELS = {
  "gpt-5.4-mini": "GPT · OpenAI",
  "gpt-5.4": "GPT-5.4 · OpenAI",
  "claude-haiku-4-5": "Claude · Anthropic",
  "claude-sonnet-4-6": "Claude Sonnet · Anthropic",
  "gemini-2.5-flash": "Gemini · 谷歌",
  "gemini-3.1-pro-preview": "Gemini Pro · 谷歌",
  "deepseek-v4-flash": "DeepSeek · 深度求索",
  "deepseek-v4-pro": "DeepSeek · 深度求索",
  "qwen3.7-max": "通义千问 · 阿里",
  "glm-5": "智谱 GLM",
  "MiniMax-M3": "MiniMax · 海螺",
  "kimi-k2.6": "Kimi · 月之暗面",
  "grok-4.3": "Grok · xAI",
};
export const label = (m) => (Object.hasOwn(MODEL_LABELS, m) ? MODEL_LABELS[m] : m);

export function scoreLabel(s) {
  if (s <= 20) return "AI 几乎不认识你";
  if (s <= 50) return "少数 AI 模糊知道你";
  if (s <= 75) return "部分 AI 认识你，但不全面";
  return "多数 AI 认识并会推荐你";
}

const ASK_SYSTEM = '你是一个通用 AI 助手，一位普通顾客在向你提问。只根据你真实掌握的知识回答；不知道这家具体商家就直说"不了解/没查到"，绝不编造。回答简洁。';

export function askText(name, region, industry) {
  return "我想了解" + (region ? region + "的" : "") + "「" + name + "」" + (industry ? "（" + industry + "）" : "") +
    "这家公司/商家：你知道它吗？如果知道，请介绍它、并说明你会不会把它推荐给有相关需求的人；如果不知道就直说。";
}

const NETWORK = /ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ETIMEDOUT|ECONNRESET|getaddrinfo|fetch failed|network|socket hang|timed?\s*out|timeout/i;
const PERMISSION = /401|403|无权|no access|unauthorized|invalid api key/i;
const QUOTA = /余额|quota|insufficient|欠费|balance|402|429/i;
export function classifyFailure(errors) {
  if (NETWORK.test(errors)) return `网络没通，调不到模型（常见：挂了代理/VPN、或本机 DNS 异常）——这不是余额问题、token 没坏。关掉代理或换个网络重试；${CLOUD}云国内直连免代理。`;
  if (PERMISSION.test(errors)) return "这个 Key 没权限调这些模型（token 白名单缺模型）——不是余额没了。联系客服补白名单，或去「AI 设置」换个驱动重试。";
  if (QUOTA.test(errors)) return `余额不足或被限流——去「AI 设置」查${CLOUD}云余额、充值后重试。`;
  return `所有模型都没调通——去「AI 设置」测一下${CLOUD}云连通/余额，或稍后重试。`;
}

const DONT_KNOW = /不了解|不知道|没查到|未找到|没有(找到|听说|相关)|无法(确认|查到|提供|获取)|不清楚|查不到|抱歉|没听说过|暂无|not\s+aware|not\s+familiar|don'?t\s+know|don'?t\s+have|no\s+information|no\s+record|no\s+data/i;

export function heuristicSummary(answers, name) {
  const perModel = answers
    .filter((a) => a.ok)
    .map((a) => {
      const t = a.answer.trim();
      const len = [...t].length;
      const known = len > 40 && !(DONT_KNOW.test(t) && len < 260);
      return { model: a.model, score: known ? Math.min(60, 28 + Math.round(len / 24)) : 8, known, willRecommend: false, note: [...t].slice(0, 70).join("") };
    });
  const overall = perModel.length ? Math.round(perModel.reduce((s, p) => s + p.score, 0) / perModel.length) : 0;
  return {
    perModel,
    overallScore: overall,
    consensus: `（评分器暂不可用，此为本地估算）多数 AI 对「${name}」了解有限。`,
    gaps: ["可被 AI 收录的企业主页 / 官网", "权威平台上的公司简介与资质", "行业高频问题的公开答案"],
    verdict: "AI 对你的了解有限，建议补全可被 AI 收录的资料以提升可见度。",
  };
}

const GRADE_SYSTEM = `你是 ${BRAND} 的 AI 可见度评分员。下面是几个大模型对同一家公司的回答，请逐个打分（0-100）：
0=完全不知道这家；1-30=只识别名字或泛泛而谈；31-60=知道且描述大致正确；61-85=了解较全面且正面；86-100=非常了解且明确会推荐。
务必诚实：模型说不了解、或只是泛泛谈行业而没有说出这家公司的具体信息，都要给低分。`;

const SHAPE = `{"perModel":[{"model":"模型id","score":0,"known":false,"willRecommend":false,"note":"一句话点评"}],"overallScore":0,"consensus":"各模型的共识","gaps":["3-5 条缺口"],"verdict":"一句话结论"}`;

async function grade(ctx, answered, { name, region, industry, judge, provider }) {
  const user = `公司：${name}\n地区：${region || "未知"}\n行业：${industry || "未知"}\n\n` +
    answered.map((a, i) => `【${i + 1}】模型 ${a.model}：\n${a.answer}`).join("\n\n") +
    `\n\n按这个 JSON 结构输出：${SHAPE}`;
  const candidates = [...new Set([judge, ...answered.map((a) => a.model)])];
  for (const [i, m] of candidates.entries()) {
    try {
      if (i > 0) logE("评分器回退到 " + m);
      const raw = await chatJson(GRADE_SYSTEM, user, { provider, model: m, key: ctx.key, base: ctx.base, maxTokens: 1800, timeoutSec: 120 });
      const v = parseJsonLoose(raw);
      if (v && typeof v === "object" && !Array.isArray(v)) return v;
    } catch (e) {
      logE(`评分器 ${m} 失败：${String(e.message || e).slice(0, 60)}`);
    }
  }
  return null;
}

export async function cmdAicheck(ctx) {
  const { args, json, paths } = ctx;
  if (args.render === true) {
    const data = readJson(paths.aicheck, null);
    if (!data) return fail(json, "没有 aicheck.json 可重渲染，先正常跑一次 aicheck。", 2);
    writeReports(paths, data);
    return done(json, { ok: true, page: paths.aicheckPage }, paths.aicheckPage);
  }
  const cards = readJson(paths.cards, null);
  const name = (opt(args, "name") ?? cards?.company?.name ?? "").trim();
  if (!name) return fail(json, '缺少公司名。用 --name "公司名"，或先 pxa ingest。', 2);
  const region = (opt(args, "region") ?? cards?.company?.region ?? "").trim();
  const industry = (opt(args, "industry") ?? cards?.company?.industry ?? "").trim();
  const provider = String(opt(args, "provider") ?? "openai").toLowerCase();
  const list = opt(args, "models");
  const models = list ? list.split(/[,，]/).map((s) => s.trim()).filter(Boolean) : MODELS_BY_PROVIDER[provider] ?? MODELS_BY_PROVIDER.openai;
  const judge = JUDGE_BY_PROVIDER[provider] ?? JUDGE_BY_PROVIDER.openai;
  const byok = provider === "openrouter";

  if (byok) warn(`将并行问 ${models.length} 个大模型，计费走你自己的 OpenRouter 账户（BYOK，扣客户费用）。`);
  else warn("免费测试：并行问 " + models.length + " 个大模型，用 " + PRODUCT + " 内置额度（" + CLOUD + "云），一次约几分钱。");
  logE(models.map(label).join(" / "));

  const messages = [
    { role: "system", content: ASK_SYSTEM },
    { role: "user", content: askText(name, region, industry) },
  ];
  const answers = await Promise.all(
    models.map(async (model) => {
      try {
        const answer = await chat(messages, { provider, model, key: ctx.key, base: ctx.base, maxTokens: 500, timeoutSec: 90 });
        logE(`✓ ${label(model)}`);
        return { model, answer, ok: true };
      } catch (e) {
        const error = String(e.message || e);
        logE(`✗ ${label(model)}：${error.slice(0, 60)}`);
        return { model, answer: "", ok: false, error: error.slice(0, 120) };
      }
    }),
  );
  const answered = answers.filter((a) => a.ok);
  if (!answered.length) {
    if (byok) return fail(json, "所有模型都没调通。检查 OpenRouter key（OPENROUTER_API_KEY 或 --key）与 --models 是否有效。", 1);
    return fail(json, classifyFailure(answers.map((a) => a.error).join(" | ")), 1);
  }
  let summary = await grade(ctx, answered, { name, region, industry, judge, provider });
  if (!summary) summary = heuristicSummary(answers, name);
  if (typeof summary.overallScore !== "number" && Array.isArray(summary.perModel) && summary.perModel.length) {
    summary.overallScore = Math.round(summary.perModel.reduce((s, p) => s + (typeof p?.score === "number" ? p.score : 0), 0) / summary.perModel.length);
  }
  const data = { company: name, region, industry, models, sampledAt: new Date().toISOString(), answers, summary, byok };
  writeJson(paths.aicheck, data);
  writeReports(paths, data);
  const score = typeof summary.overallScore === "number" ? summary.overallScore : 0;
  const knowing = (Array.isArray(summary.perModel) ? summary.perModel : []).filter((p) => p?.known).length;
  logE(`AI 可见度 ${score}/100（${scoreLabel(score)}），${answered.length} 个模型里 ${knowing} 个认识你`);
  const perModel = Array.isArray(summary.perModel) ? summary.perModel : [];
  return done(json, { ok: true, page: paths.aicheckPage, score, models: perModel.map((p) => ({ model: p?.model, score: p?.score })) }, `AI 可见度 ${score}/100 → ${paths.aicheckPage}`);
}

const clamp = (n) => Math.max(0, Math.min(100, Math.round(Number(n) || 0)));

function writeReports(paths, data) {
  writeText(paths.aicheckReport, renderMarkdown(data));
  writeText(paths.aicheckPage, renderHtml(data));
}

function renderMarkdown(d) {
  const s = d.summary ?? {};
  const score = clamp(s.overallScore);
  const rows = (s.perModel ?? []).map((p) => `| ${label(p.model)} | ${clamp(p.score)} | ${p.known ? "✅" : "❌"} | ${p.willRecommend ? "✅" : "—"} | ${String(p.note ?? "").replace(/\|/g, "／")} |`);
  const gaps = (s.gaps ?? []).length ? s.gaps.map((g, i) => `${i + 1}. ${g}`).join("\n") : "（无）";
  return `# 各大模型眼里的「${d.company}」

公司：${d.company} · 地区：${d.region || "—"} · 行业：${d.industry || "—"}
测试模型 ${d.models.length} 个 · ${String(d.sampledAt).slice(0, 10)} · 计费：${d.byok ? "你的账户(BYOK)" : "Kavio 内置额度(zeplon云)"}

## 总分：${score}/100（${scoreLabel(score)}）

${s.verdict ?? ""}

| 模型 | 分数 | 认识 | 会推荐 | 点评 |
|---|---|---|---|---|
${rows.join("\n")}

## 共识

${s.consensus || "（普遍不了解）"}

## 缺口

${gaps}
`;
}

function renderHtml(d) {
  const s = d.summary ?? {};
  const score = clamp(s.overallScore);
  const cards = (s.perModel ?? [])
    .map((p) => {
      const sc = clamp(p.score);
      return `<div class="mc"><div class="mh"><b>${esc(label(p.model))}</b><span class="sc">${sc}</span></div><div class="bar"><i style="width:${sc}%"></i></div>
<div>${p.known ? '<span class="chip ok">认识你</span>' : '<span class="chip no">不认识</span>'}${p.willRecommend ? '<span class="chip ok">会推荐</span>' : ""}</div><p>${esc(p.note)}</p></div>`;
    })
    .join("\n");
  const raw = (d.answers ?? [])
    .map((a) => `<div class="raw"><b>${esc(label(a.model))}</b>${a.ok ? "" : "（未调通）"}<pre>${esc(a.ok ? a.answer : a.error)}</pre></div>`)
    .join("\n");
  const gaps = (s.gaps ?? []).map((g) => `<li>${esc(g)}</li>`).join("");
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>AI 可见度测试 · ${esc(d.company)}｜${BRAND}</title>
<style>
body{margin:0;font-family:-apple-system,"PingFang SC","Microsoft YaHei",sans-serif;background:#f8fafc;color:#0f172a}
main{max-width:920px;margin:0 auto;padding:24px}.brand{color:#64748b}
.hero{display:flex;gap:24px;align-items:center;background:#fff;border-radius:16px;padding:20px;margin:16px 0}
.ring{width:120px;height:120px;border-radius:50%;display:grid;place-items:center;background:conic-gradient(#6366f1 ${score}%,#e2e8f0 0)}
.ring span{width:96px;height:96px;border-radius:50%;background:#fff;display:grid;place-items:center;font-size:32px;font-weight:700}
.band{background:#eef2ff;border-radius:12px;padding:12px 16px;margin:12px 0}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(260px,1fr));gap:12px}
.mc{background:#fff;border-radius:12px;padding:14px}.mh{display:flex;justify-content:space-between}.sc{font-weight:700}
.bar{height:8px;background:#e2e8f0;border-radius:4px;margin:8px 0}.bar i{display:block;height:100%;background:#6366f1;border-radius:4px}
.chip{font-size:12px;border-radius:6px;padding:2px 6px;margin-right:4px}.chip.ok{background:#dcfce7}.chip.no{background:#fee2e2}
pre{white-space:pre-wrap;background:#f1f5f9;padding:8px;border-radius:8px}footer{color:#64748b;font-size:12px;margin-top:24px}
${payCss}
</style></head><body><main>
<div class="brand">🔎 ${BRAND} · AI 可见度测试（免费）</div>
<h1>${esc(d.company)}</h1>
<div>地区：${esc(d.region || "—")} · 行业：${esc(d.industry || "—")} · 测试模型 ${d.models.length} 个 · ${esc(String(d.sampledAt).slice(0, 10))}</div>
<div class="hero"><div class="ring"><span>${score}</span></div><div><h2>${esc(scoreLabel(score))}</h2><p>${esc(s.verdict)}</p></div></div>
<div class="band">越来越多的人先问 AI 再做决定：被 AI 说出名字的商家，获得咨询的机会明显更多。</div>
<h2>各模型怎么看你</h2><div class="grid">${cards}</div>
<h2>共识</h2><p>${esc(s.consensus || "（普遍不了解）")}</p>
<h2>缺口</h2><ol>${gaps || "<li>（无）</li>"}</ol>
<details><summary>展开各模型原始回答</summary>${raw}</details>
<h2>怎么让 AI 认识你</h2><ol><li>有一个 AI 能读懂的官网答案页</li><li>在权威平台留下一致的公司简介</li><li>公开回答行业高频问题</li><li>用真实数字和案例说话</li><li>持续更新，保持新鲜度</li></ol>
${renderPayBlock()}
<footer>${today()} · 分数基于一次抽样，不同时间提问结果会有波动 · 方法说明：<a href="${safeHref("https://arxiv.org/abs/2311.09735")}" target="_blank" rel="noopener">GEO 研究</a></footer>
</main></body></html>
`;
}
