// Fixed tables of the AI settings page: the AI tools that can be configured,
// the names of removed built-in providers, and the own-key presets (public
// addresses of each provider's OpenAI-compatible API, key page and website).

export type TargetId = "claude" | "codex" | "clawx" | "hermes";

export interface Target {
  id: TargetId;
  /** The card's label. */
  label: string;
  /** How messages name the tool. */
  messageName: string;
  /** The driver status field holding the tool's current model. */
  modelField: "claude_model" | "codex_model" | "clawx_model" | "hermes_model";
}

export const TARGETS: readonly Target[] = [
  { id: "claude", label: "Claude Code", messageName: "Claude Code", modelField: "claude_model" },
  { id: "codex", label: "Codex", messageName: "Codex", modelField: "codex_model" },
  { id: "clawx", label: "ClawX", messageName: "ClawX / OpenClaw", modelField: "clawx_model" },
  { id: "hermes", label: "Hermes", messageName: "Hermes", modelField: "hermes_model" },
];

export function targetOf(id: string): Target {
  return TARGETS.find((t) => t.id === id) ?? TARGETS[0]!;
}

/** Shown for removed provider ids; any other id is shown as it is. */
export const HIDDEN_NAMES: Readonly<Record<string, string>> = {
  zeplon: "zeplon云",
  deepseek: "DeepSeek 官方",
  glm: "智谱 GLM",
  kimi: "Kimi",
  ollama: "Ollama 本地",
  official: "官方直连（还原）",
};

export function hiddenName(id: string): string {
  return HIDDEN_NAMES[id] ?? id;
}

/** Older entries that this page never lists. */
export const NEVER_LISTED: ReadonlySet<string> = new Set(["zeplon-claude", "zeplon-gpt"]);

export interface OwnKeyPreset {
  name: string;
  openai_base: string;
  anthropic_base: string | null;
  model: string;
  small_model: string;
  key_url: string;
  key_hint: string;
  website: string;
}

export const OWN_KEY_PRESETS: readonly OwnKeyPreset[] = [
  {
    name: "OpenAI 官方",
    openai_base: "https://api.openai.com/v1",
    anthropic_base: null,
    model: "gpt-4o-mini",
    small_model: "",
    key_url: "https://platform.openai.com/api-keys",
    key_hint: "sk- 开头",
    website: "https://openai.com",
  },
  {
    name: "DeepSeek 官方",
    openai_base: "https://api.deepseek.com/v1",
    anthropic_base: "https://api.deepseek.com/anthropic",
    model: "deepseek-v4-flash",
    small_model: "deepseek-v4-flash",
    key_url: "https://platform.deepseek.com/api_keys",
    key_hint: "sk- 开头",
    website: "https://www.deepseek.com",
  },
  {
    name: "智谱 GLM",
    openai_base: "https://open.bigmodel.cn/api/paas/v4",
    anthropic_base: "https://open.bigmodel.cn/api/anthropic",
    model: "glm-4.6",
    small_model: "glm-4.5-flash",
    key_url: "https://open.bigmodel.cn/usercenter/apikeys",
    key_hint: "在「API 密钥」页创建",
    website: "https://www.bigmodel.cn",
  },
  {
    name: "Kimi（月之暗面）",
    openai_base: "https://api.moonshot.cn/v1",
    anthropic_base: "https://api.moonshot.cn/anthropic",
    model: "kimi-k2-turbo-preview",
    small_model: "",
    key_url: "https://platform.moonshot.cn/console/api-keys",
    key_hint: "sk- 开头",
    website: "https://www.moonshot.cn",
  },
  {
    name: "阿里百炼（通义）",
    openai_base: "https://dashscope.aliyuncs.com/compatible-mode/v1",
    anthropic_base: "https://dashscope.aliyuncs.com/apps/anthropic",
    model: "qwen-plus",
    small_model: "",
    key_url: "https://bailian.console.aliyun.com/?apiKey=1",
    key_hint: "sk- 开头",
    website: "https://www.aliyun.com/product/bailian",
  },
  {
    name: "火山方舟（豆包）",
    openai_base: "https://ark.cn-beijing.volces.com/api/v3",
    anthropic_base: null,
    model: "doubao-seed-1-6-250615",
    small_model: "",
    key_url: "https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey",
    key_hint: "在火山方舟控制台创建",
    website: "https://www.volcengine.com/product/ark",
  },
  {
    name: "SiliconFlow（硅基流动）",
    openai_base: "https://api.siliconflow.cn/v1",
    anthropic_base: null,
    model: "deepseek-ai/DeepSeek-V3",
    small_model: "",
    key_url: "https://cloud.siliconflow.cn/account/ak",
    key_hint: "sk- 开头",
    website: "https://siliconflow.cn",
  },
  {
    name: "OpenRouter",
    openai_base: "https://openrouter.ai/api/v1",
    anthropic_base: null,
    model: "openai/gpt-4o-mini",
    small_model: "",
    key_url: "https://openrouter.ai/keys",
    key_hint: "sk-or- 开头",
    website: "https://openrouter.ai",
  },
  {
    name: "腾讯混元",
    openai_base: "https://api.hunyuan.cloud.tencent.com/v1",
    anthropic_base: null,
    model: "hunyuan-turbos-latest",
    small_model: "",
    key_url: "https://console.cloud.tencent.com/hunyuan/api-key",
    key_hint: "sk- 开头",
    website: "https://cloud.tencent.com/product/hunyuan",
  },
  {
    name: "智谱 GLM 海外 (z.ai)",
    openai_base: "https://api.z.ai/api/paas/v4",
    anthropic_base: "https://api.z.ai/api/anthropic",
    model: "glm-4.6",
    small_model: "",
    key_url: "https://z.ai/manage-apikey/apikey-list",
    key_hint: "在 Z.ai「API Keys」页创建",
    website: "https://z.ai",
  },
];

/** The warning shown under a Codex row. */
export const CODEX_WARNING =
  "⚠️ Codex 只认 Responses 协议：默认的 deepseek-v4-flash-codex 已验证可用且便宜；换成国产裸名（deepseek-v4-flash / glm / kimi）会报 not implemented。要更强的选 gpt-5.3-codex，但价格约 6 倍。";
