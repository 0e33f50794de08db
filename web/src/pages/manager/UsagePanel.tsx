// The collapsible bill: tokens per day of the last 14 days, and where the
// money of the last 7 or 30 days went, by model or by tool, with a poster and
// a Markdown copy for an AI to analyse.
import { useState } from "react";
import { ChevronDown, ChevronRight, Copy } from "lucide-react";
import { ShareCard, type ShareSpec } from "../../components/ShareCard";
import { useI18n, type TranslateFn } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { TrendChips } from "./BalanceStrip";
import { formatMoney, formatTokensRow, formatTokensShort, groupByTool, usageTotals } from "./model";
import type { LocalUsage, LocalUsageItem, UsageTrend } from "./types";

export const USAGE_WINDOWS = [7, 30] as const;

export interface UsagePanelProps {
  trend: UsageTrend | null;
  usage: LocalUsage | null;
  days: number;
  onDays: (days: number) => void;
  byTool: boolean;
  onByTool: (byTool: boolean) => void;
  onCopy: () => void;
  onMessage: (text: string, outcome?: "done" | "failed") => void;
}

function DailyBars({ trend }: { trend: UsageTrend | null }) {
  const { t, lang } = useI18n();
  const daily = trend?.daily ?? [];
  if (daily.length === 0) {
    return <div className="mgr-empty text-xs text-ink-3">{t("暂无数据 —— 多用几天、多刷新几次余额就有曲线了")}</div>;
  }
  const max = Math.max(1, ...daily.map((d) => d.tokens));
  return (
    <div className="mgr-bars" data-testid="daily-bars">
      {daily.map((d) => (
        <div key={d.date} className="mgr-bar-col" title={t("{date} · {n} token", { date: d.date, n: formatTokensShort(d.tokens, lang) })}>
          <div className="mgr-bar-track">
            <div className="mgr-bar" style={{ height: `${Math.max(2, (d.tokens / max) * 74)}px` }} />
          </div>
          <span className="mgr-bar-label text-xs text-ink-4">{d.date.slice(5)}</span>
        </div>
      ))}
    </div>
  );
}

function toolTag(tool: string | undefined): string | null {
  if (tool === "codex") return "Codex";
  if (tool === "claude") return "Claude";
  return null;
}

function ModelRow({ item, max }: { item: LocalUsageItem; max: number }) {
  const { t, lang } = useI18n();
  const tag = toolTag(item.tool);
  return (
    <div className="mgr-spend-row" data-testid="spend-row">
      <div className="row mgr-spend-head">
        {tag ? <span className={joinClasses("mgr-tag", `mgr-tag-${item.tool}`)}>{tag}</span> : null}
        <span className="font-mono truncate mgr-spend-model">{item.model}</span>
        <span className="text-xs text-ink-4 font-mono">
          ↑{formatTokensRow(item.input_tokens ?? 0, lang)} ↓{formatTokensRow(item.output_tokens ?? 0, lang)}
        </span>
        <span className="grow" />
        <span className="font-mono mgr-spend-cny">{formatMoney(item.cny)}</span>
        <span className="text-xs text-ink-3">{t("{n} 次", { n: item.count })}</span>
      </div>
      <div className="mgr-spend-track">
        <div className="mgr-spend-bar" style={{ width: `${Math.max(3, (item.cny / max) * 100)}%` }} />
      </div>
    </div>
  );
}

function groupTag(tool: string, t: TranslateFn): string {
  if (tool === "codex") return "Codex";
  if (tool === "claude") return "Claude Code";
  return t(tool);
}

/** The poster of the bill. */
export function billSpec(usage: LocalUsage, days: number, t: TranslateFn): ShareSpec {
  const cost = usage.items.reduce((s, it) => s + it.cny, 0);
  const calls = usage.items.reduce((s, it) => s + it.count, 0);
  return {
    kind: "ai-bill",
    badge: t("我的 AI 用量报告"),
    title: t("最近 {n} 天，AI 一共花了", { n: days }),
    heroValue: "¥" + cost.toFixed(2),
    heroUnit: "",
    heroSub: t("{n} 次调用", { n: calls }),
    stats: [
      { label: t("调用次数"), value: String(calls) },
      { label: t("涉及模型"), value: String(usage.items.length) },
    ],
    footnote: t("最费：{m} · 国产模型更省钱", { m: usage.items[0]?.model || "-" }),
  };
}

function Spending(props: UsagePanelProps & { usage: LocalUsage }) {
  const { t } = useI18n();
  const { usage, days } = props;
  const totals = usageTotals(usage);
  const shownDays = usage.days ?? days;
  const max = Math.max(0.01, ...usage.items.map((it) => it.cny));
  return (
    <div className="col mgr-spending" data-testid="spending">
      <div className="row mgr-spending-head">
        <div className="col" style={{ gap: 2 }}>
          <b className="text-base text-ink-0">{t("最近 {n} 天，钱花在哪了", { n: shownDays })}</b>
          <span className="text-xs text-ink-3">{t("本地实际用量（含你自己的 Key）· 花费按公开报价估算")}</span>
        </div>
        <span className="grow" />
        <ShareCard spec={billSpec(usage, shownDays, t)} onToast={props.onMessage} label="晒用量报告" />
      </div>
      <div className="row mgr-spending-total">
        <span className="text-ink-3">{t("共花")}</span>
        <b className="font-mono mgr-total-cny">{formatMoney(totals.cny)}</b>
        <span className="text-ink-4">·</span>
        <span>{t("{n} 次调用", { n: totals.calls })}</span>
        <span className="text-ink-4">·</span>
        <span>{t("涉及 {n} 个模型", { n: usage.items.length })}</span>
        <span className="grow" />
        <div className="row mgr-seg">
          {USAGE_WINDOWS.map((n) => (
            <button
              key={n}
              type="button"
              className={joinClasses("btn btn-sm", props.days === n && "mgr-seg-on")}
              aria-pressed={props.days === n}
              onClick={() => props.onDays(n)}
            >
              {t("{n} 天", { n })}
            </button>
          ))}
        </div>
        <div className="row mgr-seg">
          <button
            type="button"
            className={joinClasses("btn btn-sm", !props.byTool && "mgr-seg-on")}
            aria-pressed={!props.byTool}
            onClick={() => props.onByTool(false)}
          >
            {t("按模型")}
          </button>
          <button
            type="button"
            className={joinClasses("btn btn-sm", props.byTool && "mgr-seg-on")}
            aria-pressed={props.byTool}
            onClick={() => props.onByTool(true)}
          >
            {t("按工具")}
          </button>
        </div>
      </div>
      {props.byTool ? (
        <div className="col mgr-groups">
          {groupByTool(usage.items).map((g) => (
            <div key={g.tool} className="col mgr-group" data-testid="spend-group">
              <div className="row">
                <span className={joinClasses("mgr-tag", `mgr-tag-${g.tool}`)}>{groupTag(g.tool, t)}</span>
                <span className="text-xs text-ink-3">
                  {t("小计 ¥{c} · {n} 次", { c: g.cny.toFixed(2), n: g.count })}
                </span>
              </div>
              {g.items.slice(0, 6).map((it) => (
                <ModelRow key={`${it.tool ?? ""}:${it.model}`} item={it} max={max} />
              ))}
            </div>
          ))}
        </div>
      ) : (
        <div className="col mgr-rows">
          {usage.items.slice(0, 8).map((it) => (
            <ModelRow key={`${it.tool ?? ""}:${it.model}`} item={it} max={max} />
          ))}
        </div>
      )}
      <div className="row">
        <button type="button" className="btn btn-sm" onClick={props.onCopy}>
          <Copy size={12} />
          {t("复制给 AI 分析")}
        </button>
        <span className="text-xs text-ink-4">{t("只含模型名和 token 数，不含对话内容")}</span>
      </div>
    </div>
  );
}

export function UsagePanel(props: UsagePanelProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const usage = props.usage;
  return (
    <section className="card mgr-panel">
      <button
        type="button"
        className="mgr-panel-head"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        <b className="text-ink-0">{t("用量账单 · 钱花在哪了")}</b>
        <span className="text-xs text-ink-3">{t("每日消耗 + 各模型花费明细")}</span>
      </button>
      {open ? (
        <div className="col mgr-panel-body">
          <div className="row">
            <b className="text-sm text-ink-1">{t("每日消耗（最近 14 天）")}</b>
            <span className="grow" />
            <TrendChips trend={props.trend} withUnit />
          </div>
          <DailyBars trend={props.trend} />
          {usage && usage.items.length > 0 ? <Spending {...props} usage={usage} /> : null}
        </div>
      ) : null}
    </section>
  );
}
