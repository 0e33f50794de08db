import { describe, expect, it } from "vitest";
import {
  asksAboutSite,
  failureHint,
  holdsAddress,
  parseStoryboard,
  runModel,
  shownVideoModel,
  waitText,
} from "../../src/pages/media/catalog";
import { PRESETS } from "../../src/pages/media/presets";
import {
  clampTransformed,
  defaultPlacement,
  nudge,
  placementForNewQr,
  resizeToPercent,
  sliderValue,
  stageScale,
} from "../../src/pages/media/qrPlacement";
import { configDocument, shownKey } from "../../src/pages/guide/document";

describe("the model a drawing uses", () => {
  it.each([
    ["qwen-image-2.0", false, "qwen-image-2.0"],
    ["qwen-image-2.0", true, "gpt-image-2"],
    ["seedream-4-0", true, "seedream-4-0"],
    ["my-own-model", true, "my-own-model"],
  ])("%s with references=%s → %s", (chosen, refs, used) => {
    expect(runModel(chosen, refs)).toBe(used);
  });
});

describe("web addresses in a prompt", () => {
  it.each([
    ["画一只猫", false, false],
    ["根据 https://a.example/x 画图", true, false],
    ["介绍一下 kavio.com 这家公司", true, true],
    ["acme-shop.com.cn 的海报", true, false],
    ["根据这个官网 foo.io 出图", true, true],
    ["v1.2.3 版本发布", false, false],
    ["请查一下 http://x", true, true],
  ])("%s → address %s, asks %s", (prompt, address, asks) => {
    expect(holdsAddress(prompt)).toBe(address);
    expect(asksAboutSite(prompt)).toBe(asks);
  });
});

describe("the hint under a failed drawing", () => {
  it("says nothing for a timeout and points at the right model otherwise", () => {
    expect(failureHint("curl: (28) timed out", "gpt-image-2")).toBeNull();
    expect(failureHint("请求超时", "seedream-4-0")).toBeNull();
    expect(failureHint("图片在境外 CDN 上", "seedream-4-0")).toMatch(/^这张图出出来了/);
    expect(failureHint("HTTP 429 Too Many", "gpt-image-2")).toMatch(/海外上游被限速/);
    expect(failureHint("rate-limit hit", "seedream-4-0")).toBe("这个模型的上游这会儿被限速了。点上面的模型下拉换一个模型再试。");
    expect(failureHint("code 4290", "seedream-4-0")).toMatch(/^可以点上面的模型下拉/);
  });
});

describe("small texts", () => {
  it("formats the waiting time and model ids", () => {
    expect([0, 59, 60, 125].map(waitText)).toEqual(["0s", "59s", "1:00", "2:05"]);
    expect(shownVideoModel("veo-3-generate-001")).toBe("veo-3");
    expect(shownVideoModel("doubao-seedance-2-0-260128")).toBe("doubao-seedance-2-0-260128");
  });

  it("knows thirty presets across four categories, with sizes for every one", () => {
    expect(PRESETS).toHaveLength(30);
    expect(new Set(PRESETS.map((p) => p.id)).size).toBe(30);
    expect(PRESETS.every((p) => p.prompt.length > 20 && p.size)).toBe(true);
  });
});

describe("the storyboard", () => {
  it("keeps picture and motion, drops lines without a picture", () => {
    expect(parseStoryboard("  城市::推进::多余 \n\n海\n::只有动作\n 山 :: 摇 ")).toEqual([
      { image: "城市", motion: "推进" },
      { image: "海", motion: "" },
      { image: "山", motion: "摇" },
    ]);
  });
});

describe("placing the QR code", () => {
  const bg = { w: 2000, h: 1000 };
  const qr = { w: 100, h: 50 };

  it("starts centred at a fifth of the shorter side and keeps the code's aspect", () => {
    expect(defaultPlacement(bg, qr)).toEqual({ cx: 1000, cy: 500, w: 200, h: 100, rotation: 0 });
    expect(sliderValue(bg, defaultPlacement(bg, qr))).toBe(20);
    expect(sliderValue(bg, null)).toBe(20);
    expect(resizeToPercent(bg, qr, defaultPlacement(bg, qr), 50)).toMatchObject({ w: 500, h: 250 });
  });

  it("snaps a corner drag back inside 8 % … 90 % of the shorter side", () => {
    expect(clampTransformed(bg, 1500, 1500)).toEqual({ w: 900, h: 900 });
    expect(clampTransformed(bg, 40, 20)).toEqual({ w: 80, h: 40 });
    expect(clampTransformed(bg, 300, 300)).toEqual({ w: 300, h: 300 });
    expect(clampTransformed(bg, 0, 0)).toEqual({ w: 80, h: 80 });
  });

  it("keeps centre, width and rotation for a new code, and nudges within the picture", () => {
    const old = { cx: 10, cy: 20, w: 300, h: 300, rotation: 30 };
    expect(placementForNewQr(bg, qr, old)).toEqual({ cx: 10, cy: 20, w: 300, h: 150, rotation: 30 });
    expect(placementForNewQr(bg, qr, null)).toEqual(defaultPlacement(bg, qr));
    expect(nudge(bg, old, -1, 0).cx).toBe(0);
    expect(nudge(bg, old, 0, 1).cy).toBe(30);
  });

  it("never enlarges the stage", () => {
    expect(stageScale(bg, { w: 4000, h: 4000 })).toBe(1);
    expect(stageScale(bg, { w: 1000, h: 1000 })).toBe(0.5);
  });
});

describe("the cloud configuration document", () => {
  it("carries the key, or a placeholder without one, and every model list", () => {
    const withKey = configDocument("sk-abcdefghijklmnop1234", "https://pay.example/x");
    expect(withKey).toContain("- API Key：sk-abcdefghijklmnop1234\n");
    expect(withKey).toMatch(/画图模型：gpt-image-2, qwen-image-2.0, seedream-4-0\n/);
    expect(withKey).toMatch(/对话模型：deepseek-v4-flash, /);
    expect(withKey.endsWith("充值：https://pay.example/x")).toBe(true);
    expect(withKey.split("\n")).toHaveLength(43);
    expect(configDocument(undefined)).toContain("- API Key：你的Key\n");
    expect(shownKey("sk-abcdefghijklmnop1234")).toBe("sk-abcdefghi…1234");
    expect(shownKey("")).toBe("检测中…");
  });
});
