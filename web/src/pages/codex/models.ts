// The cloud models the Codex route offers, in two groups; the second group
// costs more per call and says so on its buttons.

export interface RouteModel {
  id: string;
  label: string;
  /** Shown as the button's tooltip; empty means the label is. */
  description: string;
}

export interface RouteModelGroup {
  title: string;
  pricey: boolean;
  models: readonly RouteModel[];
}

/** The cloud model Codex reaches directly (as the cloud's own Codex model); every other goes through the local proxy. */
export const DIRECT_MODEL_ID = "deepseek-v4-flash";

export const ROUTE_MODEL_GROUPS: readonly RouteModelGroup[] = [
  {
    title: "🇨🇳 国产 · 省钱推荐",
    pricey: false,
    models: [
      { id: "deepseek-v4-flash", label: "DeepSeek V4 Flash", description: "默认推荐 · 最快最省" },
      { id: "deepseek-v4-pro", label: "DeepSeek V4 Pro", description: "满血推理 · 更慢更费" },
      { id: "kimi-k3", label: "Kimi K3", description: "超长上下文" },
      { id: "glm-5.2", label: "GLM-5.2 · 智谱", description: "中文顺手" },
      { id: "qwen3.7-max", label: "通义 Qwen3.7 Max", description: "国产偏聪明" },
      { id: "MiniMax-M3", label: "MiniMax M3 · 海螺", description: "" },
    ],
  },
  {
    title: "🌍 海外旗舰 · 更贵",
    pricey: true,
    models: [
      { id: "claude-sonnet-5", label: "Claude Sonnet 5", description: "编程之王 · 费额度" },
      { id: "gpt-5.4", label: "GPT-5.4 · OpenAI", description: "" },
      { id: "grok-4.5", label: "Grok 4.5 · xAI", description: "" },
      { id: "gemini-3.1-pro-preview", label: "Gemini 3.1 Pro · 谷歌", description: "" },
    ],
  },
];

/** An example OpenAI-compatible address for the custom endpoint's placeholder. */
export const EXAMPLE_BASE_URL = "https://api.moonshot.cn/v1";
