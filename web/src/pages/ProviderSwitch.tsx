// A compact panel that switches the model provider of one AI tool (or of a
// group of tool targets configured together) in one click, without going to
// the provider manager. The workbench and the per-tool views place it.
import { useCallback, useEffect, useRef, useState } from "react";
import { Check, ChevronDown, Pencil, Trash2 } from "lucide-react";
import { cmd } from "../bridge";
import { CHAT_MODEL_GROUPS, costWarning } from "../chatModels";
import type { ToastFn } from "../components/Outcome";
import { Sentence, useI18n } from "../i18n";
import { switchMessage, toolAnswers } from "../lib/switchAnswers";
import { joinClasses } from "../lib/ui";
import { switchBlockedText } from "./manager/model";
import { SwitchBlocked } from "./manager/SwitchBlocked";
import "./providerSwitch/providerSwitch.css";

/** One entry of `list_providers`, the members the panel reads. */
export interface SwitchProvider {
  id: string;
  name: string;
  model?: string | null;
  /** The Anthropic-style address; Claude Code cannot use a provider without one. */
  anthropic_base?: string | null;
  /** The maker's cloud entry, whose key is the device key. */
  builtin_recharge?: boolean;
  builtin?: boolean;
  api_key?: string | null;
}

/** Reply of `get_driver_status`, the members the panel reads. */
export interface SwitchDriverStatus {
  /** Tool target → the provider id it uses now. */
  active?: Record<string, string | null | undefined> | null;
  claude_model?: string | null;
  codex_model?: string | null;
  clawx_model?: string | null;
  hermes_model?: string | null;
}

/** The device-key record, of which the panel reads the key. */
export interface SwitchDeviceKey {
  key?: string | null;
}

export interface ProviderSwitchProps {
  /** Tool targets configured together; the first decides which provider counts as active. */
  targets: string[];
  deviceKey?: SwitchDeviceKey | null;
  /** Shows a message; a tone says what it reports (the outcome of a switch). */
  onToast: ToastFn;
  /** Opens the provider manager. */
  onGoManage: () => void;
  /** Edits a provider (with its id) or adds one (without). */
  onManageProviders?: (providerId?: string) => void;
  /** Called after a successful switch. */
  onSwitched?: () => void;
  /** Hides the current-model line and limits the list's height. */
  compact?: boolean;
  /** Changes whenever the provider list was edited elsewhere (the provider editor); the panel then reads it again. */
  revision?: number;
}

/** The model the panel shows as the targets' current one. */
export function currentModel(targets: readonly string[], status: SwitchDriverStatus | null): string | null {
  if (!status) return null;
  const pick = targets.includes("clawx")
    ? status.clawx_model
    : targets.includes("hermes")
      ? status.hermes_model
      : targets.includes("codex")
        ? status.codex_model
        : status.claude_model;
  return pick || null;
}

/** The key a switch to this provider sends; empty means the user must enter one first. */
export function switchKey(provider: SwitchProvider, deviceKey: string | null | undefined): string {
  if (provider.id === "official") return "-";
  if (provider.builtin_recharge) return deviceKey ?? "";
  if (provider.builtin) return "";
  return provider.api_key ?? "";
}

const PICTURE_MODEL = "qwen-vl-max";

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function ProviderSwitch({
  targets,
  deviceKey,
  onToast,
  onGoManage,
  onManageProviders,
  onSwitched,
  compact = false,
  revision = 0,
}: ProviderSwitchProps) {
  const { t } = useI18n();
  const [providers, setProviders] = useState<SwitchProvider[]>([]);
  const [status, setStatus] = useState<SwitchDriverStatus | null>(null);
  const [switching, setSwitching] = useState<string | null>(null);
  const [ownKey, setOwnKey] = useState<SwitchDeviceKey | null>(null);
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const [menuFor, setMenuFor] = useState<string | null>(null);
  // A second click while a switch runs is ignored, also before React re-renders.
  const busy = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const hasKeyProp = deviceKey !== undefined && deviceKey !== null;
  const reload = useCallback(async () => {
    const [list, driver] = await Promise.all([
      cmd.list_providers<SwitchProvider[]>().catch(() => []),
      cmd.get_driver_status<SwitchDriverStatus>().catch(() => null),
    ]);
    if (!alive.current) return;
    setProviders(Array.isArray(list) ? list : []);
    setStatus(driver ?? null);
  }, []);

  const keyProp = deviceKey?.key ?? null;
  useEffect(() => {
    void reload();
    if (!hasKeyProp) {
      cmd
        .get_device_key<SwitchDeviceKey>()
        .then((k) => {
          if (alive.current) setOwnKey(k ?? null);
        })
        .catch(() => {});
    }
  }, [keyProp, hasKeyProp, reload, revision]);

  const key = (hasKeyProp ? deviceKey?.key : ownKey?.key) ?? null;
  const model = currentModel(targets, status);
  const active = status?.active?.[targets[0] ?? ""] ?? null;
  const clawx = targets.includes("clawx");

  const rowModel = (p: SwitchProvider): string =>
    chosen[p.id] ?? (p.id === active && model ? model : (p.model ?? ""));

  const switchTo = async (p: SwitchProvider, modelOverride?: string) => {
    if (busy.current || switchBlockedText(targets, p, t)) return;
    const apiKey = switchKey(p, key);
    if (!apiKey) {
      onToast(t("{name} 需要先在「AI 设置」填 Key", { name: t(p.name) }));
      onGoManage();
      return;
    }
    // Clicking the cloud row that is already in use keeps the model its chip
    // shows: sending none would put the default model back in its place.
    const kept = p.id === active && model ? model : null;
    const sent = p.builtin_recharge ? (modelOverride ?? chosen[p.id] ?? kept) : null;
    busy.current = true;
    setSwitching(p.id);
    try {
      const reply = await cmd.apply_provider({ providerId: p.id, apiKey, model: sent, targets: [...targets] });
      // What the host says of each tool, done or not, with its notes.
      const message = switchMessage(toolAnswers(reply, targets), t, clawx ? [t("请重启 ClawX 生效")] : []);
      onToast(message.text, message.tone);
      await reload();
      onSwitched?.();
    } catch (e) {
      // The host words a failed switch in Chinese; the page tells it in its own language.
      onToast(t(errorText(e)), "failed");
    } finally {
      busy.current = false;
      if (alive.current) setSwitching(null);
    }
  };

  const switchToPictureModel = () => {
    const cloud = providers.find((p) => p.builtin_recharge);
    if (!cloud) {
      onToast(t("没找到zeplon云内置驱动，请先在「AI 设置」配置"));
      return;
    }
    void switchTo(cloud, PICTURE_MODEL);
  };

  const chooseModel = (p: SwitchProvider, id: string) => {
    setChosen((c) => ({ ...c, [p.id]: id }));
    setMenuFor(null);
    if (p.id === active) void switchTo(p, id);
  };

  const remove = async (p: SwitchProvider) => {
    try {
      await cmd.delete_provider({ id: p.id });
      onToast(t("已删除 {name}", { name: t(p.name) }), "done");
      await reload();
    } catch (e) {
      onToast(errorText(e), "failed");
    }
  };

  return (
    <div className={joinClasses("col ps", compact && "ps-compact")} data-testid="provider-switch">
      {compact ? null : (
        <div className="text-sm text-ink-2">
          {t("当前：")}
          <span className="font-mono text-ink-0" data-testid="ps-current-model">
            {model ?? t("未配置")}
          </span>
        </div>
      )}

      {targets.includes("codex") ? (
        <p className="ps-note text-xs">
          <Sentence
            text="⚠️ Codex 默认已是 {model}（便宜且已验证可用）。换模型时别选国产裸名（deepseek-v4-flash / glm / kimi）—— 那些渠道不支持 Responses 协议，会直接报错；要更强的选 gpt-5.3-codex，但价格约 6 倍。"
            vars={{ model: <b>deepseek-v4-flash-codex</b> }}
          />
        </p>
      ) : null}

      {clawx ? (
        <div className="ps-note col text-xs">
          <span>
            <Sentence
              text="🖼️ 要识别图片 / 截图？{warning}，切到看图模型即可。"
              vars={{ warning: <b>{t("DeepSeek 等纯文本模型看不了图")}</b> }}
            />
          </span>
          <button
            type="button"
            className="btn btn-sm ps-picture"
            disabled={switching !== null}
            onClick={switchToPictureModel}
          >
            {t("一键切 Qwen-VL Max（看图）")}
          </button>
        </div>
      ) : null}

      <div className="col ps-list" role="list">
        {providers.map((p) => {
          const isActive = p.id === active;
          const cloud = Boolean(p.builtin_recharge);
          const m = cloud ? rowModel(p) : "";
          const warning = cloud ? costWarning(m) : null;
          // Like the AI settings page, a provider one of the targets cannot use is not offered.
          const blocked = switchBlockedText(targets, p, t);
          return (
            <div key={p.id} className="col" role="listitem">
              <div className={joinClasses("row ps-row", isActive && "ps-row-active")} data-provider-id={p.id}>
                <button
                  type="button"
                  className="ps-pick grow row"
                  data-action-id="runtime.driver.apply"
                  aria-pressed={isActive}
                  disabled={switching === p.id || blocked !== undefined}
                  title={blocked}
                  onClick={() => void switchTo(p)}
                >
                  <span className="ps-check">{isActive ? <Check size={13} /> : null}</span>
                  <span className="ps-name text-sm text-ink-0">{t(p.name)}</span>
                  {isActive ? <span className="ps-tag ps-tag-on">{t("使用中")}</span> : null}
                  {cloud ? <span className="ps-tag">{t("内置")}</span> : null}
                  {p.builtin === false ? <span className="ps-tag">{t("自定义")}</span> : null}
                  {switching === p.id ? <span className="spinner ps-spin" /> : null}
                </button>
                {cloud ? (
                  <button
                    type="button"
                    className="ps-chip row"
                    title={t("换模型")}
                    aria-expanded={menuFor === p.id}
                    onClick={() => setMenuFor((open) => (open === p.id ? null : p.id))}
                  >
                    <span className="font-mono truncate">{m}</span>
                    <ChevronDown size={12} />
                  </button>
                ) : null}
                {p.builtin === false && onManageProviders ? (
                  <>
                    <button
                      type="button"
                      className="btn btn-ghost btn-sm ps-icon"
                      title={t("编辑")}
                      aria-label={t("编辑")}
                      onClick={() => onManageProviders(p.id)}
                    >
                      <Pencil size={12} />
                    </button>
                    <button
                      type="button"
                      className="btn btn-ghost btn-sm ps-icon"
                      title={t("删除")}
                      aria-label={t("删除")}
                      data-action-id="runtime.provider.delete"
                      onClick={() => void remove(p)}
                    >
                      <Trash2 size={12} />
                    </button>
                  </>
                ) : null}
              </div>
              {blocked ? (
                <p className="ps-blocked">
                  <SwitchBlocked reason={blocked} />
                </p>
              ) : null}
              {warning ? <p className="ps-warning text-xs">{t(warning)}</p> : null}
              {cloud && menuFor === p.id ? (
                <div className="pop col ps-menu" role="menu">
                  {CHAT_MODEL_GROUPS.map((g) => (
                    <div key={g.group} className="col ps-menu-group">
                      <div className="text-xs text-ink-3 ps-menu-head">{t(g.group)}</div>
                      {g.items.map((item) => (
                        <button
                          key={item.id}
                          type="button"
                          role="menuitem"
                          className="ps-menu-item col"
                          data-model-id={item.id}
                          onClick={() => chooseModel(p, item.id)}
                        >
                          <span className="row">
                            <span className="ps-check">{item.id === m ? <Check size={12} /> : null}</span>
                            <span className="text-sm text-ink-0">{t(item.label)}</span>
                            {item.recommend ? <span className="ps-tag ps-tag-on">{t("推荐")}</span> : null}
                          </span>
                          <span className="text-xs text-ink-3 ps-menu-desc">{t(item.desc)}</span>
                        </button>
                      ))}
                    </div>
                  ))}
                </div>
              ) : null}
            </div>
          );
        })}
      </div>

      <div className="row ps-foot text-xs">
        {onManageProviders ? (
          <>
            <button type="button" className="ps-link" onClick={() => onManageProviders()}>
              {t("添加自定义")}
            </button>
            <span className="text-ink-4">·</span>
          </>
        ) : null}
        <button type="button" className="ps-link" onClick={onGoManage}>
          {t("余额 / 填 Key")}
        </button>
      </div>
    </div>
  );
}

export default ProviderSwitch;
