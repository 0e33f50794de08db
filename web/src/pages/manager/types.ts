// Records the AI settings page reads from the back end, and how a reply of an
// unexpected shape becomes a usable value (an empty list, null).

/** One entry of `list_providers` / `addable_providers`. */
export interface Provider {
  id: string;
  name: string;
  summary: string;
  openai_base: string;
  anthropic_base: string | null;
  model: string;
  small_model: string;
  codex_model: string;
  key_url: string;
  key_hint: string;
  /** The maker-cloud entry, whose key is the device key. */
  builtin_recharge: boolean;
  recommended: boolean;
  builtin: boolean;
  api_key: string;
}

/** Reply of `get_driver_status`, as far as this page reads it. */
export interface DriverInfo {
  active: Record<string, string | null | undefined>;
  claude_model?: string | null;
  codex_model?: string | null;
  clawx_model?: string | null;
  hermes_model?: string | null;
  codex_provider?: string | null;
  clawx_installed?: boolean;
  hermes_installed?: boolean;
}

export interface Balance {
  cny?: number;
  text?: string;
  tokens?: number;
}

/** Reply of `get_device_key`. */
export interface DeviceKeyInfo {
  key: string;
  recharge_url: string;
  charged: boolean;
  balance: Balance | null;
}

export interface TrendDay {
  date: string;
  tokens: number;
}

/** Reply of `get_usage_trend`. */
export interface UsageTrend {
  daily: TrendDay[];
  today_tokens: number;
  week_tokens: number;
}

export interface LocalUsageItem {
  tool?: string;
  model: string;
  count: number;
  input_tokens?: number;
  output_tokens?: number;
  cny: number;
}

/** Reply of `query_local_usage`. */
export interface LocalUsage {
  days?: number;
  total_cny?: number;
  total_calls?: number;
  total_input_tokens?: number;
  total_output_tokens?: number;
  items: LocalUsageItem[];
}

/**
 * Reply of `test_provider`, or of `kept_provider_test` for a test made before
 * (another visit, another run of the app): that one has no reply, only the
 * time it ran.
 */
export interface TestResult {
  ok: boolean;
  latency_ms: number;
  reply: string | null;
  error: string | null;
  /** When a kept test ran (epoch milliseconds); absent for a fresh one. */
  at?: number;
}

type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const optStr = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export function toProvider(v: unknown): Provider | null {
  if (!isObject(v) || typeof v.id !== "string" || v.id === "") return null;
  return {
    id: v.id,
    name: str(v.name) || v.id,
    summary: str(v.summary),
    openai_base: str(v.openai_base),
    anthropic_base: optStr(v.anthropic_base),
    model: str(v.model),
    small_model: str(v.small_model),
    codex_model: str(v.codex_model),
    key_url: str(v.key_url),
    key_hint: str(v.key_hint),
    builtin_recharge: v.builtin_recharge === true,
    recommended: v.recommended === true,
    builtin: v.builtin === true,
    api_key: str(v.api_key),
  };
}

export function toProviders(v: unknown): Provider[] {
  if (!Array.isArray(v)) return [];
  return v.map(toProvider).filter((p): p is Provider => p !== null);
}

export function toIds(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((id): id is string => typeof id === "string" && id !== "") : [];
}

export function toDriver(v: unknown): DriverInfo | null {
  if (!isObject(v)) return null;
  const active: Record<string, string | null> = {};
  if (isObject(v.active)) {
    for (const [k, id] of Object.entries(v.active)) active[k] = typeof id === "string" && id !== "" ? id : null;
  }
  return {
    active,
    claude_model: optStr(v.claude_model),
    codex_model: optStr(v.codex_model),
    clawx_model: optStr(v.clawx_model),
    hermes_model: optStr(v.hermes_model),
    codex_provider: optStr(v.codex_provider),
    clawx_installed: v.clawx_installed === true,
    hermes_installed: v.hermes_installed === true,
  };
}

export function toDeviceKey(v: unknown): DeviceKeyInfo | null {
  if (!isObject(v)) return null;
  const b = isObject(v.balance) ? v.balance : null;
  return {
    key: str(v.key),
    recharge_url: str(v.recharge_url),
    charged: v.charged === true,
    balance: b ? { cny: num(b.cny), text: typeof b.text === "string" ? b.text : undefined, tokens: num(b.tokens) } : null,
  };
}

export function toTrend(v: unknown): UsageTrend | null {
  if (!isObject(v)) return null;
  const daily = Array.isArray(v.daily)
    ? v.daily
        .filter(isObject)
        .map((d) => ({ date: str(d.date), tokens: num(d.tokens) ?? 0 }))
        .filter((d) => d.date !== "")
    : [];
  return { daily, today_tokens: num(v.today_tokens) ?? 0, week_tokens: num(v.week_tokens) ?? 0 };
}

/** A reply that carries only an `error` (the read wrapper's failure form) counts as no usage. */
export function toLocalUsage(v: unknown): LocalUsage | null {
  if (!isObject(v) || !Array.isArray(v.items)) return null;
  const items: LocalUsageItem[] = v.items.filter(isObject).map((it) => ({
    tool: typeof it.tool === "string" && it.tool !== "" ? it.tool : undefined,
    model: str(it.model),
    count: num(it.count) ?? 0,
    input_tokens: num(it.input_tokens),
    output_tokens: num(it.output_tokens),
    cny: num(it.cny) ?? 0,
  }));
  return {
    days: num(v.days),
    total_cny: num(v.total_cny),
    total_calls: num(v.total_calls),
    total_input_tokens: num(v.total_input_tokens),
    total_output_tokens: num(v.total_output_tokens),
    items,
  };
}

export function toTestResult(v: unknown): TestResult {
  const o = isObject(v) ? v : {};
  return {
    ok: o.ok === true,
    latency_ms: num(o.latency_ms) ?? 0,
    reply: optStr(o.reply),
    error: optStr(o.error),
  };
}

/** A `kept_provider_test` reply: null when the host kept no test for what was asked. */
export function toKeptTest(v: unknown): TestResult | null {
  if (!isObject(v) || typeof v.ok !== "boolean") return null;
  return {
    ok: v.ok,
    latency_ms: num(v.latency_ms) ?? 0,
    reply: null,
    error: optStr(v.error),
    at: num(v.at) ?? 0,
  };
}

export function toModelIds(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((m): m is string => typeof m === "string" && m.trim() !== "") : [];
}
