// The identity page's sections: the manual card, the pointer links, the
// identity form, the credentials and the manual viewer. They only render; the
// page holds the state and runs the commands.
import {
  CircleCheck,
  Eye,
  FileText,
  FolderOpen,
  KeyRound,
  Link2,
  Plus,
  RefreshCw,
  Save,
  TriangleAlert,
  Trash2,
  X,
} from "lucide-react";
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { DiscoveryRow, IdentityFields, IdentityStatus, SecretRow } from "./types";

const ICON = 14;

function Chip({ tone, children }: { tone: "success" | "warning" | "neutral"; children: ReactNode }) {
  return <span className={joinClasses("badge", `badge-${tone}`)}>{children}</span>;
}

function SectionHead({ icon, title, chip }: { icon?: ReactNode; title: string; chip?: ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="row idp-section-head">
      {icon}
      <h2 className="idp-section-title">{t(title)}</h2>
      {chip}
    </div>
  );
}

// ------------------------------------------------------------------ manual card

export function ManualCard(props: {
  status: IdentityStatus | null;
  publishing: boolean;
  onPublish: () => void;
  onRead: (full: boolean) => void;
  onOpenDir: () => void;
}) {
  const { t } = useI18n();
  const ready = props.status?.ready === true;
  return (
    <section
      className={joinClasses("card idp-card", ready ? "idp-manual-ready" : "idp-manual-pending")}
      data-ready={ready ? "1" : "0"}
    >
      <div className="row idp-manual-head">
        {ready ? (
          <CircleCheck size={18} className="text-success" aria-hidden />
        ) : (
          <TriangleAlert size={18} className="text-warning" aria-hidden />
        )}
        <div className="font-bold text-ink-0">
          {ready
            ? t("说明书已就位，别的 AI 能发现这台机器上的 Kavio")
            : t("说明书还没生成 —— 别的 AI 现在发现不了我们")}
        </div>
      </div>
      {props.status && props.status.blockers.length > 0 ? (
        <ul className="idp-blockers text-sm text-ink-2">
          {props.status.blockers.map((b, i) => (
            <li key={i}>{"• " + t(b)}</li>
          ))}
        </ul>
      ) : null}
      {ready && props.status?.llmsPath ? (
        <div className="font-mono text-xs text-ink-3 select-text idp-path">{props.status.llmsPath}</div>
      ) : null}
      <div className="row idp-wrap">
        <button
          type="button"
          className="btn btn-primary"
          data-action-id="runtime.identity.publish"
          disabled={props.publishing}
          onClick={props.onPublish}
        >
          {props.publishing ? <span className="spinner idp-spinner" /> : <RefreshCw size={ICON} aria-hidden />}
          {ready ? t("重新生成说明书") : t("生成说明书")}
        </button>
        <button type="button" className="btn" onClick={() => props.onRead(false)}>
          <Eye size={ICON} aria-hidden />
          {t("看看 AI 会读到什么")}
        </button>
        <button type="button" className="btn" onClick={() => props.onRead(true)}>
          <FileText size={ICON} aria-hidden />
          {t("全量版")}
        </button>
        <button type="button" className="btn btn-ghost" onClick={props.onOpenDir}>
          <FolderOpen size={ICON} aria-hidden />
          {t("打开目录")}
        </button>
      </div>
      <p className="text-xs text-ink-3 idp-note">
        {t(
          "说明书是从动作表现场编译出来的，不是手写文档 —— 升级 Kavio 后点一下「重新生成」就跟上，永远不会和实际能力对不上。",
        )}
      </p>
    </section>
  );
}

// ------------------------------------------------------------------ pointer links

export function DiscoverySection(props: {
  rows: DiscoveryRow[];
  linkedCount: number;
  linking: boolean;
  onLink: (linked: boolean, targets: string[]) => void;
}) {
  const { t } = useI18n();
  const canLinkAll = props.rows.some((r) => r.eligible && !r.linked);
  return (
    <section className="card idp-card" data-section="discovery">
      <SectionHead
        icon={<Link2 size={16} className="text-accent" aria-hidden />}
        title="让 AI 发现我"
        chip={
          <Chip tone={props.linkedCount > 0 ? "success" : "neutral"}>
            {t("已挂 {n}", { n: props.linkedCount })}
          </Chip>
        }
      />
      <p className="text-sm text-ink-2 idp-note">
        {t(
          "在这些工具的全局记忆文件里加一行指针，指向 ~/.kavio/llms.txt —— 否则它们不会自己想到去读。我们只加带标记的一小块，你原有的内容一个字都不动，随时可撤销（首次改动会自动留一份 .kavio-bak）。",
        )}
      </p>
      <div className="col idp-rows">
        {props.rows.map((row) => (
          <div key={row.id} className="row idp-row" data-target={row.id}>
            <div className="grow">
              <div className="row idp-row-title">
                <span className="font-bold text-ink-0">{t(row.label)}</span>
                {row.linked ? <Chip tone="success">{t("已挂")}</Chip> : null}
              </div>
              <div className={joinClasses("text-xs text-ink-3 truncate", row.eligible && "font-mono select-text")}>
                {row.eligible ? row.path : t(row.reason ?? "")}
              </div>
            </div>
            <button
              type="button"
              className={joinClasses("btn btn-sm", !row.linked && "btn-primary")}
              data-action-id="runtime.identity.link"
              disabled={!row.eligible || props.linking}
              onClick={() => props.onLink(!row.linked, [row.id])}
            >
              {row.linked ? t("撤销") : t("挂上")}
            </button>
          </div>
        ))}
      </div>
      <div className="row idp-wrap">
        <button
          type="button"
          className="btn btn-primary"
          data-action-id="runtime.identity.link"
          disabled={props.linking || !canLinkAll}
          onClick={() => props.onLink(true, [])}
        >
          {props.linking ? <span className="spinner idp-spinner" /> : <Link2 size={ICON} aria-hidden />}
          {t("全部挂上")}
        </button>
      </div>
      <p className="text-xs text-ink-3 idp-note">
        {t("指针只有 3 行 —— 它会进每个会话的上下文，所以刻意写得很短，详细内容都在 llms.txt 里按需读。")}
      </p>
    </section>
  );
}

// ------------------------------------------------------------------ identity form

const FIELDS: ReadonlyArray<{ key: keyof IdentityFields; label: string; placeholder: string; area?: boolean }> = [
  { key: "name", label: "它叫什么", placeholder: "Kavio" },
  { key: "owner", label: "怎么称呼你", placeholder: "比如：李工" },
  { key: "role", label: "职责（一句话）", placeholder: "比如：负责海事业务文档和数据整理" },
  {
    key: "notes",
    label: "对所有 AI 的补充说明",
    placeholder: "比如：我的项目都在 D:\\work，别动 C 盘；文档一律用中文。",
    area: true,
  },
];

export function IdentityForm(props: {
  fields: IdentityFields;
  dirty: boolean;
  saving: boolean;
  onEdit: (key: keyof IdentityFields, value: string) => void;
  onSave: () => void;
}) {
  const { t } = useI18n();
  return (
    <section className="card idp-card" data-section="identity">
      <SectionHead title="身份" chip={<Chip tone="neutral">{t("明文")}</Chip>} />
      <p className="text-sm text-ink-2 idp-note">
        {t("明文保存在 identity.json，会原样写进说明书 —— 这是你对所有 AI 说话的地方。")}
      </p>
      <div className="idp-form">
        {FIELDS.map((f) => {
          const id = `idp-field-${f.key}`;
          return (
            <label key={f.key} className={joinClasses("col idp-field", f.area && "idp-field-wide")} htmlFor={id}>
              <span className="text-xs text-ink-2">{t(f.label)}</span>
              {f.area ? (
                <textarea
                  id={id}
                  className="input idp-textarea"
                  rows={3}
                  value={props.fields[f.key]}
                  placeholder={t(f.placeholder)}
                  onChange={(e) => props.onEdit(f.key, e.target.value)}
                />
              ) : (
                <input
                  id={id}
                  className="input"
                  value={props.fields[f.key]}
                  placeholder={t(f.placeholder)}
                  onChange={(e) => props.onEdit(f.key, e.target.value)}
                />
              )}
            </label>
          );
        })}
      </div>
      <div className="row idp-wrap">
        <button
          type="button"
          className="btn btn-primary"
          data-action-id="runtime.identity.save"
          disabled={props.saving || !props.dirty}
          onClick={props.onSave}
        >
          {props.saving ? <span className="spinner idp-spinner" /> : <Save size={ICON} aria-hidden />}
          {t("保存")}
        </button>
        {props.dirty ? <span className="text-xs text-warning">{t("有未保存的修改")}</span> : null}
      </div>
    </section>
  );
}

// ------------------------------------------------------------------ credentials

export function SecretsSection(props: {
  secrets: SecretRow[];
  busy: string | null;
  newName: string;
  /** Whether the value field holds something that is not blank (its text stays out of the page's state). */
  hasValue: boolean;
  valueRef: RefObject<HTMLInputElement | null>;
  onNewName: (name: string) => void;
  onValueInput: (value: string) => void;
  onAdd: () => void;
  onDelete: (name: string) => void;
}) {
  const { t } = useI18n();
  const secretBusy = props.busy !== null && props.busy.startsWith("secret:");
  return (
    <section className="card idp-card" data-section="secrets">
      <SectionHead
        icon={<KeyRound size={16} className="text-accent" aria-hidden />}
        title="凭据"
        chip={<Chip tone="warning">{t("私密")}</Chip>}
      />
      <p className="text-sm text-ink-2 idp-note">
        {t(
          "值只存在本机的 secrets.json。说明书里只写「配了哪些 Key」，永远不写值 —— 你可以点上面的「看看 AI 会读到什么」自己搜一遍验证。",
        )}
      </p>
      {props.secrets.length > 0 ? (
        <div className="col idp-rows">
          {props.secrets.map((s) => (
            <div key={s.name} className="row idp-row" data-secret={s.name}>
              <span className="font-mono text-ink-0 grow truncate">{s.name}</span>
              <Chip tone={s.configured ? "success" : "neutral"}>{s.configured ? t("已配") : t("空")}</Chip>
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                title={t("删除")}
                aria-label={t("删除")}
                data-action-id="runtime.identity.secret_set"
                disabled={props.busy === "secret:" + s.name}
                onClick={() => props.onDelete(s.name)}
              >
                <Trash2 size={ICON} aria-hidden />
              </button>
            </div>
          ))}
        </div>
      ) : null}
      <div className="row idp-add">
        <label className="col idp-field idp-add-name">
          <span className="text-xs text-ink-2">{t("名称")}</span>
          <input
            className="input font-mono"
            value={props.newName}
            placeholder="openai"
            autoComplete="off"
            spellCheck={false}
            onChange={(e) => props.onNewName(e.target.value)}
          />
        </label>
        <label className="col idp-field grow">
          <span className="text-xs text-ink-2">{t("值")}</span>
          {/* Not a controlled field: a controlled input mirrors its value into the
              page's markup, and a credential's value never goes there. */}
          <input
            ref={props.valueRef}
            type="password"
            className="input font-mono"
            placeholder="sk-…"
            autoComplete="new-password"
            spellCheck={false}
            onChange={(e) => props.onValueInput(e.target.value)}
          />
        </label>
        <button
          type="button"
          className="btn btn-primary idp-add-btn"
          data-action-id="runtime.identity.secret_set"
          disabled={props.newName.trim() === "" || !props.hasValue || secretBusy}
          onClick={props.onAdd}
        >
          <Plus size={ICON} aria-hidden />
          {t("添加")}
        </button>
      </div>
    </section>
  );
}

// ------------------------------------------------------------------ manual viewer

export function ManualViewer(props: { text: string; full: boolean; onClose: () => void }) {
  const { t } = useI18n();
  const ref = useRef<HTMLElement>(null);
  // The viewer opens below the sections; bring it to the reader.
  useEffect(() => {
    ref.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
  }, [props.text, props.full]);
  return (
    <section ref={ref} className="card idp-card" data-section="manual-viewer">
      <div className="row idp-section-head">
        <FileText size={16} className="text-accent" aria-hidden />
        <h2 className="idp-section-title grow">
          {props.full ? t("llms-full.txt（全量版）") : t("llms.txt（AI 会读到的内容）")}
        </h2>
        <button type="button" className="btn btn-sm" onClick={props.onClose}>
          <X size={12} aria-hidden />
          {t("收起")}
        </button>
      </div>
      <pre className="idp-pre select-text">{props.text}</pre>
    </section>
  );
}
