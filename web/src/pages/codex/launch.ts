// Starting the Codex desktop app when the shell hands the page no launcher of
// its own: as an app when the entry names one, else in a terminal window.
import { cmd } from "../../bridge";
import type { TranslateFn } from "../../i18n";
import type { CodexToolEntry } from "./logic";

export async function launchCodexEntry(
  tool: CodexToolEntry,
  t: TranslateFn,
  onToast: (text: string) => void,
): Promise<void> {
  const name = tool.name || tool.id;
  if (tool.launch_app) {
    try {
      await cmd.launch_app({ app: tool.launch_app });
      onToast(t("正在打开 {name}…", { name }));
    } catch {
      onToast(t("{name} 还没装好，请先在工具中心安装", { name }));
    }
    return;
  }
  if (!tool.launch_cmd) {
    onToast(t("该工具从开始菜单 / 应用列表打开"));
    return;
  }
  try {
    await cmd.term_open_external({ cmd: tool.launch_cmd });
    onToast(t("已为 {name} 打开独立终端", { name }));
  } catch (e) {
    onToast(t("打开终端失败：{err}", { err: typeof e === "string" ? e : String(e) }));
  }
}
