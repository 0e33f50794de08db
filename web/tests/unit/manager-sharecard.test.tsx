import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ShareCard, drawPoster, type ShareSpec } from "../../src/components/ShareCard";
import { encodeQr } from "../../src/components/qrCode";
import { SITE_URL } from "../../src/config";
import { I18nProvider } from "../../src/i18n";
import { billSpec } from "../../src/pages/manager/UsagePanel";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

const PNG = "data:image/png;base64,iVBORw0KGgo=";

interface TextCall {
  text: string;
  x: number;
  y: number;
  font: string;
  fill: string;
  align: string;
}

/** A 2D context that records the text and the filled rectangles. */
function recordingContext() {
  const texts: TextCall[] = [];
  const rects: Array<[number, number, number, number, string]> = [];
  const gradient = { addColorStop: vi.fn() };
  const ctx = {
    fillStyle: "" as unknown,
    strokeStyle: "",
    lineWidth: 1,
    font: "",
    textAlign: "left",
    textBaseline: "alphabetic",
    fillRect: (x: number, y: number, w: number, h: number) => rects.push([x, y, w, h, String(ctx.fillStyle)]),
    fillText: (text: string, x: number, y: number) =>
      texts.push({ text, x, y, font: ctx.font, fill: String(ctx.fillStyle), align: ctx.textAlign }),
    measureText: (text: string) => ({ width: text.length * 10 }),
    createRadialGradient: vi.fn(() => gradient),
    beginPath: vi.fn(),
    moveTo: vi.fn(),
    lineTo: vi.fn(),
    arcTo: vi.fn(),
    closePath: vi.fn(),
    fill: vi.fn(),
    stroke: vi.fn(),
  };
  return { ctx, texts, rects, gradient };
}

function stubCanvas(ctx: unknown) {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => ctx as never);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(() => PNG);
}

const SPEC: ShareSpec = {
  kind: "ai-bill",
  badge: "我的 AI 用量报告",
  title: "最近 30 天，AI 一共花了",
  heroValue: "¥3.50",
  heroUnit: "",
  heroSub: "12 次调用",
  stats: [
    { label: "调用次数", value: "12" },
    { label: "涉及模型", value: "3" },
  ],
  footnote: "最费：gpt-5 · 国产模型更省钱",
};

// The site's code, checked once with a real QR reader (zbarimg); a change of
// the encoder shows up here as a different picture.
const SITE_QR = [
  "#######.#.##..#.#.#######",
  "#.....#.#...#...#.#.....#",
  "#.###.#.######....#.###.#",
  "#.###.#...##.#.##.#.###.#",
  "#.###.#.#.##..#.#.#.###.#",
  "#.....#...###.....#.....#",
  "#######.#.#.#.#.#.#######",
  ".........###.#...........",
  "#..######.#.#.#.##..#.###",
  "..##.#..##.#####.#.#####.",
  "##.##.##...#..##..##.#..#",
  ".#####.##.#...##...#.####",
  "#######..##..###..#.....#",
  "#..#....##..#.####..#..#.",
  "#####.##..#...##.##.#####",
  "#.###...#...###.##.#.##.#",
  "#..##.#.#.###..######.##.",
  "........#..#....#...#.##.",
  "#######.#...###.#.#.#...#",
  "#.....#.#.##.#.##...#...#",
  "#.###.#.#.##.#.######..##",
  "#.###.#.###.##.#..#....##",
  "#.###.#..#.#.#.###..#####",
  "#.....#....###.....##.###",
  "#######.#.####..##...#..#",
];

describe("QR code", () => {
  it("encodes the product site as the known version-2 symbol", () => {
    expect(SITE_URL).toBe("https://www.kavio.ai");
    expect(encodeQr(SITE_URL).map((r) => r.map((d) => (d ? "#" : ".")).join(""))).toEqual(SITE_QR);
  });

  it.each([
    [1, 21],
    [40, 29],
    [120, 45],
    [150, 49],
    [213, 57],
  ])("%d bytes fit a %d-module symbol with its fixed patterns", (bytes, size) => {
    const m = encodeQr("a".repeat(bytes));
    expect(m.length).toBe(size);
    // Finder corners and the timing line.
    const corners: Array<[number, number]> = [
      [0, 0],
      [size - 7, 0],
      [0, size - 7],
    ];
    for (const [x, y] of corners) {
      expect(m[y]![x]).toBe(true);
      expect(m[y + 1]![x + 1]).toBe(false);
      expect(m[y + 3]![x + 3]).toBe(true);
    }
    for (let i = 8; i < size - 8; i++) expect(m[6]![i]).toBe(i % 2 === 0);
    expect(m[size - 8]![8]).toBe(true);
  });

});

describe("drawPoster", () => {
  it("lays out the badge, hero, stats, footnote and the scan line on a 1080 × 1500 canvas", () => {
    const rec = recordingContext();
    stubCanvas(rec.ctx);
    const url = drawPoster(SPEC);
    expect(url).toBe(PNG);
    const at = (text: string) => rec.texts.find((c) => c.text === text);
    expect(at("Kavio")).toMatchObject({ x: 96, y: 150, fill: "#f7f8f8" });
    expect(at("Kavio")!.font).toMatch(/^bold 46px "Microsoft YaHei UI"/);
    expect(at("· AI 装机管家")).toMatchObject({ x: 296, y: 150 });
    expect(at(SPEC.badge)).toMatchObject({ x: 124, y: 269, fill: "rgb(79, 90, 192)" });
    expect(at(SPEC.title)).toMatchObject({ x: 96, y: 400, fill: "#e3e4e6" });
    expect(at("¥3.50")).toMatchObject({ x: 96, y: 570 });
    expect(at("¥3.50")!.font).toMatch(/^800 168px/);
    expect(at("12 次调用")).toMatchObject({ x: 96, y: 650, fill: "#27a644" });
    // Two stat boxes of (1080 − 192 − 28) / 2 = 430 px, values centred.
    expect(at("12")).toMatchObject({ x: 96 + 215, y: 840, align: "center" });
    expect(at("涉及模型")).toMatchObject({ x: 96 + 430 + 28 + 215, y: 890, align: "center" });
    expect(at(SPEC.footnote!)).toMatchObject({ x: 96, y: 1068, fill: "#6b7280" });
    expect(at("扫码免费下载 Kavio")).toMatchObject({ x: 340, y: 1224 });
    expect(at("www.kavio.ai")).toMatchObject({ x: 340, y: 1280 });
    expect(at("插上就用 · 一键配好全部 AI")).toMatchObject({ x: 340, y: 1330 });
    // Background, then the QR code inside its 200 px square at (96, 1150).
    expect(rec.rects[0]).toEqual([0, 0, 1080, 1500, "#0d0d0f"]);
    const dark = rec.rects.filter((r) => r[4] === "#0d0d0f").slice(1);
    expect(dark.length).toBeGreaterThan(100);
    for (const [x, y, w, h] of dark) {
      expect(x).toBeGreaterThanOrEqual(96);
      expect(y).toBeGreaterThanOrEqual(1150);
      expect(x + w).toBeLessThanOrEqual(296);
      expect(y + h).toBeLessThanOrEqual(1350);
    }
    expect(rec.gradient.addColorStop).toHaveBeenCalledWith(0, "rgba(79, 90, 192, 0.3)");
  });

  it("draws the accent of the page's colour token", () => {
    const rec = recordingContext();
    stubCanvas(rec.ctx);
    document.documentElement.style.setProperty("--accent", "94 106 210");
    try {
      drawPoster({ ...SPEC, heroSub: undefined, footnote: undefined, stats: [] });
    } finally {
      document.documentElement.style.removeProperty("--accent");
    }
    expect(rec.texts.find((c) => c.text === SPEC.badge)!.fill).toBe("rgb(94, 106, 210)");
    expect(rec.texts.some((c) => c.y === 650 || c.y === 1068)).toBe(false);
  });

  it("builds the bill poster of the usage page", () => {
    const t = (s: string, v?: Record<string, unknown>) => s.replace(/\{(\w+)\}/g, (_w, n: string) => String(v?.[n]));
    const spec = billSpec(
      {
        days: 7,
        total_cny: 99,
        items: [
          { model: "gpt-5", count: 2, cny: 2.5 },
          { model: "m2", count: 10, cny: 1.004 },
        ],
      },
      7,
      t,
    );
    expect(spec).toEqual({
      kind: "ai-bill",
      badge: "我的 AI 用量报告",
      title: "最近 7 天，AI 一共花了",
      heroValue: "¥3.50",
      heroUnit: "",
      heroSub: "12 次调用",
      stats: [
        { label: "调用次数", value: "12" },
        { label: "涉及模型", value: "2" },
      ],
      footnote: "最费：gpt-5 · 国产模型更省钱",
    });
    expect(billSpec({ items: [] }, 30, t).footnote).toBe("最费：- · 国产模型更省钱");
  });
});

describe("ShareCard", () => {
  function renderCard() {
    const onToast = vi.fn();
    render(
      <I18nProvider>
        <ShareCard spec={SPEC} onToast={onToast} label="晒用量报告" />
      </I18nProvider>,
    );
    return onToast;
  }

  it("says so when the canvas cannot draw", async () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null);
    const onToast = renderCard();
    fireEvent.click(screen.getByRole("button", { name: "晒用量报告" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("海报生成失败：canvas 不可用", "failed"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("saves through the save dialog: a cancelled dialog keeps the poster open, a path closes it", async () => {
    stubCanvas(recordingContext().ctx);
    const host = installFakeHost();
    let answer: unknown = null;
    host.on("export_qr_merge", () => answer);
    const onToast = renderCard();
    fireEvent.click(screen.getByRole("button", { name: "晒用量报告" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.querySelector("img")!.getAttribute("src")).toBe(PNG);
    expect(dialog.textContent).toContain("保存后可发朋友圈 / 微信群 —— 扫码即可下载 Kavio");

    fireEvent.click(screen.getByRole("button", { name: "保存图片" }));
    await waitFor(() => expect(host.callsOf("export_qr_merge").length).toBe(1));
    expect(host.callsOf("export_qr_merge")[0]!.args).toEqual({ pngBase64: PNG, filename: "Kavio-ai-bill-成果卡.png" });
    await waitFor(() => expect((screen.getByRole("button", { name: "保存图片" }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(onToast).not.toHaveBeenCalled();

    host.fail("export_qr_merge", "图片数据编码异常");
    fireEvent.click(screen.getByRole("button", { name: "保存图片" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("保存失败：图片数据编码异常", "failed"));
    expect(screen.getByRole("dialog")).toBeTruthy();

    answer = "/home/u/Desktop/Kavio-ai-bill-成果卡.png";
    host.on("export_qr_merge", () => answer);
    fireEvent.click(screen.getByRole("button", { name: "保存图片" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已保存海报：/home/u/Desktop/Kavio-ai-bill-成果卡.png", "done"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("closes on the backdrop and on 关闭", async () => {
    stubCanvas(recordingContext().ctx);
    renderCard();
    fireEvent.click(screen.getByRole("button", { name: "晒用量报告" }));
    fireEvent.mouseDown(await screen.findByRole("dialog"));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "晒用量报告" }));
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
