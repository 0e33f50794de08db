// "每日读数": one bar a day, by tokens or by money, with the day's figures as tooltip.
import { useI18n } from "../../i18n";
import { chartModel, formatCny, formatTokens, shortDate, type ChartMode, type MeterDay } from "./model";

export function DailyChart({ daily, mode }: { daily: readonly MeterDay[]; mode: ChartMode }) {
  const { t, lang } = useI18n();
  const { bars, peak, peakValue } = chartModel(daily, mode);
  const format = (value: number) => (mode === "tokens" ? formatTokens(value, lang) : formatCny(value, lang));
  return (
    <div className="meter-chart" data-mode={mode}>
      <div className="row">
        <span className="text-sm font-bold text-ink-1">{t(mode === "tokens" ? "每天用掉的 token" : "每天折算花费")}</span>
        <span className="grow" />
        <span className="text-xs text-ink-3" data-testid="meter-peak">
          {t("最高 {d}：{v}", { d: shortDate(peak?.date), v: format(peakValue) })}
        </span>
      </div>
      <div className="meter-bars" role="list">
        {bars.map((bar) => (
          <div key={bar.day.date} className="meter-bar-cell" role="listitem">
            <div className="meter-bar-track">
              <div
                className="meter-bar"
                style={{ height: bar.height }}
                title={t("{date} · {tokens} token · {cny} · {n} 次", {
                  date: bar.day.date,
                  tokens: formatTokens(bar.day.tokens, lang),
                  cny: formatCny(bar.day.cny, lang),
                  n: bar.day.calls,
                })}
              />
            </div>
            <span className="meter-bar-label">{bar.label ?? ""}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
