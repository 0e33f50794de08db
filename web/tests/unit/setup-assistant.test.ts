// The setup assistant's script against a fake host: what it installs for each
// start, its failure menu and repairs, the progress lines, the provider
// connection with its link tests and retry menu, and the wrap-up.
import { afterEach, describe, expect, it, vi } from "vitest";
import { translate } from "../../src/i18n";
import { SetupAssistant, type AssistantOptions, type Message } from "../../src/pages/setup/assistant";
import {
  driverLabel,
  driverTargets,
  echoKey,
  echoKeyShort,
  keepContextLines,
  keyStatus,
  targetList,
} from "../../src/pages/setup/model";
import { type FakeHost, installFakeHost, removeFakeHost } from "./fakeHost";

const zh = (s: string, v?: Record<string, string | number | boolean | null | undefined>) => translate("zh", s, v);

function probe(found: boolean, version: string | null = null) {
  return { found, version: found ? version : null };
}

function stack(fields: { claude?: boolean; codex?: boolean; codex_app?: boolean; proxy?: string | null } = {}) {
  return {
    node: probe(true, "v22.20.0"),
    npm: probe(true, "10.9.3"),
    claude: probe(fields.claude ?? false, "2.1.0 (Claude Code)"),
    codex: probe(fields.codex ?? false, "codex-cli 0.50.0"),
    git: probe(true, "git version 2.47.3"),
    claude_desktop: false,
    codex_app: fields.codex_app ?? false,
    portable_node: false,
    system_proxy: fields.proxy ?? null,
  };
}

const CLOUD = {
  id: "zeplon",
  name: "zeplon云",
  recommended: true,
  builtin_recharge: true,
  key_hint: "sk-…",
  key_url: "https://zeplon.cn/recharge",
};
const DEEPSEEK = {
  id: "deepseek",
  name: "DeepSeek",
  recommended: false,
  builtin_recharge: false,
  key_hint: "sk- 开头",
  key_url: "https://platform.example/keys",
};
const OFFICIAL = { id: "official", name: "官方", recommended: false, builtin_recharge: false };

const CHARGED = {
  key: "zk-device-0123456789abcdef",
  recharge_url: "https://zeplon.cn/recharge?key=zk-device",
  balance: { tokens: 5_000_000, cny: 10, text: "¥10.00" },
  charged: true,
};
const UNCHARGED = { ...CHARGED, balance: null, charged: false };

const OK_INSTALL = (version: string) => ({ ok: true, tool: "x", version, attempts: 1, error: null });
const FAILED_INSTALL = { ok: false, tool: "x", version: null, attempts: 2, error: "npm ERR! network" };

let host: FakeHost;
let running: SetupAssistant | null = null;

afterEach(() => {
  running?.stop();
  running = null;
  removeFakeHost();
});

function baseHost(detect: unknown = stack()) {
  host = installFakeHost()
    .on("detect_stack", detect)
    .on("list_providers", [CLOUD, DEEPSEEK, OFFICIAL])
    .on("get_device_key", CHARGED)
    .on("apply_provider", { applied: [] })
    .on("test_provider", (a: Record<string, unknown>) => ({ ok: true, api: a.api, latency_ms: 321, reply: "pong", error: null }))
    .on("query_balance", { text: "¥10.00" })
    .on("report_bug", null)
    .on("open_install_guide", null)
    .on("open_codex_cli_guide", null)
    .on("open_codex_guide", null);
  return host;
}

function startAssistant(opts: Partial<AssistantOptions> = {}) {
  const finished = vi.fn();
  const goWorkspace = vi.fn();
  const openRecharge = vi.fn(() => Promise.resolve());
  const a = new SetupAssistant({
    preselect: null,
    onFinished: finished,
    onGoWorkspace: goWorkspace,
    openRecharge,
    openUrl: () => Promise.resolve(),
    sleep: () => Promise.resolve(),
    ...opts,
  });
  running = a;
  const done = a.start();
  return { a, finished, goWorkspace, openRecharge, done };
}

/** The texts of the messages of one kind, in order. */
function texts(a: SetupAssistant, kind: "bot" | "user"): string[] {
  return a.store
    .get()
    .messages.filter((m): m is Extract<Message, { kind: "bot" | "user" }> => m.kind === kind)
    .map((m) => m.text(zh));
}

/** Waits for a question and returns its button labels. */
async function question(a: SetupAssistant): Promise<string[]> {
  await vi.waitFor(() => {
    if (!a.store.get().choices) throw new Error("no question yet");
  });
  return a.store.get().choices!.map((c) => c.label(zh));
}

/** Waits for a question and presses the button whose label starts with `label`. */
async function press(a: SetupAssistant, label: string): Promise<void> {
  const labels = await question(a);
  const choice = a.store.get().choices!.find((c) => c.label(zh).startsWith(label));
  if (!choice) throw new Error(`no button "${label}" in ${JSON.stringify(labels)}`);
  a.choose(choice.value);
}

async function typeKey(a: SetupAssistant, key: string): Promise<void> {
  await vi.waitFor(() => {
    if (!a.store.get().keyField) throw new Error("no key field yet");
  });
  a.submitKey(key);
}

async function said(a: SetupAssistant, text: string | RegExp): Promise<void> {
  await vi.waitFor(() => {
    const hit = texts(a, "bot").some((t) => (typeof text === "string" ? t.includes(text) : text.test(t)));
    if (!hit) throw new Error(`not said: ${text}\n${texts(a, "bot").join("\n---\n")}`);
  });
}

describe("setup assistant rules", () => {
  it("echoes keys, names targets and the driver, and keeps the context lines", () => {
    expect(echoKey("123456789012")).toBe("123456789012");
    expect(echoKey("1234567890123")).toBe("12345678…0123");
    expect(echoKeyShort("sk-abcdefghijkl")).toBe("sk-abcde…");

    expect(driverTargets(new Set())).toEqual(["claude"]);
    expect(driverTargets(new Set(["hermes"]))).toEqual(["hermes"]);
    expect(driverTargets(new Set(["codex-app", "claude-code", "clawx", "hermes"]))).toEqual([
      "claude",
      "codex",
      "clawx",
      "hermes",
    ]);
    expect(targetList(["claude", "codex", "clawx"])).toBe("Claude Code + Codex + ClawX / OpenClaw");

    const cases: Array<[string | null, string]> = [
      ["https://api.zeplon.cn", "zeplon云（内置）"],
      ["https://api.deepseek.com/anthropic", "DeepSeek"],
      ["https://open.bigmodel.cn/api/anthropic", "智谱 GLM"],
      ["https://api.moonshot.cn/anthropic", "Kimi"],
      ["https://relay.example.com/v1", "relay.example.com/v1"],
      [null, "官方默认 / 未配置"],
    ];
    for (const [base, label] of cases) expect(driverLabel(base, zh)).toBe(label);

    expect(keyStatus(null, zh)).toBe("内置 Key 检测中…");
    expect(keyStatus({ charged: true, balance: { cny: 0.3 } }, zh)).toBe("余额偏低，Codex 可能不够一次请求");
    expect(keyStatus({ charged: true, balance: null }, zh)).toBe("zeplon云已开通");
    expect(keyStatus({ charged: false, balance: { cny: 0 } }, zh)).toBe("余额不足，请充值");
    expect(keyStatus({ charged: false, balance: null }, zh)).toBe("连不上zeplon云，余额暂时查不到");

    const lines = Array.from({ length: 301 }, (_, i) => `l${i}`);
    const kept = keepContextLines(lines);
    expect(kept.length).toBe(201);
    expect(kept[0]).toBe("l100");
  });
});

describe("setup assistant: install phase", () => {
  it("stops after a failed machine check", async () => {
    host = installFakeHost().fail("detect_stack", "boom");
    const { a, done } = startAssistant();
    await done;
    expect(texts(a, "bot")).toEqual([
      "你好，我是 Kavio AI 管家 👋 我来帮你把 AI 编程工具装到这台电脑，并接上国内可用的大模型驱动。先给电脑做个体检…",
      "体检失败了，请重开窗口再试。",
    ]);
    expect(a.store.get().choices).toBeNull();
    expect(a.store.get().busy).toBe(false);
  });

  it("one-click install with Claude Code present installs only Hermes, then connects the cloud and wraps up", async () => {
    baseHost(stack({ claude: true }))
      .on("install_tool", () => OK_INSTALL("hermes 0.4.1"))
      .on("apply_zeplon_everywhere", { configured: ["Hermes"] })
      .on("install_skill_pack", { default_dir: "/h/.kavio/skills", installed: [] });
    const { a, finished, goWorkspace } = startAssistant({ preselect: "all" });

    await said(a, "🤝 已打通「AI 协同」");
    expect(host.callsOf("install_tool").map((c) => c.args.toolId)).toEqual(["hermes"]);
    expect(host.callsOf("install_capability_tool")).toEqual([]);
    expect(texts(a, "user")[0]).toBe("一键全安装");
    expect(a.store.get().messages.find((m) => m.kind === "detect")).toBeTruthy();
    await said(a, "✅ Hermes Agent 安装成功（hermes 0.4.1）。");
    const apply = host.callsOf("apply_zeplon_everywhere");
    expect(apply.map((c) => c.args)).toEqual([{ providerId: "zeplon", apiKey: null, model: null }]);
    expect(host.callsOf("install_skill_pack").length).toBe(1);
    await said(a, "默认用 DeepSeek V4 Flash（最快最省）。（内置 Key 余额 ¥10.00）");
    // No driver step after a one-click install.
    expect(host.callsOf("list_providers")).toEqual([]);

    await said(a, /^搞定！\n· Claude Code：2\.1\.0 \(Claude Code\)（终端输入 claude 即可用）\n以后随时/);
    expect(finished).toHaveBeenCalledTimes(2); // after the install and at the end
    await press(a, "进 Kavio-Workspace 开始干活");
    await vi.waitFor(() => expect(goWorkspace).toHaveBeenCalledTimes(1));
    expect(texts(a, "user").at(-1)).toBe("进 Kavio-Workspace");
  });

  it("on Windows a one-click install also queues the environment tools and goes on past a failed one", async () => {
    baseHost(stack({ claude: true }))
      .on("install_tool", () => OK_INSTALL("hermes 0.4.1"))
      .on("install_capability_tool", (args: Record<string, unknown>) =>
        args.id === "ffmpeg" ? Promise.reject("winget 不可用") : "ok",
      )
      .on("apply_zeplon_everywhere", { configured: [] })
      .fail("install_skill_pack", "no")
      .on("get_device_key", UNCHARGED);
    const { a } = startAssistant({ preselect: "all", windows: true });
    await said(a, "🤝");
    expect(host.callsOf("install_capability_tool").map((c) => c.args.id)).toEqual([
      "windows-terminal",
      "pwsh",
      "git",
      "ffmpeg",
      "markitdown",
    ]);
    await said(a, "⚠️ ffmpeg（视频拼接/成片要它） 没装上（不影响使用，之后可在「厨具工具箱」里再装）：winget 不可用");
    await said(a, "✅ PowerShell 7 就绪。");
    await said(a, "（内置 Key 余额为 0，首次使用前去「AI 设置」充值即可，¥20 起充，¥1=50 万 token）");
  });

  it("offers the menu of what is missing and installs both", async () => {
    baseHost().on("install_tool", (args: Record<string, unknown>) => OK_INSTALL(`${String(args.toolId)} 1.0`));
    const { a } = startAssistant();
    expect(await question(a)).toEqual(["装 Claude Code", "装 Codex 命令行版", "两个都装", "跳过安装，直接配驱动"]);
    expect(a.store.get().choices!.map((c) => c.tone)).toEqual(["gold", "default", "gold", "plain"]);
    await press(a, "两个都装");
    await said(a, "现在选底层驱动");
    expect(host.callsOf("install_tool").map((c) => c.args.toolId)).toEqual(["claude-code", "codex"]);
    expect(texts(a, "user")).toEqual(["两个都装"]);
    // Both installed in this run: the provider is written into both.
    await press(a, "DeepSeek");
    await typeKey(a, "  sk-own-key-abcdef  ");
    await said(a, "写入底层配置（Claude Code + Codex）…");
    await vi.waitFor(() => expect(host.callsOf("apply_provider").length).toBe(1));
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({
      providerId: "deepseek",
      apiKey: "sk-own-key-abcdef",
      model: null,
      targets: ["claude", "codex"],
    });
  });

  it("asks about a tool picked in the market, and skips straight to the driver when everything is there", async () => {
    baseHost(stack({ claude: true, codex: true })).on("install_tool", OK_INSTALL("hermes 1"));
    let run = startAssistant({ preselect: "hermes" });
    await said(run.a, "你在工具市场点了 Hermes Agent，现在就装它？");
    expect(await question(run.a)).toEqual(["安装 Hermes Agent", "我再想想，看看其他选项"]);
    await press(run.a, "我再想想");
    await said(run.a, "Claude Code 和 Codex 都已经在了，直接进入驱动配置（改底层 API 指向国内）。");
    expect(await question(run.a)).toEqual(["zeplon云 ⭐", "DeepSeek", "还原官方直连"]);
    expect(host.callsOf("install_tool")).toEqual([]);
    run.a.stop();

    // A preselected tool that is present already is not offered.
    baseHost(stack({ claude: true, codex: true }));
    run = startAssistant({ preselect: "claude-code" });
    await said(run.a, "Claude Code 和 Codex 都已经在了");
  });

  it("shows the progress lines with their marks, at most 400 in the card, and sends the last 60 to the diagnosis", async () => {
    let attempt = 0;
    baseHost()
      .on("install_tool", () => {
        attempt += 1;
        if (attempt === 1) {
          host.emit("kavio:wizard", { tool: "claude-code", phase: "step", line: "安装 Claude Code" });
          host.emit("kavio:wizard", { tool: "claude-code", phase: "verify", line: "claude --version" });
          host.emit("kavio:wizard", { tool: "claude-code", phase: "repair", line: "清缓存" });
          for (let i = 0; i < 447; i++) host.emit("kavio:wizard", { tool: "claude-code", phase: "out", line: `out ${i}` });
          return FAILED_INSTALL;
        }
        return OK_INSTALL("2.1.0");
      })
      .on("ai_diagnose", { diagnosis: "网络不通", commands: [] });
    const { a } = startAssistant({ preselect: "claude-code" });
    await press(a, "安装 Claude Code CLI");
    await said(a, "❌ Claude Code CLI 没装上：npm ERR! network");

    const log = a.store.get().messages.find((m) => m.kind === "log") as Extract<Message, { kind: "log" }>;
    expect(log.logDone).toBe(true);
    expect(log.logOk).toBe(false);
    expect(log.log.length).toBe(400);
    expect(log.log[0]).toBe("out 47");
    expect(log.log.at(-1)).toBe("out 446");

    await press(a, "AI 智能修复");
    await said(a, "AI 诊断：网络不通\n\n（没有可自动执行的修复命令，请按上面说明手动处理后再重试）");
    const context = String(host.callsOf("ai_diagnose")[0]!.args.context);
    expect(host.callsOf("ai_diagnose")[0]!.args.apiKey).toBe(CHARGED.key);
    const [head, env, tailHead, ...tail] = context.split("\n");
    expect(head).toBe("失败工具: Claude Code CLI");
    expect(JSON.parse(env!.slice("环境体检: ".length))).toEqual(stack());
    expect(tailHead).toBe("安装日志尾部:");
    expect(tail.length).toBe(60);
    expect(tail[0]).toBe("out 387");
    expect(tail.at(-1)).toBe("out 446");
    // The install is tried again after the repair.
    await said(a, "✅ Claude Code CLI 安装成功（2.1.0）。");

    // The first log's marks, from a fresh run with few lines.
    a.stop();
    baseHost().on("install_tool", () => {
      host.emit("kavio:wizard", { tool: "hermes", phase: "step", line: "a" });
      host.emit("kavio:wizard", { tool: "hermes", phase: "verify", line: "b" });
      host.emit("kavio:wizard", { tool: "hermes", phase: "repair", line: "c" });
      host.emit("kavio:wizard", { tool: "hermes", phase: "out", line: "d" });
      return { ok: true, version: null, attempts: 2, error: null };
    });
    const second = startAssistant({ preselect: "hermes" });
    await press(second.a, "安装 Hermes Agent");
    await said(second.a, "✅ Hermes Agent 安装成功（已验证，经过一轮自动修复）。");
    const log2 = second.a.store.get().messages.find((m) => m.kind === "log") as Extract<Message, { kind: "log" }>;
    expect(log2.log).toEqual(["▶ a", "✦ b", "🔧 c", "d"]);
    expect(log2.logOk).toBe(true);
  });

  it("offers three AI repair passes and no fourth, then skips the tool", async () => {
    baseHost()
      .on("install_tool", FAILED_INSTALL)
      .on("ai_diagnose", { diagnosis: "装不上", commands: [] });
    const { a } = startAssistant({ preselect: "codex" });
    await press(a, "安装 Codex CLI");
    expect(await question(a)).toEqual(["照教程手动装 ⭐", "AI 智能修复", "修复环境并重试", "直接重试", "跳过它，继续后面的"]);
    await press(a, "AI 智能修复");
    expect(await question(a)).toContain("AI 再修一轮（2/3）");
    await press(a, "AI 再修一轮（2/3）");
    expect(await question(a)).toContain("AI 再修一轮（3/3）");
    await press(a, "AI 再修一轮（3/3）");
    await vi.waitFor(() => expect(host.callsOf("install_tool").length).toBe(4));
    expect(await question(a)).toEqual(["照教程手动装 ⭐", "修复环境并重试", "直接重试", "跳过它，继续后面的"]);
    await press(a, "直接重试");
    await vi.waitFor(() => expect(host.callsOf("install_tool").length).toBe(5));
    await press(a, "跳过它");
    await said(a, "现在选底层驱动");
    expect(texts(a, "user")).toEqual(["安装 Codex CLI", "AI 智能修复", "AI 再修一轮（2/3）", "AI 再修一轮（3/3）", "重试", "跳过"]);
    expect(host.callsOf("ai_diagnose").length).toBe(3);
  });

  it("reports what the environment check fixed, or a failed check, then installs again", async () => {
    let attempt = 0;
    baseHost().on("install_tool", () => (++attempt >= 3 ? OK_INSTALL("2.1.0") : FAILED_INSTALL));
    let check = 0;
    host.on("env_precheck", () =>
      ++check === 1
        ? { ok: false, issues: ["npm 源不可达"], fixed: ["已清理代理", "已设置 PATH"], warnings: [] }
        : Promise.reject("crashed"),
    );
    const { a } = startAssistant({ preselect: "claude-code" });
    await press(a, "安装");
    await press(a, "修复环境并重试");
    await said(a, "已自动修复：已清理代理；已设置 PATH");
    await said(a, "仍需注意：npm 源不可达");
    await press(a, "修复环境并重试");
    await said(a, "仍需注意：环境预检执行异常");
    await said(a, "✅ Claude Code CLI 安装成功（2.1.0）。");
    expect(host.callsOf("install_tool").length).toBe(3);
  });

  it("AI repair with an unfunded key offers the top-up, rechecks the balance and can be skipped", async () => {
    baseHost().on("install_tool", FAILED_INSTALL).on("get_device_key", UNCHARGED);
    const { a, openRecharge } = startAssistant({ preselect: "hermes" });
    await press(a, "安装 Hermes Agent");
    await press(a, "AI 智能修复");
    await said(a, `Kavio 已为这台电脑生成专属zeplon云 Key：${UNCHARGED.key}（硬件指纹，恒定不变）`);
    await press(a, "去充值（打开充值页）");
    await vi.waitFor(() => expect(openRecharge).toHaveBeenCalledWith(UNCHARGED.recharge_url));
    await press(a, "我已充值，查余额");
    await said(a, "还没查到余额（到账一般几秒到几分钟），稍后再点「查余额」。");
    await press(a, "跳过 AI 修复");
    // The install is tried again, fails again and asks again.
    await vi.waitFor(() => expect(host.callsOf("install_tool").length).toBe(2));
    expect(await question(a)).toContain("AI 再修一轮（2/3）");
    expect(texts(a, "user")).toEqual(["安装 Hermes Agent", "AI 智能修复", "去充值", "查余额", "跳过 AI 修复"]);
    expect(host.callsOf("ai_diagnose")).toEqual([]);
  });

  it("runs the suggested repair commands in order and stops at the first failure", async () => {
    let attempt = 0;
    baseHost()
      .on("install_tool", () => (++attempt === 1 ? FAILED_INSTALL : OK_INSTALL("1.0")))
      .on("ai_diagnose", { diagnosis: "缓存坏了", commands: ["npm cache clean --force", "rm -rf ~/.npm/_cacache", "echo never"] })
      .on("run_fix", (args: Record<string, unknown>) => {
        host.emit("kavio:wizard", { tool: "codex", phase: "out", line: `ran ${String(args.cmd)}` });
        return args.cmd === "rm -rf ~/.npm/_cacache" ? Promise.reject("危险命令已拒绝") : "ok";
      });
    const { a } = startAssistant({ preselect: "codex" });
    await press(a, "安装 Codex CLI");
    await press(a, "AI 智能修复");
    await said(
      a,
      "AI 诊断：缓存坏了\n\n建议执行 3 条修复命令（执行前请过目）：\n1. npm cache clean --force\n2. rm -rf ~/.npm/_cacache\n3. echo never",
    );
    await press(a, "执行这 3 条修复命令");
    await said(a, "有修复命令执行失败（已停止），仍会重装验证一次…");
    expect(host.callsOf("run_fix").map((c) => c.args)).toEqual([
      { toolId: "codex", cmd: "npm cache clean --force" },
      { toolId: "codex", cmd: "rm -rf ~/.npm/_cacache" },
    ]);
    const logs = a.store.get().messages.filter((m) => m.kind === "log") as Array<Extract<Message, { kind: "log" }>>;
    expect(logs[1]!.log).toEqual(["ran npm cache clean --force", "ran rm -rf ~/.npm/_cacache", "✗ 危险命令已拒绝"]);
    expect(logs[1]!.logOk).toBe(false);
    await said(a, "✅ Codex CLI 安装成功（1.0）。");
    expect(texts(a, "user")).toContain("执行修复");
  });

  it("on Windows the Codex desktop app's manual flow opens the store, looks three times and can be left", async () => {
    const opened: string[] = [];
    const waits: number[] = [];
    baseHost(stack({ claude: true, codex: true })).on("install_tool", FAILED_INSTALL);
    const { a } = startAssistant({
      windows: true,
      openUrl: (url) => {
        opened.push(url);
        return url.startsWith("ms-windows-store:") ? Promise.reject("no store") : Promise.resolve();
      },
      sleep: (ms) => {
        waits.push(ms);
        return Promise.resolve();
      },
    });
    await said(a, "Claude Code 和 Codex CLI 都在了。还可以装 Codex 桌面版");
    await press(a, "装 Codex 桌面版");
    await said(a, "开始安装 Codex 桌面版（微软商店渠道，不通自动切国内镜像，装完自动验证）…");
    const menu = await question(a);
    expect(menu).toEqual(["我自己去下载装 ⭐", "AI 智能修复", "修复环境并重试", "直接重试", "跳过它，继续后面的"]);
    expect(a.store.get().choices!.map((c) => c.tone)).toEqual(["gold", "default", "default", "default", "plain"]);
    await press(a, "我自己去下载装");
    await said(a, "没关系，我已经为你打开「Codex 手动安装教程」网页 📖");
    expect(host.callsOf("open_codex_guide").length).toBe(1);
    await press(a, "打开微软商店");
    await said(a, "已为你拉起微软商店。");
    // The store's own link failed, so its web page was opened instead.
    expect(opened).toEqual(["ms-windows-store://pdp/?ProductId=9PLM9XGG6VKS", "https://apps.microsoft.com/detail/9PLM9XGG6VKS"]);
    const looksBefore = host.callsOf("detect_stack").length;
    await press(a, "装好了，重新检测");
    expect(await question(a)).toEqual(["我再等等，重新检测", "知道了，先跳过"]);
    expect(host.callsOf("detect_stack").length - looksBefore).toBe(3);
    expect(waits).toEqual([1500, 1500]);
    await press(a, "知道了，先跳过");
    await said(a, "好。如果商店里 Codex 已经装完了，这里还没认出来");
    await said(a, "现在选底层驱动");
    expect(texts(a, "user")).toEqual(["装 Codex 桌面版", "我自己去下载装", "打开微软商店", "装好了，重新检测", "先跳过"]);
  });

  it("the guide flow of Claude Code rechecks the machine and goes on once it is found", async () => {
    let looks = 0;
    baseHost().on("install_tool", FAILED_INSTALL);
    host.on("detect_stack", () => (++looks >= 3 ? stack({ claude: true }) : stack()));
    const { a } = startAssistant({ preselect: "claude-code" });
    await press(a, "安装 Claude Code CLI");
    await press(a, "看手动安装教程");
    await said(a, "好，我已打开「Claude Code CLI 手动安装教程」网页 📖");
    expect(host.callsOf("open_install_guide").map((c) => c.args)).toEqual([{ tool: "claude-code" }]);
    await press(a, "我装好了，重新检测");
    await said(a, "还没检测到。请确认命令行里 `claude --version` 能打印版本号");
    await press(a, "我装好了，重新检测");
    await said(a, "✅ 检测到 Claude Code 已装好（2.1.0 (Claude Code)），继续帮你配驱动。");
    await said(a, "现在选底层驱动");
    expect(host.callsOf("install_tool").length).toBe(1);
  });
});

describe("setup assistant: provider connection", () => {
  it("the charged cloud key is used without asking for a key; both links are tested and the balance shown", async () => {
    baseHost(stack({ claude: true, codex: true }));
    const { a } = startAssistant();
    await press(a, "zeplon云 ⭐");
    await said(a, "这台电脑已有 Kavio 专属 Key：zk-device-…cdef（硬件指纹生成，重装系统前恒定），余额 ¥10.00。直接用它？");
    expect(await question(a)).toEqual(["用内置 Key（余额 ¥10.00）", "换我自己的 Key"]);
    await press(a, "用内置 Key");
    await said(a, "🎉 全部链路打通！驱动已生效（配置热更新，新开终端即可用）。");
    expect(host.callsOf("test_provider").map((c) => c.args)).toEqual([
      { providerId: "zeplon", apiKey: CHARGED.key, model: null, api: "anthropic" },
      { providerId: "zeplon", apiKey: CHARGED.key, model: null, api: "openai" },
    ]);
    expect(host.callsOf("query_balance").map((c) => c.args)).toEqual([{ apiKey: CHARGED.key }]);
    const card = a.store.get().messages.find((m) => m.kind === "tests") as Extract<Message, { kind: "tests" }>;
    expect(card.tests.map((t) => t.label(zh))).toEqual(["Claude Code 链路（Anthropic 格式）", "Codex 链路（OpenAI 格式）"]);
    expect(card.balance).toEqual({ text: "¥10.00" });
    expect(texts(a, "user")).toContain("用内置 Key");
    // The key field was never shown: the only way to a key entry is the other answer.
    expect(texts(a, "bot").some((t) => t.startsWith("好，把你的zeplon云 Key"))).toBe(false);
  });

  it("an unfunded cloud key: top-up, balance check and then the device key", async () => {
    let reads = 0;
    baseHost(stack({ claude: true })).on("get_device_key", () => (++reads >= 3 ? CHARGED : UNCHARGED));
    const { a, openRecharge } = startAssistant();
    await press(a, "跳过安装");
    await press(a, "zeplon云");
    await said(a, `Kavio 已为这台电脑生成专属zeplon云 Key：${UNCHARGED.key}（硬件指纹，无需注册`);
    await press(a, "去充值（打开充值页，已带 Key）");
    await vi.waitFor(() => expect(openRecharge).toHaveBeenCalledWith(UNCHARGED.recharge_url));
    await press(a, "我已充值，查余额");
    await said(a, "还没查到余额（到账一般几秒到几分钟），充值完稍等再点「查余额」。");
    await press(a, "我已充值，查余额");
    await said(a, "到账！余额 ¥10.00。用内置 Key 继续。");
    await vi.waitFor(() => expect(host.callsOf("apply_provider").length).toBe(1));
    expect(host.callsOf("apply_provider")[0]!.args).toMatchObject({ providerId: "zeplon", apiKey: CHARGED.key, targets: ["claude"] });
  });

  it("a provider answering 401 gets the retry menu; a new key is echoed short and applied again", async () => {
    let tests = 0;
    baseHost(stack({ claude: true, codex: true })).on("test_provider", (a: Record<string, unknown>) =>
      ++tests <= 2
        ? { ok: false, api: a.api, latency_ms: 40, reply: null, error: "HTTP 401: Incorrect API key provided" }
        : { ok: true, api: a.api, latency_ms: 50, reply: "pong", error: null },
    );
    const { a } = startAssistant();
    await press(a, "DeepSeek");
    await said(a, "好，用 DeepSeek。把你的 API Key 粘贴进来（sk- 开头）。没有的话点下面按钮去申请。");
    const field = a.store.get().keyField!;
    expect(field.placeholder(zh)).toBe("sk- 开头");
    expect(field.link?.label(zh)).toBe("去 DeepSeek 申请 Key");
    expect(field.link?.url).toBe("https://platform.example/keys");
    a.submitKey("   ");
    expect(a.store.get().keyField).not.toBeNull();
    await typeKey(a, "sk-bad-0123456789");
    await vi.waitFor(() => expect(texts(a, "user").at(-1)).toBe("sk-bad-0…6789"));
    await said(a, "有链路没通。常见原因：Key 没充值 / 模型名不对 / 网络波动。");
    const card = a.store.get().messages.find((m) => m.kind === "tests") as Extract<Message, { kind: "tests" }>;
    expect(card.tests.every((t) => t.result.ok === false)).toBe(true);
    expect(card.balance).toBeNull();
    expect(await question(a)).toEqual(["重新输入 Key", "换一个驱动", "先这样，稍后再说"]);
    await press(a, "重新输入 Key");
    await typeKey(a, "sk-good-0123456789");
    await vi.waitFor(() => expect(texts(a, "user").slice(-2)).toEqual(["重新输入 Key", "sk-good-…"]));
    await said(a, "🎉 全部链路打通！");
    expect(host.callsOf("apply_provider").map((c) => c.args.apiKey)).toEqual(["sk-bad-0123456789", "sk-good-0123456789"]);
  });

  it("a failed write is reported once and leads to the retry menu; 'later' wraps up", async () => {
    baseHost(stack({ claude: true, proxy: "127.0.0.1:7890" })).fail("apply_provider", "权限不足：settings.json");
    const { a } = startAssistant();
    await press(a, "跳过安装");
    await press(a, "DeepSeek");
    await typeKey(a, "short-key");
    await vi.waitFor(() => expect(texts(a, "user").at(-1)).toBe("short-key"));
    await said(a, "写配置失败：权限不足：settings.json");
    await vi.waitFor(() => expect(host.callsOf("report_bug").length).toBe(1));
    expect(host.callsOf("report_bug")[0]!.args).toEqual({
      kind: "driver_apply_failed",
      summary: "写入驱动配置失败 provider=deepseek: 权限不足：settings.json",
      detail: "provider=deepseek\ntargets=claude\nhasKey=true\nerror=权限不足：settings.json",
    });
    expect(host.callsOf("test_provider")).toEqual([]);
    await press(a, "先这样");
    await said(a, "⚠️ 检测到系统代理（127.0.0.1:7890）：claude/codex 会走它。");
    expect(texts(a, "user").at(-1)).toBe("先这样");
  });

  it("restoring the official login says what of the user's could not come back", async () => {
    const lost = "Claude Code 的 settings.json 里 Kavio 的条目已去掉，被它替换的你原来的值没法还原：env.ANTHROPIC_BASE_URL、env.ANTHROPIC_MODEL（Kavio 的改动记录和备份都不在了）";
    baseHost(stack({ claude: true, codex: true })).on("apply_provider", {
      claude: `已还原官方配置 · ${lost}`,
      codex: "已还原官方配置",
      answers: {
        claude: { tool: "Claude Code", outcome: "done", text: "已还原官方配置", notes: [{ kind: "not_restored", text: lost, warning: true }] },
        codex: { tool: "Codex", outcome: "done", text: "已还原官方配置", notes: [] },
      },
    });
    const run = startAssistant({ onGoWorkspace: undefined });
    await press(run.a, "还原官方直连");
    await said(run.a, "已清除 Kavio 写入的驱动配置，Claude Code / Codex 还原为官方登录。");
    await said(run.a, `⚠️ ${lost}`);
    await run.done;
    run.a.stop();
  });

  it("restoring the official login sends the key '-' and runs no link test; a failure is reported", async () => {
    baseHost(stack({ claude: true, codex: true }));
    let run = startAssistant({ onGoWorkspace: undefined });
    await press(run.a, "还原官方直连");
    await said(run.a, "已清除 Kavio 写入的驱动配置，Claude Code / Codex 还原为官方登录。");
    expect(host.callsOf("apply_provider")[0]!.args).toEqual({
      providerId: "official",
      apiKey: "-",
      model: null,
      targets: ["claude", "codex"],
    });
    await said(run.a, "接下来去哪干活？");
    expect(host.callsOf("test_provider")).toEqual([]);
    // Without the workspace switch the wrap-up asks nothing.
    await run.done;
    expect(run.a.store.get().choices).toBeNull();
    run.a.stop();

    const long = "x".repeat(300);
    baseHost(stack({ claude: true, codex: true })).fail("apply_provider", long);
    run = startAssistant();
    await press(run.a, "还原官方直连");
    await vi.waitFor(() => expect(host.callsOf("report_bug").length).toBe(1));
    const report = host.callsOf("report_bug")[0]!.args;
    expect(report.summary).toBe("还原官方直连失败: " + "x".repeat(200));
    expect(report.detail).toBe(`provider=official\ntargets=claude,codex\nerror=${long}`);
    expect(await question(run.a)).toEqual(["重新输入 Key", "换一个驱动", "先这样，稍后再说"]);
    await press(run.a, "换一个驱动");
    await vi.waitFor(() => expect(host.callsOf("list_providers").length).toBe(2));
  });

  it("with only Hermes installed in the run the write names Hermes and no link test runs", async () => {
    baseHost(stack({})).on("install_tool", OK_INSTALL("hermes 1"));
    const { a } = startAssistant({ preselect: "hermes" });
    await press(a, "安装 Hermes Agent");
    await press(a, "DeepSeek");
    await typeKey(a, "sk-abc");
    await said(a, "写入底层配置（Hermes）…");
    await said(a, "🎉 全部链路打通！");
    expect(host.callsOf("test_provider")).toEqual([]);
    expect(host.callsOf("apply_provider")[0]!.args.targets).toEqual(["hermes"]);
  });

  it("without the cloud in the list the driver step says so", async () => {
    baseHost(stack({ claude: true, codex: true })).on("list_providers", [DEEPSEEK]);
    const { a } = startAssistant();
    await said(a, "现在选底层驱动（大模型 API）。用你自己的 Key 即可；想用内置的zeplon云，可以到「AI 设置」把它加回列表。");
    expect(await question(a)).toEqual(["DeepSeek", "还原官方直连"]);
  });

  it("a stopped run asks nothing more and drops the progress event", async () => {
    baseHost().on("install_tool", () => new Promise(() => {}));
    const { a } = startAssistant({ preselect: "hermes" });
    await press(a, "安装 Hermes Agent");
    await vi.waitFor(() => expect(host.callsOf("install_tool").length).toBe(1));
    expect(host.listenerCount("kavio:wizard")).toBe(1);
    const before = a.store.get().messages.length;
    a.stop();
    expect(host.listenerCount("kavio:wizard")).toBe(0);
    host.emit("kavio:wizard", { tool: "hermes", phase: "out", line: "late" });
    expect(a.store.get().messages.length).toBe(before);
  });
});
