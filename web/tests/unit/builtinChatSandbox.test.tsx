// The question a command asks when auto mode's sandbox would stop it: the
// card says it runs outside the sandbox, why (the back end's reason, in both
// languages) and, for a refused change, what it changes where (each kind by
// the file it lands on, and the link's or the replacing file's own name); an
// ordinary approval looks as before.
import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import { I18nProvider, LANG_KEY } from "../../src/i18n";
import { ApprovalCard } from "../../src/chat/BuiltinChatSteps";
import { applyChatEvent, type ApprovalItem } from "../../src/chat/builtinTurn";

afterEach(() => localStorage.clear());

const WRITE_REASON = "这条命令要写文件，自动模式的沙箱里只能读。";
const NETWORK_REASON = "这条命令在沙箱里要联网，被拦下了。";
const UNKNOWN_REASON = "这条命令在沙箱里没能完成（Kavio 不知道具体原因），在沙箱外运行也许可以。";
const WRITE_STOPPED = "这条命令在沙箱里写文件被拒绝了。";
const CHANGE_STOPPED = "这条命令在沙箱里改文件的权限、属主、时间或扩展属性被拒绝了。";
const UNNAMED_STOPPED = "这条命令在沙箱里有改动被拒绝了，Kavio 说不出改的是哪个文件。";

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

describe("each change the sandbox refused, on the card to leave it", () => {
  const F = "/h/out/f.txt";
  const refused = (changes: unknown, more: Record<string, unknown> = {}) => ({
    ...leaveWrite,
    command: "yarn why x",
    reason: WRITE_STOPPED,
    where: F,
    changes,
    ...more,
  });
  const shown = (el: Element) =>
    [...el.querySelectorAll("[data-change]")].map((l) => [l.getAttribute("data-change"), l.textContent]);
  const boxes = (el: Element) => [...el.querySelectorAll('[data-needs] [data-visible-text]')].map((c) => c.textContent);

  // The change, its line in Chinese and in English, and the names it draws in each (in the order drawn).
  it.each([
    [{ file: F, change: "mode" }, `要改 ${F} 的权限`, `It changes the mode of ${F}`, [F], [F]],
    [{ file: F, change: "owner" }, `要改 ${F} 的属主`, `It changes the owner of ${F}`, [F], [F]],
    [{ file: F, change: "times" }, `要改 ${F} 的时间`, `It changes the times of ${F}`, [F], [F]],
    [{ file: F, change: "attributes" }, `要改 ${F} 的扩展属性`, `It changes the extended attributes of ${F}`, [F], [F]],
    [
      { file: F, change: "hard_link", via: "/w/hard" },
      `要在 /w/hard 建 ${F} 的硬链接，写它就是写 ${F}`,
      `It makes a hard link to ${F} at /w/hard; writing it writes ${F}`,
      ["/w/hard", F, F],
      [F, "/w/hard", F],
    ],
    [{ file: F, change: "hard_link" }, `要给 ${F} 建硬链接，写它就是写 ${F}`, `It makes a hard link to ${F}; writing it writes ${F}`, [F, F], [F, F]],
    [
      { file: "/h/out", change: "symlink", via: "/w/out" },
      "要在 /w/out 建指向 /h/out 的符号链接",
      "It makes a symbolic link at /w/out leading to /h/out",
      ["/w/out", "/h/out"],
      ["/w/out", "/h/out"],
    ],
    [
      { file: F, change: "replace", via: "/h/out/sedAb12" },
      `要用 /h/out/sedAb12 替换 ${F}`,
      `It replaces ${F} with /h/out/sedAb12`,
      ["/h/out/sedAb12", F],
      [F, "/h/out/sedAb12"],
    ],
    [{ file: F, change: "replace" }, `要用它新做的文件替换 ${F}`, `It replaces ${F} with a file it made`, [F], [F]],
    [{ file: F, change: "acl" }, `要改动 ${F}`, `It changes ${F}`, [F], [F]],
  ])("words %o by its kind and names its files, in both languages", (change, zh, en, zhNames, enNames) => {
    for (const [lang, line, names] of [
      ["zh", zh, zhNames],
      ["en", en, enNames],
    ] as const) {
      localStorage.setItem(LANG_KEY, lang);
      const asked = card(refused([change], { reason: CHANGE_STOPPED }));
      expect(shown(asked), lang).toEqual([[change.change, line]]);
      expect(boxes(asked), lang).toEqual(names);
      expect(asked.textContent, lang).not.toMatch(lang === "en" ? /[\u3400-\u9fff]/ : /It writes to/);
    }
  });

  it.each([
    [
      "zh",
      [
        ["write", "要写入：/h/a、/h/b"],
        ["mode", "要改 /h/c 的权限"],
        ["write", "要写入：/h/d"],
        ["replace", "要用 /h/d 替换 /h/e"],
      ],
      "另有 3 次被拒绝的改动没有列出。",
      "沙箱拒绝的改动里有 Kavio 说不出是哪个文件的，批准后这些改动也会在沙箱外进行。",
      "它改自己临时文件的权限、属主、时间或扩展属性也被沙箱拒绝了。",
    ],
    [
      "en",
      [
        ["write", "It writes to: /h/a, /h/b"],
        ["mode", "It changes the mode of /h/c"],
        ["write", "It writes to: /h/d"],
        ["replace", "It replaces /h/e with /h/d"],
      ],
      "3 more refused changes are not listed.",
      "Kavio cannot name the files of some changes the sandbox refused; if you approve, those changes happen outside the sandbox too.",
      "The sandbox refused it changes to the mode, owner, times or extended attributes of its own temporary files.",
    ],
  ])("keeps the host's order, one line for writes in a row, and says what it could not name, in %s", (lang, lines, more, unnamed, temp) => {
    localStorage.setItem(LANG_KEY, lang);
    const asked = card(
      refused(
        [
          { file: "/h/a", change: "write" },
          { file: "/h/b", change: "write" },
          { file: "/h/c", change: "mode" },
          { file: "/h/d", change: "write" },
          { file: "/h/e", change: "replace", via: "/h/d" },
        ],
        { where: "/h/a", more_where: ["/h/b", "/h/c", "/h/d", "/h/e"], not_named: 3, unnamed: true, temp_changes: true },
      ),
    );
    expect(shown(asked)).toEqual(lines);
    expect(asked.querySelector("[data-not-named]")!.textContent).toBe(more);
    expect(asked.querySelector("[data-unnamed]")!.textContent).toBe(unnamed);
    expect(asked.querySelector("[data-temp-changes]")!.textContent).toBe(temp);
  });

  it.each([
    ["zh", UNNAMED_STOPPED, CHANGE_STOPPED],
    [
      "en",
      "The sandbox refused this command a change, and Kavio cannot tell which file it was to.",
      "The sandbox refused this command a change to a file's mode, owner, times or extended attributes.",
    ],
  ])("says plainly when nothing could be named and when only its own temporary files were refused, in %s", (lang, unnamedWhy, tempWhy) => {
    localStorage.setItem(LANG_KEY, lang);
    const nameless = card({ ...leaveWrite, reason: UNNAMED_STOPPED, where: undefined, unnamed: true });
    expect(nameless.querySelector("[data-needs] > span")!.textContent).toBe(unnamedWhy);
    expect(nameless.querySelector("[data-change]")).toBeNull();
    expect(nameless.querySelector("[data-unnamed]")).not.toBeNull();
    expect(nameless.querySelectorAll("[data-visible-text]")).toHaveLength(1);
    const temp = card({ ...leaveWrite, reason: CHANGE_STOPPED, where: undefined, temp_changes: true });
    expect(temp.querySelector("[data-needs] > span")!.textContent).toBe(tempWhy);
    expect(temp.querySelector("[data-change]")).toBeNull();
    expect(temp.querySelector("[data-temp-changes]")).not.toBeNull();
    expect(temp.querySelector("[data-unnamed]")).toBeNull();
  });

  it("marks hidden characters in a link's own name as in the file's, and drops entries it cannot read", () => {
    const asked = card(refused([{ file: F, change: "symlink", via: "/w/\u2067ln\u2069" }, { change: "mode" }, "x", { file: "", change: "write" }]));
    expect(boxes(asked)).toEqual(["/w/⟨U+2067⟩ln⟨U+2069⟩", F]);
    expect(asked.querySelector("[data-hidden-marks]")).not.toBeNull();
    const [item] = applyChatEvent([], refused("x", { unnamed: 1, temp_changes: "yes" })).items;
    expect(item).toMatchObject({ changes: undefined, unnamed: undefined, tempChanges: undefined });
    // Without a list it can read, the card names the host's files as writes, as it always did.
    const older = card(refused([{ file: 3, change: "mode" }], { more_where: ["/h/x"] }));
    expect(shown(older)).toEqual([["write", `要写入：${F}、/h/x`]]);
    expect(older.querySelector("[data-not-named]")).toBeNull();
  });
});
