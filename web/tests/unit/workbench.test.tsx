import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nProvider } from "../../src/i18n";
import { BrowserPanel } from "../../src/browser/BrowserPanel";
import { loopbackPort, pushRecent, readRecent, withScheme } from "../../src/browser/address";
import { closePane, newTree, paneIds, setRatio, splitPane, type PaneNode } from "../../src/pages/workbench/paneTree";
import Quillbench, { type QuillbenchProps } from "../../src/pages/Quillbench";
import { isConfigured, TOOL_APP_SPECS } from "../../src/pages/toolApps";
import ToolAppView from "../../src/pages/ToolAppView";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeEach(() => {
  host = installFakeHost();
});
afterEach(() => removeFakeHost());

describe("browser addresses", () => {
  it.each([
    ["localhost:5173", "http://localhost:5173", 5173],
    ["  https://127.0.0.1/app ", "https://127.0.0.1/app", 443],
    ["http://[::1]:8080/", "http://[::1]:8080/", 8080],
    ["LOCALHOST", "http://LOCALHOST", 80],
    ["example.com:3000", "http://example.com:3000", null],
  ])("%s", (typed, address, port) => {
    expect(withScheme(typed)).toBe(address);
    expect(loopbackPort(new URL(address))).toBe(port);
  });

  it("keeps eight recent addresses, newest first, without duplicates", () => {
    let list: string[] = [];
    for (let i = 1; i <= 9; i++) list = pushRecent(list, `http://h${i}`);
    list = pushRecent(list, "http://h5");
    expect(list).toEqual(["http://h5", "http://h9", "http://h8", "http://h7", "http://h6", "http://h4", "http://h3", "http://h2"]);
    expect(readRecent()).toEqual(list);
    localStorage.setItem("kavio.browser.recent", "oops");
    expect(readRecent()).toEqual([]);
  });
});

function renderPanel() {
  return render(
    <I18nProvider>
      <BrowserPanel panelKey="s1" />
    </I18nProvider>,
  );
}

describe("browser panel", () => {
  it("checks a local port before opening and refuses a dead one", async () => {
    host.on("browser_open", false);
    host.on("preview_port_alive", ({ port }: Record<string, unknown>) => port === 5173);
    host.on("open_browser", null);
    renderPanel();
    const field = screen.getByPlaceholderText("http://localhost:3000 或 https://…");
    fireEvent.change(field, { target: { value: "localhost:4000" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", expect.stringContaining("本机 4000 端口上没有服务在跑"));
    expect(host.callsOf("open_browser")).toEqual([]);

    fireEvent.change(field, { target: { value: "localhost:5173" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(host.callsOf("open_browser")).toHaveLength(1));
    expect(host.callsOf("open_browser")[0]!.args).toEqual({ url: "http://localhost:5173", label: "browser-s1" });
    expect(await screen.findByText("窗口开着")).toBeTruthy();
  });

  it("opens a remote address without a port check and shows the back end's error", async () => {
    host.on("browser_open", false);
    host.on("preview_port_alive", false);
    host.fail("open_browser", "窗口创建失败");
    renderPanel();
    await waitFor(() => expect(host.callsOf("preview_port_alive")).toHaveLength(4));
    const field = screen.getByPlaceholderText("http://localhost:3000 或 https://…");
    fireEvent.change(field, { target: { value: "example.com" } });
    fireEvent.click(screen.getByRole("button", { name: "打开" }));
    expect(await screen.findByText("窗口创建失败")).toBeTruthy();
    expect(host.callsOf("preview_port_alive")).toHaveLength(4);
    expect(host.callsOf("open_browser")[0]!.args.url).toBe("http://example.com");
  });
});

describe("pane tree", () => {
  it("splits only the pane asked for, two levels down", () => {
    let tree = splitPane(newTree(), 1, "row");
    tree = splitPane(tree, 3, "col");
    const before = JSON.stringify((tree.root as Extract<PaneNode, { kind: "split" }>).a);
    tree = splitPane(tree, 5, "row");
    expect(JSON.stringify((tree.root as Extract<PaneNode, { kind: "split" }>).a)).toBe(before);
    expect(paneIds(tree.root)).toEqual([1, 3, 5, 7]);
  });

  it("closing one of two panes leaves the other as the root; a lone pane stays", () => {
    const tree = closePane(splitPane(newTree(), 1, "row"), 1);
    expect(tree.root).toEqual({ id: 3, kind: "pane" });
    expect(closePane(tree, 3).root).toEqual(tree.root);
  });

  it("keeps a divider between 15 % and 85 %", () => {
    const tree = splitPane(newTree(), 1, "col");
    expect((setRatio(tree, 2, 0.99).root as { ratio: number }).ratio).toBe(0.85);
    expect((setRatio(tree, 2, -1).root as { ratio: number }).ratio).toBe(0.15);
  });
});

/** A stored task record as list_tasks gives it. */
function storedTask(id: string, dir: string) {
  return { id, name: dir.split("/").pop(), dir, status: "idle", source: "manual", assignee: null, external_ref: null };
}

/** A host for the workbench: the stored list, upserts answered with their record, the rest failing quietly. */
function benchHost(list: unknown[]) {
  return host
    .on("list_tasks", list)
    .on("upsert_task", ({ task }: Record<string, unknown>) => task)
    .on("detect_stack", { claude: { found: true } })
    .otherwise(null);
}

function renderBench(props: Partial<QuillbenchProps> = {}) {
  const all: QuillbenchProps = { openedDir: null, homeDir: null, onToast: () => {}, onGoManage: () => {}, ...props };
  const view = (p: QuillbenchProps) => (
    <I18nProvider>
      <Quillbench {...p} />
    </I18nProvider>
  );
  const utils = render(view(all));
  return { ...utils, again: (more: Partial<QuillbenchProps>) => utils.rerender(view({ ...all, ...more })) };
}

const visibleSession = () => document.querySelector<HTMLElement>('.wb-session-body:not([style*="none"])');

describe("workbench view", () => {
  it("opens the folder the program was asked to open once, as a context-menu session with the agent chat on its left", async () => {
    benchHost([]);
    const { again } = renderBench({ openedDir: "/home/u/proj", homeDir: "/home/u" });
    await waitFor(() => expect(host.callsOf("upsert_task")).toHaveLength(1));
    expect(host.callsOf("upsert_task")[0]!.args.task).toMatchObject({ dir: "/home/u/proj", source: "context_menu", kind: "task", name: "proj" });
    const body = await waitFor(() => {
      const el = visibleSession();
      expect(el).not.toBeNull();
      return el!;
    });
    const chat = body.querySelector("[data-chat-column] [data-agent-chat]")!;
    expect(chat.getAttribute("data-agent-chat")).toBe("claude");
    expect(chat.getAttribute("data-task")).toBe(body.getAttribute("data-session"));
    expect(chat.textContent).toContain("/home/u/proj");
    // The session sidebar lists it under its project; no view entries without a switcher.
    expect(document.querySelector("[data-workspace-sidebar] [data-group='/home/u/proj']")).not.toBeNull();
    expect(document.querySelector("[data-ws-view]")).toBeNull();
    // Rendered again with the same folder: nothing new; the home folder is not added beside it.
    again({ openedDir: "/home/u/proj" });
    await act(async () => {});
    expect(host.callsOf("upsert_task")).toHaveLength(1);
  });

  it("re-activates the stored session of a folder that differs only in case and a trailing separator", async () => {
    benchHost([storedTask("sess-a", "/home/u/other"), storedTask("sess-b", "/Home/U/Proj")]);
    renderBench({ openedDir: "/home/u/proj/", homeDir: "/home/u" });
    await waitFor(() => expect(visibleSession()?.getAttribute("data-session")).toBe("sess-b"));
    expect(host.callsOf("upsert_task")).toHaveLength(0);
  });

  it("starts an empty list with the home folder once", async () => {
    benchHost([]);
    const { again } = renderBench({ homeDir: "/home/u" });
    await waitFor(() => expect(host.callsOf("upsert_task")).toHaveLength(1));
    expect(host.callsOf("upsert_task")[0]!.args.task).toMatchObject({ dir: "/home/u", source: "manual" });
    again({ homeDir: "/home/u" });
    await act(async () => {});
    expect(host.callsOf("upsert_task")).toHaveLength(1);
  });

  it("opens a right panel with its button and closes it with the same button; files and browser mount only while shown", async () => {
    benchHost([storedTask("sess-a", "/home/u/proj")]);
    host.on("list_dir", []).on("browser_open", false).on("preview_port_alive", false);
    renderBench();
    const files = await screen.findByRole("button", { name: "文件" });
    const right = () => document.querySelector("[data-right-panel]");
    expect(right()).toBeNull();
    fireEvent.click(files);
    await waitFor(() => expect(right()?.getAttribute("data-right-panel")).toBe("files"));
    expect(document.querySelector("[data-browser-panel]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "浏览器" }));
    await waitFor(() => expect(document.querySelector("[data-browser-panel]")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "浏览器" }));
    await waitFor(() => expect(right()).toBeNull());
    expect(document.querySelector("[data-browser-panel]")).toBeNull();
  });
});

/** The host's reply to the cloud switch of Hermes, with these notes. */
function hermesAnswer(notes: unknown[]) {
  const text = "已把 Hermes 模型切到 zeplon云（deepseek-v4-flash）";
  return { hermes: text, answers: { hermes: { tool: "Hermes", outcome: "done", text, notes } } };
}

describe("tool views", () => {
  const app = (id: string) => TOOL_APP_SPECS.find((a) => a.id === id)!;
  it.each([
    [null, "claude", false],
    [{ active: { claude: "zeplon" } }, "claude", true],
    [{ claude_base: "https://x" }, "claude", true],
    [{ codex_provider: "p" }, "codex-cli", true],
    [{ clawx_model: "m" }, "openclaw", true],
    [{ active: { hermes: null } }, "hermes", false],
  ])("configured(%j, %s) = %s", (status, id, expected) => expect(isConfigured(status, app(id))).toBe(expected));

  it("launches an external tool in a system terminal after configuring the cloud once", async () => {
    host.on("get_driver_status", { active: {} });
    host.on("apply_provider", hermesAnswer([]));
    host.on("term_open_external", null);
    host.on("hermes_browser_status", { browser_ready: false, message: "缺少浏览器工具", suggestions: ["装 chromium", "重启", "第三条"] });
    host.otherwise([]);
    const toasts: string[] = [];
    const refreshed: number[] = [];
    render(
      <I18nProvider>
        <ToolAppView appId="hermes" name="Hermes Agent" active deviceKey={{ recharge_url: "", key: "sk-dev" }} onToast={(t) => toasts.push(t)} onRefreshDriver={() => refreshed.push(1)} />
      </I18nProvider>,
    );
    expect(await screen.findByText("缺少浏览器工具")).toBeTruthy();
    expect(screen.queryByText("- 第三条")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "启动 Hermes 终端（推荐）" }));
    await waitFor(() => expect(host.callsOf("term_open_external")).toHaveLength(1));
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({ providerId: "zeplon", apiKey: "sk-dev", model: null, targets: ["hermes"] });
    expect(host.callsOf("term_open_external")[0]!.args).toEqual({ cmd: "hermes" });
    await waitFor(() => expect(toasts).toEqual(["Hermes Agent 已配好zeplon云", "Hermes Agent 已在独立终端窗口打开（显示区域更大）"]));
    expect(refreshed).toEqual([1]);
    expect(document.querySelector("[data-launch-overlay]")).toBeNull();
  });

  it("shows the host's answer as a warning when the cloud could not be configured as asked", async () => {
    const note = { kind: "openclaw_not_written", text: "OpenClaw 配置未更新（/h/.openclaw）: 写 openclaw.json 失败: 只读", warning: true };
    host.on("get_driver_status", { active: {} });
    host.on("apply_provider", hermesAnswer([note]));
    host.on("term_open_external", null);
    host.otherwise([]);
    const toasts: Array<[string, string | undefined]> = [];
    render(
      <I18nProvider>
        <ToolAppView appId="hermes" name="Hermes Agent" active deviceKey={{ recharge_url: "", key: "sk-dev" }} onToast={(t, tone) => toasts.push([t, tone])} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "启动 Hermes 终端（推荐）" }));
    await waitFor(() => expect(toasts.length).toBeGreaterThan(0));
    expect(toasts[0]).toEqual([`Hermes：已把 Hermes 模型切到 zeplon云（deepseek-v4-flash）\n${note.text}`, "warning"]);
  });

  it("configures nothing without a device key", async () => {
    host.on("term_open_external", null);
    host.otherwise(null);
    render(
      <I18nProvider>
        <ToolAppView appId="hermes" name="Hermes Agent" active onToast={() => {}} />
      </I18nProvider>,
    );
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "启动 Hermes 终端（推荐）" })));
    await waitFor(() => expect(host.callsOf("term_open_external")).toHaveLength(1));
    expect(host.callsOf("apply_provider")).toEqual([]);
  });
});

describe("OpenClaw view", () => {
  function renderOpenClaw(toasts: string[]) {
    return render(
      <I18nProvider>
        <ToolAppView appId="openclaw" name="OpenClaw CLI" active deviceKey={{ recharge_url: "", key: "sk-dev" }} onToast={(t) => toasts.push(t)} />
      </I18nProvider>,
    );
  }

  it("only brings up the running desktop app: nothing configured, no gateway started", async () => {
    host.on("clawx_running", true);
    host.on("launch_app", null);
    host.otherwise(null);
    const toasts: string[] = [];
    renderOpenClaw(toasts);
    fireEvent.click(screen.getByRole("button", { name: "一键启动并打开网页版" }));
    await waitFor(() => expect(host.callsOf("launch_app")).toHaveLength(1));
    expect(host.callsOf("launch_app")[0]!.args).toEqual({ app: "clawx" });
    expect(toasts[0]).toContain("检测到 ClawX 桌面版正在运行");
    for (const name of ["apply_provider", "prepare_openclaw_home", "wait_port", "term_write", "open_browser"]) expect(host.callsOf(name)).toEqual([]);
  });

  it("opens the console at once when the gateway already answers, without starting it again", async () => {
    host.on("wait_port", true);
    host.on("clawx_running", false);
    host.fail("openclaw_webui_url", "no config");
    host.on("open_browser", null);
    host.otherwise(null);
    renderOpenClaw([]);
    fireEvent.click(screen.getByRole("button", { name: "打开网页版" }));
    await waitFor(() => expect(host.callsOf("open_browser")).toHaveLength(1));
    expect(host.callsOf("open_browser")[0]!.args).toEqual({ url: "http://127.0.0.1:18789/#token=qorvi", label: "browser-openclaw" });
    expect(host.callsOf("wait_port")[0]!.args).toEqual({ port: 18789, timeoutMs: 0 });
    expect(host.callsOf("prepare_openclaw_home")).toEqual([]);
    expect(host.callsOf("term_write")).toEqual([]);
  });
});

