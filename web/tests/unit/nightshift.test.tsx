import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import NightShift from "../../src/pages/NightShift";
import { groupByDay, type JournalEntry, type JournalReply } from "../../src/pages/nightshift/model";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  removeFakeHost();
});

const at = (day: number, h: number, m: number, s: number) => new Date(2026, 0, day, h, m, s).getTime();

function entry(fields: Partial<JournalEntry>): JournalEntry {
  return { at: at(2, 9, 0, 0), actor: "human", name: "runtime.x", target: null, ok: true, err: null, ms: 0, ...fields };
}

function reply(fields: Partial<JournalReply> = {}): JournalReply {
  return {
    enabled: true,
    dir: "/home/u/.kavio/journal",
    keep_days: 30,
    summary: { human: 2, ai: 1, file_writes: 1, failed: 1, touched_files: [{ name: "a.ts", count: 3 }, { name: "b.md", count: 1 }] },
    // Oldest first, as the journal keeps them.
    recent: [
      entry({ at: at(1, 23, 59, 1), actor: "system", name: "startup", ms: 12 }),
      entry({ at: at(2, 8, 5, 3), actor: "ai", name: "Write", target: "src/a.ts", ok: false, err: null }),
      entry({ at: at(2, 9, 0, 0), actor: "human", name: "runtime.backup.create", ms: 0 }),
    ],
    ...fields,
  };
}

function renderPage() {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <NightShift viewId="nightshift" onToast={onToast} />
    </I18nProvider>,
  );
  return { onToast };
}

describe("night shift timeline", () => {
  it("groups consecutive entries of one local day, newest day and entry first", () => {
    const groups = groupByDay(reply().recent!);
    expect(groups.map((g) => [g.day, g.entries.map((e) => e.name)])).toEqual([
      ["2026-01-02", ["runtime.backup.create", "Write"]],
      ["2026-01-01", ["startup"]],
    ]);
  });
});

describe("NightShift page", () => {
  it("shows counters, day groups, failures and durations, touched files and the storage line; a window change reloads", async () => {
    host.on("journal_inspect", reply());
    renderPage();
    await screen.findByText("行为时间轴");
    expect(host.callsOf("journal_inspect")[0]!.args).toEqual({ days: 1 });
    const counters = screen.getAllByTestId("ns-counter").map((c) => c.textContent);
    expect(counters).toEqual(["你干的2", "AI 干的1", "AI 动过文件1", "失败1"]);
    expect(within(screen.getAllByTestId("ns-counter")[3]!).getByText("1").className).toContain("text-warning");

    const groups = screen.getAllByTestId("ns-group");
    expect(groups.map((g) => g.firstChild!.textContent)).toEqual(["2026-01-02 · 2 条", "2026-01-01 · 1 条"]);
    const rows = screen.getAllByTestId("ns-entry");
    // Newest first: a human entry of 0 ms shows no duration, the AI's failure without text shows 失败.
    expect(rows[0]!.textContent).toBe("09:00:00你runtime.backup.create");
    expect(rows[1]!.textContent).toBe("08:05:03AIWritesrc/a.ts失败");
    expect(within(rows[1]!).getByText("失败").className).toContain("text-danger");
    expect(rows[2]!.textContent).toBe("23:59:01系统startup12ms");

    expect(screen.getByText("a.ts ×3")).toBeTruthy();
    expect(screen.getByText("b.md")).toBeTruthy();
    expect(screen.getByText("只存在你自己电脑上（/home/u/.kavio/journal），保留 30 天，不上传任何地方。")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "7 天" }));
    await waitFor(() => expect(host.callsOf("journal_inspect")).toHaveLength(2));
    expect(host.callsOf("journal_inspect")[1]!.args).toEqual({ days: 7 });
    const refresh = document.querySelector('[data-action-id="runtime.journal.inspect"]') as HTMLButtonElement;
    fireEvent.click(refresh);
    await waitFor(() => expect(host.callsOf("journal_inspect")).toHaveLength(3));
  });

  it("with recording off shows the closed state even with old entries, and switches recording on", async () => {
    let enabled = false;
    host.on("journal_inspect", () => reply({ enabled })).on("journal_set_enabled", (a: Record<string, unknown>) => {
      enabled = a.enabled as boolean;
      return null;
    });
    const { onToast } = renderPage();
    await screen.findByTestId("ns-closed");
    expect(screen.getByText("记录已关闭")).toBeTruthy();
    expect(screen.queryAllByTestId("ns-entry")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "开启记录" }));
    await screen.findByRole("button", { name: "关闭记录" });
    expect(host.callsOf("journal_set_enabled")[0]!.args).toEqual({ enabled: true });
    expect(onToast).toHaveBeenCalledWith("已开启行为记录");
    expect(screen.getAllByTestId("ns-entry")).toHaveLength(3);
  });

  it("clears only after the confirmation, and an empty window shows its hint", async () => {
    let cleared = false;
    let answer = false;
    host
      .on("journal_inspect", () => (cleared ? reply({ recent: [] }) : reply()))
      .on("plugin:dialog|message", () => answer)
      .on("journal_clear", () => {
        cleared = true;
        return null;
      });
    const { onToast } = renderPage();
    await screen.findByText("行为时间轴");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "清空记录" })));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toBe("清空全部行为记录？删了就找不回来了。");
    expect(host.callsOf("journal_clear")).toHaveLength(0);

    answer = true;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "清空记录" })));
    await screen.findByTestId("ns-empty");
    expect(onToast).toHaveBeenCalledWith("已清空");
    expect(screen.getByText("这个窗口里还没有记录")).toBeTruthy();
  });

  it("planned capabilities only explain themselves; a failed read is a message", async () => {
    host.fail("journal_inspect", "磁盘坏了");
    const { onToast } = renderPage();
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("读不到行为记录：磁盘坏了"));
    const cards = screen.getAllByTestId("ns-plan");
    expect(cards).toHaveLength(6);
    expect(within(cards[1]!).getByText("暂未开放")).toBeTruthy();
    const before = host.calls.length;
    fireEvent.click(within(cards[1]!).getByRole("button", { name: "为什么还没开放？" }));
    expect(onToast).toHaveBeenLastCalledWith(expect.stringContaining("花费口径要用「跑前跑后查余额取差值」才准"));
    expect(host.calls.length).toBe(before);
  });
});
