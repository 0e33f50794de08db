// The notice a tool sends in the middle of a turn (auto mode on a kernel
// without the sandbox): one quiet line in its place, kept in the history, in
// both languages.
import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nProvider, LANG_KEY, translate } from "../../src/i18n";
import { BuiltinChatPanel } from "../../src/chat/BuiltinChatPanel";
import { applyChatEvent, chatHistoryText, turnMessages, type ChatItem } from "../../src/chat/builtinTurn";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

const NOTICE = "本机内核不支持 Landlock 沙箱，自动模式下每条命令都会先征求你的同意。";
const NOTICE_EN = "This computer's kernel does not support the Landlock sandbox, so in auto mode every command asks for your approval first.";

const notice = (command: string) => ({ kind: "tool", name: "run_command", phase: "notice", command, message: NOTICE });

function play(events: Array<Record<string, unknown>>, items: ChatItem[] = []) {
  let out = items;
  for (const e of events) out = applyChatEvent(out, e).items;
  return out;
}

describe("a tool's notice in the built-in chat's items", () => {
  it("comes once per turn, where it arrived, and leaves the command's own step whole", () => {
    const items = play(
      [
        notice("ls"),
        { kind: "approval", id: "a1", tool: "run_command", command: "ls" },
        { kind: "tool", name: "run_command", phase: "start", command: "ls" },
        // A step told apart from its turn says it again: the page shows it once.
        notice("pwd"),
        { kind: "tool", name: "run_command", phase: "output", chunk: "a\n" },
        { kind: "tool", name: "run_command", phase: "result", output: "a\n" },
        { kind: "tool", name: "run_command", phase: "notice", message: "" },
        { kind: "delta", text: "好了" },
      ],
      [{ type: "text", role: "user", content: "看看" }],
    );
    expect(items.map((it) => it.type)).toEqual(["text", "notice", "approval", "tool", "text"]);
    expect(items[1]).toEqual({ type: "notice", tool: "run_command", message: NOTICE });
    expect(items[3]).toMatchObject({ type: "tool", phase: "done", command: "ls", output: "a\n" });

    // The next turn says it again, and the page shows it again.
    const next = play([notice("ls")], [...items, { type: "text", role: "user", content: "再来" }]);
    expect(next.filter((it) => it.type === "notice")).toHaveLength(2);
    expect(next.at(-1)?.type).toBe("notice");
  });

  it("is kept in the stored history and is not sent to the model", () => {
    const items: ChatItem[] = [
      { type: "text", role: "user", content: "跑" },
      { type: "notice", tool: "run_command", message: NOTICE },
      { type: "tool", name: "run_command", phase: "done", command: "ls", output: "a" },
    ];
    const back = JSON.parse(chatHistoryText(items)) as ChatItem[];
    expect(back[1]).toEqual(items[1]);
    expect(turnMessages("S", items)).toEqual([
      { role: "system", content: "S" },
      { role: "user", content: "跑" },
    ]);
  });
});

function renderPanel(sessionId: string) {
  let channel = -1;
  const host = installFakeHost()
    .on("get_device_key", { key: "k" })
    .on("produced_file_info", { exists: false })
    .on("chat_send", (args: Record<string, unknown>) => {
      channel = Number(String((args.onEvent as { toJSON(): string }).toJSON()).split(":")[1]);
      return null;
    });
  render(
    <I18nProvider>
      <BuiltinChatPanel sessionId={sessionId} initialWorkspace="/w" onToast={() => {}} />
    </I18nProvider>,
  );
  fireEvent.change(document.querySelector('select[name="engine"]')!, { target: { value: "kavio" } });
  return { host, channel: () => channel };
}

describe("the notice on the chat page", () => {
  it("shows once as a quiet line, neither an error nor a running step, and is stored in its place", async () => {
    const { host, channel } = renderPanel("n1");
    const input = (await screen.findByPlaceholderText(/让它读写文件/)) as HTMLTextAreaElement;
    await waitFor(() => expect(host.callsOf("get_device_key")).toHaveLength(1));
    fireEvent.change(input, { target: { value: "列一下文件" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(channel()).toBeGreaterThanOrEqual(0));
    act(() => {
      host.send(channel(), notice("ls"));
      host.send(channel(), notice("ls"));
      host.send(channel(), { kind: "tool", name: "run_command", phase: "error", command: "x", message: "命令过长或过于复杂，无法判断是否安全，已停止" });
    });
    const lines = document.querySelectorAll("[data-notice]");
    expect(lines).toHaveLength(1);
    expect(lines[0]!.getAttribute("role")).toBe("note");
    expect(lines[0]!.textContent).toBe(NOTICE);
    expect(lines[0]!.closest(".bc-tool, .bc-tool-err")).toBeNull();
    expect(lines[0]!.querySelector(".animate-spin")).toBeNull();
    // Stored with the turn, in its place.
    const stored = JSON.parse(localStorage.getItem("kavio.chat.n1")!) as ChatItem[];
    expect(stored.map((it) => it.type)).toEqual(["text", "notice", "tool"]);
  });

  it.each([
    ["zh", NOTICE, "跑命令：命令过长或过于复杂，无法判断是否安全，已停止"],
    ["en", NOTICE_EN, "Run a command: The command is too long or too complex to judge whether it is safe; stopped"],
  ])("a conversation reloaded in %s shows it again in its place", async (lang, shown, stopped) => {
    localStorage.setItem(LANG_KEY, lang);
    const history: ChatItem[] = [
      { type: "text", role: "user", content: "列一下文件" },
      { type: "notice", tool: "run_command", message: NOTICE },
      { type: "tool", name: "run_command", phase: "error", command: "x", message: "命令过长或过于复杂，无法判断是否安全，已停止" },
      { type: "text", role: "assistant", content: "好" },
    ];
    localStorage.setItem("kavio.chat.n2", JSON.stringify(history));
    renderPanel("n2");
    const line = await waitFor(() => {
      const found = document.querySelector("[data-notice]");
      expect(found).not.toBeNull();
      return found!;
    });
    expect(line.textContent).toBe(shown);
    const list = line.parentElement!;
    const order = [...list.children].map((el) => (el.hasAttribute("data-notice") ? "notice" : el.getAttribute("data-role") ?? el.getAttribute("data-step")));
    expect(order).toEqual(["user", "notice", "error", "assistant"]);
    expect(list.querySelector('[data-step="error"]')!.textContent).toBe(stopped);
  });
});

describe("the back end's texts about commands it would not judge, and an offline install, in English", () => {
  it.each([
    [NOTICE, NOTICE_EN],
    ["连不上网络或 npm 软件源：请检查网络连接或代理设置后重试。", "Cannot reach the network or the npm registries: check your network connection or proxy settings and try again."],
    ["验证命令过长或过于复杂，无法判断是否安全，已拦截", "Verify command blocked: it is too long or too complex to judge whether it is safe"],
    // As the installer formats them: the reason filled in.
    ["skill 步骤无法判断是否安全，已拦截：x y", "Skill step blocked: cannot judge whether it is safe: x y"],
    ["无法判断命令是否安全，拒绝执行：x y", "Refused to run: cannot judge whether the command is safe: x y"],
  ])("%s", (text, english) => expect(translate("en", text)).toBe(english));
});
