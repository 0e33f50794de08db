// The cloud's addresses as a tool needs them, and the configuration document
// the guide copies for any other AI tool.
import { CHAT_MODEL_GROUPS } from "../../chatModels";
import { CLOUD_API_ORIGIN, RECHARGE_URL } from "../../config";
import { IMAGE_MODELS, VIDEO_MODELS } from "../media/catalog";

export const OPENAI_BASE = `${CLOUD_API_ORIGIN}/v1`;
export const ANTHROPIC_BASE = CLOUD_API_ORIGIN;
export const KEY_PLACEHOLDER = "你的Key";

/** The key as shown: first 12 characters, "…", last 4; "检测中…" without one. */
export function shownKey(key: string | undefined | null): string {
  if (!key) return "检测中…";
  return key.slice(0, 12) + "…" + key.slice(-4);
}

/** The configuration document for any other AI tool. */
export function configDocument(key: string | undefined | null, pay: string = RECHARGE_URL): string {
  const k = key || KEY_PLACEHOLDER;
  const oai = OPENAI_BASE;
  const base = ANTHROPIC_BASE;
  const chat = CHAT_MODEL_GROUPS.flatMap((g) => g.items.map((m) => m.id)).join(", ");
  const img = IMAGE_MODELS.map((m) => m.id).join(", ");
  const vid = VIDEO_MODELS.map((m) => m.id).join(", ");
  return [
    "请帮我把下面这个 AI API 接入当前工具（OpenAI 兼容，按量计费、余额永久有效）：",
    "",
    "## 接口地址",
    `- OpenAI 兼容 Base URL（多数工具 / ClawX / Codex）：${oai}`,
    `- Anthropic 格式 Base URL（Claude Code 专用）：${base}`,
    `- API Key：${k}`,
    "",
    `## 可用模型（直接填模型名；完整清单可 GET ${oai}/models 拉取）`,
    `对话模型：${chat}`,
    `画图模型：${img}`,
    `视频模型：${vid}`,
    "",
    "## 选哪个",
    "- 日常最快最省：deepseek-v4-flash",
    "- 写代码 / 改 bug：claude-sonnet-5",
    "- 综合最强：gpt-5.4",
    "- 作图默认：gpt-image-2",
    "- 文生视频：doubao-seedance-2-0-mini-260615（火山 Seedance，中文好、国内直连）",
    "- 图生视频 / 让图片动起来：也用 doubao-seedance-2-0-mini-260615（要更清晰换 doubao-seedance-2-0-fast-260128）",
    "",
    "## 接入示例",
    `- ClawX / 多数工具：添加「OpenAI 兼容」供应商 → Base URL=${oai} → Key=上面的 Key → 模型填上面任一。`,
    `- Claude Code：设环境变量 ANTHROPIC_BASE_URL=${base} 和 ANTHROPIC_AUTH_TOKEN=上面的 Key。`,
    "",
    "## 重要：作图 / 视频不是只填 API 就够",
    "如果要让 ClawX/OpenClaw 自己会「画图、改图、生成视频、图生视频」，需要安装 Kavio AIGC 技能包（SKILL.md + scripts），不是只记住上面的模型名。",
    "在 Kavio 里点「② zeplon云·充值」→「自动配好」会自动释放技能包；也可以打开「AI 技能包」页点「一键装进已装的 AI 工具」。",
    "技能包常见位置：",
    "- 主位置：~/.kavio/skills/kavio-aigc/",
    "- ClawX / OpenClaw：~/.openclaw/skills/kavio-aigc/",
    "安装后重启 ClawX，再说「用 Kavio AIGC 技能包画张图」或「把这张图做成 5 秒视频」。",
    "",
    "技能包命令示例：",
    '- 文生图：node ~/.openclaw/skills/kavio-aigc/scripts/gen-image.mjs --prompt "一只橘猫宇航员" --out cat.png --json',
    '- 图生视频：node ~/.openclaw/skills/kavio-aigc/scripts/gen-video.mjs --prompt "让这张图动起来" --image input.png --out out.mp4 --json',
    "",
    "## SkillHub 图片技能（ch12893719743826428329324）",
    `- Base URL：${oai}`,
    "- Model：gpt-image-2",
    "- API Type：openai",
    "- 参考图：这个 SkillHub 技能走 OpenAI/GPT-Image 图片接口；视频不要用它，视频请用 Kavio AIGC 的 gen-video.mjs。",
    "",
    `充值：${pay}`,
  ].join("\n");
}
