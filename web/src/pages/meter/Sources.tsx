// Which tools' session logs the meter counted, behind a toggle line.
import { AlertTriangle, EyeOff } from "lucide-react";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { MeterSource } from "./model";

export function Sources({
  sources,
  open,
  onToggle,
}: {
  sources: readonly MeterSource[];
  open: boolean;
  onToggle: () => void;
}) {
  const { t } = useI18n();
  const missed = sources.filter((s) => s.exists && !s.covered).length;
  return (
    <div className="col">
      <button type="button" className="meter-sources-toggle row" aria-expanded={open} onClick={onToggle}>
        {missed > 0 ? <AlertTriangle size={14} className="text-warning" /> : <EyeOff size={14} className="text-ink-3" />}
        <span className="text-sm text-ink-2">
          {missed > 0 ? t("这张表统计了哪些工具（有 {n} 个装了但没算进来）", { n: missed }) : t("这张表统计了哪些工具")}
        </span>
        <span className="grow" />
        <span className="text-xs text-accent">{open ? t("收起") : t("展开")}</span>
      </button>
      {open ? (
        <div className="col meter-source-list">
          {sources.map((s) => {
            const dot = s.covered && s.exists ? "dot-on" : s.exists ? "dot-warn" : "dot-off";
            let state: string;
            if (s.covered && s.exists) state = t("已算进来（{n} 个会话日志）", { n: s.files });
            else if (s.covered || s.exists) state = t(s.note);
            else state = t("没装");
            return (
              <div key={`${s.tool}/${s.dir}`} className="row" data-testid="meter-source">
                <span className={joinClasses("dot", dot)} />
                <span className="text-sm text-ink-1">{t(s.label)}</span>
                <span className="truncate text-xs text-ink-4 font-mono select-text" title={s.dir}>
                  {s.dir}
                </span>
                <span className="grow" />
                <span className="text-xs text-ink-3">{state}</span>
              </div>
            );
          })}
          <p className="text-xs text-ink-3">
            {t(
              "全部统计在你自己电脑上完成：只读各工具的会话日志里的 token 数、模型名、时间和项目目录，从不读取对话内容，也从不上传。",
            )}
          </p>
        </div>
      ) : null}
    </div>
  );
}
