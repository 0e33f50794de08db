// The advanced page: for users of the ClawX desktop app, a one-click managed
// configuration (close ClawX, write the cloud provider, restart it), a button
// to open ClawX and a three-step manual guide with copy buttons for the
// cloud's address, the device key and a model; the safe uninstall panel below.
import { useCallback, useEffect, useRef, useState } from "react";
import { Cpu, KeyRound, Link } from "lucide-react";
import { cmd, listen } from "../bridge";
import { CHAT_MODEL_GROUPS } from "../chatModels";
import { ToolIcon } from "../components/ToolIcon";
import { Sentence, useI18n } from "../i18n";
import { confirmDialog } from "../lib/ui";
import type { DeviceKey, PageProps, ToolRecord } from "../shell/types";
import { CLOUD_OPENAI_BASE, DEFAULT_APP_MODEL, TOOLS_RELOAD_MS } from "./advanced/constants";
import { CopyRow } from "./advanced/CopyRow";
import { SafeUninstall } from "./advanced/SafeUninstall";
import "./advanced/advanced.css";

export interface AdvancedProps extends Partial<PageProps> {
  /** The device-key record the shell keeps; its `key` is the built-in cloud key. */
  deviceKey?: (DeviceKey & { key?: string | null }) | null;
  onToast: (text: string) => void;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export default function Advanced({ viewId = "advanced", deviceKey, onToast }: AdvancedProps) {
  const { t } = useI18n();
  const [tools, setTools] = useState<ToolRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [configuring, setConfiguring] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [model, setModel] = useState(DEFAULT_APP_MODEL);
  const running = useRef(false);
  const alive = useRef(true);
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const loadTools = useCallback(async () => {
    const list = await cmd.list_tools<ToolRecord[]>().catch(() => []);
    if (alive.current) setTools(Array.isArray(list) ? list : []);
  }, []);

  useEffect(() => {
    alive.current = true;
    setLoading(true);
    void loadTools().finally(() => {
      if (alive.current) setLoading(false);
    });
    return () => {
      alive.current = false;
      if (reloadTimer.current) clearTimeout(reloadTimer.current);
    };
  }, [loadTools]);

  const installed = tools.some((tool) => tool.id === "clawx" && tool.installed);
  const key = deviceKey?.key ?? "";

  const openClawx = async () => {
    try {
      await cmd.launch_app({ app: "clawx" });
      onToast(t("正在打开 ClawX…"));
    } catch {
      onToast(t("打不开 ClawX —— 可能还没装。请到「我的 AI」→ 找到 ClawX → 一键安装"));
    }
  };

  const configure = async () => {
    if (running.current) return;
    running.current = true;
    try {
      const wasRunning = await cmd.clawx_running<boolean>().then((r) => r === true, () => false);
      if (
        wasRunning &&
        !(await confirmDialog(
          t("需要临时关闭 ClawX 来写入配置（对话已自动保存），完成后会自动重启。是否继续？"),
        ))
      ) {
        return;
      }
      setConfiguring(true);
      setStatus(t(wasRunning ? "正在关闭 ClawX…" : "正在写入配置…"));
      // Subscribed before the command and dropped when it settles, so no line
      // of this run reaches a later one.
      const unlisten = await listen<string>("kavio:clawx_config", (e) => {
        if (alive.current && typeof e.payload === "string") setStatus(e.payload);
      });
      try {
        await cmd.apply_clawx_managed({ providerId: "zeplon", apiKey: deviceKey?.key || null, model: DEFAULT_APP_MODEL });
        onToast(t(wasRunning ? "已把zeplon云配进 ClawX，正在重启…" : "已把zeplon云配进 ClawX"));
        if (reloadTimer.current) clearTimeout(reloadTimer.current);
        reloadTimer.current = setTimeout(() => void loadTools(), TOOLS_RELOAD_MS);
      } catch (e) {
        onToast(t("自动配置失败：{err}（可照下面手动配）", { err: errorText(e) }));
      } finally {
        unlisten();
      }
    } finally {
      running.current = false;
      if (alive.current) {
        setStatus(null);
        setConfiguring(false);
      }
    }
  };

  return (
    <section data-page={viewId} className="col" style={{ gap: 16 }}>
      <header>
        <h1 className="shell-page-title">{t("进阶 · 桌面 App 版")}</h1>
        <p className="shell-page-subtitle">{t("给想用图形界面的高级用户")}</p>
      </header>
      <p className="text-sm text-ink-2 adv-intro">
        <Sentence
          text="这里是 {apps} 等桌面 App。装机我们帮你「下一步下一步」装好；{models}—— App 的自动配置坑多（切了常没反应），手动粘一次最稳，你也能当场看到生效。"
          vars={{ apps: <b>Hermes / ClawX</b>, models: <b>{t("模型配置请照下面教程，自己把 Key 复制进 App 的设置里")}</b> }}
        />
        <br />
        {t("（命令行工具的「一键切换模型」仍在「AI 设置」页，那层可靠、不受此影响。）")}
      </p>

      <div className="card col adv-card" data-testid="adv-clawx">
        <div className="row adv-clawx-head">
          <ToolIcon tool="clawx" size={36} active={installed} />
          <div className="grow col adv-clawx-title">
            <span className="text-base font-bold text-ink-0">{t("ClawX（图形版 AI）· 复制 Key 接zeplon云（3 步）")}</span>
            <span className={installed ? "text-xs text-success" : "text-xs text-ink-3"} data-testid="adv-clawx-state">
              {loading ? t("检测中…") : installed ? t("✓ 已安装") : t("在「我的 AI」可一键安装；装好后照这里把zeplon云填进去")}
            </span>
          </div>
          {installed ? (
            <div className="row">
              <button
                type="button"
                className="btn btn-primary btn-sm"
                title={t("自动关闭 ClawX → 写入zeplon云配置 → 重启 ClawX")}
                data-action-id="runtime.clawx.apply_managed"
                disabled={configuring}
                onClick={() => void configure()}
              >
                {configuring ? t("配置中…") : t("一键配好 ClawX")}
              </button>
              <button type="button" className="btn btn-sm" onClick={() => void openClawx()}>
                {t("打开")}
              </button>
            </div>
          ) : null}
        </div>
        {status !== null ? (
          <div className="row text-sm text-ink-2 adv-status" role="status" data-testid="adv-status">
            <span className="spinner" />
            <span>{status}</span>
          </div>
        ) : null}

        <div className="adv-guide col">
          <p className="text-sm text-ink-1">
            {installed ? (
              <Sentence
                text="推荐点上方 {button}（自动关闭→写入→重启）；若没成功，照下面 3 步手动配："
                vars={{ button: <b>{t("「一键配好 ClawX」")}</b> }}
              />
            ) : (
              t("想自己换模型时，照这 3 步把zeplon云接进 ClawX：")
            )}
          </p>
          <ol className="adv-steps text-sm text-ink-2">
            <li>
              <Sentence
                text="打开 ClawX，进 {settings}，点「添加供应商（Add Provider）」。"
                vars={{ settings: <b>{t("设置（Settings）→ 模型 / 供应商（Models / Providers）")}</b> }}
              />
            </li>
            <li>
              <Sentence
                text="接入类型选 {type}，把下面的接口地址、API Key 粘进去；模型填下面{chosen}（不确定就用默认 {model}）。"
                vars={{
                  type: <b>{t("OpenAI 兼容（OpenAI Compatible）")}</b>,
                  chosen: <b>{t("选好的那个")}</b>,
                  model: DEFAULT_APP_MODEL,
                }}
              />
            </li>
            <li>
              <Sentence
                text="保存后在 ClawX 里{select}即可对话。{restart}——它只在启动时读取配置，不重启常常「切了没反应」。"
                vars={{ select: <b>{t("选中这个供应商")}</b>, restart: <b>{t("填完记得重启一次 ClawX")}</b> }}
              />
            </li>
          </ol>
        </div>

        <div className="col adv-copy">
          <CopyRow icon={<Link size={14} />} label="接口地址 Base URL" value={CLOUD_OPENAI_BASE} onToast={onToast} />
          <CopyRow icon={<KeyRound size={14} />} label="API Key（你的内置 Key）" value={key} onToast={onToast} />
          <CopyRow
            icon={<Cpu size={14} />}
            label="模型 Model（选一个再复制）"
            copyLabel="模型"
            value={model}
            onToast={onToast}
            control={
              <select
                className="input adv-model-select font-mono"
                value={model}
                title={model}
                aria-label={t("模型 Model（选一个再复制）")}
                onChange={(e) => setModel(e.target.value)}
              >
                {CHAT_MODEL_GROUPS.map((g) => (
                  <optgroup key={g.group} label={t(g.group)}>
                    {g.items.map((item) => (
                      <option key={item.id} value={item.id}>
                        {item.recommend ? t("{id}  ★推荐", { id: item.id }) : item.id}
                      </option>
                    ))}
                  </optgroup>
                ))}
              </select>
            }
          />
        </div>
      </div>

      <SafeUninstall onToast={onToast} />
    </section>
  );
}
