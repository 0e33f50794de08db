// Every view id of the main area, in both languages and both themes: the
// view's page loads and marks its root, nothing is logged as an error.
import { render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../src/i18n";
import { MainArea, type MainAreaProps } from "../../src/shell/MainArea";
import { HIDDEN_VIEWS, NAV_ITEMS, TOOL_APPS, VIEW_IDS } from "../../src/shell/views";

function mainAreaProps(view: string): MainAreaProps {
  return {
    view,
    env: null,
    tools: [],
    openclawInstalled: false,
    driver: null,
    deviceKey: null,
    setupState: null,
    setupRun: null,
    pendingExpert: null,
    terminalMounted: false,
    visitedToolViews: new Set(),
    pendingTerminalCommand: null,
    onToast: () => {},
    onGoto: () => {},
    onRecharge: () => {},
    onStartSetup: () => {},
    onRefreshTools: () => Promise.resolve([]),
    onOpenDriverDialog: () => {},
    onPickExpert: () => {},
    onExpertTaken: () => {},
    onTerminalCommandTaken: () => {},
  };
}

/** Shows a view, waits for its page and returns the page's title. */
async function showView(view: string): Promise<string> {
  const { unmount } = render(
    <I18nProvider>
      <MainArea {...mainAreaProps(view)} />
    </I18nProvider>,
  );
  const expected = VIEW_IDS.includes(view) ? view : "setup";
  let root: Element | null = null;
  await waitFor(() => {
    root = document.querySelector(`[data-page="${expected}"]`);
    expect(root, view).not.toBeNull();
  });
  expect(document.querySelector("[data-active-view]")!.getAttribute("data-active-view")).toBe(expected);
  expect(document.querySelectorAll(`[data-page="${expected}"]`)).toHaveLength(1);
  const title = root!.querySelector("h1")?.textContent ?? "";
  unmount();
  return title;
}

let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  errors = vi.spyOn(console, "error");
});

afterEach(() => {
  document.documentElement.classList.remove("dark");
  errors.mockRestore();
});

describe("the view table", () => {
  it("covers the sidebar, the hidden views and the tool views once each", () => {
    expect(new Set(VIEW_IDS).size).toBe(VIEW_IDS.length);
    expect(VIEW_IDS).toHaveLength(NAV_ITEMS.length + HIDDEN_VIEWS.length + TOOL_APPS.length);
    expect(TOOL_APPS.map((app) => app.id)).toEqual([
      "claude",
      "codex-cli",
      "openclaw",
      "hermes",
      "qwen",
      "crush",
      "opencode",
      "pi",
    ]);
  });

  const combos = [
    { lang: "zh", theme: "light" },
    { lang: "zh", theme: "dark" },
    { lang: "en", theme: "light" },
    { lang: "en", theme: "dark" },
  ];

  it.each(combos)("renders every view in $lang / $theme", async ({ lang, theme }) => {
    localStorage.setItem("kavio.lang", lang);
    document.documentElement.classList.toggle("dark", theme === "dark");
    const titles = new Map<string, string>();
    for (const view of [...VIEW_IDS, "no-such-view"]) {
      titles.set(view, await showView(view));
    }
    expect(errors).not.toHaveBeenCalled();
    // A few titles that show the language reached the pages.
    expect(titles.get("manage")).toBe(lang === "en" ? "AI Settings" : "AI 设置");
    expect(titles.get("whatsnew")).toBe(lang === "en" ? "What's new" : "最新动态");
    expect(titles.get("no-such-view")).toBe(titles.get("setup"));
    // The first walk transforms every page bundle: on a busy machine (a
    // suite beside this one) that alone has taken a minute.
  }, 180_000);
});

describe("layout", () => {
  it.each([
    { view: "create", layout: "shell-full" },
    { view: "draw", layout: "shell-full" },
    { view: "video", layout: "shell-full" },
    { view: "qrmerge", layout: "shell-full" },
    { view: "clipora", layout: "shell-column" },
    { view: "manage", layout: "shell-column" },
    { view: "setup", layout: "shell-column" },
  ])("$view uses $layout", async ({ view, layout }) => {
    render(
      <I18nProvider>
        <MainArea {...mainAreaProps(view)} />
      </I18nProvider>,
    );
    const page = await waitFor(() => {
      const found = document.querySelector(`[data-page="${view}"]`);
      expect(found).not.toBeNull();
      return found!;
    });
    expect(page.closest(".shell-scroll > div")!.className).toBe(layout);
  });

  it("shows both blocks of the skills view under one root", async () => {
    for (const view of ["skills", "skillpack"]) {
      const { unmount } = render(
        <I18nProvider>
          <MainArea {...mainAreaProps(view)} />
        </I18nProvider>,
      );
      const root = await waitFor(() => {
        const found = document.querySelector(`[data-page="${view}"]`);
        expect(found).not.toBeNull();
        return found!;
      });
      expect(root.querySelector("h1")!.textContent).toBe("AI 技能包");
      expect(document.querySelector('[data-block="skills"]')!.textContent).toContain("技能市场 · 让 AI 帮你做事");
      unmount();
    }
  });
});
