// "AI 工具专项修复": for Claude Code and Codex, whether each is installed, starts
// and has a driver configured, in three plain lines with the fix beside them.
// Reads only; the start check runs the program once and ends it at once.
import { useCallback, useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { cmd } from "../../bridge";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { REPAIR_TARGETS, repairLines, type ProbeRow, type RepairLine } from "./model";

export interface RepairPanelProps {
  onToast: (text: string) => void;
  onGoSetup?: () => void;
}

interface Loaded {
  probe: ProbeRow[];
  stack: Record<string, unknown>;
  driver: Record<string, unknown>;
}

function asRecord(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

const MARK: Record<RepairLine["state"], string> = { ok: "✔", warn: "△", bad: "✖" };

export function RepairPanel({ onToast, onGoSetup }: RepairPanelProps) {
  const { t } = useI18n();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);

  const load = useCallback(async () => {
    setBusy(true);
    const [probe, stack, driver] = await Promise.all([
      cmd.agent_launch_probe<ProbeRow[]>().catch(() => []),
      cmd.detect_stack<Record<string, unknown>>().catch(() => ({})),
      cmd.get_driver_status<Record<string, unknown>>().catch(() => ({})),
    ]);
    if (!alive.current) return;
    setLoaded({
      probe: Array.isArray(probe) ? probe : [],
      stack: asRecord(stack),
      driver: asRecord(driver),
    });
    setBusy(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const vars = (line: RepairLine) =>
    line.vars ? Object.fromEntries(Object.entries(line.vars).map(([k, v]) => [k, t(v)])) : undefined;

  return (
    <div className="card col ar-block" data-testid="ar-repair">
      <div className="row">
        <div className="col grow">
          <h2 className="ar-h">{t("AI 工具专项修复")}</h2>
          <span className="text-xs text-ink-3">
            {t("专治「装着却用不了」——装没装、起不起得来、配没配对，分三行说清楚")}
          </span>
        </div>
        <button type="button" className="btn btn-sm" disabled={busy} onClick={() => void load()}>
          <RefreshCw size={14} className={busy ? "animate-spin" : undefined} />
          {t("重新体检")}
        </button>
      </div>
      {loaded === null ? (
        <p className="text-sm text-ink-3">{t("正在体检…")}</p>
      ) : (
        <div className="ar-repair-grid">
          {REPAIR_TARGETS.map((target) => {
            const lines = repairLines(
              target,
              loaded.probe.find((r) => r.program === target.id),
              loaded.stack,
              loaded.driver,
            );
            const tone = lines.some((l) => l.state === "bad") ? "bad" : lines.some((l) => l.state === "warn") ? "warn" : "ok";
            const hasFix = lines.some((l) => l.fix);
            return (
              <div key={target.id} className={joinClasses("col ar-repair-card", `ar-repair-${tone}`)} data-testid="ar-repair-card">
                <div className="row">
                  <span className="font-bold text-ink-0">{target.name}</span>
                  <span className="text-xs text-ink-3">{t(target.role)}</span>
                </div>
                {lines.map((line, i) => (
                  <div key={i} className="col ar-repair-line" data-testid="ar-repair-line" data-state={line.state}>
                    <span className={`text-sm ar-tone-${line.state === "ok" ? "good" : line.state === "warn" ? "amber" : "bad"}`}>
                      {MARK[line.state]} {t(line.title)}
                    </span>
                    <span className="text-xs text-ink-2">{t(line.detail, vars(line))}</span>
                    {line.fix ? <span className="text-xs text-ink-3">{"→ " + t(line.fix)}</span> : null}
                  </div>
                ))}
                {hasFix ? (
                  <div className="row">
                    <button
                      type="button"
                      className="btn btn-sm"
                      onClick={() => (onGoSetup ? onGoSetup() : onToast(t("请到「首页 · 我的 AI」装机")))}
                    >
                      {t("去装 / 重装")}
                    </button>
                    <button type="button" className="btn btn-sm" onClick={() => onToast(t("请到「AI 设置」配驱动"))}>
                      {t("去配驱动")}
                    </button>
                  </div>
                ) : null}
              </div>
            );
          })}
        </div>
      )}
      <span className="text-xs text-ink-4">
        {t("体检全程只读，不改你机器上任何配置；「起不起得来」那一项会真起一次进程再立刻关掉，不消耗 token。")}
      </span>
    </div>
  );
}
