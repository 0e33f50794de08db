import { describe, expect, it } from "vitest";
import {
  actionLabel,
  customIdFor,
  formatTokensRow,
  formatTokensShort,
  groupByTool,
  keyForProvider,
  keyPreview,
  modelChanged,
  movedOrder,
  rowModelValue,
  targetInstalled,
  targetStatus,
  uniqueCustomId,
} from "../../src/pages/manager/model";
import { translate, type Lang, type TranslateFn } from "../../src/i18n";
import { toDriver, toLocalUsage, toProvider, type Provider } from "../../src/pages/manager/types";

function p(id: string, fields: Partial<Provider> = {}): Provider {
  return { ...toProvider({ id, name: id, model: `${id}-m` })!, ...fields };
}

describe("number formats", () => {
  it.each([
    [0, "0", "0"],
    [9_999, "9999", "9999"],
    [10_000, "1.0 万", "1万"],
    [12_345, "1.2 万", "1万"],
    [99_999, "10.0 万", "10万"],
    [100_000, "10 万", "10万"],
    [1_234_567, "123 万", "123万"],
    [99_999_999, "10000 万", "10000万"],
    [123_456_789, "12346 万", "1.2亿"],
  ])("%d tokens → strip %j, row %j", (n, strip, rowText) => {
    expect(formatTokensShort(n)).toBe(strip);
    expect(formatTokensRow(n)).toBe(rowText);
  });

  it.each([
    [9_999, "9999", "9999"],
    [12_345, "12.3k", "12k"],
    [100_000, "100k", "100k"],
    [1_234_567, "1.2M", "1.2M"],
    [123_456_789, "123.5M", "123.5M"],
  ])("%d tokens in English → strip %j, row %j", (n, strip, rowText) => {
    expect(formatTokensShort(n, "en")).toBe(strip);
    expect(formatTokensRow(n, "en")).toBe(rowText);
  });

  it("shows a key as its first 8 and last 4 characters", () => {
    expect(keyPreview("sk-0123456789abcdefXYZW")).toBe("sk-01234…XYZW");
    expect(keyPreview("short-key")).toBe("short-key");
  });
});

describe("targets and rows", () => {
  it.each([
    ["claude", null, true],
    ["codex", null, false],
    ["codex", {}, true],
    ["clawx", { clawx_installed: false }, false],
    ["clawx", { clawx_model: "m" }, true],
    ["hermes", { hermes_installed: true }, true],
    ["hermes", {}, false],
  ] as const)("%s with driver %j installed: %s", (target, status, installed) => {
    expect(targetInstalled(target, status === null ? null : toDriver(status))).toBe(installed);
  });

  it("takes the typed key, then the device key for the cloud entry, then the stored key", () => {
    const cloud = p("zeplon", { builtin_recharge: true, api_key: "sk-stored" });
    const device = { key: "sk-device", recharge_url: "", charged: true, balance: null };
    expect(keyForProvider(cloud, { zeplon: "  sk-typed " }, device)).toBe("sk-typed");
    expect(keyForProvider(cloud, { zeplon: "   " }, device)).toBe("sk-device");
    expect(keyForProvider(cloud, {}, null)).toBe("sk-stored");
    expect(keyForProvider(p("x", { api_key: " " }), {}, device)).toBe("");
  });

  it("chooses a row's model: typed, the tool's current one when active, the Codex model, the default", () => {
    const driver = toDriver({ active: { codex: "zeplon" }, codex_model: "gpt-5.3-codex" });
    const cloud = p("zeplon", { codex_model: "deepseek-v4-flash-codex" });
    expect(rowModelValue("codex", cloud, { "codex:zeplon": "" }, driver)).toBe("");
    expect(rowModelValue("codex", cloud, {}, driver)).toBe("gpt-5.3-codex");
    expect(rowModelValue("codex", cloud, {}, null)).toBe("deepseek-v4-flash-codex");
    expect(rowModelValue("claude", cloud, {}, driver)).toBe("zeplon-m");
    expect(modelChanged(" gpt-5.3-codex ", "codex", driver)).toBe(false);
    expect(modelChanged("  ", "codex", driver)).toBe(false);
    expect(modelChanged("other", "codex", driver)).toBe(true);
  });

  it.each([
    ["zh", "zeplon", "zeplon云（Kavio 内置） · deepseek-v4-flash-codex"],
    ["en", "zeplon", "zeplon cloud (built into Kavio) · deepseek-v4-flash-codex"],
    ["en", "custom-mine", "我的中转（备用） · deepseek-v4-flash-codex"],
    ["en", "gone", "gone · deepseek-v4-flash-codex"],
  ] as const)("a card's status in %s names %s as the provider list does", (lang: Lang, active, text) => {
    const providers = [p("zeplon", { name: "zeplon云（Kavio 内置）" }), p("custom-mine", { name: "我的中转（备用）" })];
    const driver = toDriver({ active: { codex: active }, codex_model: "deepseek-v4-flash-codex" });
    const t: TranslateFn = (source, vars) => translate(lang, source, vars);
    expect(targetStatus("codex", driver, providers, t)).toEqual({ text, managed: true });
  });

  it.each([
    [true, false, false, "使用中"],
    [true, true, true, "使用中"],
    [true, false, true, "应用新模型"],
    [false, true, false, "还原官方登录"],
    [false, false, true, "启用"],
  ] as const)("active %s official %s changed %s → %s", (active, official, changed, label) => {
    expect(actionLabel(active, official, changed)).toBe(label);
  });
});

describe("list edits", () => {
  it.each([
    ["My Relay", "custom-my-relay"],
    ["  GPT  4o!! ", "custom-gpt-4o-"],
    ["我的中转", "custom--"],
    ["DeepSeek 官方", "custom-deepseek-"],
  ])("the id of %j is %j", (name, id) => {
    expect(customIdFor(name)).toBe(id);
  });

  it("never reuses a taken id for a new provider", () => {
    expect(uniqueCustomId("我的中转", ["custom-a"])).toBe("custom--");
    expect(uniqueCustomId("中转乙", ["custom--", "custom---2"])).toBe("custom---3");
  });

  it("swaps shown neighbours in the full order and leaves the unlisted ids in place", () => {
    const full = ["zeplon-claude", "a", "zeplon-gpt", "b", "c"];
    const shown = ["a", "b", "c"];
    expect(movedOrder(full, shown, "b", -1)).toEqual(["zeplon-claude", "b", "zeplon-gpt", "a", "c"]);
    expect(movedOrder(full, shown, "b", 1)).toEqual(["zeplon-claude", "a", "zeplon-gpt", "c", "b"]);
    expect(movedOrder(full, shown, "a", -1)).toBeNull();
    expect(movedOrder(full, shown, "c", 1)).toBeNull();
  });
});

describe("usage", () => {
  it("treats a failure-form reply as no usage", () => {
    expect(toLocalUsage({ error: "x" })).toBeNull();
    expect(toLocalUsage({ items: [{ model: "m", count: 1, cny: 1, tool: "" }] })!.items[0]!.tool).toBeUndefined();
  });

  it("groups by tool, costliest first, missing tool as 其它", () => {
    const groups = groupByTool([
      { tool: "claude", model: "a", count: 1, cny: 1 },
      { model: "b", count: 2, cny: 5 },
      { tool: "codex", model: "c", count: 3, cny: 2 },
      { tool: "claude", model: "d", count: 4, cny: 3 },
    ]);
    expect(groups.map((g) => [g.tool, g.cny, g.count, g.items.length])).toEqual([
      ["其它", 5, 2, 1],
      ["claude", 4, 5, 2],
      ["codex", 2, 3, 1],
    ]);
  });
});
