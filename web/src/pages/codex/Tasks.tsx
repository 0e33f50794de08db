// The task generator and the template library: pick a scenario, answer its
// questions, write one line, and copy a task Codex can run as it is.
import { Copy, Library, Sparkles } from "lucide-react";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { ALL_CATEGORIES, TASK_TEMPLATES, generateTask, templateCategories, type TaskTemplate } from "./templates";

export const COMPOSER_ANCHOR = "codex-task-composer";
export const LIBRARY_ANCHOR = "codex-template-library";

const CATEGORIES = templateCategories();

export interface TaskComposerProps {
  selected: TaskTemplate;
  fill: string;
  onSelect: (id: string) => void;
  onFill: (text: string) => void;
  onCopy: (text: string) => void;
}

export function TaskComposer({ selected, fill, onSelect, onFill, onCopy }: TaskComposerProps) {
  const { t } = useI18n();
  const task = generateTask(selected, fill, t);
  return (
    <section id={COMPOSER_ANCHOR} className="card cx-card" data-section="composer">
      <div className="row cx-head">
        <Sparkles size={18} className="text-accent" aria-hidden="true" />
        <h2 className="cx-title">{t("任务生成器")}</h2>
        <span className="cx-chip cx-chip-accent">{t("不会写提示词也能用")}</span>
      </div>
      <p className="cx-text-muted">
        {t("选一个场景，回答几个问题、填一句话，自动生成 Codex 能直接执行的标准任务，一键复制粘贴进去即可。")}
      </p>
      <div className="cx-pills" role="group" aria-label={t("任务生成器")}>
        {TASK_TEMPLATES.map((tpl) => (
          <button
            key={tpl.id}
            type="button"
            className={joinClasses("cx-pill", tpl.id === selected.id && "cx-pill-on")}
            aria-pressed={tpl.id === selected.id}
            data-template={tpl.id}
            onClick={() => onSelect(tpl.id)}
          >
            {t(tpl.title)}
          </button>
        ))}
      </div>
      <div className="cx-composer">
        <div className="col cx-composer-side">
          <div className="cx-label">{t("先想清楚这几点")}</div>
          <ol className="cx-questions">
            {selected.questions.map((q) => (
              <li key={q}>{t(q)}</li>
            ))}
          </ol>
          <label className="col cx-fill">
            <span className="cx-label">{t(selected.fillHeading)}</span>
            <textarea
              className="input cx-textarea"
              rows={4}
              value={fill}
              placeholder={t(selected.fillPlaceholder)}
              onChange={(e) => onFill(e.target.value)}
            />
          </label>
        </div>
        <div className="col cx-composer-side">
          <div className="row">
            <span className="grow cx-label">{t("生成的任务（复制进 Codex）")}</span>
            <button type="button" className="btn btn-sm btn-primary" data-copy="composer" onClick={() => onCopy(task)}>
              <Copy size={12} aria-hidden="true" />
              {t("复制")}
            </button>
          </div>
          <pre className="cx-pre select-text" data-generated-task>
            {task}
          </pre>
          {fill.trim() === "" ? (
            <p className="cx-hint">{t("上面还没填内容，现在复制会带示例占位；填一句你的真实需求会更准。")}</p>
          ) : null}
        </div>
      </div>
    </section>
  );
}

export interface TemplateLibraryProps {
  category: string;
  onCategory: (category: string) => void;
  onUse: (id: string) => void;
  onCopy: (text: string) => void;
  onCopyAll: () => void;
}

export function TemplateLibrary({ category, onCategory, onUse, onCopy, onCopyAll }: TemplateLibraryProps) {
  const { t } = useI18n();
  const shown = category === ALL_CATEGORIES ? TASK_TEMPLATES : TASK_TEMPLATES.filter((tpl) => tpl.category === category);
  return (
    <section id={LIBRARY_ANCHOR} className="card cx-card" data-section="library">
      <div className="row cx-head">
        <Library size={18} className="text-accent" aria-hidden="true" />
        <h2 className="cx-title grow">{t("任务模板库")}</h2>
        <button type="button" className="btn btn-sm" onClick={onCopyAll}>
          <Copy size={12} aria-hidden="true" />
          {t("全部复制")}
        </button>
      </div>
      <p className="cx-text-muted">
        {t("{n} 个标准任务话术，重点是目标、约束和验收，不让 Codex 猜。", { n: TASK_TEMPLATES.length })}
      </p>
      <div className="cx-pills" role="group" aria-label={t("任务模板库")}>
        {CATEGORIES.map((c) => (
          <button
            key={c}
            type="button"
            className={joinClasses("cx-pill", c === category && "cx-pill-on")}
            aria-pressed={c === category}
            data-category={c}
            onClick={() => onCategory(c)}
          >
            {t(c)}
          </button>
        ))}
      </div>
      <div className="cx-template-grid">
        {shown.map((tpl) => (
          <article key={tpl.id} className="col cx-template" data-template-card={tpl.id}>
            <div className="row">
              <span className="grow cx-template-title">{t(tpl.title)}</span>
              <span className="cx-chip cx-chip-muted">{t(tpl.category)}</span>
            </div>
            <p className="cx-text-muted">{t(tpl.summary)}</p>
            <div className="row">
              <button type="button" className="btn btn-sm btn-primary" onClick={() => onUse(tpl.id)}>
                {t("用它生成")}
              </button>
              <button type="button" className="btn btn-sm" onClick={() => onCopy(generateTask(tpl, "", t))}>
                <Copy size={12} aria-hidden="true" />
                {t("复制")}
              </button>
            </div>
            <pre className="cx-pre cx-pre-small select-text">{generateTask(tpl, "", t)}</pre>
          </article>
        ))}
      </div>
    </section>
  );
}
