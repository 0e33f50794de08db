// The service-offer block at the end of the aicheck and inspect reports.
import { esc, safeHref } from "./util.mjs";
import { SITE_URL } from "./config.mjs";

const TIERS = [
  { name: "基础版", price: "¥999", features: ["官网 llms.txt 与结构化数据", "一页公司答案页", "一次复测"], link: `${SITE_URL}/geo/pay?tier=basic` },
  { name: "标准版", price: "¥2999", features: ["基础版全部内容", "20 条行业问答上线", "三个月月度复测"], link: `${SITE_URL}/geo/pay?tier=standard` },
  { name: "旗舰版", price: "¥6999", features: ["标准版全部内容", "权威平台资料铺设", "专人跟进半年"], link: `${SITE_URL}/geo/pay?tier=pro` },
];

export const payCss = `
.pay{margin:28px 0;padding:20px;border-radius:14px;background:#0f172a;color:#e2e8f0}
.pay h3{margin:0 0 12px}.pay .tiers{display:flex;gap:12px;flex-wrap:wrap}
.pay .tier{flex:1 1 180px;background:#1e293b;border-radius:10px;padding:14px}
.pay .price{font-size:22px;font-weight:700;color:#facc15}.pay ul{padding-left:18px;margin:8px 0}
.pay a{display:inline-block;margin-top:6px;color:#0f172a;background:#facc15;padding:6px 12px;border-radius:8px;text-decoration:none}`;

export function renderPayBlock() {
  const tiers = TIERS.map(
    (t) => `<div class="tier"><div>${esc(t.name)}</div><div class="price">${esc(t.price)}</div><ul>${t.features
      .map((f) => `<li>${esc(f)}</li>`)
      .join("")}</ul><a href="${safeHref(t.link)}" target="_blank" rel="noopener">立即咨询</a></div>`,
  ).join("");
  return `<section class="pay"><h3>想让 AI 主动推荐你？交给我们来做</h3><div class="tiers">${tiers}</div></section>`;
}
