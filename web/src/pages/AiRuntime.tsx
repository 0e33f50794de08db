// The AI optimiser: the machine's AI readiness score from the read-only
// doctor, the reversible one-click optimisation and its undo, the national
// percentile, the local usage metrics, the hardware summary, two read-only
// inspections, the cloud feed of new pitfalls and the repair panel for
// Claude Code and Codex.
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd, listen, openUrl } from "../bridge";
import { ShareCard, type ShareSpec } from "../components/ShareCard";
import { useI18n, type TranslateFn } from "../i18n";
import { joinClasses } from "../lib/ui";
import { errorText, payloadText } from "../shell/events";
import { MetricsPanel } from "./airuntime/MetricsPanel";
import {
  CHECK_NOTES,
  TAG_TONE,
  componentText,
  estimatePercentile,
  sortedIssues,
  type DoctorReport,
  type EnvOutcome,
} from "./airuntime/model";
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

interface FeedItem {
  id: string;
  severity?: string;
  title: string;
  detail?: string;
  url?: string | null;
}

interface Hardware {
  ram_total_mb?: number;
  gpu_name?: string | null;
  gpu_vram_mb?: number | null;
  gpu_accelerated?: boolean;
  cpu_cores?: number;
  recommend?: { can_run_decent?: boolean; model_label?: string };
}

interface CommandGuard {
  conflicts?: number;
  commands?: Array<{ name?: string; resolved?: string; shadowed?: boolean; conflict?: boolean }>;
}

interface NetworkInspection {
  system_proxy?: string | null;
  environment_proxies?: Array<{ name: string; endpoint: string }>;
  wsl?: { executable_found?: boolean; config_found?: boolean; auto_proxy?: boolean | null };
  warnings?: string[];
}

interface ParityReply<T> {
  ok?: boolean;
  result?: T;
}

interface LastResult {
  from: number;
  to: number;
  fixed: number;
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
  const [busy, setBusyState] = useState<Busy>(null);
  const [log, setLog] = useState("");
  const [last, setLast] = useState<LastResult | null>(null);
  const [percentile, setPercentile] = useState<number | null>(null);
  const [feed, setFeed] = useState<FeedItem[]>([]);
  const [hardware, setHardware] = useState<Hardware | null>(null);
  const [guard, setGuard] = useState<CommandGuard | null>(null);
  const [network, setNetwork] = useState<NetworkInspection | null>(null);
  const busyRef = useRef<Busy>(null);
  const alive = useRef(true);

  const setBusy = (next: Busy) => {
    busyRef.current = next;
    if (alive.current) setBusyState(next);
  };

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
        if (busyRef.current !== null) return null;
        busyRef.current = "doctor";
        setBusyState("doctor");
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
        if (own && busyRef.current === "doctor") {
          busyRef.current = null;
          if (alive.current) setBusyState(null);
        }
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
    if (busyRef.current !== null) return;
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
      setLog(String(fixed ?? "") + "\n" + String(optimized ?? "") + "\n" + t(ENV_STEP_LINE));
      onToast(t("正在补装缺失的环境组件（Git / Node / PowerShell 7）…"));
      let env: EnvOutcome = {};
      try {
        env = (await cmd.optimize_env<EnvOutcome>()) ?? {};
      } catch (e) {
        onToast(t("环境组件安装未完成：{e}", { e: errorText(e) }));
        env = { node: "?", git: "?", pwsh: "?", command_guard: "?" };
      }
      setLog(
        (prev) =>
          prev +
          "\n" +
          t("[环境组件] Node：{node} · Git（含 Bash）：{git} · PowerShell 7：{pwsh} · CLI 命令优先级：{guard}", {
            node: t(componentText(env.node)),
            git: t(componentText(env.git)),
            pwsh: t(componentText(env.pwsh)),
            guard: t(componentText(env.command_guard)),
          }),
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
    if (busyRef.current !== null) return;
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
      <section data-page={viewId} className="col ar" style={{ gap: 16 }}>
        <h1 className="shell-page-title">{t("AI 优化大师")}</h1>
        <div className="card col ar-block ar-not-ready" data-testid="ar-not-ready">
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
      <section data-page={viewId} className="col ar" style={{ gap: 16 }}>
        <div className="row text-sm text-ink-3 ar-scanning">
          <span className="spinner" />
          {t("正在扫描本机 AI 环境…（只读，不改任何配置）")}
        </div>
      </section>
    );
  }

  const score = report.score;
  const shadowed = (guard?.commands ?? []).filter((c) => c.shadowed || c.conflict);
  const conflicts = guard?.conflicts ?? 0;
  const proxies = network?.environment_proxies ?? [];
  const warnings = network?.warnings ?? [];
  const wsl = network?.wsl;
  const wslFound = wsl?.executable_found === true || wsl?.config_found === true;

  return (
    <section data-page={viewId} className="col ar" style={{ gap: 16 }}>
      <header className="card row ar-header">
        <ScoreRing score={score} busy={busy !== null} />
        <div className="col grow ar-header-text">
          <h1 className="shell-page-title">{t("AI 优化大师")}</h1>
          <p className="shell-page-subtitle">{t("AI 时代的电脑优化大师 · 让 Claude / Codex 跑得更稳、更省")}</p>
          <p className="text-sm text-ink-1" data-testid="ar-counts">
            {t("已达标 ") + passed.length + t(" 项 · 可优化 ") + issues.length + t(" 项")}
            {bonus > 0 ? (
              <>
                {" "}
                {t("· 还能再涨 ")}
                <b className="text-success">{t("+{n} 分", { n: bonus })}</b>
              </>
            ) : null}
          </p>
          {percentile !== null ? (
            <p className="text-sm text-ink-1" data-testid="ar-percentile">
              {t("🏆 你的 AI 战斗力超过了全国 ") + percentile + "%" + t(" 的电脑")}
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

      {hardware ? (
        <div className="card col ar-block" data-testid="ar-hardware">
          <h2 className="ar-h">
            {t("整机一览")}
            <span className="text-xs text-ink-3 ar-h-sub">{t("· 这台机器跑 AI 的家底")}</span>
          </h2>
          <div className="ar-hw-grid">
            <div className="col ar-hw">
              <span className="text-xs text-ink-3">{"💾 " + t("内存")}</span>
              <span className="ar-big">
                {hardware.ram_total_mb ? Math.round(hardware.ram_total_mb / 1024) + " GB" : "—"}
              </span>
            </div>
            <div className="col ar-hw">
              <span className="text-xs text-ink-3">{"🎮 " + t("显卡")}</span>
              <span className="ar-big">
                {hardware.gpu_accelerated
                  ? hardware.gpu_vram_mb
                    ? Math.round(hardware.gpu_vram_mb / 1024) + " GB"
                    : t("可加速")
                  : t("无独显")}
              </span>
              {hardware.gpu_name ? <span className="text-xs text-ink-3 truncate">{hardware.gpu_name}</span> : null}
            </div>
            <div className="col ar-hw">
              <span className="text-xs text-ink-3">{"⚙️ CPU"}</span>
              <span className="ar-big">{t("{n} 核", { n: hardware.cpu_cores ?? 0 })}</span>
            </div>
          </div>
          <span className="text-sm text-ink-2">
            {hardware.recommend?.can_run_decent
              ? t("本机本地可跑：{m}（想要满血效果仍建议用zeplon云）", { m: hardware.recommend.model_label ?? "" })
              : t("本机建议直接用「zeplon云」云端满血模型；本地大模型会偏慢")}
          </span>
        </div>
      ) : null}

      {guard ? (
        <div className="card col ar-block" data-action-id="runtime.command_guard.inspect" data-testid="ar-guard">
          <span className="font-bold text-ink-0">
            <span className={conflicts > 0 ? "ar-tone-bad" : "ar-tone-good"}>{conflicts > 0 ? "⚠" : "✓"}</span>{" "}
            {t("AI 命令优先级")}
          </span>
          <span className="text-sm text-ink-2">
            {conflicts > 0
              ? t("发现 {n} 个命令被旧启动器抢占；点「一键优化」会建立 Kavio 安全转发器，原文件不会删除。", { n: conflicts })
              : t("Claude / Codex / OpenClaw / Hermes 当前没有检测到启动器抢占。")}
          </span>
          {conflicts > 0 && shadowed.length > 0 ? (
            <span className="text-xs text-ink-3 font-mono">
              {shadowed.map((c) => (c.name ?? "") + ": " + (c.resolved ?? "")).join(" · ")}
            </span>
          ) : null}
        </div>
      ) : null}

      {network ? (
        <div className="card col ar-block" data-action-id="runtime.network.inspect" data-testid="ar-network">
          <span className="font-bold text-ink-0">
            <span className={warnings.length > 0 ? "ar-tone-bad" : "ar-tone-good"}>{warnings.length > 0 ? "⚠" : "✓"}</span>{" "}
            {t("网络与 WSL 代理")}
          </span>
          <span className="text-sm text-ink-2">
            {warnings.length > 0
              ? t("发现 {n} 个可能让终端 AI 工具表现不一致的配置；当前只检查，不会改代理。", { n: warnings.length })
              : t("当前进程代理配置没有发现明显冲突。")}
          </span>
          <span className="text-xs text-ink-3">
            {(network.system_proxy ? t("系统代理") + t("：") + network.system_proxy : t("系统代理：未开启")) +
              (proxies.length > 0
                ? " · " + t("进程代理") + t("：") + proxies.map((p) => p.name + "=" + p.endpoint).join(" · ")
                : "") +
              (wslFound
                ? " · WSL：" +
                  (wsl?.auto_proxy === true
                    ? "autoProxy ✓"
                    : wsl?.auto_proxy === false
                      ? t("autoProxy 已关闭")
                      : t("autoProxy 使用默认值"))
                : "")}
          </span>
          {warnings.map((w, i) => (
            <span key={i} className="text-xs text-warning">
              {w}
            </span>
          ))}
        </div>
      ) : null}

      {feed.length > 0 ? (
        <div className="card col ar-block" data-testid="ar-feed">
          <h2 className="ar-h">
            {t("AI 工具新坑速报")}
            <span className="text-xs text-ink-3 ar-h-sub">{t("· 云端更新，无需升级 App")}</span>
          </h2>
          {feed.map((item) => (
            <div key={item.id} className="row ar-feed-item">
              <span className={item.severity === "warn" ? "ar-tone-bad" : undefined}>
                {item.severity === "warn" ? "⚠" : "💡"}
              </span>
              <div className="col grow">
                <span className="text-sm text-ink-0">{item.title}</span>
                {item.detail ? <span className="text-xs text-ink-2">{item.detail}</span> : null}
              </div>
              {item.url ? (
                <button type="button" className="btn btn-ghost btn-sm" onClick={() => void openUrl(item.url!).catch(() => undefined)}>
                  {t("查看详情 →")}
                </button>
              ) : null}
            </div>
          ))}
        </div>
      ) : null}

      {last && last.to > last.from ? (
        <div className="card col ar-block ar-success" data-testid="ar-success">
          <span className="font-bold text-ink-0">
            {t("🎉 优化完成！AI 战斗力 {from} → {to}", { from: last.from, to: last.to })}
            <span className="text-sm text-ink-2">
              {t("（+{delta} 分 · 修复 {fixed} 项）", { delta: last.to - last.from, fixed: last.fixed })}
            </span>
          </span>
          <span className="text-sm text-ink-2">
            {t(
              "配置改动已留底可「一键复原」；缺的 Git / Node 已自动补齐。还缺 Claude Code / Codex 的，用装机向导一键装。",
            )}
          </span>
        </div>
      ) : null}

      {last === null && (tagCount("省Token") > 0 || tagCount("防翻车") > 0) ? (
        <div className="ar-savings" data-testid="ar-savings">
          <div className="card col ar-saving">
            <span className="text-xs text-ink-3">{t("省 Token 空间")}</span>
            <span className="ar-big ar-tone-good">{t("{n} 处浪费点", { n: tagCount("省Token") })}</span>
            <span className="text-xs text-ink-3">{t("权限往返 / 噪音输出 / 重复摸索")}</span>
          </div>
          <div className="card col ar-saving">
            <span className="text-xs text-ink-3">{t("翻车风险")}</span>
            <span className="ar-big ar-tone-bad">{t("{n} 个隐患", { n: tagCount("防翻车") })}</span>
            <span className="text-xs text-ink-3">{t("单次翻车 ≈ 上万 token + 几分钟等待")}</span>
          </div>
          <div className="card col ar-saving">
            <span className="text-xs text-ink-3">{t("修复方式")}</span>
            <span className="ar-big">{t("全部可回滚")}</span>
            <span className="text-xs text-ink-3">{t("改前留底 · journal 记录 · 体检只读")}</span>
          </div>
        </div>
      ) : null}

      {issues.length > 0 ? (
        <div className="card col ar-block" data-testid="ar-issues">
          <h2 className="ar-h">{t("可优化项（{n}）", { n: issues.length })}</h2>
          {issues.map((c) => {
            const note = CHECK_NOTES[c.id];
            return (
              <div key={c.id} className="col ar-issue" data-testid="ar-issue" data-check-id={c.id}>
                <div className="row">
                  <span className={c.status === "fail" ? "ar-tone-bad" : "ar-tone-amber"}>{c.status === "fail" ? "✖" : "△"}</span>
                  <span className="text-sm font-bold text-ink-0">{t(c.name)}</span>
                  <span className="text-xs text-success">{t("+{n} 分", { n: c.bonus ?? 0 })}</span>
                  {note ? <span className={`ar-tag ar-tag-${TAG_TONE[note.tag]}`}>{t(note.tag)}</span> : null}
                  {note?.measured ? <span className="ar-tag ar-tag-measured">{t("实测")}</span> : null}
                  <span className="grow" />
                  {c.id === "claude" || c.id === "codex" ? (
                    <button
                      type="button"
                      className="btn btn-sm"
                      onClick={() => (onGoSetup ? onGoSetup() : onToast(t("请到「首页 · 我的 AI」装机")))}
                    >
                      {t("去装机向导安装")}
                    </button>
                  ) : null}
                </div>
                {c.detail ? <span className="text-xs text-ink-2">{t(c.detail)}</span> : null}
                {note ? <span className="text-xs text-ink-3">{t(note.note)}</span> : null}
                {c.fix_hint ? <span className="text-xs text-accent">{t("→ 怎么拿：") + t(c.fix_hint)}</span> : null}
              </div>
            );
          })}
        </div>
      ) : null}

      {infos.length > 0 ? (
        <div className="card col ar-block" data-testid="ar-infos">
          <h2 className="ar-h">{t("环境提示（不计分 · 不影响满分）")}</h2>
          {infos.map((c) => (
            <div key={c.id} className="col">
              <span className="text-sm text-ink-1">{t(c.name)}</span>
              {c.detail ? <span className="text-xs text-ink-3">{t(c.detail)}</span> : null}
            </div>
          ))}
        </div>
      ) : null}

      <RepairPanel onToast={onToast} onGoSetup={onGoSetup} />

      <details className="card ar-block ar-details" data-testid="ar-passed">
        <summary className="text-sm text-ink-1">{t("已达标（{n}）", { n: passed.length })}</summary>
        {passed.map((c) => (
          <div key={c.id} className="text-xs text-ink-2">
            {"✔ " + t(c.name) + " · " + t(c.detail ?? "")}
          </div>
        ))}
      </details>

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
