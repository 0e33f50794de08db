// pxa questions: the industry's frequent questions with answers drawn only
// from the knowledge cards; --merge adds the finished ones to the cards.
import path from "node:path";
import { chatJson } from "../llm.mjs";
import { done, fail, warn, opt, readJson, writeJson, writeText, parseJsonLoose } from "../util.mjs";

export function questionCount(v) {
  const n = parseInt(typeof v === "string" ? v : "", 10);
  return Math.max(5, Math.min(30, Number.isNaN(n) ? 12 : n));
}

const SYSTEM = `你是行业内容策划。列出这个行业的顾客最常问 AI 的问题（按热度排序），并只用知识卡里的内容作答；知识卡里没有的，答案写“（待老板补充）”。`;

export async function cmdQuestions(ctx) {
  const { args, json, paths } = ctx;
  const cards = readJson(paths.cards, null);
  const industry = (opt(args, "industry") ?? cards?.company?.industry ?? "").trim();
  if (!industry) return fail(json, '缺少行业。用 --industry "行业" 指定，或先 pxa ingest 从资料提炼。', 2);
  const region = (opt(args, "region") ?? cards?.company?.region ?? "").trim();
  const n = questionCount(args.n);
  const user = `行业：${industry}${region ? "\n地区：" + region : ""}\n问题数量：${n}\n知识卡：\n${JSON.stringify(cards ?? {}).slice(0, 8000)}\n\n输出：{"questions":[{"q":"","a":"","need":"","hot":"高/中"}]}`;
  let out;
  try {
    out = parseJsonLoose(await chatJson(SYSTEM, user, { provider: ctx.provider, model: ctx.model, key: ctx.key, base: ctx.base, maxTokens: 3500 }));
  } catch (e) {
    return fail(json, "生成失败：" + e.message, 1);
  }
  const qs = (Array.isArray(out?.questions) ? out.questions : []).filter((x) => x && typeof x.q === "string" && x.q.trim());
  if (!qs.length) return fail(json, "没有生成到问题，换个说法或补充行业信息重试。", 1);
  const file = path.join(path.dirname(paths.report), "行业问答.md");
  writeText(file, `# ${region}${industry} 行业高频问答\n\n` + qs.map((x, i) => `## ${i + 1}. ${x.q}（热度：${x.hot ?? "中"}）\n\n${x.a ?? ""}\n`).join("\n"));
  const todo = qs.filter((x) => String(x.a ?? "").includes("待")).length;
  if (todo) warn(`${todo} 条答案需要老板补充（含“待”）。`);
  let merged = 0;
  if (args.merge === true && cards) {
    cards.faqs = Array.isArray(cards.faqs) ? cards.faqs : [];
    const known = new Set(cards.faqs.map((f) => f?.q));
    for (const x of qs) {
      if (String(x.a ?? "").includes("待") || known.has(x.q)) continue;
      cards.faqs.push({ q: x.q, a: x.a ?? "" });
      known.add(x.q);
      merged++;
    }
    if (merged) writeJson(paths.cards, cards);
  }
  return done(json, { ok: true, file, count: qs.length, merged, todo }, `行业问答 → ${file}`);
}
