#!/usr/bin/env node
// Fetches a web page and turns it into readable Markdown (headings, paragraphs,
// lists, links, tables as rows), dropping scripts, styles and navigation.
// node fetch-page.mjs URL [--max-chars 20000] [--links]
const argv = process.argv.slice(2);
const url = argv.find((a, i) => !a.startsWith("--") && (i === 0 || argv[i - 1] !== "--max-chars"));
const maxChars = argv.includes("--max-chars") ? Number(argv[argv.indexOf("--max-chars") + 1]) : 20000;
const keepLinks = argv.includes("--links");
const done = (obj, code = 0) => {
  console.log(JSON.stringify(obj));
  process.exit(code);
};
if (!url || !/^https?:\/\//i.test(url)) done({ ok: false, error: "用法：node fetch-page.mjs https://... [--max-chars N] [--links]" }, 2);

const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " ", middot: "·", mdash: "—", ndash: "–", hellip: "…", copy: "©" };
const decode = (s) =>
  s.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (m, e) =>
    e[0] === "#" ? String.fromCodePoint(e[1] === "x" || e[1] === "X" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10)) : entities[e.toLowerCase()] ?? m,
  );

function toMarkdown(html, base) {
  let s = html.replace(/<!--[\s\S]*?-->/g, "");
  s = s.replace(/<(head|script|style|noscript|svg|nav|footer|iframe|form)\b[\s\S]*?<\/\1>/gi, "");
  s = s.replace(/<h([1-6])[^>]*>([\s\S]*?)<\/h\1>/gi, (_, n, t) => `\n\n${"#".repeat(Number(n))} ${t}\n\n`);
  s = s.replace(/<a\s[^>]*href\s*=\s*["']([^"']+)["'][^>]*>([\s\S]*?)<\/a>/gi, (_, href, t) => {
    if (!keepLinks) return t;
    try {
      return `[${t}](${new URL(href, base).href})`;
    } catch {
      return t;
    }
  });
  s = s.replace(/<li[^>]*>/gi, "\n- ");
  s = s.replace(/<\/(p|div|section|article|ul|ol|table|blockquote|pre|header)>/gi, "\n\n");
  s = s.replace(/<br\s*\/?>/gi, "\n");
  s = s.replace(/<\/t[dh]>/gi, " | ").replace(/<tr[^>]*>/gi, "\n| ");
  s = s.replace(/<(strong|b)[^>]*>([\s\S]*?)<\/\1>/gi, "**$2**");
  s = s.replace(/<[^>]+>/g, "");
  s = decode(s);
  return s
    .split("\n")
    .map((l) => l.replace(/[ \t\u00a0]+/g, " ").trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

try {
  const res = await fetch(url, { headers: { "User-Agent": "Mozilla/5.0 (KavioBrowse)", Accept: "text/html,*/*" }, redirect: "follow", signal: AbortSignal.timeout(30000) });
  const type = res.headers.get("content-type") || "";
  const raw = await res.text();
  if (!res.ok) done({ ok: false, status: res.status, error: `HTTP ${res.status}` }, 1);
  const title = decode((/<title[^>]*>([\s\S]*?)<\/title>/i.exec(raw)?.[1] || "").trim());
  let text = /html/i.test(type) || /<html/i.test(raw) ? toMarkdown(raw, res.url) : raw;
  const truncated = maxChars > 0 && text.length > maxChars;
  if (truncated) text = text.slice(0, maxChars);
  done({ ok: true, url: res.url, title, chars: text.length, truncated, text });
} catch (e) {
  done({ ok: false, error: String(e.message || e) }, 1);
}
