// The status banner's buttons as the root wires them. The key and setup-state
// loads are replaced so that the root holds a given setup state and key.
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DeviceKey, SetupState } from "../../src/shell/types";
import { activeView, startApp } from "./appRoot";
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

/** Starts the root with the given setup state and device key loaded. */
async function startWith(setupState: SetupState, deviceKey: DeviceKey | null = null) {
  loaded.setupState = setupState;
  loaded.deviceKey = deviceKey;
  const host = installStartupHost();
  await startApp(host);
  return host;
}

function gotoManage() {
  fireEvent.click(screen.getByRole("button", { name: /更多/ }));
  fireEvent.click(document.querySelector('[data-view="manage"]')!);
}

afterEach(() => removeFakeHost());

describe("status banner in the root", () => {
  it("the nudge stores its flag and opens the skill pack", async () => {
    await startWith({ next_step: "done", hint: "", clawx_needs_zeplon: false });
    expect(screen.getByText("去装作图能力")).not.toBeNull();
    fireEvent.click(screen.getByText("去装作图能力"));
    expect(localStorage.getItem("kavio.aigcNudgeDone")).toBe("1");
    expect(activeView()).toBe("skillpack");
    gotoManage();
    expect(screen.queryByText("去装作图能力")).toBeNull();
  });

  it("a dismissed nudge stores its flag, which keeps it away at the next start", async () => {
    const done: SetupState = { next_step: "done", hint: "", clawx_needs_zeplon: false };
    await startWith(done);
    fireEvent.click(screen.getByText("不用了"));
    expect(localStorage.getItem("kavio.aigcNudgeDone")).toBe("1");
    expect(screen.queryByText("去装作图能力")).toBeNull();
    cleanup();

    localStorage.removeItem("kavio.seenGuide");
    await startWith(done);
    expect(screen.queryByText("去装作图能力")).toBeNull();
  });

  it("recharge opens the key's top-up page and goes to the AI settings", async () => {
    const host = await startWith(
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
    await startWith({ next_step: "install_tool", hint: "先装个工具", clawx_needs_zeplon: false });
    gotoManage();
    fireEvent.click(screen.getByText("开始装机"));
    expect(activeView()).toBe("setup");
  });

  it("the ClawX bar goes away for the page life once answered", async () => {
    await startWith({ next_step: "done", hint: "", clawx_needs_zeplon: true });
    expect(screen.getByText("接入zeplon云")).not.toBeNull();
    fireEvent.click(screen.getByText("接入zeplon云"));
    expect(screen.queryByText("接入zeplon云")).toBeNull();
    gotoManage();
    expect(screen.queryByText("接入zeplon云")).toBeNull();
  });
});
