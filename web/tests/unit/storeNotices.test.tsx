// A file of Kavio's own kept aside because it could not be read, or work that
// ended while the app was closed: the shell shows the back end's notice once
// per file, also across reloads, drawn as what it tells.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { SEEN_SET_ASIDE_KEY, STORE_SET_ASIDE_EVENT } from "../../src/shell/StoreNotices";
import { startApp } from "./appRoot";
import { installStartupHost, removeFakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

function notice(kept: string, consequence = "其中的自定义供应商没有载入") {
  return {
    store: "providers.json",
    kept,
    path: `/home/u/.kavio/${kept}`,
    at: 1765000000000,
    warning: `providers.json 无法读取，已另存为 ${kept}，${consequence}`,
  };
}

function shownTexts(): string[] {
  return screen.queryAllByRole("alert").map((a) => a.textContent ?? "");
}

describe("files kept aside", () => {
  it("shows each kept file once, until closed, and not again after a reload", async () => {
    const host = installStartupHost();
    const first = await startApp(host, "myai");
    await waitFor(() => expect(host.listenerCount(STORE_SET_ASIDE_EVENT)).toBe(1));

    act(() => host.emit(STORE_SET_ASIDE_EVENT, notice("providers.json.broken-1765000000")));
    expect(shownTexts()).toEqual([
      "providers.json 无法读取，已另存为 providers.json.broken-1765000000，其中的自定义供应商没有载入",
    ]);
    // The same kept file told again (a second window's command, say) is not shown twice.
    act(() => host.emit(STORE_SET_ASIDE_EVENT, notice("providers.json.broken-1765000000")));
    act(() => host.emit(STORE_SET_ASIDE_EVENT, { path: "", warning: "x" }));
    expect(shownTexts()).toHaveLength(1);

    act(() => host.emit(STORE_SET_ASIDE_EVENT, notice("providers.json.broken-1765000099")));
    expect(shownTexts()).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "知道了" })[0]!);
    expect(shownTexts()).toEqual([
      "providers.json 无法读取，已另存为 providers.json.broken-1765000099，其中的自定义供应商没有载入",
    ]);
    expect(JSON.parse(localStorage.getItem(SEEN_SET_ASIDE_KEY) ?? "[]")).toEqual([
      "/home/u/.kavio/providers.json.broken-1765000000",
      "/home/u/.kavio/providers.json.broken-1765000099",
    ]);

    // A reload: the page starts again with what it stored.
    first.unmount();
    await waitFor(() => expect(host.listenerCount(STORE_SET_ASIDE_EVENT)).toBe(0));
    const again = installStartupHost();
    await startApp(again, "setup");
    await waitFor(() => expect(again.listenerCount(STORE_SET_ASIDE_EVENT)).toBe(1));
    act(() => again.emit(STORE_SET_ASIDE_EVENT, notice("providers.json.broken-1765000000")));
    expect(shownTexts()).toEqual([]);
  });

  it("draws an install that ended while the app was closed as done or failed", async () => {
    const host = installStartupHost();
    await startApp(host, "myai");
    await waitFor(() => expect(host.listenerCount(STORE_SET_ASIDE_EVENT)).toBe(1));
    const ended = (name: string, tone: string | undefined, warning: string) => ({
      store: `toolbox-installs/${name}.out`,
      kept: `toolbox-installs/${name}.out`,
      path: `/home/u/.kavio/toolbox-installs/${name}.out`,
      at: 1765000000000,
      tone,
      warning,
    });
    act(() => host.emit(STORE_SET_ASIDE_EVENT, ended("41.0.ffmpeg", "done", "Kavio 上次退出时仍在进行的安装已结束：FFmpeg 已装好。")));
    act(() => host.emit(STORE_SET_ASIDE_EVENT, ended("41.1.pandoc", "failed", "Kavio 上次退出时仍在进行的安装已结束：Pandoc 安装未完成")));
    act(() => host.emit(STORE_SET_ASIDE_EVENT, ended("41.2.git", "odd", "something else")));
    expect(screen.queryAllByRole("alert").map((a) => a.getAttribute("data-tone"))).toEqual(["done", "failed", "warning"]);
  });

  it("shows the notice in English when the page is", async () => {
    localStorage.setItem("kavio.lang", "en");
    const host = installStartupHost();
    await startApp(host, "myai");
    await waitFor(() => expect(host.listenerCount(STORE_SET_ASIDE_EVENT)).toBe(1));
    act(() => host.emit(STORE_SET_ASIDE_EVENT, notice("tasks.json.unreadable-20250101-120000", "其中的任务没有载入")));
    expect(shownTexts()).toEqual([
      "providers.json could not be read and was kept as tasks.json.unreadable-20250101-120000; the tasks in it were not loaded",
    ]);
  });
});
