// "花在哪了": the first rows of a breakdown, each with its share of the window.
import { useI18n } from "../../i18n";
import { ROW_LIMIT, formatCny, formatTokens, shareWidth, type SpendRow } from "./model";

export function SpendRows({ rows }: { rows: readonly SpendRow[] }) {
  const { t, lang } = useI18n();
  if (rows.length === 0) return <p className="text-sm text-ink-3 meter-empty">{t("这个窗口里没有记录")}</p>;
  const shown = rows.slice(0, ROW_LIMIT);
  return (
    <div className="col meter-rows">
      {shown.map((row) => (
        <div key={row.key} className="meter-row" data-testid="meter-row">
          <div className="meter-row-name">
            <div className="truncate text-sm text-ink-0" title={row.sub ?? row.name}>
              {row.name}
            </div>
            {row.sub ? <div className="truncate text-xs text-ink-3">{row.sub}</div> : null}
          </div>
          <div className="meter-share">
            <div className="meter-share-bar" style={{ width: shareWidth(row.share) }} />
          </div>
          <span className="meter-row-pct text-xs text-ink-2">{Math.round(row.share * 100)}%</span>
          <span className="meter-row-cny text-sm text-ink-0">{formatCny(row.cny, lang)}</span>
          <span className="meter-row-tokens text-xs text-ink-3">{formatTokens(row.tokens, lang)}</span>
        </div>
      ))}
      {rows.length > ROW_LIMIT ? (
        <p className="text-xs text-ink-3">
          {t("只列了花费最高的 12 项，还有 {n} 项没列。", { n: rows.length - ROW_LIMIT })}
        </p>
      ) : null}
    </div>
  );
}
