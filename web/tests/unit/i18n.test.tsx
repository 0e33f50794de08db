import { describe, expect, it } from "vitest";
import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { countedUnit, englishTable, I18nProvider, mergeDictionaries, placeholderNames, Sentence, translate, useI18n } from "../../src/i18n";

describe("translate", () => {
  it.each([
    ["zh", "已复制 {id}", { id: "sk-1" }, "已复制 sk-1"],
    ["en", "已复制 {id}", { id: "sk-1" }, "Copied sk-1"],
    ["zh", "{a} 和 {b}", { a: 1 }, "1 和 {b}"],
    ["zh", "共 {n} 个，{n} 个已装", { n: 3 }, "共 3 个，3 个已装"],
    ["zh", "已复制 {id}", undefined, "已复制 {id}"],
    ["en", "已复制 {id}", undefined, "Copied {id}"],
    ["en", "一句还没有英文的话 {x}", { x: "!" }, "一句还没有英文的话 !"],
    ["zh", "{a-b} {a_b}", { a_b: "ok" }, "{a-b} ok"],
  ] as const)("%s %j with %j → %j", (lang, source, vars, expected) => {
    expect(translate(lang, source, vars)).toBe(expected);
  });

  it.each([
    ["仅 3 条，常用命令每次都要人工确认", "Only 3 entries: common commands need a manual confirmation every time"],
    ["已装（/usr/bin/git）", "Installed (/usr/bin/git)"],
    ["正在运行：小火箭", "Running: Shadowrocket"],
    ["系统盘可用 8.0 GB / 共 252 GB", "System disk: 8.0 GB free of 252 GB"],
    ["一句还没有英文的话", "一句还没有英文的话"],
    // A provider's name with brackets of its own is worded whole, by its own entry.
    ["已切到 zeplon云（Kavio 内置）（deepseek-v4-flash-codex）", "Switched to zeplon cloud (built into Kavio) (deepseek-v4-flash-codex)"],
    ["已把 Hermes 模型切到 Kimi（月之暗面）（kimi-k2-turbo-preview）", "Switched Hermes's model to Kimi (Moonshot AI) (kimi-k2-turbo-preview)"],
    ["已把 Qwen Code 切到 本地大模型（Ollama）（qwen3:8b）", "Switched Qwen Code to Local LLM (Ollama) (qwen3:8b)"],
    ["已把 ClawX 模型切到 zeplon云（Kavio 内置）（qwen-vl-max）", "Switched ClawX's model to zeplon cloud (built into Kavio) (qwen-vl-max)"],
    // A user's own name stays as the user wrote it, whole.
    ["已切到 我的中转（备用）（gpt-4o）", "Switched to 我的中转（备用） (gpt-4o)"],
    ["已切到 中转「A」（m（1））", "Switched to 中转「A」 (m（1）)"],
    // Brackets that never pair up: the way that leaves the fewest Chinese values unworded.
    ["已切到 半个（括号（m）", "Switched to 半个（括号 (m)"],
    // A switch that stopped says what it left as it was, and changed only what it changed.
    [
      "写 settings.json 失败: /Users/a/.claude/settings.json 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再切换",
      "Writing settings.json failed: /Users/a/.claude/settings.json is a folder, not a settings file: Kavio left it as it was; move it away and switch again",
    ],
    [
      "写 config.toml 失败: 磁盘满了；已撤回本次对 Claude Code 的改动，Codex 的配置保持原样，没有工具被切换",
      "Writing config.toml failed: 磁盘满了; the changes to Claude Code were undone and the settings of Codex were left as they were, no tool was switched",
    ],
    [
      "config-records/0a1b.json 无法读取，已另存为 config-records/0a1b.json.damaged，还原 /Users/a/.pi/agent/models.json 时改按它旁边的备份来",
      "config-records/0a1b.json could not be read and was kept as config-records/0a1b.json.damaged; /Users/a/.pi/agent/models.json will be restored from the backups beside it",
    ],
  ])("finds the entry a text the back end filled in comes from: %j", (text, expected) => {
    expect(translate("en", text)).toBe(expected);
    expect(translate("zh", text)).toBe(text);
  });

  it("lets a later dictionary win for a shared key", () => {
    const table = mergeDictionaries([{ 复制: "Copy", 取消: "Cancel" }, { 复制: "Copy it" }]);
    expect(table.get("复制")).toBe("Copy it");
    expect(table.get("取消")).toBe("Cancel");
  });

  it("keeps every placeholder of a source in its English text", () => {
    const names = (s: string) => [...placeholderNames(s)].sort().join();
    const broken = [...englishTable].filter(([source, text]) => names(source) !== names(text));
    expect(broken).toEqual([]);
  });

  it.each([
    [0, "0 days"],
    [1, "1 day"],
    [2, "2 days"],
    [1.5, "1.5 days"],
    ["1", "1 day"],
  ])("gives an English count of %j its plural form", (n, expected) => {
    expect(translate("en", "{n} 天", { n })).toBe(expected);
    expect(translate("zh", "{n} 天", { n })).toBe(`${n} 天`);
  });

  it.each([
    ["{n, plural, =0 {nothing yet} one {# file of {who}} other {# files of {who}}}", { n: 0, who: "A" }, "nothing yet"],
    ["{n, plural, =0 {nothing yet} one {# file of {who}} other {# files of {who}}}", { n: 1, who: "A" }, "1 file of A"],
    ["{n, plural, one {# file} other {# files}} and {m, plural, one {# folder} other {# folders}}", { n: 2, m: 1 }, "2 files and 1 folder"],
    ["{n, plural, one {# file} other {# files}}", { n: "1.2K" }, "1.2K files"],
    ["{n, plural, one {# file} other {# files}}", {}, "{n, plural, one {# file} other {# files}}"],
  ])("picks plural forms in %j", (text, vars, expected) => {
    expect(translate("en", text, vars)).toBe(expected);
    expect([...placeholderNames(text)].every((name) => !name.includes(" "))).toBe(true);
  });

  it.each([
    ["配置这 {n} 个", { n: 1 }, "Set up this one"],
    ["配置这 {n} 个", { n: 3 }, "Set up these 3"],
    ["{day} · {tokens} token · {calls} 次", { day: "05-01", tokens: 1, calls: 2 }, "05-01 · 1 token · 2 calls"],
    ["{day} · {tokens} token · {calls} 次 · {errors} 个错", { day: "05-01", tokens: 0, calls: 1, errors: 1 }, "05-01 · 0 tokens · 1 call · 1 error"],
    // As the back end formats it, the values filled in.
    ["缓存命中 80%（1 次调用中，缓存读 5 / 非缓存输入 1 token）", undefined, "Cache hits 80% (over 1 call: 5 read from the cache / 1 input token not cached)"],
    ["缓存命中 8%（12 次调用中，缓存读 0 / 非缓存输入 2000 token）", undefined, "Cache hits 8% (over 12 calls: 0 read from the cache / 2000 input tokens not cached)"],
  ])("reads the counted units of %j as whole English words", (source, vars, expected) => {
    expect(translate("en", source, vars)).toBe(expected);
  });

  it.each([
    ["en", 1, "token"],
    ["en", "1", "token"],
    ["en", 0, "tokens"],
    ["en", 2, "tokens"],
    ["en", "1.2M", "tokens"],
    ["zh", 2, "token"],
  ])("in %s, the unit after a count of %j is %j", (lang, count, unit) => {
    expect(countedUnit(lang as "zh" | "en", "{n} token", "n", count)).toEqual(["", unit]);
  });

});

function wrapper({ children }: { children: ReactNode }) {
  return <I18nProvider>{children}</I18nProvider>;
}

describe("Sentence", () => {
  it.each([
    ["zh", "已安装{app}，请{restart}。", "已安装Codex，请重启一次。"],
    ["en", "已安装{app}，请{restart}。", "已安装Codex，请重启一次。"],
  ])("puts markup where the %s sentence has its placeholders", (lang, text, shown) => {
    localStorage.setItem("kavio.lang", lang);
    render(
      <I18nProvider>
        <p data-testid="line">
          <Sentence text={text} vars={{ app: "Codex", restart: <b>重启一次</b>, unused: <i>x</i> }} />
        </p>
      </I18nProvider>,
    );
    const line = screen.getByTestId("line");
    expect(line.textContent).toBe(shown);
    expect(line.querySelector("b")!.textContent).toBe("重启一次");
    expect(line.querySelector("i")).toBeNull();
  });

  it("follows the English sentence's order of the parts, with plural forms of its counts", () => {
    localStorage.setItem("kavio.lang", "en");
    render(
      <I18nProvider>
        <p data-testid="line">
          <Sentence text="已达标 {passed} 项 · 可优化 {issues} 项 · 还能再涨 {points}" vars={{ passed: 1, issues: 2, points: <b>+3</b> }} />
        </p>
      </I18nProvider>,
    );
    expect(screen.getByTestId("line").textContent).toBe("1 check passed · 2 to improve · can still gain +3");
    expect(screen.getByTestId("line").querySelector("b")!.textContent).toBe("+3");
  });
});

describe("Sentence with a count shown as markup", () => {
  it.each([
    ["en", "0", "0 tokens"],
    ["en", "1", "1 token"],
    ["en", "2", "2 tokens"],
    ["en", "12.3k", "12.3k tokens"],
    ["zh", "1", "1 token"],
    ["zh", "12.3万", "12.3万 token"],
  ])("in %s, %s reads %j with the number kept as its markup", (lang, n, shown) => {
    localStorage.setItem("kavio.lang", lang);
    render(
      <I18nProvider>
        <p data-testid="line">
          <Sentence text="{n} token" vars={{ n: <b>{n}</b> }} counts={{ n }} />
        </p>
      </I18nProvider>,
    );
    const line = screen.getByTestId("line");
    expect(line.textContent).toBe(shown);
    expect(line.querySelector("b")!.textContent).toBe(n);
  });
});

describe("I18nProvider", () => {
  it.each([
    [null, "zh"],
    ["fr", "zh"],
    ["en", "en"],
    ["zh", "zh"],
  ])("stored %j starts in %s", (stored, lang) => {
    if (stored !== null) localStorage.setItem("kavio.lang", stored);
    const { result } = renderHook(() => useI18n(), { wrapper });
    expect(result.current.lang).toBe(lang);
  });

  it("switches language, stores it and sets the document language", () => {
    function Probe() {
      const { t, setLang } = useI18n();
      return (
        <button type="button" onClick={() => setLang("en")}>
          {t("复制 Key")}
        </button>
      );
    }
    render(<Probe />, { wrapper });
    expect(screen.getByRole("button").textContent).toBe("复制 Key");
    act(() => screen.getByRole("button").click());
    expect(screen.getByRole("button").textContent).toBe("Copy Key");
    expect(localStorage.getItem("kavio.lang")).toBe("en");
    expect(document.documentElement.lang).toBe("en");

    // A reload starts in English.
    const { result } = renderHook(() => useI18n(), { wrapper });
    expect(result.current.lang).toBe("en");
    act(() => result.current.setLang("zh"));
    expect(document.documentElement.lang).toBe("zh-CN");
  });

  it("keeps the text function while the language stays", () => {
    const { result, rerender } = renderHook(() => useI18n(), { wrapper });
    const first = result.current.t;
    rerender();
    expect(result.current.t).toBe(first);
    act(() => result.current.setLang("en"));
    expect(result.current.t).not.toBe(first);
  });

  it("refuses to be used outside the provider", () => {
    expect(() => renderHook(() => useI18n())).toThrow("useI18n 必须在 <I18nProvider> 内使用");
  });
});
