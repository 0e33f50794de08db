import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ReactElement } from "react";
import Clipora, { REEL_HISTORY_KEY, reelRun } from "../../src/pages/Clipora";
import Create from "../../src/pages/Create";
import Draw, { drawStore } from "../../src/pages/Draw";
import Guide from "../../src/pages/Guide";
import Video, { videoStore } from "../../src/pages/Video";
import { I18nProvider, translate } from "../../src/i18n";
import { promptTooltip } from "../../src/pages/media/DrawPresets";
import { PRESETS } from "../../src/pages/media/presets";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
const drawStart = drawStore.get();
const videoStart = videoStore.get();

beforeEach(() => {
  host = installFakeHost();
  host.on("list_draw_history", []).on("list_video_history", []).on("report_bug", null);
  drawStore.set(drawStart);
  videoStore.set(videoStart);
  reelRun.set({ running: false, result: null, log: "" });
});

afterEach(() => removeFakeHost());

const show = (page: ReactElement) => render(<I18nProvider>{page}</I18nProvider>);
const base = () => ({ onToast: vi.fn(), onGoto: vi.fn(), onRecharge: vi.fn() });

function typePrompt(text: string) {
  const box = screen.getByPlaceholderText(/描述要画的画面|描述要怎么改/);
  fireEvent.change(box, { target: { value: text } });
  fireEvent.keyDown(box, { key: "Enter" });
}

describe("draw page", () => {
  it("warns once about a web address, then draws the same text", async () => {
    host.on("generate_image", { b64: "AAAA", model: "gpt-image-2" });
    const props = base();
    show(<Draw viewId="draw" {...props} />);
    typePrompt("介绍一下 acme.com 这家公司");
    expect(props.onToast).toHaveBeenLastCalledWith(expect.stringMatching(/^画图模型打不开网页/));
    expect(host.callsOf("generate_image")).toHaveLength(0);
    fireEvent.keyDown(screen.getByPlaceholderText(/描述要画的画面/), { key: "Enter" });
    await waitFor(() => expect(props.onToast).toHaveBeenLastCalledWith("出图成功"));
    expect(host.callsOf("generate_image")[0]!.args).toEqual({
      prompt: "介绍一下 acme.com 这家公司",
      model: "gpt-image-2",
      size: "1024x1024",
      quality: "medium",
    });
    expect(drawStore.get()).toMatchObject({ busy: false, prompt: "", urlWarned: false });
  });

  it("sends references to an editing model and names a fallback", async () => {
    host.on("generate_image_edit", { b64: "AAAA", model: "seedream-4-0", fallback_from: "gpt-image-2" });
    drawStore.set({ model: "qwen-image-2.0", refs: ["data:image/png;base64,AA"] });
    const props = base();
    show(<Draw viewId="draw" {...props} />);
    typePrompt("换成星空背景");
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("gpt-image-2 这次没画成，已自动换 seedream-4-0 重画好了"));
    expect(host.callsOf("generate_image_edit")[0]!.args).toMatchObject({ model: "gpt-image-2", images: ["data:image/png;base64,AA"] });
    expect(props.onToast).not.toHaveBeenCalledWith("出图成功");
  });

  it("reports only errors it does not know, and lists the failure from the history", async () => {
    let failed = false;
    host.on("generate_image", () => {
      failed = true;
      return Promise.reject("上游返回了奇怪的东西");
    });
    host.on("list_draw_history", () =>
      failed ? [{ id: 7, prompt: "猫", model: "gpt-image-2", error: "rate limit reached" }] : [],
    );
    const props = base();
    show(<Draw viewId="draw" {...props} />);
    typePrompt("猫");
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("出图失败：上游返回了奇怪的东西"));
    const report = host.callsOf("report_bug")[0]!.args;
    expect(report.kind).toBe("draw_failed");
    expect(report.summary).toBe("作图失败 model=gpt-image-2: 上游返回了奇怪的东西");
    expect(String(report.detail).split("\n")).toEqual([
      "promptLen=1",
      "model=gpt-image-2",
      "size=1024x1024",
      "refs=0",
      "error=上游返回了奇怪的东西",
    ]);
    expect(await screen.findByText("出图失败：rate limit reached")).toBeTruthy();
    expect(screen.getByText(/海外上游被限速/)).toBeTruthy();

    host.on("generate_image", () => Promise.reject("余额不足"));
    typePrompt("狗");
    await waitFor(() => expect(props.onToast).toHaveBeenLastCalledWith(expect.stringMatching(/^额度不够了/)));
    expect(host.callsOf("report_bug")).toHaveLength(1);
  });

  it("starts with the presets collapsed when stored so, and a preset fills the composer", () => {
    localStorage.setItem("kavio.draw.presets", "0");
    show(<Draw viewId="draw" {...base()} />);
    expect(screen.getByText("不会写提示词？点开挑一个")).toBeTruthy();
    fireEvent.click(screen.getByText("场景预设"));
    expect(localStorage.getItem("kavio.draw.presets")).toBe("1");
    fireEvent.click(screen.getByText("🛒 商用"));
    fireEvent.click(screen.getByText(/中文海报/));
    expect(drawStore.get()).toMatchObject({ size: "1024x1536" });
    expect(drawStore.get().prompt).toMatch(/^设计一张商业促销海报/);
    expect(screen.getByText(/gpt-image-2 中文出字强，是它的杀手锏/)).toBeTruthy();
  });

  it("shows each preset's prompt as its tooltip in the page's language", () => {
    localStorage.setItem("kavio.lang", "en");
    try {
      show(<Draw viewId="draw" {...base()} />);
      const titles: string[] = [];
      for (const category of ["🔥 Trending", "🛒 Business", "🧑 Portrait", "🛠 Utility"]) {
        fireEvent.click(screen.getByRole("button", { name: category }));
        for (const chip of document.querySelectorAll<HTMLElement>("[data-preset]")) titles.push(chip.title);
      }
      expect(titles).toHaveLength(PRESETS.length);
      expect(titles.filter((title) => /[\u3400-\u9fff]/.test(title))).toEqual([]);
      expect(titles[0]).toBe(promptTooltip(translate("en", PRESETS[0]!.prompt)));
    } finally {
      localStorage.removeItem("kavio.lang");
    }
  });

  it.each([
    ["a Chinese prompt keeps its first 72 characters", "画".repeat(100), "画".repeat(72) + "…"],
    ["a short prompt is kept whole", "Draw a cat", "Draw a cat…"],
    ["an English cut inside a word goes back to the word's start", "word ".repeat(14) + "photograph in the end", "word ".repeat(14).trimEnd() + "…"],
  ])("cuts the tooltip: %s", (_name, prompt, tooltip) => {
    expect(promptTooltip(prompt)).toBe(tooltip);
  });

  it("keeps a running drawing across leaving and coming back", async () => {
    let finish: (v: unknown) => void = () => {};
    host.on("generate_image", () => new Promise((r) => (finish = r)));
    const props = base();
    const first = show(<Draw viewId="draw" {...props} />);
    typePrompt("一座山");
    expect(await screen.findByText("一座山")).toBeTruthy();
    first.unmount();
    show(<Draw viewId="draw" {...props} />);
    expect(screen.getByText("一座山")).toBeTruthy();
    expect(screen.getByText("出图中")).toBeTruthy();
    host.on("list_draw_history", [{ id: 1, prompt: "一座山", model: "gpt-image-2", src: "data:image/png;base64,AA" }]);
    await act(async () => finish({ b64: "AA", model: "gpt-image-2" }));
    await waitFor(() => expect(props.onToast).toHaveBeenLastCalledWith("出图成功"));
    expect(await screen.findByRole("img", { name: "一座山" })).toBeTruthy();
  });
});

describe("video page", () => {
  it("resumes each running item once per visit and strips the model ending", async () => {
    host.on("list_video_history", [
      { id: 2, prompt: "海浪", model: "veo-3-generate-001", status: "running" },
      { id: 1, prompt: "猫", model: "m", status: "failed", error: "" },
    ]);
    host.on("resume_video", () => new Promise(() => {}));
    const props = base();
    const first = show(<Video viewId="video" {...props} />);
    await waitFor(() => expect(host.callsOf("resume_video")).toHaveLength(1));
    expect(screen.getByText("veo-3")).toBeTruthy();
    expect(screen.getByText("视频生成失败：未知错误")).toBeTruthy();
    first.unmount();
    show(<Video viewId="video" {...props} />);
    await waitFor(() => expect(host.callsOf("resume_video")).toHaveLength(2));
    expect(host.callsOf("resume_video")[1]!.args).toEqual({ id: 2 });
  });

  it("shows progress events, plays the finished video and forgets players on clear", async () => {
    let finish: (v: unknown) => void = () => {};
    host.on("generate_video", () => new Promise((r) => (finish = r)));
    host.on("read_video", "/home/u/.kavio/videos/3.mp4");
    host.on("clear_video_history", null);
    const props = base();
    show(<Video viewId="video" {...props} />);
    const box = screen.getByPlaceholderText(/描述要生成的视频画面/);
    fireEvent.change(box, { target: { value: "跑步的猫" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(await screen.findByText(/提交中…/)).toBeTruthy();
    await waitFor(() => expect(host.listenerCount("kavio:video_progress")).toBe(1));
    act(() => host.emit("kavio:video_progress", { id: 3, phase: "running", progress: "40%" }));
    expect(await screen.findByText(/生成中 40%/)).toBeTruthy();
    host.on("list_video_history", [{ id: 3, prompt: "跑步的猫", model: "m", status: "done", have_video: true }]);
    await act(async () => finish(3));
    await waitFor(() => expect(host.callsOf("read_video")).toHaveLength(1));
    expect(props.onToast).toHaveBeenCalledWith("视频生成完成");
    expect(host.callsOf("generate_video")[0]!.args).toEqual({
      prompt: "跑步的猫",
      model: "doubao-seedance-2-0-mini-260615",
      image: null,
    });
    await waitFor(() => expect(document.querySelector("video")).not.toBeNull());
    host.on("list_video_history", []);
    fireEvent.click(screen.getByText("清空"));
    await waitFor(() => expect(document.querySelector("video")).toBeNull());
    expect(props.onToast).toHaveBeenCalledWith("已清空视频记录");
  });
});

describe("reel page", () => {
  it("keeps a finished reel in the history and a failed one out of it", async () => {
    host.on("clipora_models", { models: { video: ["v1"], image: ["i1"], tts: [] } });
    host.on("clipora_progress_tail", "【1/4】分镜…");
    host.on("clipora_reel", { ok: false, error: "没钱了" });
    const onToast = vi.fn();
    show(<Clipora onToast={onToast} />);
    expect(await screen.findByText("v1")).toBeTruthy();
    fireEvent.click(document.querySelector("[data-run]")!);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("成片失败：没钱了"));
    expect(localStorage.getItem(REEL_HISTORY_KEY)).toBeNull();
    expect(host.callsOf("clipora_reel")[0]!.args.spec).toMatchObject({
      style: "电影感，超清8k",
      resolution: "720p",
      duration: 5,
      i2v: false,
      out: "",
    });

    host.on("clipora_reel", { ok: true, file: "/home/u/Desktop/reel.mp4", shots: 2, clips: 2, elapsed: "1m" });
    fireEvent.click(document.querySelector("[data-run]")!);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("成片完成：2/2 镜"));
    const saved = JSON.parse(localStorage.getItem(REEL_HISTORY_KEY)!);
    expect(saved).toEqual([expect.objectContaining({ file: "/home/u/Desktop/reel.mp4", shots: 2, clips: 2, elapsed: "1m" })]);
    expect(await screen.findByText("生成历史（1）")).toBeTruthy();
    expect(await screen.findByText("【1/4】分镜…")).toBeTruthy();
  });

  it("refuses an empty storyboard", () => {
    host.on("clipora_models", () => Promise.reject("断网"));
    const onToast = vi.fn();
    show(<Clipora onToast={onToast} />);
    fireEvent.change(document.querySelector("[data-board]")!, { target: { value: "::只有动作" } });
    fireEvent.click(document.querySelector("[data-run]")!);
    expect(onToast).toHaveBeenCalledWith("请至少写一个镜头（每行「画面::怎么动」）");
    expect(host.callsOf("clipora_reel")).toHaveLength(0);
  });
});

describe("top-up guide", () => {
  it.each([
    [null, "正在生成 Key", "去充值开通", "检测中…"],
    [{ key: "sk-abcdefghijklmnop1234", charged: false, balance: { text: "余额不足，请充值" } }, "待充值开通", "去充值开通", "sk-abcdefghi…1234"],
    // The cloud did not answer for the balance: nothing is claimed of it.
    [{ key: "sk-abcdefghijklmnop1234", charged: false, balance: null }, "查不到余额", "去充值开通", "sk-abcdefghi…1234"],
    [{ key: "sk-abcdefghijklmnop1234", charged: true, balance: { text: "¥12.00" } }, "已开通", "继续充值", "sk-abcdefghi…1234"],
  ])("key %j reads %s", (deviceKey, state, button, shown) => {
    const props = base();
    const refresh = vi.fn();
    show(<Guide viewId="zeplon" {...props} deviceKey={deviceKey} onRefreshBalance={refresh} />);
    expect(document.querySelector("[data-state] strong")!.textContent).toBe(state);
    expect(screen.getByText(shown)).toBeTruthy();
    fireEvent.click(screen.getByText(button));
    expect(props.onRecharge).toHaveBeenCalled();
    fireEvent.click(screen.getByText("刷新余额"));
    expect(refresh).toHaveBeenCalled();
    expect(document.querySelector('[data-action-id="runtime.driver.apply_everywhere"]')).toBeNull();
  });

  it("copies the document with the placeholder key and offers one-click setup when given", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (text: string) => (writes.push(text), Promise.resolve()) },
    });
    const props = base();
    const apply = vi.fn();
    show(<Guide viewId="zeplon" {...props} deviceKey={null} onApplyZeplon={apply} balanceRefreshing />);
    expect(screen.getByText("刷新余额").closest("button")!.disabled).toBe(true);
    fireEvent.click(document.querySelector('[data-action-id="runtime.driver.apply_everywhere"]')!);
    expect(apply).toHaveBeenCalled();
    fireEvent.click(document.querySelector("[data-copy-doc]")!);
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("已复制配置串 —— 粘给任何 AI 即可"));
    expect(writes[0]).toContain("- API Key：你的Key\n");
  });
});

describe("create page", () => {
  it("opens tabs on demand and keeps them mounted", async () => {
    show(<Create viewId="create" {...base()} />);
    expect(await screen.findByPlaceholderText(/描述要画的画面/)).toBeTruthy();
    expect(document.querySelector('[data-tab-page="video"]')).toBeNull();
    drawStore.set({ prompt: "还在写" });
    fireEvent.click(screen.getByRole("tab", { name: /AI 视频/ }));
    expect(await screen.findByPlaceholderText(/描述要生成的视频画面/)).toBeTruthy();
    const drawPage = document.querySelector<HTMLElement>('[data-tab-page="draw"]')!;
    expect(drawPage.style.display).toBe("none");
    fireEvent.click(screen.getByRole("tab", { name: /AI 作图/ }));
    expect(drawPage.style.display).toBe("");
    expect((screen.getByPlaceholderText(/描述要画的画面/) as HTMLTextAreaElement).value).toBe("还在写");
    expect(document.querySelector('[data-tab-page="qrmerge"]')).toBeNull();
  });
});
