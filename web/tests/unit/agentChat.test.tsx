import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nProvider, translate, type TranslateFn } from "../../src/i18n";
import { AgentChatPanel } from "../../src/chat/AgentChatPanel";
import {
  agentHistoryText,
  applyAgentEvent,
  failureText,
  freshTurnState,
  noticeLine,
  UNREACHABLE_LINE,
  progressLine,
  usageLine,
  type AgentItem,
  type TurnEvent,
  type TurnState,
} from "../../src/chat/agentTurn";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

const start: TurnState = { ...freshTurnState([]), busy: true };

function play(events: TurnEvent[], agent = "claude") {
  let s = start;
  let status: string | undefined;
  for (const e of events) {
    const r = applyAgentEvent(s, e, agent, 1);
    s = r.state;
    status = r.status ?? status;
  }
  return { s, status };
}

const texts = (s: TurnState) => s.items.flatMap((i) => (i.kind === "text" ? [i.text] : []));

describe("turn events", () => {
  it("a text_done after streamed deltas adds nothing; one without deltas adds its text once", () => {
    expect(texts(play([{ kind: "text", text: "你" }, { kind: "text", text: "好" }, { kind: "text_done", text: "你好" }]).s)).toEqual(["你好"]);
    expect(texts(play([{ kind: "text_done", text: "整段" }, { kind: "text_done", text: "" }]).s)).toEqual(["整段"]);
  });

  it("a tool_input for an id without tool_start creates the card, and tool_end finishes it", () => {
    const { s } = play([
      { kind: "tool_input", id: "t1", name: "Bash", input: { command: "ls" } },
      { kind: "tool_end", id: "t1", output: "a.txt", is_error: false },
    ]);
    expect(s.items).toEqual([{ kind: "tool", id: "t1", name: "Bash", input: { command: "ls" }, output: "a.txt", isError: false, done: true }]);
    expect(s.phase).toBe("await");
  });

  it("text after a tool starts a new bubble", () => {
    const { s } = play([{ kind: "text", text: "a" }, { kind: "tool_start", id: "x", name: "Read" }, { kind: "text", text: "b" }]);
    expect(texts(s)).toEqual(["a", "b"]);
  });

  it.each([
    [300, 5],
    [20, 1],
    [undefined, 5],
  ])("a timeout with stall_secs %s reads %i minutes", (stall, mins) => {
    const { s, status } = play([{ kind: "done", status: "timeout", stall_secs: stall }]);
    expect(texts(s)[0]).toContain(`整整 ${mins} 分钟没有任何动静`);
    expect(status).toBe("error");
    expect(s.busy).toBe(false);
  });

  it.each([
    ["HTTP 401 Unauthorized", "密钥没对上"],
    ["status 429 from upstream", "请求太频繁，被上游限流了"],
    ["Your credit balance is too low", "账户余额用完了"],
    ["getaddrinfo ENOTFOUND api", "连不上服务器"],
    ["something odd", "这一轮没跑成，而且我没认出这是哪种问题"],
  ])("the failure %j gives the advice %j", (message, what) => {
    const { s } = play([{ kind: "done", status: "error", message }]);
    const text = texts(s)[0]!;
    expect(text).toContain(what);
    expect(text.endsWith("```\n" + message + "\n```")).toBe(true);
  });

  it("a failure without a message names the agent and its exit code; long messages keep their end", () => {
    expect(texts(play([{ kind: "done", status: "error", code: 2 }], "codex").s)[0]).toContain("codex 退出码 2");
    const long = "x".repeat(700) + "END";
    expect(failureText(long, "claude")).toContain("```\n…" + long.slice(-600) + "\n```");
  });

  it("the silence line appears at 90 seconds without events, not at 89", () => {
    expect(progressLine(0, 0, 89_000, "tool", "Bash").silent).toBe(false);
    const line = progressLine(0, 0, 90_000, "tool", "Bash");
    expect(line.text).toBe("正在干活 · 已用 1 分 30 秒 · 已经 1 分 30 秒 没有新动静，还在跑「Bash」这一步。等不及就点右边红色按钮停下。");
    expect(progressLine(0, 0, 120_000, "startup", null).text).toContain("已用 2 分钟");
  });

  it("tells of an unreachable model service until the model speaks or the turn ends", () => {
    const unreachable = { kind: "endpoint_unreachable", endpoint: "https://api.example", waited_secs: 7 };
    expect(play([unreachable]).s.unreachable).toEqual({ endpoint: "https://api.example", secs: 7 });
    expect(play([unreachable, { kind: "session", session_id: "s" }]).s.unreachable).not.toBeNull();
    expect(play([unreachable, { kind: "text", text: "hi" }]).s.unreachable).toBeNull();
    expect(play([unreachable, { kind: "done", status: "interrupted" }]).s.unreachable).toBeNull();
    expect(translate("en", UNREACHABLE_LINE, { endpoint: "https://api.example", secs: 7 })).toBe(
      "Cannot reach the model service https://api.example: no answer at all after 7 s. It keeps retrying, so leave it running; if it stays unreachable, check the network and proxy, or switch to another provider in AI settings.",
    );
  });

  it("reads the progress and reconnect lines in English", () => {
    const en: TranslateFn = (s, v) => translate("en", s, v);
    expect(progressLine(0, 0, 90_000, "tool", "Bash", en).text).toBe(
      "Working · 1 min 30 s so far · nothing new for 1 min 30 s: it is still on the \"Bash\" step. Can't wait? Press the red button on the right to stop it.",
    );
    expect(noticeLine("Reconnecting... 2/5", en)).toBe("The network is unsteady, reconnecting (2/5) — still running, don't close it");
  });

  it("reads reconnect notices and usage lines", () => {
    expect(noticeLine("Reconnecting... 2/5")).toBe("网络不稳，正在重连（第 2/5 次）—— 还在跑，先别关");
    expect(noticeLine("reconnect")).toBe("网络不稳，正在重连 —— 还在跑，先别关");
    expect(usageLine({ kind: "usage", inTok: 10, outTok: 3, costUsd: 0.01234, ms: 1500 })).toBe("↑10 ↓3 tokens · $0.0123 · 1.5s");
    expect(usageLine({ kind: "usage", inTok: 1, outTok: 2, costUsd: 0, ms: 0 })).toBe("↑1 ↓2 tokens");
  });

  it("stores a 10,000-character tool output as 4000 characters and the cut line", () => {
    const items: AgentItem[] = [{ kind: "tool", id: "1", name: "Bash", output: "y".repeat(10_000), done: true }];
    const back = JSON.parse(agentHistoryText(items)) as AgentItem[];
    expect(back[0]).toMatchObject({ output: "y".repeat(4000) + "\n…（历史已截断）" });
  });
});

function channelOf(args: Record<string, unknown>): number {
  return Number(String((args.onEvent as { toJSON(): string }).toJSON()).split(":")[1]);
}

function renderPanel(agent: "claude" | "codex" = "claude") {
  const onStatus = vi.fn();
  render(
    <I18nProvider>
      <AgentChatPanel taskId="s1-claude" cwd="/home/u/proj" active agent={agent} onStatus={onStatus} />
    </I18nProvider>,
  );
  return onStatus;
}

describe("the agent chat panel", () => {
  it("sends a turn, streams text and a tool card, and renders model HTML as text", async () => {
    let channel = 0;
    let finish: () => void = () => {};
    const host = installFakeHost()
      .on("detect_stack", { claude: { found: true } })
      .on("produced_file_info", { exists: false })
      .on("claude_send", (args: Record<string, unknown>) => {
        channel = channelOf(args);
        return new Promise<null>((r) => (finish = () => r(null)));
      });
    const onStatus = renderPanel();
    const input = screen.getByPlaceholderText(/给 Claude 发指令/);
    fireEvent.change(input, { target: { value: "  看看目录  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(host.callsOf("claude_send")).toHaveLength(1));
    expect(host.callsOf("claude_send")[0]?.args).toMatchObject({ taskId: "s1-claude", prompt: "看看目录", cwd: "/home/u/proj", model: null, system: null });
    expect(onStatus).toHaveBeenLastCalledWith("running");

    act(() => {
      host.send(channel, { kind: "command", display: "claude -p …", teach: "claude", program: "claude", prompt_inlined: true });
      host.send(channel, { kind: "tool_start", id: "t", name: "Bash" });
      host.send(channel, { kind: "tool_input", id: "t", name: "Bash", input: { command: "ls -la" } });
      host.send(channel, { kind: "tool_end", id: "t", output: "README.md", is_error: false });
      host.send(channel, { kind: "text", text: "<script>window.hacked=1</script>**好了**" });
      host.send(channel, { kind: "text_done", text: "<script>window.hacked=1</script>**好了**" });
      host.send(channel, { kind: "usage", input_tokens: 5, output_tokens: 2 });
      host.send(channel, { kind: "done", status: "ok" });
      finish();
    });
    expect(screen.getByText("运行命令")).toBeTruthy();
    expect(screen.getByText("ls -la")).toBeTruthy();
    expect(screen.getByText(/<script>window.hacked=1<\/script>/)).toBeTruthy();
    expect(document.querySelector(".ac-list script")).toBeNull();
    expect(screen.getByText("好了").tagName).toBe("STRONG");
    expect(screen.getByText("↑5 ↓2 tokens")).toBeTruthy();
    expect(onStatus).toHaveBeenLastCalledWith("idle");
    const stored = JSON.parse(localStorage.getItem("kavio.chatpanel.s1-claude")!) as AgentItem[];
    expect(stored.map((i) => i.kind)).toEqual(["text", "tool", "text", "usage"]);
  });

  it("stops a running turn at once and resets through the / menu", async () => {
    const host = installFakeHost()
      .on("detect_stack", { codex: { found: true } })
      .on("codex_send", () => new Promise(() => {}))
      .on("codex_interrupt", null)
      .on("codex_reset", null);
    const onStatus = renderPanel("codex");
    const input = screen.getByPlaceholderText(/给 Codex 发指令/);
    fireEvent.change(input, { target: { value: "写代码" } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.click(await screen.findByTitle("停止这一轮"));
    expect(host.callsOf("codex_interrupt")[0]?.args).toEqual({ taskId: "s1-claude" });
    expect(onStatus).toHaveBeenLastCalledWith("idle");

    fireEvent.change(screen.getByPlaceholderText(/给 Codex 发指令/), { target: { value: "/清空" } });
    fireEvent.mouseDown(await screen.findByText("清空对话", { selector: ".cz-menu-item span" }));
    await waitFor(() => expect(host.callsOf("codex_reset")).toHaveLength(1));
    expect(screen.queryByText("写代码")).toBeNull();
  });

  it("a failing send shows the start failure and reports an error; a missing tool shows the banner", async () => {
    installFakeHost().on("detect_stack", { claude: { found: false } }).fail("claude_send", "spawn failed");
    const onStatus = renderPanel();
    expect(await screen.findByText(/还没装 Claude Code/)).toBeTruthy();
    const input = screen.getByPlaceholderText(/给 Claude 发指令/);
    fireEvent.change(input, { target: { value: "hi" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(await screen.findByText(/\[启动 claude 失败: spawn failed\]/)).toBeTruthy();
    expect(onStatus).toHaveBeenLastCalledWith("error");
  });
});
