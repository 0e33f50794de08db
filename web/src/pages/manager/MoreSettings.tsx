// The collapsible "more settings": the desktop apps ClawX and Hermes, where
// to get a key of each provider, and the way into the Codex zone.
import { useState } from "react";
import { ChevronDown, ChevronRight, ExternalLink, KeyRound } from "lucide-react";
import { ToolIcon } from "../../components/ToolIcon";
import { Sentence, useI18n } from "../../i18n";
import { targetInstalled, targetModel } from "./model";
import { OWN_KEY_PRESETS, type TargetId } from "./presets";
import type { DriverInfo } from "./types";

export interface MoreSettingsProps {
  driver: DriverInfo | null;
  onConfigure: (target: TargetId) => void;
  onOpen: (url: string) => void;
  onGoAdvanced?: () => void;
  onGoCodex?: () => void;
}

const APPS: ReadonlyArray<{ id: TargetId; label: string }> = [
  { id: "clawx", label: "ClawX" },
  { id: "hermes", label: "Hermes" },
];

export function MoreSettings({ driver, onConfigure, onOpen, onGoAdvanced, onGoCodex }: MoreSettingsProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <section className="card mgr-panel">
      <button type="button" className="mgr-panel-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        <b className="text-ink-0">{t("更多设置")}</b>
        <span className="text-xs text-ink-3">{t("桌面 App · 用自己的 Key · Codex 专区")}</span>
      </button>
      {open ? (
        <div className="col mgr-panel-body" style={{ gap: 16 }}>
          {onGoAdvanced ? (
            <div className="col">
              <div className="row">
                <b className="text-sm text-ink-0">{t("桌面 App（图形版）")}</b>
                <span className="text-xs text-ink-3">{t("ClawX / Hermes 都可在上方 Tab 一键切")}</span>
              </div>
              <div className="mgr-app-grid">
                {APPS.map((app) => {
                  const installed = targetInstalled(app.id, driver);
                  const model = targetModel(app.id, driver);
                  return (
                    <div key={app.id} className="mgr-app card" data-app={app.id}>
                      <ToolIcon tool={app.id} size={28} active={installed} />
                      <div className="col grow" style={{ gap: 2, minWidth: 0 }}>
                        <div className="row" style={{ gap: 6 }}>
                          <b className="text-ink-0">{app.label}</b>
                          <span className={installed ? "badge badge-success" : "badge badge-neutral"}>
                            {installed ? t("已装") : t("未装")}
                          </span>
                        </div>
                        <span className="text-xs text-ink-3 truncate">
                          {installed ? (model ?? t("待配置模型")) : t("去「我的 AI」安装")}
                        </span>
                      </div>
                      <button type="button" className="btn btn-sm" onClick={() => onConfigure(app.id)}>
                        {t("配置 →")}
                      </button>
                    </div>
                  );
                })}
              </div>
            </div>
          ) : null}
          <div className="col">
            <b className="text-sm text-ink-0">{t("用自己的 Key？各模型官网与申请地址")}</b>
            <p className="text-xs text-ink-3 mgr-explain">
              <Sentence
                text="想接自家账号的 API（DeepSeek / 智谱 / Kimi / 通义 / OpenAI…）？点「申请 Key」去官网创建，再回上面{add}选对应预设填进来。"
                vars={{ add: <b className="text-ink-1">{t("「+ 添加供应商」")}</b> }}
              />
            </p>
            <div className="col mgr-presets">
              {OWN_KEY_PRESETS.map((p) => (
                <div key={p.name} className="row mgr-preset-line">
                  <b className="text-sm text-ink-1 mgr-preset-name">{t(p.name)}</b>
                  <span className="text-xs text-ink-4 font-mono truncate grow">{p.openai_base}</span>
                  <button type="button" className="btn btn-sm" onClick={() => onOpen(p.key_url)}>
                    <KeyRound size={12} />
                    {t("申请 Key")}
                  </button>
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm"
                    title={t("官网介绍")}
                    aria-label={t("官网介绍")}
                    onClick={() => onOpen(p.website)}
                  >
                    <ExternalLink size={12} />
                  </button>
                </div>
              ))}
            </div>
          </div>
          {onGoCodex ? (
            <button type="button" className="card mgr-codex-card" onClick={onGoCodex}>
              <ToolIcon tool="codex" size={28} />
              <span className="col grow" style={{ gap: 2, alignItems: "flex-start" }}>
                <b className="text-ink-0">{t("Codex 专区")}</b>
                <span className="text-xs text-ink-3">{t("Codex 桌面版装机 · 驱动接管 · computer use 教程")}</span>
              </span>
              <span className="text-accent text-sm">{t("进入 →")}</span>
            </button>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
