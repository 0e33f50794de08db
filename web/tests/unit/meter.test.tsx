import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import Meter from "../../src/pages/Meter";
import {
  chartModel,
  formatCny,
  formatTokens,
  showsDateLabel,
  type MeterDay,
  type MeterReply,
} from "../../src/pages/meter/model";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

function days(n: number, value: (i: number) => number = (i) => (i + 1) * 1000): MeterDay[] {
  const start = Date.UTC(2026, 0, 1);
  return Array.from({ length: n }, (_, i) => {
    const date = new Date(start + i * 86_400_000).toISOString().slice(0, 10);
    return { date, tokens: value(i), cny: value(i) / 1000, calls: i + 1 };
  });
}

function reading(fields: Partial<MeterReply> = {}): MeterReply {
  return {
    ready: true,
    blockers: [],
    days: 30,
    today: { tokens: 123_456, cny: 1.5, calls: 12 },
    yesterday: { tokens: 5_000, cny: 0.25, calls: 3 },
    last7: { tokens: 2_345_678, cny: 20, calls: 40 },
    window: { tokens: 234_567_890, cny: 12_345.678, calls: 400 },
    pace: { daily_avg_cny: 0.5, month_projection_cny: 15, today_vs_avg: 3.04, days_left: 4.6, balance_cny: 2.3 },
    daily: days(3),
    by_project: [{ name: "kavio", detail: "/home/u/kavio", cny: 10, tokens: 1000, calls: 5, share: 0.8 }],
    by_tool: [{ name: "Claude Code", detail: "", cny: 12, tokens: 1200, calls: 6, share: 1 }],
    by_model: [
      { tool: "claude", model: "claude-sonnet-5", cny: 9, count: 4, input_tokens: 900, output_tokens: 100 },
      { tool: "codex", model: "gpt-5.4", cny: 3, count: 2, input_tokens: 150, output_tokens: 50 },
    ],
    cache: { hit_rate: 0.72, saved_cny: 4.2 },
    tips: [],
    sources: [],
    ...fields,
  };
}

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  removeFakeHost();
});

function renderMeter(props: { onToast?: (t: string) => void; onGoto?: (v: string) => void } = {}) {
  const onToast = props.onToast ?? vi.fn();
  render(
    <I18nProvider>
      <Meter viewId="meter" onToast={onToast} onGoto={props.onGoto} />
    </I18nProvider>,
  );
  return { onToast };
}

describe("meter numbers", () => {
  it.each([
    [0, "0"],
    [9_999, "9999"],
    [10_000, "1.0万"],
    [123_456, "12.3万"],
    [99_999_999, "10000.0万"],
    [100_000_000, "1.00亿"],
    [234_567_890, "2.35亿"],
  ])("tokens %d → %s", (n, text) => {
    expect(formatTokens(n)).toBe(text);
  });

  it.each([
    [0, "¥0.00"],
    [1.005, "¥1.00"],
    [9_999.99, "¥9999.99"],
    [10_000, "¥1.00万"],
    [12_345.678, "¥1.23万"],
  ])("money %d → %s", (v, text) => {
    expect(formatCny(v)).toBe(text);
  });

  it.each([
    [9_999, "9999", 9_999.99, "¥9999.99"],
    [123_456, "123.5k", 12_345.678, "¥12.3k"],
    [234_567_890, "234.57M", 10_000, "¥10.0k"],
  ])("in English, tokens %d → %s and money %d → %s", (n, tokens, v, money) => {
    expect(formatTokens(n, "en")).toBe(tokens);
    expect(formatCny(v, "en")).toBe(money);
  });

  it("labels every day up to 10, every second up to 20, every fifth beyond, and always the last", () => {
    const labelled = (n: number) => Array.from({ length: n }, (_, i) => i).filter((i) => showsDateLabel(i, n));
    expect(labelled(10)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(labelled(11)).toEqual([0, 2, 4, 6, 8, 10]);
    expect(labelled(20)).toEqual([0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 19]);
    const ninety = labelled(90);
    expect(ninety.filter((i) => i % 5 !== 0)).toEqual([89]);
    expect(ninety).toHaveLength(19);
  });

  it("bars: the first peak names the day, empty days are 2 px stubs, small ones at least 4 %", () => {
    const series = days(4, (i) => [0, 50, 1000, 1000][i]!);
    const model = chartModel(series, "tokens");
    expect(model.peak?.date).toBe("2026-01-03");
    expect(model.peakValue).toBe(1000);
    expect(model.bars.map((b) => b.height)).toEqual(["2px", "5%", "100%", "100%"]);
    expect(chartModel(days(2, () => 1), "tokens").bars.map((b) => b.height)).toEqual(["100%", "100%"]);
    expect(chartModel(days(2, (i) => (i ? 1 : 1000)), "tokens").bars[1]!.height).toBe("4%");
    expect(chartModel([], "cny")).toMatchObject({ peak: null, peakValue: 0, bars: [] });
  });
});

describe("Meter page", () => {
  it("reads with the balance, shows totals, pace and balance days, and reloads on a window change", async () => {
    host.on("get_device_key", { key: "k", balance: { cny: 2.3, text: "¥2.30" } }).on("query_usage_meter", reading());
    renderMeter();
    await screen.findByText("用得多快");
    expect(host.callsOf("query_usage_meter")[0]!.args).toEqual({ days: 30, balanceCny: 2.3 });

    const cards = screen.getAllByTestId("meter-total");
    expect(cards.map((c) => within(c).getByTestId("meter-total-tokens").textContent)).toEqual([
      "12.3万",
      "5000",
      "234.6万",
      "2.35亿",
    ]);
    expect(within(cards[0]!).getByText("是日均的 3.0 倍")).toBeTruthy();
    expect(within(cards[3]!).getByText("最近 30 天合计")).toBeTruthy();
    expect(within(cards[3]!).getByTestId("meter-total-sub").textContent).toBe("≈ ¥1.23万 · 400 次");

    const left = screen.getByTestId("meter-days-left");
    expect(within(left).getByText("余额 ¥2.30 还能用")).toBeTruthy();
    const dayCount = within(left).getByText("约 5 天");
    expect(dayCount.className).toContain("text-warning");
    expect(screen.getByTestId("meter-hit-rate").textContent).toBe("命中率 72%");
    expect(screen.getByTestId("meter-hit-rate").className).toContain("meter-tone-good");

    const reload = document.querySelector('[data-action-id="runtime.usage_meter.inspect"]') as HTMLButtonElement;
    expect(reload.title).toBe("重新读表");
    fireEvent.click(screen.getByRole("button", { name: "7 天" }));
    await waitFor(() => expect(host.callsOf("query_usage_meter")).toHaveLength(2));
    expect(host.callsOf("query_usage_meter")[1]!.args).toEqual({ days: 7, balanceCny: 2.3 });
  });

  it("without a readable balance sends none and leaves out how long it lasts", async () => {
    host
      .fail("get_device_key", "offline")
      .on("query_usage_meter", reading({ pace: { ...reading().pace, days_left: null, balance_cny: null } }));
    renderMeter();
    await screen.findByText("用得多快");
    expect(host.callsOf("query_usage_meter")[0]!.args).toEqual({ days: 30 });
    expect(screen.queryByTestId("meter-days-left")).toBeNull();
  });

  it("a balance that is not a number is not sent", async () => {
    host.on("get_device_key", { key: "k", balance: null }).on("query_usage_meter", reading());
    renderMeter();
    await screen.findByText("用得多快");
    expect(host.callsOf("query_usage_meter")[0]!.args).toEqual({ days: 30 });
  });

  it("lists the first 12 rows and says how many are left; by model the share is of the window cost", async () => {
    const projects = Array.from({ length: 15 }, (_, i) => ({
      name: `p${i}`,
      detail: `/w/p${i}`,
      cny: 15 - i,
      tokens: 100,
      calls: 1,
      share: 0.05,
    }));
    host.on("get_device_key", {}).on("query_usage_meter", reading({ by_project: projects, window: { tokens: 1, cny: 12, calls: 1 } }));
    renderMeter();
    await screen.findByText("花在哪了");
    expect(screen.getAllByTestId("meter-row")).toHaveLength(12);
    expect(screen.getByText("只列了花费最高的 12 项，还有 3 项没列。")).toBeTruthy();
    expect(screen.getByTitle("/w/p0")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "按模型" }));
    const rows = screen.getAllByTestId("meter-row");
    expect(rows).toHaveLength(2);
    expect(rows.map((r) => r.textContent)).toEqual([
      "claude-sonnet-5Claude Code75%¥9.001000",
      "gpt-5.4Codex CLI25%¥3.00200",
    ]);

    fireEvent.click(screen.getByRole("button", { name: "按工具" }));
    expect(screen.getAllByTestId("meter-row").map((r) => r.textContent)).toEqual(["Claude Code100%¥12.001200"]);
  });

  it("by model with a window cost of 0 gives every row the whole share", async () => {
    host
      .on("get_device_key", {})
      .on("query_usage_meter", reading({ window: { tokens: 0, cny: 0, calls: 0 } }));
    renderMeter();
    fireEvent.click(await screen.findByRole("button", { name: "按模型" }));
    expect(screen.getAllByTestId("meter-row").map((r) => r.textContent?.includes("100%"))).toEqual([true, true]);
  });

  it("a reply that is not ready shows only the blockers box; an error-only reply shows it without blockers", async () => {
    host.on("get_device_key", {}).on("query_usage_meter", { ready: false, blockers: ["没找到会话日志", "第二条"] });
    renderMeter();
    await screen.findByText("这块表还没有读数");
    expect(screen.getByText("没找到会话日志")).toBeTruthy();
    expect(screen.getByText("第二条")).toBeTruthy();
    expect(screen.queryByText("用得多快")).toBeNull();
    expect(screen.queryByText("花在哪了")).toBeNull();

    host.on("query_usage_meter", { error: "扫描失败" });
    fireEvent.click(document.querySelector('[data-action-id="runtime.usage_meter.inspect"]')!);
    await waitFor(() => expect(screen.queryByText("没找到会话日志")).toBeNull());
    expect(screen.getByTestId("meter-not-ready").querySelectorAll("p")).toHaveLength(1);
  });

  it("a failed read is a message and the previous reading stays", async () => {
    host.on("get_device_key", {}).on("query_usage_meter", reading());
    const { onToast } = renderMeter();
    await screen.findByText("用得多快");
    host.fail("query_usage_meter", "磁盘读不了");
    fireEvent.click(screen.getByRole("button", { name: "90 天" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("读表失败：磁盘读不了"));
    expect(screen.getByText("用得多快")).toBeTruthy();
  });

  it("a first read that fails ends the spinner in the empty box", async () => {
    host.on("get_device_key", {}).fail("query_usage_meter", "unavailable: usage");
    const { onToast } = renderMeter();
    await screen.findByText("这块表还没有读数");
    expect(onToast).toHaveBeenCalledWith("读表失败：unavailable: usage");
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("an older read that answers late does not replace the newer window", async () => {
    let releaseFirst: (r: MeterReply) => void = () => {};
    host.on("get_device_key", {}).on("query_usage_meter", (args: Record<string, unknown>) =>
      args.days === 30
        ? new Promise<MeterReply>((r) => (releaseFirst = r))
        : reading({ days: 7, window: { tokens: 7, cny: 0.07, calls: 7 } }),
    );
    renderMeter();
    await waitFor(() => expect(host.callsOf("query_usage_meter")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "7 天" }));
    await screen.findByText("最近 7 天合计");
    releaseFirst(reading());
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByText("最近 7 天合计")).toBeTruthy();
    expect(screen.queryByText("最近 30 天合计")).toBeNull();
  });

  it("tips offer their way out only when the page can switch views", async () => {
    const tips = [
      { id: "enable_squeezer", title: "开压缩机", detail: "d1", saving_cny: 12.5 },
      { id: "switch_cheap_model", title: "换便宜模型", detail: "d2", saving_cny: 0 },
      { id: "cache_cold", title: "缓存冷", detail: "d3", saving_cny: 1 },
    ];
    host.on("get_device_key", {}).on("query_usage_meter", reading({ tips }));
    const onGoto = vi.fn();
    renderMeter({ onGoto });
    await screen.findByText("怎么省");
    expect(screen.getByText("每月约省 ¥12.50")).toBeTruthy();
    expect(screen.getAllByText(/每月约省/)).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "去开 Token 压缩机 →" }));
    fireEvent.click(screen.getByRole("button", { name: "去换模型 →" }));
    expect(onGoto.mock.calls).toEqual([["rtk"], ["manage"]]);
  });

  it("without onGoto the tips have no buttons; without tips there is no tips block", async () => {
    host.on("get_device_key", {}).on("query_usage_meter", reading({ tips: [{ id: "enable_squeezer", title: "x", detail: "y", saving_cny: 0 }] }));
    renderMeter();
    await screen.findByText("怎么省");
    expect(screen.queryByRole("button", { name: "去开 Token 压缩机 →" })).toBeNull();
  });

  it("the sources line counts tools that are there but not counted, and opens to one line each", async () => {
    const sources = [
      { tool: "claude", label: "Claude Code", dir: "~/.claude/projects", exists: true, covered: true, files: 3, note: "" },
      { tool: "codex", label: "Codex CLI", dir: "~/.codex/sessions", exists: false, covered: true, files: 0, note: "还没用过" },
      { tool: "gemini", label: "Gemini CLI", dir: "~/.gemini", exists: true, covered: false, files: 0, note: "格式不支持" },
      { tool: "qwen", label: "Qwen", dir: "~/.qwen", exists: false, covered: false, files: 0, note: "x" },
    ];
    host.on("get_device_key", {}).on("query_usage_meter", reading({ sources }));
    renderMeter();
    const toggle = await screen.findByRole("button", { name: /这张表统计了哪些工具（有 1 个装了但没算进来）/ });
    expect(screen.queryAllByTestId("meter-source")).toHaveLength(0);
    fireEvent.click(toggle);
    const lines = screen.getAllByTestId("meter-source");
    expect(lines.map((l) => l.querySelector(".dot")!.className)).toEqual([
      "dot dot-on",
      "dot dot-off",
      "dot dot-warn",
      "dot dot-off",
    ]);
    expect(lines.map((l) => l.lastElementChild!.textContent)).toEqual([
      "已算进来（3 个会话日志）",
      "还没用过",
      "格式不支持",
      "没装",
    ]);
    expect(screen.getByText("收起")).toBeTruthy();
  });

  it.each([
    ["zh", 0, "0 token", "≈ ¥0.00 · 0 次"],
    ["zh", 1, "1 token", "≈ ¥0.00 · 1 次"],
    ["zh", 2, "2 token", "≈ ¥0.00 · 2 次"],
    ["zh", 123_456, "12.3万 token", "≈ ¥0.00 · 123456 次"],
    ["en", 0, "0 tokens", "≈ ¥0.00 · 0 calls"],
    ["en", 1, "1 token", "≈ ¥0.00 · 1 call"],
    ["en", 2, "2 tokens", "≈ ¥0.00 · 2 calls"],
    ["en", 123_456, "123.5k tokens", "≈ ¥0.00 · 123456 calls"],
    ["en", 234_567_890, "234.57M tokens", "≈ ¥0.00 · 234567890 calls"],
  ])("in %s, a card counting %d tokens and calls reads %j with %j", async (lang, n, count, sub) => {
    localStorage.setItem("kavio.lang", lang);
    host.on("get_device_key", {}).on("query_usage_meter", reading({ today: { tokens: n, cny: 0, calls: n } }));
    renderMeter();
    const today = (await screen.findAllByTestId("meter-total"))[0]!;
    expect(within(today).getByTestId("meter-total-count").textContent).toBe(count);
    // The number stays the card's big figure, the unit beside it.
    expect(within(today).getByTestId("meter-total-tokens").className).toBe("meter-big");
    expect(within(today).getByTestId("meter-total-sub").textContent).toBe(sub);
  });

  it.each([
    [13, "Only the 12 costliest are listed; 1 more is not.", 1, "2026-01-01 · 1 token · ¥0.00 · 1 call"],
    [14, "Only the 12 costliest are listed; 2 more are not.", 2, "2026-01-01 · 2 tokens · ¥0.00 · 2 calls"],
  ])("in English, %d rows and a day of few tokens read as whole counts", async (rowCount, left, n, tooltip) => {
    localStorage.setItem("kavio.lang", "en");
    const projects = Array.from({ length: rowCount }, (_, i) => ({ name: `p${i}`, detail: "", cny: 1, tokens: 1, calls: 1, share: 0.01 }));
    const daily = [{ date: "2026-01-01", tokens: n, cny: 0, calls: n }];
    host.on("get_device_key", {}).on("query_usage_meter", reading({ by_project: projects, daily }));
    renderMeter();
    expect(await screen.findByText(left)).toBeTruthy();
    expect(document.querySelector(".meter-bar")!.getAttribute("title")).toBe(tooltip);
  });

  it("reads in English in English mode", async () => {
    localStorage.setItem("kavio.lang", "en");
    host.on("get_device_key", {}).on("query_usage_meter", reading());
    renderMeter();
    await screen.findByText("How fast it goes");
    expect(screen.getByText("Token Meter")).toBeTruthy();
    expect(screen.getByText("Where it went")).toBeTruthy();
    expect(screen.getByText("Context cache")).toBeTruthy();
  });
});
