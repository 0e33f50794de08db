// The root's update flow, the cloud key flows and the two provider dialogs,
// against the fake host.
import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, LANG_KEY } from "../../src/i18n";
import Changelog from "../../src/shell/dialogs/Changelog";
import ProviderEditor, { EMPTY_FORM, providerRecord } from "../../src/shell/dialogs/ProviderEditor";
import { RECHARGE_FOCUS_WINDOW_MS, useCloudFlows } from "../../src/shell/flows/useCloudFlows";
import { compareVersions } from "../../src/shell/flows/rules";
import { APP_VERSION } from "../../src/shell/version";
import { activeView, startApp } from "./appRoot";
import { installStartupHost, removeFakeHost, tool, type FakeHost } from "./fakeHost";

afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

const CLAUDE = tool("claude-code", { name: "Claude Code CLI", installed: true, action: "install", launch_cmd: "claude" });

function toastText(): string {
  return document.querySelector('[role="status"].shell-toast')?.textContent ?? "";
}

function updateInfo(fields: Record<string, unknown> = {}) {
  return {
    current: APP_VERSION,
    latest: "99.0.1",
    has_update: true,
    notes: "新功能若干",
    download_url: "https://dl.example/page",
    history: [],
    failed_attempts: 0,
    fail_reason: null,
    installer_url: "https://dl.example/installer",
    ...fields,
  };
}

async function startRoot(setup: (host: FakeHost) => void, platform = "macos"): Promise<FakeHost> {
  const host = installStartupHost([CLAUDE], platform);
  setup(host);
  await startApp(host, "myai");
  return host;
}

describe("version order", () => {
  it.each([
    ["0.9.100", "0.9.90", 1],
    ["0.9.90", "0.9.100", -1],
    ["1.2", "1.2.0", 0],
    ["1.x.3", "1.0.3", 0],
    ["2.0", "1.99.99", 1],
  ])("%s vs %s → %i", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
  });
});

describe("the update flow", () => {
  it("upgrades in place with progress; a failure switches the offer to the reinstall", async () => {
    let fail: (e: string) => void = () => {};
    // After the failed attempt the check reports it.
    let failedOnce = false;
    const host = await startRoot((h) =>
      h
        .on("check_update", () => (failedOnce ? updateInfo({ failed_attempts: 1, fail_reason: "包校验失败" }) : updateInfo()))
        .on("take_update_flag", false)
        .on("self_update", () => new Promise((_r, reject) => (fail = reject))),
    );
    const button = await screen.findByText("有新版 · 一键升级");
    expect(button.closest("button")?.getAttribute("title")).toBe("升级到 v99.0.1");
    fireEvent.click(button);
    await waitFor(() => expect(host.callsOf("self_update")).toHaveLength(1));
    expect(toastText()).toContain("正在下载新版…");
    act(() => host.emit("kavio:update_progress", { phase: "download", percent: 42 }));
    const busy = await screen.findByText("升级中 42%");
    expect(busy.closest("button")?.disabled).toBe(true);
    // A second request while updating does nothing.
    fireEvent.click(busy);
    expect(host.callsOf("self_update")).toHaveLength(1);

    failedOnce = true;
    act(() => fail("当前程序不在 .app 包内，无法原地升级"));
    await screen.findByText("下载安装包重装");
    expect(toastText()).toContain("自动升级未成功：当前程序不在 .app 包内，无法原地升级");
    // The reason comes with the update check the failure starts again.
    expect(await screen.findByText("自动升级没换成功（包校验失败）。装新版不会丢配置和对话。")).not.toBeNull();
    expect(host.listenerCount("kavio:update_progress")).toBe(0);
    // Progress of the ended attempt no longer reaches the page.
    act(() => host.emit("kavio:update_progress", { phase: "download", percent: 80 }));
    expect(screen.queryByText("升级中 80%")).toBeNull();
  });

  it("the collapsed sidebar offers the same action as an icon", async () => {
    localStorage.setItem("kavio.sidebar.collapsed", "1");
    const host = await startRoot((h) =>
      h.on("check_update", updateInfo({ failed_attempts: 3 })).on("take_update_flag", false).on("reinstall_latest", () => new Promise(() => {})),
    );
    const icon = await screen.findByTitle("自动升级失败过 3 次 —— 点此下载官网安装包覆盖安装");
    fireEvent.click(icon);
    await waitFor(() => expect(host.callsOf("reinstall_latest")).toHaveLength(1));
    await screen.findByTitle("正在升级…");
  });

  it("a failed reinstall opens the installer's download address", async () => {
    const host = await startRoot((h) =>
      h
        .on("check_update", updateInfo({ failed_attempts: 2 }))
        .on("take_update_flag", false)
        .fail("reinstall_latest", "当前平台请到下载页手动获取新版")
        .on("plugin:opener|open_url", null),
    );
    fireEvent.click(await screen.findByText("下载安装包重装"));
    await waitFor(() =>
      expect(host.callsOf("plugin:opener|open_url")[0]?.args).toEqual({ url: "https://dl.example/installer" }),
    );
    expect(toastText()).toContain("安装包下载失败：当前平台请到下载页手动获取新版");
  });

  it("on another platform the upgrade opens the download page instead", async () => {
    const host = await startRoot(
      (h) => h.on("check_update", updateInfo()).on("take_update_flag", false).on("plugin:opener|open_url", null),
      "linux",
    );
    fireEvent.click(await screen.findByText("有新版 · 一键升级"));
    await waitFor(() => expect(host.callsOf("plugin:opener|open_url")[0]?.args).toEqual({ url: "https://dl.example/page" }));
    expect(host.callsOf("self_update")).toHaveLength(0);
  });

  it("greets once after an upgrade and opens the change log when the information is there", async () => {
    let answer: (v: unknown) => void = () => {};
    const host = await startRoot((h) =>
      h
        .on("take_update_flag", true)
        .on("check_update", () => new Promise((resolve) => (answer = resolve))),
    );
    await waitFor(() => expect(toastText()).toContain(`已升级到最新版 v${APP_VERSION} ✓`));
    expect(document.querySelector('[data-dialog="changelog"]')).toBeNull();
    act(() =>
      answer(
        updateInfo({
          latest: APP_VERSION,
          has_update: false,
          history: [{ version: APP_VERSION, date: "2026-12-01", notes: "修了很多" }, { version: "0.0.1", date: "", notes: "" }],
        }),
      ),
    );
    const log = await waitFor(() => {
      const el = document.querySelector('[data-dialog="changelog"]');
      expect(el).not.toBeNull();
      return el as HTMLElement;
    });
    expect(within(log).getByText("修了很多")).not.toBeNull();
    expect(within(log).getByText("（无说明）")).not.toBeNull();
    expect(host.callsOf("take_update_flag")).toHaveLength(1);
    fireEvent.click(within(log).getByTitle("关闭"));
    expect(document.querySelector('[data-dialog="changelog"]')).toBeNull();
  });

  it("the change log marks the newer version and says when there is nothing", async () => {
    await startRoot((h) => h.on("check_update", updateInfo({ history: [] })).on("take_update_flag", false));
    fireEvent.click(await screen.findByText("看看 v99.0.1 改了什么"));
    const log = document.querySelector('[data-dialog="changelog"]') as HTMLElement;
    expect(within(log).getByText("新功能若干")).not.toBeNull();
    expect(log.textContent).toContain("可升级");
  });
});

describe("the change log when no version source answered", () => {
  afterEach(() => localStorage.removeItem(LANG_KEY));
  const offline = updateInfo({ latest: APP_VERSION, has_update: false, notes: "", checked: false });

  it.each([
    ["zh", "没能检查更新", "暂时拿不到更新日志"],
    ["en", "Could not check for updates", "The change log is not available"],
  ])("says in %s that it could not check, not that this version is the newest", (lang, said, notSaid) => {
    localStorage.setItem(LANG_KEY, lang);
    render(
      <I18nProvider>
        <Changelog updateInfo={offline} version={APP_VERSION} onClose={() => {}} />
      </I18nProvider>,
    );
    const log = document.querySelector('[data-dialog="changelog"]') as HTMLElement;
    expect(log.querySelector("[data-update-unchecked]")?.textContent).toContain(said);
    expect(log.textContent).not.toContain(notSaid);
    expect(log.textContent).not.toMatch(/最新|latest/i);
    expect(log.querySelector("[data-log-version]")).toBeNull();
  });

  it("a check that answered says nothing of the kind", () => {
    render(
      <I18nProvider>
        <Changelog updateInfo={{ ...offline, checked: true }} version={APP_VERSION} onClose={() => {}} />
      </I18nProvider>,
    );
    expect(document.querySelector("[data-update-unchecked]")).toBeNull();
  });
});

describe("the driver dialog (要配哪些？)", () => {
  it("leaves the own-key tool unticked, writes only the ticked ones and reports the skill pack", async () => {
    const host = await startRoot((h) =>
      h
        .on("get_driver_status", { claude_own_key: true, claude_base: "https://api.anthropic.com", hermes_installed: true, hermes_model: "deepseek-v4" })
        .on("detect_stack", { claude: { found: true }, codex: { found: true } })
        .on("apply_zeplon_everywhere", { configured: ["Codex", "Hermes"], clawx_needs_restart: false })
        .on("install_skill_pack", { default_dir: "/h/.kavio/skills", installed: [{ tool: "Hermes" }] }),
    );
    fireEvent.click(await screen.findByText(/想省事/));
    const dialog = await waitFor(() => {
      const el = document.querySelector('[data-dialog="driver"]');
      expect(el?.querySelectorAll("[data-target]").length).toBe(3);
      return el as HTMLElement;
    });
    const box = (id: string) => dialog.querySelector(`[data-target="${id}"] input`) as HTMLInputElement;
    expect(box("claude").checked).toBe(false);
    expect(within(dialog).getByTitle("默认不动你自己配好的").textContent).toBe("你在用自己的 Key / 官方登录");
    expect(box("codex").checked).toBe(true);
    expect(box("hermes").checked).toBe(true);
    expect(within(dialog).getByText("已配：deepseek-v4")).not.toBeNull();
    fireEvent.click(within(dialog).getByText("配置这 2 个"));
    expect(document.querySelector('[data-dialog="driver"]')).toBeNull();
    await waitFor(() => expect(toastText()).toContain("已接入zeplon云：Codex / Hermes 现在国内直连；作图/视频技能包已装进 Hermes"));
    expect(host.callsOf("apply_zeplon_everywhere")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: null,
      model: null,
      targets: ["codex", "hermes"],
    });
  });

  it("cannot be confirmed with nothing ticked", async () => {
    await startRoot((h) =>
      h.on("get_driver_status", { codex_own_key: true }).on("detect_stack", { claude: { found: false }, codex: { found: true } }),
    );
    fireEvent.click(await screen.findByText(/想省事/));
    const confirm = await screen.findByText("请至少勾一个");
    expect(confirm.closest("button")?.disabled).toBe(true);
  });

  it("a failed write toasts the error; a failed skill pack only changes the suffix", async () => {
    const host = await startRoot((h) =>
      h
        .on("get_driver_status", { claude_own_key: false, codex_own_key: false })
        .on("detect_stack", { claude: { found: true }, codex: { found: false } })
        .fail("apply_zeplon_everywhere", "没有设备 Key")
        .on("get_setup_state", { has_tool: true, has_driver: false, charged: false, next_step: "config_driver", hint: "", clawx_needs_zeplon: false }),
    );
    fireEvent.click(await screen.findByText("一键配好"));
    fireEvent.click(await screen.findByText("配置这 1 个"));
    await waitFor(() => expect(toastText()).toContain("接入失败：没有设备 Key"));
    expect(host.callsOf("install_skill_pack")).toHaveLength(0);

    host.on("apply_zeplon_everywhere", { configured: [], clawx_needs_restart: true }).fail("install_skill_pack", "x");
    fireEvent.click(await screen.findByText("一键配好"));
    fireEvent.click(await screen.findByText("配置这 1 个"));
    await waitFor(() =>
      expect(toastText()).toContain("已接入zeplon云：AI 工具 现在国内直连；作图/视频技能包可到「AI 技能包」页一键安装，ClawX 请重启生效"),
    );
  });
});

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;

describe("top-up and balance refresh", () => {
  function cloudHook(host: FakeHost, toasts: string[]) {
    host.on("plugin:opener|open_url", null).on("get_setup_state", { next_step: "done", hint: "", clawx_needs_zeplon: false });
    return renderHook(
      () =>
        useCloudFlows({
          deviceKey: { recharge_url: "https://zeplon.cn/recharge?key=sk-1" },
          driver: null,
          setDeviceKey: () => {},
          setSetupState: () => {},
          onToast: (text) => toasts.push(text),
          onRefreshTools: () => Promise.resolve(),
        }),
      { wrapper },
    );
  }

  it("looks for the payment 6, 18 and 45 seconds later and on focus within ten minutes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const host = installStartupHost().on("get_device_key", { key: "sk-1", charged: false, recharge_url: "u" });
    const toasts: string[] = [];
    const { result } = cloudHook(host, toasts);
    act(() => result.current.recharge(null));
    expect(toasts).toEqual(["已打开充值页；付款后回到 Kavio 会自动刷新，也可以点「刷新余额」"]);
    const keyCalls = () => host.callsOf("get_device_key").length;
    await act(async () => void (await vi.advanceTimersByTimeAsync(6_000)));
    expect(keyCalls()).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(12_000)));
    expect(keyCalls()).toBe(2);
    // Opening again cancels the pending refresh at 45 s and starts three new ones.
    act(() => result.current.recharge(null));
    await act(async () => void (await vi.advanceTimersByTimeAsync(30_000)));
    expect(keyCalls()).toBe(4);
    await act(async () => void (await vi.advanceTimersByTimeAsync(20_000)));
    expect(keyCalls()).toBe(5);
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(keyCalls()).toBe(6);
    await act(async () => void (await vi.advanceTimersByTimeAsync(RECHARGE_FOCUS_WINDOW_MS)));
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(keyCalls()).toBe(6);
    // Silent refreshes never toast.
    expect(toasts).toHaveLength(2);
  });

  it("the visible refresh toasts the balance, or that nothing arrived, or that none was read, or the failure", async () => {
    const host = installStartupHost().on("get_device_key", { key: "k", charged: true, balance: { text: "12.3 万 token" } });
    const toasts: string[] = [];
    const { result } = cloudHook(host, toasts);
    await act(() => result.current.refreshBalance(true));
    host.on("get_device_key", { key: "k", charged: false, balance: { tokens: 0, cny: 0, text: "余额不足，请充值" } });
    await act(() => result.current.refreshBalance(true));
    // The cloud did not answer: the key comes back without a balance.
    host.on("get_device_key", { key: "k", charged: false, balance: null });
    await act(() => result.current.refreshBalance(true));
    host.fail("get_device_key", "网络不通");
    await act(() => result.current.refreshBalance(true));
    expect(toasts).toEqual([
      "已刷新余额：12.3 万 token",
      "还没查到充值到账，稍等几秒再刷新",
      "连不上zeplon云，余额暂时查不到，稍后点刷新再看",
      "刷新余额失败：网络不通",
    ]);
    expect(result.current.balanceRefreshing).toBe(false);
  });
});

describe("the setup state follows the driver status", () => {
  it("is asked for again when the driver status changes, not when it first arrives or stays the same", async () => {
    const host = installStartupHost().on("get_setup_state", { next_step: "done", hint: "", clawx_needs_zeplon: false });
    const options = (driver: Record<string, unknown> | null) => ({
      deviceKey: null,
      driver,
      setDeviceKey: () => {},
      setSetupState: () => {},
      onToast: () => {},
      onRefreshTools: () => Promise.resolve(),
    });
    const { rerender } = renderHook((props: { driver: Record<string, unknown> | null }) => useCloudFlows(options(props.driver)), {
      wrapper,
      initialProps: { driver: null as Record<string, unknown> | null },
    });
    rerender({ driver: { claude_base: null } });
    rerender({ driver: { claude_base: null } });
    expect(host.callsOf("get_setup_state")).toHaveLength(0);
    rerender({ driver: { claude_base: "https://api.zeplon.cn/anthropic" } });
    await waitFor(() => expect(host.callsOf("get_setup_state")).toHaveLength(1));
  });
});

describe("the provider editor", () => {
  it.each([
    [{ model: " m1 ", small_model: "" }, "m1", "m1"],
    [{ model: "", small_model: "" }, "gpt-4o", "gpt-4o-mini"],
    [{ model: "m1", small_model: " s1 " }, "m1", "s1"],
  ])("models %o → %s / %s", (fields, model, small) => {
    const record = providerRecord("", { ...EMPTY_FORM, name: " 中转 ", openai_base: " https://r.example/v1 ", ...fields });
    expect(record).toMatchObject({ id: "", name: "中转", summary: "自定义中转站", openai_base: "https://r.example/v1", anthropic_base: null, model, small_model: small, codex_wire_api: "chat" });
  });

  it("checks the form, saves a new provider and deletes a custom one without asking", async () => {
    const providers = [
      { id: "zeplon", name: "zeplon云", builtin: true, openai_base: "https://api.zeplon.cn/v1" },
      { id: "custom-1", name: "老中转", builtin: false, openai_base: "https://old.example/v1", anthropic_base: "https://old.example/anthropic" },
    ];
    const host = installStartupHost().on("list_providers", providers).on("add_provider", null).on("delete_provider", null);
    const toasts: string[] = [];
    const refresh = vi.fn(() => Promise.resolve());
    render(
      <I18nProvider>
        <ProviderEditor editId={null} onClose={() => {}} onToast={(x) => toasts.push(x)} onRefreshTools={refresh} />
      </I18nProvider>,
    );
    const row = await waitFor(() => {
      const el = document.querySelector('[data-provider="custom-1"]');
      expect(el).not.toBeNull();
      return el as HTMLElement;
    });
    expect(within(row).getByText("https://old.example/anthropic")).not.toBeNull();
    expect(within(document.querySelector('[data-provider="zeplon"]') as HTMLElement).getByText("只读")).not.toBeNull();

    fireEvent.click(screen.getByText("添加自定义 provider"));
    fireEvent.click(screen.getByText("保存"));
    fireEvent.change(screen.getByPlaceholderText("我的中转站"), { target: { value: "新中转" } });
    fireEvent.click(screen.getByText("保存"));
    expect(toasts).toEqual(["请填写名称", "至少填一个端点（OpenAI 兼容地址 或 Anthropic 地址）"]);
    fireEvent.change(screen.getByPlaceholderText("https://relay.example.com/v1"), { target: { value: "https://new.example/v1" } });
    fireEvent.change(screen.getByPlaceholderText("gpt-4o"), { target: { value: "m-large" } });
    fireEvent.click(screen.getByText("保存"));
    await waitFor(() => expect(toasts).toContain("已添加自定义 provider"));
    expect(host.callsOf("add_provider")[0]!.args.provider).toMatchObject({ id: "", name: "新中转", model: "m-large", small_model: "m-large" });
    expect(refresh).toHaveBeenCalled();

    fireEvent.click(within(await screen.findByText("老中转").then((el) => el.closest("[data-provider]") as HTMLElement)).getByTitle("删除"));
    await waitFor(() => expect(toasts).toContain("已删除 老中转"));
    expect(host.callsOf("delete_provider")[0]!.args).toEqual({ id: "custom-1" });
  });

  it("opens from a tool's provider panel at the provider it names, at its list without one, and the panel reads an edit", async () => {
    const hermes = tool("hermes", { name: "Hermes Agent", installed: true, action: "install", launch_cmd: "hermes" });
    let providers: Array<Record<string, unknown>> = [
      { id: "zeplon", name: "zeplon云", builtin: true, builtin_recharge: true, openai_base: "https://api.zeplon.cn/v1" },
      { id: "custom-9", name: "九号", builtin: false, openai_base: "https://9.example/v1", codex_wire_api: "responses" },
    ];
    const host = await startRoot((h) =>
      h
        .on("list_tools", [CLAUDE, hermes])
        .on("list_providers", () => providers)
        .on("get_device_key", { key: "sk-device-1", recharge_url: "", balance: null, charged: true })
        .on("apply_provider", null)
        .on("add_provider", (args: Record<string, unknown>) => {
          providers = [...providers, { ...(args.provider as Record<string, unknown>), id: "custom-10", builtin: false }];
          return null;
        }),
    );
    const card = await waitFor(() => {
      const el = document.querySelector('[data-section="installed"] [data-tool="hermes"]');
      expect(el).not.toBeNull();
      return el as HTMLElement;
    });
    fireEvent.click(within(card).getByText("打开终端"));
    await waitFor(() => expect(activeView()).toBe("hermes"));
    const panelRow = await waitFor(() => {
      const el = document.querySelector('[data-page="hermes"] [data-provider-id="custom-9"]');
      expect(el).not.toBeNull();
      return el as HTMLElement;
    });
    const dialog = () => document.querySelector('[data-dialog="providers"]') as HTMLElement | null;

    // With an id: the editor's form for that provider.
    fireEvent.click(within(panelRow).getByTitle("编辑"));
    await waitFor(() => expect(within(dialog()!).getByText("编辑：九号")).not.toBeNull());
    expect((within(dialog()!).getByPlaceholderText("我的中转站") as HTMLInputElement).value).toBe("九号");
    expect((within(dialog()!).getByPlaceholderText("https://relay.example.com/v1") as HTMLInputElement).value).toBe("https://9.example/v1");
    fireEvent.click(within(dialog()!).getByTitle("关闭"));
    expect(dialog()).toBeNull();

    // Without one: the editor's list, from which a new provider is added.
    fireEvent.click(screen.getByText("添加自定义"));
    await waitFor(() => expect(dialog()!.querySelector('[data-provider="custom-9"]')).not.toBeNull());
    expect(within(dialog()!).getByText("管理驱动 / 中转站")).not.toBeNull();
    expect(within(dialog()!).queryByPlaceholderText("我的中转站")).toBeNull();
    fireEvent.click(within(dialog()!).getByText("添加自定义 provider"));
    fireEvent.change(within(dialog()!).getByPlaceholderText("我的中转站"), { target: { value: "十号" } });
    fireEvent.change(within(dialog()!).getByPlaceholderText("https://relay.example.com/v1"), { target: { value: "https://10.example/v1" } });
    fireEvent.click(within(dialog()!).getByText("保存"));
    await waitFor(() => expect(host.callsOf("add_provider")).toHaveLength(1));
    // The panel behind the dialog lists the new provider without being opened again.
    await waitFor(() => expect(document.querySelector('[data-page="hermes"] [data-provider-id="custom-10"]')).not.toBeNull());
    expect(activeView()).toBe("hermes");

    // A switch in the panel has the root refresh its tools and driver status.
    const rootReads = host.callsOf("list_tools").length;
    fireEvent.click(within(document.querySelector('[data-page="hermes"] [data-provider-id="zeplon"]') as HTMLElement).getByText("zeplon云"));
    await waitFor(() => expect(host.callsOf("apply_provider")).toHaveLength(1));
    expect(host.callsOf("apply_provider")[0]!.args).toMatchObject({ providerId: "zeplon", apiKey: "sk-device-1", targets: ["hermes"] });
    await waitFor(() => expect(host.callsOf("list_tools").length).toBe(rootReads + 1));
  });

  it("opened for a provider id starts editing it", async () => {
    installStartupHost().on("list_providers", [{ id: "custom-9", name: "九号", builtin: false, openai_base: "https://9.example/v1", codex_wire_api: "responses" }]);
    render(
      <I18nProvider>
        <ProviderEditor editId="custom-9" onClose={() => {}} onToast={() => {}} onRefreshTools={() => Promise.resolve()} />
      </I18nProvider>,
    );
    await screen.findByText("编辑：九号");
    expect((screen.getByPlaceholderText("我的中转站") as HTMLInputElement).value).toBe("九号");
  });
});
