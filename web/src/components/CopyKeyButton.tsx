// Copies an API key; the button's title is the key itself so it can be read
// when copying fails.
import { Check, Copy } from "lucide-react";
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";
import { useCopied } from "./useCopied";

export interface CopyKeyButtonProps {
  apiKey: string;
  label?: string;
  onToast?: (text: string) => void;
  className?: string;
}

const COPIED_MS = 1800;

export function CopyKeyButton({ apiKey, label = "复制 Key", onToast, className }: CopyKeyButtonProps) {
  const { t } = useI18n();
  const { copied, copy: copyToClipboard } = useCopied(COPIED_MS);

  const copy = async () => {
    if (await copyToClipboard(apiKey)) onToast?.(t("已复制 API Key"));
    else onToast?.(t("复制失败，请手动选中复制"));
  };

  return (
    <button type="button" className={joinClasses("btn btn-sm", className)} title={apiKey} onClick={copy}>
      {copied ? <Check size={12} className="text-success" /> : <Copy size={12} />}
      <span>{copied ? t("已复制") : t(label)}</span>
    </button>
  );
}
