// The question a command asks when auto mode's sandbox would stop it: the
// card says it runs outside the sandbox, why (the back end's reason, in both
// languages) and, for a write, where; an ordinary approval looks as before.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import { I18nProvider, LANG_KEY } from "../../src/i18n";
import { ApprovalCard } from "../../src/chat/BuiltinChatSteps";
import { applyChatEvent, type ApprovalItem } from "../../src/chat/builtinTurn";

afterEach(() => localStorage.clear());

const WRITE_REASON = "这条命令要写文件，自动模式的沙箱里只能读。";
const NETWORK_REASON = "这条命令在沙箱里要联网，被拦下了。";
const UNKNOWN_REASON = "这条命令在沙箱里没能完成（Kavio 不知道具体原因），在沙箱外运行也许可以。";

const leaveWrite = {
  kind: "approval",
  id: "w-1",
  tool: "run_command",
  command: "cargo tree",
  needs: "write",
  reason: WRITE_REASON,
  where: "/w/Cargo.lock",
};

function card(event: Record<string, unknown>, onAnswer: (ok: boolean) => void = () => {}) {
  const [item] = applyChatEvent([], event).items;
  const { container } = render(
    <I18nProvider>
      <ApprovalCard item={item as ApprovalItem} onAnswer={onAnswer} />
    </I18nProvider>,
  );
  return container.querySelector("[data-approval]")!;
}

describe("an approval to leave the sandbox", () => {
  it("keeps what the command needs, and ignores a need it does not know", () => {
    const [item] = applyChatEvent([], leaveWrite).items;
    expect(item).toMatchObject({ type: "approval", tool: "run_command", needs: "write", reason: WRITE_REASON, where: "/w/Cargo.lock" });
    const [odd] = applyChatEvent([], { ...leaveWrite, needs: "gpu", where: 3, warnings: [3, "", "注意：x"] }).items;
    expect(odd).toMatchObject({ needs: undefined, where: undefined, warnings: ["注意：x"] });
  });

  it.each([
    ["zh", "要写入：/w/build.log、/h/.profile", "另有 5 次被拒绝的写入没有列出。"],
    ["en", "It writes to: /w/build.log, /h/.profile", "5 more refused writes are not listed."],
  ])("names every refused file and says how many were not named, in %s", (lang, files, rest) => {
    localStorage.setItem(LANG_KEY, lang);
    const many = card({
      ...leaveWrite,
      reason: undefined,
      where: "/w/build.log",
      more_where: ["/h/.profile", 7],
      not_named: 5,
    });
    expect(many.querySelector('[data-needs="write"]')!.textContent).toBe(files + rest);
    expect([...many.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["cargo tree", "/w/build.log", "/h/.profile"]);
    const [odd] = applyChatEvent([], { ...leaveWrite, more_where: "x", not_named: -1 }).items;
    expect(odd).toMatchObject({ moreWhere: undefined, notNamed: undefined });
  });

  it("says only that the command failed in the sandbox when that is all the sandbox showed", () => {
    localStorage.setItem(LANG_KEY, "en");
    const unknown = card({
      kind: "approval",
      id: "w-4",
      tool: "run_command",
      command: "make check",
      needs: "unknown",
      reason: UNKNOWN_REASON,
    });
    expect(unknown.querySelector('[data-needs="unknown"]')!.textContent).toBe(
      "This command did not finish in the sandbox (Kavio does not know why); it may work outside the sandbox.",
    );
    expect(unknown.querySelector("code")!.textContent).toBe("make check");
  });

  it("names what the project would start outside the sandbox, on a leave question and on a plain one", () => {
    const warning = "注意：这个项目的 .npmrc 设置了 npm 要运行的程序（git=./x.sh），在沙箱外运行会执行它。";
    const leave = card({ ...leaveWrite, needs: "network", reason: NETWORK_REASON, where: undefined, warnings: [warning] });
    expect([...leave.querySelectorAll("[data-warning]")].map((w) => w.textContent)).toEqual([warning]);
    const plain = card({ kind: "approval", id: "w-5", tool: "run_command", command: "npm ls", warnings: [warning] });
    expect(plain.querySelector("[data-needs]")).toBeNull();
    expect(plain.querySelector("[data-warning]")!.textContent).toBe(warning);
  });

  it.each([
    ["zh", "AI 想在沙箱外跑命令：cargo tree，是否允许？", WRITE_REASON + "要写入：/w/Cargo.lock", NETWORK_REASON, "沙箱"],
    [
      "en",
      "AI wants to run a command outside the sandbox: cargo tree. Allow?",
      "This command needs to write files; in auto mode's sandbox it can only read.It writes to: /w/Cargo.lock",
      "The sandbox stopped this command when it tried to use the network.",
      "sandbox",
    ],
  ])("shows why and where on the card in %s, and is answered as any approval", (lang, ask, why, networkWhy, word) => {
    localStorage.setItem(LANG_KEY, lang);
    const onAnswer = vi.fn();
    const write = card(leaveWrite, onAnswer);
    expect(write.textContent).toContain(ask);
    expect(write.querySelector('[data-needs="write"]')!.textContent).toBe(why);
    fireEvent.click(write.querySelector("button.btn-primary")!);
    expect(onAnswer).toHaveBeenCalledWith(true);

    const network = card({ kind: "approval", id: "w-2", tool: "run_command", command: "npm view x", needs: "network", reason: NETWORK_REASON });
    expect(network.querySelector('[data-needs="network"]')!.textContent).toBe(networkWhy);

    const plain = card({ kind: "approval", id: "w-3", tool: "run_command", command: "rm x" });
    expect(plain.querySelector("[data-needs]")).toBeNull();
    expect(plain.textContent).not.toContain(word);
  });
});
