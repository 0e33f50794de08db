// Backup and sync: the ClawX conversations and settings (with the OpenClaw
// workspace) saved to a folder the user picks, normally a USB drive, the
// snapshots found there, and a restore that replaces this machine's data after
// an automatic safety backup.
import { useCallback, useEffect, useRef, useState } from "react";
import { HardDrive, Laptop } from "lucide-react";
import { cmd, dialogOpen } from "../bridge";
import { useI18n } from "../i18n";
import { useEventLine } from "../lib/useEventLine";
import { confirmDialog } from "../lib/ui";
import { errorText } from "../shell/events";
import { useLocalStore } from "../store";
import {
  formatSize,
  formatTime,
  joinSentences,
  lackingFiles,
  type BackupReply,
  type InterruptedRestore,
  type Lacking,
  type RestoreReply,
  type SnapshotEntry,
} from "./backup/model";
import "./backup/backup.css";

export interface BackupProps {
  viewId?: string;
  onToast: (text: string) => void;
}

type Busy = null | "backup" | "restore";

export default function Backup({ viewId = "backup", onToast }: BackupProps) {
  const { t, lang } = useI18n();
  const [root, setRoot] = useState("");
  const [list, setList] = useState<SnapshotEntry[]>([]);
  // Read at once by the handlers, so a second click finds the first run busy.
  const [{ busy }, busyStore] = useLocalStore<{ busy: Busy }>(() => ({ busy: null }));
  const [progress, setProgress] = useState<string | null>(null);
  const [restoring, setRestoring] = useState<string | null>(null);
  const alive = useRef(true);

  useEventLine("kavio:backup_progress", (line) => setProgress(line));

  const loadList = useCallback(async (folder: string) => {
    if (!folder) return;
    const entries = await cmd.list_backups<SnapshotEntry[]>({ root: folder }).catch(() => []);
    if (alive.current) setList(Array.isArray(entries) ? entries : []);
  }, []);

  useEffect(() => {
    alive.current = true;
    void (async () => {
      const folder = await cmd.backup_default_root<string>().catch(() => "");
      if (!alive.current) return;
      const text = typeof folder === "string" ? folder : "";
      setRoot(text);
      await loadList(text);
    })();
    return () => {
      alive.current = false;
    };
  }, [loadList]);

  // Names listed in a sentence, as each language lists them.
  const listSeparator = lang === "en" ? ", " : "、";

  // A run that found a restore which had died half-way undid it first; the
  // user hears it with the run's own message.
  // "All as before" only when the host says so; otherwise each folder with
  // what stayed since, and where anything that gave way or did not go back is.
  const undoneNote = (undone: InterruptedRestore | null | undefined) => {
    if (!undone) return [];
    const notes: string[] = [];
    const items = Array.isArray(undone.items) ? undone.items : [];
    const details = Array.isArray(undone.details) ? undone.details : [];
    if (items.length > 0 && (undone.whole !== false || details.length === 0)) {
      notes.push(
        t("上次的还原在替换途中中断，已整份撤销：{items} 都已恢复到那次还原之前的状态", {
          items: items.map((label) => t(label)).join(listSeparator),
        }),
      );
    } else if (details.length > 0) {
      const parts = details.map((d) => {
        if (d.left_aside) {
          return t("「{label}」那次还原之前的数据还在 {path}，没能放回原处", { label: t(d.label), path: d.left_aside });
        }
        // Whole sentences, so that each language puts the numbers and the
        // folder where it needs them.
        const label = t(d.label);
        const kept = typeof d.kept_since === "number" && d.kept_since > 0 ? d.kept_since : 0;
        const gave = d.gave_way ? { n: d.gave_way_files ?? 0, path: d.gave_way } : null;
        if (kept > 0 && gave) {
          return t(
            "「{label}」已恢复到那次还原之前的状态，之后新建或改动的 {kept} 个文件留在原处，{n} 个同名文件的另一个版本放在 {path}",
            { label, kept, ...gave },
          );
        }
        if (kept > 0) return t("「{label}」已恢复到那次还原之前的状态，之后新建或改动的 {n} 个文件留在原处", { label, n: kept });
        if (gave) return t("「{label}」已恢复到那次还原之前的状态，{n} 个同名文件的另一个版本放在 {path}", { label, ...gave });
        return t("「{label}」已恢复到那次还原之前的状态", { label });
      });
      notes.push(t("上次的还原在替换途中中断，已撤销：{parts}", { parts: parts.join(lang === "en" ? "; " : "；") }));
      // Kept rather than deleted: the user decides about files the undo
      // could not show to be the restore's own.
      for (const d of details) {
        if (typeof d.unverified === "number" && d.unverified > 0) {
          notes.push(
            t("「{label}」里有 {n} 个文件无法确认是那次还原写入的，已保留没有删除，请自行检查", {
              label: t(d.label),
              n: d.unverified,
            }),
          );
        }
      }
    }
    if (undone.refused_record) {
      const targets = Array.isArray(undone.refused_targets) ? undone.refused_targets : [];
      const error = undone.refused_record_error;
      if (error) {
        // It could not be kept under another name: told as deleted, not as saved.
        notes.push(
          targets.length > 0
            ? t("还原记录指向的 {targets} 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录无法另存（{error}），已删除", {
                targets: targets.join(listSeparator),
                error,
              })
            : t("还原记录无法读取，没有照它改动任何文件夹；这份记录无法另存（{error}），已删除", { error }),
        );
      } else {
        notes.push(
          targets.length > 0
            ? t("还原记录指向的 {targets} 不是还原会动的文件夹，没有照它改动任何文件夹；这份记录已另存为 {path}", {
                targets: targets.join(listSeparator),
                path: undone.refused_record,
              })
            : t("还原记录无法读取，没有照它改动任何文件夹，已另存为 {path}", { path: undone.refused_record }),
        );
      }
      const asides = Array.isArray(undone.refused_asides) ? undone.refused_asides : [];
      if (asides.length > 0) {
        notes.push(t("那次还原移开的旧数据可能还在 {paths}，请自行检查", { paths: asides.join(listSeparator) }));
      }
    }
    return notes;
  };

  const begin = (kind: Exclude<Busy, null>, line: string) => {
    busyStore.set({ busy: kind });
    setProgress(line);
  };
  const end = () => {
    busyStore.set({ busy: null });
    if (!alive.current) return;
    setProgress(null);
  };

  const changeLocation = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await dialogOpen({
        directory: true,
        defaultPath: root || undefined,
        title: t("选择备份位置（U 盘根目录）"),
      });
    } catch {
      return;
    }
    if (typeof chosen !== "string" || chosen === "") return;
    setRoot(chosen);
    await loadList(chosen);
  };

  // One source a snapshot lacks, in a sentence: how many entries and why; a
  // source without files could not be read at all.
  const lackingPhrase = (l: Lacking) => {
    const label = t(l.label);
    if (l.files > 0) {
      return l.error
        ? t("{label} 的 {n} 项（{error}）", { label, n: l.files, error: l.error })
        : t("{label} 的 {n} 项", { label, n: l.files });
    }
    return l.error ? t("{label}（{error}）", { label, error: l.error }) : label;
  };
  // The same on the badge's hover, with the entries by name below it.
  const lackingLine = (l: Lacking) => {
    const label = t(l.label);
    const head =
      l.files > 0
        ? l.error
          ? t("{label}：缺 {n} 个文件（{error}）", { label, n: l.files, error: l.error })
          : t("{label}：缺 {n} 个文件", { label, n: l.files })
        : l.error
          ? t("{label}：整个没有收入（{error}）", { label, error: l.error })
          : t("{label}：整个没有收入", { label });
    const names = (l.entries ?? []).filter((e) => e !== "");
    return names.length > 0 ? [head, ...names.map((e) => "  " + e)].join("\n") : head;
  };

  const backupNow = async () => {
    if (!root || busyStore.get().busy) return;
    begin("backup", t("准备备份…"));
    try {
      const reply = await cmd.backup_now<BackupReply>({ destRoot: root });
      const present = (reply?.items ?? []).filter((i) => i.present);
      const lacking = reply?.lacking ?? [];
      const told = [
        ...undoneNote(reply?.interrupted_restore),
        present.length > 0
          ? t("已备份 {items}（{size}）到 U 盘", {
              items: present.map((i) => t(i.label)).join(listSeparator),
              size: formatSize(reply?.total_bytes),
            })
          : t("本机暂无 ClawX / 龙虾数据可备份"),
        ...(lacking.length > 0
          ? [t("但快照不完整，没有收入：{what}；还原时这些保留本机现有的版本", { what: lacking.map(lackingPhrase).join("；") })]
          : []),
      ];
      onToast(joinSentences(told, lang));
      await loadList(root);
    } catch (e) {
      onToast(t("备份失败：{err}", { err: errorText(e) }));
    } finally {
      end();
    }
  };

  const restore = async (entry: SnapshotEntry) => {
    if (busyStore.get().busy) return;
    const missing = lackingFiles(entry.lacking);
    const question = [
      t("从「{machine}」{time} 的快照还原到本机？", { machine: entry.machine, time: formatTime(entry.created_at) }),
      t("· 会先关闭 ClawX"),
      t("· 本机当前的 ClawX 对话/设置会被这份快照整份替换"),
      ...(missing > 0
        ? [t("· 这份快照不完整：它缺少的 {n} 个文件保留本机现有的版本", { n: missing })]
        : (entry.lacking ?? []).length > 0
          ? [t("· 这份快照不完整：它缺少的部分保留本机现有的版本")]
          : []),
      t("· 替换前会自动把本机当前状态也备份一份（可回滚），旧数据另存为 .kavio-bak"),
      t("确定继续吗？"),
    ].join("\n");
    if (!(await confirmDialog(question))) return;
    if (busyStore.get().busy) return;
    begin("restore", t("准备还原…"));
    setRestoring(entry.dir);
    try {
      const reply = await cmd.restore_backup<RestoreReply>({ backupDir: entry.dir });
      const n = (reply?.items ?? []).filter((i) => i.present).length;
      const kept = typeof reply?.kept_live_files === "number" ? reply.kept_live_files : 0;
      const told = [
        ...undoneNote(reply?.interrupted_restore),
        n > 0
          ? reply?.pre_backup_dir
            ? t("已还原 {n} 项。请重新打开 ClawX 查看（本机原状态已自动备份）", { n })
            : t("已还原 {n} 项。请重新打开 ClawX 查看", { n })
          : t("这份快照里没有可还原的数据"),
        ...(kept > 0 ? [t("快照缺少的 {n} 个文件保留了本机现有的版本", { n: kept })] : []),
      ];
      onToast(joinSentences(told, lang));
    } catch (e) {
      onToast(t("还原失败：{err}", { err: errorText(e) }));
    } finally {
      setRestoring(null);
      end();
    }
  };
  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header className="row bk-head">
        <HardDrive size={22} className="text-accent" />
        <div className="grow">
          <h1 className="shell-page-title">{t("备份 / 同步到 U 盘")}</h1>
          <p className="shell-page-subtitle">
            {t("把 ClawX 的对话和设置（含龙虾工作区）存到 U 盘，回家插上一键还原，接着干活。")}
          </p>
        </div>
      </header>

      <div className="card row bk-location">
        <div className="col grow bk-location-text">
          <span className="text-xs text-ink-3">{t("备份位置")}</span>
          <span className="font-mono text-sm text-ink-0 truncate" title={root || undefined} data-testid="bk-root">
            {root || t("（探测中…）")}
          </span>
        </div>
        <button type="button" className="btn btn-sm" disabled={busy !== null} onClick={() => void changeLocation()}>
          {t("换位置")}
        </button>
      </div>

      <div className="col bk-actions">
        <button
          type="button"
          className="btn btn-primary bk-now"
          data-action-id="runtime.backup.create"
          disabled={!root || busy !== null}
          onClick={() => void backupNow()}
        >
          {busy === "backup" ? (
            <>
              <span className="spinner" />
              {t("备份中…")}
            </>
          ) : (
            t("立即备份到 U 盘")
          )}
        </button>
        {busy !== null && progress ? (
          <div className="row text-sm text-ink-2 bk-progress" role="status" data-testid="bk-progress">
            <span className="spinner" />
            <span>{progress}</span>
          </div>
        ) : null}
      </div>

      <p className="text-xs text-ink-3 bk-note">
        {t(
          "还原采用「整份替换 + 自动留底」：换电脑还原前会先把本机当前状态也备份一份，旧数据另存为 .kavio-bak，不会凭空丢。ClawX 的对话存在数据库里，无法逐条合并，故只能整份覆盖。",
        )}
      </p>

      <div className="card col bk-list">
        <h2 className="bk-h">
          {t("U 盘上的备份")}
          <span className="text-ink-3">{t("（{n}）", { n: list.length })}</span>
        </h2>
        {list.length === 0 ? (
          <p className="text-sm text-ink-3" data-testid="bk-empty">
            {t("这个位置还没有备份。点上面「立即备份到 U 盘」创建第一份。")}
          </p>
        ) : (
          list.map((entry) => {
            const labels = (entry.items ?? []).map((i) => t(i.label));
            const missing = lackingFiles(entry.lacking);
            const line = [
              formatTime(entry.created_at),
              formatSize(entry.total_bytes),
              labels.length > 0 ? labels.join(listSeparator) : t("（空）"),
              ...(entry.app_version ? ["v" + entry.app_version] : []),
            ].join(" · ");
            return (
              <div key={entry.dir} className="row bk-row" data-testid="bk-snapshot">
                <Laptop size={18} className="text-ink-3" />
                <div className="col grow bk-row-text">
                  <span className="text-sm text-ink-0 font-bold">
                    {entry.machine}
                    {entry.is_this_machine ? <span className="badge badge-success bk-this">{t("本机")}</span> : null}
                    {(entry.lacking ?? []).length > 0 ? (
                      <span
                        className="badge badge-warning bk-this"
                        data-testid="bk-incomplete"
                        title={(entry.lacking ?? []).map(lackingLine).join("\n")}
                      >
                        {missing > 0 ? t("不完整：缺 {n} 个文件", { n: missing }) : t("不完整")}
                      </span>
                    ) : null}
                  </span>
                  <span className="text-xs text-ink-3" data-testid="bk-line">
                    {line}
                  </span>
                </div>
                <button
                  type="button"
                  className="btn btn-sm"
                  data-action-id="runtime.backup.restore"
                  disabled={busy !== null}
                  onClick={() => void restore(entry)}
                >
                  {busy === "restore" && restoring === entry.dir ? <span className="spinner" /> : null}
                  {t("还原到本机")}
                </button>
              </div>
            );
          })
        )}
      </div>

      <div className="card col bk-help text-sm text-ink-2">
        <h2 className="bk-h">{t("办公室 ↔ 家里 怎么用")}</h2>
        <p>{t("1. 办公室干完活 → 这里「立即备份到 U 盘」 → 拔盘带走")}</p>
        <p>{t("2. 回家插上 U 盘开 Kavio → 找到办公室那条快照 → 「还原到本机」 → 打开 ClawX 接着用")}</p>
        <p className="text-xs text-ink-3">
          {t("提示：快照里带的是本机zeplon云 Key，换机还原后会用同一个钱包计费 —— 单人多机正好省事。")}
        </p>
      </div>
    </section>
  );
}
