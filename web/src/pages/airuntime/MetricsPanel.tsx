// The local usage metrics on the AI optimiser page: advice, the comparison
// before and after an optimisation, where the tokens went, the daily use,
// the commonest errors and the upload consent. Nothing here leaves the machine.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd } from "../../bridge";
import { WindowButtons } from "../../components/WindowButtons";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { errorText } from "../../shell/events";
import { barHeights, cacheHit, deltaCell, formatMetricTokens, type MetricsReport } from "./model";

const WINDOWS = [7, 30, 90] as const;
type WindowDays = (typeof WINDOWS)[number];

export interface MetricsPanelProps {
  onToast: (text: string) => void;
  /** Runs the one-click optimisation (an advice row's "去修复"). */
  onFix: () => void;
  busy: boolean;
}

export function MetricsPanel({ onToast, onFix, busy }: MetricsPanelProps) {
  const { t } = useI18n();
  const [report, setReport] = useState<MetricsReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [days, setDays] = useState<WindowDays>(30);
  const seq = useRef(0);

  const load = useCallback(async (window: WindowDays) => {
    const mine = ++seq.current;
    await cmd.metrics_rollup().catch(() => undefined);
    try {
      const next = await cmd.metrics_report<MetricsReport>({ days: window });
      if (mine !== seq.current) return;
      setReport(next ?? {});
      setError(null);
    } catch (e) {
      if (mine === seq.current) setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load(days);
    return () => {
      seq.current++;
    };
  }, [days, load]);

  const toggleConsent = async () => {
    if (!report) return;
    const upload = !report.upload_consent;
    try {
      await cmd.metrics_set_consent({ upload });
      setReport((r) => (r ? { ...r, upload_consent: upload } : r));
      onToast(t(upload ? "已开启：今后会上传匿名统计（不含代码和对话）" : "已关闭上传，数据只留在本机"));
    } catch (e) {
      onToast(t("设置失败：{err}", { err: errorText(e) }));
    }
  };

  const head = (
    <div className="row">
      <h2 className="ar-h grow">
        {t("使用数据")}
        <span className="text-xs text-ink-3 ar-h-sub">{t("· 只存在这台机器上")}</span>
      </h2>
      <WindowButtons windows={WINDOWS} value={days} onChange={setDays} className="ar-windows" />
    </div>
  );

  if (error !== null) {
    return (
      <div className="card col ar-block" data-testid="ar-metrics">
        {head}
        <p className="text-sm text-danger">{t("读不到本地数据：{err}", { err: error })}</p>
      </div>
    );
  }
  if (report === null) {
    return (
      <div className="card col ar-block" data-testid="ar-metrics">
        {head}
        <p className="text-sm text-ink-3">{t("正在读本地数据…")}</p>
      </div>
    );
  }

  const advice = report.advice ?? [];
  const models = (report.models ?? []).slice(0, 8);
  const daily = report.daily ?? [];
  const errors = (report.errors ?? []).slice(0, 5);
  const compare = report.compare ?? null;
  const heights = barHeights(daily.map((d) => d.tokens));

  return (
    <div className="card col ar-block" data-testid="ar-metrics">
      {head}

      {advice.map((a) => {
        const mark = a.severity === "high" ? ["⚠", "bad"] : a.severity === "medium" ? ["!", "amber"] : ["·", "grey"];
        return (
          <div key={a.id} className="row ar-advice" data-testid="ar-advice">
            <span className={`ar-sev ar-tone-${mark[1]}`}>{mark[0]}</span>
            <div className="col grow ar-advice-text">
              <span className="text-sm text-ink-0">{t(a.title)}</span>
              {a.detail ? <span className="text-xs text-ink-2">{t(a.detail)}</span> : null}
              {a.evidence ? <span className="text-xs text-ink-3">{t(a.evidence)}</span> : null}
            </div>
            {a.action ? (
              <button type="button" className="btn btn-sm" disabled={busy} onClick={onFix}>
                {t("去修复")}
              </button>
            ) : null}
          </div>
        );
      })}

      {compare ? (
        <div className="col ar-compare" data-testid="ar-compare">
          <span className="text-sm font-bold text-ink-1">
            {t("优化前后对比")}
            <span className="text-xs text-ink-3 ar-h-sub">
              {t("· 前 {b} 天 / 后 {a} 天", { b: compare.before_days, a: compare.after_days })}
            </span>
          </span>
          {compare.sufficient ? (
            compare.rows.map((row) => {
              const errs = deltaCell(row.errors_delta_pct);
              const toks = deltaCell(row.tokens_delta_pct);
              return (
                <div key={row.tool} className="row text-sm" data-testid="ar-compare-row">
                  <span className="text-ink-1 ar-compare-tool">{row.tool}</span>
                  <span className="text-xs text-ink-3">{t("报错")}</span>
                  <span className={`ar-tone-${errs.tone}`}>{errs.text}</span>
                  <span className="text-xs text-ink-3">{t("每次 token")}</span>
                  <span className={`ar-tone-${toks.tone}`}>{toks.text}</span>
                </div>
              );
            })
          ) : (
            <span className="text-xs text-ink-3">{t("样本还不够，先不给结论。继续用几天这里会自动出数。")}</span>
          )}
        </div>
      ) : null}

      {models.length > 0 ? (
        <div className="col ar-models">
          <span className="text-sm font-bold text-ink-1">{t("用在哪了")}</span>
          <div className="row text-xs text-ink-3 ar-model-row">
            <span className="grow" />
            <span className="ar-col">{t("调用")}</span>
            <span className="ar-col">{t("token")}</span>
            <span className="ar-col">{t("缓存命中")}</span>
          </div>
          {models.map((m) => {
            const hit = cacheHit(m);
            return (
              <div key={m.tool + "/" + m.model} className="row text-sm ar-model-row" data-testid="ar-model">
                <span className="text-ink-3">{m.tool}</span>
                <span className="text-ink-0 grow truncate" title={m.model}>
                  {m.model}
                </span>
                <span className="ar-col">{t("{n} 次", { n: m.calls })}</span>
                <span className="ar-col">{formatMetricTokens(m.input + m.output)}</span>
                <span
                  className={joinClasses("ar-col", hit === null ? "text-ink-3" : hit >= 0.7 ? "ar-tone-good" : "ar-tone-amber")}
                  title={t("上下文缓存命中率")}
                >
                  {hit === null ? "—" : Math.round(hit * 100) + "%"}
                </span>
              </div>
            );
          })}
        </div>
      ) : null}

      {daily.length > 1 ? (
        <div className="col ar-daily" data-testid="ar-daily">
          <span className="text-sm font-bold text-ink-1">{t("每日用量")}</span>
          <div className="row ar-bars">
            {daily.map((d, i) => (
              <div
                key={d.day}
                className={joinClasses("ar-bar", d.errors > 0 && "ar-bar-err")}
                style={{ height: heights[i] + "%" }}
                title={
                  d.errors > 0
                    ? t("{day} · {tokens} token · {calls} 次 · {errors} 个错", { day: d.day, tokens: d.tokens, calls: d.calls, errors: d.errors })
                    : t("{day} · {tokens} token · {calls} 次", { day: d.day, tokens: d.tokens, calls: d.calls })
                }
              />
            ))}
          </div>
          <div className="row text-xs text-ink-3">
            <span className="grow">{daily[0]!.day}</span>
            <span>{daily[daily.length - 1]!.day}</span>
          </div>
        </div>
      ) : null}

      {errors.length > 0 ? (
        <div className="col ar-errors">
          <span className="text-sm font-bold text-ink-1">{t("最常见的报错")}</span>
          {errors.map((e) => (
            <div key={e.sig} className="row text-xs" title={e.last_msg}>
              <span className="text-danger">{e.count + "×"}</span>
              <span className="text-ink-2 truncate">{e.last_msg || e.kind}</span>
            </div>
          ))}
        </div>
      ) : null}

      {(report.notes ?? []).map((n, i) => (
        <span key={i} className="text-xs text-ink-3">
          {"· " + t(n)}
        </span>
      ))}

      <div className="row ar-consent">
        <div className="col grow">
          <span className="text-sm text-ink-1">{t("帮我们改进（可选）")}</span>
          <span className="text-xs text-ink-3">
            {t(
              "开启后只上传匿名统计：机型、系统、工具版本、调用次数、token 数、报错类型。绝不上传你的代码、对话内容和文件路径。随时可关。",
            )}
          </span>
        </div>
        <button
          type="button"
          className={joinClasses("btn btn-sm", report.upload_consent && "btn-primary")}
          aria-pressed={report.upload_consent === true}
          onClick={() => void toggleConsent()}
        >
          {t(report.upload_consent ? "已开启" : "未开启")}
        </button>
      </div>
      <span className="text-xs text-ink-4">
        {t("共 {n} 条记录 · 存放在 ~/.kavio/metrics/ · 卸载 Kavio 会一并删除", { n: report.events ?? 0 })}
      </span>
    </div>
  );
}
