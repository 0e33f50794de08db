// Project folder layout and the tool's fixed addresses and names.
import path from "node:path";

export const BRAND = "Pxa";
export const PRODUCT = "Kavio";
export const CLOUD = "zeplon";
export const SITE_URL = "https://www.kavio.ai";
export const CLOUD_API = "https://api.zeplon.cn";
export const OPENROUTER_API = "https://openrouter.ai/api/v1";
export const FAVICON_SERVICE = "https://www.google.com";

export function projectPaths(project) {
  const root = path.resolve(typeof project === "string" && project ? project : ".");
  const work = path.join(root, ".pxa");
  const site = path.join(root, "site");
  return {
    root,
    materials: path.join(root, "materials"),
    work,
    cards: path.join(work, "cards.json"),
    detect: path.join(work, "detect.json"),
    scan: path.join(work, "scan.json"),
    aicheck: path.join(work, "aicheck.json"),
    aicheckReport: path.join(work, "报告-各大模型眼里的你.md"),
    report: path.join(work, "报告-AI眼里的你.md"),
    optimize: path.join(work, "优化建议.md"),
    site,
    page: path.join(site, "index.html"),
    panel: path.join(site, "体检面板.html"),
    aicheckPage: path.join(site, "AI可见度测试报告.html"),
    llms: path.join(site, "llms.txt"),
  };
}
