import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { ErrorBoundary } from "../../src/boot/ErrorBoundary";
import { resetReportsForTest } from "../../src/boot/reports";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;
beforeEach(() => {
  resetReportsForTest();
  host = installFakeHost().on("report_bug", null);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

function Broken(): never {
  throw new Error("render exploded");
}

describe("ErrorBoundary", () => {
  it("renders its children while nothing throws", () => {
    render(
      <ErrorBoundary>
        <p>fine</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText("fine")).toBeTruthy();
  });

  it("shows the crash screen and reports once", () => {
    render(
      <ErrorBoundary>
        <div>
          <Broken />
        </div>
      </ErrorBoundary>,
    );
    expect(screen.getByText("Kavio 遇到问题，界面已停止 · Something went wrong")).toBeTruthy();
    expect(screen.getByText("重新加载 · Reload")).toBeTruthy();
    const details = screen.getByRole("alert").querySelector("pre")!.textContent!;
    expect(details.startsWith("render exploded\n\nError: render exploded")).toBe(true);
    expect(details).toContain("--- component stack ---");
    expect(details).toContain("Broken");

    const calls = host.callsOf("report_bug");
    expect(calls).toHaveLength(1);
    const args = calls[0]!.args as Record<string, string>;
    expect(args.kind).toBe("ui_crash");
    expect(args.summary).toBe("UI 渲染崩溃: render exploded");
    expect(args.detail!.startsWith("UA=" + navigator.userAgent + "\n")).toBe(true);
  });

  it("stays on the crash screen when a child throws a bare null", () => {
    function ThrowsNull(): never {
      throw null;
    }
    render(
      <ErrorBoundary>
        <ThrowsNull />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Kavio 遇到问题，界面已停止 · Something went wrong")).toBeTruthy();
    expect(host.callsOf("report_bug")).toHaveLength(1);
  });

  it("copies the diagnostic text and survives a clipboard failure", async () => {
    const writeText = vi.fn(() => Promise.reject(new Error("denied")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    fireEvent.click(screen.getByText("复制诊断信息 · Copy details"));
    expect(writeText).toHaveBeenCalledWith(expect.stringContaining("render exploded"));
    await Promise.resolve();
    expect(screen.getByRole("alert")).toBeTruthy();
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  });
});
