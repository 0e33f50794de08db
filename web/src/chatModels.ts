// The chat models offered for a turn, the Codex models of the agent chat and
// the cost warning for expensive ids. Labels, descriptions and group names
// are Chinese sources for `t`; ids go to the back end unchanged.

export interface ChatModel {
  id: string;
  label: string;
  desc: string;
  recommend: boolean;
}

export interface ChatModelGroup {
  group: string;
  items: readonly ChatModel[];
}

export const CHAT_MODEL_GROUPS: readonly ChatModelGroup[] = [
  {
    group: "性价比之选",
    items: [
      {
        id: "deepseek-v4-flash",
        label: "DeepSeek V4 Flash · 最快最省（默认）",
        desc: "不知道选啥就用它，装好就是它。国产、速度快、最省额度，日常聊天问答写文章都够用。",
        recommend: true,
      },
      {
        id: "deepseek-v4-pro",
        label: "DeepSeek V4 Pro · 满血推理",
        desc: "同门的「深思」版，遇到难题会先想一大段再答，复杂推理更强，但更慢也更费额度。日常别用它，卡住了再切。",
        recommend: false,
      },
      {
        id: "kimi-k3",
        label: "Kimi K3 · 超长上下文",
        desc: "能一口气读很长的文档/几十页 PDF，做长文总结、整本资料分析时选它。月之暗面最新一代。",
        recommend: false,
      },
      {
        id: "MiniMax-M3",
        label: "MiniMax M3 · 海螺",
        desc: "国产通用模型，写作、对话表现均衡，可作 DeepSeek 之外的备选。",
        recommend: false,
      },
      {
        id: "glm-5.2",
        label: "GLM-5.2 · 智谱",
        desc: "清华系国产模型，中文理解到位，写报告、改公文比较顺手。",
        recommend: false,
      },
      {
        id: "qwen3.7-max",
        label: "Qwen3.7 Max · 通义",
        desc: "阿里通义旗舰，中文和代码都强，国产里偏「聪明」的一档。注意它只吃文字、不收图，要发图请用下面的看图模型。",
        recommend: false,
      },
      {
        id: "gemini-3.5-flash",
        label: "Gemini 3.5 Flash · 极速",
        desc: "谷歌的轻快版，回答又快又便宜，适合简单问答、批量处理。",
        recommend: false,
      },
    ],
  },
  {
    group: "📷 看图识图（能读图片 / 截图 / CAD 图纸）",
    items: [
      {
        id: "qwen-vl-max",
        label: "通义 Qwen-VL Max · 看图最准",
        desc: "能「看懂」图片——照片、截图、CAD 图纸、表格、票据都能识别描述。发图问问题就选它（DeepSeek 等纯文本模型看不了图，发图会报错）。",
        recommend: true,
      },
      {
        id: "qwen3-vl-plus",
        label: "通义 Qwen3-VL Plus · 新一代看图",
        desc: "比 Max 新一代的识图模型，更便宜，日常看图问答优先用它。（2026-08-01 用真图实测能正确描述照片内容）",
        recommend: false,
      },
    ],
  },
  {
    group: "全球旗舰（更聪明，更费额度）",
    items: [
      {
        id: "claude-sonnet-5",
        label: "Claude Sonnet 5 · 编程之王",
        desc: "写代码、改 bug 最强的一档，程序员首选。比国产费额度。",
        recommend: false,
      },
      {
        id: "claude-opus-4-8",
        label: "Claude Opus 4.8 · 顶配旗舰",
        desc: "最聪明、最会思考，复杂分析/难题/大工程交给它。也最费额度。（Opus 5 目前只有中转渠道、裸名调不通，所以这里仍推 4.8）",
        recommend: true,
      },
      {
        id: "claude-opus-4-7",
        label: "Claude Opus 4.7 · 强力推理",
        desc: "比 4.8 稍早一代，依然很聪明，费额度比 4.8 略低。",
        recommend: false,
      },
      {
        id: "claude-haiku-4-5",
        label: "Claude Haiku 4.5 · 轻快",
        desc: "Claude 家的快版，比 Sonnet 便宜，日常用又快又稳。",
        recommend: false,
      },
      {
        id: "gpt-5.4",
        label: "GPT-5.4 · OpenAI 旗舰",
        desc: "ChatGPT 同款旗舰，综合能力强、知识面广，什么都能聊。",
        recommend: false,
      },
      {
        id: "gpt-5.4-mini",
        label: "GPT-5.4 Mini",
        desc: "GPT 的小号，便宜不少，简单任务用它省额度。",
        recommend: false,
      },
      {
        id: "gemini-3.1-pro-preview",
        label: "Gemini 3.1 Pro",
        desc: "谷歌最强旗舰，长文档和多模态理解好，知识更新快。",
        recommend: false,
      },
      {
        id: "grok-4.5",
        label: "Grok 4.5 · xAI",
        desc: "马斯克家的模型，说话直来直去、有点幽默，聊时事和开放话题放得开。比国产费额度。",
        recommend: false,
      },
    ],
  },
];

/** Every chat model in catalog order. */
export const CHAT_MODELS: readonly ChatModel[] = CHAT_MODEL_GROUPS.flatMap((g) => g.items);

/** The first item of the first group. */
export const DEFAULT_CHAT_MODEL = "deepseek-v4-flash";

export interface CodexModel {
  id: string;
  label: string;
}

export const CODEX_MODELS: readonly CodexModel[] = [
  { id: "deepseek-v4-flash-codex", label: "DeepSeek V4 Flash · 最快最省（默认）" },
  { id: "gpt-5.3-codex", label: "GPT-5.3 Codex · 更强（约 6 倍价）" },
];

export const DEFAULT_CODEX_MODEL = "deepseek-v4-flash-codex";

const FRONTIER_WARNING =
  "⚠️ 海外前沿旗舰，最费额度 —— 满上下文单次可能扣掉几块钱（约国产 DeepSeek 的几十倍），一天能烧掉上百元。日常强烈建议用 DeepSeek / 国产模型，确有需要再用它。";
const REASONING_WARNING = "⚠️ 海外推理模型，费额度较高。日常任务用 DeepSeek / 国产更省，确需强推理再用。";

/** The warning shown under a chat input while this model is chosen, or null. */
export function costWarning(id: string | null | undefined): string | null {
  const m = (id ?? "").trim().toLowerCase();
  if (!m) return null;
  if (/^gpt-5\.[5-9]/.test(m) && !m.includes("mini")) return FRONTIER_WARNING;
  if (/^o[1-9]($|[.-])/.test(m)) return REASONING_WARNING;
  return null;
}
