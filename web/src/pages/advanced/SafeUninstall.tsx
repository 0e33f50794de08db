// The safe uninstall panel at the bottom of the advanced page: everything
// Kavio left on this computer (what it installed for itself, configuration it
// changed, AI tools it installed for the user), removed item by item or
// together, changed configuration restored, or Kavio itself uninstalled.
import { useCallback, useEffect, useRef, useState } from "react";
import { AlertTriangle, CheckCircle2, RefreshCw, ShieldAlert, ShieldCheck, Trash2 } from "lucide-react";
import { cmd } from "../../bridge";
import { useI18n } from "../../i18n";
import { useEventLine } from "../../lib/useEventLine";
import { confirmDialog, joinClasses } from "../../lib/ui";
import { errorText } from "../../shell/events";
import { useLocalStore } from "../../store";
import {
  GROUPS,
  KAVIO_HOME_ID,
  appendLine,
  defaultSelection,
  selectionInfo,
  type FootprintItem,
  type Selection,
} from "./uninstallModel";

export interface SafeUninstallProps {
  onToast: (text: string) => void;
}

const GROUP_ICONS = { core: ShieldCheck, config: RefreshCw, aitool: ShieldAlert } as const;

export function SafeUninstall({ onToast }: SafeUninstallProps) {
  const { t } = useI18n();
  const [items, setItems] = useState<FootprintItem[] | null>(null);
  const [selection, setSelection] = useState<Selection>({});
  const [scanning, setScanning] = useState(false);
  // Read at once by the handlers, so a second click finds the first run going.
  const [{ running }, runningStore] = useLocalStore(() => ({ running: false }));
  const [lines, setLines] = useState<string[]>([]);
  const [confirming, setConfirming] = useState(false);
  const alive = useRef(true);
  const toast = useRef(onToast);
  toast.current = onToast;

  useEventLine("kavio:cleanup_progress", (line) => setLines((prev) => appendLine(prev, line)));

  const scan = useCallback(async () => {
    setScanning(true);
    try {
      const list = await cmd.cleanup_scan<FootprintItem[]>();
      const next = Array.isArray(list) ? list : [];
      if (!alive.current) return;
      setItems(next);
      setSelection(defaultSelection(next));
    } catch (e) {
      if (!alive.current) return;
      toast.current(errorText(e));
      setItems([]);
    } finally {
      if (alive.current) setScanning(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void scan();
    return () => {
      alive.current = false;
    };
  }, [scan]);

  const run = async (ids: string[]) => {
    if (ids.length === 0 || runningStore.get().running) return;
    runningStore.set({ running: true });
    setLines([]);
    try {
      const quits = await cmd.cleanup_run<boolean>({ ids, preserveUserData: false });
      if (quits === true) {
        onToast(t("正在彻底卸载并清理，Kavio 即将关闭…"));
      } else {
        onToast(t("已清除所选项"));
        void scan();
      }
    } catch (e) {
      onToast(t("清理失败：{e}", { e: errorText(e) }));
    } finally {
      runningStore.set({ running: false });
      if (alive.current) setConfirming(false);
    }
  };

  const removeOne = async (item: FootprintItem) => {
    if (runningStore.get().running) return;
    if (item.id === KAVIO_HOME_ID) {
      if (!(await confirmDialog(t("这会删除 Kavio 本体并关闭程序，确定？")))) return;
    } else if (item.group === "aitool") {
      if (!(await confirmDialog(t("确定卸载「{name}」？若你之前自己装过，这会真的删掉它。", { name: t(item.name) })))) return;
    }
    await run([item.id]);
  };

  const info = selectionInfo(items ?? [], selection);

  return (
    <div className="card col su" data-testid="safe-uninstall">
      <div className="row su-head">
        <Trash2 size={18} className="text-accent" />
        <div className="col grow su-head-text">
          <span className="text-base font-bold text-ink-0">{t("安全卸载 / 逐项清理")}</span>
          <span className="text-xs text-ink-3">
            {t("列出 Kavio 在这台电脑上留下的全部东西，逐项可删、配置可还原到改动前，或一键彻底卸载。")}
          </span>
        </div>
        <button type="button" className="btn btn-sm" disabled={scanning || running} onClick={() => void scan()}>
          <RefreshCw size={14} className={scanning ? "animate-spin" : undefined} />
          {t("重新扫描")}
        </button>
      </div>

      {items === null ? (
        <div className="row text-sm text-ink-3">
          <span className="spinner" />
          {t("正在扫描本机足迹…")}
        </div>
      ) : items.length === 0 ? (
        <div className="row text-sm text-success" data-testid="su-clean">
          <CheckCircle2 size={16} />
          {t("本机没有检测到 Kavio 的任何足迹（干净）。")}
        </div>
      ) : (
        GROUPS.map((g) => {
          const members = items.filter((item) => item.group === g.group);
          if (members.length === 0) return null;
          const Icon = GROUP_ICONS[g.group as keyof typeof GROUP_ICONS];
          return (
            <div key={g.group} className="col su-group" data-testid={`su-group-${g.group}`}>
              <div className={joinClasses("row su-group-head", g.tone === "warning" ? "text-warning" : "text-accent")}>
                <Icon size={15} />
                <span className="font-bold text-sm">{t(g.title)}</span>
                <span className="text-xs text-ink-3">{"· " + t(g.hint)}</span>
              </div>
              {members.map((item) => (
                <label key={item.id} className="row su-item" data-testid="su-item" data-item-id={item.id}>
                  <input
                    type="checkbox"
                    checked={selection[item.id] === true}
                    disabled={running}
                    onChange={(e) => setSelection((s) => ({ ...s, [item.id]: e.target.checked }))}
                  />
                  <div className="col grow su-item-text">
                    <span className="text-sm text-ink-0">{t(item.name)}</span>
                    <span className="text-xs text-ink-3 su-detail">{t(item.detail)}</span>
                    {item.warn ? (
                      <span className="row text-xs text-warning su-warn">
                        <AlertTriangle size={12} />
                        {t(item.warn)}
                      </span>
                    ) : null}
                  </div>
                  <button
                    type="button"
                    className="btn btn-sm"
                    title={t("单独清除这一项")}
                    disabled={running}
                    onClick={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      void removeOne(item);
                    }}
                  >
                    {t("清除")}
                  </button>
                </label>
              ))}
            </div>
          );
        })
      )}

      {lines.length > 0 ? (
        <pre className="su-lines text-xs" data-testid="su-lines">
          {lines.join("\n")}
        </pre>
      ) : null}

      {items && items.length > 0 ? (
        <div className="row su-foot">
          {confirming ? (
            <>
              <span className="text-sm text-ink-1 grow">
                {info.removesKavio
                  ? t("确认彻底卸载？将删除 ~/.kavio 并关闭 Kavio。")
                  : t("确认清除所选 {n} 项？", { n: info.ids.length })}
                {info.aitools > 0 ? (
                  <b>{t("（含 {n} 个会真卸载的 AI 工具/厨具）", { n: info.aitools })}</b>
                ) : null}
              </span>
              <button
                type="button"
                className="btn btn-danger btn-sm"
                data-action-id="runtime.footprint.remove"
                disabled={running}
                onClick={() => void run(info.ids)}
              >
                {running ? t("正在清理…") : t("确认清除")}
              </button>
              <button type="button" className="btn btn-sm" disabled={running} onClick={() => setConfirming(false)}>
                {t("取消")}
              </button>
            </>
          ) : (
            <>
              <button
                type="button"
                className="btn btn-danger btn-sm"
                disabled={running || info.ids.length === 0}
                onClick={() => setConfirming(true)}
              >
                {running ? <span className="spinner" /> : null}
                {info.removesKavio ? t("彻底卸载并关闭") : t("清除所选（{n} 项）", { n: info.ids.length })}
              </button>
              <span className="text-xs text-ink-3">
                {info.aitools > 0
                  ? t("含 {n} 个 AI 工具本体 · 勾选后清除；配置项会还原到改动前", { n: info.aitools })
                  : t("勾选后清除；配置项会还原到改动前")}
              </span>
            </>
          )}
        </div>
      ) : null}
    </div>
  );
}
