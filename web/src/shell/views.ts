// The views of the main window: which ids exist, how the sidebar groups them
// and how each fills the main area.
import type { LucideIcon } from "lucide-react";
import {
  Blocks,
  Bot,
  Cpu,
  Gauge,
  Globe,
  GraduationCap,
  HardDrive,
  IdCard,
  Image,
  Layers,
  MessageSquare,
  MonitorCog,
  Moon,
  Sparkles,
  Users,
  Wallet,
  WandSparkles,
  Wrench,
  Zap,
} from "lucide-react";
import type { AppEnv } from "./types";

export type NavGroup = "top" | "more" | "lab";

export interface NavItem {
  view: string;
  group: NavGroup;
  /** Chinese source of the label and the second line; both go through `t`. */
  label: string;
  line: string;
  icon: LucideIcon;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { group: "top", view: "chat", label: "Kavio-Workspace", line: "对话 + 终端 + 作图，一站干活", icon: MessageSquare },
  { group: "top", view: "create", label: "AI 创作", line: "作图 · 视频 · 海报二维码", icon: Image },
  { group: "top", view: "myai", label: "首页 · 我的 AI", line: "装机 · 一键配好 · 启动", icon: Sparkles },
  { group: "more", view: "manage", label: "AI 设置", line: "换模型 · 余额 · 用自己的 Key", icon: Cpu },
  { group: "more", view: "identity", label: "我的 Kavio", line: "起名 · 身份 · 给 AI 的说明书", icon: IdCard },
  { group: "more", view: "zeplon", label: "zeplon云 · 充值", line: "内置 Key · 充值 · 一键配好", icon: Wallet },
  { group: "more", view: "skills", label: "AI 技能 / 上手", line: "给 AI 装作图·视频能力 · 技能市场 · 图文教程", icon: GraduationCap },
  { group: "more", view: "experts", label: "AI 专家", line: "挑个专家帮你干活", icon: Users },
  { group: "more", view: "meter", label: "Token 水电表", line: "所有 AI 用了多少 token · 花在哪 · 怎么省", icon: Gauge },
  { group: "more", view: "airuntime", label: "AI 优化大师", line: "让 AI 工具跑得更稳、更省 token", icon: WandSparkles },
  { group: "more", view: "rtk", label: "Token 压缩机", line: "AI 编程省 token · 不降智 · 开源 RTK", icon: Zap },
  { group: "more", view: "backup", label: "备份/同步", line: "对话设置存 U 盘 · 多电脑切换", icon: HardDrive },
  { group: "more", view: "advanced", label: "进阶 / App 版", line: "Hermes/ClawX 桌面版 · 手动配", icon: Layers },
  { group: "lab", view: "nightshift", label: "夜班助手", line: "AI 值班 · 行为记录 · 可追溯", icon: Moon },
  { group: "lab", view: "miniapps", label: "小程序 · Dockapp", line: "Dockapp AI 小程序 · 装好即用的小工具", icon: Blocks },
  { group: "lab", view: "codex", label: "Codex 桌面版工作站", line: "第三方 GUI · 省钱路由 · 官方直连", icon: Bot },
  { group: "lab", view: "geo", label: "网站GEO体检", line: "各家 AI 认不认识你 · 免费自查", icon: Globe },
  { group: "lab", view: "localllm", label: "本地大模型", line: "离线免费 · 自己电脑跑 AI", icon: MonitorCog },
  { group: "lab", view: "toolbox", label: "厨具工具箱", line: "给 AI 装 ffmpeg/Chrome 等能力工具", icon: Wrench },
];

/** The AI optimiser only serves Windows and macOS; before env is known it is offered. */
export function showsAiRuntime(env: AppEnv | null): boolean {
  return !env || env.platform === "windows" || env.platform === "macos";
}

/** The sidebar's items for an environment, in order. */
export function navItemsFor(env: AppEnv | null): NavItem[] {
  return NAV_ITEMS.filter((item) => item.view !== "airuntime" || showsAiRuntime(env));
}

/** The group a view belongs to in the sidebar, if any. */
export function groupOfView(view: string): NavGroup | null {
  return NAV_ITEMS.find((item) => item.view === view)?.group ?? null;
}

/** One command-line AI tool that has its own full-height view. */
export interface ToolApp {
  id: string;
  name: string;
}

/** The tool views, in the order of the tool app list. */
export const TOOL_APPS: readonly ToolApp[] = [
  { id: "claude", name: "Claude Code CLI" },
  { id: "codex-cli", name: "Codex CLI" },
  { id: "openclaw", name: "OpenClaw CLI" },
  { id: "hermes", name: "Hermes Agent" },
  { id: "qwen", name: "Qwen Code" },
  { id: "crush", name: "Crush" },
  { id: "opencode", name: "OpenCode" },
  { id: "pi", name: "pi" },
];

export function isToolView(view: string): boolean {
  return TOOL_APPS.some((app) => app.id === view);
}

/** Views reached only from pages, banners and flows, never from a sidebar item. */
export const HIDDEN_VIEWS: readonly string[] = [
  "setup",
  "draw",
  "video",
  "qrmerge",
  "clipora",
  "skillpack",
  "feedback",
  "connectors",
  "whatsnew",
  "academy",
  "terminal",
  "workbench",
];

/** Every view id the main area knows; anything else shows the setup view. */
export const VIEW_IDS: readonly string[] = [
  ...NAV_ITEMS.map((item) => item.view),
  ...HIDDEN_VIEWS,
  ...TOOL_APPS.map((app) => app.id),
];

export function resolveView(view: string): string {
  return VIEW_IDS.includes(view) ? view : "setup";
}

/** Creation pages use the whole height; every other scrolling page a centred column. */
export const FULL_HEIGHT_VIEWS: readonly string[] = ["create", "draw", "video", "qrmerge"];

/** The online feed shown for a feed view. */
export interface FeedSpec {
  slug: string;
  title: string;
  subtitle: string;
}

export const FEEDS: Readonly<Record<string, FeedSpec>> = {
  whatsnew: { slug: "whats-new.json", title: "最新动态", subtitle: "新功能 · 活动 · 公告" },
  academy: { slug: "ai-academy.json", title: "AI 学院", subtitle: "教程 · 玩法 · 进阶课" },
};
