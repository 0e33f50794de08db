// Views reached from pages through the root's onGoto, and the views that keep
// their state while hidden. The feedback and experts pages are replaced by
// stand-ins with buttons that call the root's callbacks; the terminal and
// tool pages by stand-ins that hold some state of their own.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { activeView, startApp } from "./appRoot";
import { installStartupHost, removeFakeHost } from "./fakeHost";

const GOTO_TARGETS = ["terminal", "claude", "hermes", "chat", "myai", "setup", "no-such-view", "workbench"];

vi.mock("../../src/pages/Feedback", async () => {
  const { jsx, jsxs } = await import("react/jsx-runtime");
  return {
    default: ({ viewId, onGoto }: { viewId: string; onGoto: (view: string) => void }) =>
      jsxs("div", {
        "data-page": viewId,
        children: GOTO_TARGETS.map((view) =>
          jsx("button", { type: "button", onClick: () => onGoto(view), children: `goto:${view}` }, view),
        ),
      }),
  };
});

vi.mock("../../src/pages/Experts", async () => {
  const { jsx } = await import("react/jsx-runtime");
  return {
    default: ({ viewId, onPickExpert }: { viewId: string; onPickExpert: (e: { id: string; route?: string }) => void }) =>
      jsx("div", {
        "data-page": viewId,
        children: ["draw", "video", "chat"].map((route) =>
          jsx(
            "button",
            { type: "button", onClick: () => onPickExpert({ id: `expert-${route}`, route }), children: `pick:${route}` },
            route,
          ),
        ),
      }),
  };
});

// A page with a counter: the count survives only if the page stays mounted.
vi.mock("../../src/pages/TerminalPage", async () => {
  const { useState } = await import("react");
  const { jsx } = await import("react/jsx-runtime");
  return {
    default: function TerminalStandIn({ active }: { active: boolean }) {
      const [count, setCount] = useState(0);
      return jsx("div", {
        "data-page": "terminal",
        "data-active": String(active),
        children: jsx("button", { type: "button", onClick: () => setCount(count + 1), children: `terminal:${count}` }),
      });
    },
  };
});

vi.mock("../../src/pages/ToolAppView", async () => {
  const { useState } = await import("react");
  const { jsx } = await import("react/jsx-runtime");
  return {
    default: function ToolStandIn({ appId }: { appId: string }) {
      const [count, setCount] = useState(0);
      return jsx("div", {
        "data-page": appId,
        children: jsx("button", { type: "button", onClick: () => setCount(count + 1), children: `${appId}:${count}` }),
      });
    },
  };
});

function isShown(element: Element): boolean {
  for (let node: Element | null = element; node; node = node.parentElement) {
    if ((node as HTMLElement).style?.display === "none") return false;
  }
  return true;
}

async function gotoFromFeedback(view: string) {
  fireEvent.click(screen.getByTitle("意见反馈 · 报告问题 · 联系作者"));
  fireEvent.click(await screen.findByText(`goto:${view}`));
}

afterEach(() => removeFakeHost());

describe("views kept alive", () => {
  it("keeps the terminal page and its state after leaving and coming back", async () => {
    await startApp(installStartupHost());
    expect(document.querySelector('[data-page="terminal"]')).toBeNull();
    await gotoFromFeedback("terminal");
    const counter = await screen.findByText("terminal:0");
    fireEvent.click(counter);
    fireEvent.click(counter);
    expect(screen.getByText("terminal:2")).not.toBeNull();

    fireEvent.click(document.querySelector('[data-view="create"]')!);
    expect(activeView()).toBe("create");
    const terminal = document.querySelector('[data-page="terminal"]')!;
    expect(terminal).not.toBeNull();
    expect(isShown(terminal)).toBe(false);
    expect(terminal.getAttribute("data-active")).toBe("false");

    await gotoFromFeedback("terminal");
    expect(isShown(screen.getByText("terminal:2"))).toBe(true);
  });

  it("keeps every visited tool view, each with its own state, and shows only the active one", async () => {
    await startApp(installStartupHost());
    await gotoFromFeedback("claude");
    fireEvent.click(await screen.findByText("claude:0"));
    await gotoFromFeedback("hermes");
    fireEvent.click(await screen.findByText("hermes:0"));
    fireEvent.click(screen.getByText("hermes:1"));

    expect(isShown(screen.getByText("hermes:2"))).toBe(true);
    expect(isShown(screen.getByText("claude:1"))).toBe(false);

    fireEvent.click(document.querySelector('[data-view="chat"]')!);
    expect(activeView()).toBe("chat");
    expect(isShown(document.querySelector('[data-page="chat"]')!)).toBe(true);
    expect(isShown(screen.getByText("claude:1"))).toBe(false);
    expect(isShown(screen.getByText("hermes:2"))).toBe(false);
    expect(document.querySelector('[data-page="openclaw"]')).toBeNull();

    await gotoFromFeedback("claude");
    expect(isShown(screen.getByText("claude:1"))).toBe(true);
  });

  it("keeps the workspace mounted under every other view", async () => {
    await startApp(installStartupHost());
    const workspace = document.querySelector('[data-page="chat"]')!;
    expect(workspace).not.toBeNull();
    expect(isShown(workspace)).toBe(false);
    await gotoFromFeedback("workbench");
    await waitFor(() => expect(document.querySelector('[data-page="workbench"]')).not.toBeNull());
    expect(document.querySelector('[data-page="chat"]')).toBe(workspace);
    // The workbench fills the main area alone: no scrolling page, no banner area.
    expect(document.querySelector(".shell-scroll")).toBeNull();
  });
});

describe("views reached from pages", () => {
  it("shows the setup view for an unknown view id", async () => {
    await startApp(installStartupHost());
    await gotoFromFeedback("no-such-view");
    expect(activeView()).toBe("setup");
    expect(document.querySelector('[data-page="setup"]')).not.toBeNull();
  });

  it.each([
    { route: "draw", view: "draw" },
    { route: "video", view: "video" },
    { route: "chat", view: "chat" },
  ])("an expert with route $route opens $view", async ({ route, view }) => {
    await startApp(installStartupHost());
    fireEvent.click(screen.getByRole("button", { name: /更多/ }));
    fireEvent.click(document.querySelector('[data-view="experts"]')!);
    fireEvent.click(await screen.findByText(`pick:${route}`));
    expect(activeView()).toBe(view);
    await waitFor(() => expect(document.querySelector(`[data-page="${view}"]`)).not.toBeNull());
  });
});
