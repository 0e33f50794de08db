import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nProvider } from "../../src/i18n";
import MiniApps from "../../src/pages/MiniApps";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

function app(id: string, fields: Record<string, unknown> = {}) {
  return { id, name: `应用${id}`, version: "1.0.0", summary: `${id} 摘要`, icon: "icon.png", accent: null, pinned_home: false, dev: false, permissions: [], ...fields };
}

async function loaded(host: FakeHost) {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <MiniApps viewId="miniapps" onToast={onToast} onGoto={vi.fn()} onRecharge={vi.fn()} />
    </I18nProvider>,
  );
  await waitFor(() => expect(host.callsOf("list_miniapps").length).toBeGreaterThan(0));
  await waitFor(() => expect(host.callsOf("dockapp_status").length).toBeGreaterThan(0));
  return { onToast };
}

const card = (id: string) => document.querySelector(`[data-miniapp="${id}"]`) as HTMLElement;
const act = (id: string, what: string) => card(id).querySelector(`[data-act="${what}"]`) as HTMLButtonElement;
const dock = () => document.querySelector('[data-miniapps="dock"]') as HTMLElement;

describe("Mini-apps page", () => {
  it("lists apps with permissions, opens, pins and falls back to a letter icon for good", async () => {
    const host = installFakeHost()
      .on("list_miniapps", [app("a", { permissions: ["读剪贴板", "联网"], dev: true }), app("b", { icon: "lucide:wand", accent: "#ff0000", pinned_home: true })])
      .on("dockapp_status", { installed: false, latest: "2.0.0", can_auto_install: true })
      .on("open_miniapp", null)
      .on("set_miniapp_pinned", null);
    await loaded(host);
    await waitFor(() => expect(card("a")).toBeTruthy());
    expect(card("a").textContent).toContain("读剪贴板 · 联网");
    expect(card("a").textContent).toContain("开发中");
    expect(card("b").textContent).toContain("无特殊权限（完全沙箱）");
    const img = card("a").querySelector("img")!;
    expect(img.getAttribute("src")).toBe("kavio://localhost/app/a/__icon");
    fireEvent.error(img);
    const letter = card("a").querySelector('[data-icon="letter"]') as HTMLElement;
    expect(letter.textContent).toBe("应");
    expect(letter.style.background).toBe("rgb(124, 92, 255)");
    expect((card("b").querySelector('[data-icon="letter"]') as HTMLElement).style.background).toBe("rgb(255, 0, 0)");
    expect(act("b", "pin").title).toBe("从首页移除");

    fireEvent.click(act("a", "open"));
    fireEvent.click(act("b", "pin"));
    await waitFor(() => expect(host.callsOf("list_miniapps")).toHaveLength(2));
    expect(host.callsOf("open_miniapp")[0]!.args).toEqual({ id: "a" });
    expect(host.callsOf("set_miniapp_pinned")[0]!.args).toEqual({ id: "b", on: false });
    // The failed icon stays a letter after the reload.
    expect(card("a").querySelector("img")).toBeNull();
  });

  it("says what this computer's kernel does not keep an app from, instead of a full sandbox", async () => {
    const host = installFakeHost()
      .on("list_miniapps", [
        app("a", { unconfined: ["signals", "network"] }),
        app("b", { permissions: ["访问 https://api.example.com"], unconfined: ["local_services", "tracing", "new"] }),
        app("c", { unconfined: [] }),
      ])
      .on("dockapp_status", { installed: false, latest: null });
    await loaded(host);
    await waitFor(() => expect(card("a")).toBeTruthy());
    expect(card("a").textContent).toContain("无特殊权限");
    expect(card("a").textContent).not.toContain("完全沙箱");
    expect(card("a").querySelector("[data-unconfined]")!.textContent).toBe(
      "这台电脑的内核挡不住它：向你的其他程序发信号 · 没申请也能联网",
    );
    // A code the page does not know yet is shown as it came.
    expect(card("b").querySelector("[data-unconfined]")!.textContent).toBe(
      "这台电脑的内核挡不住它：连本机其他程序的服务 · 调试你的其他程序 · new",
    );
    expect(card("b").textContent).toContain("访问 https://api.example.com");
    expect(card("c").textContent).toContain("无特殊权限（完全沙箱）");
    expect(card("c").querySelector("[data-unconfined]")).toBeNull();
  });

  it("keeps the newest list when an older list answers last", async () => {
    let answerFirst!: (v: unknown) => void;
    let calls = 0;
    const host = installFakeHost()
      .on("list_miniapps", () => (++calls === 1 ? new Promise((resolve) => (answerFirst = resolve)) : [app("a")]))
      .on("dockapp_status", { installed: false })
      .on("install_miniapp_dialog", app("a"));
    await loaded(host);
    fireEvent.click(screen.getByRole("button", { name: /从文件安装/ }));
    await waitFor(() => expect(card("a")).toBeTruthy());
    answerFirst([]);
    await new Promise((r) => setTimeout(r, 20));
    expect(card("a")).toBeTruthy();
  });

  it("uninstalls only after a yes, keeping the app's data", async () => {
    let answer = false;
    const host = installFakeHost()
      .on("list_miniapps", [app("a")])
      .on("dockapp_status", { installed: false, latest: null })
      .on("plugin:dialog|message", () => answer)
      .on("uninstall_miniapp", null);
    const { onToast } = await loaded(host);
    await waitFor(() => expect(card("a")).toBeTruthy());
    fireEvent.click(act("a", "uninstall"));
    await waitFor(() => expect(host.callsOf("plugin:dialog|message")).toHaveLength(1));
    expect(host.callsOf("plugin:dialog|message")[0]!.args.message).toBe("卸载「应用a」？\n\n它产出的文件会保留在产出箱里。");
    await new Promise((r) => setTimeout(r, 20));
    expect(host.callsOf("uninstall_miniapp")).toHaveLength(0);

    answer = true;
    host.on("list_miniapps", []);
    fireEvent.click(act("a", "uninstall"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已卸载 应用a"));
    expect(host.callsOf("uninstall_miniapp")[0]!.args).toEqual({ id: "a", purgeData: false });
    await waitFor(() => expect(screen.getByText("还没装小程序")).toBeTruthy());
  });

  it("installs from a file, says nothing on cancel and passes the back end's refusal on unchanged", async () => {
    const host = installFakeHost().on("list_miniapps", []).on("dockapp_status", { installed: false }).on("install_miniapp_dialog", app("w", { name: "去水印", version: "0.3.1" }));
    const { onToast } = await loaded(host);
    const button = screen.getByRole("button", { name: /从文件安装/ }) as HTMLButtonElement;
    fireEvent.click(button);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已安装：去水印 0.3.1"));
    await waitFor(() => expect(host.callsOf("list_miniapps")).toHaveLength(2));

    host.on("install_miniapp_dialog", null);
    fireEvent.click(button);
    await waitFor(() => expect(host.callsOf("install_miniapp_dialog")).toHaveLength(2));
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(onToast).toHaveBeenCalledTimes(1);

    host.fail("install_miniapp_dialog", "不支持 zip 包，请用 .kvapp");
    fireEvent.click(button);
    await waitFor(() => expect(onToast).toHaveBeenLastCalledWith("不支持 zip 包，请用 .kvapp"));
  });

  it.each([
    ["not installed, installable", { installed: false, latest: "2.0.0", can_auto_install: true }, "装到本机", false],
    ["an update", { installed: true, version: "1.0", latest: "2.0.0", update_available: true, can_auto_install: true }, "更新到 2.0.0", true],
    ["current", { installed: true, version: "2.0.0", latest: "2.0.0", can_auto_install: true }, null, true],
    ["not installable here", { installed: false, latest: "2.0.0", can_auto_install: false }, null, false],
  ])("the dock app card when %s", async (_name, status, install, open) => {
    const host = installFakeHost().on("list_miniapps", []).on("dockapp_status", status);
    await loaded(host);
    await waitFor(() => expect(dock().querySelector(".badge")).toBeTruthy());
    const installButton = dock().querySelector('[data-miniapps="dock-install"]');
    expect(installButton?.textContent ?? null).toBe(install);
    expect(screen.queryByRole("button", { name: "打开" }) !== null).toBe(open);
    expect(screen.getByRole("button", { name: "发布页" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "源码与说明" })).toBeTruthy();
  });

  it("installs the dock app with its progress line and reloads the status", async () => {
    const host = installFakeHost()
      .on("list_miniapps", [])
      .on("dockapp_status", { installed: false, latest: null, can_auto_install: true })
      .on("install_dockapp", () => {
        host.emit("kavio:dockapp_progress", "下载 50%");
        return "已装好 Dockapp";
      });
    const { onToast } = await loaded(host);
    await waitFor(() => expect(screen.getByText(/暂时查不到最新版本/)).toBeTruthy());
    fireEvent.click(dock().querySelector('[data-miniapps="dock-install"]')!);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已装好 Dockapp"));
    expect(await screen.findByText("下载 50%")).toBeTruthy();
    await waitFor(() => expect(host.callsOf("dockapp_status")).toHaveLength(2));
  });
});
