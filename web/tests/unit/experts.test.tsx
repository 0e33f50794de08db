import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { I18nProvider } from "../../src/i18n";
import Experts from "../../src/pages/Experts";
import { BASE_PROMPT, EXPERTS, findExpert, searchExperts, systemPrompt } from "../../src/experts/catalog";
import { installFakeHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

describe("system prompts", () => {
  it("the web expert on the built-in engine ends with the site hint and then the direct-tool picture hint", () => {
    const text = systemPrompt(findExpert("web"), "kavio");
    expect(text.startsWith(BASE_PROMPT + "\n\n【你现在的身份：网站设计专家】\n你是资深网页设计师+前端。")).toBe(true);
    const hints = text.split("\n\n【你可用的技能】\n")[1]!.split("\n");
    expect(hints).toHaveLength(2);
    expect(hints[0]).toMatch(/^1\. 单文件建站法/);
    expect(hints[1]).toMatch(/^2\. 作图\/视频\/配音技能.*作图直接调 generate_image 工具.*配音 gen-tts\.mjs、批量 gen-batch\.mjs。$/);
  });

  it("an agent engine gets the script variant of the picture hint", () => {
    const text = systemPrompt(findExpert("media"), "claude");
    expect(text).toContain('gen-image.mjs --prompt "画面描述" --out C:/图.png --json');
    expect(text).not.toContain("作图直接调 generate_image 工具");
  });

  it("the translate expert holds one hint; an unknown expert binds nothing", () => {
    expect(systemPrompt(findExpert("translate"), "kavio").split("\n\n【你可用的技能】\n")[1]).toMatch(/^1\. 读客户已有的文档[^\n]*$/);
    expect(findExpert("nobody")).toBeNull();
    expect(findExpert("")).toBeNull();
    expect(systemPrompt(findExpert("nobody"), "kavio")).toBe(BASE_PROMPT);
  });

  it.each(["excel", "EXCEL", "Excel"])("a search for %s finds the data expert through its tag", (q) => {
    expect(searchExperts(q).map((e) => e.id)).toEqual(["data"]);
  });

  it("the catalog keeps its order and engines", () => {
    expect(EXPERTS.map((e) => `${e.id}:${e.enginePolicy.default}`)).toEqual([
      "web:claude", "docs:claude", "data:claude", "media:kavio", "draw:kavio", "video:kavio", "resume:claude", "copywriting:kavio", "translate:kavio",
    ]);
  });
});

describe("the experts page", () => {
  function renderPage() {
    const host = installFakeHost().on("plugin:opener|open_url", null);
    const onPickExpert = vi.fn();
    render(
      <I18nProvider>
        <Experts viewId="experts" onToast={vi.fn()} onGoto={vi.fn()} onRecharge={vi.fn()} onPickExpert={onPickExpert} />
      </I18nProvider>,
    );
    return { host, onPickExpert };
  }

  it("filters by category, searches, and summons from a card and from the detail window", () => {
    const { onPickExpert } = renderPage();
    const cards = () => [...document.querySelectorAll("[data-expert]")].map((c) => c.getAttribute("data-expert"));
    expect(cards()).toHaveLength(9);
    fireEvent.click(screen.getByRole("button", { name: "效率办公" }));
    expect(cards()).toEqual(["data", "resume", "translate"]);
    fireEvent.change(screen.getByPlaceholderText("搜专家名称、职称或擅长的活"), { target: { value: "zzz" } });
    expect(screen.getByText("没搜到匹配的专家，换个词试试")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("搜专家名称、职称或擅长的活"), { target: { value: "视频" } });
    expect(cards()).toEqual(["media", "video"]);
    const video = document.querySelector('[data-expert="video"]') as HTMLElement;
    expect(within(video).getByText("打开")).toBeTruthy();
    fireEvent.click(document.querySelector('[data-expert="media"] [data-summon]')!);
    expect(onPickExpert).toHaveBeenLastCalledWith(expect.objectContaining({ id: "media" }));

    fireEvent.keyDown(video, { key: "Enter" });
    const detail = document.querySelector('[data-expert-detail="video"]') as HTMLElement;
    expect(within(detail).getByText("生成一段小猫在月球上散步的视频")).toBeTruthy();
    fireEvent.click(within(detail).getByText("打开AI 视频专家"));
    expect(onPickExpert).toHaveBeenLastCalledWith(expect.objectContaining({ id: "video", route: "video" }));
    expect(document.querySelector("[data-expert-detail]")).toBeNull();
  });

  it("opens the skills market in the system browser", () => {
    const { host } = renderPage();
    fireEvent.click(document.querySelector("[data-market]")!);
    expect(host.callsOf("plugin:opener|open_url")[0]?.args).toEqual({ url: "https://skills.kavio.ai" });
  });
});
