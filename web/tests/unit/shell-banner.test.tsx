// The status banner: which bar shows on which view, and what its buttons do.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../src/i18n";
import { StatusBanner, chooseBanner, type BannerInputs, type StatusBannerProps } from "../../src/shell/StatusBanner";
import type { SetupState } from "../../src/shell/types";

function state(next_step: string, fields: Partial<SetupState> = {}): SetupState {
  return { next_step, hint: `hint:${next_step}`, clawx_needs_zeplon: false, ...fields };
}

function inputs(fields: Partial<BannerInputs>): BannerInputs {
  return {
    view: "manage",
    setupState: null,
    driver: null,
    env: null,
    clawxBannerDismissed: false,
    aigcNudgeDone: false,
    ...fields,
  };
}

const OWN_KEY = { claude_own_key: true };
const CLAWX = state("done", { clawx_needs_zeplon: true });

describe("chooseBanner", () => {
  it.each<{ name: string; input: Partial<BannerInputs>; kind: string | null }>([
    { name: "nothing known", input: {}, kind: null },
    { name: "install step", input: { setupState: state("install_tool") }, kind: "step" },
    { name: "recharge step", input: { setupState: state("recharge") }, kind: "step" },
    { name: "driver step", input: { setupState: state("config_driver") }, kind: "step" },
    { name: "driver step with own key falls through", input: { setupState: state("config_driver"), driver: OWN_KEY }, kind: null },
    { name: "none is nothing to do", input: { setupState: state("none") }, kind: null },
    { name: "setup step hidden on an excluded view", input: { view: "backup", setupState: state("install_tool") }, kind: null },
    { name: "install step hidden on the tools home", input: { view: "myai", setupState: state("install_tool") }, kind: null },
    { name: "recharge shown on the tools home", input: { view: "myai", setupState: state("recharge") }, kind: "step" },
    { name: "ClawX bar", input: { setupState: CLAWX, aigcNudgeDone: true }, kind: "clawx" },
    { name: "ClawX bar on the tools home", input: { view: "myai", setupState: CLAWX, aigcNudgeDone: true }, kind: "clawx" },
    { name: "ClawX bar dismissed", input: { setupState: CLAWX, clawxBannerDismissed: true, aigcNudgeDone: true }, kind: null },
    { name: "ClawX bar not for own keys", input: { setupState: CLAWX, driver: { codex_own_key: true }, aigcNudgeDone: true }, kind: null },
    { name: "ClawX before the nudge", input: { setupState: CLAWX }, kind: "clawx" },
    { name: "nudge when done", input: { setupState: state("done") }, kind: "nudge" },
    // The nudge reads the root's state even where the bar gets none.
    { name: "nudge on a view without setup state", input: { view: "experts", setupState: state("done") }, kind: "nudge" },
    { name: "no nudge on its own page", input: { view: "skillpack", setupState: state("done") }, kind: null },
    { name: "no nudge on a creation page", input: { view: "draw", setupState: state("done") }, kind: null },
    { name: "no nudge once done", input: { setupState: state("done"), aigcNudgeDone: true }, kind: null },
    {
      name: "opened folder",
      input: { env: { platform: "macos", home_dir: null, opened_dir: "/p" } },
      kind: "opened",
    },
    {
      name: "setup step before the opened folder",
      input: {
        setupState: state("recharge"),
        env: { platform: "macos", home_dir: null, opened_dir: "/p" },
      },
      kind: "step",
    },
  ])("$name → $kind", ({ input, kind }) => {
    expect(chooseBanner(inputs(input))?.kind ?? null).toBe(kind);
  });
});

describe("StatusBanner", () => {
  function renderBanner(fields: Partial<BannerInputs>) {
    const props: StatusBannerProps = {
      ...inputs(fields),
      onStartSetup: vi.fn(),
      onGoto: vi.fn(),
      onRecharge: vi.fn(),
      onConnectClawx: vi.fn(),
      onDismissClawx: vi.fn(),
      onTakeNudge: vi.fn(),
      onDismissNudge: vi.fn(),
    };
    render(
      <I18nProvider>
        <StatusBanner {...props} />
      </I18nProvider>,
    );
    return props;
  }

  it.each([
    { step: "install_tool", button: "开始装机", dot: "dot-on" },
    { step: "config_driver", button: "去配驱动", dot: "dot-warn" },
    { step: "recharge", button: "立即充值", dot: "dot-warn" },
  ])("$step: hint, $dot and $button", ({ step, button, dot }) => {
    const props = renderBanner({ setupState: state(step) });
    const bar = screen.getByRole("status");
    expect(bar.textContent).toContain(`hint:${step}`);
    expect(bar.querySelector(".dot")!.classList.contains(dot)).toBe(true);
    expect(bar.classList.contains("shell-banner-danger")).toBe(step === "recharge");
    fireEvent.click(screen.getByText(button));
    if (step === "install_tool") expect(props.onStartSetup).toHaveBeenCalledTimes(1);
    if (step === "config_driver") expect(props.onGoto).toHaveBeenCalledWith("manage");
    if (step === "recharge") {
      expect(props.onRecharge).toHaveBeenCalledTimes(1);
      expect(props.onGoto).toHaveBeenCalledWith("manage");
    }
  });

  it("ClawX bar: connect and dismiss", () => {
    const props = renderBanner({ setupState: CLAWX, aigcNudgeDone: true });
    expect(screen.getByRole("status").textContent).toBe(
      "检测到已装 ClawX，还没接入zeplon云驱动 —— 接入后国内直连、用内置 Key，无需自己填接入zeplon云不用了",
    );
    fireEvent.click(screen.getByText("接入zeplon云"));
    expect(props.onConnectClawx).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText("不用了"));
    expect(props.onDismissClawx).toHaveBeenCalledTimes(1);
  });

  it("nudge: take and dismiss, in English", () => {
    localStorage.setItem("kavio.lang", "en");
    const props = renderBanner({ setupState: state("done") });
    expect(screen.getByRole("status").textContent).toContain(
      "Let your AI “draw / make videos” — one click installs AI image skills into Claude / ClawX",
    );
    fireEvent.click(screen.getByText("Install image skills"));
    expect(props.onTakeNudge).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText("No thanks"));
    expect(props.onDismissNudge).toHaveBeenCalledTimes(1);
  });
});
