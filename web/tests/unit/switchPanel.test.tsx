import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import {
  ProviderSwitch,
  currentModel,
  switchKey,
  type ProviderSwitchProps,
  type SwitchProvider,
} from "../../src/pages/ProviderSwitch";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

const ANTHROPIC = "http://127.0.0.1:9/anthropic";
const CLOUD: SwitchProvider = { id: "zeplon", name: "zeplon云", model: "deepseek-v4-flash", anthropic_base: ANTHROPIC, builtin: true, builtin_recharge: true, api_key: "" };
const DEEPSEEK: SwitchProvider = { id: "deepseek", name: "DeepSeek 官方", model: "deepseek-v4-flash", anthropic_base: ANTHROPIC, builtin: true, builtin_recharge: false, api_key: "" };
const OFFICIAL: SwitchProvider = { id: "official", name: "官方直连（还原）", model: "", builtin: true, builtin_recharge: false, api_key: "" };
const MINE: SwitchProvider = { id: "custom-1", name: "我的中转", model: "m1", anthropic_base: ANTHROPIC, builtin: false, builtin_recharge: false, api_key: "sk-mine" };
const NOKEY: SwitchProvider = { id: "custom-2", name: "没 Key 的", model: "m2", anthropic_base: ANTHROPIC, builtin: false, builtin_recharge: false, api_key: "" };
// Only OpenAI-style: Claude Code cannot use it.
const CHAT_ONLY: SwitchProvider = { id: "custom-3", name: "Dead Relay", model: "m3", anthropic_base: null, builtin: false, builtin_recharge: false, api_key: "sk-chat" };

const TOOLS: Record<string, string> = { claude: "Claude Code", codex: "Codex", clawx: "ClawX", qwen: "Qwen Code" };
const NAMES: Record<string, string> = Object.fromEntries([CLOUD, DEEPSEEK, MINE, NOKEY, CHAT_ONLY].map((p) => [p.id, p.name]));

/** The host's reply to a switch: each tool's text, and beside them its answer (with `notes` for every tool). */
function answered(args: Record<string, unknown>, notes: unknown[] = []) {
  const targets = args.targets as string[];
  const text =
    args.providerId === "official" ? "已还原官方配置" : `已切到 ${NAMES[String(args.providerId)]}（${(args.model as string | null) ?? "默认"}）`;
  return {
    ...Object.fromEntries(targets.map((t) => [t, text])),
    answers: Object.fromEntries(targets.map((t) => [t, { tool: TOOLS[t], outcome: "done", text, notes }])),
  };
}

let host: FakeHost;
let active: Record<string, string>;

beforeEach(() => {
  active = { claude: "deepseek" };
  host = installFakeHost()
    .on("list_providers", () => [CLOUD, DEEPSEEK, OFFICIAL, MINE, NOKEY, CHAT_ONLY])
    .on("get_driver_status", () => ({ active: { ...active }, claude_model: "deepseek-v4-flash", clawx_model: "glm-5.2", codex_model: "deepseek-v4-flash-codex" }))
    .on("get_device_key", { key: "sk-own-device-key" })
    .on("apply_provider", (args: Record<string, unknown>) => {
      for (const target of args.targets as string[]) active[target] = String(args.providerId);
      return answered(args);
    })
    .on("delete_provider", null);
});

afterEach(() => removeFakeHost());

function renderPanel(props: Partial<ProviderSwitchProps> = {}) {
  const all: ProviderSwitchProps = {
    targets: ["claude"],
    deviceKey: { key: "sk-device" },
    onToast: vi.fn(),
    onGoManage: vi.fn(),
    onSwitched: vi.fn(),
    ...props,
  };
  render(
    <I18nProvider>
      <ProviderSwitch {...all} />
    </I18nProvider>,
  );
  return all;
}

function row(id: string): HTMLElement {
  return document.querySelector(`[data-provider-id="${id}"]`) as HTMLElement;
}

function pick(id: string): HTMLButtonElement {
  return within(row(id)).getAllByRole("button")[0] as HTMLButtonElement;
}

async function loaded() {
  await waitFor(() => expect(row("zeplon")).toBeTruthy());
  await waitFor(() => expect(row("deepseek").className).toContain("ps-row-active"));
}

describe("provider switch rules", () => {
  it.each([
    [["claude"], "c"],
    [["codex"], "x"],
    [["claude", "codex"], "x"],
    [["hermes", "codex"], "h"],
    [["clawx", "hermes"], "w"],
  ])("current model of %j comes from %s", (targets, which) => {
    const status = { claude_model: "c", codex_model: "x", hermes_model: "h", clawx_model: "w" };
    expect(currentModel(targets, status)).toBe(which);
  });

  it("keys: official is '-', the cloud the device key, other presets none, user providers their own", () => {
    expect(switchKey(OFFICIAL, "dk")).toBe("-");
    expect(switchKey(CLOUD, "dk")).toBe("dk");
    expect(switchKey(CLOUD, null)).toBe("");
    expect(switchKey(DEEPSEEK, "dk")).toBe("");
    expect(switchKey(MINE, "dk")).toBe("sk-mine");
    expect(switchKey(NOKEY, "dk")).toBe("");
  });
});

describe("ProviderSwitch", () => {
  it("switches the cloud entry with the given device key in one click, reloads and reports", async () => {
    const props = renderPanel();
    await loaded();
    expect(screen.getByTestId("ps-current-model").textContent).toBe("deepseek-v4-flash");
    expect(within(row("deepseek")).getByText("使用中")).toBeTruthy();
    expect(within(row("zeplon")).getByText("内置")).toBeTruthy();
    expect(within(row("custom-1")).getByText("自定义")).toBeTruthy();
    expect(pick("zeplon").getAttribute("data-action-id")).toBe("runtime.driver.apply");

    fireEvent.click(pick("zeplon"));
    await waitFor(() => expect(props.onSwitched).toHaveBeenCalledTimes(1));
    expect(host.callsOf("apply_provider").map((c) => c.args)).toEqual([
      { providerId: "zeplon", apiKey: "sk-device", model: null, targets: ["claude"] },
    ]);
    // The host's answer, as done.
    expect(props.onToast).toHaveBeenCalledWith("Claude Code：已切到 zeplon云（默认）", "done");
    expect(host.callsOf("list_providers")).toHaveLength(2);
    expect(host.callsOf("get_device_key")).toHaveLength(0);
    await waitFor(() => expect(row("zeplon").className).toContain("ps-row-active"));
  });

  it("clicking the cloud row in use again keeps the model its chip shows", async () => {
    active = { claude: "zeplon" };
    renderPanel();
    await waitFor(() => expect(row("zeplon")?.className).toContain("ps-row-active"));
    expect(within(row("zeplon")).getByText("deepseek-v4-flash")).toBeTruthy();
    fireEvent.click(pick("zeplon"));
    await waitFor(() => expect(host.callsOf("apply_provider")).toHaveLength(1));
    expect(host.callsOf("apply_provider")[0]!.args.model).toBe("deepseek-v4-flash");
  });

  it("without a device key prop fetches its own", async () => {
    renderPanel({ deviceKey: undefined });
    await loaded();
    await waitFor(() => expect(host.callsOf("get_device_key")).toHaveLength(1));
    fireEvent.click(pick("zeplon"));
    await waitFor(() => expect(host.callsOf("apply_provider")).toHaveLength(1));
    expect(host.callsOf("apply_provider")[0]!.args.apiKey).toBe("sk-own-device-key");
  });

  it.each([
    ["deepseek", "DeepSeek 官方 需要先在「AI 设置」填 Key"],
    ["custom-2", "没 Key 的 需要先在「AI 设置」填 Key"],
  ])("a provider without a key (%s) sends the user to the manager", async (id, message) => {
    const props = renderPanel();
    await loaded();
    fireEvent.click(pick(id));
    expect(props.onToast).toHaveBeenCalledWith(message);
    expect(vi.mocked(props.onToast).mock.calls[0]).toHaveLength(1);
    expect(props.onGoManage).toHaveBeenCalledTimes(1);
    expect(host.callsOf("apply_provider")).toHaveLength(0);
  });

  it("official restores with the key '-'; a user provider goes with its saved key and no model", async () => {
    const props = renderPanel({ targets: ["claude", "codex"] });
    await loaded();
    fireEvent.click(pick("official"));
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("Claude Code：已还原官方配置\nCodex：已还原官方配置", "done"));
    fireEvent.click(pick("custom-1"));
    await waitFor(() =>
      expect(props.onToast).toHaveBeenCalledWith("Claude Code：已切到 我的中转（默认）\nCodex：已切到 我的中转（默认）", "done"),
    );
    expect(host.callsOf("apply_provider").map((c) => c.args)).toEqual([
      { providerId: "official", apiKey: "-", model: null, targets: ["claude", "codex"] },
      { providerId: "custom-1", apiKey: "sk-mine", model: null, targets: ["claude", "codex"] },
    ]);
  });

  it("a model chosen on an inactive cloud row is only remembered; the next click sends it", async () => {
    const props = renderPanel();
    await loaded();
    fireEvent.click(within(row("zeplon")).getByTitle("换模型"));
    fireEvent.click(document.querySelector('[data-model-id="kimi-k3"]')!);
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(host.callsOf("apply_provider")).toHaveLength(0);
    expect(within(row("zeplon")).getByTitle("换模型").textContent).toBe("kimi-k3");

    fireEvent.click(pick("zeplon"));
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("Claude Code：已切到 zeplon云（kimi-k3）", "done"));
    expect(host.callsOf("apply_provider")[0]!.args.model).toBe("kimi-k3");
  });

  it("a model chosen on the active cloud row switches at once", async () => {
    active.claude = "zeplon";
    const props = renderPanel();
    await waitFor(() => expect(row("zeplon")?.className).toContain("ps-row-active"));
    // The active row shows the model in use.
    expect(within(row("zeplon")).getByTitle("换模型").textContent).toBe("deepseek-v4-flash");
    fireEvent.click(within(row("zeplon")).getByTitle("换模型"));
    const menu = screen.getByRole("menu");
    expect(within(menu).getByText("性价比之选")).toBeTruthy();
    fireEvent.click(menu.querySelector('[data-model-id="gpt-5.4"]')!);
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("Claude Code：已切到 zeplon云（gpt-5.4）", "done"));
    expect(host.callsOf("apply_provider")[0]!.args).toMatchObject({ providerId: "zeplon", model: "gpt-5.4" });
  });

  it("an expensive model in use on the cloud row carries its cost warning", async () => {
    active.claude = "zeplon";
    host.on("get_driver_status", () => ({ active: { ...active }, claude_model: "gpt-5.6" }));
    renderPanel();
    await waitFor(() => expect(within(row("zeplon")).getByTitle("换模型").textContent).toBe("gpt-5.6"));
    expect(row("zeplon").parentElement!.querySelector(".ps-warning")!.textContent).toMatch(/^⚠️ 海外前沿旗舰/);
    expect(document.querySelectorAll(".ps-warning")).toHaveLength(1);
  });

  it("with the targets [clawx] every success ends with the restart hint; the picture button sends qwen-vl-max", async () => {
    const props = renderPanel({ targets: ["clawx"] });
    await waitFor(() => expect(row("zeplon")).toBeTruthy());
    expect(screen.getByTestId("ps-current-model").textContent).toBe("glm-5.2");
    fireEvent.click(screen.getByRole("button", { name: "一键切 Qwen-VL Max（看图）" }));
    await waitFor(() =>
      expect(props.onToast).toHaveBeenCalledWith("ClawX：已切到 zeplon云（qwen-vl-max）\n请重启 ClawX 生效", "done"),
    );
    fireEvent.click(pick("official"));
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("ClawX：已还原官方配置\n请重启 ClawX 生效", "done"));
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({
      providerId: "zeplon",
      apiKey: "sk-device",
      model: "qwen-vl-max",
      targets: ["clawx"],
    });
  });

  it("a note of what could not come back is shown as a warning under the tool's answer", async () => {
    const lost = "Qwen Code 的 settings.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原（Kavio 的改动记录和备份都不在了）";
    host.on("apply_provider", (args: Record<string, unknown>) => answered(args, [{ kind: "not_restored", text: lost, warning: true }]));
    const props = renderPanel({ targets: ["qwen"] });
    await waitFor(() => expect(row("official")).toBeTruthy());
    fireEvent.click(pick("official"));
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith(`Qwen Code：已还原官方配置\n${lost}`, "warning"));
  });

  it("a provider one of the targets cannot use is not offered, with its reason", async () => {
    const props = renderPanel({ targets: ["claude", "codex"] });
    await loaded();
    const reason = "Dead Relay 没有 Anthropic 接口地址，Claude Code 接不上它";
    expect(pick("custom-3").disabled).toBe(true);
    expect(pick("custom-3").title).toBe(reason);
    expect(within(row("custom-3").parentElement!).getByTestId("switch-blocked").textContent).toBe(reason);
    expect(pick("custom-1").disabled).toBe(false);
    fireEvent.click(pick("custom-3"));
    expect(host.callsOf("apply_provider")).toHaveLength(0);
    expect(props.onToast).not.toHaveBeenCalled();
  });

  it("the same provider is offered to a tool that does not need that address", async () => {
    renderPanel({ targets: ["codex"] });
    await waitFor(() => expect(row("custom-3")).toBeTruthy());
    expect(pick("custom-3").disabled).toBe(false);
    expect(document.querySelector('[data-testid="switch-blocked"]')).toBeNull();
  });

  it("the picture button without a cloud entry says so", async () => {
    host.on("list_providers", [DEEPSEEK]);
    const props = renderPanel({ targets: ["clawx"] });
    await waitFor(() => expect(row("deepseek")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "一键切 Qwen-VL Max（看图）" }));
    expect(props.onToast).toHaveBeenCalledWith("没找到zeplon云内置驱动，请先在「AI 设置」配置");
  });

  it("a second click while a switch runs is ignored; a failure shows the error text", async () => {
    let finish: (v: unknown) => void = () => {};
    host.on("apply_provider", () => new Promise((_, reject) => (finish = reject)));
    const props = renderPanel();
    await loaded();
    fireEvent.click(pick("zeplon"));
    fireEvent.click(pick("custom-1"));
    await waitFor(() => expect(pick("zeplon").disabled).toBe(true));
    expect(host.callsOf("apply_provider")).toHaveLength(1);
    finish("写入 settings.json 失败");
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("写入 settings.json 失败", "failed"));
    expect(props.onSwitched).not.toHaveBeenCalled();
    await waitFor(() => expect(pick("zeplon").disabled).toBe(false));
  });

  it("user providers can be edited and deleted only when the host page manages providers", async () => {
    const onManageProviders = vi.fn();
    const props = renderPanel({ onManageProviders });
    await loaded();
    expect(within(row("zeplon")).queryByTitle("删除")).toBeNull();
    fireEvent.click(within(row("custom-1")).getByTitle("编辑"));
    expect(onManageProviders).toHaveBeenLastCalledWith("custom-1");
    fireEvent.click(screen.getByRole("button", { name: "添加自定义" }));
    expect(onManageProviders).toHaveBeenLastCalledWith();
    const del = within(row("custom-1")).getByTitle("删除");
    expect(del.getAttribute("data-action-id")).toBe("runtime.provider.delete");
    fireEvent.click(del);
    await waitFor(() => expect(props.onToast).toHaveBeenCalledWith("已删除 我的中转", "done"));
    expect(host.callsOf("delete_provider")[0]!.args).toEqual({ id: "custom-1" });
    expect(host.callsOf("list_providers").length).toBeGreaterThanOrEqual(2);
    fireEvent.click(screen.getByRole("button", { name: "余额 / 填 Key" }));
    expect(props.onGoManage).toHaveBeenCalledTimes(1);
  });

  it("without a manager callback there are no edit buttons and no 添加自定义", async () => {
    renderPanel();
    await loaded();
    expect(within(row("custom-1")).queryByTitle("编辑")).toBeNull();
    expect(screen.queryByRole("button", { name: "添加自定义" })).toBeNull();
  });

  it("compact hides the current line; Codex targets get the Codex note; a failed load is an empty list", async () => {
    host.fail("list_providers", "boom").fail("get_driver_status", "boom");
    renderPanel({ compact: true, targets: ["claude", "codex"] });
    await waitFor(() => expect(host.callsOf("get_driver_status")).toHaveLength(1));
    expect(screen.queryByTestId("ps-current-model")).toBeNull();
    expect(screen.getByText("deepseek-v4-flash-codex")).toBeTruthy();
    expect(document.querySelectorAll("[data-provider-id]")).toHaveLength(0);
  });

  it("tells a failed switch in English as the host worded it: what it left as it was, not a change", async () => {
    localStorage.setItem("kavio.lang", "en");
    host.fail(
      "apply_provider",
      "写 settings.json 失败: /h/.claude/settings.json 是一个文件夹，不是配置文件：Kavio 没有动它，请把它移开后再切换",
    );
    const props = renderPanel();
    await waitFor(() => expect(document.querySelectorAll("[data-provider-id]").length).toBeGreaterThan(0));
    fireEvent.click(pick("custom-1"));
    await waitFor(() =>
      expect(props.onToast).toHaveBeenCalledWith(
        "Writing settings.json failed: /h/.claude/settings.json is a folder, not a settings file: Kavio left it as it was; move it away and switch again",
        "failed",
      ),
    );
  });

  it("shows 未配置 without a current model, and speaks English", async () => {
    localStorage.setItem("kavio.lang", "en");
    host.on("get_driver_status", { active: {} });
    renderPanel();
    // The list and the status arrive on their own: wait for both.
    await waitFor(() => expect(screen.getAllByText("Built-in").length).toBeGreaterThan(0));
    expect(screen.getByTestId("ps-current-model").textContent).toBe("Not configured");
  });
});
