// A switch's message from what the host answered per tool: done only where
// the host says done, each note under its tool, a note of something that could
// not come back as a warning; in Chinese the host's own sentences, in English
// the catalogue's wording of their form, else the page's wording of the kind,
// else the sentence as it is.
import { describe, expect, it } from "vitest";
import { translate, type Lang, type TextVars } from "../../src/i18n";
import { routeStopMessage, switchMessage, toolAnswers } from "../../src/lib/switchAnswers";

const tFor = (lang: Lang) => (source: string, vars?: TextVars) => translate(lang, source, vars);

const LOST_QWEN = "Qwen Code 的 settings.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原（Kavio 的改动记录和备份都不在了）";
const LOST_HERMES = "auth.json 切换后被删除了，你原来那份 Hermes 读不了的文件另存在 auth.json.kavio-unreadable.1";

function answer(tool: string, outcome: string, text: string, notes: Array<{ kind: string; text: string; warning: boolean }> = []) {
  return { tool, outcome, text, notes };
}

describe("a switch's message", () => {
  const cases: Array<{
    name: string;
    targets: string[];
    reply: unknown;
    extra?: string[];
    zh: string;
    en: string;
    tone: string;
  }> = [
    {
      name: "official with a value that could not come back",
      targets: ["qwen"],
      reply: {
        qwen: `已移除 Qwen Code 的zeplon云配置 · ${LOST_QWEN}`,
        answers: { qwen: answer("Qwen Code", "done", "已移除 Qwen Code 的zeplon云配置", [{ kind: "not_restored", text: LOST_QWEN, warning: true }]) },
      },
      zh: `Qwen Code：已移除 Qwen Code 的zeplon云配置\n${LOST_QWEN}`,
      en:
        "Qwen Code: Removed the Zeplon Cloud settings from Qwen Code\n" +
        "Kavio's entries are out of Qwen Code's settings.json, but the values of yours they replaced cannot be put back (Kavio's change record and backups are gone)",
      tone: "warning",
    },
    {
      name: "a note whose sentence the catalogue does not know is worded from its kind in English",
      targets: ["hermes"],
      reply: { answers: { hermes: answer("Hermes", "done", "已移除 Hermes 的zeplon云配置", [{ kind: "not_restored", text: LOST_HERMES, warning: true }]) } },
      zh: `Hermes：已移除 Hermes 的zeplon云配置\n${LOST_HERMES}`,
      en: "Hermes: Removed the Zeplon Cloud settings from Hermes\nHermes: Kavio's entries are out, but the values of yours they replaced could not be put back",
      tone: "warning",
    },
    {
      name: "a note of a kind the page does not know is shown as the host wrote it",
      targets: ["claude"],
      reply: { answers: { claude: answer("Claude Code", "done", "已还原官方配置", [{ kind: "later_kind", text: "某个新的说明", warning: true }]) } },
      zh: "Claude Code：已还原官方配置\n某个新的说明",
      en: "Claude Code: Restored the official settings\n某个新的说明",
      tone: "warning",
    },
    {
      name: "a note that is no warning keeps the switch done",
      targets: ["codex"],
      reply: {
        answers: {
          codex: answer("Codex", "done", "已切到 Loopback Relay（loop-model）", [
            { kind: "codex_via_proxy", text: "经本地代理转换（Codex 已不支持 chat 接口）", warning: false },
          ]),
        },
      },
      zh: "Codex：已切到 Loopback Relay（loop-model）\n经本地代理转换（Codex 已不支持 chat 接口）",
      en: "Codex: Switched to Loopback Relay (loop-model)\nThrough the local proxy (Codex no longer speaks the chat API)",
      tone: "done",
    },
    {
      name: "a provider whose name has brackets of its own is worded whole by its English name",
      targets: ["codex", "hermes"],
      reply: {
        answers: {
          codex: answer("Codex", "done", "已切到 zeplon云（Kavio 内置）（deepseek-v4-flash-codex）"),
          hermes: answer("Hermes", "done", "已把 Hermes 模型切到 zeplon云（Kavio 内置）（deepseek-v4-flash）"),
        },
      },
      zh: "Codex：已切到 zeplon云（Kavio 内置）（deepseek-v4-flash-codex）\nHermes：已把 Hermes 模型切到 zeplon云（Kavio 内置）（deepseek-v4-flash）",
      en:
        "Codex: Switched to zeplon cloud (built into Kavio) (deepseek-v4-flash-codex)\n" +
        "Hermes: Switched Hermes's model to zeplon cloud (built into Kavio) (deepseek-v4-flash)",
      tone: "done",
    },
    {
      name: "a tool left alone is not switched, and the restart hint is only for a switched one",
      targets: ["qwen"],
      reply: { qwen: null, answers: { qwen: answer("Qwen Code", "skipped", "没找到 qwen 命令，Qwen Code 没有改动") } },
      extra: ["请重启 ClawX 生效"],
      zh: "Qwen Code：没找到 qwen 命令，Qwen Code 没有改动",
      en: "Qwen Code: Could not find qwen on this computer, so Qwen Code was not changed",
      tone: "hint",
    },
    {
      name: "two tools, one left alone: not done",
      targets: ["clawx", "qwen"],
      reply: {
        answers: {
          clawx: answer("ClawX", "done", "已把 ClawX 模型切到 zeplon云（m）"),
          qwen: answer("Qwen Code", "skipped", "没找到 qwen 命令，Qwen Code 没有改动"),
        },
      },
      extra: ["请重启 ClawX 生效"],
      zh: "ClawX：已把 ClawX 模型切到 zeplon云（m）\nQwen Code：没找到 qwen 命令，Qwen Code 没有改动\n请重启 ClawX 生效",
      en:
        "ClawX: Switched ClawX's model to Zeplon Cloud (m)\nQwen Code: Could not find qwen on this computer, so Qwen Code was not changed\n" +
        "Restart ClawX for it to take effect",
      tone: "hint",
    },
    {
      name: "a reply without answers: a text is done, null is left alone",
      targets: ["claude", "pi"],
      reply: { claude: "已还原官方配置", pi: null },
      zh: "claude：已还原官方配置\npi：没有改动",
      en: "claude: Restored the official settings\npi: Not changed",
      tone: "hint",
    },
  ];

  for (const c of cases) {
    it(c.name, () => {
      for (const [lang, text] of [
        ["zh", c.zh],
        ["en", c.en],
      ] as const) {
        const t = tFor(lang);
        const extra = (c.extra ?? []).map((x) => t(x));
        expect(switchMessage(toolAnswers(c.reply, c.targets), t, extra)).toEqual({ text, tone: c.tone });
      }
    });
  }

  it("says so when the host answered for no tool asked", () => {
    expect(switchMessage(toolAnswers({ answers: {} }, ["claude"]), tFor("zh"))).toEqual({ text: "没有工具被改动", tone: "hint" });
  });
});

describe("a stop of the Codex route", () => {
  const DONE = "已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）";
  const LOST =
    "Codex 的 config.toml 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：model_provider（Kavio 的改动记录和备份都不在了）";
  it.each([
    { name: "without notes it is done", reply: { running: false }, text: DONE, tone: "done" },
    {
      name: "a note of what could not come back is a warning under it",
      reply: { running: false, note: LOST, notes: [{ kind: "not_restored", text: LOST, warning: true }] },
      text: `${DONE}\n${LOST}`,
      tone: "warning",
    },
    { name: "an older host's note alone is read the same", reply: { running: false, note: LOST }, text: `${DONE}\n${LOST}`, tone: "warning" },
  ])("$name", ({ reply, text, tone }) => {
    expect(routeStopMessage(reply, DONE, tFor("zh"))).toEqual({ text, tone });
  });

  it("is worded in English from the host's sentence", () => {
    const t = tFor("en");
    const message = routeStopMessage({ running: false, notes: [{ kind: "not_restored", text: LOST, warning: true }] }, t(DONE), t);
    expect(message.text.split("\n")[1]).toBe(
      "Kavio's entries are out of Codex's config.toml, but your own values they replaced cannot be put back: model_provider (Kavio's change record and backups are gone)",
    );
  });
});
