// pxa inspect: an offline audit of one web page for AI friendliness. Twelve
// dimensions scored by fixed rules from the page, robots.txt and llms.txt,
// minus penalties for manipulation; a report page and two repair files.
import { runBounded, curlArgs, decodeBody, done, fail, logE, opt, writeText, esc, safeHref, today } from "../util.mjs";
import { renderPayBlock, payCss } from "../pay.mjs";
import { BRAND } from "../config.mjs";
import path from "node:path";

export const DIMS = [
  ["A 能不能抓到你", "robots", "AI 爬虫放行（robots.txt）", 12],
  ["A 能不能抓到你", "llms", "AI 网站说明书（llms.txt）", 12],
  ["B 好不好解析你", "schema", "结构化数据（JSON-LD）", 14],
  ["B 好不好解析你", "meta", "元信息 / 预览标签", 10],
  ["B 好不好解析你", "og", "社交 / 富预览（OpenGraph）", 5],
  ["C 愿不愿引用你", "stats", "数字 / 统计密度", 10],
  ["C 愿不愿引用你", "cite", "引用权威来源", 9],
  ["C 愿不愿引用你", "blocks", "可抽取答案块", 8],
  ["C 愿不愿引用你", "heading", "标题层级结构", 7],
  ["C 愿不愿引用你", "length", "正文充分度", 5],
  ["C 愿不愿引用你", "frontload", "前置 / 对题（开头就说清）", 4],
  ["D 认不认识你", "entity", "品牌实体 · 作者 · 新鲜度", 4],
];

export const AI_BOTS = [
  ["GPTBot", "ChatGPT 训练"],
  ["OAI-SearchBot", "ChatGPT 搜索"],
  ["ChatGPT-User", "ChatGPT 浏览"],
  ["ClaudeBot", "Claude"],
  ["PerplexityBot", "Perplexity"],
  ["Google-Extended", "Gemini/AI 概览"],
  ["CCBot", "Common Crawl(喂多数大模型)"],
  ["Applebot-Extended", "Apple AI"],
  ["Bytespider", "字节·豆包"],
  ["Baiduspider", "百度·文心"],
  ["PetalBot", "华为·小艺"],
  ["YisouSpider", "神马·UC"],
  ["Sogou web spider", "搜狗"],
  ["360Spider", "360"],
];

const MARKER = "\n__PXA_HTTP__";
const FETCH_LIMIT = 24 * 1024 * 1024;

// {status, body}: status 0 when curl gave none (start failure, cut-off output).
export async function httpGet(url, maxTime, proxy) {
  const r = await runBounded("curl", curlArgs(url, { maxTime, proxy, extra: ["-w", MARKER + "%{http_code}"] }), {
    timeoutMs: (maxTime + 5) * 1000,
    maxBytes: FETCH_LIMIT,
  });
  if (r.error) return { status: 0, body: "" };
  const at = r.out.lastIndexOf(Buffer.from(MARKER));
  if (at < 0) return { status: 0, body: decodeBody(r.out) };
  const status = parseInt(r.out.subarray(at + MARKER.length).toString("latin1"), 10) || 0;
  return { status, body: decodeBody(r.out.subarray(0, at)) };
}

const ENT = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " ", "#39": "'" };
const decodeEntities = (s) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, e) => {
    if (e[0] === "#") {
      const n = e[1] === "x" || e[1] === "X" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
      return n > 0 && n < 0x110000 ? String.fromCodePoint(n) : m;
    }
    return ENT[e.toLowerCase()] ?? m;
  });

const attr = (tag, name) => {
  const m = tag.match(new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, "i"));
  return m ? decodeEntities(m[1] ?? m[2] ?? m[3] ?? "") : undefined;
};
// An opening tag by name, quoted attribute values allowed to hold ">".
const tagRe = (name) => new RegExp(`<${name}\\b(?:[^>"']|"[^"]*"|'[^']*')*>`, "gi");
const stripTags = (s) => decodeEntities(s.replace(/<[^>]+>/g, " ")).replace(/\s+/g, " ").trim();

function collectTypes(v, types, sizes) {
  if (Array.isArray(v)) return v.forEach((x) => collectTypes(x, types, sizes));
  if (!v || typeof v !== "object") return;
  const t = v["@type"];
  for (const x of Array.isArray(t) ? t : t ? [t] : []) types.add(String(x));
  sizes.push(Object.keys(v).filter((k) => k !== "@context" && k !== "@type").length);
  for (const [k, x] of Object.entries(v)) if (k !== "@context") collectTypes(x, types, sizes);
}

const hostOf = (u) => {
  try {
    return new URL(u).hostname.toLowerCase();
  } catch {
    return "";
  }
};
const hostIs = (h, domains) => domains.some((d) => h === d || h.endsWith("." + d));
const AUTHORITY = ["wikipedia.org", "wikidata.org", "cnki.net", "xinhuanet.com", "people.com.cn", "who.int", "arxiv.org"];
const ENTITY = ["wikipedia.org", "wikidata.org", "linkedin.com", "crunchbase.com", "weibo.com", "zhihu.com", "baike.baidu.com", "qcc.com", "tianyancha.com"];
const isAuthority = (h) => hostIs(h, AUTHORITY) || /\.(gov|edu|org)(\.[a-z]{2})?$/.test(h);

export function parsePage(html, pageUrl) {
  const meta = {};
  for (const tag of html.match(tagRe("meta")) ?? []) {
    const key = attr(tag, "name") ?? attr(tag, "property") ?? attr(tag, "itemprop");
    const content = attr(tag, "content");
    if (key && content !== undefined && !(key.toLowerCase() in meta)) meta[key.toLowerCase()] = content.trim();
  }
  const titleM = html.match(/<title\b[^>]*>([\s\S]*?)<\/title>/i);
  const title = (titleM ? stripTags(titleM[1]) : "") || meta["og:title"] || "";
  const desc = meta["description"] || meta["og:description"] || "";
  const htmlTag = html.match(tagRe("html"));
  const lang = htmlTag ? attr(htmlTag[0], "lang") ?? "" : "";
  const links = html.match(tagRe("link")) ?? [];
  const relHas = (tag, word) => (attr(tag, "rel") ?? "").toLowerCase().split(/\s+/).includes(word);
  const canonical = links.some((l) => relHas(l, "canonical") && attr(l, "href"));
  const icon = links.some((l) => (attr(l, "rel") ?? "").toLowerCase().includes("icon"));
  const viewport = "viewport" in meta;
  const headings = [...html.matchAll(/<h([1-6])\b[^>]*>([\s\S]*?)<\/h\1>/gi)].map((m) => ({ level: Number(m[1]), text: stripTags(m[2]) }));

  const types = new Set();
  const sizes = [];
  for (const m of html.matchAll(/<script\b[^>]*type\s*=\s*["']?application\/ld\+json["']?[^>]*>([\s\S]*?)<\/script>/gi)) {
    try {
      collectTypes(JSON.parse(m[1]), types, sizes);
    } catch {}
  }
  const origin = (() => {
    try {
      return new URL(pageUrl).origin;
    } catch {
      return "";
    }
  })();
  const internal = [];
  const external = [];
  for (const m of html.matchAll(tagRe("a"))) {
    const href = attr(m[0], "href");
    if (!href || /^(mailto|tel|javascript):/i.test(href.trim())) continue;
    if (/^https?:\/\//i.test(href)) {
      let o = "";
      try {
        o = new URL(href).origin;
      } catch {}
      (o === origin ? internal : external).push(href);
    } else internal.push(href);
  }
  const body = html.replace(/<script\b[\s\S]*?<\/script>/gi, " ").replace(/<style\b[\s\S]*?<\/style>/gi, " ");
  const text = stripTags(body).slice(0, 200000);
  const lineText = decodeEntities(body.replace(/<(br|\/?(p|li|div|tr|h[1-6]|section|article|ul|ol))\b[^>]*>/gi, "\n").replace(/<[^>]+>/g, " "));
  return { html, meta, title, desc, lang, canonical, icon, viewport, headings, types, maxMembers: sizes.length ? Math.max(...sizes) : 0, internal, external, text, lineText };
}

const count = (s, re) => (s.match(re) ?? []).length;
const STAT_RE = /\d+(?:\.\d+)?\s*[%％]|[¥$]\s?\d|\d{4}年|\d+(?:\.\d+)?\s*(?:万|亿|倍|个|名|家|款|次|元)|\bNo\.?\s*\d+|第\s*\d+/g;
const DEF_RE = /是指|是一[种个家款]|指的是|定义为|称为|\bis a\b|\bmeans\b|\brefers to\b/gi;
const STEP_RE = /第[一二三四五六七八九十\d]+步|步骤\s*\d|首先[，、]|\bstep\s*\d/gi;
const QUESTION_HEAD = /[?？]$|^(如何|怎么|怎样|什么|为什么|哪些|是否|多少)/;

export function measure(p) {
  const cjk = count(p.text, /[\u4e00-\u9fff]/g);
  const latin = count(p.text, /[A-Za-z]{2,}/g);
  const quotes = count(p.html, /<blockquote\b/gi) + count(p.text, /“[^”]{8,}”|"[^"]{8,}"/g);
  const steps = count(p.lineText, STEP_RE) + count(p.lineText, /^[ \t]*\d+(?:\.(?!\d)|\)|、)/gm);
  const extHosts = p.external.map(hostOf);
  const metaValues = Object.values(p.meta).map(hostOf);
  const modified = p.meta["article:modified_time"] || (p.html.match(/"dateModified"\s*:\s*"([^"]*)"/) ?? [])[1] || "";
  return {
    words: cjk + latin,
    stats: count(p.text, STAT_RE),
    defs: count(p.text, DEF_RE),
    lists: count(p.html, /<(ul|ol)\b/gi),
    tables: count(p.html, /<table\b/gi),
    quotes,
    steps,
    questionHeads: p.headings.filter((h) => QUESTION_HEAD.test(h.text)).length,
    h1: p.headings.filter((h) => h.level === 1).length,
    h23: p.headings.filter((h) => h.level === 2 || h.level === 3).length,
    authority: extHosts.filter(isAuthority).length,
    entityLinks: extHosts.filter((h) => hostIs(h, ENTITY)).length + metaValues.filter((h) => h && hostIs(h, ENTITY)).length,
    author: /"author"\s*:|itemprop\s*=\s*["']?author|rel\s*=\s*["']?author|作者[:：]/i.test(p.html),
    modified,
  };
}

// {blocked: [names], present}
export function robotsCheck(body) {
  if (!body || !/user-agent/i.test(body)) return { present: false, blocked: [] };
  const groups = new Map();
  let agents = [];
  let lastWasAgent = false;
  for (const raw of body.split(/\r?\n/)) {
    const line = raw.replace(/#.*/, "").trim();
    const m = line.match(/^([A-Za-z-]+)\s*:\s*(.*)$/);
    if (!m) continue;
    const key = m[1].toLowerCase();
    const val = m[2].trim();
    if (key === "user-agent") {
      if (!lastWasAgent) agents = [];
      const a = val.toLowerCase();
      agents.push(a);
      if (!groups.has(a)) groups.set(a, []);
      lastWasAgent = true;
    } else {
      lastWasAgent = false;
      if (key === "disallow") for (const a of agents) groups.get(a).push(val);
    }
  }
  const blocked = AI_BOTS.filter(([bot]) => {
    const rules = groups.get(bot.toLowerCase()) ?? groups.get("*") ?? [];
    return rules.includes("/");
  }).map(([bot]) => bot);
  return { present: true, blocked };
}

export function llmsCheck({ status, body }) {
  const b = String(body ?? "");
  const present = status === 200 && b.trim() !== "" && !b.trimStart().startsWith("<") && /^# \S/m.test(b);
  if (!present) return { present: false, pct: 0 };
  let pct = 40;
  if (/^>/m.test(b)) pct += 20;
  if (/^## /m.test(b)) pct += 20;
  if (/\]\(https?:|^\s*-?\s*https?:\/\//im.test(b)) pct += 20;
  return { present: true, pct };
}

const clamp = (n) => Math.max(0, Math.min(100, Math.round(n)));
const len = (s) => [...String(s ?? "")].length;

export function scoreDims(p, m, robots, llms, keyword, now = Date.now()) {
  const r = {};
  const put = (key, pct, detail, fixes = []) => (r[key] = { pct: clamp(pct), detail, fixes });

  if (!robots.present) put("robots", 82, "没找到 robots.txt：默认放行所有爬虫，但也没有对 AI 爬虫表态。", ["补一个 robots.txt，明确放行 GPTBot、ClaudeBot 等 AI 爬虫"]);
  else {
    const pct = ((AI_BOTS.length - robots.blocked.length) / AI_BOTS.length) * 100;
    put("robots", pct, robots.blocked.length ? `robots.txt 挡住了 ${robots.blocked.length} 个 AI 爬虫：${robots.blocked.join("、")}。` : "robots.txt 放行了全部 14 个主流 AI 爬虫。",
      robots.blocked.length ? [`在 robots.txt 里放行 ${robots.blocked.slice(0, 4).join("、")} 等 AI 爬虫`] : []);
  }

  put("llms", llms.pct, llms.present ? `有 llms.txt，完整度 ${llms.pct}%。` : "网站根目录没有 llms.txt（AI 的网站说明书）。",
    llms.pct >= 100 ? [] : [llms.present ? "把 llms.txt 补全：一句话摘要（> 开头）、## 分节和完整链接" : "把本报告生成的 llms.txt 草稿改好后上传到网站根目录"]);

  let schema = 0;
  if (p.types.size) {
    schema = 40 + (p.maxMembers >= 5 ? 30 : 6 * p.maxMembers);
    if (p.types.has("Organization") || p.types.has("LocalBusiness")) schema += 15;
    if (p.types.has("WebSite")) schema += 8;
    if (["FAQPage", "Article", "BlogPosting", "Product", "BreadcrumbList"].some((t) => p.types.has(t))) schema += 7;
  }
  put("schema", schema, p.types.size ? `找到 JSON-LD 类型：${[...p.types].join("、")}。` : "页面没有 JSON-LD 结构化数据。",
    schema >= 80 ? [] : ["在页面 <head> 加入 Organization / WebSite 结构化数据（可用本报告的骨架）"]);

  const tl = len(p.title);
  const dl = len(p.desc);
  const meta = (tl ? (tl >= 8 && tl <= 64 ? 28 : 16) : 0) + (dl ? (dl >= 40 && dl <= 170 ? 24 : 14) : 0) + (p.canonical ? 16 : 0) + (p.lang ? 14 : 0) + (p.viewport ? 10 : 0) + (p.icon ? 8 : 0);
  const metaFix = [];
  if (!tl) metaFix.push("加上 <title> 标题（8-64 字）");
  else if (tl < 8 || tl > 64) metaFix.push(`标题 ${tl} 字，调整到 8-64 字`);
  if (!dl) metaFix.push("加上 meta description（40-170 字）");
  else if (dl < 40 || dl > 170) metaFix.push(`描述 ${dl} 字，调整到 40-170 字`);
  if (!p.canonical) metaFix.push("加上 canonical 链接");
  if (!p.lang) metaFix.push("给 <html> 标上 lang 语言");
  put("meta", meta, `标题 ${tl} 字，描述 ${dl} 字${p.canonical ? "，有 canonical" : ""}${p.lang ? "，有 lang" : ""}${p.viewport ? "，有 viewport" : ""}${p.icon ? "，有图标" : ""}。`, metaFix);

  const ogHave = ["og:title", "og:description", "og:image", "og:type"].filter((k) => p.meta[k]).length + (p.meta["twitter:card"] ? 1 : 0);
  const og = (ogHave / 5) * 100;
  put("og", og, `OpenGraph / Twitter 预览标签 ${ogHave}/5 个。`, og >= 80 ? [] : ["补齐 og:title、og:description、og:image、og:type 与 twitter:card"]);

  const stats = m.words < 60 ? 0 : Math.min(100, (m.stats / (m.words / 150)) * 60 + (m.stats >= 1 ? 20 : 0));
  put("stats", stats, `正文约 ${m.words} 字，含 ${m.stats} 处数字 / 统计。`, stats >= 70 ? [] : ["在正文里用具体数字说话：年份、客户数、百分比、价格"]);

  const cite = m.authority >= 2 ? 100 : m.authority === 1 ? 55 : 0;
  put("cite", cite, `引用了 ${m.authority} 个权威来源链接。`, cite >= 100 ? [] : ["引用政府、行业协会、百科或论文等权威来源并加链接"]);

  const blocks = Math.min(100, (m.lists + m.tables + Math.min(3, Math.floor(m.defs / 2)) + Math.min(2, m.quotes) + Math.min(2, Math.floor(m.steps / 2))) * 16);
  put("blocks", blocks, `列表 ${m.lists} 个，表格 ${m.tables} 个，定义句 ${m.defs} 处，引述 ${m.quotes} 处，步骤 ${m.steps} 处。`, blocks >= 70 ? [] : ["多用列表、表格、定义句和分步骤说明，方便 AI 直接摘取答案"]);

  let heading = 60;
  heading += m.h1 === 1 ? 15 : m.h1 === 0 ? -25 : -12;
  heading += m.h23 >= 3 ? 15 : -5 * (3 - m.h23);
  if (m.questionHeads >= 1) heading += 10;
  const headFix = [];
  if (m.h1 !== 1) headFix.push(m.h1 === 0 ? "加一个唯一的 <h1> 主标题" : `页面有 ${m.h1} 个 <h1>，只保留一个`);
  if (m.h23 < 3) headFix.push("用至少 3 个 <h2>/<h3> 小标题分节");
  if (!m.questionHeads) headFix.push("用问题式小标题（如何…？为什么…？）对上用户的提问");
  put("heading", heading, `h1 ${m.h1} 个，h2/h3 ${m.h23} 个，问题式标题 ${m.questionHeads} 个。`, heading >= 80 ? [] : headFix);

  const length = m.words < 200 ? 20 : m.words < 500 ? 50 : m.words <= 4000 ? 100 : 82;
  put("length", length, `正文约 ${m.words} 字。`, length >= 80 ? [] : [m.words > 4000 ? "正文过长，拆成几页" : "正文太短，至少写到 500 字"]);

  const head = [...p.text].slice(0, 160).join("");
  let front = 40;
  if (keyword ? head.includes(keyword) : /[\u4e00-\u9fff]{2}/.test(head)) front += 30;
  if (keyword ? p.title.includes(keyword) : !!p.title) front += 30;
  put("frontload", front, keyword ? `开头 160 字${head.includes(keyword) ? "" : "没有"}提到「${keyword}」。` : "开头是否直接说明主题。", front >= 80 ? [] : ["第一段就讲清楚你是谁、做什么、在哪里"]);

  let entity = 0;
  if (m.entityLinks) entity += 55;
  if (m.author) entity += 20;
  if (m.modified) {
    const t = Date.parse(m.modified);
    entity += !Number.isNaN(t) && now - t < 365 * 86400000 ? 25 : 8;
  }
  const entFix = [];
  if (!m.entityLinks) entFix.push("链接到公司的百科、知乎、领英或企业信用页，让 AI 确认你是谁");
  if (!m.author) entFix.push("标明作者或发布机构");
  if (!m.modified) entFix.push("标注更新时间（dateModified）");
  put("entity", entity, `实体链接 ${m.entityLinks} 个${m.author ? "，有作者" : ""}${m.modified ? "，更新时间 " + m.modified : ""}。`, entity >= 80 ? [] : entFix);
  return r;
}

export function penalties(html) {
  const notes = [];
  let pen = 0;
  if (/style\s*=\s*["'][^"']*(display\s*:\s*none|visibility\s*:\s*hidden|font-size\s*:\s*0(?![.\d]*[1-9]))/i.test(html)) {
    const m = html.match(/<[a-z][^>]*style\s*=\s*["'][^"']*display\s*:\s*none[^>]*>/i);
    if (m) {
      const after = html.slice(m.index + m[0].length, m.index + m[0].length + 600);
      if (stripTags(after).length > 120) {
        pen += 5;
        notes.push("疑似隐藏文字（display:none 里塞了正文）—— 被判作弊会掉权重");
      }
    }
  }
  if (/<!--[\s\S]{0,400}?(ignore\s+previous|as an ai|system\s*prompt|assistant\s*:|忽略以上指令|忽略之前指令)[\s\S]{0,400}?-->/i.test(html)) {
    pen += 6;
    notes.push("HTML 注释里疑似提示注入内容 —— 会被 AI 平台拉黑");
  }
  return { penalty: Math.min(10, pen), notes };
}

export function scoreLabel(s) {
  if (s <= 35) return "AI 基本读不懂你（急需优化）";
  if (s <= 67) return "打了地基，还差临门一脚";
  if (s <= 85) return "对 AI 挺友好，可再精修";
  return "AI 友好度优秀";
}

export function genLlmsTxt({ name, title, host, desc, url }) {
  const t = name || title || host || "本站";
  const summary = [...String(desc || t + " 的官方网站。").replace(/\s+/g, " ").trim()].slice(0, 180).join("");
  const base = url.replace(/\/+$/, "");
  return `# ${t}

> ${summary}

## 核心页面

- [首页](${base}/): 网站首页，公司概况
- [关于我们](${base}/about): 公司介绍、资质与团队
- [产品 / 服务](${base}/services): 提供的产品和服务
- [联系方式](${base}/contact): 电话、地址与营业时间

## 常见问题

- [常见问题](${base}/faq): 客户最常问的问题与答案

## Optional

- [新闻 / 博客](${base}/blog): 最新动态与行业文章

<!-- 请按你网站的真实路径修改以上链接，然后上传到网站根目录 /llms.txt -->
`;
}

export function genSchema({ name, title, origin, url, desc }) {
  const n = name || title || origin.replace(/^https?:\/\//, "") || "你的公司";
  const doc = {
    "@context": "https://schema.org",
    "@graph": [
      {
        "@type": "Organization",
        name: n,
        url: origin || url,
        description: [...String(desc || n + " 官方介绍")].slice(0, 200).join(""),
        logo: origin + "/logo.png",
        sameAs: ["https://www.zhihu.com/org/你的机构号", "https://www.linkedin.com/company/你的公司", "https://baike.baidu.com/item/你的词条"],
        contactPoint: { "@type": "ContactPoint", telephone: "+86-000-0000-0000", contactType: "customer service", areaServed: "CN" },
      },
      { "@type": "WebSite", name: n, url: origin || url },
    ],
  };
  return JSON.stringify(doc, null, 2) + "\n<!-- 把上面的 JSON 放进 <script type=\"application/ld+json\"> 标签，贴到页面 <head> 里 -->\n";
}

export async function cmdInspect(ctx) {
  const { args, json, paths } = ctx;
  let url = (opt(args, "url") ?? (typeof args._[1] === "string" ? args._[1] : "")).trim();
  if (!url) return fail(json, "缺少网址。用 pxa inspect --url https://你的网站", 2);
  if (!/^https?:\/\//i.test(url)) url = "https://" + url;
  const name = (opt(args, "name") ?? "").trim();
  const keyword = (opt(args, "keyword") ?? name).trim();
  const proxy = opt(args, "proxy");

  logE("抓取 " + url);
  const page = await httpGet(url, 20, proxy);
  if (page.body.length < 80) return fail(json, `抓不到页面内容（${page.status || "网络失败"}）。检查网址是否可公开访问、是否需要代理（--proxy）。`, 1);
  let origin = "";
  let host = "";
  try {
    const u = new URL(url);
    origin = u.origin;
    host = u.host;
  } catch {}
  const [robotsRes, llmsRes] = await Promise.all([httpGet(origin + "/robots.txt", 12, proxy), httpGet(origin + "/llms.txt", 12, proxy)]);

  const p = parsePage(page.body, url);
  const m = measure(p);
  const robots = robotsCheck(robotsRes.status === 200 ? robotsRes.body : "");
  const llms = llmsCheck(llmsRes);
  const scored = scoreDims(p, m, robots, llms, keyword);
  const dims = DIMS.map(([group, key, label, weight]) => ({ key, label, group, weight, ...scored[key] }));
  const { penalty, notes } = penalties(page.body);
  const score = clamp(dims.reduce((s, d) => s + (d.weight * d.pct) / 100, 0) - penalty);

  const llmsDraft = genLlmsTxt({ name, title: p.title, host, desc: p.desc, url });
  const schemaDraft = genSchema({ name, title: p.title, origin, url, desc: p.desc });
  let llmsPath = path.join(paths.site, "llms.txt");
  let schemaPath = path.join(paths.site, "结构化数据-schema.jsonld");
  try {
    writeText(llmsPath, llmsDraft);
  } catch {
    llmsPath = "";
  }
  try {
    writeText(schemaPath, schemaDraft);
  } catch {
    schemaPath = "";
  }
  const result = {
    url, host, name, sampledAt: new Date().toISOString(), score, penalty, penNotes: notes, dims,
    meta: { title: p.title, desc: p.desc, words: m.words, h1: m.h1, h23: m.h23 },
    llmsExists: llms.present, llmsPath, schemaPath, llmsDraft, schemaDraft,
  };
  const reportPath = path.join(paths.site, "网页AI友好度诊断.html");
  try {
    writeText(reportPath, renderReport(result));
  } catch (e) {
    return fail(json, "写报告失败：" + e.message, 1);
  }
  logE(`AI 友好度 ${score}/100（${scoreLabel(score)}）`);
  return done(json, { ok: true, page: reportPath, score, url, llms: llmsPath, schema: schemaPath }, `AI 友好度 ${score}/100 → ${reportPath}`);
}

const tone = (pct) => (pct >= 80 ? "ok" : pct >= 45 ? "warn" : "bad");

export function renderReport(r) {
  const groups = [...new Set(r.dims.map((d) => d.group))];
  const body = groups
    .map((g) => `<section class="grp"><h2>${esc(g)}</h2>${r.dims
      .filter((d) => d.group === g)
      .map((d) => `<div class="dim"><div class="dh"><span>${esc(d.label)}</span><b class="${tone(d.pct)}">${d.pct}</b></div><div class="bar"><i class="${tone(d.pct)}" style="width:${d.pct}%"></i></div><p>${esc(d.detail)}</p></div>`)
      .join("")}</section>`)
    .join("\n");
  const fixes = r.dims
    .flatMap((d) => d.fixes.map((f) => ({ f, w: d.weight * (100 - d.pct) })))
    .sort((a, b) => b.w - a.w)
    .slice(0, 8);
  const fixHtml = fixes.length ? `<ol>${fixes.map((x) => `<li>${esc(x.f)}</li>`).join("")}</ol>` : "<p>👍 没有明显短板，保持更新就好。</p>";
  const pen = r.penNotes.length ? `<div class="pen"><b>扣分 ${r.penalty}</b><ul>${r.penNotes.map((n) => `<li>${esc(n)}</li>`).join("")}</ul></div>` : "";
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>网页 AI 友好度诊断 · ${esc(r.host || r.url)}｜${BRAND}</title>
<style>
body{margin:0;font-family:-apple-system,"PingFang SC","Microsoft YaHei",sans-serif;background:#f8fafc;color:#0f172a}
main{max-width:920px;margin:0 auto;padding:24px}.brand{color:#64748b}
.hero{display:flex;gap:24px;align-items:center;background:#fff;border-radius:16px;padding:20px;margin:16px 0}
.ring{width:120px;height:120px;border-radius:50%;display:grid;place-items:center;background:conic-gradient(#0ea5e9 ${r.score}%,#e2e8f0 0)}
.ring span{width:96px;height:96px;border-radius:50%;background:#fff;display:grid;place-items:center;font-size:32px;font-weight:700}
.band{background:#e0f2fe;border-radius:12px;padding:12px 16px}.grp{background:#fff;border-radius:12px;padding:12px 16px;margin:12px 0}
.dh{display:flex;justify-content:space-between}.bar{height:8px;background:#e2e8f0;border-radius:4px}.bar i{display:block;height:100%;border-radius:4px}
.ok{color:#16a34a}.warn{color:#d97706}.bad{color:#dc2626}i.ok{background:#16a34a}i.warn{background:#d97706}i.bad{background:#dc2626}
.pen{background:#fee2e2;border-radius:12px;padding:12px 16px}pre{white-space:pre-wrap;background:#0f172a;color:#e2e8f0;padding:12px;border-radius:8px;overflow:auto}
footer{color:#64748b;font-size:12px;margin-top:24px}
${payCss}
</style></head><body><main>
<div class="brand">🔎 ${BRAND} · 网页 AI 友好度诊断（免费）</div>
<h1>${esc(r.host || r.url)}</h1>
<div>${esc(r.url)} · 正文约 ${r.meta.words} 字 · ${esc(String(r.sampledAt).slice(0, 10))}</div>
<div class="hero"><div class="ring"><span>${r.score}</span></div><div><h2>${esc(scoreLabel(r.score))}</h2><p>抓取、解析、引用、认人四个环节，决定 AI 会不会在回答里提到你。</p></div></div>
<div class="band">研究显示：带统计数字、权威引用和清晰结构的页面，被生成式引擎引用的概率可提升三到四成。</div>
${pen}
${body}
<h2>优先改这些（按影响力排序）</h2>${fixHtml}
<h2>两份现成的修复文件</h2>
<h3>llms.txt${r.llmsPath ? " → " + esc(r.llmsPath) : ""}</h3><pre>${esc(r.llmsDraft)}</pre>
<h3>JSON-LD${r.schemaPath ? " → " + esc(r.schemaPath) : ""}</h3><pre>${esc(r.schemaDraft)}</pre>
<div class="band">AI 引用的不是“最会做广告的”，而是“最容易被读懂、最值得信任的”页面。</div>
${renderPayBlock()}
<footer>${today()} · 本报告为静态分析，不调用任何模型 · 方法说明：<a href="${safeHref("https://arxiv.org/abs/2311.09735")}" target="_blank" rel="noopener">GEO 研究</a> · <a href="${safeHref("https://llmstxt.org")}" target="_blank" rel="noopener">llms.txt</a></footer>
</main></body></html>
`;
}
