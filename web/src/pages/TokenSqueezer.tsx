// The token squeezer: installs, switches, repairs and removes the open-source
// command-output compressor RTK hooked into Claude Code, shows the savings RTK
// itself records, runs a live before/after demonstration and explains how the
// compression works.
import { useCallback, useEffect, useRef, useState } from "react";
import { Zap } from "lucide-react";
import { cmd, openUrl } from "../bridge";
import { ShareCard, type ShareSpec } from "../components/ShareCard";
import { RTK_SOURCE_URL } from "../config";
import { useI18n, type TranslateFn } from "../i18n";
import { useEventLine } from "../lib/useEventLine";
import { joinClasses } from "../lib/ui";
import { errorText } from "../shell/events";
import {
  afterBarWidth,
  bareVersion,
  formatCount,
  normaliseStatus,
  yuanSaved,
  type DemoCase,
  type DemoReply,
  type RtkStatus,
} from "./rtk/model";
import "./rtk/rtk.css";

export interface TokenSqueezerProps {
  viewId?: string;
  onToast: (text: string) => void;
}

type Busy = null | "install" | "toggle" | "demo" | "uninstall";

const SCENES: ReadonlyArray<readonly [string, string]> = [
  ["测试输出（大量通过的用例）", "60~90%"],
  ["构建日志（重复编译行）", "60~90%"],
  ["git 状态 / 分支列表", "40~90%"],
  ["grep / 读文件（本来就短）", "20~25%"],
];

function saverSpec(status: RtkStatus, saved: number, t: TranslateFn): ShareSpec {
  return {
    kind: "token-saver",
    badge: t("AI 省钱战绩"),
    title: t("我用 Kavio 省下"),
    heroValue: formatCount(saved),
    heroUnit: "token",
    heroSub: t("≈ 少充 ¥{y}", { y: yuanSaved(saved) }),
    stats: [
      { label: t("压缩前"), value: formatCount(status.before_tokens ?? 0) },
      { label: t("压缩后"), value: formatCount(status.after_tokens ?? 0) },
      { label: t("平均压缩率"), value: status.saved_pct !== null ? Math.round(status.saved_pct) + "%" : "-" },
    ],
    footnote: t("Token 压缩机 · 基于开源 RTK · 省 token 不降智"),
  };
}

function Explanation() {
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

export default function TokenSqueezer({ viewId = "rtk", onToast }: TokenSqueezerProps) {
  const { t } = useI18n();
  const [status, setStatus] = useState<RtkStatus | null>(null);
  const [busy, setBusyState] = useState<Busy>(null);
  const [progress, setProgress] = useState<string | null>(null);
  const [cases, setCases] = useState<DemoCase[] | null>(null);
  const busyRef = useRef<Busy>(null);
  const alive = useRef(true);
  const toast = useRef(onToast);
  toast.current = onToast;

  useEventLine("kavio:rtk_progress", (line) => setProgress(line));

  const setBusy = (next: Busy) => {
    busyRef.current = next;
    if (alive.current) setBusyState(next);
  };

  const load = useCallback(async () => {
    try {
      const raw = await cmd.rtk_status<unknown>();
      if (alive.current) setStatus(normaliseStatus(raw));
    } catch (e) {
      if (alive.current) toast.current(errorText(e));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  /** One action at a time: busy while it runs, then the status again. */
  const act = async (kind: Exclude<Busy, null>, work: () => Promise<void>, failure: string) => {
    if (busyRef.current !== null) return;
    setBusy(kind);
    try {
      await work();
    } catch (e) {
      onToast(t(failure) + errorText(e));
    } finally {
      setBusy(null);
      if (alive.current) setProgress(null);
    }
  };

  const install = () =>
    act(
      "install",
      async () => {
        setProgress(null);
        const reply = await cmd.rtk_install<string>();
        onToast(String(reply ?? ""));
        await load();
      },
      "安装失败：",
    );

  const toggle = () => {
    if (!status) return;
    return act(
      "toggle",
      async () => {
        const reply = await cmd.rtk_set_enabled<string>({ enabled: !status.enabled });
        onToast(String(reply ?? "") + t("（重启 Claude Code 后生效）"));
        await load();
      },
      "切换失败：",
    );
  };

  const repair = () =>
    act(
      "toggle",
      async () => {
        await cmd.rtk_set_enabled({ enabled: true });
        await load();
        onToast(t("已重新挂好。重启 Claude Code 后生效"));
      },
      "修复失败：",
    );

  const demo = () => {
    if (cases !== null) {
      setCases(null);
      return;
    }
    return act(
      "demo",
      async () => {
        const reply = await cmd.rtk_demo<DemoReply>();
        if (!reply || reply.ready !== true) {
          onToast(reply?.blockers?.[0] || t("演示跑不起来"));
          return;
        }
        if (alive.current) setCases(Array.isArray(reply.cases) ? reply.cases : []);
      },
      "演示失败：",
    );
  };

  const uninstall = () =>
    act(
      "uninstall",
      async () => {
        const reply = await cmd.rtk_uninstall<string>();
        onToast(String(reply ?? ""));
        if (alive.current) setCases(null);
        await load();
      },
      "卸载失败：",
    );

  const idle = status !== null && status.enabled && !status.ready;
  const saved = status?.saved_tokens ?? 0;
  const hasSavings = saved > 0;

  return (
    <section data-page={viewId} className="col rtk" style={{ gap: 16 }}>
      <header className="row rtk-head">
        <Zap size={22} className="text-accent" />
        <div className="grow">
          <h1 className="shell-page-title">{t("Token 压缩机")}</h1>
          <p className="shell-page-subtitle">{t("AI 编程时把啰嗦的命令输出压扁，省 token 不降智 · 基于开源 RTK")}</p>
        </div>
        {status?.installed ? (
          <span
            className={joinClasses("badge", status.ready ? "badge-success" : idle ? "badge-warning" : "badge-neutral")}
            data-testid="rtk-badge"
          >
            {t(status.ready ? "正在省" : idle ? "开着但没生效" : "未开启")}
          </span>
        ) : null}
      </header>

      {status === null ? (
        <div className="shell-loading" role="progressbar">
          <span className="spinner" />
        </div>
      ) : !status.installed ? (
        <>
          <div className="card col rtk-block" data-testid="rtk-not-installed">
            <p className="text-sm text-ink-1 rtk-p">
              {t(
                "你的 AI 编程时会反复跑 git / 测试 / 构建等命令，那些啰嗦的输出被一遍遍喂给大模型，白烧 token。开启后由 RTK 把这些输出压扁再喂——报错、失败、diff 一个不丢。",
              )}
            </p>
            <div className="col rtk-scenes">
              <span className="text-sm font-bold text-ink-1">{t("按真实记录分场景（不是一个笼统的平均值）")}</span>
              {SCENES.map(([label, range]) => (
                <div key={label} className="row text-sm">
                  <span className="grow text-ink-2">{t(label)}</span>
                  <span className="font-bold text-success">{range}</span>
                </div>
              ))}
              <span className="text-xs text-ink-3">
                {t("日常混着用，综合下来通常是 20~35%。开着不亏——已经很紧凑的输出它不硬压。")}
              </span>
            </div>
            <button
              type="button"
              className="btn btn-primary rtk-install"
              disabled={busy !== null}
              onClick={() => void install()}
            >
              {busy === "install" ? (
                <>
                  <span className="spinner" />
                  <span data-testid="rtk-progress">{progress ?? t("安装中…")}</span>
                </>
              ) : (
                t("安装 Token 压缩机（约 4MB）")
              )}
            </button>
          </div>
          <Explanation />
        </>
      ) : (
        <>
          <div className={joinClasses("card row rtk-block rtk-status", idle && "rtk-idle")} data-testid="rtk-status">
            <div className="col grow">
              <span className="font-bold text-ink-0">
                {t(
                  status.ready
                    ? "已开启 · 正在为 Claude Code 省 token"
                    : idle
                      ? "开关是开的，但这台机器上其实没在省"
                      : "已安装，未开启",
                )}
              </span>
              <span className="text-xs text-ink-2">
                {t(
                  idle
                    ? "点「一键修复」重新挂一次；修好后重启 Claude Code 才生效"
                    : status.enabled
                      ? "Claude Code 跑命令时自动压缩输出 · 只砍噪音，报错/diff 全留 · 改动配置后需重启 Claude Code 生效"
                      : "点右侧开关开启（会往 ~/.claude 加一条 hook，卸载可完全清除）",
                )}
              </span>
              {idle ? (
                <>
                  {status.blockers.map((b, i) => (
                    <span key={i} className="text-xs text-warning" data-testid="rtk-blocker">
                      {"· " + b}
                    </span>
                  ))}
                  <button type="button" className="btn btn-sm rtk-repair" disabled={busy !== null} onClick={() => void repair()}>
                    {t("一键修复")}
                  </button>
                </>
              ) : null}
            </div>
            <button
              type="button"
              className={joinClasses("btn", !status.enabled && "btn-primary")}
              data-action-id="runtime.rtk.set_enabled"
              title={t(status.enabled ? "点击关闭" : "点击开启")}
              disabled={busy !== null}
              onClick={() => void toggle()}
            >
              {busy === "toggle" ? t("处理中…") : t(status.enabled ? "关闭" : "开启压缩机")}
            </button>
          </div>

          <div className="card col rtk-block" data-testid="rtk-results">
            <div className="row">
              <h2 className="rtk-h grow">{t("你的真实战绩（数字由 rtk 自己记账，我们一个都不编）")}</h2>
              {hasSavings ? <ShareCard spec={saverSpec(status, saved, t)} onToast={onToast} label="晒省钱成绩" /> : null}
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
                      <small> token</small>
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

          {status.top_commands.length > 0 ? <TopCommands status={status} /> : null}

          <div className="card col rtk-block" data-testid="rtk-demo">
            <div className="row">
              <div className="col grow">
                <h2 className="rtk-h">{t("当场看它怎么省的")}</h2>
                <span className="text-xs text-ink-3">
                  {t("拿两段真实形态的日志，现场跑一遍真的 rtk，压缩前后并排给你看：砍了什么、留了什么，一眼可见。")}
                </span>
              </div>
              <button
                type="button"
                className="btn btn-sm"
                disabled={busy !== null && busy !== "demo"}
                onClick={() => void demo()}
              >
                {busy === "demo" ? t("跑着…") : cases !== null ? t("收起") : t("现场跑一次")}
              </button>
            </div>
            {cases !== null ? (
              <>
                {cases.map((c) => (
                  <div key={c.id} className="col rtk-case" data-testid="rtk-case">
                    <div className="row">
                      <span className="font-bold text-sm text-ink-0">{t(c.title)}</span>
                      <span className="badge badge-success">{t("省 {p}%", { p: c.saved_pct })}</span>
                      <span className="text-xs text-ink-3">
                        {c.before_tokens + " → " + c.after_tokens + t(" token（") + t("估算") + t("）")}
                      </span>
                    </div>
                    <span className="text-xs text-ink-2">{t(c.note)}</span>
                    <div className="rtk-panes">
                      {(
                        [
                          ["压缩前", c.before, c.before_chars, false],
                          ["压缩后", c.after, c.after_chars, true],
                        ] as const
                      ).map(([label, text, chars, hi]) => (
                        <div key={label} className={joinClasses("col rtk-pane", hi && "rtk-pane-hi")}>
                          <span className="text-xs text-ink-3">{t(label) + " " + chars + " " + t("字符")}</span>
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
            ) : null}
          </div>

          <Explanation />

          <div className="row rtk-bottom">
            <button
              type="button"
              className="btn btn-sm btn-danger"
              data-action-id="runtime.rtk.uninstall"
              disabled={busy !== null}
              onClick={() => void uninstall()}
            >
              {t("卸载（清除 rtk + hook）")}
            </button>
            <span className="text-xs text-ink-4" data-testid="rtk-version">
              {"rtk " + bareVersion(status.version)}
            </span>
          </div>
        </>
      )}
    </section>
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

function TopCommands({ status }: { status: RtkStatus }) {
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
