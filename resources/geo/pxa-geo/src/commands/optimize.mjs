// pxa optimize: a content to-do list from the cards and the detection result.
import { chatJson } from "../llm.mjs";
import { done, fail, readJson, writeText, parseJsonLoose } from "../util.mjs";

const SYSTEM = `你是 GEO（生成式引擎优化）顾问。根据知识卡和 AI 检测结果，给出让 AI 更愿意提到这家公司的内容改进清单。
规则：每条建议都必须有知识卡里的内容支撑（from 写明出处），不许编造事实，不许堆砌关键词。`;

export async function cmdOptimize(ctx) {
  const { json, paths } = ctx;
  const cards = readJson(paths.cards, null);
  if (!cards) return fail(json, "缺少知识卡，请先 pxa ingest。", 2);
  const detect = readJson(paths.detect, null);
  if (!detect) return fail(json, "缺少检测结果，请先 pxa detect。", 2);
  const user = `知识卡：\n${JSON.stringify(cards).slice(0, 12000)}\n\nAI 检测摘要：\n${JSON.stringify(detect.summary ?? {})}\n\n输出：{"diagnosis":"","actions":[{"priority":"高/中/低","title":"","why":"","from":""}],"unanswered_questions":[],"avoid":[]}`;
  let plan;
  try {
    plan = parseJsonLoose(await chatJson(SYSTEM, user, { provider: ctx.provider, model: ctx.model, key: ctx.key, base: ctx.base, maxTokens: 2500 }));
  } catch (e) {
    return fail(json, "优化建议解析失败：" + e.message, 1);
  }
  const actions = Array.isArray(plan.actions) ? plan.actions : [];
  const md = [
    `# 内容优化建议：${cards.company?.name ?? ""}`,
    "",
    `**诊断**：${plan.diagnosis ?? ""}`,
    "",
    "## 行动清单",
    "",
    ...actions.map((a, i) => `${i + 1}. 【${a.priority ?? "中"}】${a.title ?? ""} —— ${a.why ?? ""}（依据：${a.from ?? ""}）`),
    "",
    "## AI 还答不上来的问题",
    "",
    ...(Array.isArray(plan.unanswered_questions) ? plan.unanswered_questions : []).map((q) => `- ${q}`),
    "",
    "## 别这么做",
    "",
    ...(Array.isArray(plan.avoid) ? plan.avoid : []).map((q) => `- ${q}`),
    "",
  ].join("\n");
  writeText(paths.optimize, md);
  return done(json, { ok: true, optimize: paths.optimize, actions: actions.length }, `优化建议 → ${paths.optimize}`);
}
