import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import LocalLLM from "../../src/pages/LocalLLM";
import { formatGb, ggufModelName, progressPercent, validModelName } from "../../src/pages/tools/localModel";
import { I18nProvider } from "../../src/i18n";
import { installFakeHost, removeFakeHost, type FakeHost } from "./fakeHost";

afterEach(() => removeFakeHost());

describe("local model helpers", () => {
  it.each([
    ["下载中 约 45 %", 45],
    ["约100%", 99],
    ["约 1%", 3],
    ["正在安装 Ollama", 96],
    ["下载完成，校验中", 92],
    ["连接服务器…", 5],
  ])("progress %j draws %d %%", (line, pct) => expect(progressPercent(line)).toBe(pct));

  it.each([
    ["/home/u/Qwen 7B (q4).GGUF", "Qwen-7B--q4-"],
    ["C:\\models\\llama.gguf", "llama"],
    ["/m/.gguf", "my-model"],
    ["/m/" + "a".repeat(80) + ".gguf", "a".repeat(64)],
    ["/m/模型.gguf", "--"],
  ])("a .gguf at %j is named %j", (path, name) => expect(ggufModelName(path)).toBe(name));

  it.each([
    ["llama3.2:3b", true],
    ["hf.co/user/model:Q4_K_M", true],
    ["-rm", false],
    ["qwen 7b", false],
    ["a;rm", false],
  ])("model name %j valid: %s", (name, ok) => expect(validModelName(name)).toBe(ok));

  it.each([
    [16384, "16 GB"],
    [0, "—"],
    [undefined, "—"],
  ])("%j MB shows %j", (mb, text) => expect(formatGb(mb)).toBe(text));
});

const HARDWARE = {
  ram_total_mb: 16384,
  gpu_name: "RTX 4060",
  gpu_vram_mb: 8192,
  gpu_accelerated: true,
  cpu_cores: 8,
  recommend: {
    model: "qwen2.5:7b",
    model_label: "通义千问 7B",
    size_gb: 4.7,
    note: "流畅",
    can_run_decent: true,
    alternatives: [{ model: "llama3.2:3b", label: "Llama 3B", size_gb: 2, note: "更快" }],
  },
};

async function loaded(_host: FakeHost) {
  const onToast = vi.fn();
  render(
    <I18nProvider>
      <LocalLLM viewId="localllm" onToast={onToast} onGoto={vi.fn()} onRecharge={vi.fn()} />
    </I18nProvider>,
  );
  await waitFor(() => expect(document.querySelector('[data-local="engine"]')).toBeTruthy());
  return { onToast };
}

function engineHost(models: string[] = []) {
  return installFakeHost()
    .on("detect_hardware", HARDWARE)
    .on("ollama_status", { installed: true, version: "0.9.0", models })
    .on("term_open_external", null);
}

describe("Local models page", () => {
  it("shows the hardware, keeps a chosen alternative across a refresh, and runs it in a terminal", async () => {
    const host = engineHost(["qwen2.5:7b"]);
    const { onToast } = await loaded(host);
    expect(screen.getByText("8 GB 显存")).toBeTruthy();
    expect(screen.getByText("16 GB")).toBeTruthy();
    expect(document.querySelector('[data-local="model"]')!.textContent).toBe("qwen2.5:7b");
    expect(screen.getByText("已下载")).toBeTruthy();
    fireEvent.click(document.querySelector('[data-alternative="llama3.2:3b"]')!);
    fireEvent.click(screen.getByRole("button", { name: "重新检测" }));
    await waitFor(() => expect(host.callsOf("ollama_status")).toHaveLength(2));
    expect(document.querySelector('[data-local="model"]')!.textContent).toBe("llama3.2:3b");
    fireEvent.click(screen.getByRole("button", { name: "下载这个模型" }));
    fireEvent.click(screen.getByRole("button", { name: "运行 / 聊天" }));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已为本地模型 llama3.2:3b 打开终端"));
    expect(host.callsOf("term_open_external").map((c) => c.args.cmd)).toEqual(["ollama pull llama3.2:3b", "ollama run llama3.2:3b"]);
  });

  it.each(["-rm -rf", "qwen 7b"])("refuses the model name %j without opening a terminal", async (name) => {
    const host = engineHost();
    const { onToast } = await loaded(host);
    const box = screen.getByPlaceholderText("模型名，例如 llama3.2:3b");
    fireEvent.change(box, { target: { value: name } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(onToast).toHaveBeenCalledWith("模型名只能用字母、数字和 . _ : / -（照着模型库里的写法填）");
    expect(host.callsOf("term_open_external")).toHaveLength(0);
  });

  it("imports a picked .gguf under a safe name; a cancelled dialog says nothing", async () => {
    const host = engineHost().on("plugin:dialog|open", "/home/u/Qwen 7B (q4).GGUF").on("import_gguf_model", "已导入 Qwen-7B--q4-");
    const { onToast } = await loaded(host);
    fireEvent.click(document.querySelector('[data-local="import"]')!);
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("已导入 Qwen-7B--q4-"));
    expect(host.callsOf("import_gguf_model")[0]!.args).toEqual({ path: "/home/u/Qwen 7B (q4).GGUF", name: "Qwen-7B--q4-" });
    expect(host.callsOf("plugin:dialog|open")[0]!.args).toEqual({ options: { multiple: false, filters: [{ name: "GGUF 模型", extensions: ["gguf"] }] } });

    host.on("plugin:dialog|open", null);
    fireEvent.click(document.querySelector('[data-local="import"]')!);
    await waitFor(() => expect(host.callsOf("plugin:dialog|open")).toHaveLength(2));
    await waitFor(() => expect((document.querySelector('[data-local="import"]') as HTMLButtonElement).disabled).toBe(false));
    expect(host.callsOf("import_gguf_model")).toHaveLength(1);
    expect(onToast).toHaveBeenCalledTimes(1);
  });

  it("installs the engine with a progress bar while listening, and stops listening after a failure", async () => {
    let fail!: (e: unknown) => void;
    const host = installFakeHost()
      .fail("detect_hardware", "no")
      .on("ollama_status", { installed: false, models: [] })
      .on("install_ollama", () => new Promise((_, reject) => (fail = reject)));
    const { onToast } = await loaded(host);
    expect(document.querySelector('[data-local="hardware"]')).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "一键安装 Ollama 引擎" }));
    await waitFor(() => expect(host.listenerCount("kavio:ollama_progress")).toBe(1));
    act(() => host.emit("kavio:ollama_progress", "下载中 约 45 %"));
    const bar = document.querySelector('[data-local="progress"] .tl-bar > span') as HTMLElement;
    expect(bar.style.width).toBe("45%");
    await act(async () => fail("请到官网下载 macOS 版"));
    await waitFor(() => expect(onToast).toHaveBeenCalledWith("安装失败：请到官网下载 macOS 版"));
    await waitFor(() => expect(host.listenerCount("kavio:ollama_progress")).toBe(0));
    await waitFor(() => expect(document.querySelector('[data-local="progress"]')).toBeNull());
  });
});
