// "AI settings": the cloud balance of the device key, what the AI tools cost,
// and per AI tool (Claude Code, Codex, ClawX, Hermes) which model provider it
// talks to; plus the provider list itself (add, edit, remove, restore,
// reorder, test, fetch model lists).
import { useEffect, useRef, useState } from "react";
import { BookOpen, Plus } from "lucide-react";
import { cmd, openUrl } from "../bridge";
import { OutcomeLine } from "../components/Outcome";
import { useI18n } from "../i18n";
import { UNREAD_BALANCE_TEXT, balanceState } from "../lib/balance";
import { switchMessage, toolAnswers } from "../lib/switchAnswers";
import { confirmDialog, copyText, openRechargePage } from "../lib/ui";
import { errorText } from "../shell/events";
import { BalanceStrip } from "./manager/BalanceStrip";
import {
  activeProvider,
  canTest,
  keyForProvider,
  modelKey,
  movedOrder,
  rowModelValue,
  targetInstalled,
  testArgs,
  testStandsFor,
  uniqueCustomId,
  usageMarkdown,
  type TestArgs,
} from "./manager/model";
import { MoreSettings } from "./manager/MoreSettings";
import { EMPTY_DRAFT, ProviderDialog, draftOf, type ProviderDraft } from "./manager/ProviderDialog";
import { ProviderList, TargetCards } from "./manager/ProviderList";
import { NEVER_LISTED, TARGETS, hiddenName, targetOf, type TargetId } from "./manager/presets";
import {
  toKeptTest,
  toModelIds,
  toTestResult,
  type DeviceKeyInfo,
  type Provider,
  type TestResult,
} from "./manager/types";
import { UsagePanel } from "./manager/UsagePanel";
import { useManagerData } from "./manager/useManagerData";
import { usePageMessage } from "./manager/usePageMessage";
import { InNoticeBand } from "../shell/Toast";
import { useLocalStore } from "../store";
import "./manager/manager.css";

/** How long the page waits after the last change of a key or model before it asks for the kept test. */
const KEPT_TEST_DELAY_MS = 250;

export interface ManagerProps {
  viewId?: string;
  onToast?: (text: string) => void;
  onGoto?: (view: string) => void;
  /** Goes to the Codex zone. */
  onGoCodex?: () => void;
  /** Goes to the advanced page. */
  onGoAdvanced?: () => void;
  /** Hands the loaded device key to the shell, which keeps the last one. */
  onDeviceKeyChange?: (key: DeviceKeyInfo) => void;
  /** Opens the top-up page at this address. */
  onRecharge?: (url?: string | null) => void;
}

export default function Manager({ viewId = "manage", onGoCodex, onGoAdvanced, onDeviceKeyChange, onRecharge }: ManagerProps) {
  const { t } = useI18n();
  const data = useManagerData(onDeviceKeyChange);
  const { providers, setProviders, hidden, addable, driver, deviceKey, trend, usage, usageDays, changeDays } = data;
  const { load, loadUsage, loadTrend, loadDeviceKey } = data;
  const [message, flash, closeMessage] = usePageMessage();
  const [byTool, setByTool] = useState(false);
  // The provider a switch or test is running for; read at once by the
  // handlers, so a second click finds the first one busy.
  const [{ busy }, busyStore] = useLocalStore<{ busy: string | null }>(() => ({ busy: null }));
  // Per provider the last result known, fresh or kept by the host, with the
  // test it stands for (testStandsFor); null when the host kept none.
  const [results, setResults] = useState<Record<string, { standsFor: string; result: TestResult | null }>>({});
  const [keyInputs, setKeyInputs] = useState<Record<string, string>>({});
  const [modelInputs, setModelInputs] = useState<Record<string, string>>({});
  const [fetched, setFetched] = useState<Record<string, string[]>>({});
  const [fetchingId, setFetchingId] = useState<string | null>(null);
  const [target, setTarget] = useState<TargetId>("claude");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [editing, setEditing] = useState<ProviderDraft | null>(null);
  const [saving, setSaving] = useState(false);

  const alive = useRef(true);
  const root = useRef<HTMLElement | null>(null);
  // What each row's test stands for as last drawn, and the kept tests being
  // asked for: a late answer for a test the row no longer stands for is dropped.
  const standsNow = useRef<Record<string, string>>({});
  const asking = useRef(new Set<string>());

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const setBusy = (value: string | null) => busyStore.set({ busy: value });

  // ------------------------------------------------------------ derived

  const shown = providers.filter((p) => !NEVER_LISTED.has(p.id));
  const keyFor = (p: Provider) => keyForProvider(p, keyInputs, deviceKey);
  const argsFor = (p: Provider) => testArgs(target, p, keyInputs, modelInputs, deviceKey);

  // The test the ⚡ button of each row would make now; a result is shown only
  // for that test, so a reload or a restart shows what the next click would
  // replace, and another key or an edited provider shows none.
  const testable = shown
    .map((p) => {
      const args = argsFor(p);
      return { p, args, standsFor: testStandsFor(p, args) };
    })
    .filter(({ p, args }) => canTest(p, args));
  standsNow.current = Object.fromEntries(testable.map((x) => [x.p.id, x.standsFor]));
  const testResults: Record<string, TestResult> = {};
  for (const { p, standsFor } of testable) {
    const known = results[p.id];
    if (known?.result && known.standsFor === standsFor) testResults[p.id] = known.result;
  }
  const unknown = testable.filter(({ p, standsFor }) => results[p.id]?.standsFor !== standsFor);
  const unknownKey = unknown.map((x) => x.standsFor).join("\n");

  // The host keeps every live test; ask it for the tests the rows stand for
  // that the page knows nothing of yet. Shortly after the last change, so
  // typing a key does not ask once a letter.
  useEffect(() => {
    if (unknown.length === 0) return;
    const timer = setTimeout(() => {
      for (const { p, args, standsFor } of unknown) {
        const id = `${p.id}\n${standsFor}`;
        if (asking.current.has(id)) continue;
        asking.current.add(id);
        void cmd
          .kept_provider_test(args)
          .then(toKeptTest, () => null)
          .then((result) => {
            asking.current.delete(id);
            if (!alive.current || standsNow.current[p.id] !== standsFor) return;
            // A test made meanwhile for the same thing is as new as it gets.
            setResults((all) => (all[p.id]?.standsFor === standsFor ? all : { ...all, [p.id]: { standsFor, result } }));
          });
      }
    }, KEPT_TEST_DELAY_MS);
    return () => clearTimeout(timer);
    // unknownKey names exactly the tests in `unknown`.
  }, [unknownKey]);

  // ------------------------------------------------------------ balance

  // Done only once a balance was read: without the cloud the key comes back
  // with none, and the page says it could not look rather than claim one.
  const refresh = () => {
    flash(t("正在查余额…"));
    void loadTrend();
    void (async () => {
      let key: DeviceKeyInfo | null;
      try {
        key = await loadDeviceKey();
      } catch (e) {
        flash(t("刷新余额失败：{err}", { err: errorText(e) }), "failed");
        return;
      }
      if (key) void loadUsage();
      if (balanceState(key) === "unread") flash(t(UNREAD_BALANCE_TEXT), "failed");
      else flash(t("已刷新余额"), "done");
    })();
  };

  const topUp = () => {
    const url = deviceKey?.recharge_url || null;
    if (onRecharge) onRecharge(url);
    else void openRechargePage(url);
  };

  const copyForAi = async () => {
    if (!usage) return;
    const ok = await copyText(usageMarkdown(usage, usage.days ?? usageDays, t));
    flash(ok ? t("已复制。粘给任意 AI 即可，它会看到完整用量表") : t("复制失败，请手动选中复制"), ok ? "done" : "failed");
  };

  // ------------------------------------------------------------ rows

  const selectTarget = (next: TargetId) => {
    setTarget(next);
    setSelectedId(null);
  };

  const toggleRow = (id: string) => setSelectedId((current) => (current === id ? null : id));

  const switchTo = async (p: Provider) => {
    if (busyStore.get().busy) return;
    const official = p.id === "official";
    const key = official ? "-" : keyFor(p);
    if (!key && p.id !== "ollama") {
      flash(t("请先填入 {name} 的 API Key", { name: t(p.name) }));
      return;
    }
    const on = target;
    const wasActive = activeProvider(on, driver) === p.id;
    const value = rowModelValue(on, p, modelInputs, driver).trim();
    const model = official ? null : value || null;
    setBusy(`${on}:${p.id}`);
    try {
      const reply =
        on === "clawx"
          ? await cmd.apply_clawx_managed({ providerId: p.id, apiKey: key, model })
          : await cmd.apply_provider({ providerId: p.id, apiKey: key, model, targets: [on] });
      if (!alive.current) return;
      // What the host says of the tool, done or not, with its notes.
      const answers = toolAnswers(reply, [on]).map((a) => ({ ...a, tool: targetOf(on).messageName }));
      const shown = switchMessage(answers, t, on === "clawx" ? [t("（已自动重启 ClawX 生效）")] : []);
      flash(shown.text, shown.tone);
      if (!wasActive) setSelectedId(null);
      await load();
    } catch (e) {
      if (alive.current) flash(t("切换失败：{err}", { err: t(errorText(e)) }), "failed");
    } finally {
      setBusy(null);
    }
  };

  const testProvider = async (p: Provider) => {
    if (busyStore.get().busy) return;
    const args: TestArgs = argsFor(p);
    if (!canTest(p, args)) {
      setSelectedId(p.id);
      flash(t("请先填入 Key 再测试"));
      return;
    }
    const standsFor = testStandsFor(p, args);
    setBusy(p.id);
    try {
      const result = toTestResult(await cmd.test_provider(args));
      if (!alive.current) return;
      setResults((all) => ({ ...all, [p.id]: { standsFor, result } }));
      flash(
        result.ok
          ? t("{name} 连通 ✓ {ms}ms", { name: t(p.name), ms: result.latency_ms })
          : t("{name} 测试失败", { name: t(p.name) }),
        result.ok ? "done" : "failed",
      );
    } catch (e) {
      if (alive.current) flash(t("测试异常：{err}", { err: errorText(e) }), "failed");
    } finally {
      setBusy(null);
    }
  };

  const fetchModels = async (p: Provider) => {
    const key = keyFor(p);
    if (!key && p.id !== "ollama") {
      setSelectedId(p.id);
      flash(t("请先填入 Key，再拉取模型清单"));
      return;
    }
    setFetchingId(p.id);
    try {
      const ids = toModelIds(await cmd.list_remote_models({ providerId: p.id, apiKey: key }));
      if (!alive.current) return;
      setFetched((all) => ({ ...all, [p.id]: ids }));
      flash(t("已拉取 {n} 个可用模型 —— 下拉里选，或直接手填", { n: ids.length }), "done");
    } catch (e) {
      if (alive.current) flash(t("拉取失败：{e} —— 可直接手填模型 id", { e: errorText(e) }), "failed");
    } finally {
      if (alive.current) setFetchingId((current) => (current === p.id ? null : current));
    }
  };

  const openKeyPage = (p: Provider) => {
    void openUrl(p.key_url).catch(() => {});
  };

  const move = (p: Provider, dir: -1 | 1) => {
    const order = movedOrder(
      providers.map((x) => x.id),
      shown.map((x) => x.id),
      p.id,
      dir,
    );
    if (!order) return;
    const byId = new Map(providers.map((x) => [x.id, x]));
    setProviders(order.map((id) => byId.get(id)!));
    cmd.set_provider_order({ ids: order }).catch(() => {
      void load();
    });
  };

  const remove = async (p: Provider) => {
    const users = TARGETS.filter((tg) => activeProvider(tg.id, driver) === p.id).map((tg) => tg.label);
    const lines = [
      p.builtin ? t("把「{name}」从列表移除？", { name: t(p.name) }) : t("删除自定义供应商「{name}」？", { name: p.name }),
      p.builtin
        ? t("移除后它不会自己回来，需要时可在列表底部再添加回来。")
        : t("自定义供应商删掉就没了，需要时得重新填一次。"),
      users.length > 0
        ? t(
            "⚠️ {tools} 正在用它。移除只影响这个列表，**不会改动它们已配好的配置** —— 要换请另选一个供应商启用，或选「官方直连（还原）」。",
            { tools: users.join(" / ") },
          )
        : t("这只影响这个列表，不会改动你已经配好的任何 AI 工具。"),
    ];
    if (!(await confirmDialog(lines.join("\n")))) return;
    try {
      await cmd.delete_provider({ id: p.id });
      if (!alive.current) return;
      flash(t("已移除「{name}」", { name: t(p.name) }), "done");
      if (selectedId === p.id) setSelectedId(null);
      await load();
    } catch (e) {
      if (alive.current) flash(t("移除失败：{err}", { err: errorText(e) }), "failed");
    }
  };

  const restore = async (id: string, name: string) => {
    try {
      await cmd.restore_provider({ id });
      if (!alive.current) return;
      flash(t("已把「{name}」加回列表", { name }), "done");
      await load();
    } catch (e) {
      if (alive.current) flash(t("添加失败：{err}", { err: errorText(e) }), "failed");
    }
  };

  // ------------------------------------------------------------ dialog

  const save = async (draft: ProviderDraft) => {
    if (saving) return;
    const name = draft.name.trim();
    const model = draft.model.trim();
    const original = draft.id !== undefined ? providers.find((p) => p.id === draft.id) : undefined;
    const taken = [...providers.map((p) => p.id), ...addable.map((p) => p.id), ...hidden];
    const provider = {
      id: draft.id ?? uniqueCustomId(name, taken),
      name,
      summary: original?.summary ?? "",
      openai_base: draft.openai_base.trim(),
      anthropic_base: draft.anthropic_base.trim() || null,
      model,
      small_model: draft.small_model.trim() || model,
      codex_model: original?.codex_model ?? "",
      key_url: draft.key_url.trim(),
      key_hint: draft.key_hint.trim(),
      api_key: draft.api_key.trim(),
      recommended: original?.recommended ?? false,
      builtin: false,
      builtin_recharge: false,
    };
    setSaving(true);
    try {
      await cmd.add_provider({ provider });
      if (!alive.current) return;
      flash(t("已保存「{name}」", { name }), "done");
      setEditing(null);
      await load();
    } catch (e) {
      if (alive.current) flash(t("保存失败：{err}", { err: errorText(e) }), "failed");
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const configureApp = (next: TargetId) => {
    selectTarget(next);
    // The shell scrolls its main area, not the window.
    const scroller = root.current?.closest(".shell-scroll") ?? document.scrollingElement;
    try {
      if (scroller && typeof scroller.scrollTo === "function") scroller.scrollTo({ top: 0, behavior: "smooth" });
    } catch {
      // nothing to scroll
    }
  };

  const installed = targetInstalled(target, driver);

  return (
    <section data-page={viewId} className="col mgr-page" ref={root}>
      <header>
        <h1 className="shell-page-title">{t("AI 设置")}</h1>
        <p className="shell-page-subtitle">{t("换模型 · 余额 · 用自己的 Key")}</p>
      </header>
      <BalanceStrip deviceKey={deviceKey} trend={trend} onTopUp={topUp} onRefresh={refresh} />

      <UsagePanel
        trend={trend}
        usage={usage}
        days={usageDays}
        onDays={changeDays}
        byTool={byTool}
        onByTool={setByTool}
        onCopy={() => void copyForAi()}
        onMessage={flash}
      />

      <section className="col mgr-section">
        <div className="col" style={{ gap: 2 }}>
          <h2 className="mgr-h2">{t("选择要配置的 AI")}</h2>
          <span className="text-xs text-ink-3">{t("每个 AI 各自独立切换驱动 —— 点卡片选中，再在下方启用")}</span>
        </div>
        <TargetCards driver={driver} providers={shown} selected={target} onSelect={selectTarget} />
        <div className="row mgr-list-actions">
          <button type="button" className="btn btn-primary btn-sm" onClick={() => setEditing({ ...EMPTY_DRAFT })}>
            <Plus size={14} />
            {t("添加供应商")}
          </button>
          <button
            type="button"
            className="btn btn-sm"
            onClick={() => void cmd.open_apikey_guide().catch(() => {})}
          >
            <BookOpen size={14} />
            {t("各模型获取 API Key 教程")}
          </button>
        </div>
        <ProviderList
          target={target}
          driver={driver}
          providers={shown}
          selectedId={installed ? selectedId : null}
          busy={busy}
          fetchingId={fetchingId}
          keyInputs={keyInputs}
          modelInputs={modelInputs}
          fetched={fetched}
          testResults={testResults}
          onToggle={toggleRow}
          onKeyInput={(id, value) => setKeyInputs((all) => ({ ...all, [id]: value }))}
          onModelInput={(id, value) => setModelInputs((all) => ({ ...all, [modelKey(target, id)]: value }))}
          onTest={(p) => void testProvider(p)}
          onFetch={(p) => void fetchModels(p)}
          onOpenKeyPage={openKeyPage}
          onMove={move}
          onEdit={(p) => setEditing(draftOf(p))}
          onRemove={(p) => void remove(p)}
          onSwitch={(p) => void switchTo(p)}
        />
        {hidden.length > 0 ? (
          <div className="row mgr-hidden" data-testid="hidden-providers">
            <span className="text-xs text-ink-3">{t("已移除：")}</span>
            {hidden.map((id) => (
              <button
                key={id}
                type="button"
                className="btn btn-sm"
                data-action-id="runtime.provider.restore"
                onClick={() => void restore(id, hiddenName(id))}
              >
                <Plus size={12} />
                {hiddenName(id)}
              </button>
            ))}
          </div>
        ) : null}
      </section>

      <MoreSettings
        driver={driver}
        onConfigure={configureApp}
        onOpen={(url) => void openUrl(url).catch(() => {})}
        onGoAdvanced={onGoAdvanced}
        onGoCodex={onGoCodex}
      />

      {editing ? (
        <ProviderDialog
          key={editing.id ?? "new"}
          initial={editing}
          addable={addable}
          saving={saving}
          onRestore={(p) => {
            setEditing(null);
            void restore(p.id, p.name);
          }}
          onSave={(draft) => void save(draft)}
          onClose={() => setEditing(null)}
        />
      ) : null}

      {message ? (
        <InNoticeBand>
          <OutcomeLine
            tone={message.tone}
            text={message.text}
            className="mgr-message"
            testId="page-message"
            onClose={closeMessage}
          />
        </InNoticeBand>
      ) : null}
    </section>
  );
}
