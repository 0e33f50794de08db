// The application root against a fake desktop host: the start view, the
// sidebar, the settings it stores, the header, and the broadcast events.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SITE_URL } from "../../src/config";
import { I18nProvider } from "../../src/i18n";
import { Sidebar, type SidebarProps } from "../../src/shell/Sidebar";
import { activeView, renderApp, startApp } from "./appRoot";
import { appEnv, installStartupHost, removeFakeHost, tool } from "./fakeHost";

function toastText(): string | null {
  return document.querySelector(".shell-toast")?.textContent ?? null;
}

beforeEach(() => {
  document.documentElement.classList.remove("dark");
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

describe("start view", () => {
  const launchable = tool("claude-code", { installed: true, launch_cmd: "claude" });
  const cases: Array<{ name: string; seen: boolean; tools: unknown[]; view: string }> = [
    { name: "first start without tools", seen: false, tools: [], view: "myai" },
    { name: "later start without tools", seen: true, tools: [], view: "setup" },
    { name: "later start with a launchable tool", seen: true, tools: [launchable], view: "myai" },
    {
      name: "a launch app counts as launchable",
      seen: true,
      tools: [tool("clawx", { installed: true, launch_app: "ClawX" })],
      view: "myai",
    },
    {
      name: "installed but nothing to launch",
      seen: true,
      tools: [tool("claude-code", { installed: true })],
      view: "setup",
    },
    {
      name: "not installed",
      seen: true,
      tools: [tool("claude-code", { launch_cmd: "claude" })],
      view: "setup",
    },
    {
      name: "omnidesk does not count",
      seen: true,
      tools: [tool("omnidesk", { installed: true, launch_app: "OmniDesk" })],
      view: "setup",
    },
    {
      name: "a hidden tool does not count",
      seen: true,
      tools: [tool("claude-code", { installed: true, launch_cmd: "claude", hidden: true })],
      view: "setup",
    },
  ];

  it.each(cases)("$name → $view", async ({ seen, tools, view }) => {
    if (seen) localStorage.setItem("kavio.seenGuide", "1");
    const host = installStartupHost(tools);
    await startApp(host, view);
    expect(localStorage.getItem("kavio.seenGuide")).toBe("1");
    expect(document.querySelector(`[data-page="${view}"]`)).not.toBeNull();
  });

  it("opens the workbench for a program started with a folder, with that folder's session; the guide waits for a later start", async () => {
    const host = installStartupHost()
      .on("get_env", appEnv("macos", { opened_dir: "/home/u/proj" }))
      .on("list_tasks", [])
      .on("upsert_task", ({ task }: Record<string, unknown>) => task);
    await startApp(host, "workbench");
    // The chat view, always mounted, opens the home folder in its own list.
    const opened = () => host.callsOf("upsert_task").filter((c) => (c.args.task as { dir: string }).dir === "/home/u/proj");
    await waitFor(() => expect(opened()).toHaveLength(1));
    expect(opened()[0]!.args.task).toMatchObject({ source: "context_menu" });
    expect(document.querySelector('[data-page="workbench"] [data-agent-chat]')).not.toBeNull();
    expect(localStorage.getItem("kavio.seenGuide")).toBeNull();
  });

  it("falls back to the setup view when every refresh call fails", async () => {
    localStorage.setItem("kavio.seenGuide", "1");
    const host = installStartupHost()
      .fail("get_env", "boom")
      .fail("list_tools", "boom")
      .fail("get_driver_status", "boom");
    await startApp(host, "setup");
  });

  it("keeps the view the user chose when the tools are refreshed again", async () => {
    const host = installStartupHost([tool("claude-code", { installed: true, launch_cmd: "claude" })]);
    await startApp(host, "myai");
    fireEvent.click(document.querySelector('[data-view="create"]')!);
    expect(activeView()).toBe("create");
    const before = host.callsOf("list_tools").length;
    host.on("install_local", { was_update: false });
    act(() => host.emit("kavio:tray_action", "install"));
    await waitFor(() => expect(host.callsOf("list_tools").length).toBeGreaterThan(before));
    expect(activeView()).toBe("create");
  });
});

describe("sidebar", () => {
  async function openMoreGroup() {
    fireEvent.click(screen.getByRole("button", { name: /更多/ }));
  }

  it.each([
    { platform: "linux", shown: false },
    { platform: "windows", shown: true },
    { platform: "macos", shown: true },
  ])("AI 优化大师 on $platform: shown $shown", async ({ platform, shown }) => {
    const host = installStartupHost([], platform);
    await startApp(host, "myai");
    await openMoreGroup();
    expect(screen.queryByText("AI 优化大师") !== null).toBe(shown);
    expect(screen.getByText("AI 设置")).not.toBeNull();
  });

  it("shows AI 优化大师 while the environment is unknown", async () => {
    const host = installStartupHost().fail("get_env", "no env");
    await startApp(host, "myai");
    await openMoreGroup();
    expect(screen.getByText("AI 优化大师")).not.toBeNull();
  });

  it("opens a view from its item and marks it active", async () => {
    const host = installStartupHost();
    await startApp(host, "myai");
    await openMoreGroup();
    fireEvent.click(screen.getByText("AI 设置"));
    expect(activeView()).toBe("manage");
    expect(document.querySelector('[data-view="manage"]')!.getAttribute("aria-current")).toBe("page");
    expect(await screen.findByText("AI 设置", { selector: "h1" })).not.toBeNull();
    fireEvent.click(screen.getByTitle("意见反馈 · 报告问题 · 联系作者"));
    expect(activeView()).toBe("feedback");
  });

  it("stores the collapsed state and reads it at start", async () => {
    const host = installStartupHost();
    const { unmount } = await startApp(host, "myai");
    fireEvent.click(screen.getByTitle("收起侧栏（腾出空间给右侧终端/工作区）"));
    expect(localStorage.getItem("kavio.sidebar.collapsed")).toBe("1");
    expect(document.querySelector('[data-sidebar="collapsed"]')).not.toBeNull();
    // Collapsed: the top items as icon buttons titled with label and second line.
    expect(screen.getByTitle("首页 · 我的 AI · 装机 · 一键配好 · 启动")).not.toBeNull();
    unmount();

    renderApp();
    expect(document.querySelector('[data-sidebar="collapsed"]')).not.toBeNull();
    fireEvent.click(screen.getByTitle("展开侧栏，查看「更多」"));
    expect(localStorage.getItem("kavio.sidebar.collapsed")).toBe("0");
    expect(document.querySelector('[data-sidebar="expanded"]')).not.toBeNull();
    // The guide was seen on the first start and no tool is launchable.
    await waitFor(() => expect(activeView()).toBe("setup"));
  });

  it("switches the language and names every sidebar item in English", async () => {
    const host = installStartupHost();
    await startApp(host, "myai");
    fireEvent.click(screen.getByRole("button", { name: "EN" }));
    expect(localStorage.getItem("kavio.lang")).toBe("en");
    fireEvent.click(screen.getByRole("button", { name: /More/ }));
    fireEvent.click(screen.getByRole("button", { name: /Lab/ }));
    const expected = [
      ["chat", "Kavio-Workspace", "Chat + terminal + image gen, all in one"],
      ["create", "AI Studio", "Images · Video · Poster QR"],
      ["myai", "Home · My AI", "Install · One-click setup · Launch"],
      ["manage", "AI Settings"],
      ["identity", "My Kavio"],
      ["zeplon", "Zeplon Cloud · Top up"],
      ["skills", "AI Skills / Getting started"],
      ["experts", "AI Experts"],
      ["meter", "Token Meter"],
      ["airuntime", "AI Optimizer"],
      ["rtk", "Token Squeezer"],
      ["backup", "Backup / Sync"],
      ["advanced", "Advanced / App"],
      ["nightshift", "Night Shift"],
      ["miniapps", "Mini-apps · Dockapp"],
      ["codex", "Codex Desktop Workstation"],
      ["geo", "Website GEO Check"],
      ["localllm", "Local LLM"],
      ["toolbox", "Toolbox"],
    ];
    for (const [view, ...texts] of expected) {
      const item = document.querySelector(`[data-view="${view}"]`) as HTMLElement;
      expect(item, view).not.toBeNull();
      for (const text of texts) expect(within(item).getByText(text!)).not.toBeNull();
    }
    expect(screen.getByTitle("Feedback · Report a problem · Contact the author")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "中" }));
    expect(within(document.querySelector('[data-view="myai"]') as HTMLElement).getByText("首页 · 我的 AI")).not.toBeNull();
  });

  it("applies the stored theme and stores a switch", async () => {
    localStorage.setItem("kavio.theme", "dark");
    const host = installStartupHost();
    await startApp(host, "myai");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    const button = screen.getByTitle("浅色模式");
    expect(button.textContent).toContain("夜间开");
    fireEvent.click(button);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("kavio.theme")).toBe("light");
    expect(screen.getByTitle("深色模式").textContent).toContain("白天");
  });

  it("shows the version and opens the web site, ignoring a failure", async () => {
    const host = installStartupHost().fail("plugin:opener|open_url", "no browser");
    await startApp(host, "myai");
    expect(screen.getByTitle("查看更新日志").textContent).toBe("v0.9.90");
    fireEvent.click(screen.getByTitle("打开官网"));
    await waitFor(() => expect(host.callsOf("plugin:opener|open_url")).toEqual([
      { cmd: "plugin:opener|open_url", args: { url: SITE_URL } },
    ]));
  });
});

describe("groups", () => {
  function renderSidebar(view: string, overrides: Partial<SidebarProps> = {}) {
    const props: SidebarProps = {
      view,
      env: null,
      collapsed: false,
      onCollapsedChange: () => {},
      onGoto: () => {},
      theme: "light",
      onToggleTheme: () => {},
      version: "0.9.90",
      onOpenChangelog: () => {},
      onOpenSite: () => {},
      ...overrides,
    };
    const ui = (p: SidebarProps) => (
      <I18nProvider>
        <Sidebar {...p} />
      </I18nProvider>
    );
    const utils = render(ui(props));
    return { ...utils, show: (next: string) => utils.rerender(ui({ ...props, view: next })) };
  }
  const LAB_NOTE = "这些还没做完，可能不稳定、可能随时改。能用，但别当主力。";

  it("opens the group of the active view, however it was reached", () => {
    const { show } = renderSidebar("chat");
    expect(screen.queryByText(LAB_NOTE)).toBeNull();
    expect(document.querySelector('[data-view="geo"]')).toBeNull();
    show("geo");
    expect(screen.getByText(LAB_NOTE)).not.toBeNull();
    expect(document.querySelector('[data-view="geo"]')).not.toBeNull();
    expect(document.querySelector('[data-view="manage"]')).toBeNull();
    show("manage");
    expect(document.querySelector('[data-view="manage"]')).not.toBeNull();
    expect(screen.queryByText(LAB_NOTE)).toBeNull();
  });

  it("remembers the user's opening of a group across view changes", () => {
    const { show } = renderSidebar("chat");
    fireEvent.click(screen.getByRole("button", { name: /实验室/ }));
    expect(screen.getByText(LAB_NOTE)).not.toBeNull();
    show("myai");
    expect(screen.getByText(LAB_NOTE)).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /实验室/ }));
    expect(screen.queryByText(LAB_NOTE)).toBeNull();
  });
});

describe("header", () => {
  it("hides the window to the tray and ignores a failure", async () => {
    const host = installStartupHost().fail("hide_to_tray", "no tray");
    await startApp(host, "myai");
    const button = screen.getByTitle("隐藏到右下角托盘");
    expect(button.textContent).toContain("缩到托盘");
    fireEvent.click(button);
    await waitFor(() => expect(host.callsOf("hide_to_tray")).toHaveLength(1));
  });

  it("moves the window when the bare header is dragged, not from its button", async () => {
    const host = installStartupHost();
    await startApp(host, "myai");
    fireEvent.mouseDown(screen.getByTitle("隐藏到右下角托盘"));
    expect(host.callsOf("plugin:window|start_dragging")).toHaveLength(0);
    fireEvent.mouseDown(document.querySelector("[data-drag-region]")!);
    expect(host.callsOf("plugin:window|start_dragging")).toHaveLength(1);
  });
});

describe("broadcast events", () => {
  const EVENTS = [
    "kavio:tray_action",
    "kavio:tray_driver_result",
    "kavio:automation_done",
    "kavio:install_progress",
    "kavio:uninstall_progress",
  ];

  it("listens for the page life and stops when the root goes", async () => {
    const host = installStartupHost();
    const { unmount } = await startApp(host, "myai");
    for (const event of EVENTS) expect(host.listenerCount(event), event).toBe(1);
    unmount();
    await waitFor(() => {
      for (const event of EVENTS) expect(host.listenerCount(event), event).toBe(0);
    });
  });

  it("tray actions: manage, about, install; others are ignored", async () => {
    let finishInstall: (value: unknown) => void = () => {};
    const host = installStartupHost().on("install_local", () => new Promise((resolve) => (finishInstall = resolve)));
    await startApp(host, "myai");

    act(() => host.emit("kavio:tray_action", "manage"));
    expect(activeView()).toBe("manage");

    act(() => host.emit("kavio:tray_action", "about"));
    expect(toastText()).toBe("Kavio · AI 管家 · v0.9.90");

    act(() => host.emit("kavio:tray_action", "bogus"));
    expect(activeView()).toBe("manage");
    expect(toastText()).toBe("Kavio · AI 管家 · v0.9.90");

    const refreshes = host.callsOf("list_tools").length;
    act(() => host.emit("kavio:tray_action", "install"));
    act(() => host.emit("kavio:tray_action", "install"));
    expect(host.callsOf("install_local")).toHaveLength(1);
    await act(async () => finishInstall({ was_update: true }));
    await waitFor(() => expect(toastText()).toBe("已更新到本地最新版"));
    await waitFor(() => expect(host.callsOf("list_tools").length).toBe(refreshes + 1));

    host.fail("install_local", "磁盘满了");
    act(() => host.emit("kavio:tray_action", "install"));
    await waitFor(() => expect(toastText()).toBe("安装失败：磁盘满了"));
  });

  it("shows the driver result and uninstall progress as they come", async () => {
    const host = installStartupHost();
    await startApp(host, "myai");
    act(() => host.emit("kavio:tray_driver_result", "已切换到 zeplon云"));
    expect(toastText()).toBe("已切换到 zeplon云");
    act(() => host.emit("kavio:uninstall_progress", "正在删除 Codex…"));
    expect(toastText()).toBe("正在删除 Codex…");
    act(() => host.emit("kavio:install_progress", "下载中 40%"));
    expect(toastText()).toBe("正在删除 Codex…");
  });

  it("cuts an automation summary of 41 characters to 40 and …", async () => {
    const host = installStartupHost();
    await startApp(host, "myai");
    const summary = "一二三四五六七八九十".repeat(4) + "尾";
    act(() => host.emit("kavio:automation_done", { name: "日报", ok: true, summary }));
    expect(toastText()).toBe(`自动化「日报」跑完了：${"一二三四五六七八九十".repeat(4)}…`);
    act(() => host.emit("kavio:automation_done", { name: "周报", ok: false, summary: "x".repeat(40) }));
    expect(toastText()).toBe(`自动化「周报」没跑成：${"x".repeat(40)}`);
  });

  it("shows the automation toast in English", async () => {
    localStorage.setItem("kavio.lang", "en");
    const host = installStartupHost();
    await startApp(host, "myai");
    act(() => host.emit("kavio:automation_done", { name: "Daily", ok: false, summary: "timeout" }));
    expect(toastText()).toBe("Automation “Daily” failed: timeout");
  });

  it("clears automation toasts after 6 s or 10 s, and a later toast outlives an earlier timer", async () => {
    const host = installStartupHost();
    await startApp(host, "myai");
    vi.useFakeTimers();

    act(() => host.emit("kavio:automation_done", { name: "a", ok: true, summary: "" }));
    act(() => vi.advanceTimersByTime(5999));
    expect(toastText()).toBe("自动化「a」跑完了：");
    act(() => vi.advanceTimersByTime(1));
    expect(toastText()).toBeNull();

    act(() => host.emit("kavio:automation_done", { name: "b", ok: false, summary: "" }));
    act(() => vi.advanceTimersByTime(9999));
    expect(toastText()).toBe("自动化「b」没跑成：");
    act(() => vi.advanceTimersByTime(1));
    expect(toastText()).toBeNull();

    // An event toast has no timer, and the replaced toast's timer must not clear it.
    act(() => host.emit("kavio:automation_done", { name: "c", ok: true, summary: "" }));
    act(() => vi.advanceTimersByTime(1000));
    act(() => host.emit("kavio:tray_driver_result", "驱动已切换"));
    act(() => vi.advanceTimersByTime(60_000));
    expect(toastText()).toBe("驱动已切换");
  });
});

describe("environment data", () => {
  it("shows the folder the window was opened for", async () => {
    const host = installStartupHost();
    host.on("get_env", appEnv("macos", { opened_dir: "/Users/me/proj" }));
    await startApp(host, "workbench");
    fireEvent.click(document.querySelector('[data-view="create"]')!);
    expect(await screen.findByText("从右键菜单打开：/Users/me/proj")).not.toBeNull();
  });
});
