// A small capital label on a tinted background.
import { useI18n } from "../i18n";
import { joinClasses } from "../lib/ui";

export type BadgeTone = "success" | "warning" | "neutral";

export function StatusBadge({ tone, label, className }: { tone: BadgeTone; label: string; className?: string }) {
  const { t } = useI18n();
  return <span className={joinClasses("badge", `badge-${tone}`, className)}>{t(label)}</span>;
}
