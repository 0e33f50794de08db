import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import Feedback from "../../src/pages/Feedback";
import { DRAFT_KEY, mailtoUrl, readDraft, uploadSize, writeDraft } from "../../src/pages/feedback/model";
import { FEEDBACK_EMAIL } from "../../src/config";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  host = installFakeHost()
    .on("remote_assist_status", { running: false, device_id: null, remaining_secs: null, audit_log: "/tmp/vantor/sessions", supported: false })
    .on("uu_remote_status", { installed: false, portable_available: false, can_auto_install: false, download_page: null })
    .on("collect_diagnostics", "Kavio 0.9.90 · 用户 /home/用户")
    .on("plugin:opener|open_url", null);
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

afterEach(() => {
  removeFakeHost();
  Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
});

function renderPage() {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <Feedback viewId="feedback" version="0.9.90" onToast={onToast} />
    </I18nProvider>,
  );
  return { onToast };
}

const textArea = () => screen.getByPlaceholderText(/例如：装 Claude 一直失败/) as HTMLTextAreaElement;

/** The decoded body of the last mailto address the page opened. */
function mailBody(): string {
  const url = String(host.callsOf("plugin:opener|open_url").at(-1)!.args.url);
  return decodeURIComponent(url.slice(url.indexOf("&body=") + 6));
}

describe("feedback form storage", () => {
  it.each([
    ["nothing stored", null, { message: "", shots: [], includeDiag: true, uploadShots: false }],
    ["unreadable JSON", "{oops", { message: "", shots: [], includeDiag: true, uploadShots: false }],
    [
      "odd members",
      JSON.stringify({ message: 5, shots: ["/a.png", 3, null, "/b.png"], includeDiag: "no", uploadShots: "yes" }),
      { message: "", shots: ["/a.png", "/b.png"], includeDiag: true, uploadShots: false },
    ],
    [
      "a saved form",
      JSON.stringify({ message: "hi", shots: [], includeDiag: false, uploadShots: true }),
      { message: "hi", shots: [], includeDiag: false, uploadShots: true },
    ],
  ])("%s", (_name, stored, draft) => {
    if (stored !== null) localStorage.setItem(DRAFT_KEY, stored);
    expect(readDraft()).toEqual(draft);
  });

  it("is removed when message and screenshots are both empty", () => {
    writeDraft({ message: "x", shots: [], includeDiag: true, uploadShots: false });
    expect(localStorage.getItem(DRAFT_KEY)).not.toBeNull();
    writeDraft({ message: "", shots: [], includeDiag: false, uploadShots: true });
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
  });

  it("upload copies keep at most 1280 px on the longer side and at least 1 px", () => {
    expect(uploadSize(2560, 1440)).toEqual({ width: 1280, height: 720 });
    expect(uploadSize(800, 600)).toEqual({ width: 800, height: 600 });
    expect(uploadSize(10000, 3)).toEqual({ width: 1280, height: 1 });
  });

  it("the e-mail: subject, message, screenshot paths and the cut diagnostics; none without the checkbox", () => {
    const url = mailtoUrl({ email: "a@b.c", version: "0.9.90", message: "  卡住了 \n", shots: ["/s/1.png"], diagnostics: "诊".repeat(1600) });
    expect(url.startsWith("mailto:a@b.c?subject=" + encodeURIComponent("Kavio 反馈 v0.9.90") + "&body=")).toBe(true);
    const body = decodeURIComponent(url.slice(url.indexOf("&body=") + 6));
    expect(body).toBe("卡住了\n（附了 1 张截图，在本机：）\n  /s/1.png\n\n----\n" + "诊".repeat(1500) + "\n（如需附日志，请点页面「打开日志文件夹」把日志文件拖进邮件附件）");
    const bare = mailtoUrl({ email: "a@b.c", version: "1", message: " ", shots: [], diagnostics: null });
    expect(decodeURIComponent(bare.slice(bare.indexOf("&body=") + 6))).toBe("\n（如需附日志，请点页面「打开日志文件夹」把日志文件拖进邮件附件）");
  });
});

describe("Feedback page", () => {
  it("restored screenshots have no preview and go as paths only, even with upload agreed; a submit clears the form", async () => {
    localStorage.setItem(DRAFT_KEY, JSON.stringify({ message: "装不上", shots: ["/h/.kavio/feedback/shot-1.png"], includeDiag: false, uploadShots: true }));
    host.on("submit_feedback", "反馈已提交，谢谢！我们会尽快查看。");
    const { onToast } = renderPage();
    expect(textArea().value).toBe("装不上");
    const chip = screen.getByTestId("fb-shot");
    expect(chip.querySelector("img")).toBeNull();
    expect(within(chip).getByText("shot-1.png")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "一键提交反馈" })));
    expect(host.callsOf("submit_feedback")[0]!.args).toEqual({
      message: "装不上",
      includeDiagnostics: false,
      shots: ["/h/.kavio/feedback/shot-1.png"],
      shotData: [],
    });
    expect(onToast).toHaveBeenCalledWith("反馈已提交，谢谢！我们会尽快查看。");
    expect(screen.getByTestId("fb-reply").textContent).toMatch(/^✅ 反馈已提交，谢谢！我们会尽快查看。（截图留在本机/);
    expect(textArea().value).toBe("");
    expect(screen.queryByTestId("fb-shot")).toBeNull();
    expect(localStorage.getItem(DRAFT_KEY)).toBeNull();
  });

  it("a pasted image is saved and attached; pasted text is not intercepted; a failed save is a message", async () => {
    host.on("save_feedback_shot", (a: Record<string, unknown>) => {
      expect(String(a.dataUrl)).toMatch(/^data:image\/png;base64,/);
      return "/h/.kavio/feedback/shot-9.png";
    });
    const { onToast } = renderPage();
    const png = new File([new Uint8Array([137, 80, 78, 71])], "p.png", { type: "image/png" });
    const imagePaste = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(imagePaste, { clipboardData: { files: [png], getData: () => "" } });
    await act(async () => {
      textArea().dispatchEvent(imagePaste);
    });
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("截图已附上"));
    expect(imagePaste.defaultPrevented).toBe(true);
    // The toast comes with the state change; the page and the saved draft
    // follow once React has rendered it and run its effects.
    const shot = await screen.findByTestId("fb-shot");
    expect(within(shot).getByText("shot-9.png")).toBeTruthy();
    expect(shot.querySelector("img")!.getAttribute("src")).toMatch(/^data:image\/png/);
    await waitFor(() =>
      expect(JSON.parse(localStorage.getItem(DRAFT_KEY) ?? "{}").shots).toEqual(["/h/.kavio/feedback/shot-9.png"]),
    );

    const textPaste = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(textPaste, { clipboardData: { files: [], getData: () => "hello" } });
    await act(async () => {
      textArea().dispatchEvent(textPaste);
    });
    expect(textPaste.defaultPrevented).toBe(false);
    expect(host.callsOf("save_feedback_shot")).toHaveLength(1);

    host.fail("save_feedback_shot", "图片太大（超过 10MB），请压缩后再试");
    const bigPaste = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(bigPaste, { clipboardData: { files: [png], getData: () => "" } });
    await act(async () => {
      textArea().dispatchEvent(bigPaste);
    });
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("附截图失败：图片太大（超过 10MB），请压缩后再试"));
    expect(screen.getAllByTestId("fb-shot")).toHaveLength(1);
  });

  it("a blank message is refused; with assistance running the sent message carries the number, the e-mail does not", async () => {
    host
      .on("remote_assist_status", { running: true, device_id: "K-123", remaining_secs: 5400, audit_log: "/tmp/a", supported: true })
      .on("submit_feedback", "ok");
    const { onToast } = renderPage();
    await screen.findByText("K-123");
    expect((screen.getByTestId("fb-assist") as HTMLDetailsElement).open).toBe(true);
    expect(screen.getByText("约 90 分钟后自动断开")).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "一键提交反馈" })));
    expect(onToast).toHaveBeenCalledWith("请先写一句你遇到的问题或建议");
    expect(host.callsOf("submit_feedback")).toHaveLength(0);

    fireEvent.change(textArea(), { target: { value: "作图没反应" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "发邮件给作者" })));
    expect(mailBody()).toBe("作图没反应\n----\nKavio 0.9.90 · 用户 /home/用户\n（如需附日志，请点页面「打开日志文件夹」把日志文件拖进邮件附件）");
    fireEvent.click(screen.getByRole("checkbox", { name: /附带脱敏诊断日志/ }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "发邮件给作者" })));
    expect(mailBody()).not.toContain("----");

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "一键提交反馈" })));
    expect(host.callsOf("submit_feedback")[0]!.args.message).toBe("作图没反应\n【远程协助已开启，编号 K-123】");
  });

  it("previews, refreshes and copies the diagnostics; a failed collection still gives a text", async () => {
    const { onToast } = renderPage();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "预览" })));
    expect(screen.getByTestId("fb-diag").textContent).toBe("Kavio 0.9.90 · 用户 /home/用户");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "复制脱敏诊断" })));
    expect(writeText).toHaveBeenCalledWith("Kavio 0.9.90 · 用户 /home/用户");
    expect(onToast).toHaveBeenCalledWith("已复制脱敏诊断，可贴到邮件/微信");
    // Copying reused the collected text; refreshing collects again.
    expect(host.callsOf("collect_diagnostics")).toHaveLength(1);
    host.fail("collect_diagnostics", "boom");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "刷新" })));
    expect(screen.getByTestId("fb-diag").textContent).toBe("（诊断采集失败）");

    await act(async () => fireEvent.click(screen.getByRole("button", { name: FEEDBACK_EMAIL })));
    expect(onToast).toHaveBeenLastCalledWith(`已复制邮箱：${FEEDBACK_EMAIL}`);
  });

  it("hides remote assistance where it is not supported; the log folder and a failed submit are messages", async () => {
    host.on("open_log_dir", null).fail("submit_feedback", "提交失败（网络不通？可改用邮件反馈）：curl: (7)");
    const { onToast } = renderPage();
    await waitFor(() => expect(host.callsOf("remote_assist_status")).toHaveLength(1));
    await waitFor(() => expect(screen.queryByTestId("fb-assist")).toBeNull());
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "打开日志文件夹" })));
    expect(onToast).toHaveBeenCalledWith("已打开日志文件夹");
    fireEvent.change(textArea(), { target: { value: "x" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "一键提交反馈" })));
    expect(onToast).toHaveBeenLastCalledWith("提交失败：提交失败（网络不通？可改用邮件反馈）：curl: (7)");
    expect(textArea().value).toBe("x");
  });

  it("starts and stops assistance and polls its status every 30 s until unmounted", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let running = false;
      const current = () =>
        running
          ? { running: true, device_id: "K-9", remaining_secs: 7200, supported: true }
          : { running: false, device_id: null, remaining_secs: null, supported: true };
      host
        .on("remote_assist_status", current)
        .on("remote_assist_start", () => {
          running = true;
          return current();
        })
        .on("remote_assist_stop", () => {
          running = false;
          return null;
        });
      const { onToast } = renderPage();
      await screen.findByRole("button", { name: "开启远程协助" });
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "开启远程协助" })));
      expect(onToast).toHaveBeenCalledWith("远程协助已开启，请把协助编号发给作者");
      expect(screen.getByText("K-9")).toBeTruthy();
      const polls = host.callsOf("remote_assist_status").length;
      await act(async () => {
        vi.advanceTimersByTime(30_000);
      });
      expect(host.callsOf("remote_assist_status").length).toBe(polls + 1);
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "停止协助" })));
      expect(onToast).toHaveBeenLastCalledWith("已停止远程协助");
      expect(screen.getByRole("button", { name: "开启远程协助" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
