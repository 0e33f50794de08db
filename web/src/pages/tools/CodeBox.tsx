// A preformatted text with a "复制" button that copies it and says so.
import { Check, Copy } from "lucide-react";
import { useI18n } from "../../i18n";
import { useCopied } from "../../components/useCopied";

export function CodeBox({ text, onToast }: { text: string; onToast: (text: string) => void }) {
  const { t } = useI18n();
  const { copied, copy } = useCopied(1600);
  const onCopy = async () => {
    onToast(t((await copy(text)) ? "已复制" : "复制失败"));
  };
  return (
    <div className="tl-code">
      <pre className="select-text">{text}</pre>
      <button type="button" className="btn btn-sm" onClick={onCopy}>
        {copied ? <Check size={12} className="text-success" /> : <Copy size={12} />}
        {t(copied ? "已复制" : "复制")}
      </button>
    </div>
  );
}
