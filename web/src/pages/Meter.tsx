// The token meter: what every AI tool on this computer used, read locally
// from the tools' own session logs — totals, pace, a daily chart, where the
// money went, the prompt cache and saving tips.
import { useCallback, useEffect, useRef, useState } from "react";
import { Gauge, RefreshCw } from "lucide-react";
import { cmd } from "../bridge";
import { WindowButtons } from "../components/WindowButtons";
import { Sentence, useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { DailyChart } from "./meter/DailyChart";
import {
  WINDOWS,
  daysLeft,
  formatCny,
  formatTokens,
  hitRateTone,
  isReady,
  spendRows,
  type ChartMode,
  type Grouping,
  type MeterReply,
  type MeterTotals,
  type WindowDays,
} from "./meter/model";
import { Sources } from "./meter/Sources";
import { SpendRows } from "./meter/SpendRows";
import "./meter/meter.css";

export interface MeterProps {
  /** The view id the shell shows the page for. */
  viewId?: string;
  onToast: (text: string) => void;
  /** Switches the shell to another view; without it the tips offer no buttons. */
  onGoto?: (view: string) => void;
}

interface DeviceKeyBalance {
  balance?: { cny?: unknown } | null;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export default function Meter({ viewId = "meter", onToast, onGoto }: MeterProps) {
  const { t } = useI18n();
  const [reply, setReply] = useState<MeterReply | null>(null);
  const [loading, setLoading] = useState(false);
  const [days, setDays] = useState<WindowDays>(30);
  const [mode, setMode] = useState<ChartMode>("tokens");
  const [grouping, setGrouping] = useState<Grouping>("project");
  const [sourcesOpen, setSourcesOpen] = useState(false);
  // Only the newest read may set the reply: a slow read of an older window
  // must not replace the one the user switched to.
  const readSeq = useRef(0);
  // Kept in refs so that a new language or callback does not read the meter again.
  const toastRef = useRef(onToast);
  toastRef.current = onToast;
  const tRef = useRef(t);
  tRef.current = t;

  const load = useCallback(
    async (window: WindowDays) => {
      const seq = ++readSeq.current;
      setLoading(true);
      try {
        let balanceCny: number | undefined;
        try {
          const key = await cmd.get_device_key<DeviceKeyBalance | null>();
          const cny = key?.balance?.cny;
          if (typeof cny === "number" && Number.isFinite(cny)) balanceCny = cny;
        } catch {
          // Without a balance the page leaves out how long it lasts.
        }
        const args: { days: number; balanceCny?: number } = { days: window };
        if (balanceCny !== undefined) args.balanceCny = balanceCny;
        const next = await cmd.query_usage_meter<MeterReply>(args);
        if (seq === readSeq.current) setReply(next ?? null);
      } catch (e) {
        if (seq === readSeq.current) {
          toastRef.current(tRef.current("读表失败：") + errorText(e));
          // A first read that failed still ends the spinner.
          setReply((prev) => prev ?? ({ error: errorText(e) } as MeterReply));
        }
      } finally {
        if (seq === readSeq.current) setLoading(false);
      }
    },
    [],
  );

  useEffect(() => {
    void load(days);
  }, [days, load]);

  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header className="row meter-head">
        <Gauge size={22} className="text-accent" />
        <div className="grow">
          <h1 className="shell-page-title">{t("Token 水电表")}</h1>
          <p className="shell-page-subtitle">{t("这台电脑上所有 AI 的 token 读数 · 全本地统计，不上传")}</p>
        </div>
        <WindowButtons windows={WINDOWS} value={days} onChange={setDays} className="meter-windows" />
        <button
          type="button"
          className="btn btn-sm"
          data-action-id="runtime.usage_meter.inspect"
          title={t("重新读表")}
          aria-label={t("重新读表")}
          disabled={loading}
          onClick={() => void load(days)}
        >
          <RefreshCw size={14} className={loading ? "animate-spin" : undefined} />
        </button>
      </header>

      {reply === null ? (
        <div className="shell-loading" role="progressbar">
          <span className="spinner" />
        </div>
      ) : isReady(reply) ? (
        <Reading
          reply={reply}
          mode={mode}
          onMode={setMode}
          grouping={grouping}
          onGrouping={setGrouping}
          sourcesOpen={sourcesOpen}
          onToggleSources={() => setSourcesOpen((o) => !o)}
          onGoto={onGoto}
        />
      ) : (
        <div className="card meter-blocked col" data-testid="meter-not-ready">
          <Gauge size={28} className="text-ink-4" />
          <h2 className="text-lg font-bold text-ink-0">{t("这块表还没有读数")}</h2>
          {reply.error ? null : (reply.blockers ?? []).map((b, i) => <p key={i} className="text-sm text-ink-2">{t(b)}</p>)}
          <p className="text-sm text-ink-3">{t("用 Claude Code 或 Codex CLI 干点活，回来再读一次就有了。")}</p>
        </div>
      )}
    </section>
  );
}

function TotalsCard({ title, totals, hint, highlight }: { title: string; totals: MeterTotals; hint?: string | null; highlight?: boolean }) {
  const { t, lang } = useI18n();
  const tokens = formatTokens(totals?.tokens, lang);
  return (
    <div className={joinClasses("card meter-total", highlight && "meter-total-hi")} data-testid="meter-total">
      <div className="text-xs text-ink-3">{title}</div>
      <div className="text-xs text-ink-3" data-testid="meter-total-count">
        <Sentence
          text="{n} token"
          vars={{ n: <span className="meter-big" data-testid="meter-total-tokens">{tokens}</span> }}
          counts={{ n: tokens }}
        />
      </div>
      <div className="text-xs text-ink-2" data-testid="meter-total-sub">
        {t("≈ {cny} · {n} 次", { cny: formatCny(totals?.cny, lang), n: totals?.calls ?? 0 })}
      </div>
      {hint ? <div className="text-xs text-accent">{hint}</div> : null}
    </div>
  );
}

interface ReadingProps {
  reply: MeterReply;
  mode: ChartMode;
  onMode: (m: ChartMode) => void;
  grouping: Grouping;
  onGrouping: (g: Grouping) => void;
  sourcesOpen: boolean;
  onToggleSources: () => void;
  onGoto: ((view: string) => void) | undefined;
}

const GROUPINGS: ReadonlyArray<[Grouping, string]> = [
  ["project", "按项目"],
  ["tool", "按工具"],
  ["model", "按模型"],
];

function Reading({ reply, mode, onMode, grouping, onGrouping, sourcesOpen, onToggleSources, onGoto }: ReadingProps) {
  const { t, lang } = useI18n();
  const pace = reply.pace;
  const left = daysLeft(pace);
  const vsAvg = pace?.today_vs_avg ?? 0;
  const hit = reply.cache?.hit_rate ?? 0;
  const tone = hitRateTone(hit);
  const tips = reply.tips ?? [];

  return (
    <div className="col" style={{ gap: 16 }}>
      <p className="text-sm text-ink-2 meter-note">
        <Sentence
          text="token 数是从各 AI 工具自己的会话日志里实测出来的，准。{amounts}——本地日志不知道你走的是哪家、什么价。如果你用的是包月订阅（Claude Max / ChatGPT Plus 等），把这个金额读成「同样的量走 API 要花多少」，也就是订阅替你省下的部分。"
          vars={{ amounts: <b>{t("金额是按各模型「公开报价」折算的参考值，不是你的账单")}</b> }}
        />
      </p>

      <div className="meter-totals">
        <TotalsCard
          title={t("今天")}
          totals={reply.today}
          highlight
          hint={vsAvg > 0 ? t("是日均的 {n} 倍", { n: vsAvg.toFixed(1) }) : null}
        />
        <TotalsCard title={t("昨天")} totals={reply.yesterday} />
        <TotalsCard title={t("最近 7 天")} totals={reply.last7} />
        <TotalsCard title={t("最近 {n} 天合计", { n: reply.days })} totals={reply.window} />
      </div>

      <div className="card meter-block col">
        <h2 className="meter-h">{t("用得多快")}</h2>
        <div className="meter-pace">
          <div>
            <div className="text-xs text-ink-3">{t("日均")}</div>
            <div className="meter-big" data-testid="meter-daily-avg">{formatCny(pace?.daily_avg_cny, lang)}</div>
          </div>
          <div>
            <div className="text-xs text-ink-3">{t("照这个速度，一个月")}</div>
            <div className="meter-big">{formatCny(pace?.month_projection_cny, lang)}</div>
          </div>
          {left !== null ? (
            <div data-testid="meter-days-left">
              <div className="text-xs text-ink-3">{t("余额 {b} 还能用", { b: formatCny(pace.balance_cny, lang) })}</div>
              <div className={joinClasses("meter-big", left < 7 && "text-warning")}>{t("约 {n} 天", { n: left })}</div>
            </div>
          ) : null}
        </div>
      </div>

      <div className="card meter-block col">
        <div className="row">
          <h2 className="meter-h grow">{t("每日读数")}</h2>
          <div className="row meter-seg" role="group">
            {(
              [
                ["tokens", "token"],
                ["cny", "折算 ¥"],
              ] as const
            ).map(([m, label]) => (
              <button
                key={m}
                type="button"
                className={joinClasses("btn btn-sm", mode === m && "btn-primary")}
                aria-pressed={mode === m}
                onClick={() => onMode(m)}
              >
                {t(label)}
              </button>
            ))}
          </div>
        </div>
        <DailyChart daily={reply.daily ?? []} mode={mode} />
      </div>

      <div className="card meter-block col">
        <div className="row">
          <h2 className="meter-h grow">{t("花在哪了")}</h2>
          <div className="row meter-seg" role="group">
            {GROUPINGS.map(([g, label]) => (
              <button
                key={g}
                type="button"
                className={joinClasses("btn btn-sm", grouping === g && "btn-primary")}
                aria-pressed={grouping === g}
                onClick={() => onGrouping(g)}
              >
                {t(label)}
              </button>
            ))}
          </div>
        </div>
        <SpendRows rows={spendRows(reply, grouping)} />
      </div>

      <div className="card meter-block col">
        <div className="row">
          <h2 className="meter-h grow">{t("上下文缓存")}</h2>
          <span className={joinClasses("text-sm font-bold", `meter-tone-${tone}`)} data-testid="meter-hit-rate">
            {t("命中率 {n}%", { n: Math.round(hit * 100) })}
          </span>
        </div>
        <div className="meter-cache-track">
          <div
            className={joinClasses("meter-cache-bar", hit >= 0.6 ? "meter-fill-good" : "meter-fill-warn")}
            style={{ width: `${Math.max(1, hit * 100)}%` }}
          />
        </div>
        <p className="text-sm text-ink-2">
          <Sentence
            text="命中缓存的输入只按原价约 1/10 收费。这个窗口里缓存已经替你省下约 {saved}（同样按公开报价折算）。命中率越高越省——一直重建缓存（每次开新会话、频繁改 CLAUDE.md、来回切模型）就是一直在多花钱。"
            vars={{ saved: <b>{formatCny(reply.cache?.saved_cny, lang)}</b> }}
          />
        </p>
      </div>

      {tips.length > 0 ? (
        <div className="card meter-block col">
          <h2 className="meter-h">
            {t("怎么省")}
            <span className="text-xs text-ink-3 meter-h-note">{t("（本地算出来的，不烧 token）")}</span>
          </h2>
          {tips.map((tip) => (
            <div key={tip.id} className="meter-tip col" data-testid="meter-tip">
              <div className="row">
                <span className="text-sm font-bold text-ink-0">{tip.title}</span>
                {tip.saving_cny > 0 ? (
                  <span className="text-xs text-success">{t("每月约省 {v}", { v: formatCny(tip.saving_cny, lang) })}</span>
                ) : null}
              </div>
              <p className="text-sm text-ink-2">{tip.detail}</p>
              {onGoto && tip.id === "enable_squeezer" ? (
                <button type="button" className="btn btn-sm meter-tip-go" onClick={() => onGoto("rtk")}>
                  {t("去开 Token 压缩机 →")}
                </button>
              ) : null}
              {onGoto && tip.id === "switch_cheap_model" ? (
                <button type="button" className="btn btn-sm meter-tip-go" onClick={() => onGoto("manage")}>
                  {t("去换模型 →")}
                </button>
              ) : null}
            </div>
          ))}
        </div>
      ) : null}

      <Sources sources={reply.sources ?? []} open={sourcesOpen} onToggle={onToggleSources} />
    </div>
  );
}
