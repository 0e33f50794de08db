// The conversational setup assistant as a script: it checks the machine,
// proposes what to install, installs tool after tool with live logs, offers
// repairs, connects a model provider and ends with a summary. Every branch is a
// question with buttons; the script waits on the user's press.
//
// The state (messages, the current choices, the busy flag, the key field) is
// kept here and handed to the view through subscribe/getState, so the script
// can be driven and checked without rendering anything.
import { cmd, listen } from "../../bridge";
import type { TranslateFn } from "../../i18n";
import { openRechargePage, shortKey } from "../../lib/ui";
import { createStore, type Store } from "../../store";
import {
  CODEX_MSIX_MIRROR,
  CODEX_STORE_LINK,
  CODEX_STORE_WEB,
  CONTEXT_LINES_SENT,
  ENV_PREFIX,
  GUIDE_TOOLS,
  MAX_AI_PASSES,
  TOOL_NAMES,
  WINDOWS_ENV_QUEUE,
  WIZARD_EVENT,
  balanceText,
  cutChars,
  driverTargets,
  echoKey,
  echoKeyShort,
  envToolName,
  keepContextLines,
  keepLogLines,
  logLine,
  targetList,
  toolName,
  type Balance,
  type DeviceKeyRecord,
  type Diagnosis,
  type InstallResult,
  type PrecheckResult,
  type ProviderEntry,
  type StackDetect,
  type TestReply,
  type WizardLine,
} from "./model";

export type ChoiceTone = "gold" | "plain" | "default";

/** A text of the conversation, put into words in the language shown when it is drawn. */
export type Text = (t: TranslateFn) => string;

export interface Choice {
  label: Text;
  value: string;
  tone: ChoiceTone;
}

export interface LinkTest {
  label: Text;
  result: TestReply;
}

export type Message =
  | { id: number; kind: "user"; text: Text }
  | { id: number; kind: "bot"; text: Text }
  | { id: number; kind: "detect"; detect: StackDetect }
  | { id: number; kind: "log"; log: string[]; logDone: boolean; logOk: boolean }
  | { id: number; kind: "tests"; tests: LinkTest[]; balance: Balance | null };

/** A message before it gets its id. */
type NewMessage = Message extends infer M ? (M extends Message ? Omit<M, "id"> : never) : never;

export interface KeyField {
  placeholder: Text;
  /** The link button under the field: its label and the address it opens. */
  link: { label: Text; url: string } | null;
}

export interface AssistantState {
  messages: Message[];
  choices: Choice[] | null;
  busy: boolean;
  keyField: KeyField | null;
  provider: ProviderEntry | null;
}

export interface AssistantOptions {
  /** A tool id, "all" or null. */
  preselect: string | null;
  /** The tools refresh, after each successful install and at the end. */
  onFinished?: () => void;
  /** Switches to the workspace; without it the wrap-up asks nothing. */
  onGoWorkspace?: () => void;
  /** Whether the machine is Windows (the environment tools and the Codex desktop app). */
  windows?: boolean;
  /** Opens an address in the browser. */
  openUrl?: (url: string) => Promise<void>;
  /** Opens the top-up page. */
  openRecharge?: (url: string | null) => Promise<void>;
  /** Waits; the desktop-app re-check waits between its looks. */
  sleep?: (ms: number) => Promise<void>;
}

/** Thrown through the script once the assistant is gone, so nothing runs on after it. */
class Stopped extends Error {
  constructor() {
    super("stopped");
  }
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function asList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A button of a question: its label, the value a press records and its tone. */
type MenuItem = [label: string, value: string, tone?: ChoiceTone];

/** The label of the answer with this value, for the echo. */
function labelOf(menu: (t: TranslateFn) => MenuItem[], value: string): Text {
  return (t) => menu(t).find(([, v]) => v === value)?.[0] ?? value;
}

/** What the guide flow ended with. */
type GuideEnd = "left" | "retry";

export class SetupAssistant {
  private readonly store: Store<AssistantState> = createStore<AssistantState>({
    messages: [],
    choices: null,
    busy: false,
    keyField: null,
    provider: null,
  });
  private nextId = 1;
  private stopped = false;
  private unlisten: (() => void) | null = null;

  // Run context.
  private detect: StackDetect | null = null;
  private readonly installed = new Set<string>();
  private provider: ProviderEntry | null = null;
  private apiKey: string | null = null;
  private deviceKey: DeviceKeyRecord | null = null;
  private lastLines: string[] = [];
  private choiceResolver: ((value: string) => void) | null = null;
  private keyResolver: ((key: string) => void) | null = null;
  private fillingLog: number | null = null;
  private installAllThenConnect = false;

  private readonly opts: AssistantOptions;
  private readonly windows: boolean;
  private readonly openUrl: (url: string) => Promise<void>;
  private readonly openRecharge: (url: string | null) => Promise<void>;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(opts: AssistantOptions) {
    this.opts = opts;
    this.windows = opts.windows ?? false;
    this.openUrl = opts.openUrl ?? (() => Promise.resolve());
    this.openRecharge = opts.openRecharge ?? ((url) => openRechargePage(url));
    this.sleep = opts.sleep ?? defaultSleep;
  }

  // ------------------------------------------------------------ view side

  getState = (): AssistantState => this.store.get();

  subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  /** A button press: records the value and lets the script go on. */
  choose(value: string): void {
    const resolve = this.choiceResolver;
    if (!resolve || this.stopped) return;
    this.choiceResolver = null;
    this.update({ choices: null });
    resolve(value);
  }

  /** The key field's submit: a text that is empty after trimming is ignored. */
  submitKey(text: string): void {
    const key = text.trim();
    const resolve = this.keyResolver;
    if (!resolve || key === "" || this.stopped) return;
    this.keyResolver = null;
    this.update({ keyField: null });
    resolve(key);
  }

  /** Starts the run once: follows the progress event, then runs the script. */
  async start(): Promise<void> {
    try {
      const unlisten = await listen<WizardLine>(WIZARD_EVENT, (e) => this.onWizard(e.payload));
      if (this.stopped) unlisten();
      else this.unlisten = unlisten;
      this.check();
      await this.run();
    } catch (e) {
      if (!(e instanceof Stopped)) throw e;
    } finally {
      this.update({ busy: false });
    }
  }

  /** Ends the run: the script stops at its next step and the event is dropped. */
  stop(): void {
    this.stopped = true;
    this.unlisten?.();
    this.unlisten = null;
  }

  // ------------------------------------------------------------ state

  private update(patch: Partial<AssistantState>): void {
    if (this.stopped) return;
    this.store.set(patch);
  }

  private check(): void {
    if (this.stopped) throw new Stopped();
  }

  private push(message: NewMessage): number {
    this.check();
    const id = this.nextId++;
    this.update({ messages: [...this.store.get().messages, { ...message, id } as Message] });
    return id;
  }

  private say(text: Text): void {
    this.push({ kind: "bot", text });
  }

  private echo(text: Text): void {
    this.push({ kind: "user", text });
  }

  private busy(on: boolean): void {
    this.update({ busy: on });
  }

  private patchLog(id: number, change: (m: Extract<Message, { kind: "log" }>) => Partial<Message>): void {
    this.update({
      messages: this.store.get().messages.map((m) => (m.id === id && m.kind === "log" ? ({ ...m, ...change(m) } as Message) : m)),
    });
  }

  private addLog(): number {
    const id = this.push({ kind: "log", log: [], logDone: false, logOk: false });
    this.fillingLog = id;
    return id;
  }

  private finishLog(id: number, ok: boolean): void {
    this.patchLog(id, () => ({ logDone: true, logOk: ok }));
  }

  private appendLog(id: number, line: string): void {
    this.patchLog(id, (m) => ({ log: keepLogLines([...m.log, line]) }));
  }

  private onWizard(payload: WizardLine): void {
    if (this.stopped || !payload || typeof payload !== "object") return;
    const line = typeof payload.line === "string" ? payload.line : "";
    this.lastLines = keepContextLines([...this.lastLines, line]);
    if (this.fillingLog !== null) this.appendLog(this.fillingLog, logLine(payload.phase, line));
  }

  /** Awaits a command; once the assistant is gone, the script ends here. */
  private async call<T>(p: Promise<T>): Promise<T> {
    try {
      return await p;
    } finally {
      this.check();
    }
  }

  /** Shows the buttons and waits for a press. */
  private async ask(menu: (t: TranslateFn) => MenuItem[]): Promise<string> {
    this.check();
    const value = new Promise<string>((resolve) => {
      this.choiceResolver = resolve;
    });
    // The values and tones do not depend on the language; the labels are drawn in the one shown.
    const choices = menu((source) => source).map(([, v, tone], i) => ({
      label: (t: TranslateFn) => menu(t)[i]![0],
      value: v,
      tone: tone ?? "default",
    }));
    this.update({ busy: false, choices });
    const chosen = await value;
    this.check();
    return chosen;
  }

  /** Shows the key field and waits for a key. */
  private async askKey(provider: ProviderEntry | null): Promise<string> {
    this.check();
    const cloud = provider?.builtin_recharge === true;
    const url = provider?.key_url ?? "";
    const field: KeyField = {
      placeholder: (t) => (provider?.key_hint ? provider.key_hint : t("粘贴 API Key")),
      link: url
        ? {
            label: (t) =>
              cloud
                ? t("打开zeplon云充值页（获取 / 充值 Key）")
                : t("去 {name} 申请 Key", { name: provider?.name ?? "" }),
            url,
          }
        : null,
    };
    const key = new Promise<string>((resolve) => {
      this.keyResolver = resolve;
    });
    this.update({ busy: false, keyField: field });
    const typed = await key;
    this.check();
    return typed;
  }

  /** Opens a link of the key field. */
  openLink(url: string): void {
    void this.openUrl(url).catch(() => {});
  }

  private async detectStack(): Promise<StackDetect | null> {
    try {
      const d = await this.call(cmd.detect_stack<StackDetect>());
      if (d && typeof d === "object") this.detect = d;
      return d ?? null;
    } catch (e) {
      if (e instanceof Stopped) throw e;
      return null;
    }
  }

  /**
   * Waits for the device key to be charged: "去充值" opens the top-up page,
   * "查余额" asks the balance again (saying it arrived, or not yet). Gives the
   * charged record, or null when the user takes the third way out.
   */
  private async untilCharged(
    device: DeviceKeyRecord,
    texts: {
      recharge: (t: TranslateFn) => string;
      arrived: (t: TranslateFn, bal: string) => string;
      notYet: (t: TranslateFn) => string;
      other: (t: TranslateFn) => string;
      otherEcho: (t: TranslateFn) => string;
    },
  ): Promise<DeviceKeyRecord | null> {
    for (;;) {
      const answer = await this.ask((t) => [
        [texts.recharge(t), "recharge", "gold"],
        [t("我已充值，查余额"), "check"],
        [texts.other(t), "other", "plain"],
      ]);
      if (answer === "recharge") {
        this.echo((t) => t("去充值"));
        await this.openRecharge(this.deviceKey?.recharge_url ?? device.recharge_url);
        this.check();
      } else if (answer === "check") {
        this.echo((t) => t("查余额"));
        const now = await this.deviceKeyRecord();
        if (now?.charged) {
          this.say((t) => texts.arrived(t, balanceText(now, t)));
          return now;
        }
        this.say(texts.notYet);
      } else {
        this.echo(texts.otherEcho);
        return null;
      }
    }
  }

  private async deviceKeyRecord(): Promise<DeviceKeyRecord | null> {
    this.busy(true);
    try {
      const key = await this.call(cmd.get_device_key<DeviceKeyRecord | null>());
      this.deviceKey = key && typeof key.key === "string" ? key : null;
    } catch (e) {
      if (e instanceof Stopped) throw e;
      this.deviceKey = null;
    } finally {
      this.busy(false);
    }
    return this.deviceKey;
  }

  // ------------------------------------------------------------ install phase

  private async run(): Promise<void> {
    this.say((t) =>
      t(
        "你好，我是 Kavio AI 管家 👋 我来帮你把 AI 编程工具装到这台电脑，并接上国内可用的大模型驱动。先给电脑做个体检…",
      ),
    );
    this.busy(true);
    let detect: StackDetect;
    try {
      detect = await this.call(cmd.detect_stack<StackDetect>());
      if (!detect || typeof detect !== "object" || !detect.claude || !detect.codex) throw new Error("bad reply");
    } catch (e) {
      if (e instanceof Stopped) throw e;
      this.busy(false);
      this.say((t) => t("体检失败了，请重开窗口再试。"));
      return;
    }
    this.busy(false);
    this.detect = detect;
    this.push({ kind: "detect", detect });
    if (detect.claude.found) this.installed.add("claude-code");
    if (detect.codex.found) this.installed.add("codex");
    if (detect.codex_app) this.installed.add("codex-app");
    await this.chooseInstall(detect);
  }

  private async chooseInstall(detect: StackDetect): Promise<void> {
    const preselect = this.opts.preselect;
    const claudeMissing = !detect.claude.found;
    const codexMissing = !detect.codex.found;
    const appMissing = this.windows && !detect.codex_app;

    if (preselect === "all") {
      const queue = [...(claudeMissing ? ["claude-code"] : []), "hermes", ...(this.windows ? WINDOWS_ENV_QUEUE : [])];
      this.say((t) =>
        t(
          "好嘞，开始装 👇 先装 Claude Code（干活最强），再装 Hermes（自带记忆，越用越懂你），最后把终端环境配好，",
        ) + t("全程走国内加速 + 自动验证修复。第一个装完你就能开始干活了，后面的继续补。装完自动接好zeplon云驱动。"),
      );
      this.echo((t) => t("一键全安装"));
      this.installAllThenConnect = true;
      await this.runQueue(queue);
      return;
    }

    const codexSet = [...(codexMissing ? ["codex"] : []), ...(appMissing ? ["codex-app"] : [])];
    const codexLabel = (t: TranslateFn) =>
      codexSet.length === 2
        ? t("装 Codex（命令行 + 桌面版）")
        : codexSet[0] === "codex-app"
          ? t("装 Codex 桌面版")
          : t("装 Codex 命令行版");

    if (preselect && TOOL_NAMES[preselect] !== undefined) {
      const present =
        (preselect === "claude-code" && detect.claude.found) || (preselect === "codex" && detect.codex.found);
      if (!present) {
        const tool = (t: TranslateFn) => toolName(preselect, t);
        this.say((t) => t("你在工具市场点了 {tool}，现在就装它？", { tool: tool(t) }));
        const answer = await this.ask((t) => [
          [t("安装 {tool}", { tool: tool(t) }), "install", "gold"],
          [t("我再想想，看看其他选项"), "other", "plain"],
        ]);
        if (answer === "install") {
          this.echo((t) => t("安装 {tool}", { tool: tool(t) }));
          await this.runQueue([preselect]);
          return;
        }
        this.echo((t) => t("我再想想，看看其他选项"));
      }
    }

    if (!claudeMissing && !codexMissing && !appMissing) {
      this.say((t) => t("Claude Code 和 Codex 都已经在了，直接进入驱动配置（改底层 API 指向国内）。"));
      await this.driverStep();
      return;
    }
    if (!claudeMissing && !codexMissing && appMissing) {
      this.say((t) =>
        t(
          "Claude Code 和 Codex CLI 都在了。还可以装 Codex 桌面版（图形界面，跟 CLI 共用同一份驱动配置），或直接配驱动。",
        ),
      );
      const answer = await this.ask((t) => [
        [t("装 Codex 桌面版"), "codex-app", "gold"],
        [t("跳过，直接配驱动"), "skip", "plain"],
      ]);
      if (answer === "codex-app") {
        this.echo((t) => t("装 Codex 桌面版"));
        await this.runQueue(["codex-app"]);
      } else {
        this.echo((t) => t("直接配驱动"));
        await this.driverStep();
      }
      return;
    }

    this.say((t) => t("想装哪个？我推荐 Claude Code（最强编程 agent），装好后用国内驱动直连，不用翻墙。"));
    const menu = (t: TranslateFn) => {
      const items: MenuItem[] = [];
      if (claudeMissing) items.push([t("装 Claude Code"), "claude-code", "gold"]);
      if (codexSet.length) items.push([codexLabel(t), "codex-set"]);
      if (claudeMissing && codexSet.length) items.push([t("两个都装"), "both", "gold"]);
      items.push([t("跳过安装，直接配驱动"), "skip", "plain"]);
      return items;
    };
    const answer = await this.ask(menu);
    this.echo(labelOf(menu, answer));
    if (answer === "skip") {
      await this.driverStep();
    } else if (answer === "both") {
      await this.runQueue(["claude-code", ...codexSet]);
    } else if (answer === "codex-set") {
      await this.runQueue(codexSet);
    } else {
      await this.runQueue([answer]);
    }
  }

  private async runQueue(queue: readonly string[]): Promise<void> {
    for (const item of queue) {
      if (item.startsWith(ENV_PREFIX)) await this.installEnvTool(item.slice(ENV_PREFIX.length));
      else await this.installTool(item);
    }
    if (this.installAllThenConnect) await this.cloudFinish();
    else await this.driverStep();
  }

  private async installEnvTool(id: string): Promise<void> {
    const tool = (t: TranslateFn) => envToolName(id, t);
    this.say((t) => t("正在配环境：{tool}（走系统包管理器，装不上会自动跳过）…", { tool: tool(t) }));
    this.busy(true);
    try {
      await this.call(cmd.install_capability_tool({ id }));
      this.say((t) => t("✅ {tool} 就绪。", { tool: tool(t) }));
    } catch (e) {
      if (e instanceof Stopped) throw e;
      const err = errorText(e);
      this.say((t) => t("⚠️ {tool} 没装上（不影响使用，之后可在「厨具工具箱」里再装）：{err}", { tool: tool(t), err }));
    } finally {
      this.busy(false);
    }
  }

  private async installTool(id: string): Promise<void> {
    const tool = (t: TranslateFn) => toolName(id, t);
    let aiPasses = 0;
    for (;;) {
      this.say((t) =>
        id === "codex-app"
          ? t("开始安装 Codex 桌面版（微软商店渠道，不通自动切国内镜像，装完自动验证）…")
          : t("开始安装 {tool}（走 npmmirror 国内加速，装完自动验证）…", { tool: tool(t) }),
      );
      const logId = this.addLog();
      this.busy(true);
      let result: InstallResult;
      try {
        result = await this.call(cmd.install_tool<InstallResult>({ toolId: id }));
        if (!result || typeof result !== "object") throw new Error("安装没有返回结果");
      } catch (e) {
        if (e instanceof Stopped) throw e;
        result = { ok: false, version: null, attempts: 0, error: errorText(e) };
      }
      this.busy(false);
      this.finishLog(logId, result.ok === true);

      if (result.ok === true) {
        this.installed.add(id);
        this.opts.onFinished?.();
        const { version, attempts } = result;
        const detail = (t: TranslateFn) =>
          (version ? version : t("已验证")) + (attempts > 1 ? t("，经过一轮自动修复") : "");
        this.say((t) => t("✅ {tool} 安装成功（{detail}）。", { tool: tool(t), detail: detail(t) }));
        if (id === "codex-app") {
          this.say((t) =>
            t(
              "提示：Codex 桌面版默认英文。在它的 Settings → Language 选「简体中文」可切中文，但该功能受 OpenAI 灰度控制，部分账号暂时只能英文（这是 OpenAI 侧的问题，非装机失败）。",
            ),
          );
        }
        return;
      }

      const failure = result.error;
      this.say((t) => t("❌ {tool} 没装上：{err}", { tool: tool(t), err: failure ? failure : t("未知错误") }));
      const passes = aiPasses;
      const menu = (t: TranslateFn) => {
        const items: MenuItem[] = [];
        if (id === "codex-app") items.push([t("我自己去下载装 ⭐"), "manual-app", "gold"]);
        if (id === "codex") items.push([t("照教程手动装 ⭐"), "manual-cli", "gold"]);
        if (GUIDE_TOOLS.has(id)) items.push([t("看手动安装教程 ⭐"), "guide", "gold"]);
        if (passes < MAX_AI_PASSES) {
          const label = passes === 0 ? t("AI 智能修复") : t("AI 再修一轮（{n}/3）", { n: passes + 1 });
          items.push([label, "ai", id === "codex-app" ? "default" : "gold"]);
        }
        items.push([t("修复环境并重试"), "env"]);
        items.push([t("直接重试"), "retry"]);
        items.push([t("跳过它，继续后面的"), "skip", "plain"]);
        return items;
      };
      const answer = await this.ask(menu);
      const label = labelOf(menu, answer);

      switch (answer) {
        case "skip":
          this.echo((t) => t("跳过"));
          return;
        case "manual-app":
          this.echo((t) => t("我自己去下载装"));
          await this.desktopAppFlow();
          return;
        case "manual-cli":
          this.echo((t) => t("照教程手动装"));
          await this.codexCliFlow();
          return;
        case "guide": {
          this.echo((t) => t("看手动安装教程"));
          if ((await this.guideFlow(id)) === "left") return;
          break;
        }
        case "env":
          this.echo(label);
          await this.fixEnvironment();
          break;
        case "ai":
          this.echo(label);
          aiPasses += 1;
          await this.aiRepair(id);
          break;
        default:
          this.echo((t) => t("重试"));
      }
    }
  }

  private async fixEnvironment(): Promise<void> {
    this.busy(true);
    let check: PrecheckResult;
    let checkFailed = false;
    try {
      const reply = await this.call(cmd.env_precheck<PrecheckResult>());
      check = {
        ok: reply?.ok === true,
        issues: asList(reply?.issues),
        fixed: asList(reply?.fixed),
        warnings: asList(reply?.warnings),
      };
    } catch (e) {
      if (e instanceof Stopped) throw e;
      check = { ok: false, issues: [], fixed: [], warnings: [] };
      checkFailed = true;
    }
    this.busy(false);
    const { fixed, issues, warnings } = check;
    if (fixed.length) this.say((t) => t("已自动修复：{list}", { list: fixed.join("；") }));
    if (checkFailed) this.say((t) => t("仍需注意：{list}", { list: t("环境预检执行异常") }));
    else if (issues.length) this.say((t) => t("仍需注意：{list}", { list: issues.join("；") }));
    if (warnings.length) this.say((t) => t("环境注意：{list}", { list: warnings.join("；") }));
    if (!checkFailed && !fixed.length && !issues.length && !warnings.length) {
      this.say((t) => t("环境检查没发现问题，直接重试安装。"));
    }
  }

  /** The AI repair of a failed tool; the install is tried again afterwards in every case. */
  private async aiRepair(id: string): Promise<void> {
    let key = this.apiKey;
    if (!key) {
      const device = await this.deviceKeyRecord();
      if (!device) {
        this.say((t) => t("拿不到设备内置 Key，先跳过 AI 修复（可以选「直接重试」）。"));
        return;
      }
      if (device.charged) {
        key = device.key;
      } else {
        this.say((t) =>
          t(
            "AI 修复需要烧一点 token。Kavio 已为这台电脑生成专属zeplon云 Key：{key}（硬件指纹，恒定不变），目前余额为 0 —— 充值即开通，¥20 起充，¥1 = 50 万 token，修一次只要几千 token。",
            { key: device.key },
          ),
        );
        const charged = await this.untilCharged(device, {
          recharge: (t) => t("去充值（打开充值页）"),
          arrived: (t, bal) => t("到账了！余额 {bal}。", { bal }),
          notYet: (t) => t("还没查到余额（到账一般几秒到几分钟），稍后再点「查余额」。"),
          other: (t) => t("跳过 AI 修复"),
          otherEcho: (t) => t("跳过 AI 修复"),
        });
        if (!charged) return;
        key = charged.key;
      }
    }

    this.say((t) => t("🩺 AI 诊断中（zeplon云直连，即使 Claude 没装好也能修）…"));
    this.busy(true);
    const context = [
      "失败工具: " + (TOOL_NAMES[id] ?? id),
      "环境体检: " + JSON.stringify(this.detect),
      "安装日志尾部:",
      ...this.lastLines.slice(-CONTEXT_LINES_SENT),
    ].join("\n");
    let diagnosis: Diagnosis;
    try {
      const reply = await this.call(cmd.ai_diagnose<Diagnosis>({ apiKey: key ?? "", context }));
      diagnosis = {
        diagnosis: typeof reply?.diagnosis === "string" ? reply.diagnosis : "",
        commands: asList(reply?.commands),
      };
    } catch (e) {
      if (e instanceof Stopped) throw e;
      this.busy(false);
      this.say((t) => t("AI 诊断失败：{err}", { err: errorText(e) }));
      return;
    }
    this.busy(false);

    const commands = diagnosis.commands;
    const n = commands.length;
    this.say((t) =>
      t("AI 诊断：{diag}", { diag: diagnosis.diagnosis }) +
        (n
          ? t("\n\n建议执行 {n} 条修复命令（执行前请过目）：\n", { n }) +
            commands.map((c, i) => `${i + 1}. ${c}`).join("\n")
          : t("\n\n（没有可自动执行的修复命令，请按上面说明手动处理后再重试）")),
    );
    if (!n) return;

    const answer = await this.ask((t) => [
      [t("执行这 {n} 条修复命令", { n }), "run", "gold"],
      [t("不执行"), "no", "plain"],
    ]);
    if (answer !== "run") {
      this.echo((t) => t("不执行"));
      return;
    }
    this.echo((t) => t("执行修复"));
    const logId = this.addLog();
    this.busy(true);
    let allOk = true;
    for (const command of commands) {
      try {
        await this.call(cmd.run_fix({ toolId: id, cmd: command }));
      } catch (e) {
        if (e instanceof Stopped) throw e;
        this.appendLog(logId, "✗ " + errorText(e));
        allOk = false;
        break;
      }
    }
    this.busy(false);
    this.finishLog(logId, allOk);
    this.say((t) =>
      allOk ? t("修复命令执行完毕，自动重装验证…") : t("有修复命令执行失败（已停止），仍会重装验证一次…"),
    );
  }

  // ------------------------------------------------------------ manual flows

  /** Claude Code, OpenClaw and Hermes: the guide page, then a re-check or another install. */
  private async guideFlow(id: string): Promise<GuideEnd> {
    const tool = (t: TranslateFn) => toolName(id, t);
    void cmd.open_install_guide({ tool: id }).catch(() => {});
    this.say((t) =>
      t(
        "好，我已打开「{tool} 手动安装教程」网页 📖（含可一键复制的命令）。\n\n建议在 Kavio 左侧栏打开「终端」，把教程里的命令逐条粘贴回车。页面里还有「装不上怎么办」通用补救（清代理 / 装 Node / 换源 / 放开脚本策略）。\n\n装好后回来选下面的按钮 👇",
        { tool: tool(t) },
      ),
    );
    for (;;) {
      const answer = await this.ask((t) => [
        [t("看教程网页 ⭐"), "guide", "gold"],
        [t("我装好了，重新检测"), "recheck", "plain"],
        [t("先跳过"), "skip", "plain"],
      ]);
      if (answer === "guide") {
        this.echo((t) => t("看教程网页"));
        void cmd.open_install_guide({ tool: id }).catch(() => {});
        this.say((t) => t("已重新打开教程网页。"));
      } else if (answer === "skip") {
        this.echo((t) => t("先跳过"));
        return "left";
      } else {
        this.echo((t) => t("我装好了，重新检测"));
        if (id !== "claude-code") {
          this.say((t) => t("好，我再跑一遍安装验证看看是否已就绪…"));
          return "retry";
        }
        this.busy(true);
        const detect = await this.detectStack();
        this.busy(false);
        if (detect?.claude?.found) {
          this.installed.add("claude-code");
          this.say((t) =>
            t("✅ 检测到 Claude Code 已装好（{ver}），继续帮你配驱动。", {
              ver: detect.claude.version ?? t("已安装"),
            }),
          );
          return "left";
        }
        this.say((t) =>
          t(
            "还没检测到。请确认命令行里 `claude --version` 能打印版本号；若报「禁止运行脚本」，按教程放开一次 PowerShell 策略。",
          ),
        );
      }
    }
  }

  private async codexCliFlow(): Promise<void> {
    void cmd.open_codex_cli_guide().catch(() => {});
    this.say((t) =>
      t(
        "好，我已经打开「Codex CLI 手动安装教程」网页 📖（含可一键复制的命令，共 4 种方案）。\n\n最稳的做法：在 Kavio 左侧栏打开「终端」，把教程里【方式一】的几条命令逐条粘贴回车。关键是主包安装时带上 `--include=optional`，避免平台二进制被 npm 跳过。\n\n💡 如果 npm 怎么都装不上，直接用教程最下面的【方式四 · 免 npm】—— 一条命令下官方现成程序，绕开 Node 和 npm 全部坑，最可靠。\n\n装好后命令行里 `codex --version` 能打印版本号就成了，回来点「装好了，重新检测」。",
      ),
    );
    for (;;) {
      const answer = await this.ask((t) => [
        [t("看教程网页 ⭐"), "guide", "gold"],
        [t("装好了，重新检测"), "recheck", "plain"],
        [t("先跳过"), "skip", "plain"],
      ]);
      if (answer === "guide") {
        this.echo((t) => t("看教程网页"));
        void cmd.open_codex_cli_guide().catch(() => {});
        this.say((t) => t("已重新打开教程网页。"));
      } else if (answer === "skip") {
        this.echo((t) => t("先跳过"));
        return;
      } else {
        this.echo((t) => t("装好了，重新检测"));
        this.busy(true);
        const detect = await this.detectStack();
        this.busy(false);
        if (detect?.codex?.found) {
          this.installed.add("codex");
          this.say((t) =>
            t("✅ 检测到 Codex CLI 已装好（{ver}），继续帮你配驱动。", {
              ver: detect.codex.version ?? t("已安装"),
            }),
          );
          return;
        }
        this.say((t) =>
          t(
            "还没检测到 Codex。请确认在命令行里 `codex --version` 能打印出版本号 —— 若提示找不到或闪退，先按教程重装 `@openai/codex --include=optional`，再不行直接走【免 npm】官方二进制兜底。",
          ),
        );
      }
    }
  }

  /** The Codex desktop app on Windows: the store, its web page or the installer. */
  private async desktopAppFlow(): Promise<void> {
    void cmd.open_codex_guide().catch(() => {});
    this.say((t) =>
      t(
        "没关系，我已经为你打开「Codex 手动安装教程」网页 📖，照着点几下就能装好。也可以直接用下面的按钮 👇\n\n【方式一·推荐】微软商店：点「打开微软商店」→ 在商店页点【获取 / 安装】，等进度跑完。\n【方式二】商店打不开就点「商店网页版」，用浏览器登录微软账号后点【获取】。\n【方式三】点「下载安装包」直接下安装包（约 664MB），下完在浏览器「下载」里双击它装。\n\n⚠️ 微软商店是后台慢慢装的：进度条跑到 100% 才算装好，刚点完可能这里还检测不到，属正常。",
      ),
    );
    for (;;) {
      const answer = await this.ask((t) => [
        [t("打开微软商店 ⭐"), "store", "gold"],
        [t("商店网页版"), "web"],
        [t("下载安装包（664MB）"), "msix"],
        [t("看教程网页"), "guide"],
        [t("装好了，重新检测"), "recheck", "plain"],
      ]);
      if (answer === "store") {
        this.echo((t) => t("打开微软商店"));
        try {
          await this.openUrl(CODEX_STORE_LINK);
        } catch {
          await this.openUrl(CODEX_STORE_WEB).catch(() => {});
        }
        this.say((t) => t("已为你拉起微软商店。在商店页点【获取 / 安装】，等进度条 100% 装完再回来点「装好了，重新检测」。"));
      } else if (answer === "web") {
        this.echo((t) => t("商店网页版"));
        await this.openUrl(CODEX_STORE_WEB).catch(() => {});
        this.say((t) => t("已打开微软商店网页版，点【获取】即可。装完回来点「装好了，重新检测」。"));
      } else if (answer === "msix") {
        this.echo((t) => t("下载安装包（664MB）"));
        await this.openUrl(CODEX_MSIX_MIRROR).catch(() => {});
        this.say((t) =>
          t(
            "已开始下载 Codex 安装包（.msix，约 664MB）。下完到浏览器「下载」里双击它，按提示装好后回来点「装好了，重新检测」。",
          ),
        );
      } else if (answer === "guide") {
        this.echo((t) => t("看教程网页"));
        void cmd.open_codex_guide().catch(() => {});
        this.say((t) => t("已重新打开教程网页。"));
      } else {
        this.echo((t) => t("装好了，重新检测"));
        for (;;) {
          if (await this.recheckDesktopApp()) {
            this.installed.add("codex-app");
            this.say((t) => t("✅ 检测到 Codex 桌面版已装好，继续帮你配驱动。"));
            return;
          }
          const next = await this.ask((t) => [
            [t("我再等等，重新检测"), "again", "gold"],
            [t("知道了，先跳过"), "skip", "plain"],
          ]);
          if (next === "skip") {
            this.echo((t) => t("先跳过"));
            this.say((t) =>
              t(
                "好。如果商店里 Codex 已经装完了，这里还没认出来，多半是需要重启程序刷新 —— 把 Kavio 整个关掉（右下角托盘图标 → 退出），再双击桌面/U盘里的 Kavio.exe 重新打开，就能识别 Codex 了。",
              ),
            );
            return;
          }
          this.echo((t) => t("我再等等，重新检测"));
          this.say((t) =>
            t(
              "💡 提示：请先确认商店里 Codex 的进度条已经 100%（商店里按钮变成「打开」就是装完了）。确认装完后还检测不到的话，把 Kavio 彻底关掉重开一次即可识别。",
            ),
          );
        }
      }
    }
  }

  /** Up to three looks, 1.5 s apart, for the desktop app. */
  private async recheckDesktopApp(): Promise<boolean> {
    this.busy(true);
    try {
      for (let look = 0; look < 3; look++) {
        if (look > 0) {
          await this.sleep(1500);
          this.check();
        }
        const detect = await this.detectStack();
        if (detect?.codex_app) return true;
      }
      return false;
    } finally {
      this.busy(false);
    }
  }

  // ------------------------------------------------------------ provider phase

  /** After a one-click install: the cloud into every tool, without questions. */
  private async cloudFinish(): Promise<void> {
    this.say((t) => t("工具都装好了，正在自动接入zeplon云驱动（用本机专属 Key，无需配置）…"));
    this.busy(true);
    try {
      await this.call(cmd.apply_zeplon_everywhere({ providerId: "zeplon", apiKey: null, model: null }));
    } catch (e) {
      if (e instanceof Stopped) throw e;
    }
    try {
      await this.call(cmd.install_skill_pack());
    } catch (e) {
      if (e instanceof Stopped) throw e;
    }
    const device = await this.deviceKeyRecord();
    this.say((t) =>
      t("✅ zeplon云已接好！Claude Code / Codex / Hermes 现在都国内直连，默认用 DeepSeek V4 Flash（最快最省）。") +
        (device?.charged
          ? t("（内置 Key 余额 {bal}）", { bal: balanceText(device, t) })
          : t("（内置 Key 余额为 0，首次使用前去「AI 设置」充值即可，¥20 起充，¥1=50 万 token）")),
    );
    this.say((t) =>
      t(
        "🤝 已打通「AI 协同」：这些 AI 共用同一个 Key，可以互相调用分工 —— 比如让 Hermes 或 Claude Code 去调 `claude -p`、`codex exec` 把大任务拆开做、再汇总。在任意一个 AI 里说「用 Kavio 多 AI 协同帮我…」，它就会照着技能包（kavio-teamwork）分工。",
      ),
    );
    await this.wrapUp();
  }

  private setProvider(provider: ProviderEntry | null): void {
    this.provider = provider;
    this.update({ provider });
  }

  private async driverStep(): Promise<void> {
    this.busy(true);
    let providers: ProviderEntry[] = [];
    try {
      const list = await this.call(cmd.list_providers<ProviderEntry[]>());
      providers = Array.isArray(list) ? list.filter((p) => p && typeof p.id === "string") : [];
    } catch (e) {
      if (e instanceof Stopped) throw e;
    }
    this.busy(false);
    this.say((t) =>
      providers.some((p) => p.id === "zeplon")
        ? t(
            "现在选底层驱动（大模型 API）。推荐zeplon云：Kavio 内置，国内直连、充值即用；也可以用你自己的 DeepSeek / GLM / Kimi Key。",
          )
        : t("现在选底层驱动（大模型 API）。用你自己的 Key 即可；想用内置的zeplon云，可以到「AI 设置」把它加回列表。"),
    );
    const offered = providers.filter((p) => p.id !== "official");
    const answer = await this.ask((t) => [
      ...offered.map(
        (p): [string, string, ChoiceTone] => [
          p.name + (p.recommended ? " ⭐" : ""),
          "p:" + p.id,
          p.recommended ? "gold" : "default",
        ],
      ),
      [t("还原官方直连"), "official", "plain"],
    ]);
    const targets = driverTargets(this.installed);

    if (answer === "official") {
      this.echo((t) => t("还原官方直连"));
      this.setProvider({ id: "official", name: "还原官方直连" });
      this.busy(true);
      try {
        await this.call(cmd.apply_provider({ providerId: "official", apiKey: "-", model: null, targets }));
      } catch (e) {
        if (e instanceof Stopped) throw e;
        this.busy(false);
        const err = errorText(e);
        this.say((t) => t("写配置失败：{err}", { err }));
        void cmd
          .report_bug({
            kind: "driver_apply_failed",
            summary: "还原官方直连失败: " + cutChars(err, 200),
            detail: ["provider=official", "targets=" + targets.join(","), "error=" + err].join("\n"),
          })
          .catch(() => {});
        await this.retryMenu();
        return;
      }
      this.busy(false);
      this.say((t) => t("已清除 Kavio 写入的驱动配置，Claude Code / Codex 还原为官方登录。"));
      await this.wrapUp();
      return;
    }

    const provider = offered.find((p) => "p:" + p.id === answer)!;
    this.echo(() => provider.name);
    this.setProvider(provider);

    if (provider.builtin_recharge) {
      const device = await this.deviceKeyRecord();
      if (device?.charged) {
        const bal = (t: TranslateFn) => balanceText(device, t);
        this.say((t) =>
          t("这台电脑已有 Kavio 专属 Key：{key}（硬件指纹生成，重装系统前恒定），余额 {bal}。直接用它？", {
            key: shortKey(device.key),
            bal: bal(t),
          }),
        );
        const use = await this.ask((t) => [
          [t("用内置 Key（余额 {bal}）", { bal: bal(t) }), "device", "gold"],
          [t("换我自己的 Key"), "own", "plain"],
        ]);
        if (use === "device") {
          this.echo((t) => t("用内置 Key"));
          this.apiKey = device.key;
          await this.apply();
          return;
        }
        this.echo((t) => t("用自己的 Key"));
        await this.keyEntry();
        return;
      }
      if (device) {
        this.say((t) =>
          t(
            "Kavio 已为这台电脑生成专属zeplon云 Key：{key}（硬件指纹，无需注册，已保存在本机 ~/.kavio/device.json，重装系统前可备份）。默认余额为 0，充值即开通 —— ¥20 起充，¥1 = 50 万 token，驱动是 DeepSeek-V4 Pro 满血版。",
            { key: device.key },
          ),
        );
        const charged = await this.untilCharged(device, {
          recharge: (t) => t("去充值（打开充值页，已带 Key）"),
          arrived: (t, bal) => t("到账！余额 {bal}。用内置 Key 继续。", { bal }),
          notYet: (t) => t("还没查到余额（到账一般几秒到几分钟），充值完稍等再点「查余额」。"),
          other: (t) => t("用我自己的 Key"),
          otherEcho: (t) => t("用自己的 Key"),
        });
        if (charged) {
          this.apiKey = charged.key;
          await this.apply();
          return;
        }
        await this.keyEntry();
        return;
      }
    }
    await this.keyEntry();
  }

  private async keyEntry(): Promise<void> {
    const provider = this.provider;
    const hint = (t: TranslateFn) => (provider?.key_hint ? provider.key_hint : t("粘贴 API Key"));
    this.say((t) =>
      provider?.builtin_recharge
        ? t("好，把你的zeplon云 Key 粘贴进来（{hint}）。", { hint: hint(t) })
        : t("好，用 {name}。把你的 API Key 粘贴进来（{hint}）。没有的话点下面按钮去申请。", {
            name: provider?.name ?? "",
            hint: hint(t),
          }),
    );
    const key = await this.askKey(provider);
    this.echo(() => echoKey(key));
    this.apiKey = key;
    await this.apply();
  }

  /** Writes the provider into the tools, then proves each link with a real request. */
  private async apply(): Promise<void> {
    const provider = this.provider!;
    const apiKey = this.apiKey ?? "";
    const targets = driverTargets(this.installed);
    this.busy(true);
    this.say((t) => t("写入底层配置（{list}）…", { list: targetList(targets) }));
    try {
      await this.call(cmd.apply_provider({ providerId: provider.id, apiKey, model: null, targets }));
    } catch (e) {
      if (e instanceof Stopped) throw e;
      this.busy(false);
      const err = errorText(e);
      this.say((t) => t("写配置失败：{err}", { err }));
      void cmd
        .report_bug({
          kind: "driver_apply_failed",
          summary: cutChars("写入驱动配置失败 provider=" + provider.id + ": " + err, 200),
          detail: [
            "provider=" + provider.id,
            "targets=" + targets.join(","),
            "hasKey=" + String(apiKey !== ""),
            "error=" + err,
          ].join("\n"),
        })
        .catch(() => {});
      await this.retryMenu();
      return;
    }

    this.say((t) => t("配置已写入。现在实测连通 —— 让模型真实回一句话…"));
    const tests: LinkTest[] = [];
    const runTest = async (api: "anthropic" | "openai", label: Text) => {
      let result: TestReply;
      try {
        result = await this.call(cmd.test_provider<TestReply>({ providerId: provider.id, apiKey, model: null, api }));
        if (!result || typeof result !== "object") throw new Error("测试没有返回结果");
      } catch (e) {
        if (e instanceof Stopped) throw e;
        result = { ok: false, error: errorText(e) };
      }
      tests.push({ label, result });
    };
    if (targets.includes("claude")) await runTest("anthropic", (t) => t("Claude Code 链路（Anthropic 格式）"));
    if (targets.includes("codex")) await runTest("openai", (t) => t("Codex 链路（OpenAI 格式）"));
    let balance: Balance | null = null;
    if (provider.builtin_recharge) {
      try {
        balance = (await this.call(cmd.query_balance<Balance | null>({ apiKey }))) ?? null;
      } catch (e) {
        if (e instanceof Stopped) throw e;
      }
    }
    this.busy(false);
    this.push({ kind: "tests", tests, balance });

    if (tests.every((test) => test.result.ok === true)) {
      this.say((t) => t("🎉 全部链路打通！驱动已生效（配置热更新，新开终端即可用）。"));
      await this.wrapUp();
      return;
    }
    this.say((t) => t("有链路没通。常见原因：Key 没充值 / 模型名不对 / 网络波动。"));
    await this.retryMenu();
  }

  private async retryMenu(): Promise<void> {
    const answer = await this.ask((t) => [
      [t("重新输入 Key"), "key", "gold"],
      [t("换一个驱动"), "switch"],
      [t("先这样，稍后再说"), "later", "plain"],
    ]);
    if (answer === "key") {
      this.echo((t) => t("重新输入 Key"));
      const key = await this.askKey(this.provider);
      this.echo(() => echoKeyShort(key));
      this.apiKey = key;
      await this.apply();
    } else if (answer === "switch") {
      this.echo((t) => t("换一个驱动"));
      await this.driverStep();
    } else {
      this.echo((t) => t("先这样"));
      await this.wrapUp();
    }
  }

  private async wrapUp(): Promise<void> {
    this.busy(true);
    const detect = await this.detectStack();
    this.busy(false);
    const lines: Text[] = [];
    const claude = detect?.claude?.found ? detect.claude : null;
    const codex = detect?.codex?.found ? detect.codex : null;
    const proxy = detect?.system_proxy ?? null;
    if (claude) {
      lines.push((t) => t("· Claude Code：{ver}（终端输入 claude 即可用）", { ver: claude.version ?? t("已安装") }));
    }
    if (codex) {
      lines.push((t) => t("· Codex CLI：{ver}（终端输入 codex 即可用）", { ver: codex.version ?? t("已安装") }));
    }
    if (detect?.codex_app) lines.push((t) => t("· Codex 桌面版：已安装（和 CLI 共用驱动配置，切一次两边生效）"));
    if (detect?.portable_node) lines.push((t) => t("· 便携 Node 已装到 ~/.kavio/runtime（已写入 PATH，新终端生效）"));
    if (proxy) {
      lines.push(
        (t) =>
          t("⚠️ 检测到系统代理（{proxy}）：claude/codex 会走它。", { proxy }) +
          t(
            "如果上面实测能通、工具里却报连接错误，多半是代理节点失效了：把zeplon云 API 的域名加进代理的直连名单，或先关掉代理再试。",
          ),
      );
    }
    this.say((t) =>
      t("搞定！") +
        (lines.length ? "\n" + lines.map((line) => line(t)).join("\n") : "") +
        t("\n以后随时回到这里：换驱动、查余额、修复安装都行。"),
    );
    this.opts.onFinished?.();
    this.say((t) =>
      t(
        "接下来去哪干活？推荐 Kavio-Workspace（Kavio 自带的工作台，对话 + 终端 + 作图都在一个界面里）：\n· 想要最全的能力 → 工作台右上角点「终端」，输入 claude 回车，就是完整的 Claude Code；\n· 不想碰黑乎乎的终端 → 直接在对话框里说人话就行，底下跑的是同一个 Claude Code、同一个 Key。",
      ),
    );
    const go = this.opts.onGoWorkspace;
    if (!go) return;
    const answer = await this.ask((t) => [
      [t("进 Kavio-Workspace 开始干活"), "go", "gold"],
      [t("先不用，我自己逛逛"), "stay", "plain"],
    ]);
    if (answer === "go") {
      this.echo((t) => t("进 Kavio-Workspace"));
      go();
    } else {
      this.echo((t) => t("先这样"));
    }
  }
}
