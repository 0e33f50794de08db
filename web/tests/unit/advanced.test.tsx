import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import Advanced, { type AdvancedProps } from "../../src/pages/Advanced";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, tool, type FakeHost } from "./fakeHost";

let host: FakeHost;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  host = installFakeHost();
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
  Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  Reflect.deleteProperty(document, "execCommand");
});

function renderPage(props: Partial<AdvancedProps> = {}) {
  const onToast = props.onToast ?? vi.fn();
  render(
    <I18nProvider>
      <Advanced viewId="advanced" deviceKey={{ recharge_url: "https://zeplon.cn/r", key: "sk-device-key" }} {...props} onToast={onToast} />
    </I18nProvider>,
  );
  return { onToast };
}

const CONFIGURE = "一键配好 ClawX";

function installed(flag: boolean) {
  host.on("list_tools", [tool("claude", { installed: true }), tool("clawx", { installed: flag })]);
}

describe("Advanced page", () => {
  it("without ClawX: no configure or open, the do-it-yourself guide, and the copy block still works", async () => {
    installed(false);
    const { onToast } = renderPage();
    expect(screen.getByTestId("adv-clawx-state").textContent).toBe("检测中…");
    await screen.findByText("在「我的 AI」可一键安装；装好后照这里把zeplon云填进去");
    expect(screen.queryByRole("button", { name: CONFIGURE })).toBeNull();
    expect(screen.queryByRole("button", { name: "打开" })).toBeNull();
    expect(screen.getByText("想自己换模型时，照这 3 步把zeplon云接进 ClawX：")).toBeTruthy();
    expect(screen.getByTestId("safe-uninstall")).toBeTruthy();

    const rows = screen.getAllByTestId("adv-copy-row");
    expect(rows).toHaveLength(3);
    expect(within(rows[0]!).getByTitle("https://api.zeplon.cn/v1")).toBeTruthy();
    expect(within(rows[1]!).getByTitle("sk-device-key")).toBeTruthy();
    await act(async () => fireEvent.click(within(rows[1]!).getByRole("button", { name: "复制" })));
    expect(writeText).toHaveBeenCalledWith("sk-device-key");
    expect(onToast).toHaveBeenCalledWith("已复制API Key（你的内置 Key）");
    expect(within(rows[1]!).getByRole("button").textContent).toBe("已复制");
  });

  it("the copied mark lasts 1.8 s; the model row copies the chosen model under the label 模型", async () => {
    installed(false);
    const { onToast } = renderPage();
    await screen.findByText("想自己换模型时，照这 3 步把zeplon云接进 ClawX：");
    vi.useFakeTimers();
    const modelRow = screen.getAllByTestId("adv-copy-row")[2]!;
    const select = within(modelRow).getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("deepseek-v4-flash");
    expect(select.querySelectorAll("optgroup")).toHaveLength(3);
    expect(select.querySelector('option[value="qwen-vl-max"]')!.textContent).toBe("qwen-vl-max  ★推荐");
    expect(select.querySelector('option[value="kimi-k3"]')!.textContent).toBe("kimi-k3");
    fireEvent.change(select, { target: { value: "kimi-k3" } });
    const button = within(modelRow).getByRole("button");
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith("kimi-k3");
    expect(onToast).toHaveBeenCalledWith("已复制模型");
    act(() => vi.advanceTimersByTime(1_799));
    expect(button.textContent).toBe("已复制");
    act(() => vi.advanceTimersByTime(1));
    expect(button.textContent).toBe("复制");
  });

  it("a copy that fails asks for a manual copy", async () => {
    installed(false);
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    Object.defineProperty(document, "execCommand", { value: () => false, configurable: true });
    const { onToast } = renderPage();
    await screen.findByText("想自己换模型时，照这 3 步把zeplon云接进 ClawX：");
    await act(async () => fireEvent.click(within(screen.getAllByTestId("adv-copy-row")[0]!).getByRole("button")));
    expect(onToast).toHaveBeenCalledWith("复制失败，请手动选中复制");
  });

  it("without a device key the key row waits and cannot copy, and the managed configuration sends a null key", async () => {
    installed(true);
    host.on("clawx_running", false).on("apply_clawx_managed", { applied: {} });
    renderPage({ deviceKey: null });
    const keyRow = screen.getAllByTestId("adv-copy-row")[1]!;
    expect(within(keyRow).getByText("（检测中…）")).toBeTruthy();
    expect((within(keyRow).getByRole("button") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(await screen.findByRole("button", { name: CONFIGURE }));
    await waitFor(() => expect(host.callsOf("apply_clawx_managed")).toHaveLength(1));
    expect(host.callsOf("apply_clawx_managed")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: null,
      model: "deepseek-v4-flash",
    });
  });

  it("ClawX not running: no confirmation, progress lines as the status, listener only during the run, tools read again 3 s later", async () => {
    installed(true);
    let finish: (v: unknown) => void = () => {};
    host.on("clawx_running", false).on("apply_clawx_managed", () => new Promise((r) => (finish = r)));
    const { onToast } = renderPage();
    expect(await screen.findByText("✓ 已安装")).toBeTruthy();
    expect(screen.getByText("「一键配好 ClawX」")).toBeTruthy();
    const button = screen.getByRole("button", { name: CONFIGURE });
    expect(button.getAttribute("data-action-id")).toBe("runtime.clawx.apply_managed");
    expect(button.title).toBe("自动关闭 ClawX → 写入zeplon云配置 → 重启 ClawX");
    expect(host.listenerCount("kavio:clawx_config")).toBe(0);

    fireEvent.click(button);
    await waitFor(() => expect(host.callsOf("apply_clawx_managed")).toHaveLength(1));
    expect(host.callsOf("plugin:dialog|message")).toHaveLength(0);
    expect(screen.getByTestId("adv-status").textContent).toBe("正在写入配置…");
    expect(screen.getByRole("button", { name: "配置中…" })).toBeTruthy();
    expect(host.listenerCount("kavio:clawx_config")).toBe(1);
    act(() => host.emit("kavio:clawx_config", "正在写入 ClawX 配置…"));
    expect(screen.getByTestId("adv-status").textContent).toBe("正在写入 ClawX 配置…");
    // A second press while it runs does nothing.
    fireEvent.click(screen.getByRole("button", { name: "配置中…" }));
    expect(host.callsOf("clawx_running")).toHaveLength(1);

    vi.useFakeTimers({ shouldAdvanceTime: true });
    await act(async () => finish({ applied: {} }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已把zeplon云配进 ClawX"));
    await waitFor(() => expect(host.listenerCount("kavio:clawx_config")).toBe(0));
    await waitFor(() => expect(screen.queryByTestId("adv-status")).toBeNull());
    expect(host.callsOf("list_tools")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(2_900));
    expect(host.callsOf("list_tools")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(200));
    expect(host.callsOf("list_tools")).toHaveLength(2);
  });

  it("ClawX running: asks first; no stops there, yes closes, writes and restarts", async () => {
    installed(true);
    let answer = false;
    let finish: (v: unknown) => void = () => {};
    host
      .on("clawx_running", true)
      .on("plugin:dialog|message", () => answer)
      .on("apply_clawx_managed", () => new Promise((r) => (finish = r)));
    const { onToast } = renderPage();
    fireEvent.click(await screen.findByRole("button", { name: CONFIGURE }));
    await waitFor(() => expect(host.callsOf("plugin:dialog|message")).toHaveLength(1));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toBe(
      "需要临时关闭 ClawX 来写入配置（对话已自动保存），完成后会自动重启。是否继续？",
    );
    await waitFor(() => expect(screen.getByRole("button", { name: CONFIGURE })).toBeTruthy());
    expect(host.callsOf("apply_clawx_managed")).toHaveLength(0);

    answer = true;
    fireEvent.click(screen.getByRole("button", { name: CONFIGURE }));
    await waitFor(() => expect(screen.queryByTestId("adv-status")?.textContent).toBe("正在关闭 ClawX…"));
    await waitFor(() => expect(host.callsOf("apply_clawx_managed")).toHaveLength(1));
    finish({ applied: {} });
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已把zeplon云配进 ClawX，正在重启…"));
  });

  it("a failed configuration says how to go on and drops the listener; an unknown running state counts as not running", async () => {
    installed(true);
    host.fail("clawx_running", "pgrep missing").fail("apply_clawx_managed", "API Key 不能为空");
    const { onToast } = renderPage();
    fireEvent.click(await screen.findByRole("button", { name: CONFIGURE }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("自动配置失败：API Key 不能为空（可照下面手动配）"));
    expect(host.callsOf("plugin:dialog|message")).toHaveLength(0);
    await waitFor(() => expect(host.listenerCount("kavio:clawx_config")).toBe(0));
    await waitFor(() => expect(screen.queryByTestId("adv-status")).toBeNull());
    expect(screen.getByRole("button", { name: CONFIGURE })).toBeTruthy();
  });

  it("opens ClawX, or says how to install it", async () => {
    installed(true);
    host.on("launch_app", null);
    const { onToast } = renderPage();
    fireEvent.click(await screen.findByRole("button", { name: "打开" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("正在打开 ClawX…"));
    expect(host.callsOf("launch_app")[0]!.args).toEqual({ app: "clawx" });
    host.fail("launch_app", "no app");
    fireEvent.click(screen.getByRole("button", { name: "打开" }));
    await waitFor(() =>
      expect(onToast).toHaveBeenCalledWith("打不开 ClawX —— 可能还没装。请到「我的 AI」→ 找到 ClawX → 一键安装"),
    );
  });

  it("a failed tool list is an empty one; English texts come from the dictionary", async () => {
    localStorage.setItem("kavio.lang", "en");
    host.fail("list_tools", "boom");
    renderPage();
    await screen.findByText("Install it in one click under \"My AI\"; then connect Zeplon Cloud as shown here");
    expect(screen.getByText("Advanced · Desktop apps")).toBeTruthy();
  });
});
