// The backup page's records and formats.

/** One source's entries a snapshot could not take (unreadable, not a plain
 *  file, kept changing, or the drive was full), with why. No files with an
 *  error: the source could not be read at all. */
export interface Lacking {
  label: string;
  files: number;
  error?: string;
  /** The first of them by name. */
  entries?: string[];
}

/** One folder of such a restore, as the undo left it. */
export interface UndoneFolder {
  label: string;
  target?: string;
  /** Files made or changed since the restore that stayed in place. */
  kept_since?: number;
  /** Where the versions that gave way to the ones in place are kept. */
  gave_way?: string | null;
  gave_way_files?: number;
  /** Of the files kept, those the restore may have written but that could not
   *  be shown to be its own (the snapshot or its drive gone, other bytes). */
  unverified?: number;
  /** Where the data from before the restore still lies, when it could not go back. */
  left_aside?: string | null;
}

/** A restore whose process died while it swapped; a later run undid it. */
export interface InterruptedRestore {
  dir: string;
  items: string[];
  /** Every folder is exactly as before that restore (false: see details). */
  whole?: boolean;
  details?: UndoneFolder[];
  /** A record of swaps not acted on (foreign folders, or unreadable), kept here. */
  refused_record?: string | null;
  refused_targets?: string[];
  /** Why the refused record could not be kept (it was deleted then). */
  refused_record_error?: string | null;
  /** Folders of data moved aside by restores that the refusal leaves in place. */
  refused_asides?: string[];
}

/** One snapshot of `list_backups`. */
export interface SnapshotEntry {
  dir: string;
  machine: string;
  /** Epoch milliseconds. */
  created_at?: number | null;
  app_version?: string | null;
  items?: Array<{ label: string }>;
  total_bytes?: number;
  is_this_machine?: boolean;
  /** Present and non-empty only for an incomplete snapshot. */
  lacking?: Lacking[];
}

/** The reply of `backup_now`. */
export interface BackupReply {
  items?: Array<{ label: string; present: boolean }>;
  total_bytes?: number;
  lacking?: Lacking[];
  interrupted_restore?: InterruptedRestore | null;
}

/** The reply of `restore_backup`. */
export interface RestoreReply {
  items?: Array<{ present: boolean }>;
  pre_backup_dir?: string | null;
  /** Files the snapshot lacks that stayed as they were on this machine. */
  kept_live_files?: number;
  interrupted_restore?: InterruptedRestore | null;
}

/**
 * Sentences told in one message, each ended before the next begins: a
 * sentence without its end gets "。" in Chinese and "." in English, and
 * English puts a space between them. One sentence is shown as it is.
 */
export function joinSentences(sentences: string[], lang: "zh" | "en"): string {
  const parts = sentences.map((s) => s.trim()).filter((s) => s !== "");
  if (parts.length < 2) return parts[0] ?? "";
  const ended = parts.map((s) => (/[。！？.!?]$/.test(s) ? s : s + (lang === "en" ? "." : "。")));
  return ended.join(lang === "en" ? " " : "");
}

/** How many files a snapshot lacks in all (0 for a complete one, and for one
 *  that lacks only sources it could not read at all). */
export function lackingFiles(lacking: Lacking[] | null | undefined): number {
  return (lacking ?? []).reduce((n, l) => n + (typeof l.files === "number" ? l.files : 0), 0);
}

const UNITS = ["B", "KB", "MB", "GB"] as const;

/** A size: "0 B", "512 B", "1.5 KB", "12 MB", … up to GB. */
export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !(bytes > 0)) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const text = value >= 10 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

const pad = (n: number) => String(n).padStart(2, "0");

/** Local "YYYY-MM-DD HH:MM"; empty when absent. */
export function formatTime(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return "";
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}
