// The token squeezer's cards: the savings RTK recorded (with the daily chart
// and the commands that saved most), the live demonstration's cases, and how
// the compression works.
import { openUrl } from "../../bridge";
import { ShareCard, type ShareSpec } from "../../components/ShareCard";
import { RTK_SOURCE_URL } from "../../config";
import { countedUnit, useI18n, type Lang, type TranslateFn } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { afterBarWidth, formatCount, yuanSaved, type DemoCase, type RtkStatus } from "./model";

/** The unit after a count of tokens, in the plural form the count takes ("token" / "tokens"). */
function tokenUnit(lang: Lang, count: string): string {
  return countedUnit(lang, "{n} token", "n", count)[1];
}

function saverSpec(status: RtkStatus, saved: number, t: TranslateFn, lang: Lang): ShareSpec {
  const hero = formatCount(saved);
  return {
    kind: "token-saver",
    badge: t("AI 省钱战绩"),
    title: t("我用 Kavio 省下"),
    heroValue: hero,
    heroUnit: tokenUnit(lang, hero),
    heroSub: t("≈ 少充 ¥{y}", { y: yuanSaved(saved) }),
    stats: [
      { label: t("压缩前"), value: formatCount(status.before_tokens ?? 0) },
      { label: t("压缩后"), value: formatCount(status.after_tokens ?? 0) },
      { label: t("平均压缩率"), value: status.saved_pct !== null ? Math.round(status.saved_pct) + "%" : "-" },
    ],
    footnote: t("Token 压缩机 · 基于开源 RTK · 省 token 不降智"),
  };
}

export function Explanation() {
  const { t } = useI18n();
  const items: Array<[string, string]> = [
    ["① 折叠重复", "一百行「Compiling xxx」、几十条通过的测试，只留计数和结论 —— 它们对大模型没有信息量。"],
    ["② 保住信号", "报错、失败、告警、diff 连同文件名行号原样保留。判断力来自这些行，一条都不能少。"],
    ["③ 不硬压", "输出本来就短、本来就紧凑的，原样透传。为了凑压缩率去砍，砍掉的就是你要的东西。"],
  ];
  return (
    <div className="card col rtk-block" data-testid="rtk-explain">
      <h2 className="rtk-h">{t("它到底怎么省的")}</h2>
      <div className="rtk-explain-grid">
        {items.map(([title, text]) => (
          <div key={title} className="col rtk-explain">
            <span className="font-bold text-sm text-ink-0">{t(title)}</span>
            <span className="text-xs text-ink-2">{t(text)}</span>
          </div>
        ))}
      </div>
      <p className="text-xs text-ink-3 rtk-p">
        {t(
          "压缩内核是开源项目 RTK（Apache-2.0 许可，单个二进制文件）。Kavio 只负责把它装好、管理 Claude Code 的 hook，不改它的压缩逻辑 —— 上面三点你都可以去读它的源码核实。",
        )}
      </p>
      <button
        type="button"
        className="btn btn-sm rtk-source"
        onClick={() => void openUrl(RTK_SOURCE_URL).catch(() => undefined)}
      >
        {t("查看压缩内核源码")}
      </button>
    </div>
  );
}

export function SavingsCard({ status, onToast }: { status: RtkStatus; onToast: (text: string) => void }) {
  const { t, lang } = useI18n();
  const saved = status.saved_tokens ?? 0;
  const hasSavings = saved > 0;
  return (
    <div className="card col rtk-block" data-testid="rtk-results">
      <div className="row">
        <h2 className="rtk-h grow">{t("你的真实战绩（数字由 rtk 自己记账，我们一个都不编）")}</h2>
        {hasSavings ? <ShareCard spec={saverSpec(status, saved, t, lang)} onToast={onToast} label="晒省钱成绩" /> : null}
      </div>
      {hasSavings ? (
        <>
          {status.before_tokens !== null && status.after_tokens !== null && status.before_tokens > 0 ? (
            <div className="col rtk-compare">
              <div className="row text-xs text-ink-2">
                <span className="grow">{t("压缩后真正喂进去")}</span>
                <span>{formatCount(status.after_tokens)}</span>
              </div>
              <div className="rtk-track">
                <div
                  className="rtk-fill"
                  style={{ width: afterBarWidth(status.before_tokens, status.after_tokens) + "%" }}
                />
              </div>
              <div className="row text-xs text-ink-3">
                <span className="grow">{t("压缩前原始输出")}</span>
                <span>{formatCount(status.before_tokens)}</span>
              </div>
              <span className="text-sm text-success font-bold">
                {t("↓ 少喂 {n} token", { n: formatCount(status.before_tokens - status.after_tokens) })}
              </span>
            </div>
          ) : null}
          <div className="rtk-figures">
            <div className="col rtk-figure">
              <span className="text-xs text-ink-3">{t("累计已省")}</span>
              <span className="rtk-big" data-testid="rtk-saved">
                {formatCount(saved)}
                <small> {tokenUnit(lang, formatCount(saved))}</small>
              </span>
            </div>
            <div className="col rtk-figure">
              <span className="text-xs text-ink-3">{t("平均压缩率")}</span>
              <span className="rtk-big">
                {Math.round(status.saved_pct ?? 0)}
                <small> %</small>
              </span>
            </div>
            <div className="col rtk-figure">
              <span className="text-xs text-ink-3">{t("已优化命令")}</span>
              <span className="rtk-big">
                {status.commands ?? 0}
                <small> {t("条")}</small>
              </span>
            </div>
          </div>
          <span className="text-xs text-ink-2">
            {t("≈ 少充 ¥{y}（按zeplon云 ¥1≈50 万 token 估；用贵模型省得更多）", { y: yuanSaved(saved) })}
          </span>
          {status.daily.length > 1 ? <DailyChart days={status.daily} /> : null}
        </>
      ) : (
        <p className="text-sm text-ink-3 rtk-p" data-testid="rtk-no-savings">
          {t(
            status.enabled
              ? "刚开启，还没积累数据 —— 用 Claude Code 跑几条命令后，这里显示真实省了多少。"
              : "先开启，用一阵后这里会显示真实省了多少 token。",
          )}
        </p>
      )}
    </div>
  );
}

/** The demonstration's cases, before and after side by side. */
export function DemoCases({ cases }: { cases: DemoCase[] }) {
  const { t } = useI18n();
  return (
    <>
      {cases.map((c) => (
        <div key={c.id} className="col rtk-case" data-testid="rtk-case">
          <div className="row">
            <span className="font-bold text-sm text-ink-0">{t(c.title)}</span>
            <span className="badge badge-success">{t("省 {p}%", { p: c.saved_pct })}</span>
            <span className="text-xs text-ink-3">
              {t("{before} → {after} token（估算）", { before: c.before_tokens, after: c.after_tokens })}
            </span>
          </div>
          <span className="text-xs text-ink-2">{t(c.note)}</span>
          <div className="rtk-panes">
            {(
              [
                ["压缩前 {n} 字符", c.before, c.before_chars, false],
                ["压缩后 {n} 字符", c.after, c.after_chars, true],
              ] as const
            ).map(([label, text, chars, hi]) => (
              <div key={label} className={joinClasses("col rtk-pane", hi && "rtk-pane-hi")}>
                <span className="text-xs text-ink-3">{t(label, { n: chars })}</span>
                <pre className="rtk-pre text-xs">{text}</pre>
              </div>
            ))}
          </div>
        </div>
      ))}
      <span className="text-xs text-ink-3">
        {t("这是这台机器上当场跑出来的结果，不是我们预先写好的截图 —— 样例内置，不读你的任何文件。")}
      </span>
    </>
  );
}

function DailyChart({ days }: { days: RtkStatus["daily"] }) {
  const { t } = useI18n();
  const max = Math.max(1, ...days.map((d) => d.saved));
  return (
    <div className="col rtk-daily" data-testid="rtk-daily">
      <div className="row text-xs text-ink-3">
        <span className="grow font-bold text-ink-1">{t("每天省下的 token")}</span>
        <span>{t("最高 {n}", { n: formatCount(max) })}</span>
      </div>
      <div className="row rtk-bars">
        {days.map((d) => (
          <div key={d.date} className="col rtk-bar-col">
            <div
              className="rtk-bar"
              style={{ height: Math.max(4, (d.saved / max) * 100) + "%" }}
              title={d.date + " · " + formatCount(d.saved) + " · " + Math.round(d.pct) + "%"}
            />
            <span className="text-xs text-ink-4">{d.date.slice(5)}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function TopCommands({ status }: { status: RtkStatus }) {
  const { t } = useI18n();
  const max = Math.max(1, ...status.top_commands.map((c) => c.saved));
  return (
    <div className="card col rtk-block" data-testid="rtk-top">
      <h2 className="rtk-h">{t("哪些命令最值（按省下的量排）")}</h2>
      {status.top_commands.map((c) => (
        <div key={c.command} className="row text-xs rtk-top-row" data-testid="rtk-top-row">
          <code className="rtk-cmd">{c.command}</code>
          <div className="grow rtk-track">
            <div className="rtk-fill" style={{ width: (c.saved / max) * 100 + "%" }} />
          </div>
          <span className="rtk-num">{formatCount(c.saved)}</span>
          <span className="rtk-num">{Math.round(c.pct) + "%"}</span>
          <span className="rtk-num text-ink-3">{"×" + c.count}</span>
        </div>
      ))}
      <span className="text-xs text-ink-3">{t("压缩率低的不是没干活 —— 那类输出本来就紧凑，硬压才会丢信息。")}</span>
    </div>
  );
}
