// The strip at the top: the cloud balance of the device key, today's and the
// week's tokens, top-up and refresh.
import { RefreshCw, Wallet } from "lucide-react";
import { useI18n } from "../../i18n";
import { UNREAD_BALANCE_TEXT, balanceState } from "../../lib/balance";
import { joinClasses } from "../../lib/ui";
import { formatTokensShort, isLowBalance, keyPreview } from "./model";
import type { DeviceKeyInfo, UsageTrend } from "./types";

export interface BalanceStripProps {
  deviceKey: DeviceKeyInfo | null;
  trend: UsageTrend | null;
  onTopUp: () => void;
  onRefresh: () => void;
}

/** Today's and the week's tokens; `withUnit` reads them as counts ("1.2 万 token", "1 token", "2 tokens"). */
export function TrendChips({ trend, withUnit = false }: { trend: UsageTrend | null; withUnit?: boolean }) {
  const { t, lang } = useI18n();
  const value = (n: number | undefined) => {
    if (n === undefined) return "…";
    const shown = formatTokensShort(n, lang);
    return withUnit ? t("{n} token", { n: shown }) : shown;
  };
  return (
    <>
      <span className="mgr-chip" data-testid="chip-today">
        {t("今日")} <b className="font-mono">{value(trend?.today_tokens)}</b>
      </span>
      <span className="mgr-chip" data-testid="chip-week">
        {t("近 7 天")} <b className="font-mono">{value(trend?.week_tokens)}</b>
      </span>
    </>
  );
}

export function BalanceStrip({ deviceKey, trend, onTopUp, onRefresh }: BalanceStripProps) {
  const { t } = useI18n();
  const low = isLowBalance(deviceKey);
  const state = balanceState(deviceKey);
  // A balance that could not be read is neither low nor empty.
  const alert = deviceKey !== null && (low || state === "empty");
  const balanceText = !deviceKey
    ? "…"
    : state === "unread"
      ? t("查不到余额")
      : (deviceKey.balance?.text ?? t("待充值"));
  const line = !deviceKey
    ? null
    : state === "unread"
      ? t(UNREAD_BALANCE_TEXT)
      : low
        ? t("余额偏低，Codex 大模型可能不够一次请求")
        : state === "charged"
          ? t("AI 按量扣费，不用不扣")
          : t("余额不足，请充值后使用 AI");

  return (
    <div className={joinClasses("card mgr-strip", alert && "mgr-strip-alert")} data-testid="balance-strip">
      <span className="mgr-strip-icon">
        <Wallet size={18} />
      </span>
      <div className="col mgr-strip-main">
        <span className="text-xs text-ink-3">{t("zeplon云余额")}</span>
        <span className={joinClasses("font-mono mgr-balance", alert && "text-danger")} data-testid="balance-text">
          {balanceText}
        </span>
      </div>
      {line !== null ? (
        <div className="mgr-strip-line text-xs text-ink-3">
          <span className={alert ? "text-danger" : undefined}>{line}</span>
          {deviceKey?.key ? (
            <span className="font-mono mgr-strip-key" title={deviceKey.key}>
              {keyPreview(deviceKey.key)}
            </span>
          ) : null}
        </div>
      ) : null}
      <div className="row mgr-strip-chips">
        <TrendChips trend={trend} />
      </div>
      <div className="row mgr-strip-actions">
        <button type="button" className="btn btn-primary btn-sm" onClick={onTopUp}>
          {deviceKey?.charged ? t("补充余额") : t("充值开通")}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" title={t("刷新")} aria-label={t("刷新")} onClick={onRefresh}>
          <RefreshCw size={14} />
        </button>
      </div>
    </div>
  );
}
