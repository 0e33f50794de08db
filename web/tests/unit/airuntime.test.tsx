import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import AiRuntime from "../../src/pages/AiRuntime";
import {
  REPAIR_TARGETS,
  cacheHit,
  componentText,
  deltaCell,
  estimatePercentile,
  formatMetricTokens,
  repairLines,
  type DoctorCheck,
  type DoctorReport,
  type MetricsReport,
} from "../../src/pages/airuntime/model";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  removeFakeHost();
});

function check(id: string, status: string, bonus = 0, fields: Partial<DoctorCheck> = {}): DoctorCheck {
  return { id, category: "c", name: `检查 ${id}`, status, points: 10, earned: 0, bonus, detail: `细节 ${id}`, fix_hint: "", ...fields };
}

function doctor(score: number, checks: DoctorCheck[]): string {
  const report: DoctorReport = { tool: "macopt", version: "1.2.0", score, earned: score, total: 100, checks };
  return JSON.stringify(report);
}

const BEFORE = doctor(48, [
  check("node", "pass"),
  check("npmrc", "warn", 6, { fix_hint: "点一键优化" }),
  check("home", "fail", 3),
  check("claude", "fail", 12),
  check("shell", "info", 0, { name: "登录 shell" }),
]);
const AFTER = doctor(70, [check("node", "pass"), check("npmrc", "pass"), check("home", "fail", 3), check("claude", "fail", 12)]);

function metrics(fields: Partial<MetricsReport> = {}): MetricsReport {
  return {
    events: 42,
    advice: [],
    compare: null,
    models: [],
    daily: [{ day: "2026-01-01", tokens: 10, calls: 1, errors: 0 }],
    errors: [],
    notes: [],
    upload_consent: false,
    ...fields,
  };
}

/** The start-up commands; the doctor, the score report and the inspections as given. */
function answerStartup(fields: { doctor?: unknown; percentile?: unknown } = {}) {
  host
    .on("airuntime_doctor", fields.doctor ?? BEFORE)
    .on("airuntime_report_score", fields.percentile ?? null)
    .on("fetch_optimize_advice", [])
    .on("detect_hardware", { ram_total_mb: 16384, gpu_accelerated: false, cpu_cores: 8, recommend: { can_run_decent: false } })
    .on("action_parity_call", { ok: false, error: "nope" })
    .on("metrics_rollup", null)
    .on("metrics_report", metrics())
    .on("agent_launch_probe", [])
    .on("detect_stack", {})
    .on("get_driver_status", {});
}

function renderPage() {
  const onToast = vi.fn();
  const onGoSetup = vi.fn();
  render(
    <I18nProvider>
      <AiRuntime viewId="airuntime" onToast={onToast} onGoSetup={onGoSetup} />
    </I18nProvider>,
  );
  return { onToast, onGoSetup };
}

describe("AI optimiser rules", () => {
  it.each([
    [0, 0],
    [5, 4],
    [10, 8],
    [40, 43],
    [76, 85],
    [95, 98],
    [100, 99],
    [130, 99],
  ])("score %d is estimated ahead of %d %%", (score, p) => {
    expect(estimatePercentile(score)).toBe(p);
  });

  it("maps component outcomes, deltas, token figures and cache rates", () => {
    expect(["ok", "skip", "fail: 未检测到 Git", "fail:x", undefined].map(componentText)).toEqual([
      "✔ 就绪",
      "— 跳过",
      "✖ 未检测到 Git",
      "✖ x",
      "?",
    ]);
    expect([null, 0.4, -0.6, 12.4, -30].map((v) => deltaCell(v))).toEqual([
      { text: "—", tone: "grey" },
      { text: "0%", tone: "grey" },
      { text: "-1%", tone: "grey" },
      { text: "+12%", tone: "bad" },
      { text: "-30%", tone: "good" },
    ]);
    expect([999, 1500, 2_500_000, 3_100_000_000].map(formatMetricTokens)).toEqual(["999", "1.5k", "2.5M", "3.1B"]);
    expect(cacheHit({ cache_read: 70, cache_write: 10, input: 20 })).toBe(0.7);
    expect(cacheHit({ cache_read: 0, cache_write: 0, input: 0 })).toBeNull();
  });

  it("repair lines: a missing program gets one line; a shim, a failed start and a missing driver are flagged", () => {
    const [claude, codex] = REPAIR_TARGETS;
    expect(repairLines(claude!, { program: "claude", found: false }, {}, {})).toEqual([
      { state: "bad", title: "没装", detail: "这台机器上找不到它", fix: "去装机向导装一下" },
    ]);
    const shim = repairLines(codex!, { program: "codex", found: true, via: "shim", resolved: "C:/codex.cmd" }, { codex: { found: true, version: "0.5" } }, { codex_provider: "zeplon" });
    expect(shim.map((l) => [l.state, l.title])).toEqual([
      ["ok", "已安装"],
      ["bad", "起得来，但多行提问会失败"],
      ["ok", "驱动已配"],
    ]);
    expect(shim[0]!.vars).toEqual({ v: "0.5" });
    const failed = repairLines(claude!, { program: "claude", found: true, via: "exe", multiline_ok: false, error: null }, {}, {});
    expect(failed.map((l) => [l.state, l.title, l.detail])).toEqual([
      ["ok", "已安装", "在这台机器上找得到"],
      ["bad", "起不来", "进程无法启动"],
      ["warn", "还没配驱动", "能启动，但一提问就会报鉴权错误——它还不知道该连哪。"],
    ]);
    expect(repairLines(claude!, { program: "claude", found: true, via: "node", multiline_ok: true, resolved: "/bin/claude" }, {}, { claude_base: "https://x" })[1]!.vars).toEqual({
      via: "node 脚本",
      p: "/bin/claude",
    });
  });
});

describe("AiRuntime page", () => {
  it("shows the score, counts, issues by bonus with their notes, the savings boxes and the server's percentile", async () => {
    answerStartup({ percentile: 77 });
    const { onGoSetup } = renderPage();
    expect(screen.getByText("正在扫描本机 AI 环境…（只读，不改任何配置）")).toBeTruthy();
    await screen.findByTestId("ar-issues");
    expect(screen.getByTestId("ar-score").textContent).toBe("48");
    expect(screen.getByTestId("ar-counts").textContent).toBe("已达标 1 项 · 可优化 3 项 · 还能再涨 +21 分");
    await waitFor(() => expect(screen.getByTestId("ar-percentile").textContent).toBe("🏆 你的 AI 战斗力超过了全国 77% 的电脑（基于已收集样本）"));
    expect(host.callsOf("airuntime_report_score")[0]!.args).toEqual({ score: 48, version: "1.2.0" });

    const issues = screen.getAllByTestId("ar-issue");
    expect(issues.map((i) => i.dataset.checkId)).toEqual(["claude", "npmrc", "home"]);
    expect(within(issues[1]!).getByText("省Token")).toBeTruthy();
    expect(within(issues[1]!).getByText("实测")).toBeTruthy();
    expect(within(issues[1]!).getByText("→ 怎么拿：点一键优化")).toBeTruthy();
    expect(within(issues[2]!).queryByText("实测")).toBeNull();
    fireEvent.click(within(issues[0]!).getByRole("button", { name: "去装机向导安装" }));
    expect(onGoSetup).toHaveBeenCalledTimes(1);

    const savings = screen.getByTestId("ar-savings");
    expect(within(savings).getByText("1 处浪费点")).toBeTruthy();
    expect(within(savings).getByText("1 个隐患")).toBeTruthy();
    expect(within(screen.getByTestId("ar-infos")).getByText("登录 shell")).toBeTruthy();
    expect(screen.getByText("已达标（1）")).toBeTruthy();
    expect(screen.getByText(/引擎 kvrt v1\.2\.0$/)).toBeTruthy();
    // Inspections that answered ok false stay hidden.
    expect(screen.queryByTestId("ar-guard")).toBeNull();
    expect(screen.queryByTestId("ar-network")).toBeNull();
    expect(within(screen.getByTestId("ar-hardware")).getByText("16 GB")).toBeTruthy();
    expect(screen.getByText("本机建议直接用「zeplon云」云端满血模型；本地大模型会偏慢")).toBeTruthy();
  });

  it("a null or failed score report keeps the local estimate", async () => {
    answerStartup();
    renderPage();
    await waitFor(() => expect(screen.getByTestId("ar-percentile").textContent).toContain("超过了全国 53%"));
  });

  it("one-click optimise: fix then optimize, the component step with its progress lines, the doctor again and the success banner", async () => {
    answerStartup();
    let doctorRuns = 0;
    host
      .on("airuntime_doctor", () => (doctorRuns++ === 0 ? BEFORE : AFTER))
      .on("airuntime_run", (a: Record<string, unknown>) => `已执行 ${a.action}`)
      .on("optimize_env", () => {
        host.emit("kavio:optimize_env", "正在检查 Node.js…");
        host.emit("kavio:optimize_env", "Git 已就绪");
        return { node: "ok", git: "fail: 未检测到 Git", pwsh: "skip", command_guard: "ok" };
      });
    const { onToast } = renderPage();
    const button = await screen.findByRole("button", { name: "一键优化" });
    await act(async () => fireEvent.click(button));
    await screen.findByTestId("ar-success");

    expect(host.callsOf("airuntime_run").map((c) => c.args.action)).toEqual(["fix", "optimize"]);
    expect(screen.getByTestId("ar-log").querySelector("pre")!.textContent).toBe(
      [
        "已执行 fix",
        "已执行 optimize",
        "[环境组件] 检查 / 补装 Node、Git（含 Bash）与 PowerShell 7（首次需下载，请稍候）…",
        "  正在检查 Node.js…",
        "  Git 已就绪",
        "[环境组件] Node：✔ 就绪 · Git（含 Bash）：✖ 未检测到 Git · PowerShell 7：— 跳过 · CLI 命令优先级：✔ 就绪",
      ].join("\n"),
    );
    expect(screen.getByTestId("ar-success").textContent).toContain("🎉 优化完成！AI 战斗力 48 → 70（+22 分 · 修复 1 项）");
    expect(onToast).toHaveBeenCalledWith("正在补装缺失的环境组件（Git / Node / PowerShell 7）…");
    expect(onToast).toHaveBeenLastCalledWith("优化完成：AI 战斗力 48 → 70（+22）");
    expect(screen.queryByTestId("ar-savings")).toBeNull();
    expect(host.listenerCount("kavio:optimize_env")).toBe(0);
  });

  it("an optimisation that does not raise the score shows no banner; a failing step is a message; undo shows its reply", async () => {
    answerStartup();
    host.on("airuntime_run", "没有可改的").fail("optimize_env", "网络不通");
    const { onToast } = renderPage();
    const button = await screen.findByRole("button", { name: "一键优化" });
    await act(async () => fireEvent.click(button));
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("已是当前可优化的最佳状态"));
    expect(onToast).toHaveBeenCalledWith("环境组件安装未完成：网络不通");
    await waitFor(() =>
      expect(screen.getByTestId("ar-log").textContent).toContain("Node：? · Git（含 Bash）：? · PowerShell 7：? · CLI 命令优先级：?"),
    );
    expect(screen.queryByTestId("ar-success")).toBeNull();

    host.fail("airuntime_run", "journal 坏了");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "一键优化" })));
    expect(onToast).toHaveBeenLastCalledWith("优化失败：journal 坏了");

    host.on("airuntime_run", (a: Record<string, unknown>) => (a.action === "undo" ? "已还原 ~/.zshrc" : "x"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "一键复原" })));
    expect(host.callsOf("airuntime_run").at(-1)!.args).toEqual({ action: "undo" });
    expect(screen.getByTestId("ar-log").querySelector("pre")!.textContent).toBe("已还原 ~/.zshrc");
    expect(onToast).toHaveBeenLastCalledWith("已回滚最近一次优化（可连续点撤销更早的）");
  });

  it("a report without issues disables the optimisation and hides the issue list and the savings", async () => {
    answerStartup({ doctor: doctor(100, [check("node", "pass"), check("git", "pass")]) });
    renderPage();
    const button = (await screen.findByRole("button", { name: "已是最佳状态" })) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.queryByTestId("ar-issues")).toBeNull();
    expect(screen.queryByTestId("ar-savings")).toBeNull();
    expect(screen.getByTestId("ar-counts").textContent).toBe("已达标 2 项 · 可优化 0 项");
  });

  it("a doctor that fails before any report shows the engine box, whose retry runs it again", async () => {
    answerStartup();
    host.fail("airuntime_doctor", "kvrt 不在");
    renderPage();
    await screen.findByTestId("ar-not-ready");
    expect(screen.getByText("kvrt 不在")).toBeTruthy();
    host.on("airuntime_doctor", BEFORE);
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await screen.findByTestId("ar-issues");
  });

  it("inspections that answer ok show their cards with the action ids", async () => {
    answerStartup();
    host.on("action_parity_call", (a: Record<string, unknown>) => {
      const id = (a.request as { action_id: string }).action_id;
      if (id === "runtime.command_guard.inspect") {
        return { ok: true, result: { conflicts: 1, commands: [{ name: "claude", resolved: "/opt/old/claude", shadowed: true }] } };
      }
      return {
        ok: true,
        result: {
          system_proxy: null,
          environment_proxies: [{ name: "HTTPS_PROXY", endpoint: "http://127.0.0.1:7890" }],
          wsl: { executable_found: true, config_found: true, auto_proxy: false },
          warnings: ["WSL 不会继承代理"],
        },
      };
    });
    renderPage();
    const guard = await screen.findByTestId("ar-guard");
    expect(guard.dataset.actionId).toBe("runtime.command_guard.inspect");
    expect(guard.textContent).toContain("发现 1 个命令被旧启动器抢占");
    expect(guard.textContent).toContain("claude: /opt/old/claude");
    const network = await screen.findByTestId("ar-network");
    expect(network.textContent).toContain("系统代理：未开启 · 进程代理：HTTPS_PROXY=http://127.0.0.1:7890 · WSL：autoProxy 已关闭");
    expect(network.textContent).toContain("WSL 不会继承代理");
    expect(host.callsOf("action_parity_call")[0]!.args.request).toEqual({
      action_id: "runtime.command_guard.inspect",
      input: {},
      confirmed: false,
      surface: "desktop",
    });
  });

  it("metrics: one day hides the chart, an unsure comparison says so, advice can fix, consent toggles", async () => {
    answerStartup();
    host.on(
      "metrics_report",
      metrics({
        compare: { before_days: 7, after_days: 3, sufficient: false, rows: [] },
        advice: [{ id: "a", severity: "high", title: "报错太多", detail: "d", evidence: "e", action: "optimize" }],
        models: [{ tool: "claude", model: "sonnet", calls: 3, input: 100, output: 50, cache_read: 700, cache_write: 200 }],
      }),
    );
    const { onToast } = renderPage();
    await screen.findByTestId("ar-compare");
    expect(screen.getByText("样本还不够，先不给结论。继续用几天这里会自动出数。")).toBeTruthy();
    expect(screen.queryByTestId("ar-daily")).toBeNull();
    expect(within(screen.getByTestId("ar-advice")).getByRole("button", { name: "去修复" })).toBeTruthy();
    expect(within(screen.getByTestId("ar-model")).getByTitle("上下文缓存命中率").textContent).toBe("70%");
    expect(screen.getByText("共 42 条记录 · 存放在 ~/.kavio/metrics/ · 卸载 Kavio 会一并删除")).toBeTruthy();
    expect(host.callsOf("metrics_rollup")).toHaveLength(1);

    host.on("metrics_set_consent", null);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "未开启" })));
    expect(host.callsOf("metrics_set_consent")[0]!.args).toEqual({ upload: true });
    expect(onToast).toHaveBeenCalledWith("已开启：今后会上传匿名统计（不含代码和对话）");
    expect(screen.getByRole("button", { name: "已开启" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "30 天" }).parentElement!.querySelector("button")!);
    await waitFor(() => expect(host.callsOf("metrics_report").at(-1)!.args).toEqual({ days: 7 }));
  });

  it("the repair panel: a program that is not found shows only 没装 and the two fix buttons", async () => {
    answerStartup();
    host.on("agent_launch_probe", [
      { program: "claude", found: false, via: "missing", multiline_ok: false },
      { program: "codex", found: true, via: "exe", resolved: "/usr/bin/codex", multiline_ok: true },
    ]);
    host.on("get_driver_status", { claude_base: null, codex_provider: "zeplon" });
    const { onToast, onGoSetup } = renderPage();
    await waitFor(() => expect(screen.getAllByTestId("ar-repair-card")).toHaveLength(2));
    const [claude, codex] = screen.getAllByTestId("ar-repair-card");
    expect(within(claude!).getAllByTestId("ar-repair-line").map((l) => l.dataset.state)).toEqual(["bad"]);
    expect(claude!.className).toContain("ar-repair-bad");
    fireEvent.click(within(claude!).getByRole("button", { name: "去装 / 重装" }));
    expect(onGoSetup).toHaveBeenCalled();
    fireEvent.click(within(claude!).getByRole("button", { name: "去配驱动" }));
    expect(onToast).toHaveBeenCalledWith("请到「AI 设置」配驱动");
    expect(within(codex!).getAllByTestId("ar-repair-line").map((l) => l.dataset.state)).toEqual(["ok", "ok", "ok"]);
    expect(within(codex!).queryByRole("button")).toBeNull();
    expect(codex!.textContent).toContain("走的是 原生程序 · /usr/bin/codex");
  });
});
