// "管理驱动 / 中转站": the list of providers with the custom ones editable
// and deletable, and the form for a new or edited custom provider (relay).
import { Loader2, Pencil, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { cmd } from "../../bridge";
import { Dialog } from "../../components/Dialog";
import { useI18n } from "../../i18n";
import { errorText } from "../events";

/** One entry of `list_providers`. */
export interface ProviderPreset {
  id: string;
  name: string;
  summary?: string;
  openai_base?: string;
  anthropic_base?: string | null;
  model?: string;
  small_model?: string;
  codex_model?: string;
  codex_wire_api?: string;
  key_url?: string;
  key_hint?: string;
  builtin_recharge?: boolean;
  recommended?: boolean;
  builtin?: boolean;
  api_key?: string;
}

export interface ProviderForm {
  name: string;
  openai_base: string;
  anthropic_base: string;
  model: string;
  small_model: string;
  codex_model: string;
  codex_wire_api: string;
  api_key: string;
}

export const EMPTY_FORM: ProviderForm = {
  name: "",
  openai_base: "",
  anthropic_base: "",
  model: "",
  small_model: "",
  codex_model: "",
  codex_wire_api: "chat",
  api_key: "",
};

function formOf(p: ProviderPreset): ProviderForm {
  return {
    name: p.name ?? "",
    openai_base: p.openai_base ?? "",
    anthropic_base: p.anthropic_base ?? "",
    model: p.model ?? "",
    small_model: p.small_model ?? "",
    codex_model: p.codex_model ?? "",
    codex_wire_api: p.codex_wire_api === "responses" ? "responses" : "chat",
    api_key: p.api_key ?? "",
  };
}

/** The record `add_provider` is sent for a form; `id` empty for a new provider. */
export function providerRecord(id: string, form: ProviderForm): Record<string, unknown> {
  const model = form.model.trim();
  const anthropic = form.anthropic_base.trim();
  return {
    id,
    name: form.name.trim(),
    summary: "自定义中转站",
    openai_base: form.openai_base.trim(),
    anthropic_base: anthropic === "" ? null : anthropic,
    model: model || "gpt-4o",
    small_model: form.small_model.trim() || model || "gpt-4o-mini",
    codex_model: form.codex_model.trim(),
    codex_wire_api: form.codex_wire_api || "chat",
    key_url: "",
    key_hint: "",
    builtin_recharge: false,
    recommended: false,
    api_key: form.api_key.trim(),
  };
}

export interface ProviderEditorProps {
  /** The provider to edit on opening, when it is in the list. */
  editId: string | null;
  onClose: () => void;
  onToast: (text: string) => void;
  onRefreshTools: () => Promise<unknown>;
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <label className="flow-field">
      <span>{t(label)}</span>
      {children}
    </label>
  );
}

export default function ProviderEditor({ editId, onClose, onToast, onRefreshTools }: ProviderEditorProps) {
  const { t } = useI18n();
  const [providers, setProviders] = useState<ProviderPreset[]>([]);
  // null: the list; otherwise the form, for the provider being edited (null id for a new one).
  const [editing, setEditing] = useState<{ provider: ProviderPreset | null } | null>(null);
  const [form, setForm] = useState<ProviderForm>(EMPTY_FORM);
  const [saving, setSaving] = useState(false);

  const load = useCallback(
    () =>
      cmd
        .list_providers<ProviderPreset[]>()
        .then((list) => (Array.isArray(list) ? list : []))
        .catch(() => [] as ProviderPreset[])
        .then((list) => {
          setProviders(list);
          return list;
        }),
    [],
  );

  useEffect(() => {
    let open = true;
    void load().then((list) => {
      if (!open || !editId) return;
      const found = list.find((p) => p.id === editId);
      if (found) {
        setEditing({ provider: found });
        setForm(formOf(found));
      }
    });
    return () => {
      open = false;
    };
  }, [editId, load]);

  const startNew = () => {
    setEditing({ provider: null });
    setForm(EMPTY_FORM);
  };
  const backToList = () => {
    setEditing(null);
    setForm(EMPTY_FORM);
  };
  const set = (patch: Partial<ProviderForm>) => setForm((f) => ({ ...f, ...patch }));

  const remove = async (p: ProviderPreset) => {
    try {
      await cmd.delete_provider({ id: p.id });
      onToast(t("已删除 {name}", { name: t(p.name) }));
      void load();
      void onRefreshTools();
    } catch (e) {
      onToast(errorText(e));
    }
  };

  const save = async () => {
    if (saving || !editing) return;
    if (form.name.trim() === "") {
      onToast(t("请填写名称"));
      return;
    }
    if (form.openai_base.trim() === "" && form.anthropic_base.trim() === "") {
      onToast(t("至少填一个端点（OpenAI 兼容地址 或 Anthropic 地址）"));
      return;
    }
    const isEdit = editing.provider !== null;
    setSaving(true);
    try {
      await cmd.add_provider({ provider: providerRecord(editing.provider?.id ?? "", form) });
      onToast(isEdit ? t("已更新") : t("已添加自定义 provider"));
      void load();
      void onRefreshTools();
      backToList();
    } catch (e) {
      onToast(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog className="flow-overlay" onClose={onClose}>
      <div
        className="card pop flow-dialog flow-dialog-wide animate-fade-in"
        role="dialog"
        aria-label={t("管理驱动 / 中转站")}
        data-dialog="providers"
      >
        <div className="flow-dialog-head">
          <h2 className="flow-dialog-title grow">
            {editing === null
              ? t("管理驱动 / 中转站")
              : editing.provider
                ? t("编辑：{name}", { name: editing.provider.name })
                : t("新建自定义 provider")}
          </h2>
          <button type="button" className="shell-icon-btn" title={t("关闭")} onClick={onClose}>
            <X size={16} />
          </button>
        </div>

        {editing === null ? (
          <div className="flow-dialog-body">
            {providers.map((p) => (
              <div key={p.id} className="flow-row" data-provider={p.id}>
                <span className="grow col" style={{ gap: 2, minWidth: 0 }}>
                  <span className="row" style={{ gap: 6 }}>
                    <span className="text-sm text-ink-0 font-bold truncate">{t(p.name)}</span>
                    {p.builtin ? <span className="badge badge-neutral">{t("内置")}</span> : null}
                  </span>
                  <span className="text-xs text-ink-3 font-mono truncate">{p.anthropic_base || p.openai_base || "—"}</span>
                </span>
                {p.builtin ? (
                  <span className="text-xs text-ink-4">{t("只读")}</span>
                ) : (
                  <>
                    <button
                      type="button"
                      className="shell-icon-btn"
                      title={t("编辑")}
                      onClick={() => {
                        setEditing({ provider: p });
                        setForm(formOf(p));
                      }}
                    >
                      <Pencil size={14} />
                    </button>
                    <button
                      type="button"
                      className="shell-icon-btn"
                      data-action-id="runtime.provider.delete"
                      title={t("删除")}
                      onClick={() => void remove(p)}
                    >
                      <Trash2 size={14} />
                    </button>
                  </>
                )}
              </div>
            ))}
            <button type="button" className="btn btn-sm" onClick={startNew}>
              {t("添加自定义 provider")}
            </button>
          </div>
        ) : (
          <>
            <div className="flow-dialog-body">
              <Field label="名称">
                <input className="input" value={form.name} placeholder={t("我的中转站")} onChange={(e) => set({ name: e.target.value })} />
              </Field>
              <Field label="OpenAI 兼容端点（Codex/ClawX/Hermes 用）">
                <input
                  className="input font-mono"
                  value={form.openai_base}
                  placeholder="https://relay.example.com/v1"
                  onChange={(e) => set({ openai_base: e.target.value })}
                />
              </Field>
              <Field label="Anthropic 端点（Claude Code 用，可空）">
                <input
                  className="input font-mono"
                  value={form.anthropic_base}
                  placeholder="https://relay.example.com/anthropic"
                  onChange={(e) => set({ anthropic_base: e.target.value })}
                />
              </Field>
              <div className="flow-field-pair">
                <Field label="默认模型">
                  <input className="input" value={form.model} placeholder="gpt-4o" onChange={(e) => set({ model: e.target.value })} />
                </Field>
                <Field label="小任务模型">
                  <input
                    className="input"
                    value={form.small_model}
                    placeholder="gpt-4o-mini"
                    onChange={(e) => set({ small_model: e.target.value })}
                  />
                </Field>
              </div>
              <div className="flow-field-pair">
                <Field label="Codex 模型（可空）">
                  <input
                    className="input"
                    value={form.codex_model}
                    placeholder={t("沿用默认模型")}
                    onChange={(e) => set({ codex_model: e.target.value })}
                  />
                </Field>
                <Field label="Codex 协议">
                  <select className="input" value={form.codex_wire_api} onChange={(e) => set({ codex_wire_api: e.target.value })}>
                    <option value="chat">{t("chat（老版/通用）")}</option>
                    <option value="responses">{t("responses（新版 Codex）")}</option>
                  </select>
                </Field>
              </div>
              <Field label="API Key">
                <input
                  className="input font-mono"
                  type="password"
                  autoComplete="off"
                  value={form.api_key}
                  placeholder="sk-…"
                  onChange={(e) => set({ api_key: e.target.value })}
                />
              </Field>
            </div>
            <div className="flow-dialog-foot">
              <button type="button" className="btn btn-sm" onClick={backToList}>
                {t("取消")}
              </button>
              <button
                type="button"
                className="btn btn-sm btn-primary"
                data-action-id="runtime.provider.save"
                disabled={saving}
                onClick={() => void save()}
              >
                {saving ? <Loader2 size={12} className="animate-spin" /> : null}
                {saving ? t("保存中…") : t("保存")}
              </button>
            </div>
          </>
        )}
      </div>
    </Dialog>
  );
}
