// The check panel's channels: where a business owner looks themselves up.
import { FAVICON_SERVICE } from "./config.mjs";

export const CHANNELS = [
  {
    key: "aiSearch", name: "AI 搜索", icon: "🤖",
    items: [
      ["perplexity", "Perplexity", "https://www.perplexity.ai/search?q=%s"],
      ["metaso", "秘塔 Metaso", "https://metaso.cn/?q=%s"],
      ["genspark", "Genspark", "https://www.genspark.ai/search?query=%s"],
      ["felo", "Felo", "https://felo.ai/search?q=%s"],
      ["you", "You.com", "https://you.com/search?q=%s"],
      ["exa", "Exa", "https://exa.ai/search?q=%s"],
    ],
  },
  {
    key: "aiChat", name: "AI 对话", icon: "💬",
    items: [
      ["doubao", "豆包", "https://www.doubao.com/chat/?q=%s"],
      ["deepseek", "DeepSeek", "https://chat.deepseek.com/?q=%s"],
      ["kimi", "Kimi", "https://www.kimi.com/?q=%s"],
      ["yuanbao", "腾讯元宝", "https://yuanbao.tencent.com/chat?q=%s"],
      ["wenxin", "文心一言", "https://yiyan.baidu.com/?q=%s"],
      ["tongyi", "通义千问", "https://www.tongyi.com/?q=%s"],
      ["chatglm", "智谱清言", "https://chatglm.cn/main/alltoolsdetail?q=%s"],
      ["minimax", "海螺 MiniMax", "https://chat.minimaxi.com/?q=%s"],
      ["mimo", "小米 MiMo", "https://aistudio.xiaomimimo.com/?q=%s"],
      ["xinghuo", "讯飞星火", "https://xinghuo.xfyun.cn/desk?q=%s"],
      ["tiangong", "昆仑天工", "https://www.tiangong.cn/?q=%s"],
      ["yuewen", "阶跃跃问", "https://yuewen.cn/chats/new?q=%s"],
      ["chatgpt", "ChatGPT", "https://chatgpt.com/?q=%s"],
      ["claude", "Claude", "https://claude.ai/new?q=%s"],
      ["gemini", "Gemini", "https://gemini.google.com/app?q=%s"],
      ["grok", "Grok", "https://grok.com/?q=%s"],
    ],
  },
  {
    key: "traditional", name: "传统搜索", icon: "🔍",
    items: [
      ["baidu", "百度", "https://www.baidu.com/s?wd=%s"],
      ["google", "Google", "https://www.google.com/search?q=%s"],
      ["bing", "必应 Bing", "https://www.bing.com/search?q=%s"],
      ["sogou", "搜狗", "https://www.sogou.com/web?query=%s"],
      ["duckduckgo", "DuckDuckGo", "https://duckduckgo.com/?q=%s"],
    ],
  },
  {
    key: "social", name: "社交/内容", icon: "📱",
    items: [
      ["xiaohongshu", "小红书", "https://www.xiaohongshu.com/search_result?keyword=%s"],
      ["douyin", "抖音", "https://www.douyin.com/search/%s"],
      ["weibo", "微博", "https://s.weibo.com/weibo?q=%s"],
      ["zhihu", "知乎", "https://www.zhihu.com/search?q=%s"],
      ["twitter", "推特 X", "https://x.com/search?q=%s"],
      ["reddit", "Reddit", "https://www.reddit.com/search/?q=%s"],
      ["facebook", "Facebook", "https://www.facebook.com/search/top?q=%s"],
    ],
  },
  {
    key: "video", name: "视频", icon: "🎥",
    items: [
      ["bilibili", "哔哩哔哩", "https://search.bilibili.com/all?keyword=%s"],
      ["douyin_v", "抖音视频", "https://www.douyin.com/search/%s"],
      ["xigua", "西瓜视频", "https://www.ixigua.com/search/%s"],
      ["youtube", "YouTube", "https://www.youtube.com/results?search_query=%s"],
    ],
  },
  {
    key: "knowledge", name: "百科/知识", icon: "📚",
    items: [
      ["baike", "百度百科", "https://baike.baidu.com/search?word=%s"],
      ["zhihu_k", "知乎", "https://www.zhihu.com/search?type=content&q=%s"],
      ["wikipedia", "维基百科", "https://zh.wikipedia.org/wiki/Special:Search?search=%s"],
    ],
  },
  {
    key: "maps", name: "地图", icon: "🗺️",
    items: [
      ["amap", "高德地图", "https://www.amap.com/search?query=%s"],
      ["baidumap", "百度地图", "https://map.baidu.com/search?wd=%s"],
      ["qqmap", "腾讯地图", "https://map.qq.com/?what=%s"],
    ],
  },
];

export const AUTO_IDS = ["bing", "sogou"];

export function favicon(template) {
  let host = "";
  try {
    host = new URL(template.replace("%s", "x")).host;
  } catch {}
  return `${FAVICON_SERVICE}/s2/favicons?domain=${host}&sz=32`;
}

// One item per channel, all categories in table order, the query URL-encoded once.
export function buildScan(query) {
  const q = encodeURIComponent(query);
  const items = [];
  for (const cat of CHANNELS) {
    for (const [id, name, tpl] of cat.items) {
      items.push({ category: cat.key, categoryName: cat.name, categoryIcon: cat.icon, id, name, url: tpl.replace("%s", q), favicon: favicon(tpl) });
    }
  }
  return items;
}
