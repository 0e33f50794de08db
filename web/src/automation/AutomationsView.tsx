// The scheduled automations: list, templates, the form, switching, deleting,
// running one now and reading the result of its last run.
import { useCallback, useEffect, useRef, useState } from "react";
import { Loader2, Play, X } from "lucide-react";
import { dialogOpen, cmd } from "../bridge";
import { Dialog } from "../components/Dialog";
import { useI18n, type TranslateFn } from "../i18n";
import { confirmDialog, joinClasses } from "../lib/ui";
import { LightMarkdown } from "../markdown";
import {
  dayName,
  engineLabel,
  ENGINES,
  fromTemplate,
  newJob,
  scheduleText,
  TEMPLATES,
  timeText,
  type AutomationList,
  type Job,
  type ScheduleKind,
} from "./model";
import "../workspace/workspace.css";

export interface AutomationsViewProps {
  onToast: (text: string) => void;
}

/** The last run's button: how it went, and whether a result can be opened. */
function lastRunText(job: Job, now: Date, t: TranslateFn): string {
  const when = timeText(job.last_run_at, now, t);
  if (job.last_ok === false) return job.last_run_file ? t("上次失败（看结果）") : t("上次失败");
  return job.last_run_file ? t("上次 {t} 成功（看结果）", { t: when }) : t("上次 {t} 成功", { t: when });
}

export function AutomationsView({ onToast }: AutomationsViewProps) {
  const { t, lang } = useI18n();
  const [list, setList] = useState<AutomationList | null>(null);
  const [loading, setLoading] = useState(true);
  const [form, setForm] = useState<Job | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [result, setResult] = useState<{ job: Job; text: string } | null>(null);
  const toast = useRef(onToast);
  toast.current = onToast;

  const reload = useCallback(async () => {
    try {
      const r = await cmd.list_automations<AutomationList>();
      if (r && typeof r.error === "string") throw r.error;
      if (r && Array.isArray(r.jobs)) setList(r);
    } catch (e) {
      toast.current(t("读不到自动化列表：{e}", { e: String(e) }));
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    void reload();
    const timer = setInterval(() => void reload(), 12_000);
    return () => clearInterval(timer);
  }, [reload]);

  const run = async (key: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(key);
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };

  const save = (job: Job) =>
    run("save", async () => {
      try {
        await cmd.save_automation({ job });
        setForm(null);
        await reload();
        onToast(t("已保存"));
      } catch (e) {
        onToast(String(e));
      }
    });

  const toggle = (job: Job) =>
    run("toggle:" + job.id, async () => {
      try {
        await cmd.set_automation_enabled({ id: job.id, enabled: !job.enabled });
        await reload();
      } catch (e) {
        onToast(String(e));
      }
    });

  const remove = (job: Job) =>
    run("remove:" + job.id, async () => {
      if (!(await confirmDialog(t("删掉「{name}」？已经跑出来的结果留在磁盘上，不会删。", { name: job.name })))) return;
      try {
        await cmd.remove_automation({ id: job.id });
        await reload();
      } catch (e) {
        onToast(String(e));
      }
    });

  const runNow = (job: Job) =>
    run("run:" + job.id, async () => {
      onToast(t("「{name}」开跑了，出结果要等一会儿", { name: job.name }));
      try {
        const text = await cmd.run_automation_now<string>({ id: job.id });
        setResult({ job, text: String(text ?? "") });
      } catch (e) {
        onToast(t("没跑成：{e}", { e: String(e) }));
      }
      await reload();
    });

  const lastResult = async (job: Job) => {
    if (!job.last_run_file) return;
    try {
      const text = await cmd.read_automation_run<string>({ file: job.last_run_file });
      setResult({ job, text: String(text ?? "") });
    } catch (e) {
      onToast(String(e));
    }
  };

  const jobs = list?.jobs ?? [];
  const max = list?.max ?? 30;
  const full = jobs.length >= max;
  const now = new Date();

  return (
    <div className="au-view" data-automations="">
      <header className="au-head">
        <div>
          <h2>{t("自动化")}</h2>
          <p className="ws-muted">{t("到点了让 AI 自己把活干了 —— 每天的文案、配图、周报，不用你记着点一下")}</p>
        </div>
        <button
          type="button"
          className="btn btn-primary"
          disabled={full}
          title={full ? t("已经到上限 {n} 条", { n: max }) : undefined}
          onClick={() => setForm(newJob())}
        >
          {t("新建自动化")}
        </button>
      </header>
      {list ? (
        <div className="card au-status" data-status={list.ready ? "ready" : "blocked"}>
          {list.ready ? (
            <>
              {t("{n} 条自动化，{on} 条开着。", { n: list.count ?? jobs.length, on: list.enabled ?? 0 })}
              {list.runs_only_while_app_open ? (
                <span> {t("注意：只有 Kavio 开着（缩在托盘里也算）才会到点执行；关了电脑错过的班次不补跑。")}</span>
              ) : null}
            </>
          ) : (
            <>
              {t("现在配了也不会真跑：")}
              <ul>
                {(list.blockers ?? []).map((b) => (
                  <li key={b}>{b}</li>
                ))}
              </ul>
            </>
          )}
        </div>
      ) : null}
      {!form ? (
        <div className="cz-scene-row">
          {TEMPLATES.map((tpl) => (
            <button key={tpl.button} type="button" className="ws-chip" disabled={full} onClick={() => setForm(fromTemplate(tpl))}>
              {t(tpl.button)}
            </button>
          ))}
        </div>
      ) : (
        <AutomationForm job={form} saving={busy === "save"} onSave={(j) => void save(j)} onClose={() => setForm(null)} />
      )}
      {loading && !list ? <p className="ws-muted">{t("读取中…")}</p> : null}
      {list && jobs.length === 0 ? (
        <div className="au-empty">
          <strong>{t("还没有自动化")}</strong>
          <p className="ws-muted">{t("上面挑个模板，或者点「新建自动化」自己写一条")}</p>
        </div>
      ) : null}
      {jobs.map((job) => {
        const running = busy === "run:" + job.id || list?.running_id === job.id;
        return (
          <div key={job.id} className={joinClasses("card au-job", !job.enabled && "au-off")} data-job={job.id}>
            <label title={job.enabled ? t("点一下暂停") : t("点一下启用")}>
              <input
                type="checkbox"
                checked={job.enabled}
                disabled={busy !== null}
                data-action-id="runtime.automation.set_enabled"
                onChange={() => void toggle(job)}
              />
            </label>
            <div className="au-job-main">
              <div className="au-job-line">
                <strong>{job.name}</strong>
                <span className="ws-chip">{scheduleText(job.schedule, t, lang)}</span>
                <span className="ws-chip">{t(engineLabel(job.engine))}</span>
                {job.dir ? (
                  <span className="ws-chip" title={t("已授权它无人值守地读写这个文件夹、在里面跑命令：{dir}", { dir: job.dir })}>
                    {t("可动文件")}
                  </span>
                ) : null}
              </div>
              <p className="au-prompt">{job.prompt}</p>
              <div className="au-job-line ws-muted">
                <span data-next="">
                  {t("下次")} {job.enabled ? timeText(job.next_run_at, now, t) : t("已暂停")}
                </span>
                {job.runs > 0 || job.last_run_at > 0 ? (
                  <button
                    type="button"
                    className={joinClasses("btn btn-sm btn-ghost", job.last_ok === false && "au-red")}
                    title={job.last_message}
                    data-last-run=""
                    onClick={() => void lastResult(job)}
                  >
                    {lastRunText(job, now, t)}
                  </button>
                ) : null}
              </div>
            </div>
            <div className="au-job-btns">
              <button
                type="button"
                className="btn btn-sm"
                title={t("现在就跑一次（不影响排期）")}
                aria-label={t("现在就跑一次（不影响排期）")}
                disabled={busy !== null}
                onClick={() => void runNow(job)}
              >
                {running ? <Loader2 size={12} className="animate-spin" /> : <Play size={12} />}
              </button>
              <button type="button" className="btn btn-sm" disabled={busy !== null} onClick={() => setForm({ ...job })}>
                {t("编辑")}
              </button>
              <button
                type="button"
                className="btn btn-sm btn-danger"
                disabled={busy !== null}
                data-action-id="runtime.automation.remove"
                onClick={() => void remove(job)}
              >
                {t("删除")}
              </button>
            </div>
          </div>
        );
      })}
      {result ? (
        <Dialog className="ws-modal-back" onClose={() => setResult(null)}>
          <div className="ws-modal card" role="dialog" aria-label={result.job.name} data-run-result="">
            <button type="button" className="ws-icon-btn ws-modal-close" aria-label={t("关闭")} onClick={() => setResult(null)}>
              <X size={14} />
            </button>
            <strong>{result.job.name}</strong> <span className="ws-muted">{scheduleText(result.job.schedule, t, lang)}</span>
            <LightMarkdown text={result.text} />
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}

export function AutomationForm({ job, saving, onSave, onClose }: { job: Job; saving: boolean; onSave: (job: Job) => void; onClose: () => void }) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<Job>(job);
  const [minutesText, setMinutesText] = useState(String(job.schedule.minutes || ""));
  const s = draft.schedule;
  const setSchedule = (patch: Partial<Job["schedule"]>) => setDraft((d) => ({ ...d, schedule: { ...d.schedule, ...patch } }));
  const pick = async () => {
    try {
      const r = await dialogOpen({ title: t("选一个工作文件夹"), directory: true });
      const dir = Array.isArray(r) ? r[0] : r;
      if (dir) setDraft((d) => ({ ...d, dir }));
    } catch {
      // nothing chosen
    }
  };
  const kinds: Array<{ id: ScheduleKind; label: string }> = [
    { id: "daily", label: "每天" },
    { id: "weekly", label: "每周" },
    { id: "interval", label: "每隔一段" },
  ];
  const blank = draft.name.trim() === "" || draft.prompt.trim() === "";
  return (
    <div className="card au-form" data-automation-form="">
      <div className="au-head">
        <strong>{draft.id ? t("编辑自动化") : t("新建自动化")}</strong>
        <button type="button" className="ws-icon-btn" aria-label={t("关闭")} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <label className="au-field">
        {t("叫什么")}
        <input name="name" value={draft.name} placeholder={t("每天早报")} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
      </label>
      <label className="au-field">
        {t("到点了让 AI 干什么（写清楚，它没法反问你）")}
        <textarea
          name="prompt"
          rows={3}
          value={draft.prompt}
          placeholder={t("把今天值得关注的 AI 动态整理成 5 条要点…")}
          onChange={(e) => setDraft({ ...draft, prompt: e.target.value })}
        />
        <small className="ws-muted">
          {t("它不会上网 —— 「整理今天的新闻/行情」这类活它只会编。要基于真实资料，就把资料放进下面的工作文件夹让它读。")}
        </small>
      </label>
      <div className="au-field">
        {t("什么时候跑")}
        <div className="cz-scene-row">
          {kinds.map((k) => (
            <button
              key={k.id}
              type="button"
              className={joinClasses("ws-chip", s.kind === k.id && "ws-chip-on")}
              aria-pressed={s.kind === k.id}
              onClick={() => setSchedule({ kind: k.id })}
            >
              {t(k.label)}
            </button>
          ))}
        </div>
        {s.kind === "interval" ? (
          <span>
            {t("每隔")}
            <input
              type="number"
              name="minutes"
              min={5}
              value={minutesText}
              onChange={(e) => {
                setMinutesText(e.target.value);
                const n = Number.parseInt(e.target.value, 10);
                setSchedule({ minutes: !n ? 5 : n });
              }}
            />
            {t("分钟（最少 5）")}
          </span>
        ) : (
          <span>
            {t("几点")}
            <input type="time" name="at" value={s.at} onChange={(e) => setSchedule({ at: e.target.value })} />
            {t("（本机时间）")}
          </span>
        )}
        {s.kind === "weekly" ? (
          <div className="cz-scene-row">
            {[0, 1, 2, 3, 4, 5, 6].map((d) => {
              const on = s.weekdays.includes(d);
              return (
                <button
                  key={d}
                  type="button"
                  className={joinClasses("ws-chip", on && "ws-chip-on")}
                  aria-pressed={on}
                  onClick={() =>
                    setSchedule({ weekdays: on ? s.weekdays.filter((x) => x !== d) : [...s.weekdays, d].sort((a, b) => a - b) })
                  }
                >
                  {t(dayName(d))}
                </button>
              );
            })}
          </div>
        ) : null}
      </div>
      <label className="au-field">
        {t("用哪个大脑")}
        <select name="engine" value={draft.engine} onChange={(e) => setDraft({ ...draft, engine: e.target.value })}>
          {ENGINES.map((e) => (
            <option key={e.id} value={e.id}>
              {t(e.label)}
            </option>
          ))}
        </select>
        <small className="ws-muted">{t(ENGINES.find((e) => e.id === draft.engine)?.hint ?? "")}</small>
      </label>
      <div className="au-field">
        {t("工作文件夹（可不填）")}
        <span className="au-job-line">
          <input
            name="dir"
            value={draft.dir}
            placeholder={t("不填 = 只让它作图/生成视频，碰不到你的文件")}
            onChange={(e) => setDraft({ ...draft, dir: e.target.value })}
          />
          <button type="button" className="btn btn-sm" onClick={() => void pick()}>
            {t("选")}
          </button>
          {draft.dir ? (
            <button type="button" className="btn btn-sm" onClick={() => setDraft({ ...draft, dir: "" })}>
              {t("清空")}
            </button>
          ) : null}
        </span>
        {draft.dir ? (
          <small className="au-red">
            {t("填了文件夹 = 你允许它在没人盯着的情况下，读写这个文件夹里的文件、在里面跑命令。只填你放心的目录。")}
          </small>
        ) : null}
      </div>
      <div className="au-job-line">
        <button
          type="button"
          className="btn btn-primary"
          disabled={saving || blank}
          data-action-id="runtime.automation.save"
          onClick={() => onSave(draft)}
        >
          {saving ? <Loader2 size={12} className="animate-spin" /> : null}
          {t("保存")}
        </button>
        <button type="button" className="btn" onClick={onClose}>
          {t("取消")}
        </button>
      </div>
    </div>
  );
}
