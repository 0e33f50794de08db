import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import TokenSqueezer from "../../src/pages/TokenSqueezer";
import { afterBarWidth, bareVersion, formatCount, normaliseStatus, yuanSaved } from "../../src/pages/rtk/model";
import { I18nProvider } from "../../src/i18n";
import { deferred, installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  removeFakeHost();
});

function status(fields: Record<string, unknown> = {}) {
  return {
    installed: true,
    enabled: true,
    version: "rtk 0.43.0",
    saved_tokens: null,
    saved_pct: null,
    commands: null,
    before_tokens: null,
    after_tokens: null,
    top_commands: [],
    daily: [],
    ready: true,
    blockers: [],
    ...fields,
  };
}

const NOT_INSTALLED = status({ installed: false, enabled: false, ready: false, version: null, blockers: ["还没安装 Token 压缩机"] });

function renderPage() {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <TokenSqueezer viewId="rtk" onToast={onToast} />
    </I18nProvider>,
  );
  return { onToast };
}

describe("token squeezer formats", () => {
  it("counts, yuan, the version and the comparison bar", () => {
    expect([999, 1_000, 12_345, 1_000_000, 2_345_678].map(formatCount)).toEqual(["999", "1.0K", "12.3K", "1.0M", "2.3M"]);
    expect(yuanSaved(1_234_567)).toBe("2.47");
    expect([bareVersion("rtk 0.43.0"), bareVersion("0.43.0"), bareVersion(null)]).toEqual(["0.43.0", "0.43.0", ""]);
    expect([afterBarWidth(1000, 10), afterBarWidth(1000, 300), afterBarWidth(100, 200)]).toEqual([4, 30, 100]);
  });

  it("a reply that is no status (an error object) counts as not installed, lists as empty", () => {
    expect(normaliseStatus({ error: "rtk 坏了" })).toMatchObject({ installed: false, enabled: false, top_commands: [], daily: [] });
    expect(normaliseStatus({ installed: true, top_commands: null }).top_commands).toEqual([]);
  });
});

describe("TokenSqueezer page", () => {
  it("installs with its progress line in the button, then shows the installed state", async () => {
    const install = deferred<string>();
    let installed = false;
    host.on("rtk_status", () => (installed ? status({ enabled: false, ready: false }) : NOT_INSTALLED)).on("rtk_install", () => install.promise);
    const { onToast } = renderPage();
    const button = await screen.findByRole("button", { name: "安装 Token 压缩机（约 4MB）" });
    expect(screen.getByTestId("rtk-explain")).toBeTruthy();
    await act(async () => fireEvent.click(button));
    expect(screen.getByTestId("rtk-progress").textContent).toBe("安装中…");
    act(() => host.emit("kavio:rtk_progress", "正在下载 Token 压缩机(rtk ~4MB)…"));
    expect(screen.getByTestId("rtk-progress").textContent).toBe("正在下载 Token 压缩机(rtk ~4MB)…");
    installed = true;
    await act(async () => install.resolve("已安装 rtk 0.43.0"));
    expect(onToast).toHaveBeenCalledWith("已安装 rtk 0.43.0");
    await screen.findByText("已安装，未开启");
    expect(screen.getByTestId("rtk-badge").textContent).toBe("未开启");
    expect(screen.getByTestId("rtk-no-savings").textContent).toBe("先开启，用一阵后这里会显示真实省了多少 token。");
    expect(screen.getByTestId("rtk-version").textContent).toBe("rtk 0.43.0");
  });

  it("switches on and off with the restart note; on but idle shows the blockers and repairs", async () => {
    let current = status({ enabled: false, ready: false });
    host
      .on("rtk_status", () => current)
      .on("rtk_set_enabled", (a: Record<string, unknown>) => {
        current = a.enabled
          ? status({ ready: false, blockers: ["rtk 不在 PATH 上：hook 会把命令改写成裸 `rtk …`，找不到程序就等于没压缩。点一次开关即可自动修复"] })
          : status({ enabled: false, ready: false });
        return a.enabled ? "已开启 Token 压缩机" : "已关闭 Token 压缩机";
      });
    const { onToast } = renderPage();
    const toggle = (await screen.findByRole("button", { name: "开启压缩机" })) as HTMLButtonElement;
    expect(toggle.dataset.actionId).toBe("runtime.rtk.set_enabled");
    expect(toggle.title).toBe("点击开启");
    await act(async () => fireEvent.click(toggle));
    expect(host.callsOf("rtk_set_enabled")[0]!.args).toEqual({ enabled: true });
    expect(onToast).toHaveBeenCalledWith("已开启 Token 压缩机（重启 Claude Code 后生效）");

    await screen.findByText("开关是开的，但这台机器上其实没在省");
    expect(screen.getByTestId("rtk-status").className).toContain("rtk-idle");
    expect(screen.getByTestId("rtk-badge").textContent).toBe("开着但没生效");
    expect(screen.getAllByTestId("rtk-blocker")[0]!.textContent).toMatch(/^· rtk 不在 PATH 上/);

    current = status({ ready: false });
    const statusReads = host.callsOf("rtk_status").length;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "一键修复" })));
    expect(host.callsOf("rtk_set_enabled")[1]!.args).toEqual({ enabled: true });
    expect(host.callsOf("rtk_status").length).toBe(statusReads + 1);
    expect(onToast).toHaveBeenLastCalledWith("已重新挂好。重启 Claude Code 后生效");

    host.fail("rtk_set_enabled", "~/.claude/settings.json 顶层不是对象,拒绝改动(避免破坏你的配置)");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "关闭" })));
    expect(onToast).toHaveBeenLastCalledWith("切换失败：~/.claude/settings.json 顶层不是对象,拒绝改动(避免破坏你的配置)");
  });

  it("shows the savings, the comparison bar, the daily chart and the top commands; no savings hides the poster", async () => {
    host.on(
      "rtk_status",
      status({
        saved_tokens: 1_234_567,
        saved_pct: 42.6,
        commands: 321,
        before_tokens: 2_000_000,
        after_tokens: 765_433,
        daily: [
          { date: "2026-01-01", saved: 100, pct: 40 },
          { date: "2026-01-02", saved: 400, pct: 60 },
        ],
        top_commands: [
          { command: "cargo test", count: 12, saved: 3400, pct: 85.2 },
          { command: "git status", count: 30, saved: 1700, pct: 40 },
        ],
      }),
    );
    renderPage();
    await screen.findByTestId("rtk-saved");
    expect(screen.getByTestId("rtk-badge").textContent).toBe("正在省");
    expect(screen.getByTestId("rtk-saved").textContent).toBe("1.2M token");
    expect(screen.getByText("≈ 少充 ¥2.47（按zeplon云 ¥1≈50 万 token 估；用贵模型省得更多）")).toBeTruthy();
    expect(screen.getByText("↓ 少喂 1.2M token")).toBeTruthy();
    expect(screen.getByRole("button", { name: "晒省钱成绩" })).toBeTruthy();
    const bars = within(screen.getByTestId("rtk-daily")).getAllByTitle(/^2026-01-0/);
    expect(bars.map((b) => b.style.height)).toEqual(["25%", "100%"]);
    expect(within(screen.getByTestId("rtk-daily")).getByText("01-02")).toBeTruthy();
    const rows = screen.getAllByTestId("rtk-top-row");
    expect(rows.map((r) => r.textContent)).toEqual(["cargo test3.4K85%×12", "git status1.7K40%×30"]);
    expect((rows[1]!.querySelector(".rtk-fill") as HTMLElement).style.width).toBe("50%");
  });

  it.each([
    ["zh", 1, "1 token", "↓ 少喂 1 token"],
    ["zh", 1_234_567, "1.2M token", "↓ 少喂 1.2M token"],
    ["en", 1, "1 token", "↓ 1 token less"],
    ["en", 2, "2 tokens", "↓ 2 tokens less"],
    ["en", 1_234_567, "1.2M tokens", "↓ 1.2M tokens less"],
  ])("in %s, %d tokens saved read %j and %j", async (lang, n, saved, less) => {
    localStorage.setItem("kavio.lang", lang);
    host.on("rtk_status", status({ saved_tokens: n, saved_pct: 50, commands: 3, before_tokens: n + 5, after_tokens: 5 }));
    renderPage();
    expect((await screen.findByTestId("rtk-saved")).textContent).toBe(saved);
    expect(screen.getByText(less)).toBeTruthy();
  });

  it("in English, the demo's token counts take their plural form", async () => {
    localStorage.setItem("kavio.lang", "en");
    const demoCase = (id: string, after: number) => ({
      id, title: id, note: "", before: "x", after: "", before_chars: 1, after_chars: 0, before_tokens: 3, after_tokens: after, saved_pct: 50,
    });
    host.on("rtk_status", status()).on("rtk_demo", { ready: true, blockers: [], cases: [demoCase("one", 1), demoCase("none", 0)] });
    renderPage();
    const run = await screen.findByRole("button", { name: "Run it now" });
    await act(async () => fireEvent.click(run));
    const cases = await screen.findAllByTestId("rtk-case");
    expect(within(cases[0]!).getByText("3 → 1 token (estimate)")).toBeTruthy();
    expect(within(cases[1]!).getByText("3 → 0 tokens (estimate)")).toBeTruthy();
  });

  it("savings of 0 and a single day hide the poster and the chart", async () => {
    host.on("rtk_status", status({ saved_tokens: 0, saved_pct: 0, commands: 0, before_tokens: 0, after_tokens: 0, daily: [{ date: "2026-01-01", saved: 0, pct: 0 }] }));
    renderPage();
    expect((await screen.findByTestId("rtk-no-savings")).textContent).toBe(
      "刚开启，还没积累数据 —— 用 Claude Code 跑几条命令后，这里显示真实省了多少。",
    );
    expect(screen.queryByRole("button", { name: "晒省钱成绩" })).toBeNull();
    expect(screen.queryByTestId("rtk-daily")).toBeNull();
  });

  it("the demo shows both panes, hides again, and a demo that is not ready shows its first blocker only", async () => {
    host.on("rtk_status", status()).on("rtk_demo", {
      ready: true,
      blockers: [],
      cases: [
        {
          id: "build",
          title: "构建日志（cargo build）",
          note: "十几行 Compiling 噪音被折叠",
          before: "   Compiling a v1\n   Compiling b v1\nerror[E0308]: mismatched types",
          after: "error[E0308]: mismatched types",
          before_chars: 64,
          after_chars: 30,
          before_tokens: 16,
          after_tokens: 8,
          saved_pct: 53.1,
        },
      ],
    });
    const { onToast } = renderPage();
    const run = await screen.findByRole("button", { name: "现场跑一次" });
    await act(async () => fireEvent.click(run));
    const demoCase = await screen.findByTestId("rtk-case");
    expect(within(demoCase).getByText("省 53.1%")).toBeTruthy();
    expect(within(demoCase).getByText("16 → 8 token（估算）")).toBeTruthy();
    expect(within(demoCase).getByText("压缩前 64 字符")).toBeTruthy();
    expect(demoCase.querySelector(".rtk-pane-hi pre")!.textContent).toBe("error[E0308]: mismatched types");
    fireEvent.click(screen.getByRole("button", { name: "收起" }));
    expect(screen.queryByTestId("rtk-case")).toBeNull();

    host.on("rtk_demo", { ready: false, blockers: ["请先安装 Token 压缩机"], cases: [] });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "现场跑一次" })));
    expect(onToast).toHaveBeenLastCalledWith("请先安装 Token 压缩机");
    expect(screen.queryByTestId("rtk-case")).toBeNull();
  });

  it("uninstalls, shows the reply and reloads; a failing status read is a message", async () => {
    let installed = true;
    host
      .on("rtk_status", () => (installed ? status() : NOT_INSTALLED))
      .on("rtk_uninstall", () => {
        installed = false;
        return "已卸载 Token 压缩机(rtk.exe 删除、Claude hook 移除)";
      });
    const { onToast } = renderPage();
    const uninstall = (await screen.findByRole("button", { name: "卸载（清除 rtk + hook）" })) as HTMLButtonElement;
    expect(uninstall.dataset.actionId).toBe("runtime.rtk.uninstall");
    await act(async () => fireEvent.click(uninstall));
    expect(onToast).toHaveBeenCalledWith("已卸载 Token 压缩机(rtk.exe 删除、Claude hook 移除)");
    await screen.findByTestId("rtk-not-installed");
    expect(screen.queryByTestId("rtk-badge")).toBeNull();
  });

  it("a rejected status read shows its error text", async () => {
    host.fail("rtk_status", "unavailable: `rtk_status`");
    const { onToast } = renderPage();
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("unavailable: `rtk_status`"));
  });
});
