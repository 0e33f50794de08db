// The skill pack panel's pure parts: the instructions handed to another AI and
// the summary of an install.
import { IMAGE_MODELS, VIDEO_MODELS } from "../media/catalog";
import { RECHARGE_URL } from "../../config";

/** The maker cloud's API origin, as the skill pack's scripts use it. */
export const CLOUD_API = "https://api.zeplon.cn";
export const DEFAULT_SKILL_DIR = "~/.kavio/skills/kavio-aigc";
export const KEY_PLACEHOLDER = "你的Key";

export interface InstalledEntry {
  tool: string;
  path: string;
  experimental: boolean;
}

export interface InstallResult {
  default_dir: string;
  installed: InstalledEntry[];
}

/** The tools the pack went into, split into verified and experimental ones. */
export function splitInstalled(result: InstallResult | null): { ready: string[]; exp: string[] } {
  const list = Array.isArray(result?.installed) ? result.installed : [];
  return {
    ready: list.filter((e) => e.experimental !== true).map((e) => e.tool),
    exp: list.filter((e) => e.experimental === true).map((e) => e.tool),
  };
}

/** The text an install toasts (Chinese; the caller translates the pieces). */
export function installSummary(
  result: InstallResult,
  t: (source: string, vars?: Record<string, string | number>) => string,
): string {
  const { ready, exp } = splitInstalled(result);
  const dir = result.default_dir;
  if (ready.length === 0) return t("已导出到 {dir}（未探测到已装的 Claude/OpenClaw，按下方路径手动拷即可）", { dir });
  const vars = { ready: ready.join("、"), count: ready.length, exp: exp.join("、"), dir };
  return exp.length > 0
    ? t("已装进 {ready}（共 {count} 个）；{exp} 已拷入但未验证，并导出到 {dir}", vars)
    : t("已装进 {ready}（共 {count} 个），并导出到 {dir}", vars);
}

/** The instructions for another AI: how to call the pack, with the key and models. */
export function skillInstructions(key: string | null, dir: string | null): string {
  const k = key || KEY_PLACEHOLDER;
  const d = dir || DEFAULT_SKILL_DIR;
  const img = IMAGE_MODELS.map((m) => m.id).join(", ");
  const vid = VIDEO_MODELS.map((m) => m.id).join(", ");
  return [
    "我本地装了「Kavio AIGC」技能包，可作图和生成视频。需要画图/作图/文生图/图生图/生成视频/文生视频/图生视频时请调用它。",
    "",
    "## 技能包在哪（重要：先 cd 进去再运行脚本）",
    `主位置：${d}`,
    "若你所在的 AI 工具有自己的 skills 目录，技能包可能也已自动装在：~/.claude/skills/kavio-aigc、~/.openclaw/skills/kavio-aigc、%LOCALAPPDATA%\\hermes\\skills\\aigc\\kavio-aigc。任选其一 cd 进去即可。",
    "",
    "## 调用方式（重要：先把我的一句话补成专业提示词、按用途选好 --size，再调脚本——详见技能包 SKILL.md「提示词工作法」）",
    '文生图：node scripts/gen-image.mjs --prompt "补全后的专业描述" --size 1024x1024 --out out.png --json（抖音封面用 1536x2048、小红书 1024x1536、横图 1536x1024）',
    '图生图/参考图：node scripts/gen-image.mjs --prompt "改成星空背景" --ref input.png --out out.png --json（--ref 可多张融合）',
    '文生视频：node scripts/gen-video.mjs --prompt "描述" --out out.mp4 --json（默认 Seedance Mini，可加 --duration 5~15 --resolution 720p）',
    '图生视频：node scripts/gen-video.mjs --prompt "让图动起来" --image first.png --out out.mp4 --json',
    '批量/多进程（一次并发多张图或多条视频）：node scripts/gen-batch.mjs --prompt "春" --prompt "夏" --concurrency 4 --json（或 --jobs jobs.json 精细指定每条）',
    "脚本输出 JSON（含 ok / file 绝对路径 / error），退出码 0 成功。",
    "",
    "## API Key（脚本默认自动读 ~/.kavio/device.json，一般无需手动传）",
    `如需显式指定：加 --key ${k}`,
    "⚠️ 上面这把 Key 是你的专属充值卡，别发到公开群 / 公开仓库。",
    "",
    "## 可选模型（一般无需指定，用默认即可）",
    `作图：${img}（默认 gpt-image-2）`,
    `视频：${vid}（默认 Seedance Mini；三档 mini/fast/pro 均支持图生视频）`,
    "",
    "## 没有 Node 时可直接用 curl",
    `端点 ${CLOUD_API}（鉴权 Authorization: Bearer <KEY>）。作图 POST /v1/images/generations；图生图 POST /v1/images/edits；视频 POST /v1/video/generations（异步轮询，详见技能包 SKILL.md）。`,
    "",
    "## 已安装 SkillHub 图片技能时",
    "SkillHub 的 ch12893719743826428329324 是通用图片生成 skill，可这样接zeplon云：",
    `Base URL：${CLOUD_API}/v1`,
    "Model：gpt-image-2",
    "API Type：openai",
    "API Key：同上这把 Key。它只适合作图/参考图改图；视频生成请继续用本 Kavio AIGC 技能包的 gen-video.mjs。",
    "",
    `余额 / 充值：${RECHARGE_URL}`,
  ].join("\n");
}

export const COMMAND_CHEATSHEET =
  "# 文生图\n" +
  'node scripts/gen-image.mjs --prompt "一只橘猫宇航员，电影感" --out cat.png --json\n' +
  "# 图生图（改图）\n" +
  'node scripts/gen-image.mjs --prompt "把背景换成星空" --ref cat.png --out cat2.png --json\n' +
  "# 文生视频（默认 Seedance Mini）\n" +
  'node scripts/gen-video.mjs --prompt "橘猫在月球慢跑，星空" --out cat.mp4 --json\n' +
  "# 图生视频\n" +
  'node scripts/gen-video.mjs --prompt "让这张图动起来" --image cat.png --out anim.mp4 --json';
