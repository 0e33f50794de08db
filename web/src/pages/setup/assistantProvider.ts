// The setup assistant's provider phase: the cloud into every tool after a
// one-click install, the driver choice, the key, applying it and the wrap-up.
import { cmd } from "../../bridge";
import type { TranslateFn } from "../../i18n";
import { noteLine, toolAnswers } from "../../lib/switchAnswers";
import { shortKey } from "../../lib/ui";
import {
  balanceText,
  cutChars,
  driverTargets,
  echoKey,
  echoKeyShort,
  targetList,
  type Balance,
  type ProviderEntry,
  type TestReply,
} from "./model";
import { Stopped, errorText, type ChoiceTone, type Text, type LinkTest } from "./assistantCore";
import { ManualFlows } from "./assistantManual";

export abstract class ProviderPhase extends ManualFlows {
  // ------------------------------------------------------------ provider phase

  /** After a one-click install: the cloud into every tool, without questions. */
  protected async cloudFinish(): Promise<void> {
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
      device?.charged
        ? t("✅ zeplon云已接好！Claude Code / Codex / Hermes 现在都国内直连，默认用 DeepSeek V4 Flash（最快最省）。（内置 Key 余额 {bal}）", {
            bal: balanceText(device, t),
          })
        : t(
            "✅ zeplon云已接好！Claude Code / Codex / Hermes 现在都国内直连，默认用 DeepSeek V4 Flash（最快最省）。（内置 Key 余额为 0，首次使用前去「AI 设置」充值即可，¥20 起充，¥1=50 万 token）",
          ),
    );
    this.say((t) =>
      t(
        "🤝 已打通「AI 协同」：这些 AI 共用同一个 Key，可以互相调用分工 —— 比如让 Hermes 或 Claude Code 去调 `claude -p`、`codex exec` 把大任务拆开做、再汇总。在任意一个 AI 里说「用 Kavio 多 AI 协同帮我…」，它就会照着技能包（kavio-teamwork）分工。",
      ),
    );
    await this.wrapUp();
  }

  /** What the host noted beside each tool of a switch, a note of something not as the user had it marked as a warning. */
  protected sayNotes(reply: unknown, targets: readonly string[]): void {
    for (const answer of toolAnswers(reply, targets)) {
      for (const note of answer.notes) {
        this.say((t) => (note.warning ? t("⚠️ {note}", { note: noteLine(note, answer.tool, t) }) : noteLine(note, answer.tool, t)));
      }
    }
  }

  protected setProvider(provider: ProviderEntry | null): void {
    this.provider = provider;
    this.update({ provider });
  }

  protected async driverStep(): Promise<void> {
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
      let reply: unknown;
      try {
        reply = await this.call(cmd.apply_provider({ providerId: "official", apiKey: "-", model: null, targets }));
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
      this.sayNotes(reply, targets);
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

  protected async keyEntry(): Promise<void> {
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
  protected async apply(): Promise<void> {
    const provider = this.provider!;
    const apiKey = this.apiKey ?? "";
    const targets = driverTargets(this.installed);
    this.busy(true);
    this.say((t) => t("写入底层配置（{list}）…", { list: targetList(targets) }));
    let reply: unknown;
    try {
      reply = await this.call(cmd.apply_provider({ providerId: provider.id, apiKey, model: null, targets }));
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

    this.sayNotes(reply, targets);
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

  protected async retryMenu(): Promise<void> {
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

  protected async wrapUp(): Promise<void> {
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
          t(
            "⚠️ 检测到系统代理（{proxy}）：claude/codex 会走它。如果上面实测能通、工具里却报连接错误，多半是代理节点失效了：把zeplon云 API 的域名加进代理的直连名单，或先关掉代理再试。",
            { proxy },
          ),
      );
    }
    this.say((t) =>
      lines.length
        ? t("搞定！\n{lines}\n以后随时回到这里：换驱动、查余额、修复安装都行。", { lines: lines.map((line) => line(t)).join("\n") })
        : t("搞定！\n以后随时回到这里：换驱动、查余额、修复安装都行。"),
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
