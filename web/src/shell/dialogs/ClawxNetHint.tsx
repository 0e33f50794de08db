// Shown once before ClawX is first opened: the system's firewall question
// must be answered with "allow", or ClawX cannot reach the AI.
import { ShieldAlert } from "lucide-react";
import { Dialog } from "../../components/Dialog";
import { Sentence, useI18n } from "../../i18n";

export default function ClawxNetHint({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const { t } = useI18n();
  return (
    <Dialog className="flow-overlay" onClose={onCancel} backdropCloses={false}>
      <div className="card pop flow-dialog animate-fade-in" role="dialog" aria-label={t("马上打开 ClawX · 请放行网络")} data-dialog="clawx-hint">
        <div className="flow-dialog-head">
          <ShieldAlert size={18} className="flow-icon-warn" />
          <h2 className="flow-dialog-title grow">{t("马上打开 ClawX · 请放行网络")}</h2>
        </div>
        <div className="flow-dialog-body">
          <p className="text-sm" style={{ margin: 0, lineHeight: 1.6 }}>
            <Sentence
              text="ClawX 第一次打开时，Windows 可能弹出一个{alert}的窗口。"
              vars={{ alert: <span className="flow-mark">{t("「Windows 安全中心警报 / 是否允许访问」")}</span> }}
            />
          </p>
          <div className="flow-hint-box">
            <Sentence text="请一定点{allow}，并把「专用网络 / 公用网络」都勾上。" vars={{ allow: <b>{t("允许访问")}</b> }} />
            <div className="text-xs text-ink-3" style={{ marginTop: 4 }}>
              {t("如果点了「取消」，ClawX 连不上 AI，会一直转圈或报错。")}
            </div>
          </div>
          <p className="text-xs text-ink-4" style={{ margin: 0 }}>
            {t("（Kavio 已尽量帮你提前放行，这条提示只出现一次。）")}
          </p>
        </div>
        <div className="flow-dialog-foot">
          <button type="button" className="btn btn-sm" onClick={onCancel}>
            {t("取消")}
          </button>
          <button type="button" className="btn btn-sm btn-primary" onClick={onConfirm}>
            {t("知道了，打开 ClawX")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
