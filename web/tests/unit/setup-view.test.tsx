// The setup view against a fake host: the hero card's driver and key lines
// and its buttons, the tool market's cards and actions, and the assistant as
// the user sees it (buttons, key field, log and test cards) in both languages.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, LANG_KEY, useI18n } from "../../src/i18n";
import { SetupView, type SetupViewProps } from "../../src/shell/SetupView";
import type { DeviceKey, DriverStatus, ToolRecord } from "../../src/shell/types";
import { type FakeHost, installFakeHost, removeFakeHost, tool } from "./fakeHost";

const STACK = {
  node: { found: true, version: "v22.20.0" },
  npm: { found: true, version: "10.9.3" },
  claude: { found: false, version: null },
  codex: { found: true, version: "codex-cli 0.50.0" },
  git: { found: true, version: "git version 2.47.3" },
  claude_desktop: false,
  codex_app: false,
  portable_node: false,
  system_proxy: null,
};

let host: FakeHost;

afterEach(() => removeFakeHost());

function renderView(props: Partial<SetupViewProps> = {}) {
  const calls = {
    start: vi.fn(),
    recharge: vi.fn(),
    refresh: vi.fn(() => Promise.resolve([])),
    goto: vi.fn(),
    open: vi.fn(),
    launch: vi.fn(),
    importZeplon: vi.fn(),
  };
  const utils = render(
    <I18nProvider>
      <SetupView
        viewId="setup"
        onToast={() => {}}
        onGoto={calls.goto}
        onRecharge={calls.recharge}
        tools={[]}
        driver={null}
        deviceKey={null}
        setupRun={null}
        onStartSetup={calls.start}
        onRefreshTools={calls.refresh}
        homeFlows={{ onOpen: calls.open, onLaunch: calls.launch, onImportZeplon: calls.importZeplon }}
        {...props}
      />
    </I18nProvider>,
  );
  return { ...utils, calls };
}

describe("setup view: hero card and market", () => {
  it("names the driver and the key state, and starts runs and the top-up", () => {
    host = installFakeHost().on("open_install_help", null);
    const driver = { claude_base: "https://api.zeplon.cn", claude_model: "deepseek-v4-flash" } as DriverStatus;
    const { calls, rerender } = renderView({ driver });
    expect(screen.getByRole("heading", { name: "AI 装机 · 软件免费，用 AI 才充值" })).toBeTruthy();
    expect(screen.getByTestId("setup-driver").textContent).toBe("zeplon云（内置） · deepseek-v4-flash");
    expect(screen.getByTestId("setup-key-status").textContent).toBe("内置 Key 检测中…");
    const topUp = screen.getByRole("button", { name: "充值开通" });
    expect(topUp.getAttribute("title")).toBe("充值开通zeplon云");
    fireEvent.click(topUp);
    expect(calls.recharge).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "一键全安装" }));
    fireEvent.click(screen.getByRole("button", { name: "逐个选装" }));
    expect(calls.start.mock.calls).toEqual([["all"], [null]]);
    fireEvent.click(screen.getByRole("button", { name: "某个工具装不上？看教程" }));
    expect(host.callsOf("open_install_help").length).toBe(1);
    // No assistant before a run is asked for.
    expect(screen.queryByTestId("setup-assistant")).toBeNull();

    const key = { key: "zk-1", recharge_url: "u", charged: true, balance: { cny: 0.2, text: "¥0.20" } } as DeviceKey;
    rerender(
      <I18nProvider>
        <SetupView
          viewId="setup"
          onToast={() => {}}
          onGoto={() => {}}
          onRecharge={() => {}}
          tools={[]}
          driver={null}
          deviceKey={key}
          setupRun={null}
          onStartSetup={() => {}}
          onRefreshTools={() => Promise.resolve()}
        />
      </I18nProvider>,
    );
    expect(screen.getByTestId("setup-driver").textContent).toBe("官方默认 / 未配置");
    expect(screen.getByTestId("setup-key-status").textContent).toBe("余额偏低，Codex 可能不够一次请求");
    expect(screen.getByRole("button", { name: "补充余额" }).getAttribute("title")).toBe("zk-1");
  });

  it("shows one card per tool with its badge and actions", () => {
    installFakeHost();
    const tools = [
      tool("claude-code", { name: "Claude Code", summary: "编程 agent", installed: true, launch_cmd: "claude", action: "install" }),
      tool("ravo-switch", { name: "ravo-switch", installed: true, launch_app: "ravo-switch", action: "install" }),
      tool("hermes", { name: "Hermes", installed: false, action: "install" }),
      tool("obsidian", { name: "Obsidian", installed: false, action: "url", target: "https://obsidian.md" }),
      tool("omnidesk", { name: "OmniDesk", installed: true, action: "url" }),
    ] as unknown as ToolRecord[];
    const { calls } = renderView({ tools });
    const card = (id: string) => within(document.querySelector(`[data-tool="${id}"]`) as HTMLElement);

    expect(card("claude-code").getByText("已安装")).toBeTruthy();
    fireEvent.click(card("claude-code").getByRole("button", { name: "打开终端" }));
    fireEvent.click(card("claude-code").getByRole("button", { name: "重新安装 / 更新" }));
    fireEvent.click(card("ravo-switch").getByRole("button", { name: "打开应用" }));
    fireEvent.click(card("ravo-switch").getByRole("button", { name: "一键导入" }));
    expect(card("hermes").getByText("可一键安装")).toBeTruthy();
    fireEvent.click(card("hermes").getByRole("button", { name: "一键安装" }));
    expect(card("obsidian").getByText("官网指引")).toBeTruthy();
    fireEvent.click(card("obsidian").getByRole("button", { name: "了解 / 安装" }));
    expect((card("omnidesk").getByRole("button", { name: "已安装（从应用列表打开）" }) as HTMLButtonElement).disabled).toBe(true);

    expect(calls.launch.mock.calls.map(([t]) => t.id)).toEqual(["claude-code", "ravo-switch"]);
    expect(calls.open.mock.calls.map(([t]) => t.id)).toEqual(["claude-code", "hermes", "obsidian"]);
    expect(calls.importZeplon).toHaveBeenCalledTimes(1);
  });
});

describe("setup view: the assistant", () => {
  it("runs a pick-and-install conversation with buttons, the live log and the key field", async () => {
    let finishInstall: (v: unknown) => void = () => {};
    host = installFakeHost()
      .on("detect_stack", STACK)
      .on("install_tool", () => new Promise((resolve) => (finishInstall = resolve)))
      .on("list_providers", [{ id: "deepseek", name: "DeepSeek", key_hint: "", key_url: "https://keys.example" }])
      .on("apply_provider", { applied: [] })
      .on("test_provider", (a: Record<string, unknown>) => ({ ok: a.api === "anthropic", latency_ms: 88, reply: "你好", error: "HTTP 401" }));
    const { calls } = renderView({ setupRun: { runId: 1, preselect: null } });

    await screen.findByText("对话式安装向导");
    expect(await screen.findByText("电脑体检结果")).toBeTruthy();
    const detect = document.querySelector('[data-card="detect"]') as HTMLElement;
    expect(within(detect).getByText("codex-cli 0.50.0")).toBeTruthy();
    expect(within(detect).getAllByText("未检测到").length).toBe(3); // Claude Code and the two desktop apps

    const buttons = within(await screen.findByTestId("setup-choices")).getAllByRole("button");
    expect(buttons.map((b) => [b.textContent, b.getAttribute("data-tone")])).toEqual([
      ["装 Claude Code", "gold"],
      ["跳过安装，直接配驱动", "plain"],
    ]);
    fireEvent.click(buttons[0]!);
    await waitFor(() => expect(host.callsOf("install_tool").length).toBe(1));
    expect(screen.queryByTestId("setup-choices")).toBeNull();
    expect(screen.getByText("正在安装…")).toBeTruthy();
    expect(screen.getByText("等待输出…")).toBeTruthy();
    act(() => {
      host.emit("kavio:wizard", { tool: "claude-code", phase: "step", line: "安装 Claude Code" });
      host.emit("kavio:wizard", { tool: "claude-code", phase: "out", line: "added 3 packages" });
    });
    expect(screen.getByText("▶ 安装 Claude Code").className).toContain("is-step");
    expect(screen.getByText("added 3 packages")).toBeTruthy();
    await act(async () => finishInstall({ ok: true, tool: "claude-code", version: "2.1.0", attempts: 1, error: null }));
    expect(await screen.findByText("安装日志（成功）")).toBeTruthy();
    expect(screen.getByText("✅ Claude Code CLI 安装成功（2.1.0）。")).toBeTruthy();
    await waitFor(() => expect(calls.refresh).toHaveBeenCalledTimes(1));

    fireEvent.click(await screen.findByRole("button", { name: "DeepSeek" }));
    const input = await screen.findByPlaceholderText("粘贴 API Key");
    expect(screen.getByRole("button", { name: "去 DeepSeek 申请 Key" })).toBeTruthy();
    fireEvent.change(input, { target: { value: "  sk-0123456789abcdef " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(await screen.findByText("sk-01234…cdef")).toBeTruthy();
    await waitFor(() => expect(host.callsOf("apply_provider").length).toBe(1));
    // The Codex found by the check counts as installed: the provider goes into both tools.
    expect(host.callsOf("apply_provider")[0]!.args.targets).toEqual(["claude", "codex"]);
    const card = await waitFor(() => {
      const el = document.querySelector('[data-card="tests"]');
      if (!el) throw new Error("no test card yet");
      return el as HTMLElement;
    });
    expect(within(card).getByText("Claude Code 链路（Anthropic 格式）")).toBeTruthy();
    expect(within(card).getAllByText("88ms").length).toBe(2);
    expect(within(card).getByText("模型回话：「你好」")).toBeTruthy();
    expect(within(card).getByText("HTTP 401").className).toContain("text-danger");
    // One link failed: the retry menu.
    fireEvent.click(await screen.findByRole("button", { name: "先这样，稍后再说" }));
    fireEvent.click(await screen.findByRole("button", { name: "进 Kavio-Workspace 开始干活" }));
    await waitFor(() => expect(calls.goto).toHaveBeenCalledWith("chat"));
    expect(calls.refresh).toHaveBeenCalledTimes(2);
  });

  it("a new run replaces the conversation", async () => {
    host = installFakeHost().on("detect_stack", STACK).on("list_providers", []);
    const { rerender } = renderView({ setupRun: { runId: 1, preselect: null } });
    fireEvent.click(await screen.findByRole("button", { name: "跳过安装，直接配驱动" }));
    expect(await screen.findByText("跳过安装，直接配驱动", { selector: ".setup-bubble-user" })).toBeTruthy();
    rerender(
      <I18nProvider>
        <SetupView
          viewId="setup"
          onToast={() => {}}
          onGoto={() => {}}
          onRecharge={() => {}}
          tools={[]}
          driver={null}
          deviceKey={null}
          setupRun={{ runId: 2, preselect: null }}
          onStartSetup={() => {}}
          onRefreshTools={() => Promise.resolve()}
        />
      </I18nProvider>,
    );
    await waitFor(() => expect(host.callsOf("detect_stack").length).toBe(2));
    await screen.findByRole("button", { name: "装 Claude Code" });
    expect(document.querySelectorAll(".setup-bubble-user").length).toBe(0);
  });

  it("speaks English when the language is English", async () => {
    localStorage.setItem(LANG_KEY, "en");
    host = installFakeHost().on("detect_stack", STACK);
    renderView({ setupRun: { runId: 1, preselect: "all" } });
    expect(screen.getByRole("heading", { name: "Install AI · Software is free; you only top up to use AI" })).toBeTruthy();
    expect(await screen.findByText("Conversational setup wizard")).toBeTruthy();
    expect(await screen.findByText(/^Hi, I'm Kavio, your AI assistant/)).toBeTruthy();
    expect(await screen.findByText("Computer check-up")).toBeTruthy();
    expect(screen.getByText("AI Tool Market")).toBeTruthy();
  });

  it("a language switch during a run redraws the conversation so far", async () => {
    host = installFakeHost().on("detect_stack", STACK);
    function English() {
      const { setLang } = useI18n();
      return (
        <button type="button" onClick={() => setLang("en")}>
          EN
        </button>
      );
    }
    render(
      <I18nProvider>
        <English />
        <SetupView
          viewId="setup"
          onToast={() => {}}
          onGoto={() => {}}
          onRecharge={() => {}}
          tools={[]}
          driver={null}
          deviceKey={null}
          setupRun={{ runId: 1, preselect: null }}
          onStartSetup={() => {}}
          onRefreshTools={() => Promise.resolve()}
        />
      </I18nProvider>,
    );
    await screen.findByRole("button", { name: "装 Claude Code" });
    expect(screen.getByText(/^你好，我是 Kavio AI 管家/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "EN" }));
    expect(await screen.findByText(/^Hi, I'm Kavio, your AI assistant/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Install Claude Code" })).toBeTruthy();
    expect(screen.getByText("Computer check-up")).toBeTruthy();
  });
});
