// The AI settings page's rules as plain functions: number formats, which
// tools count as installed, what a row's model and key are, the suggestion
// list, the ids of new providers, the order after a move and the usage texts.
import { CHAT_MODELS } from "../../chatModels";
import type { Lang, TranslateFn } from "../../i18n";
import { OWN_KEY_PRESETS, targetOf, type TargetId } from "./presets";
import type { DeviceKeyInfo, DriverInfo, LocalUsage, LocalUsageItem, Provider } from "./types";

// ------------------------------------------------------------------ numbers

/** Token counts on the balance strip and the bars: "9999", "1.2 万", "12 万" (in English "12.0k", "120k", "1.2M"). */
export function formatTokensShort(n: number, lang: Lang = "zh"): string {
  if (!Number.isFinite(n)) return "0";
  if (n < 10_000) return String(Math.round(n));
  if (lang === "en") {
    if (n < 100_000) return `${(n / 1_000).toFixed(1)}k`;
    return n < 1_000_000 ? `${Math.round(n / 1_000)}k` : `${(n / 1_000_000).toFixed(1)}M`;
  }
  if (n < 100_000) return `${(n / 10_000).toFixed(1)} 万`;
  return `${Math.round(n / 10_000)} 万`;
}

/** Token counts in the per-model rows: "1.2亿", "35万", "980" (in English "120.0M", "350k", "980"). */
export function formatTokensRow(n: number, lang: Lang = "zh"): string {
  if (!Number.isFinite(n)) return "0";
  if (lang === "en") {
    if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
    return n >= 10_000 ? `${Math.round(n / 1_000)}k` : String(Math.round(n));
  }
  if (n >= 100_000_000) return `${(n / 100_000_000).toFixed(1)}亿`;
  if (n >= 10_000) return `${Math.round(n / 10_000)}万`;
  return String(Math.round(n));
}

export function formatMoney(n: number): string {
  return `¥${(Number.isFinite(n) ? n : 0).toFixed(2)}`;
}

// ------------------------------------------------------------------ balance

/** Low balance: the key is charged and holds less than ¥0.50 (999 when the amount is unknown). */
export function isLowBalance(key: DeviceKeyInfo | null): boolean {
  if (!key || !key.charged) return false;
  return (key.balance?.cny ?? 999) < 0.5;
}

/** The device key as "first 8…last 4". */
export function keyPreview(key: string): string {
  const chars = Array.from(key);
  if (chars.length <= 12) return key;
  return chars.slice(0, 8).join("") + "…" + chars.slice(-4).join("");
}

// ------------------------------------------------------------------ targets

export function targetInstalled(target: TargetId, driver: DriverInfo | null): boolean {
  if (!driver) return target === "claude";
  switch (target) {
    case "claude":
    case "codex":
      return true;
    case "clawx":
      return driver.clawx_installed === true || !!driver.clawx_model;
    case "hermes":
      return driver.hermes_installed === true || !!driver.hermes_model;
  }
}

/** The tool's current model from the driver status, or null. */
export function targetModel(target: TargetId, driver: DriverInfo | null): string | null {
  const value = driver?.[targetOf(target).modelField];
  return typeof value === "string" && value !== "" ? value : null;
}

export function activeProvider(target: TargetId, driver: DriverInfo | null): string | null {
  return driver?.active[target] ?? null;
}

/** A target card's status line, and whether a provider manages the tool. */
export function targetStatus(
  target: TargetId,
  driver: DriverInfo | null,
  providers: readonly Provider[],
  t: TranslateFn,
): { text: string; managed: boolean } {
  const active = activeProvider(target, driver);
  const model = targetModel(target, driver);
  if (!active) return { text: t("未配置 · 点此设置"), managed: false };
  if (active === "official") return { text: model ? t("官方直连 · {model}", { model }) : t("官方直连"), managed: true };
  // Named as the provider list names it: in English by its English name.
  const name = t(providers.find((p) => p.id === active)?.name ?? active);
  return { text: name + (model ? " · " + model : ""), managed: true };
}

// ------------------------------------------------------------------ rows

export const modelKey = (target: string, id: string) => `${target}:${id}`;

/**
 * The key for a provider: the typed one; for the cloud entry the device key;
 * else the provider's stored key; else empty.
 */
export function keyForProvider(
  provider: Provider,
  keyInputs: Readonly<Record<string, string>>,
  device: DeviceKeyInfo | null,
): string {
  const typed = (keyInputs[provider.id] ?? "").trim();
  if (typed) return typed;
  if (provider.builtin_recharge && device?.key) return device.key;
  return provider.api_key.trim();
}

/**
 * The model shown for a row: the typed one; for the active row the tool's
 * current model; on Codex the provider's Codex model; else its default.
 */
export function rowModelValue(
  target: TargetId,
  provider: Provider,
  modelInputs: Readonly<Record<string, string>>,
  driver: DriverInfo | null,
): string {
  const typed = modelInputs[modelKey(target, provider.id)];
  if (typed !== undefined) return typed;
  if (activeProvider(target, driver) === provider.id) {
    const current = targetModel(target, driver);
    if (current) return current;
  }
  if (target === "codex" && provider.codex_model) return provider.codex_model;
  return provider.model;
}

/** The arguments of `test_provider` (and of `kept_provider_test`) for a row. */
export interface TestArgs {
  providerId: string;
  apiKey: string;
  model: string | null;
  api: "anthropic" | "openai";
}

/**
 * How the ⚡ button tests a row now: with the row's key, the model typed for
 * this tool (none: the provider's default), in the Anthropic style when the
 * provider has that endpoint.
 */
export function testArgs(
  target: TargetId,
  provider: Provider,
  keyInputs: Readonly<Record<string, string>>,
  modelInputs: Readonly<Record<string, string>>,
  device: DeviceKeyInfo | null,
): TestArgs {
  const typed = (modelInputs[modelKey(target, provider.id)] ?? "").trim();
  return {
    providerId: provider.id,
    apiKey: keyForProvider(provider, keyInputs, device),
    model: typed || null,
    api: provider.anthropic_base ? "anthropic" : "openai",
  };
}

/** Whether the ⚡ button would send a test at all (a key is needed, except for local Ollama). */
export function canTest(provider: Provider, args: TestArgs): boolean {
  return provider.id !== "official" && (args.apiKey !== "" || provider.id === "ollama");
}

/**
 * What a test result stands for: the test's arguments and the provider as the
 * list gave it. A result is shown only while both are the same, so another
 * key, another model or an edited provider shows no result until the host
 * says what it kept for the new one.
 */
export function testStandsFor(provider: Provider, args: TestArgs): string {
  return JSON.stringify([args, provider]);
}

/** "Changed": the trimmed value is set and differs from the tool's current model. */
export function modelChanged(value: string, target: TargetId, driver: DriverInfo | null): boolean {
  const v = value.trim();
  return v !== "" && v !== (targetModel(target, driver) ?? "");
}

export type ActionLabel = "使用中" | "还原官方登录" | "应用新模型" | "启用";

export function actionLabel(active: boolean, official: boolean, changed: boolean): ActionLabel {
  if (active && (official || !changed)) return "使用中";
  if (official) return "还原官方登录";
  return active ? "应用新模型" : "启用";
}

/**
 * Why switching `target` to `provider` cannot work, as a text to translate
 * (with {name}); null when the switch can be tried. Claude Code talks only to
 * an Anthropic-style address: a provider without one is refused by the host
 * every time, so its button is not offered as if it could work.
 */
export function switchBlockedReason(target: string, provider: Pick<Provider, "id"> & { anthropic_base?: string | null }): string | null {
  if (target === "claude" && provider.id !== "official" && !(provider.anthropic_base ?? "").trim()) {
    return "{name} 没有 Anthropic 接口地址，Claude Code 接不上它";
  }
  return null;
}

/**
 * Why a switch of all `targets` together to `provider` cannot work, in the
 * page's language; undefined when it can be tried (one target that cannot
 * take the provider fails the whole switch).
 */
export function switchBlockedText(
  targets: readonly string[],
  provider: Pick<Provider, "id" | "name"> & { anthropic_base?: string | null },
  t: TranslateFn,
): string | undefined {
  for (const target of targets) {
    const reason = switchBlockedReason(target, provider);
    if (reason) return t(reason, { name: t(provider.name) });
  }
  return undefined;
}

/** The icon name of a row. */
export function rowIcon(provider: Provider, target: TargetId): string {
  if (provider.builtin_recharge) return "deepseek";
  if (provider.id === "official") return target === "codex" ? "openai" : "claude";
  return provider.id;
}

export interface Suggestion {
  id: string;
  label: string;
}

/** The model suggestions of a row, unique by trimmed id. */
export function modelSuggestions(
  target: TargetId,
  provider: Provider,
  fetched: readonly string[],
  t: TranslateFn,
): Suggestion[] {
  const out: Suggestion[] = [];
  const seen = new Set<string>();
  const add = (id: string, label: string) => {
    const key = id.trim();
    if (key === "" || seen.has(key)) return;
    seen.add(key);
    out.push({ id: key, label });
  };
  if (target === "codex" && provider.codex_model) {
    add(provider.codex_model, t("{model}（Codex 推荐）", { model: provider.codex_model }));
  }
  if (provider.builtin_recharge) {
    for (const m of CHAT_MODELS) add(m.id, (m.recommend ? "★ " : "") + t(m.label));
  } else if (provider.model) {
    add(provider.model, t("{model}（预设默认）", { model: provider.model }));
  }
  for (const id of fetched) add(id, id);
  return out;
}

// ------------------------------------------------------------------ list edits

/** "custom-" and the lower-cased name with every run of other characters as "-". */
export function customIdFor(name: string): string {
  return "custom-" + name.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-");
}

/**
 * The id a new provider is saved under: its custom id, with "-2", "-3", … when
 * that id is already taken (two names without Latin letters or digits would
 * otherwise share one id and the second save would replace the first).
 */
export function uniqueCustomId(name: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  const base = customIdFor(name);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}-${n}`;
    if (!used.has(id)) return id;
  }
}

/**
 * The full id order after moving `id` one step up or down among the shown
 * rows: the two neighbours trade places, every other id (also the unlisted
 * ones) keeps its place. Null when there is no neighbour.
 */
export function movedOrder(
  fullIds: readonly string[],
  shownIds: readonly string[],
  id: string,
  dir: -1 | 1,
): string[] | null {
  const at = shownIds.indexOf(id);
  const other = shownIds[at + dir];
  if (at < 0 || other === undefined) return null;
  const next = [...fullIds];
  const i = next.indexOf(id);
  const j = next.indexOf(other);
  if (i < 0 || j < 0) return null;
  next[i] = other;
  next[j] = id;
  return next;
}

/** The own-key preset whose base equals the typed base, if any. */
export function presetForBase(base: string): number {
  const b = base.trim();
  return b === "" ? -1 : OWN_KEY_PRESETS.findIndex((p) => p.openai_base === b);
}

// ------------------------------------------------------------------ usage

export interface UsageTotals {
  cny: number;
  calls: number;
  input: number;
  output: number;
}

/** Totals from the reply, or summed over the items where the reply has none. */
export function usageTotals(usage: LocalUsage): UsageTotals {
  const sum = (f: (it: LocalUsageItem) => number) => usage.items.reduce((s, it) => s + f(it), 0);
  return {
    cny: usage.total_cny ?? sum((it) => it.cny),
    calls: usage.total_calls ?? sum((it) => it.count),
    input: usage.total_input_tokens ?? sum((it) => it.input_tokens ?? 0),
    output: usage.total_output_tokens ?? sum((it) => it.output_tokens ?? 0),
  };
}

export interface ToolGroup {
  tool: string;
  cny: number;
  count: number;
  items: LocalUsageItem[];
}

/** Items grouped by tool (no tool → "其它"), the costliest group first. */
export function groupByTool(items: readonly LocalUsageItem[]): ToolGroup[] {
  const groups = new Map<string, ToolGroup>();
  for (const it of items) {
    const tool = it.tool ?? "其它";
    let g = groups.get(tool);
    if (!g) groups.set(tool, (g = { tool, cny: 0, count: 0, items: [] }));
    g.cny += it.cny;
    g.count += it.count;
    g.items.push(it);
  }
  return [...groups.values()].sort((a, b) => b.cny - a.cny);
}

/** The Markdown the "copy for AI" button writes. */
export function usageMarkdown(usage: LocalUsage, days: number, t: TranslateFn): string {
  const totals = usageTotals(usage);
  const cell = (cells: Array<string | number>) => "| " + cells.join(" | ") + " |";
  const lines = [
    t("# 我的 AI 用量（最近 {n} 天）", { n: days }),
    "",
    t(
      "数据来自本机 Claude Code / Codex CLI 的会话日志，按模型聚合。花费是按各模型公开列表价折算的**估算值**，实际单价取决于我用的供应商（可能便宜不少）。",
    ),
    "",
    t("合计：约 ¥{c} · {k} 次调用 · 输入 {i} token / 输出 {o} token", {
      c: totals.cny.toFixed(2),
      k: totals.calls,
      i: totals.input,
      o: totals.output,
    }),
    "",
    cell([t("工具"), t("模型"), t("调用次数"), t("输入 token"), t("输出 token"), t("估算 ¥")]),
    "|---|---|---|---|---|---|",
    ...usage.items.map((it) =>
      cell([it.tool ?? "-", it.model, it.count, it.input_tokens ?? 0, it.output_tokens ?? 0, it.cny.toFixed(2)]),
    ),
    "",
    t("请帮我看："),
    t("1. 钱主要花在哪、有没有明显浪费；"),
    t("2. 哪些活可以换更便宜的模型，怎么分工比较合理；"),
    t("3. 给我三件今天就能做的事，按性价比排序。"),
  ];
  return lines.join("\n");
}
