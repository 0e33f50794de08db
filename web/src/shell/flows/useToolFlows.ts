// The tool flows of the root, offered to the views as callbacks: opening a
// tool (installing it when missing), launching it, uninstalling it, the
// ClawX and ravo-switch installs with their progress, importing the cloud
// into ravo-switch, pinning to the desktop and the health report.
import { useCallback, useRef, useState } from "react";
import { cmd, listen, openUrl } from "../../bridge";
import { useI18n, type TranslateFn } from "../../i18n";
import { confirmDialog } from "../../lib/ui";
import { errorText, payloadText } from "../events";
import { readFlag, writeFlag } from "../../storage";
import type { ToolRecord } from "../types";

export const CLAWX_NET_HINT_KEY = "kavio.clawxNetHintShown";
export const CLAWX_PROGRESS_EVENT = "kavio:clawx_progress";
export const RAVOSWITCH_PROGRESS_EVENT = "kavio:ravoswitch_progress";

/** A tool record with the members the flows and the home read. */
export interface ToolInfo extends ToolRecord {
  name?: string;
  summary?: string;
  kind?: string;
  /** "install" when the back end can install it, "url" when it only has a download page. */
  action?: string;
  target?: string | null;
}

/** Tools shown only in the home's lab section. */
export const LAB_TOOL_IDS: readonly string[] = ["omnidesk", "obsidian", "uu-remote"];
/** Tools the home offers to uninstall. */
export const UNINSTALLABLE_TOOL_IDS: readonly string[] = [
  "claude-code",
  "codex",
  "codex-app",
  "clawx",
  "hermes",
  "hermes-app",
  "openclaw",
  "ollama",
  "ravo-switch",
  "omnidesk",
];
/** Tools with their own driver settings, and the driver target each maps to. */
export const DRIVER_TARGET_OF: Readonly<Record<string, string>> = {
  "claude-code": "claude",
  codex: "codex",
  "codex-app": "codex",
  openclaw: "clawx",
  clawx: "clawx",
  hermes: "hermes",
};

/** A tool's name in the page's language (the back end names it in Chinese). */
export function toolName(tool: ToolInfo, t: TranslateFn): string {
  return tool.name ? t(tool.name) : tool.id;
}

export interface ToolFlowOptions {
  /** The visible tools. */
  tools: ToolRecord[];
  /** The tools refresh; resolves with the unfiltered list. */
  refreshTools: () => Promise<ToolRecord[]>;
  goto: (view: string) => void;
  startSetup: (preselect: string | null) => void;
  onToast: (text: string) => void;
  setProgressText: (text: string | null) => void;
  setPendingTerminalCommand: (command: string) => void;
  /** Shows the ClawX banner again (after ClawX was installed). */
  showClawxBanner: () => void;
}

export interface ToolFlows {
  onOpen: (tool: ToolInfo) => void;
  onLaunch: (tool: ToolInfo) => void;
  onUninstall: (tool: ToolInfo) => void;
  onImportZeplon: () => void;
  onInstallClaude: () => void;
  onPinDesktop: () => void;
  onHealthReport: () => void;
  /** The tool waiting behind the ClawX network hint, or null while the hint is closed. */
  clawxHintTool: ToolInfo | null;
  confirmClawxHint: () => void;
  cancelClawxHint: () => void;
}

function subscribe(event: string, onText: (text: string) => void): Promise<() => void> {
  return listen(event, (e) => {
    const text = payloadText(e.payload);
    if (text) onText(text);
  }).catch(() => () => {});
}

export function useToolFlows(options: ToolFlowOptions): ToolFlows {
  const { t } = useI18n();
  const [clawxHintTool, setClawxHintTool] = useState<ToolInfo | null>(null);
  // The flows call each other; they reach the current versions through this ref.
  const latest = useRef(options);
  latest.current = options;

  const openUrlQuietly = (url: string | null | undefined) => {
    if (url) void openUrl(url).catch(() => {});
  };

  /** Starts a tool as a desktop app; `onMissing` runs when that fails. */
  const launchAsApp = useCallback(
    async (tool: ToolInfo, onMissing: (error: unknown) => void) => {
      const { onToast } = latest.current;
      try {
        await cmd.launch_app({ app: tool.launch_app || tool.id });
        onToast(t("正在打开 {name}…", { name: toolName(tool, t) }));
      } catch (e) {
        onMissing(e);
      }
    },
    [t],
  );

  const openClawx = useCallback(
    async (tool: ToolInfo) => {
      const { onToast, setProgressText, refreshTools, showClawxBanner } = latest.current;
      setProgressText(t("正在检测 ClawX…"));
      const before = (await refreshTools()).find((x) => x.id === "clawx") as ToolInfo | undefined;
      if (before?.installed) {
        setProgressText(null);
        onToast(t("已检测到 ClawX，正在打开…"));
        await launchAsApp(before, () => onToast(t("ClawX 已安装，请从开始菜单 / 桌面图标打开")));
        return;
      }
      setProgressText(t("开始下载 ClawX（约 210 MB）…"));
      const unlisten = await subscribe(CLAWX_PROGRESS_EVENT, (text) => latest.current.setProgressText(text));
      try {
        const result = await cmd.install_clawx<string>();
        unlisten();
        setProgressText(null);
        onToast(t("{result}（装好后可在顶部「接入zeplon云」一键配置）", { result: String(result ?? "") }));
        showClawxBanner();
        const after = (await latest.current.refreshTools()).find((x) => x.id === "clawx") as ToolInfo | undefined;
        if (after?.installed) {
          await launchAsApp(after, () => latest.current.onToast(t("ClawX 已安装，请从开始菜单 / 桌面图标打开")));
        }
      } catch (e) {
        unlisten();
        setProgressText(null);
        onToast(t("自动安装未成：{err}", { err: errorText(e) }));
        try {
          await cmd.open_install_guide({ tool: "clawx" });
        } catch {
          try {
            openUrlQuietly(await cmd.get_clawx_download_url<string>());
          } catch {
            openUrlQuietly(tool.target);
          }
        }
      }
    },
    [launchAsApp, t],
  );

  const openRavoSwitch = useCallback(
    async (tool: ToolInfo) => {
      const { onToast, refreshTools } = latest.current;
      const before = (await refreshTools()).find((x) => x.id === "ravo-switch") as ToolInfo | undefined;
      const launchIt = (found: ToolInfo) =>
        launchAsApp(found, () =>
          latest.current.onToast(t("{name} 还没装好，请先在工具中心安装", { name: toolName(found, t) })),
        );
      if (before?.installed) {
        onToast(t("已检测到 ravo-switch，正在打开…"));
        await launchIt(before);
        return;
      }
      onToast(t("开始下载并安装 ravo-switch（约 12 MB）…"));
      const unlisten = await subscribe(RAVOSWITCH_PROGRESS_EVENT, (text) => latest.current.onToast(text));
      try {
        const result = await cmd.install_ravoswitch<string>();
        unlisten();
        onToast(String(result ?? ""));
        const after = (await latest.current.refreshTools()).find((x) => x.id === "ravo-switch") as ToolInfo | undefined;
        if (after?.installed) await launchIt(after);
      } catch (e) {
        unlisten();
        onToast(t("自动安装未成：{err}，可到工具卡点「打开下载页」手动装", { err: errorText(e) }));
        try {
          openUrlQuietly(await cmd.get_ravoswitch_download_url<string>());
        } catch {
          openUrlQuietly(tool.target);
        }
      }
    },
    [launchAsApp, t],
  );

  const onOpen = useCallback(
    (tool: ToolInfo) => {
      if (tool.id === "clawx") {
        void openClawx(tool);
      } else if (tool.id === "ravo-switch") {
        void openRavoSwitch(tool);
      } else if (tool.action === "url") {
        const { onToast } = latest.current;
        if (!tool.target) onToast(t("打开链接失败"));
        else void openUrl(tool.target).catch(() => onToast(t("打开链接失败")));
      } else {
        latest.current.startSetup(tool.id);
      }
    },
    [openClawx, openRavoSwitch, t],
  );

  const launchApp = useCallback(
    (tool: ToolInfo) =>
      launchAsApp(tool, () => {
        const { onToast } = latest.current;
        if (tool.id === "clawx") {
          onToast(t("没找到 ClawX，先帮你安装…"));
          void openClawx(tool);
        } else {
          onToast(t("{name} 还没装好，请先在工具中心安装", { name: toolName(tool, t) }));
        }
      }),
    [launchAsApp, openClawx, t],
  );

  const onLaunch = useCallback(
    (tool: ToolInfo) => {
      const { onToast, goto, setPendingTerminalCommand } = latest.current;
      if (tool.id === "openclaw" || tool.id === "hermes") {
        goto(tool.id);
        return;
      }
      if (tool.launch_app) {
        if (tool.id === "clawx" && !readFlag(CLAWX_NET_HINT_KEY)) {
          setClawxHintTool(tool);
          return;
        }
        void launchApp(tool);
        return;
      }
      const command = tool.launch_cmd;
      if (!command) {
        onToast(t("该工具从开始菜单 / 应用列表打开"));
        return;
      }
      cmd
        .term_open_external({ cmd: command })
        .then(() => latest.current.onToast(t("已为 {name} 打开独立终端", { name: toolName(tool, t) })))
        .catch(() => {
          setPendingTerminalCommand(command);
          latest.current.goto("terminal");
        });
    },
    [launchApp, t],
  );

  const confirmClawxHint = useCallback(() => {
    const tool = clawxHintTool;
    writeFlag(CLAWX_NET_HINT_KEY, true);
    setClawxHintTool(null);
    if (tool) void launchApp(tool);
  }, [clawxHintTool, launchApp]);

  const cancelClawxHint = useCallback(() => setClawxHintTool(null), []);

  const onUninstall = useCallback(
    async (tool: ToolInfo) => {
      const name = toolName(tool, t);
      const ok = await confirmDialog(
        t(
          "确定卸载「{name}」吗？\n\n会删掉它本体，以及 Kavio 相关残留（让它不再被检测成「已装」）。\n若你之前是自己装的、其它软件也在用，请勿卸载。",
          { name },
        ),
      );
      if (!ok) return;
      const { onToast } = latest.current;
      onToast(t("正在卸载 {name}…", { name }));
      try {
        const result = await cmd.uninstall_ai_tool<string>({ toolId: tool.id });
        latest.current.onToast(String(result ?? ""));
      } catch (e) {
        latest.current.onToast(t("卸载失败：{err}", { err: errorText(e) }));
      } finally {
        void latest.current.refreshTools();
      }
    },
    [t],
  );

  const onImportZeplon = useCallback(async () => {
    const unlisten = await subscribe(RAVOSWITCH_PROGRESS_EVENT, (text) => latest.current.onToast(text));
    latest.current.onToast(t("正在导入到 ravo-switch（zeplon云 + 你在用的配置）…"));
    try {
      const result = await cmd.import_to_ravoswitch<string>();
      latest.current.onToast(String(result ?? ""));
    } catch (e) {
      latest.current.onToast(t("导入 ravo-switch 失败：{err}", { err: errorText(e) }));
    } finally {
      unlisten();
    }
  }, [t]);

  const onInstallClaude = useCallback(() => {
    const claude = latest.current.tools.find((x) => x.id === "claude-code");
    if (claude) onOpen(claude);
    else latest.current.startSetup("claude-code");
  }, [onOpen]);

  const onPinDesktop = useCallback(async () => {
    try {
      await cmd.pin_to_desktop();
      latest.current.onToast(t("已在桌面创建 Kavio 快捷方式，以后双击桌面图标即可打开"));
    } catch (e) {
      latest.current.onToast(t("固定到桌面失败：{err}", { err: errorText(e) }));
    }
  }, [t]);

  const onHealthReport = useCallback(async () => {
    latest.current.onToast(t("正在生成体检报告…"));
    try {
      await cmd.save_health_report();
      latest.current.onToast(t("体检报告已生成到桌面：AI体检报告.txt（可截图发售后微信）"));
    } catch (e) {
      latest.current.onToast(t("生成体检报告失败：{err}", { err: errorText(e) }));
    }
  }, [t]);

  return {
    onOpen,
    onLaunch,
    onUninstall: (tool) => void onUninstall(tool),
    onImportZeplon: () => void onImportZeplon(),
    onInstallClaude,
    onPinDesktop: () => void onPinDesktop(),
    onHealthReport: () => void onHealthReport(),
    clawxHintTool,
    confirmClawxHint,
    cancelClawxHint,
  };
}
