// pxa ingest: knowledge cards extracted from the owner's own materials.
import path from "node:path";
import { chatJson } from "../llm.mjs";
import { done, fail, warn, readMaterials, writeJson, parseJsonLoose, opt } from "../util.mjs";
import { projectPaths } from "../config.mjs";

const LIMIT = 40000;
const CARD_SCHEMA = `{"company":{"name":"","person":"","region":"","industry":"","intro":"","contact":"","address":""},
"services":[{"name":"","desc":"","audience":"","process":"","priceRange":""}],
"products":[{"name":"","desc":"","specs":""}],
"cases":[{"title":"","problem":"","solution":"","result":""}],
"faqs":[{"q":"","a":""}],
"opinions":[{"topic":"","view":""}],
"keywords":["3-8 个"]}`;

const SYSTEM = `你是资料整理员，把老板自己的资料提炼成结构化的知识卡。
规则：只使用资料里明确写到的内容，资料里没有的一律留空，绝不编造；尽量保留老板自己的原话和说法。`;

// The materials joined for the model, cut to the limit. {text, truncated}
export function joinMaterials(files) {
  const text = files.map((f) => `# 资料：${f.name}\n${f.text}`).join("\n---\n");
  return text.length > LIMIT ? { text: text.slice(0, LIMIT), truncated: true } : { text, truncated: false };
}

const LISTS = ["services", "products", "cases", "faqs", "opinions", "keywords"];

export async function cmdIngest(ctx) {
  const { args, json } = ctx;
  const project = opt(args, "project") ?? (typeof args._[1] === "string" ? args._[1] : undefined);
  const paths = projectPaths(project);
  const mats = readMaterials(paths.materials);
  if (mats.missing) return fail(json, `没找到资料目录：${paths.materials}\n请把资料（.txt/.md 等）放进去，或用 --project 指定目录。`, 2);
  if (!mats.files.length) return fail(json, `资料目录里没有可读的文本资料：${paths.materials}`, 2);
  if (mats.skipped.length) warn(`跳过 ${mats.skipped.length} 个文件：${mats.skipped.slice(0, 8).join("、")}`);
  const { text, truncated } = joinMaterials(mats.files);
  if (truncated) warn(`资料超过 ${LIMIT} 字，只取前 ${LIMIT} 字。`);
  const user = `按这个结构输出知识卡：\n${CARD_SCHEMA}\n\n=== 原始资料开始 ===\n${text}\n=== 原始资料结束 ===`;
  const raw = await chatJson(SYSTEM, user, { provider: ctx.provider, model: ctx.model, key: ctx.key, base: ctx.base, maxTokens: 4000 });
  let cards;
  try {
    cards = parseJsonLoose(raw);
  } catch (e) {
    return fail(json, "提炼结果解析失败：" + e.message, 1);
  }
  if (!cards || typeof cards !== "object" || Array.isArray(cards)) cards = {};
  cards.company = cards.company && typeof cards.company === "object" ? cards.company : {};
  for (const k of LISTS) if (!Array.isArray(cards[k])) cards[k] = [];
  cards._meta = { sources: mats.files.map((f) => f.name), truncated, generatedAt: new Date().toISOString() };
  writeJson(paths.cards, cards);
  const counts = { 服务: cards.services.length, 产品: cards.products.length, 案例: cards.cases.length, 问答: cards.faqs.length, 观点: cards.opinions.length };
  return done(json, { ok: true, cards: paths.cards, company: cards.company.name ?? "", counts, truncated }, `知识卡 → ${paths.cards}`);
}

export const materialsDir = (p) => path.join(p, "materials");
