// The status banner's buttons as the root wires them. The key and setup-state
// loads are replaced so that the root holds a given setup state and key.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import App from "../../src/App";
import { I18nProvider } from "../../src/i18n";
import type { DeviceKey, SetupState } from "../../src/shell/types";
import { installStartupHost, removeFakeHost } from "./fakeHost";

const loaded = vi.hoisted(() => ({
  setupState: null as SetupState | null,
  deviceKey: null as DeviceKey | null,
}));

vi.mock("../../src/shell/startupFlows", () => ({
  startUpdateCheck: () => () => {},
  loadDeviceKey: (set: (key: DeviceKey | null) => void) => set(loaded.deviceKey),
  loadSetupState: (set: (state: SetupState) => void) => {
    if (loaded.setupState) set(loaded.setupState);
  },
}));

function activeView(): string | null {
  return document.querySelector("[data-active-view]")?.getAttribute("data-active-view") ?? null;
}

async function startApp(setupState: SetupState, deviceKey: DeviceKey | null = null) {
  loaded.setupState = setupState;
  loaded.deviceKey = deviceKey;
  const host = installStartupHost();
  render(
    <StrictMode>
      <I18nProvider>
        <App />
      </I18nProvider>
    </StrictMode>,
  );
  await waitFor(() => expect(host.callsOf("get_driver_status").length).toBeGreaterThan(0));
  await waitFor(() => expect(activeView()).toBe("myai"));
  return host;
}

function gotoManage() {
  fireEvent.click(screen.getByRole("button", { name: /更多/ }));
  fireEvent.click(document.querySelector('[data-view="manage"]')!);
}

afterEach(() => removeFakeHost());

describe("status banner in the root", () => {
  it("the nudge stores its flag and opens the skill pack", async () => {
    await startApp({ next_step: "done", hint: "", clawx_needs_zeplon: false });
    expect(screen.getByText("去装作图能力")).not.toBeNull();
    fireEvent.click(screen.getByText("去装作图能力"));
    expect(localStorage.getItem("kavio.aigcNudgeDone")).toBe("1");
    expect(activeView()).toBe("skillpack");
    gotoManage();
    expect(screen.queryByText("去装作图能力")).toBeNull();
  });

  it("a dismissed nudge stores its flag, which keeps it away at the next start", async () => {
    const done: SetupState = { next_step: "done", hint: "", clawx_needs_zeplon: false };
    await startApp(done);
    fireEvent.click(screen.getByText("不用了"));
    expect(localStorage.getItem("kavio.aigcNudgeDone")).toBe("1");
    expect(screen.queryByText("去装作图能力")).toBeNull();
    cleanup();

    localStorage.removeItem("kavio.seenGuide");
    await startApp(done);
    expect(screen.queryByText("去装作图能力")).toBeNull();
  });

  it("recharge opens the key's top-up page and goes to the AI settings", async () => {
    const host = await startApp(
      { next_step: "recharge", hint: "余额不足", clawx_needs_zeplon: false },
      { recharge_url: "https://pay.example/k/sk-device" },
    );
    host.on("plugin:opener|open_url", null);
    fireEvent.click(screen.getByText("立即充值"));
    expect(activeView()).toBe("manage");
    await waitFor(() =>
      expect(host.callsOf("plugin:opener|open_url")).toEqual([
        { cmd: "plugin:opener|open_url", args: { url: "https://pay.example/k/sk-device" } },
      ]),
    );
  });

  it("install starts a setup run on the setup view", async () => {
    await startApp({ next_step: "install_tool", hint: "先装个工具", clawx_needs_zeplon: false });
    gotoManage();
    fireEvent.click(screen.getByText("开始装机"));
    expect(activeView()).toBe("setup");
  });

  it("the ClawX bar goes away for the page life once answered", async () => {
    await startApp({ next_step: "done", hint: "", clawx_needs_zeplon: true });
    expect(screen.getByText("接入zeplon云")).not.toBeNull();
    fireEvent.click(screen.getByText("接入zeplon云"));
    expect(screen.queryByText("接入zeplon云")).toBeNull();
    gotoManage();
    expect(screen.queryByText("接入zeplon云")).toBeNull();
  });
});
