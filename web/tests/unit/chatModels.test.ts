import { describe, expect, it } from "vitest";
import { CHAT_MODEL_GROUPS, CHAT_MODELS, CODEX_MODELS, DEFAULT_CHAT_MODEL, costWarning } from "../../src/chatModels";

const FRONTIER = "⚠️ 海外前沿旗舰";
const REASONING = "⚠️ 海外推理模型";

describe("costWarning", () => {
  it.each([
    ["GPT-5.5", FRONTIER],
    ["  gpt-5.9-pro ", FRONTIER],
    ["gpt-5.5-mini", null],
    ["gpt-5.4", null],
    ["gpt-5.", null],
    ["o3", REASONING],
    ["o3-mini", REASONING],
    ["O1.5", REASONING],
    ["o10", null],
    ["omni", null],
    ["o0", null],
    ["", null],
    [null, null],
  ])("%j → %j", (id, start) => {
    const warning = costWarning(id);
    if (start === null) expect(warning).toBeNull();
    else expect(warning?.startsWith(start)).toBe(true);
  });
});

describe("catalog", () => {
  it("starts with the default model and holds each id once, every item described", () => {
    expect(CHAT_MODEL_GROUPS[0]!.items[0]!.id).toBe(DEFAULT_CHAT_MODEL);
    const ids = CHAT_MODELS.map((m) => m.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toHaveLength(17);
    expect(CHAT_MODELS.every((m) => m.label && m.desc)).toBe(true);
    expect(CODEX_MODELS.map((m) => m.id)).toEqual(["deepseek-v4-flash-codex", "gpt-5.3-codex"]);
  });
});
