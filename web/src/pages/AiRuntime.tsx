// The AI optimiser: the machine's AI readiness score from the read-only
// doctor, the reversible one-click optimisation and its undo, the national
// percentile, the local usage metrics, the hardware summary, two read-only
// inspections, the cloud feed of new pitfalls and the repair panel for
// Claude Code and Codex.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, listen } from "../bridge";
import { ShareCard, type ShareSpec } from "../components/ShareCard";
import { Sentence, useI18n, type TranslateFn } from "../i18n";
import { joinClasses } from "../lib/ui";
import { errorText, payloadText } from "../shell/events";
import { useLocalStore } from "../store";
import { InfoList, IssueList, PassedList, SavingsCards, SuccessCard, type LastResult } from "./airuntime/CheckLists";
import {
  FeedCard,
  GuardCard,
  HardwareCard,
  NetworkCard,
  type CommandGuard,
  type FeedItem,
  type Hardware,
  type NetworkInspection,
} from "./airuntime/InspectionCards";
import { MetricsPanel } from "./airuntime/MetricsPanel";
import { CHECK_NOTES, componentText, estimatePercentile, sortedIssues, type DoctorReport, type EnvOutcome } from "./airuntime/model";
import { RepairPanel } from "./airuntime/RepairPanel";
import { ScoreRing } from "./airuntime/ScoreRing";
import "./airuntime/airuntime.css";

export interface AiRuntimeProps {
  viewId?: string;
  onToast: (text: string) => void;
  /** Goes to the setup view. */
  onGoSetup?: () => void;
}

type Busy = null | "doctor" | "optimize" | "undo";

interface ParityReply<T> {
  ok?: boolean;
  result?: T;
}


const ENV_STEP_LINE = "[环境组件] 检查 / 补装 Node、Git（含 Bash）与 PowerShell 7（首次需下载，请稍候）…";

function parityCall<T>(actionId: string): Promise<T | null> {
  return cmd
    .action_parity_call<ParityReply<T>>({
      request: { action_id: actionId, input: {}, confirmed: false, surface: "desktop" },
    })
    .then((r) => (r && r.ok === true && r.result !== undefined ? r.result : null))
    .catch(() => null);
}

function scoreSpec(score: number, passed: number, issues: number, percentile: number | null, t: TranslateFn): ShareSpec {
  return {
    kind: "ai-score",
    badge: t("电脑 AI 就绪度"),
    title: t("我的电脑 AI 优化到"),
    heroValue: String(score),
    heroUnit: t("分"),
    heroSub: percentile !== null ? t("🏆 超过全国 {p}% 的电脑", { p: percentile }) : undefined,
    stats: [
      { label: t("已达标"), value: String(passed) },
      { label: t("待优化"), value: String(issues) },
    ],
    footnote: t("AI 优化大师 · 一键优化全可回滚"),
  };
}

export default function AiRuntime({ viewId = "airuntime", onToast, onGoSetup }: AiRuntimeProps) {
  const { t } = useI18n();
  const [report, setReport] = useState<DoctorReport | null>(null);
  const [doctorError, setDoctorError] = useState<string | null>(null);
  // Read at once by the handlers, so a second click finds the first run busy.
  const [{ busy }, busyStore] = useLocalStore<{ busy: Busy }>(() => ({ busy: null }));
  const [log, setLog] = useState("");
  const [last, setLast] = useState<LastResult | null>(null);
  const [percentile, setPercentile] = useState<number | null>(null);
  const [feed, setFeed] = useState<FeedItem[]>([]);
  const [hardware, setHardware] = useState<Hardware | null>(null);
  const [guard, setGuard] = useState<CommandGuard | null>(null);
  const [network, setNetwork] = useState<NetworkInspection | null>(null);
  const alive = useRef(true);

  const setBusy = (next: Busy) => busyStore.set({ busy: next });

  const reportScore = useCallback(async (doc: DoctorReport) => {
    setPercentile(estimatePercentile(doc.score));
    try {
      const p = await cmd.airuntime_report_score<number | null>({ score: doc.score, version: doc.version ?? "" });
      if (alive.current && typeof p === "number" && p >= 0) setPercentile(p);
    } catch {
      // The estimate stays.
    }
  }, []);

  /** Runs the doctor; the new report, or null when it failed or another run is busy. */
  const runDoctor = useCallback(
    async (own = true): Promise<DoctorReport | null> => {
      if (own) {
        if (busyStore.get().busy !== null) return null;
        setBusy("doctor");
      }
      try {
        const text = await cmd.airuntime_doctor<string>();
        const parsed = JSON.parse(typeof text === "string" ? text : JSON.stringify(text)) as DoctorReport;
        if (!parsed || !Array.isArray(parsed.checks)) throw new Error("优化引擎返回非法 JSON");
        if (!alive.current) return parsed;
        setReport(parsed);
        setDoctorError(null);
        void reportScore(parsed);
        return parsed;
      } catch (e) {
        if (alive.current) setDoctorError(errorText(e));
        if (!own) throw e;
        return null;
      } finally {
        if (own && busyStore.get().busy === "doctor") setBusy(null);
      }
    },
    [reportScore],
  );

  useEffect(() => {
    alive.current = true;
    void runDoctor();
    void cmd
      .fetch_optimize_advice<FeedItem[]>()
      .then((list) => alive.current && Array.isArray(list) && setFeed(list))
      .catch(() => undefined);
    void cmd
      .detect_hardware<Hardware>()
      .then((hw) => alive.current && hw && setHardware(hw))
      .catch(() => undefined);
    void parityCall<CommandGuard>("runtime.command_guard.inspect").then((r) => alive.current && setGuard(r));
    void parityCall<NetworkInspection>("runtime.network.inspect").then((r) => alive.current && setNetwork(r));
    return () => {
      alive.current = false;
    };
  }, [runDoctor]);

  const issues = sortedIssues(report);
  const passed = report ? report.checks.filter((c) => c.status === "pass") : [];
  const infos = report ? report.checks.filter((c) => c.status === "info") : [];
  const bonus = issues.reduce((s, c) => s + (c.bonus ?? 0), 0);
  const tagCount = (tag: string) => issues.filter((c) => CHECK_NOTES[c.id]?.tag === tag).length;

  const optimize = async () => {
    if (busyStore.get().busy !== null) return;
    const fromScore = report?.score ?? 0;
    const fromIssues = issues.length;
    setBusy("optimize");
    setLast(null);
    const append = (line: string) => setLog((prev) => (prev ? prev + "\n  " + line : line));
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await listen<unknown>("kavio:optimize_env", (e) => {
        const line = payloadText(e.payload);
        if (line !== null && alive.current) append(line);
      });
      const fixed = await cmd.airuntime_run<string>({ action: "fix" });
      const optimized = await cmd.airuntime_run<string>({ action: "optimize" });
      setLog([String(fixed ?? ""), String(optimized ?? ""), t(ENV_STEP_LINE)].join("\n"));
      onToast(t("正在补装缺失的环境组件（Git / Node / PowerShell 7）…"));
      let env: EnvOutcome = {};
      try {
        env = (await cmd.optimize_env<EnvOutcome>()) ?? {};
      } catch (e) {
        onToast(t("环境组件安装未完成：{e}", { e: errorText(e) }));
        env = { node: "?", git: "?", pwsh: "?", command_guard: "?" };
      }
      setLog((prev) =>
        [
          prev,
          t("[环境组件] Node：{node} · Git（含 Bash）：{git} · PowerShell 7：{pwsh} · CLI 命令优先级：{guard}", {
            node: t(componentText(env.node)),
            git: t(componentText(env.git)),
            pwsh: t(componentText(env.pwsh)),
            guard: t(componentText(env.command_guard)),
          }),
        ].join("\n"),
      );
      const after = await runDoctor(false);
      if (after) {
        const toScore = after.score;
        setLast({ from: fromScore, to: toScore, fixed: Math.max(0, fromIssues - sortedIssues(after).length) });
        onToast(
          toScore > fromScore
            ? t("优化完成：AI 战斗力 {before} → {after}（+{delta}）", {
                before: fromScore,
                after: toScore,
                delta: toScore - fromScore,
              })
            : t("已是当前可优化的最佳状态"),
        );
      }
    } catch (e) {
      if (alive.current) setDoctorError(errorText(e));
      onToast(t("优化失败：{e}", { e: errorText(e) }));
    } finally {
      unlisten?.();
      setBusy(null);
    }
  };

  const undo = async () => {
    if (busyStore.get().busy !== null) return;
    setBusy("undo");
    setLast(null);
    try {
      const reply = await cmd.airuntime_run<string>({ action: "undo" });
      setLog(String(reply ?? ""));
      await runDoctor(false);
      onToast(t("已回滚最近一次优化（可连续点撤销更早的）"));
    } catch (e) {
      onToast(t("回滚失败：{e}", { e: errorText(e) }));
    } finally {
      setBusy(null);
    }
  };

  if (report === null && doctorError !== null) {
    return (
      <section data-page={viewId} className="col" style={{ gap: 16 }}>
        <h1 className="shell-page-title">{t("AI 优化大师")}</h1>
        <div className="card col ar-block" data-testid="ar-not-ready">
          <span className="font-bold text-ink-0">{t("优化引擎未就绪")}</span>
          <span className="text-sm text-danger">{doctorError}</span>
          <button type="button" className="btn btn-sm" disabled={busy !== null} onClick={() => void runDoctor()}>
            {t("重试")}
          </button>
        </div>
      </section>
    );
  }
  if (report === null) {
    return (
      <section data-page={viewId} className="col" style={{ gap: 16 }}>
        <div className="row text-sm text-ink-3">
          <span className="spinner" />
          {t("正在扫描本机 AI 环境…（只读，不改任何配置）")}
        </div>
      </section>
    );
  }

  const score = report.score;

  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header className="card row ar-header">
        <ScoreRing score={score} busy={busy !== null} />
        <div className="col grow ar-header-text">
          <h1 className="shell-page-title">{t("AI 优化大师")}</h1>
          <p className="shell-page-subtitle">{t("AI 时代的电脑优化大师 · 让 Claude / Codex 跑得更稳、更省")}</p>
          <p className="text-sm text-ink-1" data-testid="ar-counts">
            {bonus > 0 ? (
              <Sentence
                text="已达标 {passed} 项 · 可优化 {issues} 项 · 还能再涨 {points}"
                vars={{ passed: passed.length, issues: issues.length, points: <b className="text-success">{t("+{n} 分", { n: bonus })}</b> }}
              />
            ) : (
              t("已达标 {passed} 项 · 可优化 {issues} 项", { passed: passed.length, issues: issues.length })
            )}
          </p>
          {percentile !== null ? (
            <p className="text-sm text-ink-1" data-testid="ar-percentile">
              {t("🏆 你的 AI 战斗力超过了全国 {pct}% 的电脑", { pct: percentile })}
              <span className="text-xs text-ink-3">{t("（基于已收集样本）")}</span>
            </p>
          ) : null}
          <div className="row ar-buttons">
            <button
              type="button"
              className="btn btn-primary"
              disabled={busy !== null || issues.length === 0}
              onClick={() => void optimize()}
            >
              {busy === "optimize" ? t("正在优化…") : issues.length === 0 ? t("已是最佳状态") : t("一键优化")}
            </button>
            <button type="button" className="btn" disabled={busy !== null} onClick={() => void undo()}>
              {t("一键复原")}
            </button>
            <button type="button" className="btn" disabled={busy !== null} onClick={() => void runDoctor()}>
              {t("重新体检")}
            </button>
            <ShareCard spec={scoreSpec(score, passed.length, issues.length, percentile, t)} onToast={onToast} label="晒体检分" />
          </div>
        </div>
      </header>

      <MetricsPanel onToast={onToast} onFix={() => void optimize()} busy={busy !== null} />

      {hardware ? <HardwareCard hardware={hardware} /> : null}
      {guard ? <GuardCard guard={guard} /> : null}
      {network ? <NetworkCard network={network} /> : null}
      {feed.length > 0 ? <FeedCard feed={feed} /> : null}

      {last && last.to > last.from ? <SuccessCard last={last} /> : null}

      {last === null && (tagCount("省Token") > 0 || tagCount("防翻车") > 0) ? <SavingsCards tagCount={tagCount} /> : null}

      {issues.length > 0 ? <IssueList issues={issues} onToast={onToast} onGoSetup={onGoSetup} /> : null}

      {infos.length > 0 ? <InfoList infos={infos} /> : null}

      <RepairPanel onToast={onToast} onGoSetup={onGoSetup} />

      <PassedList passed={passed} />

      {log !== "" ? (
        <details className="card ar-block ar-details" open data-testid="ar-log">
          <summary className="text-sm text-ink-1">{t("本次改动明细")}</summary>
          <pre className="ar-log text-xs">{log}</pre>
        </details>
      ) : null}

      <p className={joinClasses("text-xs text-ink-4 ar-foot")}>
        {t("体检为只读操作 · 所有优化改前留底（~/.kavio/kvrt/journal）· 「一键复原」按次回滚 · 引擎 kvrt v{ver}", {
          ver: report.version ?? "",
        })}
      </p>
    </section>
  );
}
