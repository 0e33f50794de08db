// The AI tools home and the root's tool flows behind its buttons, driven
// through the whole root against the fake host.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { progressPercent } from "../../src/shell/flows/rules";
import { activeView, startApp } from "./appRoot";
import { installStartupHost, removeFakeHost, tool, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

const CLAUDE = tool("claude-code", {
  name: "Claude Code CLI",
  installed: true,
  action: "install",
  launch_cmd: "claude",
  summary: "命令行编程助手",
});
const CLAWX = tool("clawx", { name: "ClawX", installed: true, action: "url", target: "https://clawx.example/dl", launch_app: "clawx" });
const HERMES = tool("hermes", { name: "Hermes Agent", installed: false, action: "install", launch_cmd: "hermes" });

function toastText(): string {
  return document.querySelector('[role="status"].shell-toast')?.textContent ?? "";
}

async function startHome(tools: unknown[], setup?: (host: FakeHost) => void): Promise<FakeHost> {
  const host = installStartupHost(tools);
  setup?.(host);
  await startApp(host, "myai");
  await screen.findByText("我装好的 AI 工具");
  return host;
}

function card(id: string): HTMLElement {
  return document.querySelector(`[data-section="installed"] [data-tool="${id}"]`) as HTMLElement;
}

describe("the home view", () => {
  it("lists installed tools featured first, the ones still to install and the folded lab", async () => {
    const codex = tool("codex", { name: "Codex CLI", installed: true, action: "install", launch_cmd: "codex" });
    const obsidian = tool("obsidian", { name: "Obsidian", installed: false, action: "url", target: "https://o.example" });
    await startHome([codex, CLAUDE, HERMES, obsidian]);
    const installed = [...document.querySelectorAll('[data-section="installed"] [data-tool]')].map((el) =>
      el.getAttribute("data-tool"),
    );
    expect(installed).toEqual(["claude-code", "codex"]);
    expect(within(card("claude-code")).getByText("干活最强")).not.toBeNull();
    expect(within(card("claude-code")).getByText("打开终端")).not.toBeNull();
    const toInstall = document.querySelector('[data-section="to-install"]') as HTMLElement;
    expect(within(toInstall).getByText("Hermes Agent")).not.toBeNull();
    // The lab is folded until opened.
    expect(screen.queryByText("Obsidian")).toBeNull();
    fireEvent.click(screen.getByText("实验室 · 还在测试的工具"));
    expect(screen.getByText("Obsidian")).not.toBeNull();
    expect(screen.getByText("去看看")).not.toBeNull();
  });

  it("without installed tools offers the one-click install of everything", async () => {
    const host = await startHome([HERMES]);
    fireEvent.click(screen.getByText("一键全安装"));
    expect(activeView()).toBe("setup");
    expect(host.callsOf("get_device_key").length).toBeGreaterThan(0);
  });

  it("with a tool and a driver but no balance the current step is the top-up", async () => {
    await startHome([CLAUDE], (host) =>
      host
        .on("get_setup_state", { has_tool: true, has_driver: true, charged: false, clawx_needs_zeplon: false, next_step: "recharge", hint: "" })
        .on("get_device_key", { key: "sk-dev-1234567890abcdef", recharge_url: "https://zeplon.cn/r?key=x", balance: null, charged: false }),
    );
    const start = await waitFor(() => {
      const el = document.querySelector('[data-section="start"]');
      expect(el?.getAttribute("data-current-step")).toBe("3");
      return el as HTMLElement;
    });
    expect(start.querySelector('[data-step="1"]')?.getAttribute("data-state")).toBe("done");
    expect(within(start).getAllByText("已完成")).toHaveLength(2);
    expect(within(start).getByText("去充值")).not.toBeNull();
    expect(within(start).getByText("¥20起充 · 到账后点刷新余额确认 · 不用不扣")).not.toBeNull();
    expect(screen.getByText("复制内置 Key")).not.toBeNull();
  });

  it("a user on an own key sees the own-key card instead of the steps", async () => {
    await startHome([CLAUDE], (host) => host.on("get_driver_status", { claude_own_key: true }));
    await screen.findByText("检测到你自己的 AI 配置");
    expect(document.querySelector('[data-section="start"]')).toBeNull();
  });
});

describe("launching", () => {
  it("a command-line tool opens in its own terminal", async () => {
    const host = await startHome([CLAUDE], (h) => h.on("term_open_external", null));
    fireEvent.click(within(card("claude-code")).getByText("打开终端"));
    await waitFor(() => expect(host.callsOf("term_open_external")[0]?.args).toEqual({ cmd: "claude" }));
    await waitFor(() => expect(toastText()).toContain("已为 Claude Code CLI 打开独立终端"));
  });

  it("runs in the terminal view when no external terminal opens", async () => {
    const host = await startHome([CLAUDE], (h) => h.fail("term_open_external", "启动独立终端失败: 没有找到终端程序"));
    fireEvent.click(within(card("claude-code")).getByText("打开终端"));
    await waitFor(() => expect(activeView()).toBe("terminal"));
    expect(host.callsOf("term_open_external")).toHaveLength(1);
  });

  it("ClawX shows the network hint once; confirming stores the flag and launches", async () => {
    const host = await startHome([CLAWX], (h) => h.on("launch_app", null));
    fireEvent.click(within(card("clawx")).getByText("打开应用"));
    await screen.findByText("马上打开 ClawX · 请放行网络");
    expect(host.callsOf("launch_app")).toHaveLength(0);
    fireEvent.click(screen.getByText("知道了，打开 ClawX"));
    expect(localStorage.getItem("kavio.clawxNetHintShown")).toBe("1");
    await waitFor(() => expect(host.callsOf("launch_app")).toHaveLength(1));
    expect(host.callsOf("launch_app")[0]!.args).toEqual({ app: "clawx" });
    fireEvent.click(within(card("clawx")).getByText("打开应用"));
    await waitFor(() => expect(host.callsOf("launch_app")).toHaveLength(2));
    expect(screen.queryByText("马上打开 ClawX · 请放行网络")).toBeNull();
  });

  it("cancelling the hint launches nothing and asks again next time", async () => {
    const host = await startHome([CLAWX], (h) => h.on("launch_app", null));
    fireEvent.click(within(card("clawx")).getByText("打开应用"));
    fireEvent.click(await screen.findByText("取消"));
    expect(screen.queryByText("马上打开 ClawX · 请放行网络")).toBeNull();
    expect(localStorage.getItem("kavio.clawxNetHintShown")).toBeNull();
    expect(host.callsOf("launch_app")).toHaveLength(0);
  });

  it("an app that cannot start says it is not installed", async () => {
    const app = tool("codex-app", { name: "Codex 桌面版", installed: true, action: "url", launch_app: "codex-app" });
    await startHome([app], (h) => h.fail("launch_app", "没有找到应用 Codex"));
    fireEvent.click(within(card("codex-app")).getByText("打开应用"));
    await waitFor(() => expect(toastText()).toContain("Codex 桌面版 还没装好，请先在工具中心安装"));
  });
});

describe("opening and uninstalling", () => {
  it("an install card starts a setup run for that tool", async () => {
    await startHome([CLAUDE, HERMES]);
    const toInstall = document.querySelector('[data-section="to-install"]') as HTMLElement;
    fireEvent.click(within(toInstall).getByText("一键安装"));
    expect(activeView()).toBe("setup");
  });

  it("a confirmed uninstall that fails still refreshes the list", async () => {
    const host = await startHome([CLAUDE], (h) =>
      h.on("plugin:dialog|message", true).fail("uninstall_ai_tool", "npm 卸载失败"),
    );
    const before = host.callsOf("list_tools").length;
    fireEvent.click(within(card("claude-code")).getByText("卸载"));
    await waitFor(() => expect(toastText()).toContain("卸载失败：npm 卸载失败"));
    expect(host.callsOf("uninstall_ai_tool")[0]!.args).toEqual({ toolId: "claude-code" });
    expect(String(host.callsOf("plugin:dialog|message")[0]!.args.message)).toContain("确定卸载「Claude Code CLI」吗？");
    await waitFor(() => expect(host.callsOf("list_tools").length).toBeGreaterThan(before));
  });

  it("an uninstall not confirmed does nothing", async () => {
    const host = await startHome([CLAUDE], (h) => h.on("plugin:dialog|message", false));
    fireEvent.click(within(card("claude-code")).getByText("卸载"));
    await waitFor(() => expect(host.callsOf("plugin:dialog|message")).toHaveLength(1));
    expect(host.callsOf("uninstall_ai_tool")).toHaveLength(0);
  });

  it("installing ClawX shows its progress and falls back to the guide on failure", async () => {
    const missing = { ...CLAWX, installed: false };
    let fail: (e: string) => void = () => {};
    const host = await startHome([missing, CLAUDE], (h) =>
      h
        .on("install_clawx", () => new Promise((_resolve, reject) => (fail = reject)))
        .on("open_install_guide", null),
    );
    const toInstall = document.querySelector('[data-section="to-install"]') as HTMLElement;
    fireEvent.click(within(toInstall).getByText("一键安装"));
    await waitFor(() => expect(host.callsOf("install_clawx")).toHaveLength(1));
    host.emit("kavio:clawx_progress", "下载中 约 37% (80/210 MB)");
    const overlay = await waitFor(() => {
      const el = document.querySelector("[data-progress-overlay]");
      expect(el?.textContent).toContain("约 37%");
      return el as HTMLElement;
    });
    expect((overlay.querySelector(".flow-bar-fill") as HTMLElement).style.width).toBe("37%");
    fail("网络超时");
    await waitFor(() => expect(toastText()).toContain("自动安装未成：网络超时"));
    expect(document.querySelector("[data-progress-overlay]")).toBeNull();
    await waitFor(() => expect(host.callsOf("open_install_guide")[0]?.args).toEqual({ tool: "clawx" }));
    expect(host.listenerCount("kavio:clawx_progress")).toBe(0);
  });

  it("the health report toasts where it went", async () => {
    const host = await startHome([CLAUDE], (h) => h.on("save_health_report", "/home/u/Desktop/AI体检报告.txt"));
    fireEvent.click(screen.getByText("体检报告"));
    await waitFor(() => expect(toastText()).toContain("体检报告已生成到桌面：AI体检报告.txt"));
    expect(host.callsOf("save_health_report")).toHaveLength(1);
  });
});

describe("the install progress bar", () => {
  it.each([
    ["下载中 约 37% ", 37],
    ["约37%", 37],
    ["约 100 %", 99],
    ["约 1%", 3],
    ["正在放行防火墙", 98],
    ["正在安装…", 95],
    ["下载完成，准备安装包", 95],
    ["下载完成", 90],
    ["连接服务器", 5],
  ])("%s → %i", (text, width) => {
    expect(progressPercent(text)).toBe(width);
  });
});
