// The cloud the advanced page helps the user paste into desktop apps.

/** The maker cloud's OpenAI-compatible base address (the same the cloud provider preset writes). */
export const CLOUD_OPENAI_BASE = "https://api.zeplon.cn/v1";

/** The model a managed configuration writes, and the copy block's first choice. */
export const DEFAULT_APP_MODEL = "deepseek-v4-flash";

/** How long after a managed configuration the tool list is read again. */
export const TOOLS_RELOAD_MS = 3000;

/** How long a copy button reads "已复制". */
export const COPIED_MS = 1800;
