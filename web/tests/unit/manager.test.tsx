import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import Manager, { type ManagerProps } from "../../src/pages/Manager";
import { NoticeBandContext } from "../../src/shell/Toast";
import { I18nProvider, translate } from "../../src/i18n";
import { usageMarkdown } from "../../src/pages/manager/model";
import { deferred, installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

const DEVICE_KEY = "sk-devicekey-0123456789abcdef";
const USER_KEY = "sk-user-stored-9876";

function provider(id: string, fields: Record<string, unknown> = {}) {
  return {
    id,
    name: id,
    summary: `${id} 的介绍`,
    openai_base: `https://${id}.example/v1`,
    anthropic_base: null,
    model: `${id}-model`,
    small_model: `${id}-small`,
    codex_model: "",
    codex_wire_api: "chat",
    key_url: `https://${id}.example/keys`,
    key_hint: "sk- 开头",
    builtin_recharge: false,
    recommended: false,
    builtin: true,
    api_key: "",
    ...fields,
  };
}

const ZEPLON = provider("zeplon", {
  name: "zeplon云（Kavio 内置）",
  anthropic_base: "https://api.zeplon.cn",
  model: "deepseek-v4-flash",
  codex_model: "deepseek-v4-flash-codex",
  builtin_recharge: true,
  recommended: true,
  key_url: "https://zeplon.cn/recharge",
});
const OFFICIAL = provider("official", { name: "官方直连（还原）", openai_base: "", model: "", key_url: "https://claude.ai/" });
const MINE = provider("custom-mine", { name: "我的中转", builtin: false, api_key: USER_KEY, model: "relay-1" });
// The same relay with an Anthropic-style address, which Claude Code can switch to.
const MINE_FOR_CLAUDE = { ...MINE, anthropic_base: "https://custom-mine.example/anthropic" };

interface Note {
  kind: string;
  text: string;
  warning: boolean;
}

/** The host's reply to a switch of one tool: its text, and beside it the answer with the notes apart. */
function answered(target: string, tool: string, text: string, notes: Note[] = []) {
  return {
    [target]: [text, ...notes.map((n) => n.text)].join(" · "),
    answers: { [target]: { tool, outcome: "done", text, notes } },
  };
}

function driver(fields: Record<string, unknown> = {}) {
  return {
    claude_base: null,
    claude_model: null,
    codex_provider: null,
    codex_model: null,
    clawx_model: null,
    clawx_installed: false,
    hermes_model: null,
    hermes_installed: false,
    active: {},
    claude_own_key: false,
    codex_own_key: false,
    state_version: 1,
    ...fields,
  };
}

interface Setup {
  providers?: unknown[];
  driver?: unknown;
  hidden?: string[];
  addable?: unknown[];
  deviceKey?: unknown;
  trend?: unknown;
  usage?: unknown;
}

function setupHost(s: Setup = {}): FakeHost {
  const host = installFakeHost()
    .on("list_providers", s.providers ?? [ZEPLON, provider("zeplon-claude"), MINE, OFFICIAL])
    .on("get_driver_status", s.driver ?? driver())
    .on("hidden_providers", s.hidden ?? [])
    .on("addable_providers", s.addable ?? [])
    .on("get_usage_trend", s.trend ?? { daily: [], today_tokens: 0, week_tokens: 0, samples: 0 })
    .on("query_local_usage", s.usage ?? { days: 30, items: [], source: "local" })
    .on("plugin:opener|open_url", null);
  if (s.deviceKey === undefined) {
    host.on("get_device_key", {
      key: DEVICE_KEY,
      recharge_url: "https://zeplon.cn/recharge?key=x",
      charged: true,
      balance: { tokens: 1, cny: 12.5, text: "¥12.50" },
    });
  } else if (s.deviceKey !== null) {
    host.on("get_device_key", s.deviceKey);
  } else {
    host.fail("get_device_key", "curl: (6) Could not resolve host");
  }
  return host;
}

function renderPage(props: Partial<ManagerProps> = {}) {
  const callbacks = {
    onDeviceKeyChange: vi.fn(),
    onRecharge: vi.fn(),
    onGoCodex: vi.fn(),
    onGoAdvanced: vi.fn(),
  };
  const utils = render(
    <I18nProvider>
      <Manager viewId="manage" {...callbacks} {...props} />
    </I18nProvider>,
  );
  return { ...utils, ...callbacks };
}

async function loaded(host: FakeHost) {
  await waitFor(() => expect(host.callsOf("addable_providers").length).toBeGreaterThan(0));
  await waitFor(() => expect(document.querySelector('[data-provider]')).not.toBeNull());
}

function row(id: string): HTMLElement {
  const el = document.querySelector<HTMLElement>(`[data-provider="${id}"]`);
  if (!el) throw new Error(`no row ${id}`);
  return el;
}

function rowHead(id: string): HTMLElement {
  return row(id).querySelector<HTMLElement>('[role="button"]')!;
}

function message(): string | null {
  return screen.queryByTestId("page-message")?.textContent ?? null;
}

async function chooseTarget(id: string) {
  fireEvent.click(document.querySelector(`[data-target="${id}"][role="tab"]`)!);
  await waitFor(() => expect(screen.getByTestId("provider-list").getAttribute("data-target")).toBe(id));
}

describe("loading", () => {
  it("loads the five lists together, the device key and the local usage; hides the old entries", async () => {
    const host = setupHost();
    const { onDeviceKeyChange } = renderPage();
    await loaded(host);
    for (const name of ["list_providers", "get_driver_status", "hidden_providers", "addable_providers", "get_device_key"]) {
      expect(host.callsOf(name).length, name).toBeGreaterThan(0);
    }
    expect(host.callsOf("get_usage_trend")[0]!.args).toEqual({ days: 14 });
    await waitFor(() => expect(host.callsOf("query_local_usage")[0]?.args).toEqual({ days: 30 }));
    await waitFor(() => expect(onDeviceKeyChange).toHaveBeenCalledWith(expect.objectContaining({ key: DEVICE_KEY })));
    expect(document.querySelector('[data-provider="zeplon-claude"]')).toBeNull();
    expect(screen.getByTestId("balance-text").textContent).toBe("¥12.50");
    const key = screen.getByTitle(DEVICE_KEY);
    expect(key.textContent).toBe("sk-devic…cdef");
    // The stored key of a user provider is nowhere in the page.
    expect(document.body.innerHTML).not.toContain(USER_KEY);
  });

  it("without a device key shows …, still tops up without an address and still loads local usage", async () => {
    const host = setupHost({
      deviceKey: null,
      usage: { days: 30, items: [{ tool: "claude", model: "m1", count: 2, input_tokens: 10, output_tokens: 5, cny: 1 }] },
    });
    const { onRecharge } = renderPage();
    await loaded(host);
    expect(screen.getByTestId("balance-text").textContent).toBe("…");
    fireEvent.click(screen.getByRole("button", { name: "充值开通" }));
    expect(onRecharge).toHaveBeenCalledWith(null);
    await waitFor(() => expect(host.callsOf("query_local_usage").length).toBe(1));

    // The cloud entry has no key until one is typed.
    fireEvent.click(within(row("zeplon")).getByTitle("测试连通"));
    await waitFor(() => expect(message()).toBe("请先填入 Key 再测试"));
    expect(host.callsOf("test_provider")).toEqual([]);
    expect(rowHead("zeplon").getAttribute("aria-expanded")).toBe("true");
  });

  it.each([
    ["low balance", { charged: true, balance: { cny: 0.3, text: "¥0.30" } }, "余额偏低，Codex 大模型可能不够一次请求", true, "补充余额"],
    ["charged", { charged: true, balance: { cny: 3, text: "¥3.00" } }, "AI 按量扣费，不用不扣", false, "补充余额"],
    ["empty", { charged: false, balance: { tokens: 0, cny: 0, text: "余额不足，请充值" } }, "余额不足，请充值后使用 AI", true, "充值开通", "余额不足，请充值"],
    // The cloud did not answer: no balance was read, so none is claimed.
    ["unread", { charged: false, balance: null }, "连不上zeplon云，余额暂时查不到，稍后点刷新再看", false, "充值开通", "查不到余额"],
    ["charged, amount unknown", { charged: true, balance: { text: "¥?" } }, "AI 按量扣费，不用不扣", false, "补充余额"],
  ])("balance strip when %s", async (_name, fields, line, red, button, shown?: string) => {
    const host = setupHost({ deviceKey: { key: DEVICE_KEY, recharge_url: "https://zeplon.cn/r", ...fields } });
    renderPage();
    await loaded(host);
    await waitFor(() => expect(screen.getByText(line)).toBeTruthy());
    expect(screen.getByTestId("balance-text").classList.contains("text-danger")).toBe(red);
    expect(screen.getByRole("button", { name: button })).toBeTruthy();
    if (shown) expect(screen.getByTestId("balance-text").textContent).toBe(shown);
  });

  it.each([
    ["a balance was read", (host: FakeHost) => host, "已刷新余额", "done"],
    [
      "the cloud did not answer",
      (host: FakeHost) =>
        host.on("get_device_key", { key: DEVICE_KEY, recharge_url: "https://zeplon.cn/recharge?key=x", charged: false, balance: null }),
      "连不上zeplon云，余额暂时查不到，稍后点刷新再看",
      "failed",
    ],
    ["the key could not be had", (host: FakeHost) => host.fail("get_device_key", "读取本机标识失败"), "刷新余额失败：读取本机标识失败", "failed"],
  ])("refresh says done only when %s", async (_name, then, said, tone) => {
    const host = setupHost();
    const { onRecharge } = renderPage();
    await loaded(host);
    await waitFor(() => expect(host.callsOf("get_device_key").length).toBe(1));
    then(host);
    fireEvent.click(screen.getByTitle("刷新"));
    expect(message()).toBe("正在查余额…");
    await waitFor(() => expect(message()).toBe(said));
    expect(host.callsOf("get_device_key").length).toBe(2);
    expect(screen.getByTestId("page-message").getAttribute("data-tone")).toBe(tone);
    fireEvent.click(screen.getByRole("button", { name: /补充余额|充值开通/ }));
    expect(onRecharge).toHaveBeenCalledWith("https://zeplon.cn/recharge?key=x");
  });

  it("shows its message in the shell's notice band, below the page rather than over it", async () => {
    const host = setupHost();
    const band = document.createElement("div");
    document.body.appendChild(band);
    render(
      <I18nProvider>
        <NoticeBandContext.Provider value={band}>
          <Manager viewId="manage" />
        </NoticeBandContext.Provider>
      </I18nProvider>,
    );
    await loaded(host);
    fireEvent.click(screen.getByTitle("刷新"));
    await waitFor(() => expect(message()).toBe("已刷新余额"));
    expect(band.contains(screen.getByTestId("page-message"))).toBe(true);
    expect(document.querySelector('[data-page="manage"] [data-testid="page-message"]')).toBeNull();
    band.remove();
  });
});

describe("targets and rows", () => {
  it("shows each card's state and the active row's disabled 使用中 until another model is typed", async () => {
    const host = setupHost({
      providers: [ZEPLON, MINE_FOR_CLAUDE, OFFICIAL],
      driver: driver({ active: { claude: "custom-mine", codex: "official" }, claude_model: "relay-1", codex_model: "gpt-5" }),
    });
    renderPage();
    await loaded(host);
    const status = (id: string) =>
      document.querySelector(`[data-target="${id}"][role="tab"] [data-testid="target-status"]`)!.textContent;
    expect(status("claude")).toBe("我的中转 · relay-1");
    expect(status("codex")).toBe("官方直连 · gpt-5");
    expect(status("clawx")).toBe("未配置 · 点此设置");

    // Nothing selected: the active row is open.
    const button = within(row("custom-mine")).getByTestId("switch-button") as HTMLButtonElement;
    expect(button.textContent).toBe("使用中");
    expect(button.disabled).toBe(true);
    fireEvent.change(within(row("custom-mine")).getByTestId("model-input"), { target: { value: "relay-2" } });
    expect(button.textContent).toBe("应用新模型");
    expect(button.disabled).toBe(false);
    host.on("apply_provider", answered("claude", "Claude Code", "已切到 我的中转（relay-2）"));
    fireEvent.click(button);
    await waitFor(() => expect(host.callsOf("apply_provider").length).toBe(1));
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({
      providerId: "custom-mine",
      apiKey: USER_KEY,
      model: "relay-2",
      targets: ["claude"],
    });
    await waitFor(() => expect(message()).toBe("Claude Code：已切到 我的中转（relay-2）"));
    await waitFor(() => expect(host.callsOf("list_providers").length).toBe(2));
  });

  it("greys the rows of a tool that is not installed and ignores clicks on them", async () => {
    const host = setupHost();
    renderPage();
    await loaded(host);
    await chooseTarget("hermes");
    expect(screen.getByTestId("provider-list").textContent).toContain(
      "Hermes还没安装 —— 可先在「我的 AI」装好，这里的配置装好即生效。",
    );
    expect(row("zeplon").classList.contains("mgr-row-off")).toBe(true);
    fireEvent.click(rowHead("zeplon"));
    expect(rowHead("zeplon").getAttribute("aria-expanded")).toBe("false");
  });

  it("selects a row by click, Enter or Space and unselects it again", async () => {
    const host = setupHost();
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("zeplon"));
    expect(rowHead("zeplon").getAttribute("aria-expanded")).toBe("true");
    fireEvent.keyDown(rowHead("zeplon"), { key: " " });
    expect(rowHead("zeplon").getAttribute("aria-expanded")).toBe("false");
    fireEvent.keyDown(rowHead("custom-mine"), { key: "Enter" });
    expect(rowHead("custom-mine").getAttribute("aria-expanded")).toBe("true");
    expect(within(row("custom-mine")).getByTestId("switch-button").textContent).toBe("启用");
  });

  // The page does not guess whether the cheap route came on: the host's note says so.
  it.each([
    ["DeepSeek-V4-Pro", [{ kind: "codex_route_on", text: "已自动开 Codex 省钱路由", warning: false }]],
    ["", [{ kind: "codex_route_on", text: "已自动开 Codex 省钱路由", warning: false }]],
    ["gpt-5.3-codex", []],
  ])("Codex on the cloud entry with model %j shows the host's answer with its notes %j", async (model, notes) => {
    const done = `已切到 zeplon云（Kavio 内置）（${model || "deepseek-v4-flash-codex"}）`;
    const host = setupHost().on("apply_provider", answered("codex", "Codex", done, notes));
    renderPage();
    await loaded(host);
    await chooseTarget("codex");
    fireEvent.click(rowHead("zeplon"));
    const r = row("zeplon");
    expect(r.textContent).toContain("⚠️ Codex 只认 Responses 协议");
    expect(within(r).getByTestId("model-input")).toHaveProperty("value", "deepseek-v4-flash-codex");
    fireEvent.change(within(r).getByTestId("model-input"), { target: { value: model } });
    fireEvent.click(within(r).getByTestId("switch-button"));
    await waitFor(() => expect(host.callsOf("apply_provider").length).toBe(1));
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: DEVICE_KEY,
      model: model || null,
      targets: ["codex"],
    });
    await waitFor(() => expect(message()).toBe([`Codex：${done}`, ...notes.map((n) => n.text)].join("\n")));
    expect(screen.getByTestId("page-message").getAttribute("data-tone")).toBe("done");
    // The row was not the active one: the selection is cleared.
    expect(rowHead("zeplon").getAttribute("aria-expanded")).toBe("false");
  });

  it("switches ClawX through its managed apply and restores the official login with the placeholder key", async () => {
    const host = setupHost({ driver: driver({ clawx_installed: true, active: { claude: "custom-mine" } }) })
      .on("apply_clawx_managed", answered("clawx", "ClawX", "已把 ClawX 模型切到 zeplon云（Kavio 内置）（deepseek-v4-flash）"))
      .on("apply_provider", answered("claude", "Claude Code", "已还原官方配置"));
    renderPage();
    await loaded(host);
    await chooseTarget("clawx");
    fireEvent.click(rowHead("zeplon"));
    fireEvent.click(within(row("zeplon")).getByTestId("switch-button"));
    await waitFor(() => expect(host.callsOf("apply_clawx_managed").length).toBe(1));
    expect(host.callsOf("apply_clawx_managed")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: DEVICE_KEY,
      model: "deepseek-v4-flash",
    });
    await waitFor(() =>
      expect(message()).toBe("ClawX / OpenClaw：已把 ClawX 模型切到 zeplon云（Kavio 内置）（deepseek-v4-flash）\n（已自动重启 ClawX 生效）"),
    );

    await chooseTarget("claude");
    fireEvent.click(rowHead("official"));
    const button = within(row("official")).getByTestId("switch-button");
    expect(button.textContent).toBe("还原官方登录");
    fireEvent.click(button);
    await waitFor(() => expect(host.callsOf("apply_provider").length).toBe(1));
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({
      providerId: "official",
      apiKey: "-",
      model: null,
      targets: ["claude"],
    });
    await waitFor(() => expect(message()).toBe("Claude Code：已还原官方配置"));
  });

  it("refuses a switch without a key and reports a failed one", async () => {
    const host = setupHost({
      providers: [provider("deepseek", { anthropic_base: "https://deepseek.example/anthropic" })],
    }).fail("apply_provider", "写 settings.json 失败: 只读");
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("deepseek"));
    fireEvent.click(within(row("deepseek")).getByTestId("switch-button"));
    expect(message()).toBe("请先填入 deepseek 的 API Key");
    expect(screen.getByTestId("page-message").getAttribute("data-tone")).toBe("hint");
    expect(host.callsOf("apply_provider")).toEqual([]);

    fireEvent.change(within(row("deepseek")).getByTestId("key-input"), { target: { value: "  sk-typed  " } });
    fireEvent.click(within(row("deepseek")).getByTestId("switch-button"));
    await waitFor(() => expect(message()).toBe("切换失败：写 settings.json 失败: 只读"));
    expect(host.callsOf("apply_provider")[0]!.args.apiKey).toBe("sk-typed");
  });

  it("tells a failed switch in English, the host's own words included", async () => {
    localStorage.setItem("kavio.lang", "en");
    const host = setupHost({
      providers: [provider("deepseek", { anthropic_base: "https://deepseek.example/anthropic", api_key: USER_KEY })],
    }).fail(
      "apply_provider",
      "写 config.toml 失败: 磁盘满了；已撤回本次对 Claude Code 的改动，Codex 的配置保持原样，没有工具被切换",
    );
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("deepseek"));
    fireEvent.click(within(row("deepseek")).getByTestId("switch-button"));
    await waitFor(() =>
      expect(message()).toBe(
        "Switch failed: Writing config.toml failed: 磁盘满了; the changes to Claude Code were undone and the settings of Codex were left as they were, no tool was switched",
      ),
    );
  });

  it("does not offer Claude Code a provider without an Anthropic-style address, and offers it to Codex", async () => {
    const openai = provider("openai", { name: "OpenAI 官方", api_key: USER_KEY });
    const host = setupHost({ providers: [ZEPLON, openai, OFFICIAL] });
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("openai"));
    const button = within(row("openai")).getByTestId("switch-button") as HTMLButtonElement;
    expect(button.textContent).toBe("启用");
    expect(button.disabled).toBe(true);
    const reason = "OpenAI 官方 没有 Anthropic 接口地址，Claude Code 接不上它";
    expect(button.title).toBe(reason);
    expect(within(row("openai")).getByTestId("switch-blocked").textContent).toBe(reason);

    await chooseTarget("codex");
    fireEvent.click(rowHead("openai"));
    const forCodex = within(row("openai")).getByTestId("switch-button") as HTMLButtonElement;
    expect(forCodex.disabled).toBe(false);
    expect(within(row("openai")).queryByTestId("switch-blocked")).toBeNull();
  });
});

// The message line draws what the code that knew the outcome said: done,
// failed or a mere hint, each with its own icon and colour.
describe("the message line's outcome", () => {
  function tone(): string | null {
    return screen.queryByTestId("page-message")?.getAttribute("data-tone") ?? null;
  }

  const LOST = "Claude Code 的 settings.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：env.ANTHROPIC_BASE_URL、env.ANTHROPIC_MODEL（Kavio 的改动记录和备份都不在了）";
  it.each([
    ["a switch that failed", "failed", "切换失败：写 settings.json 失败: 只读", "alert", "text-danger"],
    ["a switch that worked", "done", "Claude Code：已切到 deepseek（deepseek-model）", "status", "text-success"],
    ["a switch with a value that could not come back", "warning", `Claude Code：已还原官方配置\n${LOST}`, "alert", "text-warning"],
  ])("%s is drawn as %s", async (_name, expected, text, role, colour) => {
    const host = setupHost({
      providers: [provider("deepseek", { anthropic_base: "https://deepseek.example/anthropic", api_key: "sk-x", model: "" })],
    });
    if (expected === "failed") host.fail("apply_provider", "写 settings.json 失败: 只读");
    else if (expected === "done") host.on("apply_provider", answered("claude", "Claude Code", "已切到 deepseek（deepseek-model）"));
    else host.on("apply_provider", answered("claude", "Claude Code", "已还原官方配置", [{ kind: "not_restored", text: LOST, warning: true }]));
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("deepseek"));
    fireEvent.click(within(row("deepseek")).getByTestId("switch-button"));
    await waitFor(() => expect(message()).toBe(text));
    expect(tone()).toBe(expected);
    const line = screen.getByTestId("page-message");
    expect(line.getAttribute("role")).toBe(role);
    expect(line.querySelector("svg")!.getAttribute("class")).toContain(colour);
  });

  it("a warning stays until it is closed", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const host = setupHost({
        providers: [provider("deepseek", { anthropic_base: "https://deepseek.example/anthropic", api_key: "sk-x", model: "" })],
      }).on("apply_provider", answered("claude", "Claude Code", "已还原官方配置", [{ kind: "not_restored", text: LOST, warning: true }]));
      renderPage();
      await loaded(host);
      fireEvent.click(rowHead("deepseek"));
      fireEvent.click(within(row("deepseek")).getByTestId("switch-button"));
      await waitFor(() => expect(tone()).toBe("warning"));
      await act(async () => {
        vi.advanceTimersByTime(10_000);
      });
      expect(tone()).toBe("warning");
      fireEvent.click(within(screen.getByTestId("page-message")).getByRole("button", { name: "关闭" }));
      expect(screen.queryByTestId("page-message")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failed connection test and a failed test call are no success", async () => {
    const host = setupHost();
    host.on("test_provider", { ok: false, api: "openai", latency_ms: 9, reply: null, error: "401 Unauthorized" });
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("custom-mine"));
    fireEvent.click(within(row("custom-mine")).getByTitle("测试连通"));
    await waitFor(() => expect(message()).toBe("我的中转 测试失败"));
    expect(tone()).toBe("failed");

    host.on("test_provider", { ok: true, api: "openai", latency_ms: 7, reply: "pong", error: null });
    fireEvent.click(within(row("custom-mine")).getByTitle("测试连通"));
    await waitFor(() => expect(message()).toBe("我的中转 连通 ✓ 7ms"));
    expect(tone()).toBe("done");

    host.fail("test_provider", "boom");
    fireEvent.click(within(row("custom-mine")).getByTitle("测试连通"));
    await waitFor(() => expect(message()).toBe("测试异常：boom"));
    expect(tone()).toBe("failed");
  });
});

describe("test and fetch", () => {
  it("tests in the provider's API style and shows the reply or the error", async () => {
    const host = setupHost();
    let reply: unknown = { ok: true, api: "anthropic", latency_ms: 42, reply: "pong", error: null };
    host.on("test_provider", () => reply);
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("zeplon"));
    fireEvent.click(within(row("zeplon")).getByTitle("测试连通"));
    await waitFor(() => expect(message()).toBe("zeplon云（Kavio 内置） 连通 ✓ 42ms"));
    expect(host.callsOf("test_provider")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: DEVICE_KEY,
      model: null,
      api: "anthropic",
    });
    expect(within(row("zeplon")).getByTestId("test-result").textContent).toBe("「pong」 · 42ms");

    reply = { ok: false, api: "openai", latency_ms: 9, reply: null, error: "401 Unauthorized" };
    fireEvent.click(rowHead("custom-mine"));
    fireEvent.change(within(row("custom-mine")).getByTestId("model-input"), { target: { value: " relay-x " } });
    fireEvent.click(within(row("custom-mine")).getByTitle("测试连通"));
    await waitFor(() => expect(message()).toBe("我的中转 测试失败"));
    expect(host.callsOf("test_provider")[1]!.args).toEqual({
      providerId: "custom-mine",
      apiKey: USER_KEY,
      model: "relay-x",
      api: "openai",
    });
    const box = within(row("custom-mine")).getByTestId("test-result");
    expect(box.textContent).toBe("401 Unauthorized");
    expect(box.classList.contains("mgr-result-bad")).toBe(true);

    host.fail("test_provider", "unknown command: test_provider");
    fireEvent.click(within(row("custom-mine")).getByTitle("测试连通"));
    await waitFor(() => expect(message()).toBe("测试异常：unknown command: test_provider"));
  });

  it("fetches the model list into the suggestions, after the preset's own", async () => {
    const host = setupHost().on("list_remote_models", ["relay-1", "relay-big", "relay-small"]);
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("custom-mine"));
    fireEvent.click(within(row("custom-mine")).getByTitle("拉取该供应商真实可用的模型清单"));
    await waitFor(() => expect(message()).toBe("已拉取 3 个可用模型 —— 下拉里选，或直接手填"));
    expect(host.callsOf("list_remote_models")[0]!.args).toEqual({ providerId: "custom-mine", apiKey: USER_KEY });
    const options = [...row("custom-mine").querySelectorAll("datalist option")].map((o) => [
      o.getAttribute("value"),
      o.getAttribute("label"),
    ]);
    expect(options).toEqual([
      ["relay-1", "relay-1（预设默认）"],
      ["relay-big", "relay-big"],
      ["relay-small", "relay-small"],
    ]);

    host.fail("list_remote_models", "HTTP 404");
    fireEvent.click(within(row("custom-mine")).getByTitle("拉取该供应商真实可用的模型清单"));
    await waitFor(() => expect(message()).toBe("拉取失败：HTTP 404 —— 可直接手填模型 id"));
  });

  it("offers the whole cloud catalogue for the cloud entry and warns about costly models", async () => {
    const host = setupHost();
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("zeplon"));
    const labels = [...row("zeplon").querySelectorAll("datalist option")].map((o) => o.getAttribute("label"));
    expect(labels[0]).toBe("★ DeepSeek V4 Flash · 最快最省（默认）");
    expect(labels.length).toBeGreaterThan(10);
    fireEvent.change(within(row("zeplon")).getByTestId("model-input"), { target: { value: "gpt-5.5" } });
    expect(row("zeplon").textContent).toContain("⚠️ 海外前沿旗舰");
  });
});

describe("kept tests", () => {
  const FAILED = { ok: false, api: "openai", latency_ms: 9, error: "401 Unauthorized", at: Date.UTC(2025, 4, 6, 7, 8) };
  const PASSED = { ok: true, api: "anthropic", latency_ms: 42, error: null, at: Date.UTC(2025, 4, 6, 7, 9) };
  const OTHER = provider("relay-two", { name: "另一个中转", builtin: false, api_key: "sk-two-stored-5555" });

  /** A host that answers kept_provider_test as the back end does: only for exactly the test that was made. */
  function keptHost(kept: Record<string, unknown>, providers: unknown[] = [ZEPLON, MINE, OTHER, OFFICIAL]) {
    return setupHost({ providers }).on(
      "kept_provider_test",
      (a: Record<string, unknown>) => kept[`${a.providerId}|${a.apiKey}|${a.model}|${a.api}`] ?? null,
    );
  }
  const KEPT = {
    [`zeplon|${DEVICE_KEY}|null|anthropic`]: PASSED,
    [`custom-mine|${USER_KEY}|null|openai`]: FAILED,
  };

  const dot = (id: string) => row(id).querySelector<HTMLElement>('[data-testid="test-dot"]');
  const box = (id: string) => row(id).querySelector<HTMLElement>('[data-testid="test-result"]');

  it("shows what the host kept when the page opens again: failed red, passed green, nothing where none", async () => {
    const host = keptHost(KEPT);
    renderPage();
    await loaded(host);
    await waitFor(() => expect(dot("custom-mine")).not.toBeNull());
    await waitFor(() => expect(dot("zeplon")).not.toBeNull());
    // Asked once per row with what its ⚡ button would send; never for the official entry.
    const asked = host
      .callsOf("kept_provider_test")
      .map((c) => c.args)
      .sort((a, b) => String(a.providerId).localeCompare(String(b.providerId)));
    expect(asked).toEqual([
      { providerId: "custom-mine", apiKey: USER_KEY, model: null, api: "openai" },
      { providerId: "relay-two", apiKey: "sk-two-stored-5555", model: null, api: "openai" },
      { providerId: "zeplon", apiKey: DEVICE_KEY, model: null, api: "anthropic" },
    ]);

    // The rows stay closed, the dots say it already.
    expect(dot("custom-mine")!.classList.contains("dot-error")).toBe(true);
    expect(dot("custom-mine")!.getAttribute("title")).toBe("连通测试失败");
    expect(dot("zeplon")!.classList.contains("dot-on")).toBe(true);
    expect(dot("relay-two")).toBeNull();
    expect(dot("official")).toBeNull();

    fireEvent.click(rowHead("custom-mine"));
    expect(box("custom-mine")!.textContent).toBe("401 Unauthorized");
    expect(box("custom-mine")!.classList.contains("mgr-result-bad")).toBe(true);
    expect(box("custom-mine")!.getAttribute("title")).toMatch(/^测试于 /);
    fireEvent.click(rowHead("zeplon"));
    expect(box("zeplon")!.textContent).toBe("上次测试连通 ✓ · 42ms");
    expect(box("zeplon")!.classList.contains("mgr-result-ok")).toBe(true);
    fireEvent.click(rowHead("relay-two"));
    expect(box("relay-two")).toBeNull();
    expect(document.body.innerHTML).not.toContain(USER_KEY);
  });

  it.each([
    ["key", "key-input", "sk-user-typed-0001", { apiKey: "sk-user-typed-0001" }],
    ["model", "model-input", "relay-large", { model: "relay-large" }],
  ])("shows nothing for another %s until it is the tested one again", async (_what, input, value, changed) => {
    const host = keptHost(KEPT);
    renderPage();
    await loaded(host);
    fireEvent.click(rowHead("custom-mine"));
    await waitFor(() => expect(box("custom-mine")?.textContent).toBe("401 Unauthorized"));

    fireEvent.change(within(row("custom-mine")).getByTestId(input), { target: { value } });
    // At once, not only when the host has answered for the new test.
    expect(box("custom-mine")).toBeNull();
    expect(dot("custom-mine")).toBeNull();
    const askedFor = { providerId: "custom-mine", apiKey: USER_KEY, model: null, api: "openai", ...changed };
    await waitFor(() => expect(host.callsOf("kept_provider_test").map((c) => c.args)).toContainEqual(askedFor));
    expect(box("custom-mine")).toBeNull();

    fireEvent.change(within(row("custom-mine")).getByTestId(input), { target: { value: "" } });
    await waitFor(() => expect(box("custom-mine")?.textContent).toBe("401 Unauthorized"));
  });

  it("shows nothing after a reload once the provider's stored key changed", async () => {
    let host = keptHost(KEPT);
    const first = renderPage();
    await loaded(host);
    await waitFor(() => expect(dot("custom-mine")).not.toBeNull());
    first.unmount();
    removeFakeHost();

    host = keptHost(KEPT, [ZEPLON, { ...MINE, api_key: "sk-user-renewed-4321" }, OFFICIAL]);
    renderPage();
    await loaded(host);
    await waitFor(() => expect(dot("zeplon")).not.toBeNull());
    await waitFor(() =>
      expect(host.callsOf("kept_provider_test").map((c) => c.args.apiKey)).toContain("sk-user-renewed-4321"),
    );
    fireEvent.click(rowHead("custom-mine"));
    expect(box("custom-mine")).toBeNull();
    expect(dot("custom-mine")).toBeNull();
  });

  it("a test made now replaces the kept one, also when the kept answer comes late", async () => {
    const late = deferred<unknown>();
    const host = keptHost(KEPT)
      .on("kept_provider_test", (a: Record<string, unknown>) => (a.providerId === "custom-mine" ? late.promise : null))
      .on("test_provider", { ok: true, api: "openai", latency_ms: 5, reply: "pong", error: null });
    renderPage();
    await loaded(host);
    await waitFor(() =>
      expect(host.callsOf("kept_provider_test").map((c) => c.args.providerId)).toContain("custom-mine"),
    );
    fireEvent.click(rowHead("custom-mine"));
    fireEvent.click(within(row("custom-mine")).getByTitle("测试连通"));
    await waitFor(() => expect(box("custom-mine")?.textContent).toBe("「pong」 · 5ms"));
    await act(async () => {
      late.resolve(FAILED);
      await late.promise;
    });
    expect(box("custom-mine")!.textContent).toBe("「pong」 · 5ms");
    expect(box("custom-mine")!.getAttribute("data-kept")).toBe("false");
    expect(dot("custom-mine")!.classList.contains("dot-on")).toBe(true);
  });
});

describe("editing the list", () => {
  it("removes after confirmation, naming the tools that use the provider", async () => {
    const host = setupHost({ driver: driver({ active: { claude: "custom-mine", hermes: "custom-mine" } }) })
      .on("plugin:dialog|message", true)
      .on("delete_provider", null);
    renderPage();
    await loaded(host);
    fireEvent.click(within(row("custom-mine")).getByTitle("删除"));
    await waitFor(() => expect(host.callsOf("delete_provider").length).toBe(1));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toBe(
      [
        "删除自定义供应商「我的中转」？",
        "自定义供应商删掉就没了，需要时得重新填一次。",
        "⚠️ Claude Code / Hermes 正在用它。移除只影响这个列表，**不会改动它们已配好的配置** —— 要换请另选一个供应商启用，或选「官方直连（还原）」。",
      ].join("\n"),
    );
    expect(host.callsOf("delete_provider")[0]!.args).toEqual({ id: "custom-mine" });
    await waitFor(() => expect(message()).toBe("已移除「我的中转」"));

    host.on("plugin:dialog|message", false);
    fireEvent.click(within(row("zeplon")).getByTitle("从列表移除"));
    await waitFor(() => expect(host.callsOf("plugin:dialog|message").length).toBe(2));
    expect(host.callsOf("plugin:dialog|message")[1]!.args.message).toBe(
      [
        "把「zeplon云（Kavio 内置）」从列表移除？",
        "移除后它不会自己回来，需要时可在列表底部再添加回来。",
        "这只影响这个列表，不会改动你已经配好的任何 AI 工具。",
      ].join("\n"),
    );
    expect(host.callsOf("delete_provider").length).toBe(1);
    expect(within(row("official")).queryByTitle("从列表移除")).toBeNull();
  });

  it("offers a removed built-in as a chip and in the add dialog", async () => {
    const host = setupHost({ hidden: ["deepseek", "zeplon-gpt"], addable: [provider("deepseek", { name: "DeepSeek 官方" })] })
      .on("restore_provider", null);
    renderPage();
    await loaded(host);
    const chips = screen.getByTestId("hidden-providers");
    expect(chips.textContent).toBe("已移除：DeepSeek 官方zeplon-gpt");
    fireEvent.click(within(chips).getByRole("button", { name: "DeepSeek 官方" }));
    await waitFor(() => expect(message()).toBe("已把「DeepSeek 官方」加回列表"));
    expect(host.callsOf("restore_provider")[0]!.args).toEqual({ id: "deepseek" });

    fireEvent.click(screen.getByRole("button", { name: "添加供应商" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByTestId("addable").textContent).toContain("Kavio 内置 · 一键添加");
    fireEvent.click(within(within(dialog).getByTestId("addable")).getByRole("button", { name: /DeepSeek 官方/ }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(host.callsOf("restore_provider").length).toBe(2));

    host.fail("restore_provider", "没有这个内置驱动");
    fireEvent.click(within(screen.getByTestId("hidden-providers")).getByRole("button", { name: "zeplon-gpt" }));
    await waitFor(() => expect(message()).toBe("添加失败：没有这个内置驱动"));
  });

  it("moves a row past the unlisted older ids and reloads when the order cannot be saved", async () => {
    const host = setupHost().on("set_provider_order", null);
    renderPage();
    await loaded(host);
    const shownOrder = () => [...document.querySelectorAll("[data-provider]")].map((e) => e.getAttribute("data-provider"));
    expect(shownOrder()).toEqual(["zeplon", "custom-mine", "official"]);
    expect((within(row("zeplon")).getByTitle("上移（排前面 = 更优先）") as HTMLButtonElement).disabled).toBe(true);
    expect((within(row("official")).getByTitle("下移") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(row("custom-mine")).getByTitle("上移（排前面 = 更优先）"));
    expect(shownOrder()).toEqual(["custom-mine", "zeplon", "official"]);
    await waitFor(() => expect(host.callsOf("set_provider_order").length).toBe(1));
    expect(host.callsOf("set_provider_order")[0]!.args).toEqual({
      ids: ["custom-mine", "zeplon-claude", "zeplon", "official"],
    });

    host.fail("set_provider_order", "写 provider-prefs.json 失败");
    const loads = host.callsOf("list_providers").length;
    fireEvent.click(within(row("zeplon")).getByTitle("下移"));
    await waitFor(() => expect(host.callsOf("list_providers").length).toBe(loads + 1));
    expect(message()).toBeNull();
  });

  it("adds a provider from a preset and gives a second non-Latin name its own id", async () => {
    const host = setupHost({ providers: [ZEPLON, provider("custom--", { name: "中转甲", builtin: false })] }).on(
      "add_provider",
      null,
    );
    renderPage();
    await loaded(host);
    fireEvent.click(screen.getByRole("button", { name: "添加供应商" }));
    let dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("添加供应商")).toBeTruthy();
    const save = within(dialog).getByRole("button", { name: "保存" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "DeepSeek 官方" }));
    expect(within(dialog).getByTestId("field-base")).toHaveProperty("value", "https://api.deepseek.com/v1");
    expect(within(dialog).getByRole("button", { name: "DeepSeek 官方" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(within(dialog).getByTestId("field-key"), { target: { value: "sk-new " } });
    fireEvent.change(within(dialog).getByTestId("field-small"), { target: { value: "" } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(message()).toBe("已保存「DeepSeek 官方」"));
    expect(host.callsOf("add_provider")[0]!.args.provider).toEqual({
      id: "custom-deepseek-",
      name: "DeepSeek 官方",
      summary: "",
      openai_base: "https://api.deepseek.com/v1",
      anthropic_base: "https://api.deepseek.com/anthropic",
      model: "deepseek-v4-flash",
      small_model: "deepseek-v4-flash",
      codex_model: "",
      key_url: "https://platform.deepseek.com/api_keys",
      key_hint: "sk- 开头",
      api_key: "sk-new",
      recommended: false,
      builtin: false,
      builtin_recharge: false,
    });
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "添加供应商" }));
    dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "自定义" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.change(within(dialog).getByTestId("field-name"), { target: { value: "中转乙" } });
    fireEvent.change(within(dialog).getByTestId("field-base"), { target: { value: "http://127.0.0.1:9/v1" } });
    fireEvent.change(within(dialog).getByTestId("field-model"), { target: { value: " m1 " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(host.callsOf("add_provider").length).toBe(2));
    const second = host.callsOf("add_provider")[1]!.args.provider as Record<string, unknown>;
    expect(second.id).toBe("custom---2");
    expect(second.anthropic_base).toBeNull();
    expect(second.small_model).toBe("m1");
  });

  it("edits a user provider under its own id and keeps the dialog open when saving fails", async () => {
    const host = setupHost().fail("add_provider", "至少要填一个端点");
    renderPage();
    await loaded(host);
    fireEvent.click(within(row("custom-mine")).getByTitle("编辑"));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("编辑供应商")).toBeTruthy();
    expect(within(dialog).queryByText("预设供应商")).toBeNull();
    expect(within(dialog).getByTestId("field-name")).toHaveProperty("value", "我的中转");
    fireEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(message()).toBe("保存失败：至少要填一个端点"));
    expect(host.callsOf("add_provider")[0]!.args.provider).toMatchObject({ id: "custom-mine", api_key: USER_KEY });
    expect(screen.getByRole("dialog")).toBeTruthy();
    // The backdrop closes it.
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(within(row("zeplon")).queryByTitle("编辑")).toBeNull();
  });
});

describe("usage bill", () => {
  const USAGE = {
    days: 30,
    total_cny: 3.5,
    total_calls: 12,
    total_input_tokens: 150_000,
    total_output_tokens: 2_000,
    items: [
      { tool: "codex", model: "gpt-5", count: 2, input_tokens: 120_000, output_tokens: 1_000, cny: 2.5 },
      { tool: "claude", model: "claude-sonnet", count: 6, input_tokens: 25_000, output_tokens: 600, cny: 0.75 },
      { tool: "claude", model: "claude-haiku", count: 4, input_tokens: 5_000, output_tokens: 400, cny: 0.25 },
    ],
    source: "local",
  };

  async function openBill() {
    fireEvent.click(screen.getByRole("button", { name: /用量账单/ }));
  }

  it("shows the bars, the rows by model and by tool, and switches the window", async () => {
    const host = setupHost({
      usage: USAGE,
      trend: {
        daily: [
          { date: "2026-05-01", tokens: 0 },
          { date: "2026-05-02", tokens: 50_000 },
        ],
        today_tokens: 12_345,
        week_tokens: 123_456,
      },
    });
    renderPage();
    await loaded(host);
    expect(screen.getByTestId("balance-strip").textContent).toContain("1.2 万");
    expect(screen.getByTestId("balance-strip").textContent).toContain("12 万");
    await openBill();
    await waitFor(() => expect(screen.getByTestId("spending")).toBeTruthy());
    const bars = [...screen.getByTestId("daily-bars").querySelectorAll<HTMLElement>(".mgr-bar")].map((b) => b.style.height);
    expect(bars).toEqual(["2px", "74px"]);
    expect(screen.getByTestId("daily-bars").textContent).toBe("05-0105-02");
    const spending = screen.getByTestId("spending");
    expect(spending.textContent).toContain("最近 30 天，钱花在哪了");
    expect(spending.textContent).toContain("¥3.50");
    expect(spending.textContent).toContain("12 次调用");
    expect(spending.textContent).toContain("涉及 3 个模型");
    const rows = screen.getAllByTestId("spend-row");
    expect(rows[0]!.textContent).toBe("Codexgpt-5↑12万 ↓1000¥2.502 次");
    expect(rows[0]!.querySelector<HTMLElement>(".mgr-spend-bar")!.style.width).toBe("100%");
    expect(rows[2]!.querySelector<HTMLElement>(".mgr-spend-bar")!.style.width).toBe("10%");

    fireEvent.click(screen.getByRole("button", { name: "按工具" }));
    const groups = screen.getAllByTestId("spend-group").map((g) => g.firstElementChild!.textContent);
    expect(groups).toEqual(["Codex小计 ¥2.50 · 2 次", "Claude Code小计 ¥1.00 · 10 次"]);

    fireEvent.click(screen.getByRole("button", { name: "7 天" }));
    await waitFor(() => expect(host.callsOf("query_local_usage").at(-1)!.args).toEqual({ days: 7 }));
  });

  it.each([
    ["an empty reply", { days: 30, items: [] }],
    ["a failure form", { error: "读取会话日志失败" }],
  ])("hides the spending part for %s and shows the empty chart box", async (_name, usage) => {
    const host = setupHost({ usage });
    renderPage();
    await loaded(host);
    await openBill();
    await waitFor(() => expect(host.callsOf("query_local_usage").length).toBe(1));
    expect(screen.getByText("暂无数据 —— 多用几天、多刷新几次余额就有曲线了")).toBeTruthy();
    expect(screen.queryByTestId("spending")).toBeNull();
  });

  it.each([
    ["zh", 1, 12_345, "1 token", "1.2 万 token", "2026-05-01 · 1 token"],
    ["en", 1, 2, "1 token", "2 tokens", "2026-05-01 · 1 token"],
    ["en", 0, 123_456, "0 tokens", "123k tokens", "2026-05-01 · 0 tokens"],
  ])("in %s, the bill's chips of %d and %d tokens read %j and %j", async (lang, today, week, todayText, weekText, tooltip) => {
    localStorage.setItem("kavio.lang", lang);
    const host = setupHost({ trend: { daily: [{ date: "2026-05-01", tokens: today }], today_tokens: today, week_tokens: week } });
    renderPage();
    await loaded(host);
    fireEvent.click(document.querySelector(".mgr-panel-head")!);
    const bill = (await screen.findByTestId("daily-bars")).closest("section")!;
    expect(within(bill).getByTestId("chip-today").querySelector("b")!.textContent).toBe(todayText);
    expect(within(bill).getByTestId("chip-week").querySelector("b")!.textContent).toBe(weekText);
    expect(within(bill).getByTestId("daily-bars").querySelector(".mgr-bar-col")!.getAttribute("title")).toBe(tooltip);
  });

  it.each([
    [1, 1, 2, "Total: about ¥0.50 · 1 call · input 1 token / output 2 tokens"],
    [2, 0, 1, "Total: about ¥0.50 · 2 calls · input 0 tokens / output 1 token"],
  ])("the English copy counts %d calls, %d and %d tokens in whole words", (calls, input, output, line) => {
    const usage = { days: 7, items: [{ tool: "claude", model: "m", count: calls, input_tokens: input, output_tokens: output, cny: 0.5 }] };
    expect(usageMarkdown(usage, 7, (source, vars) => translate("en", source, vars)).split("\n")[4]).toBe(line);
  });

  it("copies the usage table for an AI", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const host = setupHost({
      usage: { days: 7, items: [{ model: "m-x", count: 3, cny: 1.234 }, { tool: "claude", model: "m-y", count: 1, input_tokens: 7, output_tokens: 2, cny: 0.5 }] },
    });
    renderPage();
    await loaded(host);
    await openBill();
    await waitFor(() => expect(screen.getByTestId("spending")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "复制给 AI 分析" }));
    await waitFor(() => expect(message()).toBe("已复制。粘给任意 AI 即可，它会看到完整用量表"));
    expect(writeText.mock.calls[0]![0]).toBe(
      [
        "# 我的 AI 用量（最近 7 天）",
        "",
        "数据来自本机 Claude Code / Codex CLI 的会话日志，按模型聚合。花费是按各模型公开列表价折算的**估算值**，实际单价取决于我用的供应商（可能便宜不少）。",
        "",
        "合计：约 ¥1.73 · 4 次调用 · 输入 7 token / 输出 2 token",
        "",
        "| 工具 | 模型 | 调用次数 | 输入 token | 输出 token | 估算 ¥ |",
        "|---|---|---|---|---|---|",
        "| - | m-x | 3 | 0 | 0 | 1.23 |",
        "| claude | m-y | 1 | 7 | 2 | 0.50 |",
        "",
        "请帮我看：",
        "1. 钱主要花在哪、有没有明显浪费；",
        "2. 哪些活可以换更便宜的模型，怎么分工比较合理；",
        "3. 给我三件今天就能做的事，按性价比排序。",
      ].join("\n"),
    );
    delete (navigator as { clipboard?: unknown }).clipboard;
  });
});

describe("page message", () => {
  it("replaces the shown message at once and keeps each one for 3 s after it appeared", async () => {
    const host = setupHost({ providers: [provider("deepseek")] });
    renderPage();
    await loaded(host);
    // The refresh's own answer stays away: its first message is the one under test.
    host.on("get_device_key", () => deferred<unknown>().promise);
    vi.useFakeTimers();
    try {
      fireEvent.click(screen.getByTitle("刷新"));
      expect(message()).toBe("正在查余额…");
      act(() => vi.advanceTimersByTime(2900));
      fireEvent.click(within(row("deepseek")).getByTitle("测试连通"));
      expect(message()).toBe("请先填入 Key 再测试");
      // The first message's time is up; the second one stays its full 3 s.
      act(() => vi.advanceTimersByTime(100));
      expect(message()).toBe("请先填入 Key 再测试");
      act(() => vi.advanceTimersByTime(2890));
      expect(message()).toBe("请先填入 Key 再测试");
      act(() => vi.advanceTimersByTime(10));
      expect(message()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("more settings", () => {
  it("configures the desktop apps, lists the own-key presets and goes to the Codex zone", async () => {
    const host = setupHost({ driver: driver({ clawx_installed: true, clawx_model: "deepseek-v4-flash" }) });
    const { onGoCodex } = renderPage();
    await loaded(host);
    fireEvent.click(screen.getByRole("button", { name: /更多设置/ }));
    const clawx = document.querySelector<HTMLElement>('[data-app="clawx"]')!;
    expect(clawx.textContent).toContain("已装");
    expect(clawx.textContent).toContain("deepseek-v4-flash");
    expect(document.querySelector('[data-app="hermes"]')!.textContent).toContain("去「我的 AI」安装");
    fireEvent.click(within(clawx).getByRole("button", { name: "配置 →" }));
    expect(screen.getByTestId("provider-list").getAttribute("data-target")).toBe("clawx");

    expect(screen.getAllByRole("button", { name: "申请 Key" }).length).toBe(10);
    fireEvent.click(screen.getAllByRole("button", { name: "申请 Key" })[0]!);
    await waitFor(() => expect(host.callsOf("plugin:opener|open_url")[0]!.args).toEqual({ url: "https://platform.openai.com/api-keys" }));
    fireEvent.click(screen.getByRole("button", { name: /^Codex 专区/ }));
    expect(onGoCodex).toHaveBeenCalled();
  });

  it("leaves out the desktop apps and the Codex card when the shell gives no way there", async () => {
    const host = setupHost();
    render(
      <I18nProvider>
        <Manager viewId="manage" />
      </I18nProvider>,
    );
    await loaded(host);
    fireEvent.click(screen.getByRole("button", { name: /更多设置/ }));
    expect(screen.queryByText("桌面 App（图形版）")).toBeNull();
    expect(screen.queryByText("Codex 专区")).toBeNull();
    expect(screen.getByText("用自己的 Key？各模型官网与申请地址")).toBeTruthy();
  });
});
