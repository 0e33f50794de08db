// The AI tool cards and the provider list of the chosen tool: one row per
// provider with its buttons, and for the open row the model and key inputs,
// the action button and the last test result.
import type { KeyboardEvent, MouseEvent } from "react";
import {
  ArrowDown,
  ArrowUp,
  Check,
  KeyRound,
  Loader2,
  Pencil,
  RefreshCw,
  Trash2,
  Wallet,
  Zap,
} from "lucide-react";
import { costWarning } from "../../chatModels";
import { ToolIcon } from "../../components/ToolIcon";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import {
  actionLabel,
  activeProvider,
  modelChanged,
  modelSuggestions,
  rowIcon,
  rowModelValue,
  switchBlockedText,
  targetInstalled,
  targetStatus,
} from "./model";
import { CODEX_WARNING, TARGETS, targetOf, type TargetId } from "./presets";
import { SwitchBlocked } from "./SwitchBlocked";
import type { DriverInfo, Provider, TestResult } from "./types";

export interface TargetCardsProps {
  driver: DriverInfo | null;
  providers: readonly Provider[];
  selected: TargetId;
  onSelect: (target: TargetId) => void;
}

export function TargetCards({ driver, providers, selected, onSelect }: TargetCardsProps) {
  const { t } = useI18n();
  return (
    <div className="mgr-targets" role="tablist">
      {TARGETS.map((target) => {
        const installed = targetInstalled(target.id, driver);
        const status = targetStatus(target.id, driver, providers, t);
        const on = selected === target.id;
        return (
          <button
            key={target.id}
            type="button"
            role="tab"
            aria-selected={on}
            data-target={target.id}
            className={joinClasses("mgr-target", on && "mgr-target-on")}
            onClick={() => onSelect(target.id)}
          >
            <div className="row mgr-target-head">
              <ToolIcon tool={target.id} size={22} active={installed} />
              <b className="text-ink-0">{target.label}</b>
              <span className="grow" />
              <span className={joinClasses("badge", status.managed ? "badge-success" : "badge-neutral")}>
                {status.managed ? t("已接管") : t("未接管")}
              </span>
            </div>
            <span className="text-xs text-ink-3 mgr-target-status" data-testid="target-status">
              {status.text}
            </span>
            {on ? <span className="mgr-target-mark text-xs text-accent">{t("配置中")}</span> : null}
          </button>
        );
      })}
    </div>
  );
}

export interface ProviderListProps {
  target: TargetId;
  driver: DriverInfo | null;
  providers: readonly Provider[];
  selectedId: string | null;
  busy: string | null;
  fetchingId: string | null;
  keyInputs: Readonly<Record<string, string>>;
  modelInputs: Readonly<Record<string, string>>;
  fetched: Readonly<Record<string, string[]>>;
  testResults: Readonly<Record<string, TestResult>>;
  onToggle: (id: string) => void;
  onKeyInput: (id: string, value: string) => void;
  onModelInput: (id: string, value: string) => void;
  onTest: (p: Provider) => void;
  onFetch: (p: Provider) => void;
  onOpenKeyPage: (p: Provider) => void;
  onMove: (p: Provider, dir: -1 | 1) => void;
  onEdit: (p: Provider) => void;
  onRemove: (p: Provider) => void;
  onSwitch: (p: Provider) => void;
}

function stop(e: MouseEvent) {
  e.stopPropagation();
}

/**
 * A row's test result: green with the reply for a passed test, red with its
 * error for a failed one. A test kept from before has no reply; it says when
 * it ran instead.
 */
function TestResultBox({ result }: { result: TestResult }) {
  const { t } = useI18n();
  const kept = result.at !== undefined;
  const when = kept ? t("测试于 {time}", { time: new Date(result.at!).toLocaleString() }) : undefined;
  let text: string;
  if (result.ok) {
    text = kept
      ? t("上次测试连通 ✓ · {ms}ms", { ms: result.latency_ms })
      : t("「{reply}」 · {ms}ms", { reply: result.reply ?? "", ms: result.latency_ms });
  } else {
    text = result.error || t("连通测试失败");
  }
  return (
    <div
      className={joinClasses("mgr-result text-xs select-text", result.ok ? "mgr-result-ok" : "mgr-result-bad")}
      data-testid="test-result"
      data-kept={kept}
      title={when}
    >
      {text}
    </div>
  );
}

export function ProviderList(props: ProviderListProps) {
  const { t } = useI18n();
  const { target, driver, providers } = props;
  const installed = targetInstalled(target, driver);
  const active = activeProvider(target, driver);
  const info = targetOf(target);
  // The open row: the selected one, else the active one.
  const expandedId = props.selectedId ?? active;

  return (
    <div className="col mgr-list" data-testid="provider-list" data-target={target}>
      {!installed ? (
        <div className="mgr-note text-xs">
          {info.label}
          {t("还没安装 —— 可先在「我的 AI」装好，这里的配置装好即生效。")}
        </div>
      ) : null}
      {providers.length === 0 ? (
        <div className="mgr-empty col text-xs text-ink-3">
          <span>{t("列表是空的 —— 你把供应商都移除了。")}</span>
          <span>{t("点上面「+ 添加供应商」填自己的，或在下方把移除掉的加回来。")}</span>
        </div>
      ) : null}
      {providers.map((p, index) => {
        const official = p.id === "official";
        const isActive = active === p.id;
        const switching = props.busy === `${target}:${p.id}`;
        const testing = props.busy === p.id;
        const expanded = expandedId === p.id;
        const value = rowModelValue(target, p, props.modelInputs, driver);
        const changed = modelChanged(value, target, driver);
        const label = actionLabel(isActive, official, changed);
        const result = props.testResults[p.id];
        const toggle = () => {
          if (switching || !installed) return;
          props.onToggle(p.id);
        };
        const onKey = (e: KeyboardEvent) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            toggle();
          }
        };
        const listId = `mgr-models-${target}-${p.id}`;
        const warning = official ? null : costWarning(value);
        const blockedText = switchBlockedText([target], p, t);
        return (
          <div
            key={p.id}
            className={joinClasses(
              "mgr-row",
              expanded && "mgr-row-open",
              isActive && "mgr-row-active",
              !installed && "mgr-row-off",
            )}
            data-provider={p.id}
          >
            <div
              className="row mgr-row-head"
              role="button"
              tabIndex={0}
              aria-expanded={expanded}
              aria-disabled={!installed || switching}
              onClick={toggle}
              onKeyDown={onKey}
            >
              <ToolIcon tool={rowIcon(p, target)} size={24} active={installed} />
              <div className="col mgr-row-title">
                <div className="row" style={{ gap: 6 }}>
                  <b className="text-ink-0 truncate">{t(p.name)}</b>
                  {p.recommended ? (
                    <span className="text-warning" title={t("推荐")}>
                      ★
                    </span>
                  ) : null}
                  {isActive ? <span className="badge badge-success">{t("使用中")}</span> : null}
                  {result ? (
                    <span
                      className={joinClasses("dot", result.ok ? "dot-on" : "dot-error")}
                      data-testid="test-dot"
                      data-ok={result.ok}
                      role="img"
                      title={result.ok ? t("连通测试通过") : t("连通测试失败")}
                      aria-label={result.ok ? t("连通测试通过") : t("连通测试失败")}
                    />
                  ) : null}
                </div>
                <span className="text-xs text-ink-3 truncate font-mono" data-testid="row-model">
                  {official ? t("还原官方直连") : value.trim() || t("（未选模型）")}
                </span>
              </div>
              <span className="grow" />
              <div className="row mgr-row-buttons" onClick={stop}>
                {!official ? (
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm"
                    title={t("测试连通")}
                    aria-label={t("测试连通")}
                    disabled={testing}
                    onClick={() => props.onTest(p)}
                  >
                    {testing ? <Loader2 size={14} className="animate-spin" /> : <Zap size={14} />}
                  </button>
                ) : null}
                {p.key_url && !official ? (
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm"
                    title={p.builtin_recharge ? t("充值") : t("获取 Key")}
                    aria-label={p.builtin_recharge ? t("充值") : t("获取 Key")}
                    onClick={() => props.onOpenKeyPage(p)}
                  >
                    {p.builtin_recharge ? <Wallet size={14} /> : <KeyRound size={14} />}
                  </button>
                ) : null}
                <button
                  type="button"
                  className="btn btn-ghost btn-sm"
                  title={t("上移（排前面 = 更优先）")}
                  aria-label={t("上移（排前面 = 更优先）")}
                  disabled={index === 0}
                  onClick={() => props.onMove(p, -1)}
                >
                  <ArrowUp size={14} />
                </button>
                <button
                  type="button"
                  className="btn btn-ghost btn-sm"
                  title={t("下移")}
                  aria-label={t("下移")}
                  disabled={index === providers.length - 1}
                  onClick={() => props.onMove(p, 1)}
                >
                  <ArrowDown size={14} />
                </button>
                {!p.builtin ? (
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm"
                    title={t("编辑")}
                    aria-label={t("编辑")}
                    onClick={() => props.onEdit(p)}
                  >
                    <Pencil size={14} />
                  </button>
                ) : null}
                {!official ? (
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm mgr-remove"
                    title={p.builtin ? t("从列表移除") : t("删除")}
                    aria-label={p.builtin ? t("从列表移除") : t("删除")}
                    data-action-id="runtime.provider.delete"
                    onClick={() => props.onRemove(p)}
                  >
                    <Trash2 size={14} />
                  </button>
                ) : null}
              </div>
            </div>
            {expanded ? (
              <div className="col mgr-row-body">
                {p.summary ? <p className="text-xs text-ink-2 mgr-summary">{t(p.summary)}</p> : null}
                {!official ? (
                  <div className="mgr-fields">
                    <label className="col mgr-field">
                      <span className="text-xs text-ink-3">{t("模型")}</span>
                      <div className="row" style={{ gap: 6 }}>
                        <input
                          className="input font-mono"
                          list={listId}
                          value={value}
                          placeholder={t("模型 id：下拉选，或直接手填")}
                          spellCheck={false}
                          autoComplete="off"
                          data-testid="model-input"
                          onChange={(e) => props.onModelInput(p.id, e.target.value)}
                        />
                        <datalist id={listId}>
                          {modelSuggestions(target, p, props.fetched[p.id] ?? [], t).map((s) => (
                            <option key={s.id} value={s.id} label={s.label} />
                          ))}
                        </datalist>
                        <button
                          type="button"
                          className="btn btn-sm"
                          title={t("拉取该供应商真实可用的模型清单")}
                          disabled={props.fetchingId === p.id}
                          onClick={() => props.onFetch(p)}
                        >
                          {props.fetchingId === p.id ? (
                            <Loader2 size={12} className="animate-spin" />
                          ) : (
                            <RefreshCw size={12} />
                          )}
                          {t("拉取")}
                        </button>
                      </div>
                      {warning ? <span className="text-xs text-warning">{t(warning)}</span> : null}
                    </label>
                    <label className="col mgr-field">
                      <span className="text-xs text-ink-3">API Key</span>
                      <input
                        className="input font-mono"
                        type="password"
                        value={props.keyInputs[p.id] ?? ""}
                        placeholder={p.builtin_recharge ? t("默认用内置 Key，可覆盖") : p.key_hint ? t(p.key_hint) : "API Key"}
                        spellCheck={false}
                        autoComplete="off"
                        data-testid="key-input"
                        onChange={(e) => props.onKeyInput(p.id, e.target.value)}
                      />
                    </label>
                  </div>
                ) : null}
                {target === "codex" ? <p className="text-xs text-warning mgr-codex-warn">{t(CODEX_WARNING)}</p> : null}
                <div className="row">
                  <button
                    type="button"
                    className={joinClasses("btn btn-sm", label !== "使用中" && "btn-primary")}
                    disabled={label === "使用中" || switching || !installed || blockedText !== undefined}
                    title={blockedText}
                    data-action-id={target === "clawx" ? "runtime.clawx.apply_managed" : "runtime.driver.apply"}
                    data-testid="switch-button"
                    onClick={() => props.onSwitch(p)}
                  >
                    {switching ? <Loader2 size={12} className="animate-spin" /> : label === "使用中" ? <Check size={12} /> : null}
                    {t(label)}
                  </button>
                  <SwitchBlocked reason={blockedText} />
                </div>
                {result ? <TestResultBox result={result} /> : null}
              </div>
            ) : null}
          </div>
        );
      })}
    </div>
  );
}
