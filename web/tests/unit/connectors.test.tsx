import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import Connectors from "../../src/pages/Connectors";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

const CATALOG = [
  { id: "filesystem", name: "文件系统", desc: "让 AI 在指定文件夹内读写文件（限定安全范围）", category: "基础", needs_dir: true },
  { id: "sequential-thinking", name: "深度思考", desc: "把复杂问题拆成多步推理，想得更细更稳", category: "增强", needs_dir: false },
  { id: "memory", name: "长期记忆", desc: "知识图谱式记忆，跨对话记住你的偏好和事实", category: "增强", needs_dir: false },
];

/**
 * A list_connectors reply: `available` names the installed tools, `attached`
 * maps a connector id to the tools that list it.
 */
function reply(available: string[], attached: Record<string, string[]> = {}) {
  const tools = [
    { id: "claude", name: "Claude Code" },
    { id: "codex", name: "Codex" },
    { id: "openclaw", name: "OpenClaw" },
  ].map((x) => ({ ...x, available: available.includes(x.id) }));
  const connectors = CATALOG.map((c) => {
    const inTools = attached[c.id] ?? [];
    const installed_in = Object.fromEntries(tools.map((x) => [x.id, inTools.includes(x.id)]));
    return { ...c, installed: installed_in.claude, installed_in };
  });
  return { claude_available: available.includes("claude"), connectors, tools };
}

function renderPage() {
  const onToast = vi.fn();
  const onGoMyAI = vi.fn();
  const onGoto = vi.fn();
  const utils = render(
    <I18nProvider>
      <Connectors viewId="connectors" onToast={onToast} onGoto={onGoto} onRecharge={vi.fn()} onGoMyAI={onGoMyAI} />
    </I18nProvider>,
  );
  return { ...utils, onToast, onGoMyAI, onGoto };
}

async function loaded(host: FakeHost) {
  const page = renderPage();
  await waitFor(() => expect(host.callsOf("list_connectors").length).toBeGreaterThan(0));
  await waitFor(() => expect(screen.queryByText("读取中…")).toBeNull());
  return page;
}

function pill(id: string): HTMLButtonElement {
  return document.querySelector(`[data-tool="${id}"]`) as HTMLButtonElement;
}

function card(id: string) {
  const el = document.querySelector(`[data-connector="${id}"]`) as HTMLElement;
  return { el, q: within(el), button: el.querySelector("button") as HTMLButtonElement };
}

describe("Connectors page", () => {
  it("with only Claude Code installed, offers the others disabled and acts on Claude Code", async () => {
    const host = installFakeHost()
      .on("list_connectors", reply(["claude"]))
      .on("add_connector", "已启用「长期记忆」");
    const { onToast } = await loaded(host);
    expect(pill("claude").getAttribute("aria-pressed")).toBe("true");
    for (const [id, name] of [["codex", "Codex"], ["openclaw", "OpenClaw"]]) {
      expect(pill(id!).disabled).toBe(true);
      expect(pill(id!).title).toBe(`还没装 ${name}`);
      expect(within(pill(id!)).getByText("未装")).toBeTruthy();
    }
    const memory = card("memory");
    expect(memory.q.getByText("长期记忆")).toBeTruthy();
    expect(memory.q.getByText("增强")).toBeTruthy();
    expect(memory.button.textContent).toBe("启用");
    expect(memory.button.getAttribute("data-action-id")).toBe("runtime.connector.add runtime.connector.remove");
    expect(card("filesystem").button.textContent).toBe("选文件夹启用");

    host.on("list_connectors", reply(["claude"], { memory: ["claude"] }));
    fireEvent.click(memory.button);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("长期记忆：已启用「长期记忆」"));
    expect(host.callsOf("add_connector")[0]!.args).toEqual({ id: "memory", dir: null, tool: "claude" });
    await waitFor(() => expect(card("memory").button.textContent).toBe("停用"));
    expect(card("memory").q.getByText("已启用")).toBeTruthy();
    expect(host.callsOf("list_connectors")).toHaveLength(2);
  });

  it("names the other tool a connector is attached to, and detaches from the selected tool only", async () => {
    const host = installFakeHost()
      .on("list_connectors", reply(["claude", "codex"], { memory: ["codex"], "sequential-thinking": ["claude", "codex"] }))
      .on("remove_connector", "已停用");
    const { onToast } = await loaded(host);
    expect(card("memory").q.getByText("已挂在 Codex")).toBeTruthy();
    expect(card("memory").q.queryByText("已启用")).toBeNull();
    // Attached here too: no pointer to elsewhere.
    expect(card("sequential-thinking").q.queryByText(/已挂在/)).toBeNull();

    fireEvent.click(pill("codex"));
    expect(pill("codex").getAttribute("aria-pressed")).toBe("true");
    expect(card("memory").q.getByText("已启用")).toBeTruthy();
    expect(card("memory").q.queryByText(/已挂在/)).toBeNull();
    fireEvent.click(card("memory").button);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("长期记忆：已停用"));
    expect(host.callsOf("remove_connector")[0]!.args).toEqual({ id: "memory", tool: "codex" });
  });

  it("asks for a folder for the file system connector; a cancelled choice changes nothing and says nothing", async () => {
    const host = installFakeHost()
      .on("list_connectors", reply(["claude", "codex"]))
      .on("plugin:dialog|open", null)
      .on("add_connector", "已启用「文件系统」");
    const { onToast } = await loaded(host);
    fireEvent.click(pill("codex"));
    fireEvent.click(card("filesystem").button);
    await waitFor(() => expect(host.callsOf("plugin:dialog|open")).toHaveLength(1));
    expect(host.callsOf("plugin:dialog|open")[0]!.args).toEqual({
      options: { directory: true, title: "选一个允许「文件系统」访问的文件夹" },
    });
    await waitFor(() => expect(card("filesystem").button.disabled).toBe(false));
    expect(host.callsOf("add_connector")).toHaveLength(0);
    expect(onToast).not.toHaveBeenCalled();
    expect(host.callsOf("list_connectors")).toHaveLength(1);

    host.on("plugin:dialog|open", "/home/u/项目");
    fireEvent.click(card("filesystem").button);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("文件系统：已启用「文件系统」"));
    expect(host.callsOf("add_connector")[0]!.args).toEqual({ id: "filesystem", dir: "/home/u/项目", tool: "codex" });
  });

  it("ignores a second toggle while one runs and reports a failure", async () => {
    let finish: (v: unknown) => void = () => {};
    const host = installFakeHost()
      .on("list_connectors", reply(["claude"]))
      .on("add_connector", () => new Promise((_, reject) => (finish = reject)));
    const { onToast } = await loaded(host);
    fireEvent.click(card("memory").button);
    await waitFor(() => expect(card("memory").button.disabled).toBe(true));
    expect(card("memory").button.querySelector(".spinner")).toBeTruthy();
    fireEvent.click(card("sequential-thinking").button);
    await act(async () => finish("MCP server memory already exists in user config"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("操作失败: MCP server memory already exists in user config"));
    expect(host.callsOf("add_connector").map((c) => c.args.id)).toEqual(["memory"]);
    await waitFor(() => expect(card("memory").button.disabled).toBe(false));
  });

  it("moves the selection to the first installed tool when the selected one is gone", async () => {
    const host = installFakeHost().on("list_connectors", reply(["codex", "openclaw"]));
    await loaded(host);
    expect(pill("codex").getAttribute("aria-pressed")).toBe("true");
    expect(pill("claude").disabled).toBe(true);
  });

  it("without any installed tool shows the alert and sends the user to install one", async () => {
    const host = installFakeHost().on("list_connectors", reply([]));
    const { onGoMyAI } = await loaded(host);
    expect(screen.getByRole("alert").textContent).toContain("还没装能挂连接器的大脑");
    expect(document.querySelector("[data-connector]")).toBeNull();
    expect(document.querySelector("[data-tool]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "去装 AI 工具" }));
    expect(onGoMyAI).toHaveBeenCalledTimes(1);
  });

  it("when the list cannot be read, shows the default tools and no cards", async () => {
    const host = installFakeHost().fail("list_connectors", "列连接器异常: boom");
    const { onToast } = await loaded(host);
    expect(onToast).toHaveBeenCalledWith("读取连接器失败: 列连接器异常: boom");
    expect(pill("claude").disabled).toBe(false);
    expect(pill("codex").disabled).toBe(true);
    expect(pill("openclaw").disabled).toBe(true);
    expect(document.querySelector("[data-connector]")).toBeNull();
  });

  it("reads a reply without per-tool entries as attached to Claude Code only", async () => {
    const r = reply(["claude", "codex"]);
    const memory = r.connectors.find((c) => c.id === "memory")! as Record<string, unknown>;
    memory.installed = true;
    delete memory.installed_in;
    const host = installFakeHost().on("list_connectors", r);
    await loaded(host);
    expect(card("memory").button.textContent).toBe("停用");
    fireEvent.click(pill("codex"));
    expect(card("memory").button.textContent).toBe("启用");
    expect(card("memory").q.getByText("已挂在 Claude Code")).toBeTruthy();
  });

  it("shows its texts in English", async () => {
    localStorage.setItem("kavio.lang", "en");
    const host = installFakeHost().on("list_connectors", reply(["claude"]));
    await loaded(host);
    expect(screen.getByText("AI Connectors")).toBeTruthy();
    expect(screen.getByText("Attach to:")).toBeTruthy();
    expect(pill("codex").title).toBe("Codex isn't installed yet");
    expect(card("memory").q.getByText("Long-term memory")).toBeTruthy();
    expect(card("filesystem").button.textContent).toBe("Pick a folder to enable");
  });
});

describe("Connectors page in the shell", () => {
  it("without onGoMyAI the install button goes to the AI tools home", async () => {
    const host = installFakeHost().on("list_connectors", reply([]));
    const onGoto = vi.fn();
    render(
      <I18nProvider>
        <Connectors viewId="connectors" onToast={vi.fn()} onGoto={onGoto} onRecharge={vi.fn()} />
      </I18nProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "去装 AI 工具" }));
    expect(onGoto).toHaveBeenCalledWith("myai");
    expect(host.callsOf("list_connectors")).toHaveLength(1);
  });
});
