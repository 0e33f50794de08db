// The night shift assistant, in its recording stage: the local activity
// journal as a timeline of who did what (you, an AI or the system), counts,
// the files an AI changed, what the journal keeps out, the recording switch,
// and the night-shift capabilities that are planned but not available yet.
import { useCallback, useEffect, useRef, useState, type ComponentType } from "react";
import { BellOff, Camera, Coffee, EyeOff, FileText, Flame, Moon, RefreshCw, ShieldAlert } from "lucide-react";
import { cmd } from "../bridge";
import { WindowButtons } from "../components/WindowButtons";
import { useI18n } from "../i18n";
import { confirmDialog, joinClasses } from "../lib/ui";
import { errorText } from "../shell/events";
import {
  PLANNED,
  WINDOWS,
  actorChip,
  groupByDay,
  localTime,
  type JournalReply,
  type WindowDays,
} from "./nightshift/model";
import "./nightshift/nightshift.css";

export interface NightShiftProps {
  viewId?: string;
  onToast: (text: string) => void;
}

const PLANNED_ICONS: Record<string, ComponentType<{ size?: number; className?: string }>> = {
  awake: Coffee,
  fuse: Flame,
  guard: ShieldAlert,
  snapshot: Camera,
  handover: FileText,
  screen: BellOff,
};

export default function NightShift({ viewId = "nightshift", onToast }: NightShiftProps) {
  const { t } = useI18n();
  const [reply, setReply] = useState<JournalReply | null>(null);
  const [days, setDays] = useState<WindowDays>(1);
  const [loading, setLoading] = useState(false);
  const alive = useRef(true);
  const toast = useRef(onToast);
  toast.current = onToast;
  const tRef = useRef(t);
  tRef.current = t;

  const load = useCallback(async (window: WindowDays) => {
    setLoading(true);
    try {
      const next = await cmd.journal_inspect<JournalReply>({ days: window });
      if (alive.current && next) setReply(next);
    } catch (e) {
      if (alive.current) toast.current(tRef.current("读不到行为记录：") + errorText(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    void load(days);
  }, [days, load]);

  const toggle = async () => {
    if (!reply) return;
    const enabled = !reply.enabled;
    try {
      await cmd.journal_set_enabled({ enabled });
      onToast(t(enabled ? "已开启行为记录" : "已关闭 —— 此后的动作不再留痕"));
      await load(days);
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const clear = async () => {
    if (!(await confirmDialog(t("清空全部行为记录？删了就找不回来了。")))) return;
    try {
      await cmd.journal_clear();
      onToast(t("已清空"));
      await load(days);
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const summary = reply?.summary ?? {};
  const recent = reply?.recent ?? [];
  const touched = summary.touched_files ?? [];
  const counters: Array<[string, number, boolean]> = [
    ["你干的", summary.human ?? 0, false],
    ["AI 干的", summary.ai ?? 0, false],
    ["AI 动过文件", summary.file_writes ?? 0, false],
    ["失败", summary.failed ?? 0, (summary.failed ?? 0) > 0],
  ];

  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header className="row ns-head">
        <Moon size={22} className="text-accent" />
        <div className="grow">
          <h1 className="shell-page-title">{t("夜班助手")}</h1>
          <p className="shell-page-subtitle">{t("白天 AI 陪你干活，晚上替你值班 · 当前阶段：只记录，不执行")}</p>
        </div>
        <WindowButtons
          windows={WINDOWS}
          value={days}
          onChange={setDays}
          className="ns-windows"
          label={(n) => (n === 1 ? "今天" : null)}
        />
        <button
          type="button"
          className="btn btn-sm"
          data-action-id="runtime.journal.inspect"
          title={t("刷新")}
          aria-label={t("刷新")}
          disabled={loading}
          onClick={() => void load(days)}
        >
          <RefreshCw size={14} className={loading ? "animate-spin" : undefined} />
        </button>
      </header>

      <div className="ns-info text-sm text-ink-2">
        <p>{t("这一版先把「黑匣子」装上：把这台电脑上发生的动作记成一条可回看的时间轴 —— 哪些是你点的，哪些是 AI 自己干的。")}</p>
        <p>
          {t(
            "让 AI 半夜真正动手的那些能力（熔断、护栏、快照回滚、交班报告）都还没开放，列在下方。先有记录再谈放权：没有时间轴就不知道正常是什么样，也就判断不了什么叫失控。",
          )}
        </p>
      </div>

      {reply === null ? (
        <div className="shell-loading" role="progressbar">
          <span className="spinner" />
        </div>
      ) : (
        <>
          <div className="ns-counters">
            {counters.map(([label, n, warn]) => (
              <div key={label} className="card ns-counter" data-testid="ns-counter">
                <span className="text-xs text-ink-3">{t(label)}</span>
                <span className={joinClasses("ns-big", warn && "text-warning")}>{n}</span>
              </div>
            ))}
          </div>

          <div className="card col ns-block">
            <div className="row">
              <h2 className="ns-h">{t("行为时间轴")}</h2>
              {reply.enabled ? null : <span className="badge badge-neutral">{t("记录已关闭")}</span>}
            </div>
            {!reply.enabled ? (
              <div className="col ns-empty" data-testid="ns-closed">
                <EyeOff size={28} className="text-ink-4" />
                <p className="text-sm text-ink-1">{t("行为记录已关闭")}</p>
                <p className="text-xs text-ink-3">{t("关闭期间发生的事不会留痕。夜班的交班报告依赖这份记录。")}</p>
              </div>
            ) : recent.length === 0 ? (
              <div className="col ns-empty" data-testid="ns-empty">
                <Moon size={28} className="text-ink-4" />
                <p className="text-sm text-ink-1">{t("这个窗口里还没有记录")}</p>
                <p className="text-xs text-ink-3">{t("在 Kavio 里点几下、或让 AI 干点活，回来再看就有了。")}</p>
              </div>
            ) : (
              groupByDay(recent).map((group) => (
                <div key={group.day} className="col ns-group" data-testid="ns-group">
                  <div className="text-xs text-ink-3 ns-day">
                    {t("{day} · {n} 条", { day: group.day, n: group.entries.length })}
                  </div>
                  {group.entries.map((entry, i) => {
                    const chip = actorChip(entry.actor);
                    return (
                      <div key={i} className="row ns-row text-sm" data-testid="ns-entry">
                        <span className="font-mono text-ink-3 ns-time">{localTime(entry.at)}</span>
                        <span className={`ns-chip ns-chip-${chip.tone}`}>{t(chip.text)}</span>
                        <span className="text-ink-0">{entry.name}</span>
                        {entry.target ? <span className="text-ink-3 truncate ns-target">{entry.target}</span> : null}
                        <span className="grow" />
                        {entry.ok === false ? (
                          <span className="text-danger ns-err">{entry.err || t("失败")}</span>
                        ) : (entry.ms ?? 0) > 0 ? (
                          <span className="text-xs text-ink-4">{entry.ms + "ms"}</span>
                        ) : null}
                      </div>
                    );
                  })}
                </div>
              ))
            )}
          </div>

          {touched.length > 0 ? (
            <div className="card col ns-block">
              <h2 className="ns-h">{t("AI 动过的文件")}</h2>
              <div className="row ns-files">
                {touched.map((f) => (
                  <span key={f.name} className="ns-file font-mono text-xs">
                    {f.name + (f.count > 1 ? " ×" + f.count : "")}
                  </span>
                ))}
              </div>
            </div>
          ) : null}

          <div className="card col ns-block">
            <h2 className="ns-h">{t("这份记录里有什么")}</h2>
            <ul className="ns-list text-sm text-ink-2">
              <li>{t("只记 Kavio 里发生的动作和 AI 调的工具。不记键盘鼠标、不记你开了什么软件、不记浏览器。")}</li>
              <li>{t("不记对话正文、不记文件内容、不记 Key。路径只留工作区内的相对位置，命令只留第一个词。")}</li>
              <li>
                {t("只存在你自己电脑上（{dir}），保留 {n} 天，不上传任何地方。", {
                  dir: reply.dir ?? "",
                  n: reply.keep_days ?? "",
                })}
              </li>
            </ul>
            <div className="row">
              <button type="button" className="btn btn-sm" onClick={() => void toggle()}>
                {t(reply.enabled ? "关闭记录" : "开启记录")}
              </button>
              <button type="button" className="btn btn-sm btn-danger" onClick={() => void clear()}>
                {t("清空记录")}
              </button>
            </div>
          </div>
        </>
      )}

      <div className="col">
        <div className="row">
          <h2 className="ns-h">{t("夜班能力 · 规划中")}</h2>
          <span className="text-xs text-ink-3">{t("下面这些还没开放，点一下可以看它是什么")}</span>
        </div>
        <div className="ns-plan-grid">
          {PLANNED.map((p) => {
            const Icon = PLANNED_ICONS[p.key] ?? Moon;
            return (
              <div key={p.key} className="card col ns-plan" data-testid="ns-plan">
                <div className="row">
                  <Icon size={16} className="text-accent" />
                  <span className="font-bold text-ink-0 grow">{t(p.title)}</span>
                  <span className="badge badge-neutral">{t("暂未开放")}</span>
                </div>
                <p className="text-sm text-ink-2">{t(p.what)}</p>
                <button type="button" className="btn btn-ghost btn-sm ns-why" onClick={() => onToast(t(p.why))}>
                  {t("为什么还没开放？")}
                </button>
              </div>
            );
          })}
        </div>
      </div>
    </section>
  );
}
