// One row of the copy block: icon, label, the value (or its selector) and a
// copy button that reads "已复制" for a moment after copying.
import type { ReactNode } from "react";
import { Check, Copy } from "lucide-react";
import { useCopied } from "../../components/useCopied";
import { useI18n } from "../../i18n";
import { COPIED_MS } from "./constants";

export interface CopyRowProps {
  icon: ReactNode;
  /** Chinese source of the row's label. */
  label: string;
  /** Chinese source of the label named in the "已复制…" message. */
  copyLabel?: string;
  value: string;
  /** Shown in place of the plain value (the model selector). */
  control?: ReactNode;
  onToast: (text: string) => void;
}

export function CopyRow({ icon, label, copyLabel, value, control, onToast }: CopyRowProps) {
  const { t } = useI18n();
  const { copied, copy: copyToClipboard } = useCopied(COPIED_MS);

  const copy = async () => {
    if (!value) return;
    if (await copyToClipboard(value)) onToast(t("已复制{label}", { label: t(copyLabel ?? label) }));
    else onToast(t("复制失败，请手动选中复制"));
  };

  return (
    <div className="adv-copy-row" data-testid="adv-copy-row">
      <span className="adv-copy-icon">{icon}</span>
      <span className="adv-copy-label text-sm text-ink-2">{t(label)}</span>
      <span className="adv-copy-value grow">
        {control ?? (
          <span className="font-mono text-sm text-ink-0 truncate select-text" title={value}>
            {value || t("（检测中…）")}
          </span>
        )}
      </span>
      <button type="button" className="btn btn-sm" disabled={!value} onClick={() => void copy()}>
        {copied ? <Check size={12} className="text-success" /> : <Copy size={12} />}
        <span>{copied ? t("已复制") : t("复制")}</span>
      </button>
    </div>
  );
}
