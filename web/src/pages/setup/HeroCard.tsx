// The setup view's hero card: the current driver, the built-in key's state
// and the two ways to start a setup run.
import { BookOpen, Cpu, Sparkles, Wallet, Zap } from "lucide-react";
import { cmd } from "../../bridge";
import { useI18n } from "../../i18n";
import { driverLabel, keyStatus, type Balance } from "./model";

export interface HeroDriver {
  claude_base?: string | null;
  claude_model?: string | null;
}

export interface HeroKey {
  key?: string | null;
  charged?: boolean;
  balance?: Balance | null;
}

export interface HeroCardProps {
  driver: HeroDriver | null;
  deviceKey: HeroKey | null;
  onRecharge: () => void;
  onStartSetup: (preselect: string | null) => void;
}

export function HeroCard({ driver, deviceKey, onRecharge, onStartSetup }: HeroCardProps) {
  const { t } = useI18n();
  const model = driver?.claude_model;
  const charged = deviceKey?.charged === true;
  const key = typeof deviceKey?.key === "string" && deviceKey.key !== "" ? deviceKey.key : null;
  return (
    <section className="card setup-hero" data-testid="setup-hero">
      <div className="setup-hero-head">
        <h1 className="setup-hero-title">{t("AI 装机 · 软件免费，用 AI 才充值")}</h1>
        <p className="setup-hero-text">{t("第一次用点「一键全安装」最省事，工具全部免费，真正用 AI 时才消耗余额。")}</p>
        <button
          type="button"
          className="setup-link"
          onClick={() => void cmd.open_install_help().catch(() => {})}
        >
          <BookOpen size={12} />
          {t("某个工具装不上？看教程")}
        </button>
      </div>
      <div className="setup-hero-driver">
        <div className="row setup-hero-driver-line">
          <Cpu size={14} className="text-accent" />
          <span className="text-ink-3">{t("当前驱动")}</span>
          <b data-testid="setup-driver">
            {driverLabel(driver?.claude_base, t)}
            {model ? " · " + model : ""}
          </b>
        </div>
        <div className="row setup-hero-key" data-testid="setup-key-status" data-charged={charged ? "1" : "0"}>
          <span className={charged ? "dot dot-on" : deviceKey ? "dot dot-warn" : "dot dot-off"} />
          <span>{keyStatus(deviceKey, t)}</span>
        </div>
      </div>
      <div className="row setup-hero-actions">
        <button type="button" className="btn" title={key ?? t("充值开通zeplon云")} onClick={onRecharge}>
          <Wallet size={14} />
          {charged ? t("补充余额") : t("充值开通")}
        </button>
        <button type="button" className="btn btn-primary" onClick={() => onStartSetup("all")}>
          <Zap size={14} />
          {t("一键全安装")}
        </button>
        <button type="button" className="btn" onClick={() => onStartSetup(null)}>
          <Sparkles size={14} />
          {t("逐个选装")}
        </button>
      </div>
    </section>
  );
}
