// The setup assistant's flows for tools that are installed by hand: the guide
// page of Claude Code, OpenClaw and Hermes, the Codex command line, and the
// desktop apps.
import { cmd } from "../../bridge";
import type { TranslateFn } from "../../i18n";
import { CODEX_MSIX_MIRROR, CODEX_STORE_LINK, CODEX_STORE_WEB, toolName } from "./model";
import { AssistantCore, type GuideEnd } from "./assistantCore";

export abstract class ManualFlows extends AssistantCore {
  // ------------------------------------------------------------ manual flows

  /** Claude Code, OpenClaw and Hermes: the guide page, then a re-check or another install. */
  protected async guideFlow(id: string): Promise<GuideEnd> {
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

  protected async codexCliFlow(): Promise<void> {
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
  protected async desktopAppFlow(): Promise<void> {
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
  protected async recheckDesktopApp(): Promise<boolean> {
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

}
