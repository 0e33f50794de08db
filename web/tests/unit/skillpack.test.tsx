import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import SkillPack from "../../src/pages/SkillPack";
import Skills from "../../src/pages/Skills";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost } from "./fakeHost";

let clipboard: string[] = [];
beforeEach(() => {
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (text: string) => (clipboard.push(text), Promise.resolve()) },
  });
});
afterEach(() => {
  removeFakeHost();
  delete (navigator as { clipboard?: unknown }).clipboard;
});

function renderPanel(key: string | null = "sk-device-1") {
  const onToast = vi.fn();
  const onRecharge = vi.fn();
  render(
    <I18nProvider>
      <SkillPack
        viewId="skills"
        deviceKey={key ? { key, recharge_url: "https://zeplon.cn/recharge" } : null}
        onToast={onToast}
        onGoto={vi.fn()}
        onRecharge={onRecharge}
      />
    </I18nProvider>,
  );
  return { onToast, onRecharge };
}

const button = (name: string) => document.querySelector(`[data-skillpack="${name}"]`) as HTMLButtonElement;
const entry = (tool: string, experimental = false) => ({ tool, path: `/h/${tool}`, experimental });

describe("skill pack panel", () => {
  it.each([
    [
      "verified and experimental tools",
      [entry("Claude Code"), entry("OpenClaw"), entry("Hermes", true)],
      "已装进 Claude Code、OpenClaw（共 2 个）；Hermes 已拷入但未验证，并导出到 /h/.kavio/skills/kavio-aigc",
      "✓ 已装入：Claude Code、OpenClaw",
      "· Hermes（实验性，已拷入但未验证是否生效）",
    ],
    ["no tool found", [], "已导出到 /h/.kavio/skills/kavio-aigc（未探测到已装的 Claude/OpenClaw，按下方路径手动拷即可）", null, null],
    [
      "only experimental tools",
      [entry("Hermes", true)],
      "已导出到 /h/.kavio/skills/kavio-aigc（未探测到已装的 Claude/OpenClaw，按下方路径手动拷即可）",
      null,
      "· Hermes（实验性，已拷入但未验证是否生效）",
    ],
  ])("an install with %s toasts and shows what went where", async (_name, installed, toast, ready, exp) => {
    const host = installFakeHost().on("install_skill_pack", { default_dir: "/h/.kavio/skills/kavio-aigc", installed });
    const { onToast } = renderPanel();
    expect(button("install").getAttribute("data-action-id")).toBe("runtime.skillpack.install");
    fireEvent.click(button("install"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith(toast));
    expect(host.callsOf("install_skill_pack")[0]!.args).toEqual({});
    await waitFor(() => expect(document.querySelector('[data-skillpack="ready"]')?.textContent ?? null).toBe(ready));
    expect(document.querySelector('[data-skillpack="experimental"]')?.textContent ?? null).toBe(exp);
  });

  it("ignores a second press while install or export runs, and reports their failures", async () => {
    let finishInstall!: (v: unknown) => void;
    let failExport!: (e: unknown) => void;
    const host = installFakeHost()
      .on("install_skill_pack", () => new Promise((resolve) => (finishInstall = resolve)))
      .on("export_skill_pack", () => new Promise((_, reject) => (failExport = reject)));
    const { onToast } = renderPanel();
    fireEvent.click(button("install"));
    fireEvent.click(button("install"));
    fireEvent.click(button("export"));
    fireEvent.click(button("export"));
    await waitFor(() => expect(screen.getByText("导出中…")).toBeTruthy());
    expect(screen.getByText("正在安装…")).toBeTruthy();
    expect(host.callsOf("install_skill_pack")).toHaveLength(1);
    expect(host.callsOf("export_skill_pack")).toHaveLength(1);
    expect(host.callsOf("export_skill_pack")[0]!.args).toEqual({ dest: null });
    finishInstall(Promise.reject("没有写权限"));
    failExport("用户取消");
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("安装失败：没有写权限"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("导出失败：用户取消"));
    await waitFor(() => expect(button("install").disabled).toBe(false));
    await waitFor(() => expect(button("export").disabled).toBe(false));
  });

  it("exports to the folder the back end chose", async () => {
    installFakeHost().on("export_skill_pack", "/home/u/Desktop/kavio-aigc");
    const { onToast } = renderPanel();
    fireEvent.click(button("export"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已导出技能包到：/home/u/Desktop/kavio-aigc"));
  });

  it("copies instructions with the default folder before an install and the installed one after", async () => {
    installFakeHost().on("install_skill_pack", { default_dir: "/x/kavio-aigc", installed: [] });
    const { onToast } = renderPanel(null);
    expect(screen.queryByText("复制 Key")).toBeNull();
    fireEvent.click(button("copy"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已复制说明文档 —— 粘给任意 AI 即可调用"));
    const before = clipboard[0]!.split("\n");
    expect(before).toHaveLength(33);
    expect(before[3]).toBe("主位置：~/.kavio/skills/kavio-aigc");
    expect(before[15]).toBe("如需显式指定：加 --key 你的Key");
    expect(before[19]).toBe("作图：gpt-image-2, qwen-image-2.0, seedream-4-0（默认 gpt-image-2）");
    expect(before[27]).toBe("Base URL：https://api.zeplon.cn/v1");
    expect(before[32]).toBe("余额 / 充值：https://zeplon.cn/recharge");

    fireEvent.click(button("install"));
    await waitFor(() => expect(onToast).toHaveBeenCalledTimes(2));
    fireEvent.click(button("copy"));
    await waitFor(() => expect(clipboard).toHaveLength(2));
    expect(clipboard[1]!.split("\n")[3]).toBe("主位置：/x/kavio-aigc");
  });

  it("shows the key's copy and top-up buttons, and copies a model id from its chip", async () => {
    installFakeHost();
    const { onToast, onRecharge } = renderPanel("sk-device-1");
    fireEvent.click(screen.getByRole("button", { name: "充值" }));
    expect(onRecharge).toHaveBeenCalledTimes(1);
    fireEvent.click(document.querySelector('[data-copy-id="doubao-seedance-2-0-mini-260615"]')!);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已复制 doubao-seedance-2-0-mini-260615"));
    expect(clipboard).toEqual(["doubao-seedance-2-0-mini-260615"]);
  });
});

describe("skills guide", () => {
  it("embeds the skill market feed and links to the AI tools home", async () => {
    const host = installFakeHost().on("fetch_online_feed", "[]").on("plugin:opener|open_url", null);
    const onGoMyAI = vi.fn();
    render(
      <I18nProvider>
        <Skills onGoMyAI={onGoMyAI} />
      </I18nProvider>,
    );
    await waitFor(() => expect(host.callsOf("fetch_online_feed")[0]?.args).toEqual({ slug: "skill-market.json" }));
    expect(screen.getByText("热门技能专题")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "去「我的 AI」" }));
    expect(onGoMyAI).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: /打开技能市场/ }));
    await waitFor(() => expect(host.callsOf("plugin:opener|open_url")).toHaveLength(1));
  });
});
