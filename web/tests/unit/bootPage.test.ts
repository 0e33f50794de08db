import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import html from "../../index.html?raw";

const page = new DOMParser().parseFromString(html, "text/html");
const inline = [...page.querySelectorAll("script:not([src])")];

function runFallbackScript() {
  // The page's own inline script, evaluated against this document and the fake clock.
  new Function(inline[0]!.textContent!)();
}

describe("boot page", () => {
  it("is the fixed document the window loads", () => {
    expect(page.documentElement.lang).toBe("zh-CN");
    expect(page.querySelector("meta[charset]")!.getAttribute("charset")).toBe("UTF-8");
    expect(page.querySelector('meta[name="viewport"]')!.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0",
    );
    expect(page.title).toBe("Kavio AI 管家");
    expect(inline).toHaveLength(1);
    const modules = page.querySelectorAll('script[type="module"]');
    expect(modules).toHaveLength(1);
    expect(modules[0]!.getAttribute("src")).toBe("/src/main.tsx");
    expect(page.body.children).toHaveLength(2);
    expect(page.getElementById("root")!.childNodes).toHaveLength(0);
  });
});

describe("early fallback", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="root"></div>';
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  it("shows the last error as text when nothing mounted within 10 s", () => {
    runFallbackScript();
    window.dispatchEvent(new ErrorEvent("error", { message: 'Uncaught <script>alert("x")</script> & more' }));
    const root = document.getElementById("root")!;
    vi.advanceTimersByTime(9_999);
    expect(root.children).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(root.textContent).toContain("Kavio 界面未能加载 · Failed to load");
    expect(root.textContent).toContain("请点「重新加载」恢复；若反复黑屏，把下方信息发给我们。");
    expect(root.querySelector("pre")!.textContent).toBe('Uncaught <script>alert("x")</script> & more');
    expect(root.querySelector("script")).toBeNull();
    expect(root.querySelector("button")!.textContent).toBe("重新加载 · Reload");
  });

  it("names a render problem when no error was captured", () => {
    runFallbackScript();
    vi.advanceTimersByTime(10_000);
    expect(document.querySelector("#root pre")!.textContent).toBe(
      "(no error captured — likely a native WebView render issue)",
    );
  });

  it("leaves a page that mounted in time alone, even after errors", () => {
    runFallbackScript();
    window.dispatchEvent(new ErrorEvent("error", { message: "early failure" }));
    const root = document.getElementById("root")!;
    const app = document.createElement("main");
    app.textContent = "app";
    root.appendChild(app);
    vi.advanceTimersByTime(20_000);
    expect(root.children).toHaveLength(1);
    expect(root.firstElementChild).toBe(app);
  });
});
