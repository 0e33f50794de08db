// The optional automatic layer of the check panel: fetches the result pages
// of two web search engines and lets a model judge whether the business shows up.
import { runBounded, curlArgs, decodeBody } from "./util.mjs";
import { chatJson } from "./llm.mjs";
import { parseJsonLoose } from "./util.mjs";
import { AUTO_IDS } from "./channels.mjs";

export function htmlToText(html) {
  return String(html)
    .replace(/<script\b[\s\S]*?<\/script>/gi, " ")
    .replace(/<style\b[\s\S]*?<\/style>/gi, " ")
    .replace(/<[^>]+>/g, " ")
    .replace(/&nbsp;/g, " ")
    .replace(/&amp;/g, "&")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/\s+/g, " ")
    .trim();
}

const JUDGE_SYSTEM = [
  "你是搜索结果页的判读员。下面是某搜索引擎针对一个公司名的结果页正文，里面有被回显的查询词和导航噪声。",
  "判断：这家公司是否作为一个真实、具体的主体出现在结果里（有它的官网/主页/词条/相关报道/店铺等），而不是仅仅因为查询词被回显、或只是零散的无关同名片段。",
  "诚实：不确定或只有噪声就判 found=false。",
].join("\n");

// {id: {status: "hit"|"miss"|"manual", note}}
export async function autoProbe(items, { name, region, proxy, provider, model, key, base }) {
  const out = {};
  for (const item of items.filter((i) => AUTO_IDS.includes(i.id))) {
    const r = await runBounded("curl", curlArgs(item.url, { maxTime: 14, proxy }), { timeoutMs: 18000, maxBytes: 16 * 1024 * 1024 });
    const html = r.error || r.code !== 0 ? "" : decodeBody(r.out);
    const text = htmlToText(html).slice(0, 6000);
    if (text.length < 200) {
      out[item.id] = { status: "manual", note: "网络抓取失败/被拦" };
      continue;
    }
    try {
      const user = `公司：${name}${region ? "（" + region + "）" : ""}\n渠道：${item.name}\n结果页正文：\n${text}\n\n按这个格式回答：{"found":true/false,"evidence":"不超过40字的依据"}`;
      const raw = await chatJson(JUDGE_SYSTEM, user, { provider, model, key, base, maxTokens: 300, timeoutSec: 90 });
      const v = parseJsonLoose(raw);
      out[item.id] = { status: v.found === true ? "hit" : "miss", note: [...String(v.evidence ?? "")].slice(0, 60).join("") };
    } catch (e) {
      out[item.id] = { status: "manual", note: "判读失败：" + (e.message || e) };
    }
  }
  return out;
}
