import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { SafeUninstall } from "../../src/pages/advanced/SafeUninstall";
import { MAX_PROGRESS_LINES, appendLine, type FootprintItem } from "../../src/pages/advanced/uninstallModel";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

let host: FakeHost;

beforeEach(() => {
  host = installFakeHost();
});

afterEach(() => {
  removeFakeHost();
});

function item(id: string, group: string, safe: boolean, warn = ""): FootprintItem {
  return { id, group, name: `名字 ${id}`, detail: `细节 ${id}`, safe, warn };
}

// Out of group order on purpose: the panel shows core, config, aitool.
const ITEMS = [
  item("tool-claude", "aitool", false, "可能你之前就装过"),
  item("kavio-home", "core", false),
  item("skills-in-tools", "core", true),
  item("config-claude", "config", true),
  item("kit-ffmpeg", "aitool", false),
];

function renderPanel() {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <SafeUninstall onToast={onToast} />
    </I18nProvider>,
  );
  return { onToast };
}

const checkbox = (id: string) =>
  document.querySelector(`[data-item-id="${id}"] input[type="checkbox"]`) as HTMLInputElement;

describe("progress lines", () => {
  it("keep only the newest 121", () => {
    let lines: string[] = [];
    for (let i = 0; i < 130; i++) lines = appendLine(lines, `行 ${i}`);
    expect(lines).toHaveLength(MAX_PROGRESS_LINES);
    expect(lines[0]).toBe("行 9");
    expect(lines.at(-1)).toBe("行 129");
  });
});

describe("SafeUninstall panel", () => {
  it("selects only the safe items, groups them in order, and removes the selection after the confirmation", async () => {
    let scans = 0;
    host
      .on("cleanup_scan", () => (scans++ === 0 ? ITEMS : [item("kavio-home", "core", false)]))
      .on("cleanup_run", () => {
        host.emit("kavio:cleanup_progress", "已还原 Claude Code 配置");
        return false;
      });
    const { onToast } = renderPanel();
    await screen.findAllByTestId("su-item");
    expect(screen.getAllByTestId(/^su-group-/).map((g) => g.dataset.testid)).toEqual([
      "su-group-core",
      "su-group-config",
      "su-group-aitool",
    ]);
    expect(ITEMS.map((i) => checkbox(i.id).checked)).toEqual([false, false, true, true, false]);
    expect(screen.getByText("可能你之前就装过")).toBeTruthy();

    // An AI tool has to be ticked by hand; the note and the confirmation say so.
    fireEvent.click(checkbox("tool-claude"));
    expect(screen.getByText("含 1 个 AI 工具本体 · 勾选后清除；配置项会还原到改动前")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "清除所选（3 项）" }));
    expect(screen.getByText(/确认清除所选 3 项？/)).toBeTruthy();
    expect(screen.getByText("（含 1 个会真卸载的 AI 工具/厨具）").tagName).toBe("B");
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    fireEvent.click(screen.getByRole("button", { name: "清除所选（3 项）" }));
    const confirm = document.querySelector('[data-action-id="runtime.footprint.remove"]') as HTMLButtonElement;
    await act(async () => fireEvent.click(confirm));

    // The ids in item order, never keeping user data.
    expect(host.callsOf("cleanup_run")[0]!.args).toEqual({
      ids: ["tool-claude", "skills-in-tools", "config-claude"],
      preserveUserData: false,
    });
    expect(onToast).toHaveBeenCalledWith("已清除所选项");
    await waitFor(() => expect(screen.getAllByTestId("su-item")).toHaveLength(1));
    expect(screen.getByTestId("su-lines").textContent).toBe("已还原 Claude Code 配置");
  });

  it("with Kavio itself selected offers the full uninstall, whose run ends the program", async () => {
    host.on("cleanup_scan", ITEMS).on("cleanup_run", true);
    const { onToast } = renderPanel();
    await screen.findAllByTestId("su-item");
    fireEvent.click(checkbox("kavio-home"));
    fireEvent.click(screen.getByRole("button", { name: "彻底卸载并关闭" }));
    expect(screen.getByText("确认彻底卸载？将删除 ~/.kavio 并关闭 Kavio。")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "确认清除" })));
    expect(host.callsOf("cleanup_run")[0]!.args.ids).toEqual(["kavio-home", "skills-in-tools", "config-claude"]);
    expect(onToast).toHaveBeenCalledWith("正在彻底卸载并清理，Kavio 即将关闭…");
    expect(host.callsOf("cleanup_scan")).toHaveLength(1);
  });

  it("a row's 清除 runs a core item at once, asks first for an AI tool and Kavio itself, and never ticks the row", async () => {
    let answer = false;
    host.on("cleanup_scan", ITEMS).on("cleanup_run", false).on("plugin:dialog|message", () => answer);
    renderPanel();
    await screen.findAllByTestId("su-item");
    const row = (id: string) => document.querySelector(`[data-item-id="${id}"]`) as HTMLElement;

    await act(async () => fireEvent.click(within(row("tool-claude")).getByRole("button", { name: "清除" })));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toBe(
      "确定卸载「名字 tool-claude」？若你之前自己装过，这会真的删掉它。",
    );
    expect(host.callsOf("cleanup_run")).toHaveLength(0);
    expect(checkbox("tool-claude").checked).toBe(false);

    await act(async () => fireEvent.click(within(row("kavio-home")).getByRole("button", { name: "清除" })));
    expect(host.callsOf("plugin:dialog|message")[1]!.args.message).toBe("这会删除 Kavio 本体并关闭程序，确定？");
    expect(host.callsOf("cleanup_run")).toHaveLength(0);

    await act(async () => fireEvent.click(within(row("skills-in-tools")).getByRole("button", { name: "清除" })));
    expect(host.callsOf("plugin:dialog|message")).toHaveLength(2);
    expect(host.callsOf("cleanup_run")[0]!.args.ids).toEqual(["skills-in-tools"]);

    answer = true;
    await act(async () => fireEvent.click(within(row("kit-ffmpeg")).getByRole("button", { name: "清除" })));
    expect(host.callsOf("cleanup_run")[1]!.args.ids).toEqual(["kit-ffmpeg"]);
  });

  it("a failed run keeps the selection and does not rescan; an empty scan is clean; a failed scan is a message", async () => {
    host.on("cleanup_scan", ITEMS).fail("cleanup_run", "权限不够");
    const { onToast } = renderPanel();
    await screen.findAllByTestId("su-item");
    fireEvent.click(screen.getByRole("button", { name: "清除所选（2 项）" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "确认清除" })));
    expect(onToast).toHaveBeenCalledWith("清理失败：权限不够");
    expect(checkbox("skills-in-tools").checked).toBe(true);
    expect(host.callsOf("cleanup_scan")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "清除所选（2 项）" })).toBeTruthy();

    host.on("cleanup_scan", []);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "重新扫描" })));
    await screen.findByTestId("su-clean");
    expect(screen.queryByRole("button", { name: /清除所选/ })).toBeNull();

    host.fail("cleanup_scan", "扫描失败了");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "重新扫描" })));
    expect(onToast).toHaveBeenLastCalledWith("扫描失败了");
  });
});
