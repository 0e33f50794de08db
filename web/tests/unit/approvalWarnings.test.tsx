// The approval card's warnings, worded by the page from the kind and values the
// host sends with each: in Chinese exactly the host's sentence, in English an
// English one with the same files, settings and programs; a kind the page does
// not know, or a list that does not match, shows the host's sentences.
import { afterEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { I18nProvider, LANG_KEY } from "../../src/i18n";
import { ApprovalCard } from "../../src/chat/BuiltinChatSteps";
import { applyChatEvent, type ApprovalItem } from "../../src/chat/builtinTurn";

afterEach(() => localStorage.clear());

// The host's sentences and kinds, as the question of `npm ls` in a project
// with a .npmrc, a hook, a submodule, the user's own git settings and a git
// package carries them.
const WARNINGS: Array<{ sentence: string; kind: Record<string, string>; english: string }> = [
  {
    sentence: "注意：这个项目的 .npmrc 设置了 npm 要运行的程序（git=./x.sh），在沙箱外运行会执行它。",
    kind: { kind: "project_setting", tool: "npm", file: ".npmrc", setting: "git=./x.sh" },
    english: "Note: this project's .npmrc sets a program for npm to run (git=./x.sh); running it outside the sandbox will run that program.",
  },
  {
    sentence: "注意：这个项目的 .git/hooks/post-checkout 是 git 会运行的程序，在沙箱外运行会执行它。",
    kind: { kind: "project_program", tool: "git", file: ".git/hooks/post-checkout" },
    english: "Note: this project's .git/hooks/post-checkout is a program git runs; running it outside the sandbox will run that program.",
  },
  {
    sentence:
      "注意：Kavio 没能确认 git 在这个项目里会不会运行别的程序（.git/config：设置了别名 alias.st=!sh x），在沙箱外运行可能会执行项目设置的程序。",
    kind: { kind: "project_unconfirmed", tool: "git", file: ".git/config", detail: "设置了别名", setting: "alias.st=!sh x" },
    english:
      "Note: Kavio could not confirm whether git runs other programs in this project (.git/config: it sets an alias alias.st=!sh x); running it outside the sandbox may run programs the project sets.",
  },
  {
    sentence: "注意：Kavio 没能确认 git 在这个项目里会不会运行别的程序（这台电脑不能在沙箱里检查 git 的设置），在沙箱外运行可能会执行项目设置的程序。",
    kind: { kind: "project_unconfirmed", tool: "git", file: "", detail: "这台电脑不能在沙箱里检查 git 的设置", setting: "" },
    english:
      "Note: Kavio could not confirm whether git runs other programs in this project (this computer cannot check git's settings in the sandbox); running it outside the sandbox may run programs the project sets.",
  },
  {
    sentence: "注意：你自己的 ~/.gitconfig 设置了 git 要运行的程序（core.fsmonitor=./w.sh），在沙箱外运行会执行它。",
    kind: { kind: "user_setting", tool: "git", file: "~/.gitconfig", setting: "core.fsmonitor=./w.sh" },
    english:
      "Note: your own ~/.gitconfig sets a program for git to run (core.fsmonitor=./w.sh); running it outside the sandbox will run that program.",
  },
  {
    sentence:
      "注意：这个项目的 .gitattributes（filter=lfs）让 git 运行你自己的 ~/.gitconfig 里设置的程序（filter.lfs.clean=git-lfs clean -- %f），在沙箱外运行会执行它。",
    kind: {
      kind: "user_driver",
      tool: "git",
      file: ".gitattributes",
      attribute: "filter=lfs",
      settings_file: "~/.gitconfig",
      setting: "filter.lfs.clean=git-lfs clean -- %f",
    },
    english:
      "Note: this project's .gitattributes (filter=lfs) makes git run a program set in your own ~/.gitconfig (filter.lfs.clean=git-lfs clean -- %f); running it outside the sandbox will run that program.",
  },
  {
    sentence: "注意：这条命令里的 git+file:///r.git 是一个 git 仓库，npm 会用 git 去取它，Kavio 没法检查那个仓库会让 git 运行什么。",
    kind: { kind: "git_package", word: "git+file:///r.git", program: "npm" },
    english:
      "Note: git+file:///r.git in this command is a git repository; npm fetches it with git, and Kavio cannot check what that repository makes git run.",
  },
];

function shown(lang: string, event: Record<string, unknown>): string[] {
  localStorage.setItem(LANG_KEY, lang);
  const [item] = applyChatEvent([], { kind: "approval", id: "w-1", tool: "run_command", command: "npm ls", ...event }).items;
  const { container, unmount } = render(
    <I18nProvider>
      <ApprovalCard item={item as ApprovalItem} onAnswer={() => {}} />
    </I18nProvider>,
  );
  const lines = [...container.querySelectorAll("[data-warning]")].map((w) => w.textContent ?? "");
  unmount();
  return lines;
}

describe("the approval card's warnings", () => {
  const event = { warnings: WARNINGS.map((w) => w.sentence), warning_kinds: WARNINGS.map((w) => w.kind) };

  it("are the host's own sentences in Chinese", () => {
    expect(shown("zh", event)).toEqual(WARNINGS.map((w) => w.sentence));
  });

  it("are English in English, with the files, settings and programs as they stand", () => {
    const lines = shown("en", event);
    expect(lines).toEqual(WARNINGS.map((w) => w.english));
    for (const line of lines) expect(line).not.toMatch(/[\u3400-\u9fff]/);
  });

  it("fall back to the host's sentences for a kind the page does not know or a list that does not match", () => {
    const odd = { kind: "later_kind", thing: "x" };
    expect(shown("zh", { warnings: ["注意：新的一种"], warning_kinds: [odd] })).toEqual(["注意：新的一种"]);
    expect(shown("zh", { warnings: [WARNINGS[0]!.sentence, "注意：多一句"], warning_kinds: [WARNINGS[0]!.kind] })).toEqual([
      WARNINGS[0]!.sentence,
      "注意：多一句",
    ]);
    expect(shown("en", { warnings: [WARNINGS[0]!.sentence], warning_kinds: "bad" })).toEqual([WARNINGS[0]!.english]);
  });
});

describe("the approval modes", () => {
  it.each([
    ["zh", "自动（写文件不问·只读命令在沙箱里跑不问·其他命令仍问）"],
    ["en", "Auto (writes without asking · read-only commands run in a sandbox without asking · other commands ask)"],
  ])("name what auto mode does in %s", async (lang, label) => {
    const { MODES } = await import("../../src/chat/builtinChatOptions");
    const { translate } = await import("../../src/i18n");
    const auto = MODES.find((m) => m.id === "auto")!;
    expect(translate(lang as "zh" | "en", auto.label)).toBe(label);
  });
});
