// pxa detect: how one model sees the business; pxa doctor: is the back end up.
import { chat, chatJson, ping } from "../llm.mjs";
import { done, fail, warn, logE, opt, readJson, writeJson, writeText, parseJsonLoose } from "../util.mjs";

export function detectQuestions({ name, region, industry, keywords }) {
  const qs = [
    "你知道" + (region ? region + "的" : "") + `「${name}」这家` + (industry || "公司") + "吗？请介绍一下它。",
    (region || "") + "想找" + (industry || "这类服务") + "，有哪些靠谱的商家或个人推荐？",
    `「${name}」和同行相比有什么区别或优势？`,
  ];
  for (const k of keywords.slice(0, 3)) qs.push((region || "") + k + "找谁比较好？");
  return qs;
}

const ASK = "你是一个诚实的 AI 助手。请如实回答；不了解就说“我没有查到 / 不了解这家”，不要编造。";
const ANALYSE = "你是 GEO（生成式引擎优化）分析师。根据下面的问答记录，判断这个模型是否认识这家公司、怎么描述它、是否准确、提到了哪些同行、还缺什么。";

export async function cmdDetect(ctx) {
  const { args, json, paths } = ctx;
  const cards = readJson(paths.cards, null);
  const name = (opt(args, "name") ?? cards?.company?.name ?? "").trim();
  if (!name) return fail(json, '缺少公司名。用 --name "公司名" 指定，或先 pxa ingest 从资料里提炼。', 2);
  const region = (opt(args, "region") ?? cards?.company?.region ?? "").trim();
  const industry = (opt(args, "industry") ?? cards?.company?.industry ?? "").trim();
  const kw = opt(args, "keywords");
  const keywords = kw ? kw.split(/[,，、]/).map((s) => s.trim()).filter(Boolean) : Array.isArray(cards?.keywords) ? cards.keywords : [];
  const o = { provider: ctx.provider, model: ctx.model, key: ctx.key, base: ctx.base };
  const engine = (ctx.provider === "openai" ? "openai/" : "百炼/") + ctx.model;
  warn(`只探测了一个引擎（${engine}），想看多个模型请用 pxa aicheck。`);
  const queries = [];
  for (const q of detectQuestions({ name, region, industry, keywords })) {
    logE("问：" + q);
    let a;
    try {
      a = await chat([{ role: "system", content: ASK }, { role: "user", content: q }], { ...o, maxTokens: 600, timeoutSec: 90 });
    } catch (e) {
      a = `（探测失败：${e.message}）`;
    }
    queries.push({ q, a });
  }
  const log = queries.map((x, i) => `Q${i + 1}：${x.q}\nA${i + 1}：${x.a}`).join("\n\n");
  let summary;
  try {
    const raw = await chatJson(ANALYSE, `公司：${name}\n\n${log}\n\n输出：{"known":true/false,"score":0-100,"howDescribed":"","accurate":"","competitors":[],"gaps":[],"verdict":""}`, { ...o, maxTokens: 1500 });
    summary = parseJsonLoose(raw);
  } catch (e) {
    return fail(json, "分析结果解析失败：" + e.message, 1);
  }
  const result = { company: name, region, industry, keywords, engine, sampledAt: new Date().toISOString(), queries, summary };
  writeJson(paths.detect, result);
  const score = Math.max(0, Math.min(100, Math.round(Number(summary.score) || 0)));
  const bar = "█".repeat(Math.round(score / 10)) + "░".repeat(10 - Math.round(score / 10));
  writeText(
    paths.report,
    `# AI 眼里的「${name}」

**结论**：${summary.verdict ?? ""}

**可见度**：${bar} ${score}/100

- 认识你：${summary.known ? "是" : "否"}
- 怎么描述你：${summary.howDescribed ?? ""}
- 准确吗：${summary.accurate ?? ""}
- 提到的同行：${(summary.competitors ?? []).join("、") || "无"}
- 缺口：${(summary.gaps ?? []).join("；") || "无"}

## 问答记录（${engine}）

${queries.map((x) => `### ${x.q}\n\n${x.a}`).join("\n\n")}

---
下一步：pxa ingest 整理资料 → pxa optimize 出优化清单 → pxa generate 生成答案页。
`,
  );
  return done(json, { ok: true, detect: paths.detect, report: paths.report, known: !!summary.known, score }, `AI 眼里的你 → ${paths.report}`);
}

export async function cmdDoctor(ctx) {
  try {
    const r = await ping({ provider: ctx.provider, model: ctx.model, key: ctx.key, base: ctx.base });
    logE(`✓ 后端正常（${r.ms}ms）：${r.sample}`);
    return done(ctx.json, { ok: true, ms: r.ms, sample: r.sample, provider: ctx.provider, model: ctx.model }, `✓ 后端正常（${r.ms}ms）：${r.sample}`);
  } catch (e) {
    return fail(ctx.json, "后端不可用：" + e.message, 1);
  }
}
