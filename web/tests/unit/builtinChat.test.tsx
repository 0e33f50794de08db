import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nProvider } from "../../src/i18n";
import { BuiltinChatPanel } from "../../src/chat/BuiltinChatPanel";
import { applyChatEvent, chatHistoryText, readFontSize, turnMessages, type ChatItem } from "../../src/chat/builtinTurn";
import { BASE_PROMPT, findExpert } from "../../src/experts/catalog";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

function play(events: Array<Record<string, unknown>>, items: ChatItem[] = []) {
  let out = items;
  for (const e of events) out = applyChatEvent(out, e).items;
  return out;
}

describe("built-in chat events", () => {
  it("streams deltas into one assistant bubble and keeps tool steps apart", () => {
    const items = play([
      { kind: "delta", text: "我来" },
      { kind: "delta", text: "看看" },
      { kind: "tool", name: "run_command", phase: "start", command: "ls" },
      { kind: "tool", name: "run_command", phase: "output", chunk: "a\n" },
      { kind: "tool", name: "run_command", phase: "output", chunk: "b\n" },
      { kind: "tool", name: "run_command", phase: "result", output: "a\nb\n" },
      { kind: "delta", text: "好了" },
    ]);
    expect(items).toEqual([
      { type: "text", role: "assistant", content: "我来看看" },
      { type: "tool", name: "run_command", phase: "done", command: "ls", output: "a\nb\n", prompt: undefined, path: undefined, b64: undefined, url: undefined, oldStr: undefined, newStr: undefined, isNew: undefined },
      { type: "text", role: "assistant", content: "好了" },
    ]);
  });

  it("a tool result without a start adds a finished card; an orphan output is dropped", () => {
    const items = play([
      { kind: "tool", name: "write_file", phase: "output", chunk: "x" },
      { kind: "tool", name: "write_file", phase: "result", path: "a.md", old: "", new: "hi", is_new: true },
    ]);
    expect(items).toHaveLength(1);
    expect(items[0]).toMatchObject({ type: "tool", phase: "done", path: "a.md", newStr: "hi", isNew: true });
  });

  it("a video's progress replaces its output; an image result asks for a preview", () => {
    const items = play([
      { kind: "tool", name: "generate_video", phase: "start", prompt: "猫" },
      { kind: "tool", name: "generate_video", phase: "output", chunk: "10%" },
      { kind: "tool", name: "generate_video", phase: "output", chunk: "50%" },
    ]);
    expect(items[0]).toMatchObject({ output: "50%" });
    const step = applyChatEvent([], { kind: "tool", name: "generate_image", phase: "result", b64: "AAAA" });
    expect(step.preview).toEqual({ kind: "image", src: "data:image/png;base64,AAAA" });
  });

  it("a history holding an approval, a picture and a long output is stored without the approval and the picture, cut", () => {
    const items: ChatItem[] = [
      { type: "text", role: "user", content: "画" },
      { type: "approval", id: "a1", tool: "run_command", command: "rm x" },
      { type: "tool", name: "generate_image", phase: "done", b64: "QUJD", oldStr: "o", newStr: "n", output: "z".repeat(4500) },
    ];
    const back = JSON.parse(chatHistoryText(items)) as ChatItem[];
    expect(back.map((i) => i.type)).toEqual(["text", "tool"]);
    expect(back[1]).not.toHaveProperty("b64");
    expect(back[1]).not.toHaveProperty("oldStr");
    expect((back[1] as { output: string }).output).toBe("z".repeat(4000) + "\n…（历史已截断）");
  });

  it("sends the system prompt and every text with content", () => {
    expect(turnMessages("SYS", [
      { type: "text", role: "user", content: "a" },
      { type: "text", role: "assistant", content: "" },
      { type: "tool", name: "x", phase: "done" },
      { type: "text", role: "assistant", content: "b" },
    ])).toEqual([
      { role: "system", content: "SYS" },
      { role: "user", content: "a" },
      { role: "assistant", content: "b" },
    ]);
  });

  it.each([
    [null, 13],
    ["11", 13],
    ["12", 12],
    ["22", 22],
    ["23", 13],
    ["x", 13],
  ])("a stored font size of %j gives %i", (raw, size) => expect(readFontSize(raw)).toBe(size));
});

function channelOf(args: Record<string, unknown>): number {
  return Number(String((args.onEvent as { toJSON(): string }).toJSON()).split(":")[1]);
}

function setup(extra: (h: FakeHost) => void = () => {}) {
  const channels: number[] = [];
  const host = installFakeHost()
    .on("get_device_key", { key: "dev-key" })
    .on("chat_approve", null)
    .on("chat_interrupt", null)
    .on("produced_file_info", { exists: false })
    .on("chat_send", (args: Record<string, unknown>) => {
      channels.push(channelOf(args));
      return null;
    });
  extra(host);
  const onToast = vi.fn();
  const onStatus = vi.fn();
  render(
    <I18nProvider>
      <BuiltinChatPanel sessionId="s9" initialWorkspace="/w" onToast={onToast} onStatus={onStatus} />
    </I18nProvider>,
  );
  return { host, channels, onToast, onStatus };
}

async function useKavioEngine() {
  const engine = document.querySelector('select[name="engine"]') as HTMLSelectElement;
  fireEvent.change(engine, { target: { value: "kavio" } });
  return (await screen.findByPlaceholderText(/让它读写文件/)) as HTMLTextAreaElement;
}

describe("the built-in chat panel", () => {
  it("approves and refuses steps, and queues a message typed during a turn", async () => {
    const { host, channels, onStatus } = setup();
    const input = await useKavioEngine();
    await waitFor(() => expect(host.callsOf("get_device_key")).toHaveLength(1));
    fireEvent.change(input, { target: { value: "跑一下" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(channels).toHaveLength(1));
    const sent = host.callsOf("chat_send")[0]!.args;
    expect(sent).toMatchObject({ taskId: "s9", model: "deepseek-v4-flash", apiKey: "dev-key", workspace: "/w", approvalMode: "ask" });
    expect(sent.messages).toEqual([{ role: "system", content: BASE_PROMPT }, { role: "user", content: "跑一下" }]);

    act(() => {
      host.send(channels[0]!, { kind: "approval", id: "s9-1", tool: "run_command", command: "ls" });
      host.send(channels[0]!, { kind: "approval", id: "s9-2", tool: "write_file", path: "a.txt", old: "", new: "x\ny" });
    });
    expect(screen.getByText("查看改动（-0 +2 行）")).toBeTruthy();
    const [first, second] = document.querySelectorAll("[data-approval]");
    fireEvent.click(first!.querySelector("button.btn-primary")!);
    fireEvent.click([...second!.querySelectorAll("button")].find((b) => b.textContent === "拒绝")!);
    expect(host.callsOf("chat_approve").map((c) => c.args)).toEqual([
      { approvalId: "s9-1", approved: true },
      { approvalId: "s9-2", approved: false },
    ]);
    expect(first!.textContent).toContain("✅ 已批准");
    expect(second!.textContent).toContain("已拒绝");

    fireEvent.change(input, { target: { value: "第二句" } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.change(input, { target: { value: "第三句" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.getByText("第二句")).toBeTruthy();
    expect(channels).toHaveLength(1);
    act(() => host.send(channels[0]!, { kind: "done", status: "ok" }));
    await waitFor(() => expect(channels).toHaveLength(2));
    expect((host.callsOf("chat_send")[1]!.args.messages as Array<{ content: string }>).at(-1)?.content).toBe("第二句");
    act(() => host.send(channels[1]!, { kind: "done", status: "ok" }));
    await waitFor(() => expect(channels).toHaveLength(3));
    expect((host.callsOf("chat_send")[2]!.args.messages as Array<{ content: string }>).at(-1)?.content).toBe("第三句");
    expect(onStatus).toHaveBeenLastCalledWith("running");
  });

  it("a failed turn toasts its message; a failing start toasts the start failure", async () => {
    const { host, channels, onToast, onStatus } = setup();
    const input = await useKavioEngine();
    await waitFor(() => expect(host.callsOf("get_device_key")).toHaveLength(1));
    fireEvent.change(input, { target: { value: "hi" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(channels).toHaveLength(1));
    act(() => host.send(channels[0]!, { kind: "done", status: "error", message: "上游 500" }));
    expect(onToast).toHaveBeenLastCalledWith("上游 500");
    expect(onStatus).toHaveBeenLastCalledWith("error");

    host.fail("chat_send", "no route");
    fireEvent.change(input, { target: { value: "again" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("对话启动失败: no route"));
  });

  it("the font buttons stop at 12 and 22", async () => {
    setup();
    const smaller = screen.getByTitle("字小一点");
    for (let i = 0; i < 5; i++) fireEvent.click(smaller);
    expect(localStorage.getItem("kavio.chat.font")).toBe("12");
    const larger = screen.getByTitle("字大一点");
    for (let i = 0; i < 15; i++) fireEvent.click(larger);
    expect(localStorage.getItem("kavio.chat.font")).toBe("22");
  });

  it("an expert bound to the session starts its engine and sends its system prompt", async () => {
    const expert = findExpert("copywriting")!;
    const host = installFakeHost().on("get_device_key", { key: "k" }).on("chat_send", null);
    render(
      <I18nProvider>
        <BuiltinChatPanel sessionId="e1" initialWorkspace="/w" expert={expert} onToast={vi.fn()} />
      </I18nProvider>,
    );
    expect(await screen.findByText("文案专家 已就位")).toBeTruthy();
    await waitFor(() => expect(host.callsOf("get_device_key")).toHaveLength(1));
    fireEvent.click(screen.getByText("公众号推文"));
    const input = screen.getByPlaceholderText(/让它读写文件/) as HTMLTextAreaElement;
    expect(input.value).toBe("帮我写一篇公众号推文，主题是：");
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(host.callsOf("chat_send")).toHaveLength(1));
    const system = (host.callsOf("chat_send")[0]!.args.messages as Array<{ content: string }>)[0]!.content;
    expect(system).toContain("【你现在的身份：文案专家】");
    expect(system).toContain("作图直接调 generate_image 工具");
  });

  it("panels that need a folder ask for one; pressing the open panel's button closes it", async () => {
    installFakeHost().on("get_device_key", { key: "k" });
    const onToast = vi.fn();
    render(
      <I18nProvider>
        <BuiltinChatPanel sessionId="p1" onToast={onToast} />
      </I18nProvider>,
    );
    fireEvent.click(document.querySelector('[data-panel-button="terminal"]')!);
    expect(onToast).toHaveBeenLastCalledWith("先选一个工作文件夹，AI 和终端都在里面干活");
    expect(document.querySelector("[data-right-panel]")).toBeNull();
    fireEvent.click(document.querySelector('[data-panel-button="preview"]')!);
    expect(document.querySelector('[data-right-panel="preview"]')?.textContent).toContain("图片 / 视频 / 网页 / PPT · Word · Excel · PDF 都在这里预览");
    fireEvent.click(document.querySelector('[data-panel-button="preview"]')!);
    expect(document.querySelector("[data-right-panel]")).toBeNull();
  });
});
