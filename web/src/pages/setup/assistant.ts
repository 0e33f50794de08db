// The conversational setup assistant as a script: it checks the machine,
// proposes what to install, installs tool after tool with live logs, offers
// repairs, connects a model provider and ends with a summary. Every branch is a
// question with buttons; the script waits on the user's press.
//
// The state (messages, the current choices, the busy flag, the key field) is
// kept in the store of ./assistantCore.ts, which the view reads with
// useStore, so the script can be driven and checked without
// rendering anything. The script is built in layers, one file each: the
// ground (./assistantCore.ts), the flows of tools installed by hand
// (./assistantManual.ts), the provider phase (./assistantProvider.ts), and
// here the start and the install phase.
import { cmd } from "../../bridge";
import type { TranslateFn } from "../../i18n";
import {
  CONTEXT_LINES_SENT,
  ENV_PREFIX,
  GUIDE_TOOLS,
  MAX_AI_PASSES,
  TOOL_NAMES,
  WINDOWS_ENV_QUEUE,
  envToolName,
  toolName,
  type Diagnosis,
  type InstallResult,
  type PrecheckResult,
  type StackDetect,
} from "./model";
import { Stopped, errorText, asList, labelOf, type MenuItem } from "./assistantCore";
import { ProviderPhase } from "./assistantProvider";

export type {
  AssistantOptions,
  AssistantState,
  Choice,
  ChoiceTone,
  KeyField,
  LinkTest,
  Message,
  Text,
} from "./assistantCore";

export class SetupAssistant extends ProviderPhase {
  // ------------------------------------------------------------ install phase

  protected async run(): Promise<void> {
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

  protected async chooseInstall(detect: StackDetect): Promise<void> {
    const preselect = this.opts.preselect;
    const claudeMissing = !detect.claude.found;
    const codexMissing = !detect.codex.found;
    const appMissing = this.windows && !detect.codex_app;

    if (preselect === "all") {
      const queue = [...(claudeMissing ? ["claude-code"] : []), "hermes", ...(this.windows ? WINDOWS_ENV_QUEUE : [])];
      this.say((t) =>
        t(
          "好嘞，开始装 👇 先装 Claude Code（干活最强），再装 Hermes（自带记忆，越用越懂你），最后把终端环境配好，全程走国内加速 + 自动验证修复。第一个装完你就能开始干活了，后面的继续补。装完自动接好zeplon云驱动。",
        ),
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

  protected async runQueue(queue: readonly string[]): Promise<void> {
    for (const item of queue) {
      if (item.startsWith(ENV_PREFIX)) await this.installEnvTool(item.slice(ENV_PREFIX.length));
      else await this.installTool(item);
    }
    if (this.installAllThenConnect) await this.cloudFinish();
    else await this.driverStep();
  }

  protected async installEnvTool(id: string): Promise<void> {
    const tool = (t: TranslateFn) => envToolName(id, t);
    this.say((t) => t("正在配环境：{tool}（走系统包管理器，装不上会自动跳过）…", { tool: tool(t) }));
    this.busy(true);
    try {
      await this.call(cmd.install_capability_tool({ id }));
      this.say((t) => t("✅ {tool} 就绪。", { tool: tool(t) }));
    } catch (e) {
      if (e instanceof Stopped) throw e;
      const err = errorText(e);
      this.say((t) => t("⚠️ {tool} 没装上（不影响使用，之后可在「厨具工具箱」里再装）：{err}", { tool: tool(t), err: t(err) }));
    } finally {
      this.busy(false);
    }
  }

  protected async installTool(id: string): Promise<void> {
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
        this.say((t) => {
          const vars = { tool: tool(t), detail: version ? version : t("已验证") };
          return attempts > 1 ? t("✅ {tool} 安装成功（{detail}，经过一轮自动修复）。", vars) : t("✅ {tool} 安装成功（{detail}）。", vars);
        });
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
      this.say((t) => t("❌ {tool} 没装上：{err}", { tool: tool(t), err: failure ? t(failure) : t("未知错误") }));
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

  protected async fixEnvironment(): Promise<void> {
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
  protected async aiRepair(id: string): Promise<void> {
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
      n
        ? t("AI 诊断：{diag}\n\n建议执行 {n} 条修复命令（执行前请过目）：\n{commands}", {
            diag: diagnosis.diagnosis,
            n,
            commands: commands.map((c, i) => `${i + 1}. ${c}`).join("\n"),
          })
        : t("AI 诊断：{diag}\n\n（没有可自动执行的修复命令，请按上面说明手动处理后再重试）", { diag: diagnosis.diagnosis }),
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

}
