// The Codex model route: which model Codex talks to (the cloud's default
// model straight through its Responses endpoint, any other cloud model or the
// user's own chat endpoint behind the local proxy), and the switch back to
// Codex's own default.
import { Check, ChevronDown, ChevronUp, Cpu } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { cmd } from "../../bridge";
import type { ToastFn } from "../../components/Outcome";
import { Sentence, useI18n } from "../../i18n";
import { routeStopMessage, type OutcomeMessage } from "../../lib/switchAnswers";
import { joinClasses } from "../../lib/ui";
import {
  errorText,
  isCurrentCloudModel,
  isCustomRouteOn,
  pickTookEffect,
  routeName,
  routeOn,
  startedName,
  type RouteStarted,
  type RouteStatus,
} from "./logic";
import { EXAMPLE_BASE_URL, ROUTE_MODEL_GROUPS, type RouteModel } from "./models";

/** How long after a start or stop the status is read again. */
export const ROUTE_REFRESH_MS = 500;

interface RouteArg {
  kind: string;
  model: string;
  label: string;
  base_url?: string;
  key?: string;
}

export interface RoutePanelProps {
  onToast: ToastFn;
  /** Every route status read, for what the rest of the page shows of it. */
  onStatus?: (status: RouteStatus) => void;
}

export function RoutePanel({ onToast, onStatus }: RoutePanelProps) {
  const { t } = useI18n();
  const [status, setStatus] = useState<RouteStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const [baseUrl, setBaseUrl] = useState("");
  const [model, setModel] = useState("");
  const [key, setKey] = useState("");

  const mounted = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const onStatusRef = useRef(onStatus);
  onStatusRef.current = onStatus;
  const readStatus = useCallback(() => {
    cmd
      .codex_proxy_status<RouteStatus>()
      .then((s) => {
        if (mounted.current && s && typeof s === "object") {
          setStatus(s);
          onStatusRef.current?.(s);
        }
      })
      .catch(() => {});
  }, []);

  const readStatusSoon = useCallback(() => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      readStatus();
    }, ROUTE_REFRESH_MS);
    timers.current.add(timer);
  }, [readStatus]);

  useEffect(() => {
    mounted.current = true;
    readStatus();
    const pending = timers.current;
    return () => {
      mounted.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, [readStatus]);

  // One switch at a time: the buttons are disabled while busy, and this
  // guards against a second click landing before the re-render. `run` gives
  // the message of what the host answered.
  const switching = useRef(false);
  const switchRoute = useCallback(
    async (run: () => Promise<OutcomeMessage>) => {
      if (switching.current) return;
      switching.current = true;
      setBusy(true);
      try {
        const message = await run();
        onToast(message.text, message.tone);
      } catch (e) {
        onToast(t("切换失败: {e}", { e: errorText(e) }), "failed");
      } finally {
        switching.current = false;
        if (mounted.current) setBusy(false);
        readStatusSoon();
      }
    },
    [onToast, readStatusSoon, t],
  );

  // A start counts only when the route now in effect is the one asked for.
  const startRoute = (route: RouteArg, tookEffect: (started: RouteStarted) => boolean, done: string) =>
    switchRoute(async () => {
      const started = await cmd.codex_proxy_start<RouteStarted>({ route });
      if (!tookEffect(started)) throw new Error(t("Codex 仍在用 {m}", { m: startedName(started) || "?" }));
      return { text: done, tone: "done" };
    });

  const pickCloudModel = (m: RouteModel) =>
    void startRoute(
      { kind: "zeplon", model: m.id, label: m.label },
      (started) => pickTookEffect(started, m.id),
      t("已切到 {m} · 重启 Codex 生效", { m: t(m.label) }),
    );

  const connectCustom = () => {
    const name = model.trim();
    if (name === "") {
      onToast(t("请填模型名（如 kimi-k2-0711-preview）"));
      return;
    }
    void startRoute(
      { kind: "custom", model: name, label: name, base_url: baseUrl.trim(), key: key.trim() },
      (started) => started?.kind === "custom" && started.model === name,
      t("已切到自定义端点 · 重启 Codex 生效"),
    );
  };

  // The stop's notes (what of the user's could not come back) stand under its text.
  const stopRoute = () =>
    void switchRoute(async () =>
      routeStopMessage(await cmd.codex_proxy_stop(), t("已关路由 · Codex 直连 gpt-5.x-codex（贵，重启 Codex 生效）"), t),
    );

  const on = routeOn(status);
  const customOn = isCustomRouteOn(status);

  return (
    <section className="card cx-card" data-section="route">
      <div className="row cx-head">
        <Cpu size={18} className={on ? "text-success" : "text-warning"} aria-hidden="true" />
        <h2 className="cx-title">{t("Codex 模型路由")}</h2>
        <span className={joinClasses("cx-chip", on ? "cx-chip-on" : "cx-chip-off")} data-route-chip>
          {on ? t("当前：{m}", { m: routeName(status) }) : t("已关 · 直连贵的 GPT")}
        </span>
      </div>
      <p className="cx-text">
        <Sentence
          text="Codex 只认 responses，本地代理把它转成 chat 接{any}。国产{cheap}、海外旗舰能用但{pricey}。切换后{restart}生效。"
          vars={{
            any: <b>{t("zeplon云任意模型")}</b>,
            cheap: <b>{t("省钱")}</b>,
            pricey: <b>{t("按量更贵")}</b>,
            restart: <b>{t("重启 Codex")}</b>,
          }}
        />
      </p>

      {ROUTE_MODEL_GROUPS.map((group) => (
        <div key={group.title} className="col cx-model-group">
          <div className="cx-group-title">{t(group.title)}</div>
          <div className="cx-model-grid">
            {group.models.map((m) => {
              const current = isCurrentCloudModel(status, m.id);
              return (
                <button
                  key={m.id}
                  type="button"
                  className={joinClasses("btn cx-model", current && "cx-model-current")}
                  aria-pressed={current}
                  data-model={m.id}
                  title={t(m.description || m.label)}
                  disabled={busy}
                  onClick={() => pickCloudModel(m)}
                >
                  {current ? <Check size={13} aria-hidden="true" /> : null}
                  <span className="truncate">{t(m.label)}</span>
                  {group.pricey && !current ? <span aria-hidden="true">💰</span> : null}
                </button>
              );
            })}
          </div>
        </div>
      ))}

      <button
        type="button"
        className="cx-toggle"
        aria-expanded={customOpen}
        onClick={() => setCustomOpen((open) => !open)}
      >
        <span className="grow cx-toggle-label">
          {t("用自己的订阅 / 自定义端点（粘 key + 地址）")}
          {customOn ? (
            <span className="cx-chip cx-chip-on">{t("当前：{m}", { m: routeName(status) })}</span>
          ) : null}
        </span>
        <span className="row cx-toggle-action">
          {customOpen ? t("收起") : t("展开")}
          {customOpen ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
        </span>
      </button>
      {customOpen ? (
        <div className="col cx-custom">
          <p className="cx-text-muted">
            {t("适合 Kimi 平台 / MiniMax / DeepSeek 官方 / OpenRouter 等 OpenAI 兼容端点。key 只存本机、只用于你自己的账户计费。")}
          </p>
          <input
            className="input"
            value={baseUrl}
            onChange={(e) => setBaseUrl(e.target.value)}
            placeholder={t("端点 Base URL（如 {url}，留空=zeplon云）", { url: EXAMPLE_BASE_URL })}
            spellCheck={false}
            autoComplete="off"
          />
          <input
            className="input"
            value={model}
            onChange={(e) => setModel(e.target.value)}
            placeholder={t("模型名（如 kimi-k2-0711-preview）")}
            spellCheck={false}
            autoComplete="off"
          />
          <input
            className="input"
            type="password"
            value={key}
            onChange={(e) => setKey(e.target.value)}
            placeholder={t("你的 API Key（留空=用zeplon云设备 Key）")}
            autoComplete="new-password"
          />
          <div className="row">
            <button type="button" className="btn btn-primary" disabled={busy} onClick={connectCustom}>
              {t("接入自定义端点")}
            </button>
          </div>
        </div>
      ) : null}

      <div className="row cx-route-foot">
        <span className="grow cx-text-muted">
          {t("只有 Codex 需要这个代理——Claude / Hermes / Kavio 助手本来就直连便宜模型。")}
        </span>
        <button type="button" className="btn btn-sm" disabled={busy || !on} onClick={stopRoute}>
          {t("关闭路由（直连贵 GPT）")}
        </button>
      </div>
    </section>
  );
}
