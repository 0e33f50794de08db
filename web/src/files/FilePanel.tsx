// A project folder as a lazily listed tree beside the document preview, with
// a context menu that opens entries in other applications.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactElement } from "react";
import { ChevronDown, ChevronRight, File, Folder, RefreshCw } from "lucide-react";
import { cmd } from "../bridge";
import { useI18n } from "../i18n";
import { copyText, joinClasses } from "../lib/ui";
import { DocumentPreview } from "./DocumentPreview";
import { makePreviewHost, openWithDefaultApp } from "./previewHost";
import "./files.css";

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export interface FilePanelProps {
  root: string;
  active: boolean;
  onPasteToTerminal?: (text: string) => void;
  onToast: (text: string) => void;
}

interface Menu {
  x: number;
  y: number;
  entry: DirEntry;
}

/** Keeps a menu of 180 × 220 pixels inside the window. */
export function menuPosition(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return { left: Math.max(0, Math.min(x, width - 180)), top: Math.max(0, Math.min(y, height - 220)) };
}

const allowed = new Set<string>();

async function allowPreview(folder: string): Promise<void> {
  if (allowed.has(folder)) return;
  allowed.add(folder);
  try {
    await cmd.allow_fs_preview({ path: folder });
  } catch {
    allowed.delete(folder);
  }
}

const FOLDER_APPS: Array<[string, string]> = [
  ["资源管理器", "explorer"],
  ["VS Code", "vscode"],
  ["Cursor", "cursor"],
  ["终端", "terminal"],
  ["Git Bash", "gitbash"],
];

export function FilePanel({ root, active, onPasteToTerminal, onToast }: FilePanelProps) {
  const { t } = useI18n();
  const [listing, setListing] = useState<Record<string, DirEntry[]>>({});
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [selected, setSelected] = useState<DirEntry | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [openMenu, setOpenMenu] = useState(false);
  const started = useRef(false);
  const host = useMemo(() => makePreviewHost(onPasteToTerminal), [onPasteToTerminal]);

  const list = useCallback(async (folder: string) => {
    const entries = await cmd.list_dir<DirEntry[]>({ path: folder, showNoise: false }).catch(() => [] as DirEntry[]);
    setListing((m) => ({ ...m, [folder]: Array.isArray(entries) ? entries : [] }));
  }, []);

  useEffect(() => {
    if (!active || started.current || !root) return;
    started.current = true;
    void allowPreview(root).then(() => list(root));
  }, [active, root, list]);

  useEffect(() => {
    if (!menu && !openMenu) return;
    const close = () => {
      setMenu(null);
      setOpenMenu(false);
    };
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, [menu, openMenu]);

  const toggle = (entry: DirEntry) => {
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(entry.path)) next.delete(entry.path);
      else {
        next.add(entry.path);
        if (!listing[entry.path]) void list(entry.path);
      }
      return next;
    });
  };
  const preview = (entry: DirEntry) => {
    void allowPreview(root).then(() => setSelected(entry));
  };
  const external = (path: string, app: string) => {
    cmd.open_dir_external({ path, app }).catch((e) => onToast(t("打开失败: {e}", { e: String(e) })));
  };
  const copyPath = (path: string) => {
    void copyText(path).then((ok) => onToast(ok ? t("已复制路径") : t("复制失败，请手动选中复制")));
  };
  const openDefault = (path: string) => {
    openWithDefaultApp(path).catch((e) => onToast(t("打开失败: {e}", { e: String(e) })));
  };

  const rows = (folder: string, depth: number): ReactElement[] =>
    (listing[folder] ?? []).flatMap((entry) => {
      const row = (
        <div
          key={entry.path}
          className={joinClasses("fp-row", selected?.path === entry.path && "selected")}
          style={{ paddingLeft: 8 + 12 * depth }}
          data-path={entry.path}
          onClick={() => (entry.is_dir ? toggle(entry) : preview(entry))}
          onDoubleClick={() => (entry.is_dir ? undefined : preview(entry))}
          onContextMenu={(e: MouseEvent) => {
            e.preventDefault();
            e.stopPropagation();
            const at = menuPosition(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
            setMenu({ x: at.left, y: at.top, entry });
          }}
        >
          {entry.is_dir ? expanded.has(entry.path) ? <ChevronDown size={12} /> : <ChevronRight size={12} /> : <span style={{ width: 12 }} />}
          {entry.is_dir ? <Folder size={13} /> : <File size={13} />}
          <span>{entry.name}</span>
        </div>
      );
      return entry.is_dir && expanded.has(entry.path) ? [row, ...rows(entry.path, depth + 1)] : [row];
    });

  const item = (label: string, run: () => void) => (
    <button key={label} type="button" className="fp-menu-item" onClick={run}>
      {t(label)}
    </button>
  );

  return (
    <div className="fp" data-file-panel="">
      <div className="fp-tree">
        <div className="fp-header">
          <span className="fp-root" title={root}>
            {root}
          </span>
          <span style={{ position: "relative" }}>
            <button
              type="button"
              className="btn btn-ghost btn-xs"
              title={t("在外部应用打开这个文件夹")}
              onClick={(e) => {
                e.stopPropagation();
                setOpenMenu((v) => !v);
              }}
            >
              {t("打开")}
            </button>
            {openMenu ? (
              <div className="fp-menu" style={{ right: 0, top: "100%" }}>
                {FOLDER_APPS.map(([label, app]) => item(label, () => external(root, app)))}
              </div>
            ) : null}
          </span>
          <button type="button" className="btn btn-ghost btn-xs" onClick={() => void list(root)}>
            <RefreshCw size={12} /> {t("刷新")}
          </button>
        </div>
        <div className="fp-rows">{rows(root, 0)}</div>
      </div>
      <div className="fp-preview">
        {selected ? (
          <DocumentPreview host={host} path={selected.path} name={selected.name} />
        ) : (
          <div className="pv-muted">{t("双击文件预览（图片 / PDF / Word / Excel / PPT / ZIP / 文本 …）；右键更多操作")}</div>
        )}
      </div>
      {menu ? (
        <div className="fp-menu" role="menu" style={{ position: "fixed", left: menu.x, top: menu.y }} onClick={(e) => e.stopPropagation()}>
          <div className="fp-menu-head">{menu.entry.name}</div>
          {(menu.entry.is_dir
            ? [
                item("在资源管理器打开", () => external(menu.entry.path, "explorer")),
                item("在终端打开", () => external(menu.entry.path, "terminal")),
                item("在 Git Bash 打开", () => external(menu.entry.path, "gitbash")),
                item("用 VS Code 打开", () => external(menu.entry.path, "vscode")),
                item("用 Cursor 打开", () => external(menu.entry.path, "cursor")),
                item("复制路径", () => copyPath(menu.entry.path)),
              ]
            : [
                item("预览", () => preview(menu.entry)),
                item("用默认程序打开", () => openDefault(menu.entry.path)),
                item("在资源管理器中显示", () => external(menu.entry.path, "reveal")),
                item("用 VS Code 打开", () => external(menu.entry.path, "vscode")),
                item("复制路径", () => copyPath(menu.entry.path)),
              ]
          ).map((b) => (
            <div key={b.key} onClick={() => setMenu(null)}>
              {b}
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}
