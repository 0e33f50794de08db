// The built-in chat panel's fixed choices: the engines, the approval modes, the
// apps a work folder opens in, the right-hand panels, and the folder labels.
import { Eye, FolderTree, Globe, SquareTerminal } from "lucide-react";

export type Engine = "claude" | "kavio" | "codex" | "hermes";

export const ENGINES: ReadonlyArray<{ id: Engine; label: string }> = [
  { id: "claude", label: "Claude Code（推荐·最强·已免配）" },
  { id: "kavio", label: "Kavio 轻助手（省钱兜底·作图快）" },
  { id: "codex", label: "Codex（已免配·换个脑子试试）" },
  { id: "hermes", label: "Hermes（终端）" },
];

// Each mode's picker shows its short name, so whichever is chosen reads whole
// in a narrow window; its label, which says what it does, is the line under
// the input.
export const MODES = [
  { id: "ask", name: "每步确认", label: "每步确认（最安全）" },
  // Auto: writes need no yes; a command judged read-only runs in the
  // sandbox without one; any other command asks.
  { id: "auto", name: "自动", label: "自动（写文件不问·只读命令在沙箱里跑不问·其他命令仍问）" },
  { id: "full", name: "全授权", label: "全授权（都不问）" },
];

export const OPEN_APPS = [
  { app: "explorer", label: "资源管理器" },
  { app: "vscode", label: "VS Code" },
  { app: "cursor", label: "Cursor" },
  { app: "terminal", label: "系统终端" },
  { app: "gitbash", label: "Git Bash" },
];

export type PanelKind = "preview" | "terminal" | "files" | "browser";

export const PANELS: ReadonlyArray<{ kind: PanelKind; label: string; needsFolder: boolean; icon: typeof Eye }> = [
  { kind: "preview", label: "预览", needsFolder: false, icon: Eye },
  { kind: "terminal", label: "终端", needsFolder: true, icon: SquareTerminal },
  { kind: "files", label: "文件", needsFolder: true, icon: FolderTree },
  { kind: "browser", label: "浏览器", needsFolder: false, icon: Globe },
];

/** File extensions the preview pane shows as a picture or a video. */
export const MEDIA = new Set(["png", "jpg", "jpeg", "webp", "gif", "bmp", "mp4", "webm", "mov"]);
export const VIDEO = new Set(["mp4", "webm", "mov"]);

export function lastComponent(dir: string): string {
  const parts = dir.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? dir;
}

export function folderLabel(dir: string): string {
  return dir.length > 40 ? "…" + dir.slice(-38) : dir;
}
