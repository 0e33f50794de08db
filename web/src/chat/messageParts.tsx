// What both chat panels show of a turn: the inline diff, the produced-file
// chip and the small copy, remove and collapse controls.
import { useEffect, useState, type ReactNode } from "react";
import { Check, ChevronRight, Copy, File, Trash2 } from "lucide-react";
import { cmd } from "../bridge";
import { useI18n } from "../i18n";
import { useCopied } from "../components/useCopied";
import { joinClasses } from "../lib/ui";
import { fileKind, sizeText } from "./files";
import "./chat.css";

/** A before-and-after listing: every old line with "-", then every new line with "+". */
export function diffLines(oldText: string, newText: string): Array<{ sign: "-" | "+"; text: string }> {
  const lines = (s: string) => (s === "" ? [] : s.split("\n"));
  return [
    ...lines(oldText).map((text) => ({ sign: "-" as const, text })),
    ...lines(newText).map((text) => ({ sign: "+" as const, text })),
  ];
}

export function InlineDiff({ path, oldText, newText }: { path?: string; oldText?: string; newText?: string }) {
  return (
    <div className="cz-diff" data-diff="">
      {path ? <div className="cz-diff-path">{path}</div> : null}
      {diffLines(oldText ?? "", newText ?? "").map((l, i) => (
        <div key={i} className={l.sign === "-" ? "cz-diff-del" : "cz-diff-add"}>
          {l.sign}
          {l.text === "" ? " " : l.text}
        </div>
      ))}
    </div>
  );
}

interface FileInfo {
  exists: boolean;
  size?: number;
  openable?: boolean;
}

const PREVIEW_LABEL: Record<string, string> = { web: "预览网页", video: "预览视频", doc: "预览", image: "看这张图" };

export function ProducedFileChip({ path, onPreview }: { path: string; onPreview?: (path: string) => void }) {
  const { t } = useI18n();
  const [info, setInfo] = useState<FileInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    cmd.produced_file_info<FileInfo>({ path })
      .catch(() => ({ exists: false }))
      .then((r) => live && setInfo(r ?? { exists: false }));
    return () => {
      live = false;
    };
  }, [path]);
  if (!info || !info.exists || !info.size) return null;
  const kind = fileKind(path);
  const name = path.split(/[/\\]/).pop() ?? path;
  const run = (action: typeof cmd.open_produced_file) => action({ path }).then(() => setError(null), (e) => setError(String(e)));
  return (
    <div className="cz-file" data-produced-file={path}>
      <File size={12} />
      <span title={path}>{name}</span>
      <small className="ws-muted">{sizeText(info.size)}</small>
      {kind && onPreview ? (
        <button type="button" className="btn btn-sm btn-ghost" onClick={() => onPreview(path)}>
          {t(PREVIEW_LABEL[kind] ?? "预览")}
        </button>
      ) : null}
      {info.openable ? (
        <button type="button" className="btn btn-sm btn-ghost" title={t("用电脑上的默认程序打开")} onClick={() => void run(cmd.open_produced_file)}>
          {t("打开")}
        </button>
      ) : null}
      <button type="button" className="btn btn-sm btn-ghost" title={path} onClick={() => void run(cmd.reveal_produced_file)}>
        {t("在文件夹中显示")}
      </button>
      {error ? <div className="cz-error">{error}</div> : null}
    </div>
  );
}

export function CopyButton({ text, label }: { text: string; label?: string }) {
  const { t } = useI18n();
  const { copied: done, copy } = useCopied(1500);
  return (
    <button type="button" className="ws-icon-btn" title={t("复制这段")} onClick={() => void copy(text)}>
      {done ? <Check size={12} /> : <Copy size={12} />}
      {label ? <span>{t(label)}</span> : null}
    </button>
  );
}

export function RemoveButton({ onRemove }: { onRemove: () => void }) {
  const { t } = useI18n();
  return (
    <button type="button" className="ws-icon-btn" title={t("移除这条（报错/无用消息可单独关，不影响其它对话）")} onClick={onRemove}>
      <Trash2 size={12} />
    </button>
  );
}

export function Collapsible({ label, children }: { label: ReactNode; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" className="cz-collapse-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={12} className={joinClasses("cz-chevron", open && "cz-chevron-open")} />
        {label}
      </button>
      {open ? <div>{children}</div> : null}
    </div>
  );
}
