// The toolbox page's pure parts: tool records, category groups and the
// use-case bundles.

export interface CapabilityTool {
  id: string;
  name: string;
  desc: string;
  category: string;
  uses: string;
  installed: boolean;
  can_install: boolean;
  manual_hint: string;
}

export interface Bundle {
  id: string;
  emoji: string;
  name: string;
  desc: string;
  tools: readonly string[];
}

export const BUNDLES: readonly Bundle[] = [
  { id: "manju", emoji: "🎨", name: "做漫剧 / 短视频", desc: "让 AI 把多段视频拼成一条成片，并能自己上网找素材", tools: ["ffmpeg", "chrome"] },
  { id: "video", emoji: "🎬", name: "视频剪辑 / 成片", desc: "拼接、转码、加音轨", tools: ["ffmpeg"] },
  { id: "ppt", emoji: "📊", name: "做 PPT / 教案", desc: "AI 生成/转换 PPT、Word、PDF", tools: ["python", "libreoffice", "pandoc"] },
  { id: "web", emoji: "🌐", name: "网页自动化", desc: "让 AI 控浏览器抓取/截图/填表", tools: ["chrome"] },
  { id: "dev", emoji: "🖥️", name: "终端 / 开发", desc: "更强终端 + 版本控制", tools: ["pwsh", "windows-terminal", "git"] },
];

const CATEGORY_EMOJI: Readonly<Record<string, string>> = {
  视频音频: "🎬",
  网页浏览: "🌐",
  终端环境: "🖥️",
  文档办公: "📄",
  开发工具: "🔧",
};

export function categoryEmoji(category: string): string {
  return CATEGORY_EMOJI[category] ?? "📦";
}

/** Tools grouped by category, categories in order of first appearance, tools in list order. */
export function groupByCategory(tools: readonly CapabilityTool[]): Array<{ category: string; tools: CapabilityTool[] }> {
  const groups = new Map<string, CapabilityTool[]>();
  for (const tool of tools) {
    const list = groups.get(tool.category);
    if (list) list.push(tool);
    else groups.set(tool.category, [tool]);
  }
  return [...groups].map(([category, list]) => ({ category, tools: list }));
}

/** A bundle's tools that the list holds, in list order (ids the list lacks are ignored). */
export function bundleTools(bundle: Bundle, tools: readonly CapabilityTool[]): CapabilityTool[] {
  return tools.filter((x) => bundle.tools.includes(x.id));
}

/** Every tool of the bundle that is not installed (also those needing a manual install). */
export function bundleLacking(bundle: Bundle, tools: readonly CapabilityTool[]): CapabilityTool[] {
  return bundleTools(bundle, tools).filter((x) => !x.installed);
}

/** What the bundle's button installs: not installed and installable here. */
export function bundleToInstall(bundle: Bundle, tools: readonly CapabilityTool[]): CapabilityTool[] {
  return bundleLacking(bundle, tools).filter((x) => x.can_install);
}
