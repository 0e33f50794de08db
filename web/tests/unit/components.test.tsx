import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { CopyKeyButton } from "../../src/components/CopyKeyButton";
import { StatusBadge } from "../../src/components/StatusBadge";
import { ToolIcon, fallbackTile, toolMark } from "../../src/components/ToolIcon";
import { I18nProvider } from "../../src/i18n";

afterEach(() => {
  vi.useRealTimers();
  Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  Reflect.deleteProperty(document, "execCommand");
});

describe("ToolIcon", () => {
  it.each([
    ["claude-code", "claude"],
    ["Claude", "claude"],
    ["codex-app", "codex"],
    ["openai", "codex"],
    ["openai-compatible", null],
    ["ClawX", "openclaw"],
    ["openclaw", "openclaw"],
    ["hermes", "hermes"],
    ["gemini-3.5-flash", "gemini"],
    ["DeepSeek 官方", "deepseek"],
    ["moonshot", "kimi"],
    ["kimi-k3", "kimi"],
    ["glm-5.2", "glm"],
    ["智谱", "glm"],
    ["MiniMax-M3", "minimax"],
    ["zeplon", "zeplon"],
    ["omnidesk", null],
    ["", null],
    // First match wins: a Claude relay named after the cloud is still Claude.
    ["zeplon-claude", "claude"],
  ])("%j → %j", (name, mark) => {
    expect(toolMark(name)).toBe(mark);
  });

  it.each([
    ["omnidesk", "#2f7d4f", "O"],
    ["uu-remote", "#16a34a", "U"],
    ["qwen", "#5e6ad2", "Q"],
    ["", "#5e6ad2", "?"],
  ])("tile of %j is %s with %j", (name, color, letter) => {
    expect(fallbackTile(name)).toEqual({ color, letter });
  });

  it("draws a tile at half size with the name as title, greyed when inactive", () => {
    const { container } = render(<ToolIcon tool="omnidesk" size={40} active={false} />);
    const icon = container.firstElementChild as HTMLElement;
    expect(icon.title).toBe("omnidesk");
    expect(icon.className).toContain("tool-icon-inactive");
    const tile = screen.getByTestId("tool-icon-tile");
    expect(tile.textContent).toBe("O");
    expect(tile.style.fontSize).toBe("20px");
    expect(tile.style.background).toBe("rgb(47, 125, 79)");
  });

  it("keeps gradient ids apart between two icons", () => {
    const { container } = render(
      <>
        <ToolIcon tool="zeplon" />
        <ToolIcon tool="zeplon" />
      </>,
    );
    const ids = [...container.querySelectorAll("linearGradient")].map((g) => g.id);
    expect(ids).toHaveLength(2);
    expect(new Set(ids).size).toBe(2);
  });
});

function wrap(ui: ReactNode) {
  return render(<I18nProvider>{ui}</I18nProvider>);
}

describe("CopyKeyButton", () => {
  it("copies, shows the check for 1.8 s and toasts", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const onToast = vi.fn();
    wrap(<CopyKeyButton apiKey="sk-abcdefghijklmnop" onToast={onToast} />);
    const button = screen.getByRole("button");
    expect(button.title).toBe("sk-abcdefghijklmnop");
    expect(button.textContent).toBe("复制 Key");
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith("sk-abcdefghijklmnop");
    expect(onToast).toHaveBeenCalledWith("已复制 API Key");
    expect(button.textContent).toBe("已复制");
    act(() => vi.advanceTimersByTime(1_799));
    expect(button.textContent).toBe("已复制");
    act(() => vi.advanceTimersByTime(1));
    expect(button.textContent).toBe("复制 Key");
  });

  it("asks for a manual copy when copying fails", async () => {
    Object.defineProperty(document, "execCommand", { value: () => false, configurable: true });
    const onToast = vi.fn();
    wrap(<CopyKeyButton apiKey="k" label="复制" onToast={onToast} />);
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(onToast).toHaveBeenCalledWith("复制失败，请手动选中复制");
    expect(screen.getByRole("button").textContent).toBe("复制");
  });
});

describe("StatusBadge", () => {
  it.each(["success", "warning", "neutral"] as const)("%s tone", (tone) => {
    const { container } = wrap(<StatusBadge tone={tone} label="已安装" />);
    expect(container.firstElementChild!.className).toBe(`badge badge-${tone}`);
    expect(container.textContent).toBe("已安装");
  });
});
