// The sidebar's update offer: a button with its notes when expanded, one icon
// button when collapsed. Present only while an update exists.
import { ArrowUpCircle, Download, Loader2 } from "lucide-react";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import type { FullUpdateInfo } from "../startupFlows";

export interface UpdateOfferProps {
  info: FullUpdateInfo;
  updating: boolean;
  percent: number | null;
  onUpgrade: () => void;
  onReinstall: () => void;
  onOpenChangelog: () => void;
}

function failures(info: FullUpdateInfo): number {
  return typeof info.failed_attempts === "number" && info.failed_attempts > 0 ? info.failed_attempts : 0;
}

export function UpdateBlock({ info, updating, percent, onUpgrade, onReinstall, onOpenChangelog }: UpdateOfferProps) {
  const { t } = useI18n();
  const failed = failures(info);
  const ver = info.latest ?? "";
  let button;
  if (updating) {
    button = (
      <button type="button" className="btn btn-sm btn-primary flow-update-btn" disabled title={t("正在升级…")} data-update="updating">
        <Loader2 size={12} className="animate-spin animate-pulse" />
        {percent !== null ? t("升级中 {pct}%", { pct: Math.round(percent) }) : t("升级中…")}
      </button>
    );
  } else if (failed > 0) {
    button = (
      <button
        type="button"
        className="btn btn-sm flow-update-btn flow-update-warn"
        title={t("自动升级失败过 {n} 次，改用官网安装包覆盖安装（配置不会丢）", { n: failed })}
        data-update="reinstall"
        onClick={onReinstall}
      >
        <Download size={12} />
        {t("下载安装包重装")}
      </button>
    );
  } else {
    button = (
      <button
        type="button"
        className="btn btn-sm btn-primary flow-update-btn"
        title={t("升级到 v{ver}", { ver })}
        data-update="upgrade"
        onClick={onUpgrade}
      >
        <ArrowUpCircle size={12} />
        {t("有新版 · 一键升级")}
      </button>
    );
  }
  return (
    <div className="flow-update" data-update-block>
      {button}
      {failed > 0 && !updating ? (
        <p className="flow-update-note">
          {t("自动升级没换成功（{why}）。装新版不会丢配置和对话。", { why: info.fail_reason || t("原因未知") })}
        </p>
      ) : null}
      {updating ? null : (
        <button type="button" className="shell-link text-xs" style={{ alignSelf: "flex-start" }} onClick={onOpenChangelog}>
          {ver ? t("看看 v{ver} 改了什么", { ver }) : t("看看这版改了什么")}
        </button>
      )}
    </div>
  );
}

export function UpdateIcon({ info, updating, onUpgrade, onReinstall }: UpdateOfferProps) {
  const { t } = useI18n();
  const failed = failures(info);
  const title = updating
    ? t("正在升级…")
    : failed > 0
      ? t("自动升级失败过 {n} 次 —— 点此下载官网安装包覆盖安装", { n: failed })
      : t("有新版 v{ver}，点此升级", { ver: info.latest ?? "" });
  return (
    <button
      type="button"
      className={joinClasses("shell-icon-btn shell-icon-btn-lg", failed > 0 ? "flow-icon-warn" : "flow-icon-accent")}
      title={title}
      disabled={updating}
      data-update-icon
      onClick={failed > 0 ? onReinstall : onUpgrade}
    >
      {updating ? <Loader2 size={18} className="animate-spin" /> : failed > 0 ? <Download size={18} /> : <ArrowUpCircle size={18} />}
    </button>
  );
}
