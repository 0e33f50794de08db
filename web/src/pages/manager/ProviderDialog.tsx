// The add / edit dialog of a provider: the removed built-ins to take back with
// one click, the own-key presets that fill the form, and the form itself.
import { useState, type ReactNode } from "react";
import { ChevronDown, ChevronRight, Loader2, X } from "lucide-react";
import { Dialog } from "../../components/Dialog";
import { ToolIcon } from "../../components/ToolIcon";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { presetForBase } from "./model";
import { OWN_KEY_PRESETS } from "./presets";
import type { Provider } from "./types";

/** The form's fields; `id` is set when an existing provider is edited. */
export interface ProviderDraft {
  id?: string;
  name: string;
  openai_base: string;
  anthropic_base: string;
  api_key: string;
  model: string;
  small_model: string;
  key_url: string;
  key_hint: string;
}

export const EMPTY_DRAFT: ProviderDraft = {
  name: "",
  openai_base: "",
  anthropic_base: "",
  api_key: "",
  model: "",
  small_model: "",
  key_url: "",
  key_hint: "",
};

export function draftOf(p: Provider): ProviderDraft {
  return {
    id: p.id,
    name: p.name,
    openai_base: p.openai_base,
    anthropic_base: p.anthropic_base ?? "",
    api_key: p.api_key,
    model: p.model,
    small_model: p.small_model,
    key_url: p.key_url,
    key_hint: p.key_hint,
  };
}

export interface ProviderDialogProps {
  initial: ProviderDraft;
  addable: readonly Provider[];
  saving: boolean;
  onRestore: (p: Provider) => void;
  onSave: (draft: ProviderDraft) => void;
  onClose: () => void;
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <label className="col mgr-field">
      <span className="text-xs text-ink-2">
        <b>{t(label)}</b>
        {hint ? <span className="text-ink-4"> · {t(hint)}</span> : null}
      </span>
      {children}
    </label>
  );
}

export function ProviderDialog({ initial, addable, saving, onRestore, onSave, onClose }: ProviderDialogProps) {
  const { t } = useI18n();
  const [draft, setDraft] = useState<ProviderDraft>(initial);
  const [advanced, setAdvanced] = useState(
    initial.small_model.trim() !== "" || initial.anthropic_base.trim() !== "",
  );
  const isNew = initial.id === undefined;
  const set = (patch: Partial<ProviderDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const chosenPreset = presetForBase(draft.openai_base);
  const canSave = draft.name.trim() !== "" && draft.openai_base.trim() !== "" && !saving;

  const choosePreset = (index: number) => {
    const p = OWN_KEY_PRESETS[index];
    if (!p) {
      set({ name: "", openai_base: "", anthropic_base: "", model: "", small_model: "", key_url: "", key_hint: "" });
      return;
    }
    set({
      name: p.name,
      openai_base: p.openai_base,
      anthropic_base: p.anthropic_base ?? "",
      model: p.model,
      small_model: p.small_model,
      key_url: p.key_url,
      key_hint: p.key_hint || "API Key",
    });
    if (p.anthropic_base || p.small_model) setAdvanced(true);
  };

  return (
    <Dialog
      className="mgr-overlay"
      role="dialog"
      aria-modal="true"
      aria-label={isNew ? t("添加供应商") : t("编辑供应商")}
      onClose={onClose}
    >
      <div className="pop mgr-dialog animate-fade-in">
        <div className="row mgr-dialog-head">
          <b className="text-lg text-ink-0">{isNew ? t("添加供应商") : t("编辑供应商")}</b>
          <span className="grow" />
          <button type="button" className="btn btn-ghost btn-sm" aria-label={t("关闭")} onClick={onClose}>
            <X size={14} />
          </button>
        </div>
        <div className="col mgr-dialog-body">
          {isNew && addable.length > 0 ? (
            <div className="col mgr-dialog-block" data-testid="addable">
              <div className="row">
                <b className="text-sm text-ink-0">{t("Kavio 内置 · 一键添加")}</b>
                <span className="badge badge-success">{t("免填表")}</span>
              </div>
              <div className="mgr-preset-grid">
                {addable.map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    className="mgr-addable"
                    title={t(p.summary)}
                    data-action-id="runtime.provider.restore"
                    onClick={() => onRestore(p)}
                  >
                    <ToolIcon tool={p.builtin_recharge ? "deepseek" : p.id} size={22} />
                    <span className="mgr-addable-text">
                      <b className="text-ink-0">{t(p.name)}</b>
                      <span className="text-xs text-ink-3">
                        {p.builtin_recharge ? t("内置 Key，免注册") : p.key_hint ? t(p.key_hint) : t("需自备 API Key")}
                      </span>
                    </span>
                  </button>
                ))}
              </div>
              <span className="text-xs text-ink-3">
                {t("下面是自己填 —— 任何 OpenAI 兼容的中转 / 官方接口都能加。")}
              </span>
            </div>
          ) : null}
          {isNew ? (
            <div className="col mgr-dialog-block">
              <b className="text-sm text-ink-0">{t("预设供应商")}</b>
              <div className="row mgr-preset-row">
                <button
                  type="button"
                  className={joinClasses("btn btn-sm", chosenPreset < 0 && "mgr-seg-on")}
                  aria-pressed={chosenPreset < 0}
                  onClick={() => choosePreset(-1)}
                >
                  {t("自定义")}
                </button>
                {OWN_KEY_PRESETS.map((p, i) => (
                  <button
                    key={p.name}
                    type="button"
                    className={joinClasses("btn btn-sm", chosenPreset === i && "mgr-seg-on")}
                    aria-pressed={chosenPreset === i}
                    title={p.openai_base}
                    onClick={() => choosePreset(i)}
                  >
                    {t(p.name)}
                  </button>
                ))}
              </div>
              <span className="text-xs text-ink-3">
                {t(
                  "💡 点一个自动填好接口地址，下方只需补 API Key；选「自定义」则全部手填。存好后可在列表里「🔄 拉取」选具体模型。",
                )}
              </span>
            </div>
          ) : null}
          <Field label="名称" hint="给这个供应商起个名字，如「我的中转」">
            <input
              className="input"
              value={draft.name}
              placeholder={t("我的供应商")}
              data-testid="field-name"
              onChange={(e) => set({ name: e.target.value })}
            />
          </Field>
          <Field label="接口地址 (Base URL)" hint="OpenAI 兼容接口，一般以 /v1 结尾">
            <input
              className="input font-mono"
              value={draft.openai_base}
              placeholder="https://api.example.com/v1"
              spellCheck={false}
              data-testid="field-base"
              onChange={(e) => set({ openai_base: e.target.value })}
            />
          </Field>
          <Field label="API Key">
            <input
              className="input font-mono"
              type="password"
              value={draft.api_key}
              placeholder="sk-..."
              spellCheck={false}
              autoComplete="off"
              data-testid="field-key"
              onChange={(e) => set({ api_key: e.target.value })}
            />
          </Field>
          <Field label="模型" hint="默认使用的模型名（由你的接口决定）">
            <input
              className="input font-mono"
              value={draft.model}
              placeholder="gpt-4o / deepseek-v4-flash ..."
              spellCheck={false}
              data-testid="field-model"
              onChange={(e) => set({ model: e.target.value })}
            />
          </Field>
          <button
            type="button"
            className="mgr-advanced-toggle text-xs text-ink-2"
            aria-expanded={advanced}
            onClick={() => setAdvanced((a) => !a)}
          >
            {advanced ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            {t("＋ 高级（小模型 / Claude 格式地址，可不填）")}
          </button>
          {advanced ? (
            <div className="col mgr-advanced">
              <Field label="Small Model" hint="省 token 的轻量模型，留空 = 同上">
                <input
                  className="input font-mono"
                  value={draft.small_model}
                  placeholder={t("留空则用上面的模型")}
                  spellCheck={false}
                  data-testid="field-small"
                  onChange={(e) => set({ small_model: e.target.value })}
                />
              </Field>
              <Field label="Anthropic Base URL" hint="给 Claude Code 用的 Anthropic 格式地址；纯 OpenAI 接口留空">
                <input
                  className="input font-mono"
                  value={draft.anthropic_base}
                  placeholder={t("留空 = 仅 OpenAI 兼容")}
                  spellCheck={false}
                  data-testid="field-anthropic"
                  onChange={(e) => set({ anthropic_base: e.target.value })}
                />
              </Field>
            </div>
          ) : null}
        </div>
        <div className="row mgr-dialog-foot">
          <span className="grow" />
          <button type="button" className="btn" onClick={onClose}>
            {t("取消")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={!canSave}
            data-action-id="runtime.provider.save"
            onClick={() => onSave(draft)}
          >
            {saving ? <Loader2 size={14} className="animate-spin" /> : null}
            {t("保存")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
