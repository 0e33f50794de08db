// The Codex workstation against a fake host: the model route, the station's
// state and its connection to the cloud, the install log, and the task
// generator and library with the clipboard.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, englishTable, translate } from "../../src/i18n";
import CodexZone, { type CodexZoneProps } from "../../src/pages/CodexZone";
import { connectFailureText } from "../../src/pages/codex/logic";
import { TASK_TEMPLATES, generateTask, templateCategories } from "../../src/pages/codex/templates";
import { type FakeHost, installFakeHost, removeFakeHost, tool } from "./fakeHost";

const OFF = { direct: false, kind: "zeplon", label: "DeepSeek V4 Flash（省）", model: "deepseek-v4-flash", on_proxy: false, port: 15722, running: false };

function statusOf(fields: Record<string, unknown>) {
  return { ...OFF, ...fields };
}

let host: FakeHost;
let toasts: string[];
let clipboard: string[];
let clipboardFails: boolean;

function hostWith(route: Record<string, unknown> = OFF, codex: unknown = { app_installed: false, app_version: null, driver_managed: false }) {
  host = installFakeHost()
    .on("codex_proxy_status", route)
    .on("codex_status", codex)
    .on("open_codex_guide", null)
    .on("open_codex_local_guide", null);
  return host;
}

function renderZone(props: Partial<CodexZoneProps> = {}) {
  return render(
    <I18nProvider>
      <CodexZone
        viewId="codex"
        onToast={(text) => toasts.push(text)}
        onGoto={() => {}}
        onRecharge={() => {}}
        tools={[]}
        driver={null}
        {...props}
      />
    </I18nProvider>,
  );
}

function section(name: string): HTMLElement {
  const el = document.querySelector<HTMLElement>(`[data-section="${name}"]`);
  if (!el) throw new Error(`no section ${name}`);
  return el;
}

async function loaded() {
  await waitFor(() => expect(host.callsOf("codex_status").length).toBeGreaterThan(0));
  await waitFor(() => expect(section("station").querySelector("[data-readiness]")!.textContent).not.toBe("检测中"));
}

beforeEach(() => {
  toasts = [];
  clipboard = [];
  clipboardFails = false;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: (text: string) => {
        if (clipboardFails) return Promise.reject(new Error("denied"));
        clipboard.push(text);
        return Promise.resolve();
      },
    },
  });
});

afterEach(() => {
  removeFakeHost();
  // Without the clipboard interface and without execCommand, a copy fails.
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
});

describe("the Codex model route", () => {
  it("shows the route as off, and switching to a cloud model starts it and reads the status again", async () => {
    hostWith();
    renderZone();
    const route = section("route");
    await waitFor(() => expect(host.callsOf("codex_proxy_status")).toHaveLength(1));
    expect(within(route).getByText("已关 · 直连贵的 GPT")).toBeTruthy();
    expect(within(route).getByRole("button", { name: "关闭路由（直连贵 GPT）" })).toHaveProperty("disabled", true);

    let finish: (v: unknown) => void = () => {};
    host.on("codex_proxy_start", () => new Promise((resolve) => (finish = resolve)));
    fireEvent.click(route.querySelector('[data-model="kimi-k3"]')!);
    // While the switch runs every model button waits.
    await waitFor(() => expect(route.querySelector<HTMLButtonElement>('[data-model="gpt-5.4"]')!.disabled).toBe(true));
    expect(host.callsOf("codex_proxy_start").map((c) => c.args)).toEqual([
      { route: { kind: "zeplon", model: "kimi-k3", label: "Kimi K3" } },
    ]);

    host.on("codex_proxy_status", statusOf({ on_proxy: true, direct: false, running: true, model: "kimi-k3", label: "Kimi K3" }));
    await act(async () => finish({ running: true, port: 15722, direct: false, kind: "zeplon", model: "kimi-k3", label: "Kimi K3" }));
    expect(toasts).toEqual(["已切到 Kimi K3 · 重启 Codex 生效"]);
    expect(route.querySelector<HTMLButtonElement>('[data-model="gpt-5.4"]')!.disabled).toBe(false);
    // The status is read again half a second later, and shows the new route.
    await waitFor(() => expect(host.callsOf("codex_proxy_status")).toHaveLength(2));
    await waitFor(() => expect(route.querySelector("[data-route-chip]")!.textContent).toBe("当前：Kimi K3"));
    expect(route.querySelector('[data-model="kimi-k3"]')!.getAttribute("aria-pressed")).toBe("true");
  });

  it("marks the cloud model in effect, and the pricey group's other models with 💰", async () => {
    hostWith(statusOf({ on_proxy: true, direct: false, running: true, model: "gpt-5.4", label: "" }));
    renderZone();
    const route = section("route");
    await waitFor(() => expect(route.querySelector('[data-model="gpt-5.4"]')!.getAttribute("aria-pressed")).toBe("true"));
    // No label: the chip names the model.
    expect(route.querySelector("[data-route-chip]")!.textContent).toBe("当前：gpt-5.4");
    const pressed = [...route.querySelectorAll('[aria-pressed="true"][data-model]')].map((b) => b.getAttribute("data-model"));
    expect(pressed).toEqual(["gpt-5.4"]);
    expect(route.querySelector('[data-model="gpt-5.4"]')!.textContent).not.toContain("💰");
    expect(route.querySelector('[data-model="claude-sonnet-5"]')!.textContent).toContain("💰");
    expect(route.querySelector('[data-model="kimi-k3"]')!.textContent).not.toContain("💰");
    // The tooltip is the description, else the label.
    expect(route.querySelector('[data-model="claude-sonnet-5"]')!.getAttribute("title")).toBe("编程之王 · 费额度");
    expect(route.querySelector('[data-model="grok-4.5"]')!.getAttribute("title")).toBe("Grok 4.5 · xAI");
  });

  const DIRECT = { running: true, port: 15722, direct: true, kind: "zeplon", model: "deepseek-v4-flash-codex", label: "DeepSeek V4 Flash（省 · 直连）" };

  it("marks the default model while the route goes direct", async () => {
    hostWith(statusOf({ ...DIRECT, on_proxy: true }));
    renderZone();
    const route = section("route");
    await waitFor(() => expect(route.querySelector("[data-route-chip]")!.textContent).toBe("当前：DeepSeek V4 Flash（省 · 直连）"));
    const pressed = [...route.querySelectorAll('[aria-pressed="true"][data-model]')].map((b) => b.getAttribute("data-model"));
    expect(pressed).toEqual(["deepseek-v4-flash"]);
  });

  it.each([
    {
      name: "another cloud model, through the proxy",
      pick: "gemini-3.1-pro-preview",
      reply: { running: true, port: 15722, direct: false, kind: "zeplon", model: "gemini-3.1-pro-preview", label: "Gemini 3.1 Pro · 谷歌" },
      toast: "已切到 Gemini 3.1 Pro · 谷歌 · 重启 Codex 生效",
    },
    { name: "the default model, direct", pick: "deepseek-v4-flash", reply: DIRECT, toast: "已切到 DeepSeek V4 Flash · 重启 Codex 生效" },
    {
      name: "a host that left the default in effect",
      pick: "gemini-3.1-pro-preview",
      reply: DIRECT,
      toast: "切换失败: Codex 仍在用 DeepSeek V4 Flash（省 · 直连）",
    },
    { name: "a reply that names nothing", pick: "kimi-k3", reply: null, toast: "切换失败: Codex 仍在用 ?" },
  ])("says a pick switched only when the route in effect is the one picked: $name", async ({ pick, reply, toast }) => {
    hostWith().on("codex_proxy_start", reply);
    renderZone();
    fireEvent.click(section("route").querySelector(`[data-model="${pick}"]`)!);
    await waitFor(() => expect(toasts).toEqual([toast]));
  });

  it("a custom route in effect highlights no cloud model and shows itself in the custom toggle", async () => {
    hostWith(statusOf({ on_proxy: true, direct: false, running: true, kind: "custom", model: "deepseek-v4-flash", label: "My Kimi" }));
    renderZone();
    const route = section("route");
    await waitFor(() => expect(route.querySelector("[data-route-chip]")!.textContent).toBe("当前：My Kimi"));
    expect(route.querySelectorAll('[aria-pressed="true"][data-model]')).toHaveLength(0);
    const toggle = within(route).getByRole("button", { name: /用自己的订阅/ });
    expect(toggle.textContent).toContain("当前：My Kimi");
    expect(toggle.textContent).toContain("展开");
  });

  it("connects a custom endpoint with trimmed inputs, and asks for the model name when it is blank", async () => {
    hostWith().on("codex_proxy_start", {
      direct: false,
      kind: "custom",
      label: "kimi-k2-0711-preview",
      model: "kimi-k2-0711-preview",
      port: 15722,
      running: true,
    });
    renderZone();
    const route = section("route");
    fireEvent.click(within(route).getByRole("button", { name: /用自己的订阅/ }));
    expect(within(route).getByText("收起")).toBeTruthy();
    const base = within(route).getByPlaceholderText("端点 Base URL（如 https://api.moonshot.cn/v1，留空=zeplon云）");
    const model = within(route).getByPlaceholderText("模型名（如 kimi-k2-0711-preview）");
    const key = within(route).getByPlaceholderText("你的 API Key（留空=用zeplon云设备 Key）");
    expect(key.getAttribute("type")).toBe("password");

    fireEvent.change(model, { target: { value: "   " } });
    fireEvent.click(within(route).getByRole("button", { name: "接入自定义端点" }));
    expect(toasts).toEqual(["请填模型名（如 kimi-k2-0711-preview）"]);
    expect(host.callsOf("codex_proxy_start")).toHaveLength(0);

    fireEvent.change(base, { target: { value: "  https://up.example/v1/ " } });
    fireEvent.change(model, { target: { value: " kimi-k2-0711-preview " } });
    fireEvent.change(key, { target: { value: " sk-mine " } });
    fireEvent.click(within(route).getByRole("button", { name: "接入自定义端点" }));
    await waitFor(() => expect(toasts).toContain("已切到自定义端点 · 重启 Codex 生效"));
    expect(host.callsOf("codex_proxy_start")[0]!.args).toEqual({
      route: {
        kind: "custom",
        model: "kimi-k2-0711-preview",
        label: "kimi-k2-0711-preview",
        base_url: "https://up.example/v1/",
        key: "sk-mine",
      },
    });
  });

  it("reports a failed switch and turns the route off through stop", async () => {
    hostWith(statusOf({ on_proxy: true, direct: true, running: true, model: "deepseek-v4-flash", label: "X" }))
      .fail("codex_proxy_start", "代理端口 15722 已被其他进程占用（可能是之前留下的代理），新代理没有启动")
      .on("codex_proxy_stop", { running: false });
    renderZone();
    const route = section("route");
    const stop = within(route).getByRole("button", { name: "关闭路由（直连贵 GPT）" });
    await waitFor(() => expect(stop).toHaveProperty("disabled", false));

    fireEvent.click(route.querySelector('[data-model="glm-5.2"]')!);
    await waitFor(() =>
      expect(toasts).toEqual(["切换失败: 代理端口 15722 已被其他进程占用（可能是之前留下的代理），新代理没有启动"]),
    );

    host.on("codex_proxy_status", OFF);
    fireEvent.click(stop);
    await waitFor(() => expect(toasts).toContain("已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）"));
    expect(host.callsOf("codex_proxy_stop")).toHaveLength(1);
    await waitFor(() => expect(route.querySelector("[data-route-chip]")!.textContent).toBe("已关 · 直连贵的 GPT"));
    expect(stop).toHaveProperty("disabled", true);
  });

  it("shows what the stop could not give back as a warning under its text", async () => {
    const lost = "Codex 的 config.toml 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：model_provider（Kavio 的改动记录和备份都不在了）";
    hostWith(statusOf({ on_proxy: true, direct: true, running: true })).on("codex_proxy_stop", {
      running: false,
      note: lost,
      notes: [{ kind: "not_restored", text: lost, warning: true }],
    });
    const shown: Array<[string, string | undefined]> = [];
    renderZone({ onToast: (text, tone) => shown.push([text, tone]) });
    const stop = within(section("route")).getByRole("button", { name: "关闭路由（直连贵 GPT）" });
    await waitFor(() => expect(stop).toHaveProperty("disabled", false));
    fireEvent.click(stop);
    await waitFor(() =>
      expect(shown).toEqual([[`已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）\n${lost}`, "warning"]]),
    );
  });

  it("a custom start the host did not put in effect is no success", async () => {
    hostWith().on("codex_proxy_start", { direct: true, kind: "zeplon", label: "DeepSeek V4 Flash（省 · 直连）", model: "deepseek-v4-flash-codex" });
    const shown: Array<[string, string | undefined]> = [];
    renderZone({ onToast: (text, tone) => shown.push([text, tone]) });
    const route = section("route");
    fireEvent.click(within(route).getByRole("button", { name: /用自己的订阅/ }));
    fireEvent.change(within(route).getByPlaceholderText("模型名（如 kimi-k2-0711-preview）"), { target: { value: "kimi-k2" } });
    fireEvent.click(within(route).getByRole("button", { name: "接入自定义端点" }));
    await waitFor(() => expect(shown).toEqual([["切换失败: Codex 仍在用 DeepSeek V4 Flash（省 · 直连）", "failed"]]));
  });
});

describe("the station", () => {
  it.each([
    { name: "nothing yet", codex: { app_installed: false, app_version: null, driver_managed: false }, driver: null, readiness: "待配置", n: 0 },
    { name: "a failed status read", codex: { error: "读取失败" }, driver: null, readiness: "待配置", n: 0 },
    {
      name: "the driver status naming the cloud",
      codex: { app_installed: false, app_version: null, driver_managed: false },
      driver: { codex_provider: "Kavio_Zeplon", codex_model: "deepseek-v4-flash-codex" },
      readiness: "还差一步",
      n: 1,
    },
    { name: "installed and managed", codex: { app_installed: true, app_version: "26.1.3", driver_managed: true }, driver: null, readiness: "已就绪", n: 2 },
  ])("counts readiness for $name", async ({ codex, driver, readiness, n }) => {
    hostWith(OFF, codex);
    renderZone({ driver });
    await loaded();
    const chip = section("station").querySelector("[data-readiness]")!;
    expect(chip.textContent).toBe(readiness);
    expect(chip.getAttribute("data-readiness")).toBe(String(n));
    expect(section("delivery").textContent).toContain(`${n}/2 ready`);
  });

  it("shows what the driver status says when only it knows the cloud took Codex over", async () => {
    hostWith();
    renderZone({ driver: { codex_provider: "zeplon", codex_model: "deepseek-v4-flash-codex" } });
    await loaded();
    const driverRow = section("status").querySelector('[data-status-row="driver"]')!;
    expect(driverRow.textContent).toContain("deepseek-v4-flash-codex");
    expect(within(driverRow as HTMLElement).getByRole("button", { name: "换模型 / 换驱动" })).toBeTruthy();
    const steps = section("delivery");
    expect(steps.querySelector('[data-step="2"]')!.textContent).toContain("完成");
    expect(steps.querySelector('[data-step="2"]')!.textContent).toContain("换模型");
    // Written, but nothing in this visit has tested it: the verify step is not done.
    expect(steps.querySelector('[data-step="3"]')!.textContent).toContain("配置已写入，还没实测连通");
    expect(steps.querySelector('[data-step="3"]')!.textContent).toContain("待处理");
    // Not installed, so the last step waits.
    expect(steps.querySelector('[data-step="4"]')!.textContent).toContain("待处理");
  });

  it("opens the installed desktop app through the shell's launcher, or by itself without one", async () => {
    const entry = tool("codex-app", { name: "Codex 桌面版", installed: true, launch_app: "Codex", summary: "OpenAI 官方桌面版" });
    hostWith(OFF, { app_installed: true, app_version: "26.1.3", driver_managed: false });
    const launched: unknown[] = [];
    const { unmount } = renderZone({ tools: [entry as never], onLaunch: (t) => launched.push(t) });
    await loaded();
    expect(section("status").textContent).toContain("26.1.3");
    expect(section("delivery").querySelector('[data-step="1"]')!.textContent).toContain("已安装 26.1.3");
    fireEvent.click(within(section("station")).getByRole("button", { name: "打开 Codex" }));
    fireEvent.click(within(section("install")).getByRole("button", { name: "打开应用" }));
    expect(launched).toEqual([entry, entry]);
    expect(within(section("install")).getByText("已安装")).toBeTruthy();
    unmount();

    host.on("launch_app", null);
    renderZone({ tools: [entry as never] });
    await loaded();
    fireEvent.click(within(section("station")).getByRole("button", { name: "打开 Codex" }));
    await waitFor(() => expect(toasts).toEqual(["正在打开 Codex 桌面版…"]));
    expect(host.callsOf("launch_app").map((c) => c.args)).toEqual([{ app: "Codex" }]);
  });

  it("sends the install action to the Mac guide, and a failing guide stays silent", async () => {
    hostWith().fail("open_codex_guide", "打不开");
    renderZone({ tools: [tool("codex-app", { name: "Codex 桌面版", summary: "桌面版" }) as never] });
    await loaded();
    fireEvent.click(within(section("station")).getByRole("button", { name: "安装教程" }));
    await waitFor(() => expect(host.callsOf("open_codex_guide")).toHaveLength(1));
    expect(toasts).toEqual(["Mac 版 Codex 请下载官方 DMG，拖到 Applications 后回 Kavio 重新检测"]);
    expect(host.callsOf("install_tool")).toHaveLength(0);
    // The entry is not installed: its card offers the guide under a manual-install chip.
    const card = section("install");
    expect(within(card).getByText("手动安装")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "安装教程" }));
    fireEvent.click(within(section("status")).getByRole("button", { name: "自动装不上？点这里手动安装" }));
    await waitFor(() => expect(host.callsOf("open_codex_guide")).toHaveLength(3));
    fireEvent.click(document.querySelector('[data-section="advanced"]')!);
    await waitFor(() => expect(host.callsOf("open_codex_local_guide")).toHaveLength(1));
  });

  it("installs the desktop app itself on Windows and shows why an install did not finish", async () => {
    const agent = vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    try {
      hostWith().on("install_tool", { ok: false, tool: "codex-app", version: null, attempts: 2, error: "winget 不可用" });
      renderZone();
      await loaded();
      fireEvent.click(within(section("status")).getByRole("button", { name: "打开 Mac 安装教程" }));
      await waitFor(() => expect(document.querySelector("[data-install-box]")?.textContent).toContain("winget 不可用"));
      expect(document.querySelector("[data-install-box]")!.textContent).toContain("自动安装没完成");
      expect(host.callsOf("install_tool").map((c) => c.args)).toEqual([{ toolId: "codex-app" }]);
      expect(host.callsOf("open_codex_guide")).toHaveLength(0);
      // The status is read again after the attempt.
      await waitFor(() => expect(host.callsOf("codex_status")).toHaveLength(2));
    } finally {
      agent.mockRestore();
    }
  });

  it("keeps the last 8 install lines of Codex from the wizard event, and stops listening when it leaves", async () => {
    hostWith();
    const { unmount } = renderZone();
    await loaded();
    await waitFor(() => expect(host.listenerCount("kavio:wizard")).toBe(1));
    act(() => {
      host.emit("kavio:wizard", { tool: "codex-app", phase: "install", line: "开始" });
      host.emit("kavio:wizard", { tool: "claude-code", phase: "install", line: "别的工具" });
    });
    // One line is no box yet.
    expect(document.querySelector("[data-install-box]")).toBeNull();
    act(() => {
      for (let i = 1; i <= 9; i++) {
        const phase = i === 8 ? "repair" : i === 9 ? "verify" : "install";
        host.emit("kavio:wizard", { tool: i % 2 ? "codex" : "codex-app", phase, line: `第 ${i} 行` });
      }
    });
    const lines = [...document.querySelectorAll("[data-install-box] .cx-logline")].map((l) => l.textContent);
    expect(lines).toEqual([
      "安装：第 2 行",
      "安装：第 3 行",
      "安装：第 4 行",
      "安装：第 5 行",
      "安装：第 6 行",
      "安装：第 7 行",
      "修复：第 8 行",
      "验证：第 9 行",
    ]);
    unmount();
    await waitFor(() => expect(host.listenerCount("kavio:wizard")).toBe(0));
  });
});

describe("connecting Codex to the cloud", () => {
  function connectHost() {
    return hostWith()
      .on("get_device_key", { key: "sk-device-0123456789", recharge_url: "https://x/r", balance: null, charged: false })
      .on("apply_provider", {});
  }

  it("writes the provider for Codex, tests it live and reads the status again", async () => {
    connectHost().on("test_provider", { ok: true, api: "openai", latency_ms: 300, reply: "pong", error: null });
    const onDriverChanged = vi.fn();
    renderZone({ onDriverChanged });
    await loaded();
    host.on("codex_status", { app_installed: false, app_version: null, driver_managed: true });
    fireEvent.click(within(section("station")).getByRole("button", { name: "一键接zeplon云" }));
    await waitFor(() => expect(toasts).toEqual(["已把 Codex 接到zeplon云，并通过 responses 实测"]));
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: "sk-device-0123456789",
      model: null,
      targets: ["codex"],
    });
    expect(host.callsOf("test_provider")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: "sk-device-0123456789",
      model: null,
      api: "openai",
    });
    await waitFor(() => expect(section("station").querySelector("[data-readiness]")!.textContent).toBe("还差一步"));
    expect(host.callsOf("codex_status")).toHaveLength(2);
    // The shell reads the driver status again, so the model line follows.
    expect(onDriverChanged).toHaveBeenCalledTimes(1);
  });

  it.each([
    { error: "HTTP 502 bad gateway", text: "配置已写入，但连通测试失败：HTTP 502 bad gateway" },
    { error: null, text: "配置已写入，但连通测试失败：请检查余额/网络" },
  ])("says the configuration is written when the live test fails ($error)", async ({ error, text }) => {
    connectHost().on("test_provider", { ok: false, api: "openai", latency_ms: 0, reply: "", error });
    renderZone();
    await loaded();
    fireEvent.click(within(section("status")).getByRole("button", { name: "一键接zeplon云" }));
    await waitFor(() => expect(toasts).toEqual([text]));
  });

  it("shows the balance message when the cloud refuses for lack of balance, and ignores a second click meanwhile", async () => {
    let reject: (e: unknown) => void = () => {};
    connectHost().on("apply_provider", () => new Promise((_, r) => (reject = r)));
    renderZone();
    await loaded();
    const button = within(section("status")).getByRole("button", { name: "一键接zeplon云" });
    fireEvent.click(button);
    await waitFor(() => expect(within(section("status")).getByRole("button", { name: "接入中…" })).toBeTruthy());
    fireEvent.click(within(section("station")).getByRole("button", { name: "一键接zeplon云" }));
    await waitFor(() => expect(host.callsOf("apply_provider")).toHaveLength(1));
    await act(async () => reject("curl 退出码 22：HTTP 403 insufficient balance"));
    await waitFor(() => expect(toasts).toEqual(["接入失败：zeplon云余额不足，请去「② zeplon云·充值」补充余额后再试"]));
    expect(host.callsOf("get_device_key")).toHaveLength(1);
    expect(host.callsOf("test_provider")).toHaveLength(0);
  });

  it.each([
    ["HTTP 403", "接入失败：zeplon云余额不足，请去「② zeplon云·充值」补充余额后再试"],
    ["Billing hard limit reached; invalid request", "接入失败：zeplon云余额不足，请去「② zeplon云·充值」补充余额后再试"],
    ["401 Unauthorized", "接入失败：Key 暂时不可用，请先充值后刷新；仍不行再重新接入zeplon云驱动"],
    ["拿不到设备 Key: 读取失败", "接入失败：Key 暂时不可用，请先充值后刷新；仍不行再重新接入zeplon云驱动"],
    ["curl: (28) Operation timed out after 15000 ms", "接入失败：连接超时，检查下网络再试一次"],
    ["连接超时", "接入失败：连接超时，检查下网络再试一次"],
    ["curl 退出码 6：Could not resolve host", "接入失败：网络连不上，检查下网络再试一次"],
    ["Network is unreachable", "接入失败：网络连不上，检查下网络再试一次"],
    ["写 codex 配置失败: 磁盘已满", "接入失败，可去「AI 设置」页手动配置 Codex"],
  ])("classifies %j", (error, text) => {
    expect(connectFailureText(error)).toBe(text);
  });
});

describe("the state the driver shows is the state reached", () => {
  function driverTile() {
    const tiles = section("station").querySelectorAll<HTMLElement>(".cx-tile");
    return tiles[1]!;
  }

  function connectHost(test: unknown) {
    return hostWith()
      .on("get_device_key", { key: "sk-device-0123456789", recharge_url: "https://x/r", balance: null, charged: false })
      .on("apply_provider", {})
      .on("test_provider", test);
  }

  it.each([
    {
      name: "a passed live test",
      test: { ok: true, api: "openai", latency_ms: 300, reply: "pong", error: null },
      tile: ["连通已验证", "Connection verified"],
      tone: "on",
      dot: "dot-on",
      step: "接入时已做 responses 连通测试",
      stepDone: true,
      readiness: "1",
    },
    {
      name: "a failed live test",
      test: { ok: false, api: "openai", latency_ms: 0, reply: "", error: "curl 退出码 6：Could not resolve host" },
      tile: ["连通测试失败", "Connection test failed"],
      tone: "error",
      dot: "dot-error",
      step: "连通测试失败：curl 退出码 6：Could not resolve host",
      stepDone: false,
      readiness: "0",
    },
    {
      name: "a test that could not run",
      test: () => Promise.reject("curl: (28) Operation timed out"),
      tile: ["连通测试失败", "Connection test failed"],
      tone: "error",
      dot: "dot-error",
      step: "连通测试失败：curl: (28) Operation timed out",
      stepDone: false,
      readiness: "0",
    },
  ])("after connecting with $name", async ({ test, tile, tone, dot, step, stepDone, readiness }) => {
    connectHost(test);
    renderZone();
    await loaded();
    expect(driverTile().textContent).toContain("待接入");
    host.on("codex_status", { app_installed: false, app_version: null, driver_managed: true });
    fireEvent.click(within(section("station")).getByRole("button", { name: "一键接zeplon云" }));
    await waitFor(() => expect(driverTile().textContent).toContain(tile[0]));
    await waitFor(() => expect(section("station").querySelector("[data-readiness]")!.getAttribute("data-readiness")).toBe(readiness));
    expect(driverTile().getAttribute("data-tone")).toBe(tone);
    expect(driverTile().querySelector(".dot")!.classList.contains(dot)).toBe(true);
    expect(section("status").querySelector('[data-status-row="driver"] .dot')!.classList.contains(dot)).toBe(true);
    const verify = section("delivery").querySelector('[data-step="3"]')!;
    expect(verify.textContent).toContain(step);
    expect(verify.textContent).toContain(stepDone ? "完成" : "待处理");
    expect(translate("en", tile[0]!)).toBe(tile[1]);
  });

  it.each([
    { name: "no kept test", kept: null, tile: "已接入", tone: "neutral", dot: "dot-off", step: "配置已写入，还没实测连通", ready: "1" },
    {
      name: "a kept passed test",
      kept: { ok: true, api: "openai", latency_ms: 300, error: null, at: 1 },
      tile: "连通已验证",
      tone: "on",
      dot: "dot-on",
      step: "responses 连通测试已通过",
      ready: "1",
    },
    {
      name: "a kept failed test",
      kept: { ok: false, api: "openai", latency_ms: 0, error: "curl 退出码 6：Could not resolve host", at: 1 },
      tile: "连通测试失败",
      tone: "error",
      dot: "dot-error",
      step: "连通测试失败：curl 退出码 6：Could not resolve host",
      ready: "0",
    },
  ])("after a reload shows the link as the host kept it: $name", async ({ kept, tile, tone, dot, step, ready }) => {
    hostWith(statusOf({ ...OFF, link_test: kept }), { app_installed: false, app_version: null, driver_managed: true });
    renderZone();
    await loaded();
    await waitFor(() => expect(driverTile().textContent).toContain(tile));
    expect(driverTile().getAttribute("data-tone")).toBe(tone);
    // Only a passed test draws the green border, only a failed one the red.
    expect(driverTile().classList.contains("cx-tile-on")).toBe(tone === "on");
    expect(driverTile().classList.contains("cx-tile-error")).toBe(tone === "error");
    expect(driverTile().querySelector(".dot")!.classList.contains(dot)).toBe(true);
    expect(section("status").querySelector('[data-status-row="driver"] .dot')!.classList.contains(dot)).toBe(true);
    expect(section("delivery").querySelector('[data-step="3"]')!.textContent).toContain(step);
    expect(section("station").querySelector("[data-readiness]")!.getAttribute("data-readiness")).toBe(ready);
  });

  it("calls a link that is only written Configured in English, and tests it live from the verify step", async () => {
    localStorage.setItem("kavio.lang", "en");
    try {
      connectHost({ ok: false, api: "openai", latency_ms: 0, reply: "", error: "Could not resolve host" });
      host.on("codex_status", { app_installed: false, app_version: null, driver_managed: true });
      renderZone();
      await loaded();
      expect(driverTile().textContent).toBe("DriverConfigured");
      expect(driverTile().textContent).not.toContain("Connected");
      const verify = section("delivery").querySelector<HTMLElement>('[data-step="3"]')!;
      expect(verify.textContent).toContain("Configuration written, connection not tested yet");

      fireEvent.click(within(verify).getByRole("button", { name: "Test it live" }));
      await waitFor(() => expect(toasts).toEqual(["The connectivity test failed: Could not resolve host"]));
      expect(host.callsOf("apply_provider")).toHaveLength(0);
      expect(host.callsOf("test_provider")[0]!.args).toEqual({ providerId: "zeplon", apiKey: "sk-device-0123456789", model: null, api: "openai" });
      expect(driverTile().textContent).toBe("DriverConnection test failed");

      host.on("test_provider", { ok: true, api: "openai", latency_ms: 120, reply: "pong", error: null });
      fireEvent.click(within(verify).getByRole("button", { name: "Test it live" }));
      await waitFor(() => expect(driverTile().textContent).toBe("DriverConnection verified"));
      expect(verify.textContent).toContain("The Responses connectivity test passed");
    } finally {
      localStorage.removeItem("kavio.lang");
    }
  });
});

describe("task generator and library", () => {
  it("puts the translated placeholder where the marker was while the fill is blank, and the fill as written otherwise", async () => {
    hostWith();
    renderZone();
    const composer = section("composer");
    const first = TASK_TEMPLATES[0]!;
    const task = () => composer.querySelector("[data-generated-task]")!.textContent;
    expect(task()).toBe(first.prompt.replace("{{FILL}}", first.fillPlaceholder));
    expect(composer.textContent).toContain("上面还没填内容");

    fireEvent.click(within(composer).getByRole("button", { name: "复制" }));
    await waitFor(() => expect(toasts).toEqual(["已复制到剪贴板"]));
    expect(clipboard).toEqual([task()]);

    // Text with replacement patterns goes in literally.
    const fill = "  导出 $& 和 $1 以及 {{FILL}}  ";
    fireEvent.change(within(composer).getByPlaceholderText(first.fillPlaceholder), { target: { value: fill } });
    expect(task()).toBe(first.prompt.replace("{{FILL}}", () => fill.trim()));
    expect(composer.textContent).not.toContain("上面还没填内容");

    // Another scenario clears the fill.
    fireEvent.click(composer.querySelector('[data-template="fix-bug"]')!);
    const bug = TASK_TEMPLATES.find((t) => t.id === "fix-bug")!;
    expect((within(composer).getByPlaceholderText(bug.fillPlaceholder) as HTMLTextAreaElement).value).toBe("");
    expect(within(composer).getByText("现象")).toBeTruthy();
    expect(composer.querySelector('[data-template="fix-bug"]')!.getAttribute("aria-pressed")).toBe("true");

    clipboardFails = true;
    fireEvent.click(within(composer).getByRole("button", { name: "复制" }));
    await waitFor(() => expect(toasts).toContain("复制失败，请手动选中文本复制"));
  });

  it("filters by category, generates from a card and copies every template", async () => {
    hostWith();
    renderZone();
    const library = section("library");
    expect(library.textContent).toContain("12 个标准任务话术");
    expect([...library.querySelectorAll("[data-category]")].map((b) => b.textContent)).toEqual(templateCategories());
    expect(library.querySelectorAll("[data-template-card]")).toHaveLength(12);

    fireEvent.click(library.querySelector('[data-category="代码"]')!);
    expect([...library.querySelectorAll("[data-template-card]")].map((c) => c.getAttribute("data-template-card"))).toEqual([
      "first-codebase",
      "implement-feature",
      "review-changes",
    ]);

    const composer = section("composer");
    fireEvent.change(composer.querySelector("textarea")!, { target: { value: "我的需求" } });
    const scrolled: string[] = [];
    // jsdom has no scrolling; the page calls it where the web view has it.
    const scroll = vi.fn(function (this: Element, _options?: ScrollIntoViewOptions) {
      scrolled.push(this.id);
    });
    Element.prototype.scrollIntoView = scroll;
    const card = library.querySelector<HTMLElement>('[data-template-card="review-changes"]')!;
    fireEvent.click(within(card).getByRole("button", { name: "用它生成" }));
    expect(scrolled).toEqual(["codex-task-composer"]);
    expect(composer.querySelector('[data-template="review-changes"]')!.getAttribute("aria-pressed")).toBe("true");
    expect(composer.querySelector("textarea")!.value).toBe("");

    fireEvent.click(within(card).getByRole("button", { name: "复制" }));
    await waitFor(() => expect(clipboard).toHaveLength(1));
    const review = TASK_TEMPLATES.find((t) => t.id === "review-changes")!;
    expect(clipboard[0]).toBe(review.prompt.replace("{{FILL}}", review.fillPlaceholder));

    fireEvent.click(within(library).getByRole("button", { name: "全部复制" }));
    await waitFor(() => expect(clipboard).toHaveLength(2));
    const blocks = clipboard[1]!.split("\n\n---\n\n");
    expect(blocks).toHaveLength(12);
    expect(blocks[0]).toBe(`# 接手陌生项目先分析\n${generateTask(TASK_TEMPLATES[0]!, "", (s) => s)}`);
    expect(blocks.every((b, i) => b.startsWith(`# ${TASK_TEMPLATES[i]!.title}\n`))).toBe(true);

    fireEvent.click(within(section("station")).getByRole("button", { name: "任务模板库" }));
    expect(scrolled).toEqual(["codex-task-composer", "codex-template-library"]);
    expect(scroll.mock.calls.every(([options]) => (options as ScrollIntoViewOptions).behavior === "smooth")).toBe(true);
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });

  it("keeps each template's shape: one marker, its fill heading in 【】 and key safety in the bug and delivery tasks", () => {
    expect(TASK_TEMPLATES.map((t) => t.id)).toEqual([
      "first-codebase",
      "implement-feature",
      "fix-bug",
      "review-changes",
      "generate-tests",
      "ui-polish",
      "docs-readme",
      "project-init",
      "idea-to-plan",
      "multi-agent-plan",
      "prompt-refine",
      "safe-release",
    ]);
    for (const tpl of TASK_TEMPLATES) {
      const rows = tpl.prompt.split("\n");
      expect(rows[1], tpl.id).toBe(`【${tpl.fillHeading}】`);
      expect(rows[2], tpl.id).toBe("{{FILL}}");
      expect(tpl.prompt.split("{{FILL}}"), tpl.id).toHaveLength(2);
      expect(rows.some((r) => /^1\. /.test(r)), tpl.id).toBe(true);
    }
    for (const id of ["fix-bug", "safe-release"]) {
      const prompt = TASK_TEMPLATES.find((t) => t.id === id)!.prompt;
      expect(prompt).toMatch(/不要.*(粘贴|索要).*(API Key|Key)、密码或 token/);
      expect(prompt).toMatch(/模板、文档、报告或日志/);
    }
  });

  it("has English for every text of the templates, with the marker kept once", () => {
    for (const tpl of TASK_TEMPLATES) {
      for (const source of [tpl.title, tpl.summary, tpl.category, tpl.fillHeading, tpl.fillPlaceholder, ...tpl.questions]) {
        expect(englishTable.has(source), source).toBe(true);
      }
      const english = translate("en", tpl.prompt);
      expect(english, tpl.id).not.toBe(tpl.prompt);
      expect(english.split("{{FILL}}"), tpl.id).toHaveLength(2);
      expect(english.split("\n")[1], tpl.id).toBe(`[${translate("en", tpl.fillHeading)}]`);
    }
  });

  it("generates the English task in English", async () => {
    localStorage.setItem("kavio.lang", "en");
    hostWith();
    renderZone();
    const composer = section("composer");
    expect(composer.querySelector("[data-generated-task]")!.textContent).toMatch(
      /^Do not change any files yet\.[\s\S]*\[My goal\]\nWrite what you need to achieve/,
    );
    expect(screen.getByText("Codex model route")).toBeTruthy();
    await waitFor(() => expect(screen.getByText("Off · straight to the pricey GPT")).toBeTruthy());
  });
});
