// The AI optimiser's lists of the doctor's checks: the result of the last
// optimisation, what the issues cost, the issues with their notes, the
// environment hints and the checks passed.
import { useI18n } from "../../i18n";
import { CHECK_NOTES, TAG_TONE, type DoctorCheck } from "./model";

export interface LastResult {
  from: number;
  to: number;
  fixed: number;
}

export function SuccessCard({ last }: { last: LastResult }) {
  const { t } = useI18n();
  return (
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
  );
}

/** What the issues cost: tokens wasted and risks, by the notes' tags. */
export function SavingsCards({ tagCount }: { tagCount: (tag: string) => number }) {
  const { t } = useI18n();
  return (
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
  );
}

export interface IssueListProps {
  issues: DoctorCheck[];
  onToast: (text: string) => void;
  onGoSetup?: () => void;
}

export function IssueList({ issues, onToast, onGoSetup }: IssueListProps) {
  const { t } = useI18n();
  return (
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
            {c.fix_hint ? <span className="text-xs text-accent">{t("→ 怎么拿：{hint}", { hint: t(c.fix_hint) })}</span> : null}
          </div>
        );
      })}
    </div>
  );
}

export function InfoList({ infos }: { infos: DoctorCheck[] }) {
  const { t } = useI18n();
  return (
    <div className="card col ar-block" data-testid="ar-infos">
      <h2 className="ar-h">{t("环境提示（不计分 · 不影响满分）")}</h2>
      {infos.map((c) => (
        <div key={c.id} className="col">
          <span className="text-sm text-ink-1">{t(c.name)}</span>
          {c.detail ? <span className="text-xs text-ink-3">{t(c.detail)}</span> : null}
        </div>
      ))}
    </div>
  );
}

export function PassedList({ passed }: { passed: DoctorCheck[] }) {
  const { t } = useI18n();
  return (
    <details className="card ar-block ar-details" data-testid="ar-passed">
      <summary className="text-sm text-ink-1">{t("已达标（{n}）", { n: passed.length })}</summary>
      {passed.map((c) => (
        <div key={c.id} className="text-xs text-ink-2">
          {t("✔ {name} · {detail}", { name: t(c.name), detail: t(c.detail ?? "") })}
        </div>
      ))}
    </details>
  );
}
