import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import Toolbox from "../../src/pages/Toolbox";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

function tool(id: string, category: string, installed = false, can_install = true) {
  return { id, name: id.toUpperCase(), desc: `${id} desc`, category, uses: `${id} uses`, installed, can_install, manual_hint: `brew install ${id}` };
}

async function loaded(_host: FakeHost) {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <Toolbox viewId="toolbox" onToast={onToast} onGoto={vi.fn()} onRecharge={vi.fn()} />
    </I18nProvider>,
  );
  await waitFor(() => expect(document.querySelector('[data-toolbox="count"]')).toBeTruthy());
  return { onToast };
}

const card = (id: string) => document.querySelector(`[data-capability="${id}"]`) as HTMLElement;
const installButton = (id: string) => card(id).querySelector("button") as HTMLButtonElement;
const detail = () => document.querySelector("[data-bundle-detail]") as HTMLElement | null;

describe("Toolbox page", () => {
  it("groups tools by category in first-seen order and shows how to install by hand", async () => {
    const host = installFakeHost().on("list_capability_tools", [
      tool("ffmpeg", "视频音频", true),
      tool("chrome", "网页浏览"),
      tool("pandoc", "文档办公", false, false),
      tool("libreoffice", "文档办公"),
      tool("odd", "别的"),
    ]);
    await loaded(host);
    const headings = [...document.querySelectorAll("[data-category] h3")].map((h) => h.textContent);
    expect(headings).toEqual(["🎬 视频音频", "🌐 网页浏览", "📄 文档办公", "📦 别的"]);
    expect([...document.querySelectorAll('[data-category="文档办公"] [data-capability]')].map((e) => e.getAttribute("data-capability"))).toEqual(["pandoc", "libreoffice"]);
    expect(screen.getByText("已装 1/5")).toBeTruthy();
    expect(card("ffmpeg").querySelector("button")).toBeNull();
    expect(installButton("pandoc").disabled).toBe(true);
    expect(installButton("pandoc").title).toBe("本平台需手动安装（见左侧命令）");
    expect(card("pandoc").textContent).toContain("手动：brew install pandoc");
    expect(installButton("chrome").title).toBe("一键安装 CHROME");
  });

  it("installs one tool with live progress lines, then reloads; a failure is toasted", async () => {
    let finish!: (v: string) => void;
    const host = installFakeHost()
      .on("list_capability_tools", [tool("ffmpeg", "视频音频"), tool("git", "开发工具")])
      .on("install_capability_tool", () => new Promise((resolve) => (finish = resolve)));
    const { onToast } = await loaded(host);
    fireEvent.click(installButton("ffmpeg"));
    await waitFor(() => expect(screen.getByText("准备安装 FFMPEG…")).toBeTruthy());
    expect(installButton("git").disabled).toBe(true);
    act(() => host.emit("kavio:toolbox_progress", "下载中 40%"));
    expect(screen.getByText("下载中 40%")).toBeTruthy();
    host.on("list_capability_tools", [tool("ffmpeg", "视频音频", true), tool("git", "开发工具")]);
    await act(async () => finish("ffmpeg 已装好"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("ffmpeg 已装好"));
    await waitFor(() => expect(card("ffmpeg").getAttribute("data-installed")).toBe("1"));
    await waitFor(() => expect(document.querySelector('[data-toolbox="progress"]')).toBeNull());
    expect(host.callsOf("install_capability_tool")[0]!.args).toEqual({ id: "ffmpeg" });

    host.fail("install_capability_tool", "brew 不在");
    fireEvent.click(installButton("git"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("安装失败：brew 不在"));
    expect(installButton("git").disabled).toBe(false);
  });

  it("a bundle installs its missing installable tools in list order and stops at the first failure", async () => {
    const host = installFakeHost()
      .on("list_capability_tools", [tool("pandoc", "文档办公"), tool("python", "开发工具"), tool("libreoffice", "文档办公"), tool("git", "开发工具")])
      .on("install_capability_tool", (args: Record<string, unknown>) => (args.id === "python" ? Promise.reject("python 装不上") : `${String(args.id)} ok`));
    const { onToast } = await loaded(host);
    fireEvent.click(document.querySelector('[data-bundle="ppt"]')!);
    expect(detail()!.textContent).toContain("—— 还差：PANDOC、PYTHON、LIBREOFFICE");
    expect(card("git").className).not.toContain("tl-highlight");
    expect(card("python").className).toContain("tl-highlight");
    const lists = host.callsOf("list_capability_tools").length;
    fireEvent.click(screen.getByRole("button", { name: "一键装齐缺的" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("安装失败：python 装不上"));
    expect(host.callsOf("install_capability_tool").map((c) => c.args.id)).toEqual(["pandoc", "python"]);
    expect(onToast.mock.calls.map((c) => c[0])).toEqual(["pandoc ok", "安装失败：python 装不上"]);
    await waitFor(() => expect(host.callsOf("list_capability_tools")).toHaveLength(lists + 1));
    // Clicking the selected pill deselects it.
    fireEvent.click(document.querySelector('[data-bundle="ppt"]')!);
    expect(detail()).toBeNull();
  });

  it.each([
    ["everything installed", [tool("ffmpeg", "视频音频", true), tool("chrome", "网页浏览", true)], "—— 都装好了 ✓", false],
    ["only a manual tool missing", [tool("ffmpeg", "视频音频", true), tool("chrome", "网页浏览", false, false)], "—— 还差：CHROME", true],
    ["bundle ids the list lacks", [tool("ffmpeg", "视频音频", true)], "—— 都装好了 ✓", false],
  ])("a bundle with %s", async (_name, tools, line, button) => {
    const host = installFakeHost().on("list_capability_tools", tools);
    const { onToast } = await loaded(host);
    fireEvent.click(document.querySelector('[data-bundle="manju"]')!);
    expect(detail()!.textContent).toContain(line);
    const install = screen.queryByRole("button", { name: "一键装齐缺的" });
    expect(install !== null).toBe(button);
    if (install) {
      fireEvent.click(install);
      expect(onToast).toHaveBeenCalledWith("「做漫剧 / 短视频」需要的厨具都装好了 ✓");
      expect(host.callsOf("install_capability_tool")).toHaveLength(0);
    }
  });

  it("a failed list is toasted", async () => {
    const host = installFakeHost().fail("list_capability_tools", "表读不到");
    const { onToast } = await loaded(host);
    expect(onToast).toHaveBeenCalledWith("读取工具箱失败：表读不到");
  });
});
