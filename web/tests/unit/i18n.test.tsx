import { describe, expect, it } from "vitest";
import { act, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { englishTable, I18nProvider, mergeDictionaries, translate, useI18n } from "../../src/i18n";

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
    const names = (s: string) => [...s.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
    const broken = [...englishTable].filter(([source, text]) => names(source).join() !== names(text).join());
    expect(broken).toEqual([]);
  });
});

function wrapper({ children }: { children: ReactNode }) {
  return <I18nProvider>{children}</I18nProvider>;
}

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
