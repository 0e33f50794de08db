// The change log: the running and latest versions, the latest version's notes
// when the history does not hold them yet, then every history entry. When no
// version source answered, it says the check could not be made rather than
// showing the running version as the newest.
import { History, X } from "lucide-react";
import { Dialog } from "../../components/Dialog";
import { useI18n } from "../../i18n";
import { joinClasses } from "../../lib/ui";
import { compareVersions } from "../flows/rules";
import type { FullUpdateInfo } from "../startupFlows";

export interface ChangelogProps {
  updateInfo: FullUpdateInfo | null;
  /** The running version. */
  version: string;
  onClose: () => void;
}

export default function Changelog({ updateInfo, version, onClose }: ChangelogProps) {
  const { t } = useI18n();
  const unchecked = updateInfo?.checked === false;
  const latest = unchecked ? null : updateInfo?.latest || null;
  const newer = latest !== null && latest !== version;
  const history = Array.isArray(updateInfo?.history) ? updateInfo.history : [];
  const showLatest =
    latest !== null && Boolean(updateInfo?.notes) && !history.some((entry) => entry?.version === latest);

  return (
    <Dialog className="flow-overlay" onClose={onClose}>
      <div className="card pop flow-dialog flow-dialog-wide animate-fade-in" role="dialog" aria-label={t("更新日志")} data-dialog="changelog">
        <div className="flow-dialog-head">
          <History size={18} className="text-accent" />
          <div className="grow">
            <h2 className="flow-dialog-title">{t("更新日志")}</h2>
            <p className="text-xs text-ink-3 font-mono" style={{ margin: "2px 0 0" }}>
              {t("本机")} v{version}
              {newer ? (
                <>
                  {" · "}
                  {t("最新")} v{latest}
                </>
              ) : null}
            </p>
          </div>
          <button type="button" className="shell-icon-btn" title={t("关闭")} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="flow-dialog-body select-text">
          {unchecked ? (
            <p className="text-sm text-warning" role="status" data-update-unchecked>
              {t("没能检查更新：版本源都连不上（可能网络不通），不知道有没有新版。")}
            </p>
          ) : null}
          {showLatest ? (
            <section className="flow-log-section flow-log-section-new" data-log-version={latest ?? ""}>
              <div className="text-sm text-ink-0 font-bold">
                v{latest}
                {" · "}
                {newer ? t("可升级") : t("当前版本")}
              </div>
              <p className="flow-log-notes">{updateInfo?.notes}</p>
            </section>
          ) : null}
          {history.map((entry, i) => {
            const isHere = entry.version === version;
            const isNewer = newer && compareVersions(entry.version, version) > 0;
            return (
              <section
                key={`${entry.version}-${i}`}
                className={joinClasses("flow-log-section", isNewer && "flow-log-section-new")}
                data-log-version={entry.version}
              >
                <div className="row" style={{ gap: 8 }}>
                  <span className="text-sm text-ink-0 font-bold">v{entry.version}</span>
                  {entry.date ? <span className="text-xs text-ink-4">{entry.date}</span> : null}
                  {isHere ? <span className="badge badge-neutral">{t("本机")}</span> : null}
                  {!isHere && isNewer ? <span className="badge badge-warning">{t("升级后获得")}</span> : null}
                </div>
                <p className="flow-log-notes">{entry.notes || t("（无说明）")}</p>
              </section>
            );
          })}
          {!showLatest && history.length === 0 && !unchecked ? (
            <p className="text-sm text-ink-3">{t("暂时拿不到更新日志（需要联网）。")}</p>
          ) : null}
        </div>
      </div>
    </Dialog>
  );
}
